// Feeds the editor's field text of a mutable mesh, with its field count, to
// the parser and the mesh it makes: two bytes give the count (negative and
// past the parser's buffer included), one the vertex size, and the rest is
// the text. A mesh that is made is freed again.

#include "TQEngineJNI.h"
#include "TQHandle.h"
#include "TQMesh.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        TQHandle::init();
        TQStringMap::init();
        TQMesh::init();
        ready = true;
    }
    if (size < 3) return 0;
    int fieldCount = (int16_t)(data[0] | data[1] << 8) % 300;
    int stride = data[2] % 64;
    std::string text((const char*)data + 3, size - 3);
    try {
        TQHandle mesh = TQEngineJNI_createMutableMesh(6, 4, stride, fieldCount, text.c_str(), 0);
        TQMesh(mesh).kill();
    } catch (const tqvm::NativeError&) {
    }
    return 0;
}
