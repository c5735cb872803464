// tqmeshbench: the time to load a mesh file against the time to read the
// same bytes through the resource file reader, in one run on one machine.
//
//   tqmeshbench [--repeat N] [--meshes DIR]
//
// Needs a GL context (scripts/bench runs it under an Xvfb of its own). For
// each file it measures the best of N runs in CPU time of the process (the
// driver's threads included; the machine may be shared):
//   read    TQResourceFile open, measure and read of the whole file
//   load    TQMesh::loadAsset: read, validating parse, record fill, upload
//   no GL   the same load with the upload skipped
// and prints a markdown row per file with load / read and the upload's share
// of the load. The three alternate run by run, so a busy spell of a shared
// machine falls on all of them alike. The file cache is warm for all three
// (a first run of each reads it in and is not counted).

#include "TQBenchWindow.h"
#include "TQHandle.h"
#include "TQHost.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"

#include <GL/glew.h>
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double timed(const std::function<void()>& run)
{
    double start = cpuSeconds();
    run();
    return cpuSeconds() - start;
}

// Returns the file's length. The bytes go where the load puts them, into
// the shared load buffer, so both pay the same for the destination.
int readOnly(const char* path)
{
    TQResourceFile file(path, TQResourceFile::MEASURE);
    TQLinearBuffer bytes((uint64_t)file.getLength());
    file.read(bytes.data(), file.getLength());
    return file.getLength();
}

// A load with the record freed again, so every run starts from the same
// pool. Returns the mesh's vertex count.
int loadAndFree(const char* path, bool upload)
{
    TQMesh::setUploadEnabled(upload);
    TQResourceFile file(path, TQResourceFile::MEASURE);
    int index = TQMesh::loadAsset(file, path);
    glFinish();
    TQMesh::s_entries[index].handle = TQHandle::alloc(TQMesh::TYPE, index);
    int vertices = TQMesh::s_entries[index].vertexCount;
    TQMesh(TQMesh::s_entries[index].handle).kill();
    return vertices;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 20;
    std::string dir = TQ_MESH_BENCH_DIR;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, atoi(argv[++i]));
        else if (a == "--meshes" && i + 1 < argc) dir = argv[++i];
        else {
            fprintf(stderr, "usage: tqmeshbench [--repeat N] [--meshes DIR]\n");
            return 2;
        }
    }
    if (!tqBenchOpenWindow("tqmeshbench")) return 1;
    TQResourceFile::setAssetFolder(dir.c_str());
    TQHandle::init();
    TQStringMap::init();
    TQMesh::init();

    printf("| mesh file (best of %d, CPU time) | bytes | vertices | read ms | load ms | load without GL ms | load / read "
           "| upload share |\n",
           repeat);
    printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const char* name : {"/large_v2.obj", "/skinned_v0.obj"}) {
        // The first runs warm the file cache, the allocator and the driver.
        int bytes = readOnly(name);
        int vertices = loadAndFree(name, true);
        loadAndFree(name, false);
        double read = 1e30, load = 1e30, noGL = 1e30;
        for (int i = 0; i < repeat; i++) {
            read = std::min(read, timed([&] { readOnly(name); }));
            load = std::min(load, timed([&] { loadAndFree(name, true); }));
            noGL = std::min(noGL, timed([&] { loadAndFree(name, false); }));
        }
        printf("| %s | %d | %d | %.2f | %.2f | %.2f | %.2f | %.0f%% |\n", name, bytes, vertices, read * 1e3, load * 1e3,
               noGL * 1e3, load / read, 100 * (load - noGL) / load);
        fflush(stdout);
    }
    SDL_Quit();
    return 0;
}
