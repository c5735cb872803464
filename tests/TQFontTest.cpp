// The glyph atlas's pure parts: the shelf packer, compositing coverage into
// texels, the gradient walk and the blur's tent kernel.

#include "TQFont.h"
#include "TQFontStyle.h"

#include "support/TQTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The shelf packer

TEST(TQBitmapAtlas, PlacesCellsShelfByShelf)
{
    struct Step {
        int width, height;
        bool placed;
        int x, y;
    };
    const Step steps[] = {
        {30, 10, true, 0, 0},
        {30, 20, true, 30, 0},    // same shelf, which is now 20 tall
        {50, 5, true, 0, 20},     // past the right edge: new shelf below the tallest cell
        {10, 90, false, 0, 0},    // fits the shelf's width but not the height left
        {10, 5, true, 50, 20},    // a shorter one still fits after the refusal
        {101, 1, false, 0, 0},    // wider than the atlas: refused without a new shelf
        {10, 5, true, 60, 20},
        {100, 75, true, 0, 25},   // exactly to the bottom-right corner
        {1, 1, false, 0, 0},      // full
    };
    TQBitmapAtlas atlas;
    atlas.init(100);
    for (const Step& s : steps) {
        int x = -1, y = -1;
        bool placed = atlas.add(s.width, s.height, &x, &y);
        EXPECT_EQ(s.placed, placed) << s.width << " x " << s.height;
        if (s.placed && placed) {
            EXPECT_EQ(s.x, x) << s.width << " x " << s.height;
            EXPECT_EQ(s.y, y) << s.width << " x " << s.height;
        }
    }

    atlas.init(100);
    int x = -1, y = -1;
    ASSERT_TRUE(atlas.add(8, 8, &x, &y));
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
}

// ---------------------------------------------------------------------------
// Compositing

// A canvas of width x height texels inside a larger block whose border holds
// a sentinel, so clipping mistakes show.
struct Canvas {
    static constexpr int kBorder = 2;
    static constexpr uint8_t kSentinel = 0xA5;
    int width, height;
    std::vector<uint8_t> block;

    Canvas(int w, int h) : width(w), height(h), block((size_t)(w + 2 * kBorder) * (h + 2 * kBorder) * 4, kSentinel)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) set(x, y, {0, 0, 0, 0});
    }
    int stride() const { return (width + 2 * kBorder) * 4; }
    uint8_t* texel(int x, int y) { return &block[(size_t)(y + kBorder) * stride() + (x + kBorder) * 4]; }
    TQFontCanvas view() { return TQFontCanvas{texel(0, 0), stride(), width, height}; }
    std::vector<int> at(int x, int y)
    {
        uint8_t* t = texel(x, y);
        return {t[0], t[1], t[2], t[3]};
    }
    void set(int x, int y, std::vector<int> c)
    {
        for (int i = 0; i < 4; i++) texel(x, y)[i] = (uint8_t)c[i];
    }
    bool borderIntact()
    {
        for (int y = -kBorder; y < height + kBorder; y++)
            for (int x = -kBorder; x < width + kBorder; x++) {
                bool inside = x >= 0 && y >= 0 && x < width && y < height;
                if (inside) continue;
                uint8_t* t = texel(x, y);
                for (int i = 0; i < 4; i++)
                    if (t[i] != kSentinel) return false;
            }
        return true;
    }
};

TQFontBitmap gray(const std::vector<uint8_t>& bytes, int width, int rows, int pitch)
{
    return TQFontBitmap{width, rows, pitch, TQFontBitmap::GRAY, bytes.data()};
}

TEST(TQFontCompositing, PremultipliedOverInIntegers)
{
    using C = std::vector<int>;
    struct Case {
        const char* what;
        C under;
        uint32_t colour;
        uint8_t coverage;
        C want;
    };
    const Case cases[] = {
        {"opaque, full coverage: the colour itself", {9, 9, 9, 9}, 0xFF102030, 255, {0x10, 0x20, 0x30, 255}},
        {"no coverage: untouched", {9, 8, 7, 6}, 0xFF102030, 0, {9, 8, 7, 6}},
        {"half coverage of white on empty", {0, 0, 0, 0}, 0xFFFFFFFF, 128, {128, 128, 128, 128}},
        {"half alpha red on empty, premultiplied", {0, 0, 0, 0}, 0x80FF0000, 255, {128, 0, 0, 128}},
        {"half alpha red over white", {255, 255, 255, 255}, 0x80FF0000, 255, {255, 127, 127, 255}},
        {"transparent colour: untouched", {40, 50, 60, 70}, 0x00FFFFFF, 255, {40, 50, 60, 70}},
    };
    for (const Case& c : cases) {
        Canvas canvas(1, 1);
        canvas.set(0, 0, c.under);
        std::vector<uint8_t> bytes{c.coverage};
        TQFontCanvas view = canvas.view();
        TQFont::renderBitmap(gray(bytes, 1, 1, 1), view, 0, 0, c.colour);
        EXPECT_EQ(c.want, canvas.at(0, 0)) << c.what;
    }
}

TEST(TQFontCompositing, ReadsRowsByPitchAndMonoBits)
{
    using C = std::vector<int>;
    const C white{255, 255, 255, 255}, clear{0, 0, 0, 0};

    // Rows 4 bytes apart for a width of 2: the padding bytes are not pixels.
    {
        std::vector<uint8_t> bytes{255, 0, 99, 99, 0, 255, 99, 99};
        Canvas canvas(2, 2);
        TQFontCanvas view = canvas.view();
        TQFont::renderBitmap(gray(bytes, 2, 2, 4), view, 0, 0, 0xFFFFFFFF);
        EXPECT_EQ(white, canvas.at(0, 0));
        EXPECT_EQ(clear, canvas.at(1, 0));
        EXPECT_EQ(clear, canvas.at(0, 1));
        EXPECT_EQ(white, canvas.at(1, 1));
    }
    // A negative pitch stores the rows bottom-up.
    {
        std::vector<uint8_t> bytes{0, 255, 255, 0}; // bottom row first
        Canvas canvas(2, 2);
        TQFontCanvas view = canvas.view();
        TQFont::renderBitmap(TQFontBitmap{2, 2, -2, TQFontBitmap::GRAY, bytes.data()}, view, 0, 0, 0xFFFFFFFF);
        EXPECT_EQ(white, canvas.at(0, 0));
        EXPECT_EQ(clear, canvas.at(1, 0));
        EXPECT_EQ(white, canvas.at(1, 1));
    }
    // One bit per pixel, most significant first; a set bit is full coverage.
    {
        std::vector<uint8_t> bytes{0xA0, 0x80};
        Canvas canvas(9, 1);
        TQFontCanvas view = canvas.view();
        TQFont::renderBitmap(TQFontBitmap{9, 1, 2, TQFontBitmap::MONO, bytes.data()}, view, 0, 0, 0xFFFFFFFF);
        const int set[9] = {1, 0, 1, 0, 0, 0, 0, 0, 1};
        for (int x = 0; x < 9; x++) EXPECT_EQ(set[x] ? white : clear, canvas.at(x, 0)) << x;
    }
}

TEST(TQFontCompositing, ClipsToTheCanvas)
{
    std::vector<uint8_t> bytes(16, 255);
    const int places[][2] = {{-2, -2}, {1, 1}, {-3, 0}, {2, 2}, {-1000000, 5}, {0x7ffffff0, 0x7ffffff0}};
    for (const auto& p : places) {
        Canvas canvas(3, 3);
        TQFontCanvas view = canvas.view();
        TQFont::renderBitmap(gray(bytes, 4, 4, 4), view, p[0], p[1], 0xFFFFFFFF);
        EXPECT_TRUE(canvas.borderIntact()) << p[0] << ", " << p[1];
    }
    Canvas canvas(3, 3);
    TQFontCanvas view = canvas.view();
    TQFont::renderBitmap(gray(bytes, 4, 4, 4), view, 2, 2, 0xFFFFFFFF);
    EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), canvas.at(2, 2));
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), canvas.at(1, 1));
}

TEST(TQFontCompositing, CheckBitmapRefusesWhatItCannotRead)
{
    std::vector<uint8_t> bytes(64, 0);
    struct Case {
        int width, rows, pitch, mode;
        const char* error; // null: accepted
    };
    const Case cases[] = {
        {3, 2, 3, TQFontBitmap::GRAY, nullptr},
        {3, 2, -4, TQFontBitmap::GRAY, nullptr},
        {9, 2, 2, TQFontBitmap::MONO, nullptr},
        {0, 0, 0, TQFontBitmap::GRAY, nullptr},
        {3, 2, 2, TQFontBitmap::GRAY, "Invalid glyph bitmap pitch 2 for width 3"},
        {9, 2, 1, TQFontBitmap::MONO, "Invalid glyph bitmap pitch 1 for width 9"},
        {2, 2, 2, 3, "Unsupported glyph pixel mode 3"}, // 2-bit grey
        {2, 2, 8, 7, "Unsupported glyph pixel mode 7"}, // colour
        {2, 2, 2, 0, "Unsupported glyph pixel mode 0"},
        {-1, 2, 2, TQFontBitmap::GRAY, "Invalid glyph bitmap size -1 x 2"},
    };
    for (const Case& c : cases) {
        TQFontBitmap b{c.width, c.rows, c.pitch, c.mode, bytes.data()};
        std::string got = TQ_NATIVE_ERROR_TEXT(TQFont::checkBitmap(b));
        EXPECT_EQ(c.error ? c.error : "<no error>", got) << c.width << " " << c.pitch << " " << c.mode;
    }
}

// ---------------------------------------------------------------------------
// The gradient

// One opaque column per glyph row: with full coverage a texel shows the row's
// colour itself. Point size 255 makes the gradient position of row i equal
// to ascent - top + i.
std::vector<uint32_t> gradientRows(const TQFontStyleImp& style, int top, int rows)
{
    std::vector<uint8_t> bytes((size_t)rows, 255);
    Canvas canvas(1, rows);
    TQFontCanvas view = canvas.view();
    TQFont::renderBitmapWithStyle(gray(bytes, 1, rows, 1), view, 0, 0, top, style);
    std::vector<uint32_t> out;
    for (int i = 0; i < rows; i++) {
        std::vector<int> c = canvas.at(0, i);
        out.push_back((uint32_t)c[3] << 24 | (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | (uint32_t)c[2]);
    }
    return out;
}

TEST(TQFontGradient, InterpolatesBetweenStopsAndHoldsTheEnds)
{
    TQFontStyleImp style{};
    style.point_size = 255;
    style.ascent = 10;
    for (auto& stop : style.gradient) stop = {100, 0xFFFF0000};
    style.gradient[0] = {0, 0xFF000000};

    std::vector<uint32_t> rows = gradientRows(style, 10, 120);
    EXPECT_EQ(0xFF000000u, rows[0]);
    EXPECT_EQ(0xFF7F0000u, rows[50]); // t = 128 of 256
    EXPECT_EQ(0xFFFF0000u, rows[100]);
    EXPECT_EQ(0xFFFF0000u, rows[119]); // past the last stop

    // Rows above the ascent (a top above it) lie before stop 0.
    rows = gradientRows(style, 14, 5);
    for (int i = 0; i < 5; i++) EXPECT_EQ(0xFF000000u, rows[i]) << i;
}

TEST(TQFontGradient, RowsPastTheSixteenthStopTakeItsColour)
{
    // Sixteen distinct stops, the last at 150: rows beyond it must not mix
    // in whatever follows the gradient in the record.
    TQFontStyleImp style{};
    style.point_size = 255;
    style.ascent = 0;
    for (int i = 0; i < 16; i++) style.gradient[i] = {i * 10, 0xFF000000u | (uint32_t)(i * 16)};
    style.descent = -1;
    style.leading = 0x7fffffff;
    std::vector<uint32_t> rows = gradientRows(style, 0, 200);
    EXPECT_EQ(0xFF000000u | 15 * 16, rows[150]);
    for (int i = 151; i < 200; i++) ASSERT_EQ(0xFF000000u | 15 * 16, rows[i]) << i;
    EXPECT_EQ(0xFF000000u | 8, rows[5]); // halfway between stops 0 and 1
}

// ---------------------------------------------------------------------------
// The tent kernel

TEST(TQFontKernel, TentAreasSumToOne)
{
    struct Case {
        int taps;
        std::vector<float> want;
    };
    const Case cases[] = {
        {3, {0.2222f, 0.5556f, 0.2222f}},
        {5, {0.08f, 0.24f, 0.36f, 0.24f, 0.08f}},
    };
    for (const Case& c : cases) {
        float kernel[TQFont::MAX_KERNEL_TAPS];
        TQFont::createTentBlurKernel((float)c.taps, kernel);
        for (int i = 0; i < c.taps; i++) EXPECT_NEAR(c.want[i], kernel[i], 1e-4) << c.taps << " taps, entry " << i;
    }
    float kernel[TQFont::MAX_KERNEL_TAPS];
    TQFont::createTentBlurKernel(65.0f, kernel);
    double sum = 0;
    for (int i = 0; i < 65; i++) sum += kernel[i];
    EXPECT_NEAR(1.0, sum, 1e-5);
    EXPECT_NEAR(kernel[0], kernel[64], 1e-6);
    EXPECT_GT(kernel[32], kernel[31]);
}

} // namespace
