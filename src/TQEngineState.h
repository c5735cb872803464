#pragma once

// The engine-wide values every component reads: the render size, the asset
// folder, the engine flags, the simulation rate, the time steps of the
// current update and the time sources. They live beneath the components, so a
// component reads them without depending on the frame driver (TQEngine.h),
// which in turn calls every component.
//
// Readers: any component, at any time on the main thread. Writers: the frame
// driver (TQEngine.cpp, TQEngine_config.cpp) through the TQEngineState_*
// functions below; the flags and the simulation rate are also set by the
// editor interface and by tests. Every value has its start-up setting until
// first written: size 0 x 0, no asset folder, only TQENGINE_DEBUG_GROUNDPLANE
// set, rate 1, time steps 0.

// ---------------------------------------------------------------------------
// Engine flags (TQEngine_setFlag / TQEngine_getFlag). The editor sets them by
// their property keys; the game executable runs with only
// TQENGINE_DEBUG_GROUNDPLANE set.

enum : int {
    TQENGINE_IS_EDITOR = 1,
    TQENGINE_DEBUG_TEXTURES = 2,
    TQENGINE_DEBUG_GROUNDPLANE = 4,
    TQENGINE_DEBUG_FLS = 8,
    TQENGINE_DEBUG_AUDIO = 16,
    TQENGINE_DISABLE_LIGHTS = 32,
    TQENGINE_DISABLE_LIGHTPROBES = 64,
    TQENGINE_DISABLE_GIZMOICONS = 128,
    TQENGINE_DEBUG_COLLIDERS = 256,
    TQENGINE_DEBUG_BONES = 512,
    TQENGINE_DISABLE_INTERPOLATION = 1024,
    TQENGINE_DISABLE_GLOBAL_FOG = 2048,
    TQENGINE_DEBUG_FONTS = 4096,
    TQENGINE_DEBUG_THREADS = 8192,
};

// ---------------------------------------------------------------------------
// Reading

// The render size in pixels (the window, or the editor's view).
int TQEngine_getWidth();
int TQEngine_getHeight();
bool TQEngine_getFullScreen();
// The asset folder the engine was configured with; null before.
const char* TQEngine_getAssetPath();

void TQEngine_setFlag(int bit, bool on);
bool TQEngine_getFlag(int bit);

// Simulation seconds per system second.
void TQEngine_setSimulationRate(float rate);
float TQEngine_getSimulationRate();
// The time steps of the current update, in seconds: system (the host's step),
// simulation (the system step times the rate) and editor (the step of a
// negative-time update, which advances only editor time). All three are 0 in
// an update that runs while a scene switch is pending.
float TQEngine_getSimulationDeltaTime();
float TQEngine_getSystemDeltaTime();
float TQEngine_getEditorDeltaTime();

// Always 0.
int TQEngine_getTime();
// Seconds since the first call, which returns 0 (through TQClock).
double TQEngine_getDoubleTime();

// ---------------------------------------------------------------------------
// Writing (the frame driver)

void TQEngineState_setRenderSize(int width, int height);
void TQEngineState_setFullScreen(bool fullScreen);
// Keeps a copy of `path`; the old copy is freed. Out of memory raises and
// leaves the old path.
void TQEngineState_setAssetPath(const char* path);
void TQEngineState_setDeltaTimes(float system, float simulation, float editor);
