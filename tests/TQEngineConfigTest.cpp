#include "support/TQTestSupport.h"

#include "TQEngine.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fresh asset folder per test (tests run in parallel processes).
class EngineConfig : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::string(TQ_BINARY_DIR) + "/engine-config-" + std::to_string(getpid());
        std::string cmd = "rm -rf '" + m_dir + "' && mkdir -p '" + m_dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + m_dir + "'";
        (void)system(cmd.c_str());
    }

    void writeConfig(const std::string& text)
    {
        std::ofstream(m_dir + "/engine.config") << text;
    }
    std::string readConfig()
    {
        std::stringstream s;
        s << std::ifstream(m_dir + "/engine.config").rdbuf();
        return s.str();
    }

    struct Choice {
        int result;
        bool fullscreen;
        int w, h;
        std::string log;
    };
    Choice choose(std::initializer_list<TQEngineScreenRect> modes, int desktopW = 1920,
                  int desktopH = 1080)
    {
        Choice c{0, false, 0, 0, ""};
        testing::internal::CaptureStdout();
        c.result = TQEngine_calculateResolution(m_dir.c_str(), (int)modes.size(), modes.begin(),
                                                desktopW, desktopH, &c.fullscreen, &c.w, &c.h);
        fflush(stdout);
        c.log = testing::internal::GetCapturedStdout();
        return c;
    }

    std::string m_dir;
};

const TQEngineScreenRect kAnyWindow = {false, -1, -1};
const TQEngineScreenRect kFull1080 = {true, 1920, 1080};
const TQEngineScreenRect kFull720 = {true, 1280, 720};
const TQEngineScreenRect kFull600 = {true, 800, 600};

} // namespace

TEST_F(EngineConfig, ModeListRules)
{
    struct Case {
        const char* config; // null: no engine.config
        bool fullscreen;
        int w, h;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, true, 1920, 1080, "RESOLUTION found in list\n"},
        {"version=1\nwidth=1000\nheight=700\nfullscreen=1\n", false, 1000, 700,
         "RESOLUTION has windowed glob\n"},
        {"version=1\nwidth=1280\nheight=720\nfullscreen=7\n", true, 1280, 720,
         "RESOLUTION found in list\n"},
        // The first line is the version line whatever it holds.
        {"width=800\nheight=600\nfullscreen=0\n", false, 1920, 1080,
         "engine.config: unusable size, using 1920 x 1080\nRESOLUTION has windowed glob\n"},
        // A unit after the digits ends the number; a later line wins.
        {"version=1\nwidth=1280px\nheight=9\nheight=720\nfullscreen=1\n", true, 1280, 720,
         "RESOLUTION found in list\n"},
        {"version=1\nfullscreen=abc\n", false, 1920, 1080, "RESOLUTION has windowed glob\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "(none)");
        unlink((m_dir + "/engine.config").c_str());
        if (c.config) writeConfig(c.config);
        Choice got = choose({kAnyWindow, kFull1080, kFull720});
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.fullscreen, c.fullscreen);
        EXPECT_EQ(got.w, c.w);
        EXPECT_EQ(got.h, c.h);
        EXPECT_EQ(got.log, c.message);
    }
}

TEST_F(EngineConfig, WithoutAWindowedEntryTheFirstModeIsTaken)
{
    writeConfig("version=1\nwidth=1024\nheight=768\nfullscreen=1\n");
    Choice got = choose({kFull720, kFull600});
    EXPECT_EQ(got.log, "RESOLUTION arbitrary\n");
    EXPECT_TRUE(got.fullscreen);
    EXPECT_EQ(got.w, 1280);
    EXPECT_EQ(got.h, 720);

    // An any-size first entry has no size of its own: the wanted one is used
    // rather than a -1 x -1 window.
    got = choose({{true, -1, -1}, kFull600});
    EXPECT_EQ(got.log, "RESOLUTION arbitrary\n");
    EXPECT_EQ(got.w, 1024);
    EXPECT_EQ(got.h, 768);
}

TEST_F(EngineConfig, EmptyModeListFails)
{
    Choice got = choose({});
    EXPECT_EQ(got.result, -1);
    int count = 1;
    EXPECT_EQ(TQEngine_getValidRects(&count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(EngineConfig, ModeListIsKeptForTheModeMenu)
{
    choose({kAnyWindow, kFull720});
    int count = 0;
    const TQEngineScreenRect* kept = TQEngine_getValidRects(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(kept[1].w, 1280);
    EXPECT_TRUE(kept[1].fullscreen);
}

// Sizes that would open a zero-sized, negative or overflowing window are
// refused as a whole, and the desktop size is used as if the file had none.
TEST_F(EngineConfig, UnusableSizesFallBackToTheDesktop)
{
    const char* bad[] = {
        "version=1\nwidth=\nheight=700\n",
        "version=1\nwidth=abc\nheight=700\n",
        "version=1\nwidth=-5\nheight=700\n",
        "version=1\nwidth=0\nheight=700\n",
        "version=1\nwidth=1000\nheight=99999999999999999999999\n",
        "version=1\nwidth=1000\nheight=4294967297\n",
        "version=1\nwidth=1000\n",
        // Every size line garbage or negative: still said, not silent.
        "version=1\nwidth=-5\nheight=-7\n",
        "version=1\nwidth=abc\nheight=\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        writeConfig(std::string(text) + "fullscreen=0\n");
        Choice got = choose({kAnyWindow, kFull720}, 1600, 900);
        EXPECT_EQ(got.result, 0);
        EXPECT_FALSE(got.fullscreen);
        EXPECT_EQ(got.w, 1600);
        EXPECT_EQ(got.h, 900);
        EXPECT_EQ(got.log,
                  "engine.config: unusable size, using 1600 x 900\nRESOLUTION has windowed glob\n");
    }
}

// A line is read whole however long it is: the tail of a long comment line
// is no size line of its own.
TEST_F(EngineConfig, LongLinesAreReadWhole)
{
    std::string pad(255, '#');
    writeConfig("version=1" + pad + "width=3\nwidth=1000\nheight=700\n" + pad + "width=2\n" + pad +
                "height=2\nfullscreen=0\n");
    Choice got = choose({kAnyWindow, kFull720});
    EXPECT_EQ(got.log, "RESOLUTION has windowed glob\n");
    EXPECT_EQ(got.w, 1000);
    EXPECT_EQ(got.h, 700);
    EXPECT_FALSE(got.fullscreen);
}

// A FIFO or a link to a device as engine.config is ignored as if there were
// no file, and left as it is: reading must neither wait on a FIFO nor read
// a device for ever (the alarm ends a hang), and writing must not wait for
// a FIFO's reader. A file over the size bound is ignored too, and rewritten.
TEST_F(EngineConfig, SpecialAndOversizedFilesAreIgnored)
{
    const std::string file = m_dir + "/engine.config";
    TQEngine_configure(1, 1, 0, m_dir.c_str());
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* readLog;
        const char* writeLog;
        mode_t kindAfterWrite;
    };
    const Case cases[] = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }, "engine.config: not a regular file, ignored\n",
         "engine.config: not a regular file, not written\n", S_IFIFO},
        {"link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0); },
         "engine.config: not a regular file, ignored\n", "engine.config: not a regular file, not written\n",
         S_IFLNK},
        {"oversized", [&] { writeConfig("version=1\nwidth=800\nheight=600\n" + std::string(4096, '#')); },
         "engine.config: larger than 4096 bytes, ignored\n", "", S_IFREG},
    };
    alarm(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(file.c_str());
        c.make();
        Choice got = choose({kAnyWindow, kFull1080, kFull720});
        EXPECT_EQ(got.log, std::string(c.readLog) + "RESOLUTION found in list\n");
        EXPECT_TRUE(got.fullscreen);
        EXPECT_EQ(got.w, 1920);
        EXPECT_EQ(got.h, 1080);

        testing::internal::CaptureStdout();
        TQEngine_setResolution(false, 640, 480);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "asset-path: " + m_dir + "\n" + c.writeLog);
        struct stat st;
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.kindAfterWrite);
    }
    alarm(0);
    EXPECT_EQ(readConfig(), "version=1\nwidth=640\nheight=480\nfullscreen=0\n");
}

TEST_F(EngineConfig, WriteThenReadRoundTrips)
{
    TQEngine_configure(1, 1, 0, m_dir.c_str());
    struct Case {
        bool fullscreen;
        int w, h;
    };
    const Case cases[] = {{false, 1000, 700}, {true, 1280, 720}, {false, 1, 1}};
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        TQEngine_setResolution(c.fullscreen, c.w, c.h);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "asset-path: " + m_dir + "\n");
        EXPECT_EQ(readConfig(), "version=1\nwidth=" + std::to_string(c.w) + "\nheight=" +
                                    std::to_string(c.h) + "\nfullscreen=" +
                                    (c.fullscreen ? "1" : "0") + "\n");
        Choice got = choose({kAnyWindow, kFull720});
        EXPECT_EQ(got.fullscreen, c.fullscreen && c.w == 1280);
        EXPECT_EQ(got.w, c.w);
        EXPECT_EQ(got.h, c.h);
    }
}

TEST_F(EngineConfig, UnwritableFolderWritesNothing)
{
    std::string missing = m_dir + "/no/such/folder";
    TQEngine_configure(1, 1, 0, missing.c_str());
    testing::internal::CaptureStdout();
    TQEngine_setResolution(true, 640, 480);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "asset-path: " + missing + "\n");
    EXPECT_NE(access(m_dir.c_str(), F_OK), -1);
}

TEST_F(EngineConfig, RestartInTheEditorOnlyWritesTheFile)
{
    TQEngine_configure(1, 1, 0, m_dir.c_str());
    testing::internal::CaptureStdout();
    TQEngine_setResolutionAndRestart(false, 800, 600);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "asset-path: " + m_dir + "\nNot quitting due to being run in the editor likely\n");
    EXPECT_EQ(readConfig(), "version=1\nwidth=800\nheight=600\nfullscreen=0\n");
}

// The restart runs the stored program itself, with the first three stored
// arguments and no shell: "exit 7" reaches sh as one argument, and the fourth
// argument is not passed on.
TEST_F(EngineConfig, RestartExecutesTheStoredCommandLine)
{
    TQEngine_configure(1, 1, 0, m_dir.c_str());
    static char a0[] = "/bin/sh", a1[] = "-c", a2[] = "test \"$0\" = 9 && exit 9; exit 7", a3[] = "9";
    static char* argv[] = {a0, a1, a2, a3, nullptr};
    EXPECT_EXIT(
        {
            TQEngine_setArgs(4, argv);
            TQEngine_setResolutionAndRestart(true, 640, 480);
        },
        testing::ExitedWithCode(7), "");
    EXPECT_EQ(readConfig(), "version=1\nwidth=640\nheight=480\nfullscreen=1\n");
}

TEST_F(EngineConfig, FailedRestartIsReportedAndReturns)
{
    TQEngine_configure(1, 1, 0, m_dir.c_str());
    std::string program = m_dir + "/missing-program";
    static char a1[] = "./assets", a2[] = "/logo/main.scene";
    char* argv[] = {&program[0], a1, a2, nullptr};
    TQEngine_setArgs(3, argv);
    testing::internal::CaptureStdout();
    TQEngine_setResolutionAndRestart(false, 640, 480);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("0 '" + program + "'\n1 './assets'\n2 '/logo/main.scene'\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Restart failed: could not execute '" + program +
                       "': No such file or directory\n"),
              std::string::npos)
        << out;
    TQEngine_setArgs(0, nullptr);
}
