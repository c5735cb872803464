// tqtextbench: a line of text built from script against the same line built
// from C++, in one run.
//
//   tqtextbench [--repeat N] [--markdown FILE]
//
// The script side is bench.TextLayout.layout: per character of a 40-glyph
// line, tqeng.TQFontStyle.loadGlyph and tqeng.TQGraphics.addPolygon through
// the natives and VM::call. The reference makes the same glyph quads in C++:
// TQFont::renderGlyph, then TQGraphics::addDoublePolygon. Both empty the
// graphic and the atlas packer between lines outside the timing (there is no
// glyph cache: every glyph takes a cell). Budget: the script at most 2 x the
// reference. A third row adds the reference's quads alone, without drawing
// the glyphs, to show how little of a line the quads are. Needs a display
// (scripts/bench starts Xvfb). Times are the best of N runs of kLines lines
// each, in the main thread's CPU time.

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQBenchSupport.h"
#include "TQBenchWindow.h"
#include "TQCamera.h"
#include "TQEntity.h"
#include "TQFont.h"
#include "TQFontStyle.h"
#include "TQGraphics.h"
#include "TQHandle.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQResourceFile.h"
#include "TQScript.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "tqvm/TQVM.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kLines = 50;
const char kText[] = "The quick brown fox jumps over a lazy dog"; // 40 glyphs and one more
constexpr int kGlyphs = 40;
constexpr int kBaseline = 40;

tqvm::Box call(const char* cls, const char* method, std::vector<tqvm::Box> args)
{
    tqvm::Box result;
    result.u64 = 0;
    if (tqvm::VM::call(cls, method, args.data(), (int)args.size(), result)) {
        fprintf(stderr, "tqtextbench: %s.%s failed\n", cls, method);
        exit(1);
    }
    return result;
}

void newLine(TQGraphics graphic)
{
    graphic.clear();
    TQFont::s_atlas.init(TQFont::s_backing_size);
}

// The script: one call of bench.TextLayout.layout per line.
double scriptLines(TQHandle style, TQHandle graphic, const std::vector<tqvm::Box>& objects)
{
    double total = 0;
    for (int line = 0; line < kLines; line++) {
        newLine(TQGraphics(graphic));
        double t0 = tqBenchThreadCpu();
        call("bench.TextLayout", "layout",
             {tqvm::VM::i32Box(style.raw_handle()), tqvm::VM::i32Box(graphic.raw_handle()), objects[0], objects[1],
              objects[2], tqvm::VM::i32Box(kGlyphs), tqvm::VM::i32Box(4), tqvm::VM::i32Box(kBaseline),
              [] {
                  tqvm::Box size;
                  size.f64 = TQFont::s_backing_size;
                  return size;
              }()});
        total += tqBenchThreadCpu() - t0;
    }
    return total;
}

// The reference: the same quads from C++.
double cppLines(TQHandle style, TQHandle graphic)
{
    double total = 0;
    const double size = TQFont::s_backing_size;
    for (int line = 0; line < kLines; line++) {
        TQGraphics g(graphic);
        newLine(g);
        double t0 = tqBenchThreadCpu();
        int pen = 4;
        for (int i = 0; i < kGlyphs; i++) {
            TQFontGlyph c;
            TQFont::renderGlyph(style, kText[i], &c);
            double x0 = pen + c.offset_x, y0 = kBaseline + c.offset_y, x1 = x0 + c.width, y1 = y0 + c.height;
            double u0 = c.x / size, v0 = c.y / size, u1 = (c.x + c.width) / size, v1 = (c.y + c.height) / size;
            const double quad[16] = {x0, y0, u0, v0, x1, y0, u1, v0, x1, y1, u1, v1, x0, y1, u0, v1};
            g.addDoublePolygon(quad, 4);
            pen += c.advance;
        }
        total += tqBenchThreadCpu() - t0;
    }
    return total;
}

// The quads alone: the last C++ line's quads added again, no glyph drawn.
double quadLines(TQHandle style, TQHandle graphic)
{
    std::vector<double> quads;
    const double size = TQFont::s_backing_size;
    int pen = 4;
    newLine(TQGraphics(graphic));
    for (int i = 0; i < kGlyphs; i++) {
        TQFontGlyph c;
        TQFont::renderGlyph(style, kText[i], &c);
        double x0 = pen + c.offset_x, y0 = kBaseline + c.offset_y, x1 = x0 + c.width, y1 = y0 + c.height;
        double u0 = c.x / size, v0 = c.y / size, u1 = (c.x + c.width) / size, v1 = (c.y + c.height) / size;
        quads.insert(quads.end(), {x0, y0, u0, v0, x1, y0, u1, v0, x1, y1, u1, v1, x0, y1, u0, v1});
        pen += c.advance;
    }
    double total = 0;
    for (int line = 0; line < kLines; line++) {
        TQGraphics g(graphic);
        g.clear();
        double t0 = tqBenchThreadCpu();
        for (int i = 0; i < kGlyphs; i++) g.addDoublePolygon(&quads[16 * i], 4);
        total += tqBenchThreadCpu() - t0;
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 5;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqtextbench [--repeat N] [--markdown FILE]", repeat, markdown)) return 2;
    if (!tqBenchOpenWindow("tqtextbench")) return 1;

    TQHandle::init();
    TQStringMap::init();
    TQResourceFile::setAssetFolder(TQ_BENCH_TEXT_ASSETS);
    std::ifstream in(TQ_BENCH_TEXT_SCRIPT, std::ios::binary);
    std::vector<char> layout((std::istreambuf_iterator<char>(in)), {});
    if (layout.empty()) {
        fprintf(stderr, "tqtextbench: no %s\n", TQ_BENCH_TEXT_SCRIPT);
        return 1;
    }
    TQResourceFile::override("scripts/bench/TextLayout.tqclass", layout.data(), (int)layout.size());
    TQ3DSurface::init();
    TQ3DTexture::init();
    TQShader::init();
    TQEntity::init();
    TQCamera::init(TQEntity::getRoot());
    TQMesh::init();
    TQMaterial::init();
    TQMeshRenderer::init();
    TQFont::init();
    TQFontStyle::init();
    TQGraphics::init();
    TQScript::init();

    TQHandle style = TQFontStyle::load("/fonts/ui.fontstyle");
    TQHandle graphic = TQGraphics::create(TQEntity::create(TQEntity::getRoot()));
    TQGraphics(graphic).setTexture(TQFont::getTexture());
    // The glyph object, the quad and the character codes, rooted for the run.
    std::vector<tqvm::Box> objects(3);
    tqvm::VM::newObject("tqeng.TQFontGlyph", nullptr, 0, objects[0]);
    objects[1] = call("bench.TextLayout", "doubles", {tqvm::VM::i32Box(16)});
    objects[2] = call("bench.TextLayout", "ints", {tqvm::VM::i32Box(kGlyphs)});
    tqvm::Array codes;
    tqvm::VM::getArray(objects[2], &codes);
    for (int i = 0; i < kGlyphs; i++) ((int32_t*)codes.data)[i] = kText[i];
    for (tqvm::Box& object : objects) tqvm::VM::setRoot(tqvm::VM::allocRoot(), object);

    // One line of each first, so that neither side pays for cold caches.
    scriptLines(style, graphic, objects);
    cppLines(style, graphic);
    double script = 1e30, cpp = 1e30, quadsOnly = 1e30;
    for (int r = 0; r < repeat; r++) { // the sides in turn
        script = std::min(script, scriptLines(style, graphic, objects));
        cpp = std::min(cpp, cppLines(style, graphic));
        quadsOnly = std::min(quadsOnly, quadLines(style, graphic));
    }
    const double perLine = 1e6 / kLines;
    char report[1024];
    snprintf(report, sizeof(report),
             "| Text line of %d glyphs | us per line | vs C++ |\n|---|---|---|\n"
             "| script (loadGlyph + addPolygon natives) | %.1f | %.2f x (budget 2 x) |\n"
             "| C++ (renderGlyph + addDoublePolygon) | %.1f | 1.00 x |\n"
             "| C++ quads alone (addDoublePolygon) | %.1f | %.3f x |\n",
             kGlyphs, script * perLine, script / cpp, cpp * perLine, quadsOnly * perLine, quadsOnly / cpp);
    fputs(report, stdout);
    if (!markdown.empty()) {
        FILE* f = fopen(markdown.c_str(), "w");
        if (f) {
            fputs(report, f);
            fclose(f);
        }
    }
    return 0;
}
