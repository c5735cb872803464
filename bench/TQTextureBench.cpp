// Texture loading through TQ3DTexture::load against a reference that reads
// the same file in one read and makes the same uploads: a 2048 x 2048 RGBA
// file with generated mips and a 512 x 512 cube map. Each run loads a path
// the cache does not hold (the texture is swept between runs); the time ends
// when GL has finished the uploads; each side gives its best of 10 runs per
// repeat. Needs a display (scripts/bench starts Xvfb).
//
//   tqtexturebench [--repeat N] [--markdown FILE]

#include "TQ3DTexture.h"
#include "TQBenchWindow.h"
#include "TQGL.h"
#include "TQHandle.h"
#include "TQHost.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "TQTextureWriter.h"
#include "tqvm/TQNativeError.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRunsPerRepeat = 10;


struct Case {
    const char* name;
    const char* path;
    std::string source;
    GLenum target;
};

bool writeFile(const std::string& dir, const Case& c)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!tqtex::write(c.source, &bytes, &error)) {
        fprintf(stderr, "tqtexturebench: %s: %s\n", c.name, error.c_str());
        return false;
    }
    FILE* f = fopen((dir + c.path).c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

double engineRun(const Case& c)
{
    double start = tqBenchNow();
    TQHandle h = TQ3DTexture::load(c.path);
    glFinish();
    double seconds = tqBenchNow() - start;
    if (TQ3DTexture(h).getGLTextureType() != c.target) {
        fprintf(stderr, "tqtexturebench: %s loaded as the wrong kind\n", c.name);
        exit(1);
    }
    TQ3DTexture::mark();
    TQ3DTexture::sweep();
    glFinish();
    return seconds;
}

// The same bytes in one read, the same GL calls the loader makes for this
// kind, and nothing else.
double referenceRun(const std::string& dir, const Case& c)
{
    double start = tqBenchNow();
    FILE* f = fopen((dir + c.path).c_str(), "rb");
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    // One buffer for every run, as the engine's load buffer is: the
    // reference pays for no fresh pages.
    static std::vector<uint8_t> bytes;
    bytes.resize((size_t)size);
    size_t got = fread(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    if (got != bytes.size()) exit(1);
    int32_t width, height;
    memcpy(&width, &bytes[8], 4);
    memcpy(&height, &bytes[12], 4);
    const uint8_t* pixels = bytes.data() + 20;

    GLuint name = 0;
    glEnable(GL_TEXTURE_CUBE_MAP);
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(c.target, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(c.target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(c.target, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(c.target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(c.target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (c.target == GL_TEXTURE_CUBE_MAP) {
        glTexParameteri(c.target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        const size_t face = (size_t)width * height * 4;
        for (int i = 0; i < 6; i++)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         pixels + face * i);
    } else {
        if (GLEW_ARB_texture_filter_anisotropic || GLEW_EXT_texture_filter_anisotropic)
            glTexParameterf(c.target, GL_TEXTURE_MAX_ANISOTROPY, 4.0f);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    glGenerateMipmap(c.target);
    glFinish();
    double seconds = tqBenchNow() - start;
    glDeleteTextures(1, &name);
    TQ_GL_CHECK();
    glFinish();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 5;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqtexturebench [--repeat N] [--markdown FILE]", repeat, markdown)) return 2;
    if (!tqBenchOpenWindow("tqtexturebench")) return 1;

    const std::string dir = TQ_BENCH_TEXTURE_DIR;
    std::string cube = "flags 0x68\nwidth 512\nheight 512\ndepth 512\n";
    for (int i = 0; i < 6; i++) cube += "image 512 512 noise " + std::to_string(i + 1) + "\n";
    const Case cases[] = {
        {"2048 x 2048 RGBA, generated mips", "/big.png", "flags 0x28\nwidth 2048\nheight 2048\nimage 2048 2048 noise 7\n",
         GL_TEXTURE_2D},
        {"512 x 512 cube map", "/cube.png", cube, GL_TEXTURE_CUBE_MAP},
    };
    for (const Case& c : cases)
        if (!writeFile(dir, c)) return 1;

    TQHandle::init();
    TQStringMap::init();
    TQ3DTexture::init();
    TQResourceFile::setAssetFolder(dir.c_str());

    FILE* md = !markdown.empty() ? fopen(markdown.c_str(), "w") : nullptr;
    if (md) fprintf(md, "| texture | TQ3DTexture::load | reference | ratio | goal |\n|---|---|---|---|---|\n");
    int failures = 0;
    try {
        for (const Case& c : cases) {
            engineRun(c); // warm the file cache and the driver
            referenceRun(dir, c);
            double engine = 1e30, reference = 1e30;
            // One run is some tens of milliseconds on a shared machine: the
            // best of many alternating runs, so noise favours neither side.
            for (int r = 0; r < repeat * kRunsPerRepeat; r++) {
                engine = std::min(engine, engineRun(c));
                reference = std::min(reference, referenceRun(dir, c));
            }
            double ratio = engine / reference;
            bool met = ratio <= 1.15;
            failures += !met;
            printf("%-36s load %8.2f ms  reference %8.2f ms  ratio %.3f (goal <= 1.15)%s\n", c.name, engine * 1e3,
                   reference * 1e3, ratio, met ? "" : "  NOT MET");
            if (md)
                fprintf(md, "| %s | %.2f ms | %.2f ms | %.3f | %s |\n", c.name, engine * 1e3, reference * 1e3, ratio,
                        met ? "<= 1.15 met" : "<= 1.15 NOT met");
        }
    } catch (const tqvm::NativeError& e) {
        fprintf(stderr, "tqtexturebench: %s\n", e.message);
        return 1;
    }
    if (md) fclose(md);
    SDL_Quit();
    return failures ? 3 : 0;
}
