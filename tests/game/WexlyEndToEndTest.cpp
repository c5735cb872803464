// The game as a user starts it: the real wexly executable on the test
// display, with an asset folder of its own.

#include "support/TQGLTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>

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
    void start(const std::vector<std::string>& args, const std::string& program = kWexly)
    {
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            setpgid(0, 0); // a group of its own: whatever it starts can be found after it ends
            FILE* log = freopen(m_log.c_str(), "w", stdout);
            if (!log || dup2(fileno(stdout), 2) < 0) _exit(99);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            // Clear of the corner where the GL tests open their small windows:
            // a window over the game's would show in its screenshots.
            setenv("SDL_VIDEO_WINDOW_POS", "80,80", 1);
            if (m_videoDriver) setenv("SDL_VIDEODRIVER", m_videoDriver, 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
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

// The game's window of that size; 0 when there is none. The tree walk fails
// now and then while other tests' windows come and go, so it is tried again:
// window 0 would mean the window under the pointer to Xlib and ImageMagick.
unsigned long gameWindow(int width, int height)
{
    for (int attempt = 0; attempt < 10; attempt++) {
        FILE* p = popen((findWindow(width, height) + " && echo \"$id\"").c_str(), "r");
        if (!p) return 0;
        char buf[64] = "";
        if (!fgets(buf, sizeof buf, p)) buf[0] = '\0';
        pclose(p);
        if (unsigned long id = strtoul(buf, nullptr, 16)) return id;
        usleep(100 * 1000);
    }
    return 0;
}

// A screenshot of the game's window of `width` x `height` (rows top-down in
// `at`), through a raw RGB file; empty when it cannot be grabbed. A busy X
// server can stall the grab; it is given up after a while and tried again.
struct Shot {
    TQImage image; // GL's row order, for tqWritePng
    TQRGBA at(int x, int y) const { return image.at(x, image.height - 1 - y); }
    bool empty() const { return image.width == 0; }
};

Shot grab(const std::string& file, int width, int height)
{
    Shot shot;
    for (int attempt = 0; attempt < 4; attempt++) {
        unsigned long window = gameWindow(width, height);
        if (!window) continue;
        char id[32];
        snprintf(id, sizeof id, "0x%lx", window);
        std::string cmd = std::string("rm -f '") + file + "' && timeout 10 import -window " + id + " -depth 8 'rgb:" +
                          file + "' 2>/dev/null";
        if (system(cmd.c_str()) != 0) continue;
        std::string bytes = readFile(file);
        if (bytes.size() != (size_t)width * height * 3) continue;
        shot.image = TQImage(width, height);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const unsigned char* p = (const unsigned char*)&bytes[((size_t)y * width + x) * 3];
                shot.image.set(x, height - 1 - y, TQRGBA{p[0], p[1], p[2], 255});
            }
        break;
    }
    return shot;
}

// A rectangle of window pixels, x and y from the top-left corner.
struct Region {
    const char* name;
    int x, y, w, h;
};

std::ostream& operator<<(std::ostream& os, const Region& r)
{
    return os << r.name << " (" << r.x << ", " << r.y << ") " << r.w << " x " << r.h;
}

struct Colour {
    double r = 0, g = 0, b = 0;
    double luma() const { return 0.299 * r + 0.587 * g + 0.114 * b; }
};

std::ostream& operator<<(std::ostream& os, const Colour& c)
{
    return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

Colour mean(const Shot& s, const Region& r)
{
    Colour c;
    for (int y = r.y; y < r.y + r.h; y++)
        for (int x = r.x; x < r.x + r.w; x++) {
            TQRGBA p = s.at(x, y);
            c.r += p.r;
            c.g += p.g;
            c.b += p.b;
        }
    double n = (double)r.w * r.h;
    c.r /= n;
    c.g /= n;
    c.b /= n;
    return c;
}

// Pixels of the title's fill: white, where the scene has no white at all.
bool isText(TQRGBA p)
{
    return p.r > 215 && p.g > 215 && p.b > 215;
}

int textPixels(const Shot& s, const Region& r)
{
    int n = 0;
    for (int y = r.y; y < r.y + r.h; y++)
        for (int x = r.x; x < r.x + r.w; x++) n += isText(s.at(x, y));
    return n;
}

// The largest difference of a channel between the two shots over a region.
int largestChange(const Shot& a, const Shot& b, const Region& r)
{
    int most = 0;
    for (int y = r.y; y < r.y + r.h; y++)
        for (int x = r.x; x < r.x + r.w; x++) {
            TQRGBA p = a.at(x, y), q = b.at(x, y);
            most = std::max({most, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
        }
    return most;
}

// Closes the window as a window manager does when the user clicks its close
// button: a WM_DELETE_WINDOW message.
bool closeWindow(unsigned long window)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    return sent != 0;
}

// The frames of a 16-bit PCM wave file (the first channel), found by its
// "data" chunk; the wave-file backend leaves the chunk's size at 0 until the
// device closes, so the data runs to the end of the file.
std::vector<int16_t> heardSamples(const std::string& path, int* channels)
{
    std::string bytes = readFile(path);
    std::vector<int16_t> out;
    size_t fmt = bytes.find("fmt "), data = bytes.find("data");
    if (fmt == std::string::npos || data == std::string::npos || fmt + 12 > bytes.size()) return out;
    *channels = (unsigned char)bytes[fmt + 10] | (unsigned char)bytes[fmt + 11] << 8;
    if (*channels < 1) return out;
    for (size_t i = data + 8; i + 2 * *channels <= bytes.size(); i += 2 * *channels)
        out.push_back((int16_t)((unsigned char)bytes[i] | (unsigned char)bytes[i + 1] << 8));
    return out;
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

// The game as a user starts it: installed, through its launcher, showing the
// logo scene. Once the scene is on screen two screenshots a second apart are
// compared region by region with what the scene shows (the regions are those
// of a 640 x 360 window); a failing region writes both shots next to the
// log. OpenAL Soft's wave-file backend records what would be heard.
TEST_F(Wexly, TheLauncherShowsTheLogoSceneAndEndsWhenTheWindowCloses)
{
    const int W = 640, H = 360;
    const std::string prefix = m_dir + "/install";
    ASSERT_EQ(system(("cmake --install '" + std::string(TQ_BINARY_DIR) + "' --prefix '" + prefix + "' >/dev/null").c_str()),
              0);
    // The asset folder holds the game's assets, not the build's bookkeeping.
    EXPECT_NE(system(("test -e '" + prefix + "/assets/tq_write_deps'").c_str()), 0);
    std::ofstream(prefix + "/assets/engine.config") << "version=1\nwidth=640\nheight=360\nfullscreen=0\n";
    const std::string heard = m_dir + "/heard.wav", conf = m_dir + "/alsoft.conf";
    std::ofstream(conf) << "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\nsample-type = int16\n"
                           "[wave]\nfile = " << heard << "\n";
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    start({}, prefix + "/wexly");
    unsetenv("ALSOFT_CONF");
    ASSERT_TRUE(waitForLog("Initialization complete\n")) << readFile(m_log);

    const Region backdrop{"backdrop", 20, 100, 80, 40}, ground{"ground", 20, 300, 100, 40},
        title{"title", 150, 25, 340, 50}, aboveTitle{"above the title", 150, 2, 340, 18},
        belowTitle{"below the title", 150, 82, 340, 12}, litHub{"the hub's lit side", 308, 136, 6, 6},
        darkHub{"the hub's shadowed side", 326, 154, 6, 6}, shadow{"the hub's shadow", 341, 212, 8, 4},
        beside{"the ground beside the shadow", 234, 212, 8, 4}, logo{"the logo", 240, 70, 160, 160};
    auto onScreen = [&](const Shot& s) {
        if (s.empty()) return false;
        Colour c = mean(s, backdrop);
        return c.b > c.r + 40 && textPixels(s, title) > 300;
    };
    Shot first;
    for (int i = 0; i < 60 && !onScreen(first); i++) {
        usleep(250 * 1000);
        first = grab(m_dir + "/first.rgb", W, H);
    }
    ASSERT_TRUE(onScreen(first)) << "the scene never showed\n" << readFile(m_log);
    usleep(1000 * 1000);
    Shot second = grab(m_dir + "/second.rgb", W, H);
    ASSERT_FALSE(second.empty());

    for (const Shot* s : {&first, &second}) {
        SCOPED_TRACE(s == &first ? "first shot" : "second shot");
        Colour c = mean(*s, backdrop);
        EXPECT_TRUE(c.b > c.r + 40 && c.b > c.g + 20 && c.b > 110 && c.b < 240) << backdrop << " " << c;
        c = mean(*s, ground);
        EXPECT_TRUE(c.r > c.b + 20 && c.g > c.b + 10 && c.r > 110) << ground << " " << c;
        // The whirligig's orange: red over green over blue, at any light.
        for (const Region& r : {litHub, darkHub}) {
            c = mean(*s, r);
            EXPECT_TRUE(c.r > c.g + 20 && c.g > c.b) << r << " " << c;
        }
        EXPECT_GT(mean(*s, litHub).luma(), mean(*s, darkHub).luma() + 20);
        EXPECT_LT(mean(*s, shadow).luma(), 0.6 * mean(*s, beside).luma()) << mean(*s, shadow) << mean(*s, beside);
        // The title's glyphs lie in its box, centred, and nothing white is
        // around it.
        EXPECT_GT(textPixels(*s, title), 300);
        EXPECT_EQ(textPixels(*s, aboveTitle), 0);
        EXPECT_EQ(textPixels(*s, belowTitle), 0);
        int left = W, right = -1;
        for (int y = title.y; y < title.y + title.h; y++)
            for (int x = 0; x < W; x++)
                if (isText(s->at(x, y))) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_NEAR(left + right, W, 8) << left << " to " << right;
    }
    EXPECT_GT(largestChange(first, second, logo), 60) << "the logo turns";
    EXPECT_LE(largestChange(first, second, title), 8) << "the title stays";
    EXPECT_LE(largestChange(first, second, backdrop), 8) << "the backdrop stays";
    if (HasFailure()) {
        tqWritePng(tqFailureImagePath("first"), first.image);
        tqWritePng(tqFailureImagePath("second"), second.image);
    }

    std::string log = readFile(m_log);
    std::string rule(75, '=');
    EXPECT_EQ(log.find(rule + "\ntqeng SDL runtime\n" + rule + "\n"), 0u) << log;
    EXPECT_NE(log.find("\nmain-scene: /logo/main.scene\n"), std::string::npos) << log;
    for (const char* bad : {"failed.", "NATIVE-EXCEPTION", "Unknown component type", "Loading scene"})
        EXPECT_EQ(log.find(bad), std::string::npos) << bad << "\n" << log;

    // Closing the window ends the game within a second, as a quit the user
    // asked for, and leaves nothing of it running.
    pid_t game = m_pid;
    unsigned long window = gameWindow(W, H);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(closeWindow(window));
    auto asked = std::chrono::steady_clock::now();
    int status = waitForExit(1);
    // Not gone within the second: where each of its threads waits, for the
    // report, before waiting on for the end.
    std::string threads;
    if (status == -1) {
        std::string cmd = "for t in /proc/" + std::to_string(game) +
                          "/task/*; do echo \"$(cat $t/comm) $(cut -d' ' -f3 $t/stat) $(cat $t/wchan)\"; done";
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char line[256];
            while (fgets(line, sizeof line, p)) threads += line;
            pclose(p);
        }
        status = waitForExit(30);
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << threads << readFile(m_log);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The game quits at the first event poll after the close.
    EXPECT_LT(took, 1.0) << threads;
    EXPECT_TRUE(kill(-game, 0) == -1 && errno == ESRCH) << "a process of the game's group is left";

    // What would have been heard: silence, then the chime.
    int channels = 0;
    std::vector<int16_t> samples = heardSamples(heard, &channels);
    ASSERT_FALSE(samples.empty()) << "no wave file";
    size_t firstLoud = samples.size(), loud = 0;
    for (size_t i = 0; i < samples.size(); i++)
        if (std::abs(samples[i]) > 300) {
            firstLoud = std::min(firstLoud, i);
            loud++;
        }
    EXPECT_GT(firstLoud, 0u) << "the output starts silent";
    EXPECT_GT(loud, 2000u) << "the chime is heard";
}
