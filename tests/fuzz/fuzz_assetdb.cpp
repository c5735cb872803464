// Feeds arbitrary bytes to the asset database as "/asset.db" (through an
// override, the way the editor can replace it) and looks a few names up.
// Every input must either load or raise a native error; nothing may read out
// of bounds.

#include "TQAssetDB.h"
#include "TQResourceFile.h"
#include "tqvm/TQNativeError.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > INT_MAX) return 0;
    std::vector<char> bytes(data, data + size);
    TQResourceFile::override("/asset.db", bytes.data(), (int)size);
    try {
        TQAssetDB::init();
        TQAssetDB::get("/audio/music.ogg", "stream");
        TQAssetDB::getType("x");
        TQAssetDB::get("", "");
    } catch (const tqvm::NativeError&) {
    }
    return 0;
}
