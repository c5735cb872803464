// Resolution choice, engine.config and the restart after a mode change.
//
// engine.config, in the asset folder, is four lines written exactly as
//   version=1 / width=W / height=H / fullscreen=0|1
// It is outside input: a hand-edited or truncated file must never open a
// zero-sized or absurdly large window, so a size that is missing, not a
// number, not positive or beyond any display falls back to the desktop size,
// as if the file held no size at all. Anything that is not a small regular
// file (a FIFO, a link to a device) is ignored as if there were none: the
// game must start, not wait on it or read it for ever.

#include "TQEngine.h"

#include "TQMemory.h"
#include "TQResourceFile.h"
#include "tqvm/TQVM.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The modes the host offered, kept for the scripts' mode menu.
TQEngineScreenRect* s_valid_rects = nullptr;
int s_valid_rect_count = 0;

int s_argc = 0;
char** s_argv = nullptr;

// Larger than any display or GL texture limit; a value beyond it is a typo
// or garbage, not a mode.
constexpr int kMaxDimension = 16384;

// The file the engine writes is four short lines; room to spare for a
// hand-edited one, and a bound on what a start reads.
constexpr int kMaxConfigBytes = 4096;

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
    bool sized = false; // a width or height line was there, usable or not
    long width = -1;
    long height = -1;
    long fullscreen = -1; // -1: no line; otherwise 1 for any nonzero number, else 0
};

// Reads engine.config; false when there is none, or none that can be read.
// The first line is the version line and is skipped whatever it holds; a
// later line overrides an earlier one; unknown lines are ignored. Lines are
// taken whole, however long: a cut line's tail would read as a line of its
// own.
bool readConfig(const char* assetPath, ConfigValues* out)
{
    char path[2048];
    if (!configPath(assetPath, path, sizeof path)) return false;
    int64_t size = 0;
    bool notRegular = false;
    FILE* f = TQResourceFile::openRegular(path, &size, &notRegular);
    if (!f) {
        if (notRegular) puts("engine.config: not a regular file, ignored");
        return false;
    }
    // One byte over the bound tells a file that grew since it was measured.
    char text[kMaxConfigBytes + 2];
    size_t length = size > kMaxConfigBytes ? 0 : fread(text, 1, kMaxConfigBytes + 1, f);
    fclose(f);
    if (size > kMaxConfigBytes || length > (size_t)kMaxConfigBytes) {
        printf("engine.config: larger than %d bytes, ignored\n", kMaxConfigBytes);
        return false;
    }
    text[length] = '\0';

    bool first = true;
    for (char* line = text; line < text + length;) {
        char* end = (char*)memchr(line, '\n', (size_t)(text + length - line));
        if (end) *end = '\0';
        if (first) {
            first = false;
        } else if (strncmp(line, "width=", 6) == 0) {
            out->width = leadingNumber(line + 6);
            out->sized = true;
        } else if (strncmp(line, "height=", 7) == 0) {
            out->height = leadingNumber(line + 7);
            out->sized = true;
        } else if (strncmp(line, "fullscreen=", 11) == 0) {
            out->fullscreen = leadingNumber(line + 11) > 0;
        }
        if (!end) break;
        line = end + 1;
    }
    return true;
}

// Opens engine.config for writing, emptied, unless it is a FIFO or device:
// opening a FIFO for writing would wait for a reader, and a link to a device
// is the user's, not ours to write through. Null when it cannot be written.
FILE* openConfigForWriting(const char* path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    // ENXIO: a FIFO that no one reads.
    struct stat st;
    bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) {
        if (fd >= 0 || errno == ENXIO) puts("engine.config: not a regular file, not written");
        if (fd >= 0) close(fd);
        return nullptr;
    }
    FILE* f = ftruncate(fd, 0) == 0 ? fdopen(fd, "w") : nullptr;
    if (!f) close(fd);
    return f;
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
        } else if (config.sized) {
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
    FILE* f = openConfigForWriting(path);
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
