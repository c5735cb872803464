// 2D graphics in whole frames: the engine started on a 64 x 64 window, a
// lit ground drawn by a mesh renderer with the standard material as the 3D
// frame, graphics drawn by their own renderers in the user-interface pass,
// frames read back from the window.

#include "support/TQFrameWorld.h"

#include "TQ3DTexture.h"
#include "TQFont.h"
#include "TQFontStyle.h"
#include "TQGraphics.h"
#include "TQPipeline.h"

#include <cstdlib>

namespace {

constexpr int kSide = TQGLWindow::kWidth;

struct Quad {
    double v[16];
};

// The corners (x0, y0) to (x1, y1), uv 0 to 1, counter-clockwise as seen
// on screen: the user-interface pass culls back faces, and the graphic's
// projection turns y down.
Quad quad(double x0, double y0, double x1, double y1)
{
    return Quad{{x0, y0, 0, 0, x0, y1, 0, 1, x1, y1, 1, 1, x1, y0, 1, 0}};
}

bool near(TQRGBA a, TQRGBA b, int tolerance = 2)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Window pixel (x, y), origin top left, y down.
TQRGBA windowPixel(const TQImage& image, int x, int y)
{
    return image.at(x, kSide - 1 - y);
}

// How many pixels of two frames differ by more than the tolerance.
int differing(const TQImage& a, const TQImage& b)
{
    int count = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) count += !near(a.at(x, y), b.at(x, y), 3);
    return count;
}

class TQGraphicsFrame : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        if (HasFatalFailure()) return;
        tqStartFrameWorld("graphics-frame-test");
        TQEngine_setAmbientColor(0.5f, 0.5f, 0.5f);
        tqLitSquare(8.0f, 0.0f, vec3(1.0f, 1.0f, 1.0f)); // the ground fills the view
        m_white = TQ3DTexture::createColored(0xffffffffu);
        TQ3DTexture(m_white).ref(); // the test's own
    }
    void TearDown() override
    {
        if (m_white != TQHandle::null) TQ3DTexture(m_white).unref();
        EXPECT_EQ(nullptr, TQGraphics::check());
        TQGLTest::TearDown();
    }

    // A red 6 x 6 square centred on where `entity` projects.
    TQHandle anchoredMarker(TQHandle entity)
    {
        TQGraphics g(TQGraphics::create(entity));
        g.clear();
        g.setMode(TQGraphics::MODE_SCREEN_SPACE | TQGraphics::MODE_ANCHORED | TQGraphics::MODE_HIT_TESTABLE);
        g.setTexture(m_white);
        g.setTint(1, 0, 0, 1, 0);
        const Quad q = quad(-3, -3, 3, 3);
        g.addDoublePolygon(q.v, 4);
        g.commit(true);
        return TQGraphics::s_pairs[g.getIndex()].self;
    }

    static TQImage frame()
    {
        TQDriverLeakScope driver;
        TQEngine_update(1.0 / 60.0);
        TQEngine_render();
        return tqReadFramebuffer();
    }

    // The window pixel (origin top left) a world point projects to.
    static void project(vec3 world, int* x, int* y)
    {
        TQCamera c(TQCamera::getActive());
        vec4 clip = c.getProjectionMatrix() * (c.getViewMatrix() * vec4(world.x, world.y, world.z, 1.0f));
        *x = (int)((clip.x / clip.w * 0.5f + 0.5f) * kSide);
        *y = (int)((0.5f - clip.y / clip.w * 0.5f) * kSide);
    }

    TQHandle m_white;
};

} // namespace

// A textured, tinted, clipped graphic lands at its window pixels over the
// 3D frame; a half-transparent one blends with what the frame drew there.
TEST_F(TQGraphicsFrame, AGraphicDrawsOverTheFrameAtItsWindowPixels)
{
    const TQImage before = frame();
    const TQRGBA floor = windowPixel(before, 32, 32);
    EXPECT_GT(floor.r, 40) << floor; // the lit ground fills the view

    TQGraphics g(TQGraphics::create(TQEntity::create(TQEntity::getRoot())));
    g.clear();
    g.setTexture(TQ3DTexture::createColored(0xff8080ffu)); // r 255, g and b 128
    g.setTint(1, 0.5f, 1, 1, 0);
    g.setClip(true, 0, 0, 25, 64);
    const Quad opaque = quad(10, 20, 40, 40);
    g.addDoublePolygon(opaque.v, 4);
    g.setClip(false, 0, 0, 0, 0);
    g.setTint(0, 0, 1, 0.5f, 0); // blue at half alpha
    const Quad glass = quad(40, 4, 60, 14);
    g.addDoublePolygon(glass.v, 4);
    g.commit(true);
    const TQImage after = frame();

    struct Probe {
        int x, y;
        bool opaque, glass;
    };
    const Probe probes[] = {
        {10, 20, true, false}, {24, 39, true, false}, {15, 30, true, false}, // corners and inside
        {25, 30, false, false},                                              // clipped away
        {9, 30, false, false},  {15, 19, false, false}, {15, 40, false, false}, // just outside
        {40, 4, false, true},   {59, 13, false, true},                          // the glass's corners
        {61, 10, false, false}, {50, 15, false, false},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        TQRGBA under = windowPixel(before, p.x, p.y), got = windowPixel(after, p.x, p.y);
        TQRGBA want = under;
        if (p.opaque) want = TQRGBA{255, 64, 128, 255};
        if (p.glass) want = TQRGBA{(uint8_t)(under.r / 2), (uint8_t)(under.g / 2), (uint8_t)(under.b / 2 + 64), 255};
        EXPECT_TRUE(near(got, want, 3)) << got << " want " << want;
    }
}

// An anchored graphic is drawn where its entity projects, follows it, and
// leaves no trace anywhere on screen while the entity is behind the camera.
TEST_F(TQGraphicsFrame, AnAnchoredGraphicFollowsItsEntityAndVanishesBehindTheCamera)
{
    const TQImage empty = frame();
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    anchoredMarker(e);
    const vec3 places[] = {vec3(0, 0, 0), vec3(2, 0, 1)};
    int x[2], y[2];
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        TQEntity(e).setTranslation(places[k]);
        TQImage img = frame();
        project(places[k], &x[k], &y[k]);
        ASSERT_TRUE(x[k] > 3 && x[k] < kSide - 3 && y[k] > 3 && y[k] < kSide - 3) << x[k] << ", " << y[k];
        EXPECT_TRUE(near(windowPixel(img, x[k], y[k]), TQRGBA{255, 0, 0, 255})) << windowPixel(img, x[k], y[k]);
        EXPECT_EQ(differing(img, empty), 36);
    }
    EXPECT_GT(x[1], x[0]);
    EXPECT_GT(y[1], y[0]);

    // Behind the camera (at (0, 6, 6), looking down the -z and -y diagonal)
    // the projection would mirror it onto the screen.
    TQEntity(e).setTranslation(vec3(0, 8, 8));
    EXPECT_EQ(differing(frame(), empty), 0);
    TQEntity(e).setTranslation(places[0]);
    EXPECT_EQ(differing(frame(), empty), 36);
}

// Deleting the entity takes its graphic out of the next frames: the child
// entity is gone and the texture given back.
TEST_F(TQGraphicsFrame, ADeletedEntitysGraphicLeavesTheImage)
{
    const TQImage empty = frame();
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQHandle g = anchoredMarker(e);
    TQHandle child = TQGraphics::s_entities[TQGraphics(g).getIndex()];
    EXPECT_EQ(differing(frame(), empty), 36);
    EXPECT_EQ(TQ3DTexture::s_entries[*m_white].refCount, 2);

    e.setStateSafe(TQHandle::DE1);
    TQImage img;
    for (int k = 0; k < 3; ++k) img = frame();
    EXPECT_EQ(differing(img, empty), 0);
    EXPECT_FALSE(g.isValid());
    EXPECT_FALSE(child.isValid());
    EXPECT_EQ(TQGraphics::s_count, 0);
    EXPECT_EQ(TQ3DTexture::s_entries[*m_white].refCount, 1);
}

// A line of text built from glyph cells of the font atlas reads at its
// place over the frame: every texel of each cell lands at the pixel the pen
// puts it on, blended over the ground as premultiplied colour.
TEST_F(TQGraphicsFrame, ALineOfAtlasGlyphCellsReadsAtItsPlace)
{
    const TQImage before = frame();
    TQHandle style = TQFontStyle::load("/fonts/ui.fontstyle");
    TQGraphics g(TQGraphics::create(TQEntity::create(TQEntity::getRoot())));
    g.clear();
    g.setTexture(TQFont::getTexture());
    const int size = TQFont::s_backing_size;
    const int baseline = 40;
    struct Placed {
        TQFontGlyph glyph;
        int left, top; // window pixels of the cell's top-left corner
    };
    std::vector<Placed> line;
    int pen = 4;
    for (int code : {'H', 'i'}) {
        Placed p;
        TQFont::renderGlyph(style, code, &p.glyph);
        const TQFontGlyph& c = p.glyph;
        p.left = pen + c.offset_x;
        p.top = baseline + c.offset_y;
        double x0 = p.left, y0 = p.top, x1 = x0 + c.width, y1 = y0 + c.height;
        double u0 = (double)c.x / size, v0 = (double)c.y / size;
        double u1 = (double)(c.x + c.width) / size, v1 = (double)(c.y + c.height) / size;
        const double cell[16] = {x0, y0, u0, v0, x0, y1, u0, v1, x1, y1, u1, v1, x1, y0, u1, v0};
        g.addDoublePolygon(cell, 4);
        line.push_back(p);
        pen += c.advance;
    }
    g.commit(true);
    const TQImage image = frame();

    TQImage atlas = tqReadTexture(GL_TEXTURE_2D, TQ3DTexture(TQFont::getTexture()).getGLHandle(), GL_TEXTURE_2D, 0);
    int inked = 0;
    for (const Placed& p : line) {
        const TQFontGlyph& c = p.glyph;
        ASSERT_LE(p.left + c.width, kSide);
        ASSERT_LE(p.top + c.height, kSide);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                TQRGBA ink = atlas.at(c.x + x, c.y + y), under = windowPixel(before, p.left + x, p.top + y);
                auto over = [&](int i, int u) { return std::min(255, i + u * (255 - ink.a) / 255); };
                TQRGBA want{(uint8_t)over(ink.r, under.r), (uint8_t)over(ink.g, under.g),
                            (uint8_t)over(ink.b, under.b), 255};
                TQRGBA got = windowPixel(image, p.left + x, p.top + y);
                ASSERT_TRUE(near(got, want, 3)) << x << ", " << y << ": " << got << " want " << want;
                if (ink.a == 255) ++inked;
            }
    }
    EXPECT_GT(inked, 50); // the cells hold real glyphs
    EXPECT_TRUE(near(windowPixel(image, 2, 2), windowPixel(before, 2, 2)));
}
