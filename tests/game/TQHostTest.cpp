/*
 * Feeds the host layer hand-made input and checks what reaches the engine. The event tests push
 * SDL events, run parseEvents once and either drain the engine's queue or expect the process to
 * end. The mode test needs no display, since it passes its own size lists and checks the array
 * built from them. The last test opens a real GL window first, because TQEngine_init needs a
 * current context, and then checks its log, its config file and its refusal to run twice. One
 * small four-number struct serves as the expected value for both events and modes.
 */
#include "support/TQDriverLeaks.h"
#include "support/TQTestSupport.h"

#include "TQEngine.h"
#include "TQGL.h"
#include "TQHost.h"
#include "TQMemory.h"

#include <SDL.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// SDL's event queue needs its video subsystem; the tests run on the X
// display that the test script starts.
class Host : public testing::Test {
protected:
    void SetUp() override
    {
        // Lives until SetUp returns, so it spans the whole of SDL_Init.
        TQDriverLeakScope driver;
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    // Shutting SDL down after each test also drops its event queue and window, so no test inherits
    // another's events.
    void TearDown() override { SDL_Quit(); }
};

// A comparable copy of an engine event. The mode test reuses it for its rows, with the last number
// held at 0.
struct Sent {
    int kind, a, b, c;
    bool operator==(const Sent& o) const
    {
        return kind == o.kind && a == o.a && b == o.b && c == o.c;
    }
};

// Lets googletest print the numbers of both lists when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Sent& s)
{
    return os << "{" << s.kind << ", " << s.a << ", " << s.b << ", " << s.c << "}";
}

// Takes events out in queue order until none is left, so an unexpected extra event shows up as a
// longer list.
std::vector<Sent> drainEngineEvents()
{
    std::vector<Sent> out;
    TQEngineEvent e;
    while (TQEngine_dequeueEvent(&e)) out.push_back(Sent{e.kind, e.a, e.b, e.c});
    return out;
}

// SDL_Event is a union whose members all start with the type, so both assignments write the same
// byte. The empty initialiser leaves the fields not set here at 0.
SDL_Event key(Uint8 type, SDLKey sym)
{
    SDL_Event e{};
    e.type = type;
    e.key.type = type;
    e.key.keysym.sym = sym;
    return e;
}

// `state` is the mask of the buttons held during the move, not a single button number.
SDL_Event motion(int x, int y, Uint8 state)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.state = state;
    return e;
}

SDL_Event button(Uint8 type, Uint8 which, int x, int y)
{
    SDL_Event e{};
    e.type = type;
    e.button.type = type;
    e.button.button = which;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// SDL copies each event into its queue, so the loop's local copy may go away. A failed ASSERT here
// leaves only this function; the calling test carries on.
void push(std::initializer_list<SDL_Event> events)
{
    for (SDL_Event e : events) ASSERT_EQ(SDL_PushEvent(&e), 0);
}

// SDL_BUTTON turns a button number into a mask bit: left is 1, middle 2 and right 4.
const Uint8 kLeft = SDL_BUTTON(SDL_BUTTON_LEFT);
const Uint8 kMiddle = SDL_BUTTON(SDL_BUTTON_MIDDLE);
const Uint8 kRight = SDL_BUTTON(SDL_BUTTON_RIGHT);

} // namespace

TEST_F(Host, ParseEventsTranslatesSdlEvents)
{
    SDL_Event resize{};
    resize.type = SDL_VIDEORESIZE;
    push({
        key(SDL_KEYDOWN, SDLK_a),
        key(SDL_KEYUP, SDLK_a),
        motion(10, 20, kLeft),
        motion(11, 21, kLeft | kRight | kMiddle), // the middle button is not reported
        motion(12, 22, kMiddle),
        button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 2),
        button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 3, 4),
        button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 5, 6), // position only
        button(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 5, 6),
        button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 7, 8),
        // One notch up: the press makes the step, the release only reports
        // the position; one notch down: the other way round.
        button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP, 9, 9),
        button(SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELUP, 9, 9),
        button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELDOWN, 9, 9),
        button(SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELDOWN, 9, 9),
        resize,
        button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 7, 8),
    });
    parseEvents();
    // A key row is {1, symbol, 0, pressed}, a pointer row {0, x, y, mask} and a wheel row {2,
    // step, 0, 0}. The mask follows the buttons: left down gives 1, right down makes it 5, the
    // middle button leaves 5, left up leaves 4 and right up 0. Sixteen events give fifteen rows
    // because the resize yields none.
    const std::vector<Sent> expected = {
        {1, SDLK_a, 0, 1}, {1, SDLK_a, 0, 0}, {0, 10, 20, 1}, {0, 11, 21, 5}, {0, 12, 22, 0},
        {0, 1, 2, 1},      {0, 3, 4, 5},      {0, 5, 6, 5},   {0, 5, 6, 5},   {0, 7, 8, 4},
        {2, -1, 0, 0},     {0, 9, 9, 4},      {0, 9, 9, 4},   {2, 1, 0, 0},   {0, 7, 8, 0},
    };
    EXPECT_EQ(drainEngineEvents(), expected);
    // Each press above has its release, so no button may still count as held.
    EXPECT_EQ(TQHost_mouseState(), 0);
}

// A quit is asked for by the user: status 0, told apart from a failure.
TEST_F(Host, QuitEventEndsTheProcessWithStatus0)
{
    // The block runs in a child process. Its exit(2) is reached only if parseEvents returns, so
    // status 0 can come only from the quit being handled.
    EXPECT_EXIT(
        {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            parseEvents();
            exit(2);
        },
        testing::ExitedWithCode(0), "");
}

TEST(HostModes, ListsBecomeOneModeArrayWindowedFirst)
{
    SDL_Rect r1{0, 0, 1920, 1080}, r2{0, 0, 800, 600};
    SDL_Rect* sizes[] = {&r1, &r2, nullptr};
    SDL_Rect* empty[] = {nullptr};
    // SDL_ListModes returns this value when any size will do, null when there is no mode, and
    // otherwise a list that ends in a null pointer.
    SDL_Rect** any = (SDL_Rect**)-1;

    struct Case {
        SDL_Rect** windowed;
        SDL_Rect** fullscreen;
        std::vector<Sent> modes; // {fullscreen, w, h, 0}
    };
    // "Any size" becomes one row of -1 by -1. A null list and a list with nothing before its end
    // both add no rows, and the windowed rows come first whichever list is special.
    const Case cases[] = {
        {any, sizes, {{0, -1, -1, 0}, {1, 1920, 1080, 0}, {1, 800, 600, 0}}},
        {sizes, any, {{0, 1920, 1080, 0}, {0, 800, 600, 0}, {1, -1, -1, 0}}},
        {nullptr, empty, {}},
        {empty, sizes, {{1, 1920, 1080, 0}, {1, 800, 600, 0}}},
    };
    for (const Case& c : cases) {
        // Starts at an impossible count: if the call never wrote it, the loop would be skipped and
        // the empty case would still match, but the null check below would fail.
        int count = -1;
        TQEngineScreenRect* modes = TQHost_collectModes(c.windowed, c.fullscreen, &count);
        std::vector<Sent> got;
        for (int i = 0; i < count; i++) got.push_back(Sent{modes[i].fullscreen, modes[i].w, modes[i].h, 0});
        EXPECT_EQ(got, c.modes);
        // No modes means a null pointer, not an empty array.
        EXPECT_EQ(modes == nullptr, count == 0);
        // The array belongs to the caller; in the case without modes this is handed null.
        TQ_FREE(modes);
    }
}

// TQEngine_init on a real GL context: the context report, the rewritten
// engine.config and the refusal of a second init.
TEST_F(Host, EngineInitOnAGlWindow)
{
    // The process id keeps runs that go on at the same time out of each other's folder.
    std::string dir = std::string(TQ_BINARY_DIR) + "/host-init-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    // Old content that must be gone afterwards, which shows that init replaces the file.
    std::ofstream(dir + "/engine.config") << "stale\n";
    std::ofstream(dir + "/asset.db", std::ios::binary).write("\0\0\0\0\0\0\0\0", 8);  // no strings, no assets
    // The engine's own pipeline assets, which start-up loads.
    ASSERT_EQ(system(("cp -r '" + std::string(TQ_BINARY_DIR) + "/assets/tqengine' '" + dir + "/'").c_str()), 0);
    {
        TQDriverLeakScope driver;
        // GLEW looks up its entry points through the current context, so the window has to exist
        // before glewInit.
        ASSERT_NE(SDL_SetVideoMode(64, 48, 32, SDL_OPENGL), nullptr) << SDL_GetError();
        // Start-up generates mip maps (the probes' cube maps); the driver
        // keeps what it builds for that for the process.
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_CUBE_MAP, name);
        // glGenerateMipmap refuses a cube map unless all six faces are defined with matching
        // sizes; 2 x 2 is the smallest size that has a further level to build.
        for (int face = 0; face < 6; face++)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        glDeleteTextures(1, &name);
        // Takes a pending GL error, which glewInit can leave behind, so that a later check does
        // not blame it on the engine.
        glGetError();
    }

    testing::internal::CaptureStdout();
    TQEngine_init(64, 48, 0, dir.c_str());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // rfind from position 0 matches only at the start, so this must be the first thing init
    // prints.
    EXPECT_EQ(out.rfind("TQEngine_init '" + dir + "' '64' '48' '0'\nv:\n", 0), 0u) << out;
    EXPECT_NE(out.find("GL_MAX_TEXTURE_SIZE: "), std::string::npos);
    EXPECT_NE(out.find("\nInitialization complete\n"), std::string::npos);
    EXPECT_TRUE(TQEngine_isInitialised());
    std::stringstream config;
    config << std::ifstream(dir + "/engine.config").rdbuf();
    EXPECT_EQ(config.str(), "version=1\nwidth=64\nheight=48\nfullscreen=0\n");

    // The arguments are those that just succeeded, so only the repetition can be the reason for
    // the refusal.
    std::string report = TQ_FATAL_REPORT(TQEngine_init(64, 48, 0, dir.c_str()));
    EXPECT_NE(report.find("Assertion failed.\n"), std::string::npos) << report;
    EXPECT_NE(report.find("] Already initialised"), std::string::npos) << report;
    (void)system(("rm -rf '" + dir + "'").c_str());
}
