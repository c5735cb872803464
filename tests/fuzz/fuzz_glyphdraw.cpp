// Composites arbitrary glyph bitmaps (sizes, pitch, pixel mode, contents)
// into a canvas at arbitrary places, in one colour and through an arbitrary
// style's gradient (stop positions in any order, any ascent and top). A
// bitmap is drawn only when checkBitmap accepts it and a style only when its
// sizes pass the loader's check, as in the engine; the bitmap's bytes and
// the canvas are exactly as large as they claim to be, so any read or write
// past either is caught.

#include "TQFont.h"
#include "TQFontStyle.h"
#include "tqvm/TQNativeError.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    TQFontBitmap bitmap{};
    bitmap.width = in.ConsumeIntegralInRange<int>(-2, 300);
    bitmap.rows = in.ConsumeIntegralInRange<int>(-2, 64);
    bitmap.pitch = in.ConsumeIntegralInRange<int>(-320, 320);
    bitmap.mode = in.ConsumeIntegralInRange<int>(0, 8);
    int canvasWidth = in.ConsumeIntegralInRange<int>(0, 64);
    int canvasHeight = in.ConsumeIntegralInRange<int>(0, 64);
    int x = in.ConsumeIntegral<int>() % 512;
    int y = in.ConsumeIntegral<int>() % 512;
    uint32_t colour = in.ConsumeIntegral<uint32_t>();

    TQFontStyleImp style{};
    style.point_size = in.ConsumeIntegralInRange<int>(-1, 2049);
    style.ascent = in.ConsumeIntegral<int16_t>();
    int top = in.ConsumeIntegral<int16_t>();
    for (TQFontStyleStop& stop : style.gradient) {
        stop.position = in.ConsumeIntegral<int32_t>();
        stop.colour = in.ConsumeIntegral<uint32_t>() | 0xff000000u;
    }

    size_t bufferSize = bitmap.rows > 0 ? (size_t)std::abs(bitmap.pitch) * (size_t)bitmap.rows : 0;
    std::vector<uint8_t> buffer = in.ConsumeBytes<uint8_t>(bufferSize);
    buffer.resize(bufferSize);
    bitmap.buffer = buffer.empty() ? nullptr : buffer.data();
    try {
        TQFont::checkBitmap(bitmap);
    } catch (const tqvm::NativeError&) {
        return 0;
    }

    std::vector<uint8_t> texels((size_t)canvasWidth * canvasHeight * 4);
    TQFontCanvas canvas{texels.data(), canvasWidth * 4, canvasWidth, canvasHeight};
    TQFont::renderBitmap(bitmap, canvas, x, y, colour);
    if (!TQFontStyle::checkSizes(style)) TQFont::renderBitmapWithStyle(bitmap, canvas, x, y, top, style);
    return 0;
}
