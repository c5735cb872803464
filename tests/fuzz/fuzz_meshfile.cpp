// Feeds arbitrary bytes to the mesh file's read: the validating parse, then,
// for what passes, the filling of a record (arrays, names, version rules) and
// its release. No GL: the upload is the one step left out. Every input must
// either be refused with a native error or fill a record that the pool's
// check accepts; nothing may read or write out of bounds.

#include "TQMesh.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        TQHandle::init();
        TQStringMap::init();
        TQMesh::init();
        ready = true;
    }
    TQMeshFile file;
    try {
        TQMesh::parseFile(data, size, "/fuzz.obj", &file);
    } catch (const tqvm::NativeError&) {
        return 0;
    }
    int index = TQMesh::allocSlot();
    TQMeshImp& e = TQMesh::s_entries[index];
    TQMesh::fillRecord(e, file);
    e.handle = TQHandle::alloc(TQMesh::TYPE, index);
    if (const char* broken = TQMesh::check()) {
        fprintf(stderr, "fuzz_meshfile: %s\n", broken);
        abort();
    }
    TQMesh(e.handle).kill();
    return 0;
}
