#pragma once

// The GL test fixture: a small SDL 1.2 window on the test script's Xvfb with
// the game's own GL attributes, GLEW initialised, Mesa's llvmpipe behind it.
// Pixels are read back as RGBA bytes and compared with a tolerance; a failing
// image comparison writes the image it got (and the one it expected) as PNG
// files next to the test log, build/Testing/Temporary/<suite>.<test>.*.png.
//
//   class MyTest : public TQGLTest {};
//   TEST_F(MyTest, Draws) { ...; EXPECT_TRUE(tqImageNear(tqReadFramebuffer(), want, 2)); }
//
// Code that needs a window without deriving from TQGLTest holds a TQGLWindow.

#include "support/TQDriverLeaks.h"
#include "support/TQTestSupport.h"

#include "TQGL.h"
#include "TQHost.h"

#include <SDL.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

// One texel or pixel in memory order.
struct TQRGBA {
    uint8_t r, g, b, a;
    bool operator==(const TQRGBA& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

inline std::ostream& operator<<(std::ostream& os, const TQRGBA& c)
{
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

// RGBA8 rows in GL's order: row 0 is the bottom of a framebuffer and texture
// row 0 of a texture.
struct TQImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    TQImage() = default;
    TQImage(int w, int h, TQRGBA fill = {0, 0, 0, 0}) : width(w), height(h), rgba(size_t(w) * h * 4)
    {
        for (int i = 0; i < w * h; i++) set(i % w, i / w, fill);
    }
    TQRGBA at(int x, int y) const
    {
        const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        return TQRGBA{p[0], p[1], p[2], p[3]};
    }
    void set(int x, int y, TQRGBA c)
    {
        uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
    }
};

inline void tqDrawTexture2D(GLuint name);

// Opens the window for its life. The window system and the driver keep
// allocations of their own for the process, so opening runs inside a
// TQDriverLeakScope.
class TQGLWindow {
public:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 64;

    // Null on success, otherwise why the window could not be had.
    const char* open(int width = kWidth, int height = kHeight)
    {
        TQDriverLeakScope driver;
        if (!getenv("DISPLAY")) return "no DISPLAY: run the GL tests through scripts/test, which starts Xvfb";
        if (SDL_Init(SDL_INIT_VIDEO) < 0) return SDL_GetError();
        m_sdl = true;
        TQHost_setGLAttributes();
        if (!SDL_SetVideoMode(width, height, 32, SDL_OPENGL)) return SDL_GetError();
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK) return "glewInit failed";
        // GLEW's probing can leave an error flag behind; the first checked
        // call of a test must not inherit it.
        TQGL_takePendingError();
        glViewport(0, 0, width, height);
        m_width = width;
        m_height = height;
        warmDriver();
        TQGL_takePendingError();
        return nullptr;
    }
    void close()
    {
        if (!m_sdl) return;
        TQDriverLeakScope driver;
        SDL_Quit();
        m_sdl = false;
    }
    ~TQGLWindow() { close(); }

    int width() const { return m_width; }
    int height() const { return m_height; }
    void swap() { SDL_GL_SwapBuffers(); }

private:
    // The driver builds what mipmap generation and fixed-function drawing
    // need on first use and keeps it, unfreed, for the process; made here,
    // inside the leak scope, it is not reported as the engine's leak.
    static void warmDriver()
    {
        static const uint8_t texels[2 * 2 * 2 * 4] = {};
        const GLenum targets[] = {GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_3D};
        for (GLenum target : targets) {
            GLuint name = 0;
            glGenTextures(1, &name);
            glBindTexture(target, name);
            if (target == GL_TEXTURE_CUBE_MAP) {
                for (int face = 0; face < 6; face++)
                    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                 texels);
            } else if (target == GL_TEXTURE_2D) {
                glTexImage2D(target, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
            } else {
                glTexImage3D(target, 0, GL_RGBA, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
            }
            glGenerateMipmap(target);
            glBindTexture(target, 0);
            if (target == GL_TEXTURE_2D) tqDrawTexture2D(name);
            glDeleteTextures(1, &name);
        }
        glClear(GL_COLOR_BUFFER_BIT);
    }

    bool m_sdl = false;
    int m_width = 0;
    int m_height = 0;
};

class TQGLTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* why = m_window.open();
        ASSERT_EQ(why, nullptr) << why;
    }
    void TearDown() override { m_window.close(); }

    TQGLWindow m_window;
};

// ---------------------------------------------------------------------------
// Readback

// The whole contents of a GL buffer, through `target`, which is left unbound.
inline std::vector<uint8_t> tqBufferBytes(GLenum target, GLuint name)
{
    GLint size = -1;
    glBindBuffer(target, name);
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    std::vector<uint8_t> out(size > 0 ? (size_t)size : 0);
    if (size > 0) glGetBufferSubData(target, 0, size, out.data());
    glBindBuffer(target, 0);
    return out;
}

// The bound read framebuffer (the window's back buffer unless a test binds
// another); the whole window when w or h is 0.
inline TQImage tqReadFramebuffer(int x = 0, int y = 0, int w = 0, int h = 0)
{
    if (w == 0 || h == 0) {
        GLint vp[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, vp);
        w = vp[2];
        h = vp[3];
    }
    TQImage img(w, h);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
    return img;
}

// One level of a 2D texture, or one face of a cube map (target the face), or
// all layers of an array or 3D texture stacked (height × layers rows).
inline TQImage tqReadTexture(GLenum bindTarget, GLuint name, GLenum imageTarget, int level)
{
    glBindTexture(bindTarget, name);
    GLint w = 0, h = 0, d = 1;
    glGetTexLevelParameteriv(imageTarget, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(imageTarget, level, GL_TEXTURE_HEIGHT, &h);
    if (bindTarget == GL_TEXTURE_2D_ARRAY || bindTarget == GL_TEXTURE_3D)
        glGetTexLevelParameteriv(imageTarget, level, GL_TEXTURE_DEPTH, &d);
    TQImage img(w, h * d);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(imageTarget, level, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
    glBindTexture(bindTarget, 0);
    return img;
}

// The raw bytes of one texture image in the given format and type, as GL
// stores them (pack alignment 1): for byte-for-byte checks of uploads.
inline std::vector<uint8_t> tqReadTextureBytes(GLenum bindTarget, GLuint name, GLenum imageTarget, int level,
                                               GLenum format, GLenum type, size_t bytes)
{
    std::vector<uint8_t> out(bytes);
    glBindTexture(bindTarget, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(imageTarget, level, format, type, out.data());
    glBindTexture(bindTarget, 0);
    return out;
}

// Draws the 2D texture over the whole viewport with fixed-function texturing
// (the context is a compatibility profile), modulated by white.
inline void tqDrawTexture2D(GLuint name)
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

// ---------------------------------------------------------------------------
// Comparison

// Writes RGBA8 rows (GL's bottom-up order) as a PNG, top row first. False when
// the file cannot be written.
inline bool tqWritePng(const std::string& path, const TQImage& img)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info && !setjmp(png_jmpbuf(png));
    if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = img.height - 1; y >= 0; y--)
            png_write_row(png, const_cast<png_bytep>(&img.rgba[size_t(y) * img.width * 4]));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    fclose(f);
    return ok;
}

// A folder of its own for an engine started by the test, build/<name>-<pid>,
// reading the demo assets' engine files, scripts and asset database: the
// engine writes its configuration (and scripts their saves) there, not into
// the shared asset folder.
inline std::string tqEngineScratchFolder(const std::string& name)
{
    std::string dir = std::string(TQ_BINARY_DIR) + "/" + name + "-" + std::to_string(getpid());
    std::string assets = std::string(TQ_BINARY_DIR) + "/assets";
    std::string cmd = "mkdir -p '" + dir + "' && ln -sfn '" + assets + "/tqengine' '" + dir + "/tqengine' && ln -sfn '" +
                      assets + "/scripts' '" + dir + "/scripts' && cp '" + assets + "/asset.db' '" + dir + "/'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return dir;
}

// build/Testing/Temporary/<suite>.<test>.<what>.png, beside ctest's log.
inline std::string tqFailureImagePath(const char* what)
{
    std::filesystem::path dir = std::filesystem::path(TQ_BINARY_DIR) / "Testing" / "Temporary";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "image";
    for (char& c : name)
        if (c == '/') c = '_';
    return (dir / (name + "." + what + ".png")).string();
}

// Every channel of every pixel within tolerance. On failure names the first
// differing pixel and writes both images next to the log.
inline testing::AssertionResult tqImageNear(const TQImage& actual, const TQImage& expected, int tolerance)
{
    std::string why;
    if (actual.width != expected.width || actual.height != expected.height) {
        why = "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
              std::to_string(expected.width) + "x" + std::to_string(expected.height);
    } else {
        for (int y = 0; y < actual.height && why.empty(); y++) {
            for (int x = 0; x < actual.width; x++) {
                TQRGBA a = actual.at(x, y), e = expected.at(x, y);
                if (abs(a.r - e.r) > tolerance || abs(a.g - e.g) > tolerance || abs(a.b - e.b) > tolerance ||
                    abs(a.a - e.a) > tolerance) {
                    std::ostringstream os;
                    os << "pixel (" << x << ", " << y << ") is " << a << ", expected " << e << " within "
                       << tolerance;
                    why = os.str();
                    break;
                }
            }
        }
    }
    if (why.empty()) return testing::AssertionSuccess();
    std::string got = tqFailureImagePath("actual");
    tqWritePng(got, actual);
    tqWritePng(tqFailureImagePath("expected"), expected);
    return testing::AssertionFailure() << why << "; image written to " << got;
}

// The whole image is one colour within tolerance.
inline testing::AssertionResult tqImageIs(const TQImage& actual, TQRGBA colour, int tolerance)
{
    return tqImageNear(actual, TQImage(actual.width, actual.height, colour), tolerance);
}
