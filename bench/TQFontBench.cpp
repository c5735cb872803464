// tqfontbench: the glyph atlas against what it stands on, in one run.
//
//   tqfontbench [--repeat N] [--markdown FILE]
//
// 1. Glyph requests: the printable ASCII set at 32 points through
//    TQFont::renderGlyph (plain style, then stroke 2 and blur 3), against
//    FreeType alone rasterising the same glyphs and copying each bitmap into
//    a plain buffer. Budget: the plain style at most 1.5 x FreeType.
// 2. A frame's atlas commit (TQFont::update after a glyph) against one raw
//    glTexSubImage2D of the same 16 MiB into a texture of the same size.
//    Budget: at most 1.1 x.
//
// Needs a display (scripts/bench starts Xvfb). Times are the best of N runs:
// CPU time for the glyphs, wall time up to glFinish for the uploads.

#include "TQ3DTexture.h"
#include "TQBenchWindow.h"
#include "TQFont.h"
#include "TQFontStyle.h"
#include "TQGL.h"
#include "TQHandle.h"
#include "TQHost.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 40; // passes over the 95 printable characters per run

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}


template <typename F>
double best(int repeat, F&& run)
{
    double b = 1e30;
    for (int i = 0; i < repeat; i++) {
        double t = run();
        if (t < b) b = t;
    }
    return b;
}

// The engine: every glyph a request of its own, the packer emptied between
// passes outside the timing (the atlas holds about a dozen passes).
double engineGlyphs(TQHandle style)
{
    double total = 0;
    for (int r = 0; r < kRounds; r++) {
        TQFont::s_atlas.init(TQFont::s_backing_size);
        double t0 = cpuSeconds();
        for (int code = 0x20; code < 0x7f; code++) {
            TQFontGlyph g;
            TQFont::renderGlyph(style, code, &g);
        }
        total += cpuSeconds() - t0;
    }
    return total;
}

// FreeType alone: the same face, size and calls to a bitmap, each bitmap
// copied row by row into a plain buffer.
double freeTypeGlyphs(FT_Face face, std::vector<uint8_t>& sink)
{
    double t0 = cpuSeconds();
    for (int r = 0; r < kRounds; r++) {
        for (int code = 0x20; code < 0x7f; code++) {
            FT_Set_Char_Size(face, 32 * 64, 32 * 64, 72, 72);
            FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_DEFAULT);
            FT_Glyph glyph;
            FT_Get_Glyph(face->glyph, &glyph);
            FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1);
            const FT_Bitmap& b = ((FT_BitmapGlyph)glyph)->bitmap;
            for (unsigned y = 0; y < b.rows; y++) memcpy(&sink[y * 256], b.buffer + (long)y * b.pitch, b.width);
            FT_Done_Glyph(glyph);
        }
    }
    return cpuSeconds() - t0;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 3;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqfontbench [--repeat N] [--markdown FILE]", repeat, markdown)) return 2;
    if (!tqBenchOpenWindow("tqfontbench")) return 1;

    TQHandle::init();
    TQStringMap::init();
    TQResourceFile::setAssetFolder(TQ_BENCH_FONT_DIR);
    TQ3DTexture::init();
    TQFont::init();
    TQFontStyle::init();
    TQHandle plain = TQFontStyle::load("/plain.fontstyle");
    TQHandle fancy = TQFontStyle::load("/stroke2blur3.fontstyle");

    FT_Library lib;
    FT_Face face;
    FT_Init_FreeType(&lib);
    if (FT_New_Face(lib, TQ_BENCH_FONT_DIR "/fonts/DejaVuSans.ttf", 0, &face)) {
        fprintf(stderr, "tqfontbench: no font\n");
        return 1;
    }
    std::vector<uint8_t> sink(256 * 256);

    // One pass of each first, so that neither side pays for cold caches.
    freeTypeGlyphs(face, sink);
    engineGlyphs(plain);
    double engine = best(repeat, [&] { return engineGlyphs(plain); });
    double ft = best(repeat, [&] { return freeTypeGlyphs(face, sink); });
    double engineFancy = best(repeat, [&] { return engineGlyphs(fancy); });

    // One raw upload of the same size, into a texture of its own.
    const int side = TQFont::s_backing_size;
    std::vector<uint8_t> pixels((size_t)side * side * 4, 0x5a);
    GLuint raw;
    TQ_GL(glGenTextures(1, &raw));
    TQ_GL(glBindTexture(GL_TEXTURE_2D, raw));
    TQ_GL(glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr));
    double rawUpload = best(repeat * 5, [&] {
        TQ_GL(glFinish());
        double t0 = tqBenchNow();
        TQ_GL(glBindTexture(GL_TEXTURE_2D, raw));
        TQ_GL(glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data()));
        TQ_GL(glFinish());
        return tqBenchNow() - t0;
    });
    double commit = best(repeat * 5, [&] {
        TQFont::s_texture_modified = true; // as after a frame's glyphs
        TQ_GL(glFinish());
        double t0 = tqBenchNow();
        TQFont::update();
        TQ_GL(glFinish());
        return tqBenchNow() - t0;
    });

    int glyphs = kRounds * 95;
    char table[2048];
    snprintf(table, sizeof(table),
             "| Measure | Time | Per glyph | Ratio | Budget |\n"
             "|---|---|---|---|---|\n"
             "| FreeType alone, 32 pt | %.2f ms | %.2f us | 1.00 | |\n"
             "| renderGlyph, 32 pt | %.2f ms | %.2f us | %.2f | 1.5 |\n"
             "| renderGlyph, 32 pt, stroke 2, blur 3 | %.2f ms | %.2f us | %.2f | (reported) |\n"
             "| glTexSubImage2D, 16 MiB | %.2f ms | | 1.00 | |\n"
             "| TQFont::update (commit) | %.2f ms | | %.2f | 1.1 |\n",
             ft * 1e3, ft * 1e6 / glyphs, engine * 1e3, engine * 1e6 / glyphs, engine / ft, engineFancy * 1e3,
             engineFancy * 1e6 / glyphs, engineFancy / ft, rawUpload * 1e3, commit * 1e3, commit / rawUpload);
    fputs(table, stdout);
    if (!markdown.empty()) {
        FILE* out = fopen(markdown.c_str(), "w");
        if (!out) {
            fprintf(stderr, "tqfontbench: cannot write %s\n", markdown.c_str());
            return 1;
        }
        fprintf(out, "# Glyph atlas (%d glyphs a run, best of %d)\n\n%s", glyphs, repeat, table);
        fclose(out);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    SDL_Quit();
    return 0;
}
