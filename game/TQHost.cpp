#include "TQHost.h"

#include "TQDecal.h"
#include "TQEngine.h"
#include "TQMemory.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kTitle = "Wexly's Whirligigs";

// The mode opened.
bool full_screen = false;
int screen_width = 0;
int screen_height = 0;

// Button mask of the last pointer event: bit 1 left, bit 4 right.
int s_mouse_state = 0;
// Factor on the loop's frame time.
float s_time_scale = 1.0f;

bool isAnySize(SDL_Rect** list)
{
    return list == (SDL_Rect**)-1;
}

int countModes(SDL_Rect** list)
{
    if (!list) return 0;
    if (isAnySize(list)) return 1;
    int n = 0;
    while (list[n]) n++;
    return n;
}

int appendModes(SDL_Rect** list, bool fullscreen, TQEngineScreenRect* out)
{
    if (!list) return 0;
    if (isAnySize(list)) {
        out[0] = TQEngineScreenRect{fullscreen, -1, -1};
        return 1;
    }
    int n = 0;
    for (; list[n]; n++) out[n] = TQEngineScreenRect{fullscreen, list[n]->w, list[n]->h};
    return n;
}

void printBannerLine()
{
    char line[76];
    memset(line, '=', 75);
    line[75] = '\0';
    puts(line);
}

bool setVideoMode()
{
    Uint32 flags = SDL_HWSURFACE | SDL_OPENGL | SDL_ASYNCBLIT;
    if (full_screen) flags |= SDL_FULLSCREEN;
    if (SDL_SetVideoMode(screen_width, screen_height, 32, flags)) return true;
    printf("SDL_SetVideoMode %dx%d%s failed: %s\n", screen_width, screen_height, full_screen ? " fullscreen" : "",
           SDL_GetError());
    return false;
}

// Opens the chosen mode, or else the desktop size once: a size that
// engine.config allows but the display refuses must not end every start
// until the file is edited by hand. Init writes the size opened back to the
// file.
bool openWindow(int desktopWidth, int desktopHeight)
{
    if (setVideoMode()) return true;
    if (desktopWidth <= 0 || desktopHeight <= 0) return false;
    if (screen_width == desktopWidth && screen_height == desktopHeight) return false;
    printf("Retrying at the desktop size %dx%d\n", desktopWidth, desktopHeight);
    screen_width = desktopWidth;
    screen_height = desktopHeight;
    return setVideoMode();
}

[[noreturn]] void runFrames()
{
    // Seconds as a double: a float of SDL's tick count loses whole
    // milliseconds of frame time after a few hours of play.
    double previous = 0;
    long lastReport = 0;
    for (;;) {
        double now = SDL_GetTicks() / 1000.0;
        long whole = (long)now;
        parseEvents();
        double dt = (now - previous) * s_time_scale;
        previous = now;
        TQEngine_update(dt);
        TQEngine_render();
        SDL_GL_SwapBuffers();
        if (whole != lastReport) {
            TQEngine_report();
            lastReport = whole;
        }
    }
}

} // namespace

void TQHost_setGLAttributes()
{
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, 32);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    SDL_GL_SetAttribute(SDL_GL_SWAP_CONTROL, 1);
}

TQEngineScreenRect* TQHost_collectModes(SDL_Rect** windowed, SDL_Rect** fullscreen, int* count)
{
    int n = countModes(windowed) + countModes(fullscreen);
    *count = 0;
    if (n == 0) return nullptr;
    TQEngineScreenRect* modes = (TQEngineScreenRect*)TQ_MALLOC(sizeof(TQEngineScreenRect) * n);
    if (!modes) return nullptr;
    int at = appendModes(windowed, false, modes);
    appendModes(fullscreen, true, modes + at);
    *count = n;
    return modes;
}

int TQHost_mouseState()
{
    return s_mouse_state;
}

void parseEvents()
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_KEYDOWN:
            TQEngine_event(1, e.key.keysym.sym, 0, 1);
            break;
        case SDL_KEYUP:
            TQEngine_event(1, e.key.keysym.sym, 0, 0);
            break;
        case SDL_MOUSEMOTION: {
            int mask = 0;
            if (e.motion.state & SDL_BUTTON(SDL_BUTTON_LEFT)) mask |= 1;
            if (e.motion.state & SDL_BUTTON(SDL_BUTTON_RIGHT)) mask |= 4;
            s_mouse_state = mask;
            TQEngine_event(0, e.motion.x, e.motion.y, mask);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            bool down = e.type == SDL_MOUSEBUTTONDOWN;
            int mask = s_mouse_state;
            int wheel = 0;
            switch (e.button.button) {
            case SDL_BUTTON_LEFT:
                mask = down ? (mask | 1) : (mask & ~1);
                break;
            case SDL_BUTTON_RIGHT:
                mask = down ? (mask | 4) : (mask & ~4);
                break;
            // SDL reports a wheel notch as a press and a release of one
            // button; one of the two makes the single wheel step.
            case SDL_BUTTON_WHEELUP:
                if (down) wheel = -1;
                break;
            case SDL_BUTTON_WHEELDOWN:
                if (!down) wheel = 1;
                break;
            default:
                break;
            }
            s_mouse_state = mask;
            if (wheel) TQEngine_event(2, wheel, 0, 0);
            else TQEngine_event(0, e.button.x, e.button.y, mask);
            break;
        }
        // The user closed the window (SDL also turns SIGTERM and SIGINT into
        // this event): a quit asked for, not a failure.
        case SDL_QUIT:
            exit(0);
        default:
            break;
        }
    }
}

int SDL_main(int argc, char** argv)
{
    // The log usually goes to a file; keep it readable while the game runs.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printBannerLine();
    puts("tqeng SDL runtime");
    printBannerLine();

    if (SDL_Init(0xFFFF) < 0) {
        printf("SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    if (argc < 3) {
        puts("Insufficient args");
        exit(1);
    }
    const char* assetPath = argv[1];
    const char* mainScene = argv[2];
    printf("asset-path: %s\n", assetPath);
    printf("main-scene: %s\n", mainScene);

    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    int desktopWidth = info ? info->current_w : 0;
    int desktopHeight = info ? info->current_h : 0;
    printf("Current screen sizes: %d %d\n", desktopWidth, desktopHeight);

    TQHost_setGLAttributes();
    // The engine draws its own cursor.
    SDL_ShowCursor(0);

    SDL_Rect** windowed = SDL_ListModes(nullptr, SDL_HWSURFACE);
    SDL_Rect** fullscreen = SDL_ListModes(nullptr, SDL_FULLSCREEN | SDL_HWSURFACE);
    int count = 0;
    TQEngineScreenRect* modes = TQHost_collectModes(windowed, fullscreen, &count);
    if (count == 0) {
        puts("No modes available!");
        exit(-1);
    }

    TQEngine_setArgs(argc, argv);
    int chosen = TQEngine_calculateResolution(assetPath, count, modes, desktopWidth, desktopHeight,
                                              &full_screen, &screen_width, &screen_height);
    TQ_FREE(modes);
    if (chosen != 0) {
        puts("Failed to calculate resolution");
        exit(-1);
    }

    if (!openWindow(desktopWidth, desktopHeight)) {
        SDL_Quit();
        return 1;
    }
    SDL_WM_SetCaption(kTitle, kTitle);

    // An engine error that escapes ends the game; say what it was rather
    // than leave an unexplained abort.
    try {
        // The game draws every decal projected.
        TQDecal::setProjectedSettable(false);
        TQEngine_init(screen_width, screen_height, full_screen, assetPath);
        TQEngine_swap(mainScene);
        SDL_EnableUNICODE(1);
        runFrames();
    } catch (const tqvm::NativeError& e) {
        printf("Engine error: %s\n", e.message);
    } catch (const char* text) {
        printf("Engine error: %s\n", text);
    }
    fflush(stdout);
    return 1;
}
