// Feeds arbitrary bytes to the font style loader as "/fuzz.fontstyle",
// through an override as the editor supplies files, in an asset folder that
// holds DejaVu Sans at /fonts/DejaVuSans.ttf. Every input must load or raise
// a native error; a loaded style must pass the pool's check and its sizes
// the glyph code's, and is destroyed again so the pool never fills.

#include "TQFont.h"
#include "TQFontStyle.h"
#include "TQHandle.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_ready = false;
    if (!s_ready) {
        TQHandle::init();
        TQStringMap::init();
        TQResourceFile::setAssetFolder(TQ_FUZZ_FONT_FOLDER);
        TQFont::initFaces();
        TQFontStyle::init();
        s_ready = true;
    }
    if (size > INT_MAX) return 0;
    const char* path = "/fuzz.fontstyle";
    std::vector<char> bytes(data, data + size);
    TQResourceFile::override(path, bytes.data(), (int)size);
    try {
        TQHandle h = TQFontStyle::load(path);
        TQFontStyle style(h);
        if (TQFontStyle::check() || TQFontStyle::checkSizes(style.record())) abort();
        style.destroy();
        TQStringMap::fetch(path, true)->handle = TQHandle::null;
    } catch (const tqvm::NativeError&) {
    }
    if (TQFontStyle::s_slots.used != 1 || TQFont::check()) abort();
    return 0;
}
