/*
 * Keeps the engine's shared values in file-level variables that live for the whole run and hands
 * them out through plain getters. Nothing here locks, and nearly every setter stores its argument
 * unchecked. Only the asset path owns memory, and only the audio flag acts on another component.
 */
#include "TQEngineState.h"

#include "TQClock.h"
#include "TQMemory.h"
#include "audio/TQAudio.h"
#include "tqvm/TQNativeError.h"

#include <cstdint>

namespace {

int s_width = 0;
int s_height = 0;
bool s_full_screen = false;
char* s_path = nullptr;
uint32_t s_flags = TQENGINE_DEBUG_GROUNDPLANE;

float s_simulation_rate = 1.0f;
float s_system_delta_time = 0;
float s_simulation_delta_time = 0;
float s_editor_delta_time = 0;

} // namespace

// ---------------------------------------------------------------------------
// Reading

int TQEngine_getWidth() { return s_width; }
int TQEngine_getHeight() { return s_height; }
bool TQEngine_getFullScreen() { return s_full_screen; }
const char* TQEngine_getAssetPath() { return s_path; }

void TQEngine_setFlag(int bit, bool on)
{
    // `bit` is a mask, not an index: with flags 20, passing 4 and false leaves 16.
    s_flags &= ~(uint32_t)bit;
    if (on) s_flags |= (uint32_t)bit;
    // The audio debug switch is the master mixer's: nothing reads the bit,
    // setting it turns mixer 0 on and off.
    if (bit == TQENGINE_DEBUG_AUDIO) TQAudio::setEnabled(on);
}

bool TQEngine_getFlag(int bit)
{
    // For a combined mask, one set bit is enough to give true.
    return (s_flags & (uint32_t)bit) != 0;
}

void TQEngine_setSimulationRate(float rate) { s_simulation_rate = rate; }
float TQEngine_getSimulationRate() { return s_simulation_rate; }
float TQEngine_getSimulationDeltaTime() { return s_simulation_delta_time; }
float TQEngine_getSystemDeltaTime() { return s_system_delta_time; }
float TQEngine_getEditorDeltaTime() { return s_editor_delta_time; }

int TQEngine_getTime() { return 0; }

double TQEngine_getDoubleTime()
{
    static bool s_started = false;
    static double s_start = 0;
    double now = TQClock_now();
    // A separate flag marks the first call, since 0 could be a real clock reading. If that call
    // reads 50.0, one at 52.5 returns 2.5.
    if (!s_started) {
        s_started = true;
        s_start = now;
        return 0;
    }
    return now - s_start;
}

// ---------------------------------------------------------------------------
// Writing

void TQEngineState_setRenderSize(int width, int height)
{
    s_width = width;
    s_height = height;
}

void TQEngineState_setFullScreen(bool fullScreen) { s_full_screen = fullScreen; }

void TQEngineState_setAssetPath(const char* path)
{
    char* copy = TQ_STRDUP(path);
    if (!copy) TQ_RAISE("TQEngine_configure: out of memory");
    // Freed only after the copy succeeded, so `path` may be the current path itself. Pointers
    // obtained earlier from TQEngine_getAssetPath dangle from here on.
    TQ_FREE(s_path);
    s_path = copy;
}

// The rate is not applied here; the caller passes a simulation step that is already scaled.
void TQEngineState_setDeltaTimes(float system, float simulation, float editor)
{
    s_system_delta_time = system;
    s_simulation_delta_time = simulation;
    s_editor_delta_time = editor;
}
