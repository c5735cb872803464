// Glyph drawing on any canvas of RGBA8 texels: coverage bitmaps composited in
// one colour or down a style's gradient, and the tent kernel of the blur.

#include "TQFont.h"

#include "TQFontStyle.h"
#include "tqvm/TQNativeError.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <cstring>

static_assert((int)TQFontBitmap::MONO == (int)FT_PIXEL_MODE_MONO && (int)TQFontBitmap::GRAY == (int)FT_PIXEL_MODE_GRAY,
              "TQFontBitmap modes are FreeType's");

namespace {

// ---------------------------------------------------------------------------
// Compositing

// One colour ready for compositing: alpha and the colour premultiplied by it.
struct Ink {
    int a, r, g, b;
};

Ink inkOf(uint32_t colour)
{
    int a = (int)(colour >> 24);
    return Ink{a, a * (int)((colour >> 16) & 0xff), a * (int)((colour >> 8) & 0xff), a * (int)(colour & 0xff)};
}

int limit(int v)
{
    return v > 255 ? 255 : v;
}

// Coverage of pixel j of a row: the byte, or a MONO bit as 0 or 255.
inline int coverage(const TQFontBitmap& bitmap, const uint8_t* row, int j)
{
    if (bitmap.mode == TQFontBitmap::MONO) return (row[j >> 3] >> (7 - (j & 7))) & 1 ? 255 : 0;
    return row[j];
}

const uint8_t* rowOf(const TQFontBitmap& bitmap, int i)
{
    const uint8_t* top = bitmap.buffer;
    if (bitmap.pitch < 0) top -= (ptrdiff_t)bitmap.pitch * (bitmap.rows - 1);
    return top + (ptrdiff_t)bitmap.pitch * i;
}

// Premultiplied "over" of bitmap row i at canvas row cy, columns from x,
// clipped to the canvas. A coverage of 0 leaves the texel exactly as it was,
// so it is skipped.
void compositeRow(const TQFontBitmap& bitmap, int i, TQFontCanvas& canvas, int64_t x, int64_t cy, const Ink& ink)
{
    if (cy < 0 || cy >= canvas.height) return;
    int64_t j0 = x < 0 ? -x : 0;
    int64_t j1 = bitmap.width;
    if (x + j1 > canvas.width) j1 = canvas.width - x;
    const uint8_t* row = rowOf(bitmap, i);
    uint8_t* d = canvas.texels + (ptrdiff_t)canvas.stride * cy;
    for (int64_t j = j0; j < j1; j++) {
        int c = coverage(bitmap, row, (int)j);
        if (c == 0) continue;
        uint8_t* t = d + (x + j) * 4;
        int keep = 255 - ink.a * c / 255;
        t[0] = (uint8_t)limit((t[0] * keep + ink.r * c / 255) / 255);
        t[1] = (uint8_t)limit((t[1] * keep + ink.g * c / 255) / 255);
        t[2] = (uint8_t)limit((t[2] * keep + ink.b * c / 255) / 255);
        t[3] = (uint8_t)limit((t[3] * keep + ink.a * c) / 255);
    }
}

// The gradient walk over a glyph's rows. Positions run from 0 at the line's
// ascent to 255 one point size below it; the stop index only moves forward,
// as rows only move down. Rows before the first stop or past the last take
// that stop's colour: extrapolating would leave the colour range, and the
// search must not run past stop 15.
class GradientWalk {
public:
    explicit GradientWalk(const TQFontStyleImp& style) : m_style(style), m_stop(0), m_ink(inkOf(style.gradient[0].colour)) {}

    const Ink& at(int64_t p)
    {
        const TQFontStyleStop* g = m_style.gradient;
        while (m_stop + 1 < 16 && g[m_stop + 1].position < p) m_stop++;
        if (m_stop == 15) return m_ink = inkOf(g[15].colour);
        // Below stop 0's position only while the walk is still on stop 0;
        // past it, position(s) < p <= position(s + 1).
        if (p <= g[m_stop].position) return m_ink = inkOf(g[m_stop].colour);
        int64_t p0 = g[m_stop].position, p1 = g[m_stop + 1].position;
        int t = (int)((p - p0) * 256 / (p1 - p0));
        int u = 256 - t;
        uint32_t c0 = g[m_stop].colour, c1 = g[m_stop + 1].colour;
        auto channel = [&](int shift) { return (int)((u * ((c0 >> shift) & 0xff) + t * ((c1 >> shift) & 0xff)) >> 8); };
        int a = channel(24);
        m_ink = Ink{a, channel(16) * a, channel(8) * a, channel(0) * a};
        return m_ink;
    }

private:
    const TQFontStyleImp& m_style;
    int m_stop;
    Ink m_ink;
};

// ---------------------------------------------------------------------------
// The tent kernel, in closed form

// The area under intercept + slope * u between a and b: the products in
// single precision, the halves and differences in double.
float areaUnderLine(float a, float b, float slope, float intercept)
{
    float ib = intercept * b, bb = b * b * slope;
    float ia = intercept * a, aa = a * a * slope;
    return (float)(((double)ib + (double)bb / 2.0) - ((double)ia + (double)aa / 2.0));
}

// The tent falls with `slope` right of 0 and rises left of it.
float areaUnderTent(float a, float b, float slope, float intercept)
{
    if (a >= 0) return areaUnderLine(a, b, slope, intercept);
    if (b <= 0) return areaUnderLine(a, b, -slope, intercept);
    return areaUnderLine(a, 0, -slope, intercept) + areaUnderLine(0, b, slope, intercept);
}

} // namespace

// ---------------------------------------------------------------------------
// Drawing on a canvas

void TQFont::checkBitmap(const TQFontBitmap& bitmap)
{
    if (bitmap.width < 0 || bitmap.rows < 0) TQ_RAISE("Invalid glyph bitmap size %d x %d", bitmap.width, bitmap.rows);
    if (bitmap.mode != TQFontBitmap::GRAY && bitmap.mode != TQFontBitmap::MONO)
        TQ_RAISE("Unsupported glyph pixel mode %d", bitmap.mode);
    if (bitmap.width == 0 || bitmap.rows == 0) return;
    int64_t rowBytes = bitmap.mode == TQFontBitmap::MONO ? ((int64_t)bitmap.width + 7) / 8 : bitmap.width;
    if (std::llabs((long long)bitmap.pitch) < rowBytes || !bitmap.buffer)
        TQ_RAISE("Invalid glyph bitmap pitch %d for width %d", bitmap.pitch, bitmap.width);
}

void TQFont::renderBitmap(const TQFontBitmap& bitmap, TQFontCanvas& canvas, int x, int y, uint32_t colour)
{
    Ink ink = inkOf(colour);
    for (int i = 0; i < bitmap.rows; i++) compositeRow(bitmap, i, canvas, x, (int64_t)y + i, ink);
}

void TQFont::renderBitmapWithStyle(const TQFontBitmap& bitmap, TQFontCanvas& canvas, int x, int y, int top,
                                   const TQFontStyleImp& style)
{
    GradientWalk walk(style);
    for (int i = 0; i < bitmap.rows; i++) {
        int64_t p = ((int64_t)style.ascent - top + i) * 255 / style.point_size;
        compositeRow(bitmap, i, canvas, x, (int64_t)y + i, walk.at(p));
    }
}

void TQFont::createTentBlurKernel(float n, float* kernel)
{
    float h = n / 2;
    float slope = -1 / h;
    float total = areaUnderTent(-h, h, slope, 1);
    for (int i = 0; i < n; i++) kernel[i] = areaUnderTent(i - h, i - h + 1, slope, 1) / total;
}
