#include "support/TQGLTestSupport.h"

#include "TQGL.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class GL : public TQGLTest {};

std::vector<std::string> s_recorded;
void record(const char* text, const char*, int)
{
    s_recorded.push_back(text);
}

} // namespace

TEST_F(GL, CheckedCallsCountAndPassResultsThrough)
{
    uint64_t before = TQGL_callCount();
    GLuint name = 0;
    TQ_GL(glGenTextures(1, &name));
    TQ_GL(glBindTexture(GL_TEXTURE_2D, name));
    GLboolean is = TQ_GL(glIsTexture(name));
    glBindTexture(GL_TEXTURE_2D, 0);
    TQ_GL_CHECK();
    EXPECT_TRUE(is);
    EXPECT_EQ(TQGL_callCount() - before, 4u);

    TQGLRecorder old = TQGL_setRecorder(record);
    TQ_GL(glDeleteTextures(1, &name));
    TQ_GL_CHECK();
    TQGL_setRecorder(old);
    EXPECT_EQ(s_recorded, (std::vector<std::string>{"glDeleteTextures(1, &name)", ""}));
}

TEST_F(GL, AnErrorIsFatalWithTheCallsLocation)
{
    int line = __LINE__ + 1;
    std::string report = TQ_FATAL_REPORT(TQ_GL(glEnable(0x7FFF)));
    std::string where = "tests/TQGLTest.cpp:" + std::to_string(line);
    // The prefix names the function the call is in (here the report macro's
    // lambda).
    EXPECT_EQ(report, "[" + where + " operator()] [" + where + "] OpenGL call failed 0x500\n");

    // An error left by an unchecked call is found by the check after it.
    glBindTexture(0x7FFF, 0);
    report = TQ_FATAL_REPORT(TQ_GL_CHECK());
    EXPECT_NE(report.find("] OpenGL call failed 0x500\n"), std::string::npos) << report;

    glEnable(0x7FFF);
    EXPECT_EQ(TQGL_takePendingError(), (GLenum)GL_INVALID_ENUM);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The fixture itself: the window has the game's attributes and a
// compatibility context, and a failing comparison leaves its PNG by the log.
TEST_F(GL, WindowReadbackAndFailureImage)
{
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    EXPECT_GE(major, 3);
    GLint alpha = -1;
    glGetIntegerv(GL_ALPHA_BITS, &alpha);
    EXPECT_EQ(alpha, 0);

    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    TQImage got = tqReadFramebuffer();
    ASSERT_EQ(got.width, TQGLWindow::kWidth);
    EXPECT_TRUE(tqImageIs(got, TQRGBA{255, 128, 0, 255}, 1));

    std::string path = tqFailureImagePath("actual");
    std::filesystem::remove(path);
    testing::AssertionResult r = tqImageIs(got, TQRGBA{0, 0, 255, 255}, 1);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("pixel (0, 0) is (255, 128, 0, 255)"), std::string::npos)
        << r.message();
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    std::filesystem::remove(path);
    std::filesystem::remove(tqFailureImagePath("expected"));
}
