// The game as a user starts it: the real wexly executable on the test
// display, with an asset folder of its own.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kWexly = std::string(TQ_BINARY_DIR) + "/game/wexly";

std::string readFile(const std::string& path)
{
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

class Wexly : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::string(TQ_BINARY_DIR) + "/wexly-e2e-" + std::to_string(getpid());
        // The demo asset folder as the build made it, in a folder of the
        // test's own (the game rewrites its engine.config).
        std::string make = "rm -rf '" + m_dir + "' && mkdir -p '" + m_dir + "/assets' && cp -R '" +
                           std::string(TQ_BINARY_DIR) + "/assets/.' '" + m_dir + "/assets/'";
        ASSERT_EQ(system(make.c_str()), 0);
        m_log = m_dir + "/log.txt";
    }
    void TearDown() override
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (!HasFailure()) (void)system(("rm -rf '" + m_dir + "'").c_str());
    }

    // Starts wexly with its output in the log. The leak checker of a
    // sanitizer build would judge the GL driver's own allocations at exit.
    void start(const std::vector<std::string>& args)
    {
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            FILE* log = freopen(m_log.c_str(), "w", stdout);
            if (!log || dup2(fileno(stdout), 2) < 0) _exit(99);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            // Clear of the corner where the GL tests open their small windows:
            // a window over the game's would show in its screenshots.
            setenv("SDL_VIDEO_WINDOW_POS", "80,80", 1);
            if (m_videoDriver) setenv("SDL_VIDEODRIVER", m_videoDriver, 1);
            std::vector<char*> argv{const_cast<char*>(kWexly.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (chdir(m_dir.c_str()) != 0) _exit(98);
            execv(argv[0], argv.data());
            _exit(97);
        }
    }

    // Waits until the log holds `text` (or the program ended); false on
    // timeout.
    bool waitForLog(const std::string& text, int seconds = 60)
    {
        for (int i = 0; i < seconds * 10; i++) {
            if (readFile(m_log).find(text) != std::string::npos) return true;
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_status = status;
                return readFile(m_log).find(text) != std::string::npos;
            }
            usleep(100 * 1000);
        }
        return false;
    }

    int waitForExit(int seconds = 60)
    {
        if (m_pid < 0) return m_status;
        for (int i = 0; i < seconds * 10; i++) {
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return status;
            }
            usleep(100 * 1000);
        }
        return -1;
    }

    std::string m_dir;
    std::string m_log;
    pid_t m_pid = -1;
    int m_status = -1;
    const char* m_videoDriver = nullptr;
};

// The shell words that set $id to the game's window of that size, found by
// its caption and size: other tests may have windows open on the same
// display, the game's own among them.
std::string findWindow(int width, int height)
{
    return "id=$(xwininfo -root -tree 2>/dev/null | grep -F '\"Wexly'\\''s Whirligigs\": ' | grep -F ' " +
           std::to_string(width) + "x" + std::to_string(height) + "+' | awk 'NR == 1 { print $1 }') && [ -n \"$id\" ]";
}

// The colour "(r,g,b)" of a pixel of the game's window of that size.
std::string pixelAt(int width, int height, int x, int y)
{
    std::string cmd = findWindow(width, height) + " && timeout 5 import -window \"$id\" -crop 1x1+" +
                      std::to_string(x) + "+" + std::to_string(y) +
                      " txt:- 2>/dev/null | sed -n 's/^[0-9]*,[0-9]*: *\\(([0-9,]*)\\).*/\\1/p'";
    // A busy X server can stall the screen grab; it is given up after a
    // while (the timeout in the command) and tried again.
    std::string s;
    for (int attempt = 0; attempt < 4 && s.empty(); attempt++) {
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return "";
        char buf[128] = "";
        if (!fgets(buf, sizeof buf, p)) buf[0] = '\0';
        pclose(p);
        s = buf;
        while (!s.empty() && s.back() == '\n') s.pop_back();
    }
    return s;
}

} // namespace

TEST_F(Wexly, RunsFramesAndQuitsOnAQuitEvent)
{
    // A hand-edited config: the size is read through its unit, the version
    // line is not checked, and init rewrites the file in its own form.
    std::ofstream(m_dir + "/assets/engine.config")
        << "version=0\nwidth=320px\nheight=240\nfullscreen=0\n# note\n";
    start({"./assets", "/logo/main.scene"});
    ASSERT_TRUE(waitForLog("Initialization complete\n")) << readFile(m_log);

    std::string log = readFile(m_log);
    std::string rule(75, '=');
    EXPECT_EQ(log.rfind(rule + "\ntqeng SDL runtime\n" + rule + "\n", 0), 0u) << log;
    for (const char* line : {"asset-path: ./assets\n", "main-scene: /logo/main.scene\n",
                             "RESOLUTION has windowed glob\n",
                             "TQEngine_init './assets' '320' '240' '0'\n", "\nv:\n",
                             "\nr:\n", "GL_MAX_DRAW_BUFFERS: "}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(readFile(m_dir + "/assets/engine.config"),
              "version=1\nwidth=320\nheight=240\nfullscreen=0\n");

    // Frames have run once the window shows the rendered frame: the logo
    // scene's blue backdrop at the top and its sand below, where start-up
    // left the window's clear colour (64, 0, 0).
    auto bluish = [](const std::string& p) {
        int r, g, b;
        return sscanf(p.c_str(), "(%d,%d,%d)", &r, &g, &b) == 3 && b > r + 30 && b > g + 20;
    };
    std::string pixel;
    for (int i = 0; i < 100 && !bluish(pixel); i++) {
        usleep(100 * 1000);
        pixel = pixelAt(320, 240, 2, 2);
    }
    EXPECT_TRUE(bluish(pixel)) << pixel;
    int r = 0, g = 0, b = 0;
    pixel = pixelAt(320, 240, 2, 237);
    ASSERT_EQ(sscanf(pixel.c_str(), "(%d,%d,%d)", &r, &g, &b), 3) << pixel;
    EXPECT_TRUE(r > b + 20 && g > b + 10 && r > 100) << "sand: " << pixel;
    // The logo scene has loaded by now and the game runs on.
    log = readFile(m_log);
    EXPECT_EQ(log.find("no scene loader"), std::string::npos) << log;
    EXPECT_EQ(log.find("Loading scene"), std::string::npos) << log;
    EXPECT_EQ(waitpid(m_pid, nullptr, WNOHANG), 0);

    // SDL turns SIGTERM into its quit event; the game ends at once, and a
    // quit is no failure.
    ASSERT_EQ(kill(m_pid, SIGTERM), 0);
    int status = waitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << readFile(m_log);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A size engine.config accepts but the display refuses opens the desktop
// size instead, once, and the file is rewritten with it: the next start
// must not fail the same way.
TEST_F(Wexly, ASizeTheDisplayRefusesOpensTheDesktopSize)
{
    std::ofstream(m_dir + "/assets/engine.config") << "version=1\nwidth=16384\nheight=16384\nfullscreen=0\n";
    start({"./assets", "/logo/main.scene"});
    ASSERT_TRUE(waitForLog("Initialization complete\n")) << readFile(m_log);
    std::string log = readFile(m_log);
    // The test display is 1280 x 1024.
    EXPECT_NE(log.find("\nSDL_SetVideoMode 16384x16384 failed: "), std::string::npos) << log;
    EXPECT_NE(log.find("\nRetrying at the desktop size 1280x1024\nTQEngine_init './assets' '1280' '1024' '0'\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(readFile(m_dir + "/assets/engine.config"), "version=1\nwidth=1280\nheight=1024\nfullscreen=0\n");
}

// Start-up failures say what failed and end with status 1.
TEST_F(Wexly, StartUpFailuresAreReported)
{
    struct Case {
        const char* videoDriver; // null: the test display
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, {}, "\nInsufficient args\n"},
        {"none-such", {"./assets", "/logo/main.scene"}, "\nSDL_Init failed: "},
        // The dummy driver has no OpenGL, so no window can be opened.
        {"dummy", {"./assets", "/logo/main.scene"}, "\nSDL_SetVideoMode 320x240 failed: "},
    };
    std::ofstream(m_dir + "/assets/engine.config") << "version=1\nwidth=320\nheight=240\nfullscreen=0\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        m_videoDriver = c.videoDriver;
        start(c.args);
        int status = waitForExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(readFile(m_log).find(c.message), std::string::npos) << readFile(m_log);
    }
}
