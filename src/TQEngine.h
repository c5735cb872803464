#pragma once

// The frame driver: the state only it keeps (the pending scene switch, the
// reload and input queues, the render gate) and the entry points both front
// ends drive. The values components read (render size, asset folder, flags,
// time steps) live beneath them in TQEngineState.h, which this header
// includes for the front ends. The desktop host and the editor
// interface each call TQEngine_init once, then per frame queue input events,
// call TQEngine_update(dt) and TQEngine_render().
//
// The engine library never calls SDL: the SDL front end lives in game/.

#include "TQColliderResult.h"
#include "TQEngineState.h"
#include "TQHandle.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Records shared with the front ends.

// One input event as the front ends queue it: kind 0 pointer (a = x, b = y in
// window pixels, c = button mask: 1 left, 2 middle, 4 right), kind 1 key
// (a = key code, c = 1 down, 0 up), kind 2 wheel (a = step -1 or +1).
struct TQEngineEvent {
    int kind;
    int a;
    int b;
    int c;
};

// One video mode the display offers. w and h both -1 stand for "any size" in
// that list (a windowed desktop allows every window size).
struct TQEngineScreenRect {
    bool fullscreen;
    int w;
    int h;
};

// One queued asset reload; `path` is owned by the request.
struct TQReloadRequest {
    char* path;
    int offset; // first changed byte; -1 for a whole-asset reload
    int length; // changed byte count; -1 for a whole-asset reload
    int kind;   // 0 whole asset, 1 byte range
};

// ---------------------------------------------------------------------------
// Lifecycle and frame.

// Once per process: GLEW, the GL report, every component in its fixed order,
// the pipeline surfaces, then engine.config is rewritten with this size.
void TQEngine_init(int width, int height, int fullScreen, const char* assetPath);
// Stores what init is given (size, full-screen choice, a copy of the asset
// folder) without touching GL. Init calls it first; tests and tools that have
// no GL context call it alone.
void TQEngine_configure(int width, int height, int fullScreen, const char* assetPath);
// One frame update in seconds; a negative dt advances editor time only.
void TQEngine_update(double dt);
// Draws one frame when the last completed update allows it.
void TQEngine_render();
// Draws one view into `target` through the deferred pipeline (TQPipeline.h):
// type 0 the main view, 1 a capture of the sky only, 2 a capture of the
// static scene, with the settings' matrices and viewport; announces each pass
// to `timer` when there is one. While TQEngine_renderToSurfaceHook is set, a
// capture (type 1 or 2) only binds the target, sets the viewport and calls
// the hook instead (tests paint captures through it).
struct TQCameraSettings;
class TQTimer;
void TQEngine_renderToSurface(TQHandle target, int type, TQCameraSettings& settings, TQTimer* timer);
extern void (*TQEngine_renderToSurfaceHook)(TQHandle target, int type, TQCameraSettings& settings);
// The window surface (SCREEN, made at start-up right after the surface table):
// the frame is drawn into it.
extern TQHandle s_window;
// Requests a scene switch; the scene loads on the fourth update from now.
void TQEngine_swap(const char* scenePath);
void TQEngine_reinit();
void TQEngine_quit();
// Ends the process with status 0 when started from a command line; the editor
// only gets a message.
void TQEngine_exit();
// Called by the desktop host once per whole second of its clock.
void TQEngine_report();

// The render gate: true when a completed update allows a render, and uses the
// permission up, so each update allows at most one render.
bool TQEngine_takeRender();
// Whether a scene switch is waiting for its fourth update.
bool TQEngine_isSwapPending();

// ---------------------------------------------------------------------------
// Input events.

// Queues one event for the next update (from the thread driving the engine).
void TQEngine_event(int kind, int a, int b, int c);
// Takes the oldest queued event; false when none is queued.
bool TQEngine_dequeueEvent(TQEngineEvent* out);
// Processes one event; called only by TQEngine_update. Kind 1 (key) updates
// the polled keys and goes to every script; kind 0 (pointer) updates the
// mouse position and buttons, finds what lies under the pointer and sends
// it enter, move, leave, press and release; kind 2 (wheel) goes to what lies
// under the last pointer position. Other kinds are ignored.
void TQEngine_processEvent(int kind, int a, int b, int c);

// What lies under a window point: a 2D graphic whose script accepts the
// point, else the nearest collider of category 2 the active camera's ray
// through the pixel hits. The ray is always cast; its result travels with
// every event the search produces.
struct TQEnginePointerHover {
    TQHandle handle; // the graphic or collider; null: nothing
    TQHandle entity; // the entity that owns it
    int mode;        // 'g' graphic, 'c' collider; meaningful with a handle
    float x, y;      // the point relative to a graphic; else the pointer's
    TQColliderResult result;

    TQEnginePointerHover() : handle(TQHandle::null), entity(TQHandle::null), mode(0), x(0), y(0) {}
};
void TQEngine_findPointerHover(int x, int y, TQEnginePointerHover* out);
// Delivers one pointer event to scripts: a collider's event (mode 'c') goes
// to its top-level entity, then it bubbles from the entity up through its
// ancestors to the first script component that takes it.
void TQEngine_sendEvent(int mode, TQHandle entity, int type, double x, double y, int state,
                        TQColliderResult* result);
// True when `bit` differs between the masks, with *pressed whether it is set
// in the new one; false and *pressed untouched otherwise.
bool TQEngine_mouseButtonStateChanged(int newMask, int oldMask, int bit, int* pressed);
// The end of every update: forgets hover and press targets in DE2, before
// their handles go stale.
void TQEngine_eventUpdate();
// Forgets the pointer position, buttons, hover and press targets (a new
// world's dispatch state), and drops queued events. For tests.
void TQEngine_eventInit();

// Test seams for the two calls of the update that later reach into the scene
// loader and the event dispatcher: replace them to observe what the update
// does. Null restores the engine's own. Each returns the previous one.
typedef void (*TQEngineEventSink)(int kind, int a, int b, int c);
typedef void (*TQEngineSceneLoader)(const char* scenePath);
TQEngineEventSink TQEngine_setEventSink(TQEngineEventSink sink);
TQEngineSceneLoader TQEngine_setSceneLoader(TQEngineSceneLoader loader);

// ---------------------------------------------------------------------------
// State access.

// The size, folder, flags, rate and time steps are read through
// TQEngineState.h (included above).
bool TQEngine_isInitialised();

// ---------------------------------------------------------------------------
// Asset reload requests (the editor calls these after changing an asset).
// A request is queued only for a path whose asset is loaded: 0 then, -1 for a
// path nothing loaded (nothing is queued).

int TQEngine_reloadAsset(const char* path);
int TQEngine_reloadAssetRange(const char* path, int offset, int length);

// The thread profile of the previous frame (rows and the frame's length in
// milliseconds), copied at the start of each update for the debug overlay.
struct TQTickerReportEntry;
const TQTickerReportEntry* TQEngine_getTickerReport(int* count, float* frameMs);

// ---------------------------------------------------------------------------
// Resolution and engine.config.

// Stores the host's command line (not copied) for restarts and exit.
void TQEngine_setArgs(int argc, char** argv);
// Whether a command line was stored (the game executable, not the editor).
bool TQEngine_hasArgs();
// Chooses the video mode from engine.config in assetPath and the offered
// modes; 0 with the outputs set, -1 for an empty list.
int TQEngine_calculateResolution(const char* assetPath, int count, const TQEngineScreenRect* modes,
                                 int desktopWidth, int desktopHeight, bool* outFullscreen,
                                 int* outWidth, int* outHeight);
namespace tqvm {
union Box;
}
// Appends each offered size of one list (full-screen or windowed) to a script
// vector through tqeng.math.TQVec2.addToVector; any-size entries as -1, -1.
void TQEngine_getResolutions(bool fullscreen, tqvm::Box vector);
// The mode list given to TQEngine_calculateResolution (null and 0 before).
const TQEngineScreenRect* TQEngine_getValidRects(int* count);
// Writes engine.config in the asset folder.
void TQEngine_setResolution(bool fullscreen, int width, int height);
// Writes engine.config and re-executes the program with its stored command
// line; returns only when that is impossible (editor, or the exec failed).
void TQEngine_setResolutionAndRestart(bool fullscreen, int width, int height);
// New render size (editor interface, when the view changed).
void TQEngine_resize(int width, int height);
