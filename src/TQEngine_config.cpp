// Resolution choice, engine.config and the restart after a mode change.
//
// engine.config, in the asset folder, is four lines written exactly as
//   version=1 / width=W / height=H / fullscreen=0|1
// It is outside input: a hand-edited or truncated file must never open a
// zero-sized or absurdly large window, so a size that is missing, not a
// number, not positive or beyond any display falls back to the desktop size,
// as if the file held no size at all.

#include "TQEngine.h"

#include "TQMemory.h"
#include "tqvm/TQVM.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The modes the host offered, kept for the scripts' mode menu.
TQEngineScreenRect* s_valid_rects = nullptr;
int s_valid_rect_count = 0;

int s_argc = 0;
char** s_argv = nullptr;

// Larger than any display or GL texture limit; a value beyond it is a typo
// or garbage, not a mode.
constexpr int kMaxDimension = 16384;

// "%s/engine.config" into out; false when the folder is missing or the name
// would not fit (a cut name would read or write some other file).
bool configPath(const char* assetPath, char* out, size_t size)
{
    if (!assetPath) return false;
    int n = snprintf(out, size, "%s/engine.config", assetPath);
    return n >= 0 && (size_t)n < size;
}

// The value after a key: the leading decimal digits only (a sign, a unit or a
// line end ends it). -1 when there are none; saturates instead of overflowing.
long leadingNumber(const char* text)
{
    if (*text < '0' || *text > '9') return -1;
    long value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (*text - '0');
        if (value > 1000000000L) value = 1000000000L;
    }
    return value;
}

bool validDimension(long v)
{
    return v >= 1 && v <= kMaxDimension;
}

struct ConfigValues {
    long width = -1;
    long height = -1;
    long fullscreen = -1; // -1: no line; otherwise 1 for any nonzero number, else 0
};

// Reads engine.config; false when there is none. The first line is the
// version line and is skipped whatever it holds; a later line overrides an
// earlier one; unknown lines are ignored.
bool readConfig(const char* assetPath, ConfigValues* out)
{
    char path[2048];
    if (!configPath(assetPath, path, sizeof path)) return false;
    FILE* f = fopen(path, "r");
    if (!f) return false;
    char line[256];
    bool first = true;
    while (fgets(line, sizeof line, f)) {
        if (first) {
            first = false;
            continue;
        }
        if (strncmp(line, "width=", 6) == 0) out->width = leadingNumber(line + 6);
        else if (strncmp(line, "height=", 7) == 0) out->height = leadingNumber(line + 7);
        else if (strncmp(line, "fullscreen=", 11) == 0) out->fullscreen = leadingNumber(line + 11) > 0;
    }
    fclose(f);
    return true;
}

} // namespace

void TQEngine_setArgs(int argc, char** argv)
{
    s_argc = argc;
    s_argv = argv;
}

bool TQEngine_hasArgs()
{
    return s_argv != nullptr;
}

const TQEngineScreenRect* TQEngine_getValidRects(int* count)
{
    if (count) *count = s_valid_rect_count;
    return s_valid_rects;
}

int TQEngine_calculateResolution(const char* assetPath, int count, const TQEngineScreenRect* modes,
                                 int desktopWidth, int desktopHeight, bool* outFullscreen,
                                 int* outWidth, int* outHeight)
{
    if (count < 0 || !modes) count = 0;
    TQ_FREE(s_valid_rects);
    s_valid_rects = nullptr;
    s_valid_rect_count = 0;
    if (count == 0) return -1;
    s_valid_rects = (TQEngineScreenRect*)TQ_MEMDUP(modes, sizeof(TQEngineScreenRect) * count);
    if (s_valid_rects) s_valid_rect_count = count;

    // A display that reports no size of its own still needs some size to ask
    // for; the mode rules below then fit it to the list.
    int width = validDimension(desktopWidth) ? desktopWidth : 1024;
    int height = validDimension(desktopHeight) ? desktopHeight : 768;
    bool fullscreen = true;

    ConfigValues config;
    if (readConfig(assetPath, &config)) {
        if (validDimension(config.width) && validDimension(config.height)) {
            width = (int)config.width;
            height = (int)config.height;
        } else if (config.width != -1 || config.height != -1) {
            printf("engine.config: unusable size, using %d x %d\n", width, height);
        }
        if (config.fullscreen != -1) fullscreen = config.fullscreen > 0;
    }

    bool windowedGlob = false;
    for (int i = 0; i < count; i++) {
        const TQEngineScreenRect& m = modes[i];
        if (m.w < 0 && m.h < 0 && !m.fullscreen) windowedGlob = true;
        if (m.w == width && m.h == height && m.fullscreen == fullscreen) {
            puts("RESOLUTION found in list");
            *outFullscreen = m.fullscreen;
            *outWidth = m.w;
            *outHeight = m.h;
            return 0;
        }
    }
    if (windowedGlob) {
        puts("RESOLUTION has windowed glob");
        *outFullscreen = false;
        *outWidth = width;
        *outHeight = height;
        return 0;
    }
    puts("RESOLUTION arbitrary");
    *outFullscreen = modes[0].fullscreen;
    // An any-size entry has no size of its own: take the wanted one rather
    // than asking for a -1 x -1 window.
    bool anySize = modes[0].w < 0 || modes[0].h < 0;
    *outWidth = anySize ? width : modes[0].w;
    *outHeight = anySize ? height : modes[0].h;
    return 0;
}

void TQEngine_getResolutions(bool fullscreen, tqvm::Box vector)
{
    for (int i = 0; i < s_valid_rect_count; i++) {
        const TQEngineScreenRect& m = s_valid_rects[i];
        if (m.fullscreen != fullscreen) continue;
        tqvm::Box args[3];
        args[0] = vector;
        args[1].f64 = m.w;
        args[2].f64 = m.h;
        // A menu that misses one size is no reason to stop the game.
        (void)tqvm::VM::call("tqeng.math.TQVec2", "addToVector", args, 3);
    }
}

void TQEngine_setResolution(bool fullscreen, int width, int height)
{
    const char* assetPath = TQEngine_getAssetPath();
    printf("asset-path: %s\n", assetPath ? assetPath : "(none)");
    char path[2048];
    if (!configPath(assetPath, path, sizeof path)) return;
    FILE* f = fopen(path, "w");
    if (!f) return;
    fprintf(f, "version=1\n");
    fprintf(f, "width=%d\n", width);
    fprintf(f, "height=%d\n", height);
    fprintf(f, "fullscreen=%d\n", fullscreen ? 1 : 0);
    fclose(f);
}

void TQEngine_setResolutionAndRestart(bool fullscreen, int width, int height)
{
    TQEngine_setResolution(fullscreen, width, height);
    if (!s_argv) {
        puts("Not quitting due to being run in the editor likely");
        return;
    }
    for (int i = 0; i < s_argc; i++) printf("%d '%s'\n", i, s_argv[i]);

    // The new run gets the program, the asset folder and the main scene, and
    // is started directly: no shell ever sees the arguments, so a folder name
    // with spaces or shell syntax stays one literal argument.
    char* args[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < 3 && i < s_argc; i++) args[i] = s_argv[i];
    if (!args[0]) {
        puts("Restart failed: no program name was stored");
        return;
    }
    // exec discards whatever stdio still buffers; keep the log whole.
    fflush(stdout);
    fflush(stderr);
    execv(args[0], args);
    printf("Restart failed: could not execute '%s': %s\n", args[0], strerror(errno));
}
