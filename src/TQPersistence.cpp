#include "TQPersistence.h"

#include "TQEngineState.h"
#include "tqvm/TQNativeError.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MAX_KEY = 255;
constexpr int NAME_SIZE = 2048;
constexpr int STORAGE_I8 = 1;

std::atomic<TQPersistence::FailHook> s_fail_hook{nullptr};
std::atomic<unsigned> s_temp_counter{0};

bool fails(int step)
{
    TQPersistence::FailHook hook = s_fail_hook.load();
    return hook && hook(step);
}

// The save's file name. A key or a name that does not fit is refused like a
// key with a bad character: cut, two keys could share one file.
void fileName(const char* key, char (&name)[NAME_SIZE])
{
    const char* folder = TQEngine_getAssetPath();
    if (!TQPersistence_validateKey(key)) TQ_RAISE("Invalid key '%s'", key ? key : "");
    int n = snprintf(name, sizeof name, "%s/%s.save", folder ? folder : ".", key);
    // The folder's file system takes names of at most NAME_MAX bytes: a
    // longer key's file could never be written.
    if (n < 0 || n >= (int)sizeof name || strlen(key) + strlen(".save") > NAME_MAX)
        TQ_RAISE("Invalid key '%s'", key);
}

bool writeAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= (size_t)n;
    }
    return true;
}

// Reads exactly `length` bytes; false on a read error or an early end.
bool readAll(int fd, uint8_t* data, size_t length, const char** reason)
{
    while (length > 0) {
        ssize_t n = read(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *reason = "read error";
            return false;
        }
        if (n == 0) {
            *reason = "shorter than its length";
            return false;
        }
        data += n;
        length -= (size_t)n;
    }
    return true;
}

} // namespace

bool TQPersistence_validateKey(const char* key)
{
    if (!key) return false;
    int n = 0;
    for (const char* p = key; *p; p++, n++) {
        char c = *p;
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!ok || n >= MAX_KEY) return false;
    }
    return true;
}

TQPersistence::FailHook TQPersistence::setFailHook(FailHook hook)
{
    return s_fail_hook.exchange(hook);
}

bool TQPersistence::save(const char* key, tqvm::Box byteArray)
{
    if (byteArray.u32 == 0) TQ_RAISE("TQPersistence::save null ByteArray passed");
    char name[NAME_SIZE];
    fileName(key, name);
    // Another class's object would have its memory read at the byte array's
    // offsets.
    bool isByteArray = false;
    tqvm::Box data, length;
    tqvm::Array view;
    int storage = 0;
    if (tqvm::VM::objectInstanceOf("tqlang.ByteArray", byteArray, &isByteArray) || !isByteArray ||
        tqvm::VM::getField("tqlang.ByteArray", "m_data", byteArray, &data) ||
        tqvm::VM::getField("tqlang.ByteArray", "m_length", byteArray, &length) ||
        tqvm::VM::getArray(data, &view, &storage) || storage != STORAGE_I8)
        TQ_RAISE("TQPersistence::load failure");
    if (length.i32 < 0) TQ_RAISE("TQPersistence::save negative length %d for '%s'", length.i32, key);
    size_t n = (size_t)length.i32;
    if (n > (size_t)view.length) n = view.length > 0 ? (size_t)view.length : 0;
    return saveBytes(key, (const uint8_t*)view.data, n);
}

bool TQPersistence::saveBytes(const char* key, const uint8_t* data, size_t length)
{
    char name[NAME_SIZE];
    fileName(key, name);
    // "tqsave.<pid>.<n>.tmp" beside the save: no key holds a dot, so no key's
    // file has this name, a file left by a crash never stands for a save, and
    // the name stays short whatever the key's length.
    const char* folder = TQEngine_getAssetPath();
    char temp[NAME_SIZE + 48];
    snprintf(temp, sizeof temp, "%s/tqsave.%ld.%u.tmp", folder ? folder : ".", (long)getpid(),
             s_temp_counter.fetch_add(1));

    int fd = fails(STEP_CREATE) ? -1 : open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = !fails(STEP_WRITE) && writeAll(fd, data, length);
    ok = ok && !fails(STEP_SYNC) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok && !fails(STEP_CLOSE);
    ok = ok && !fails(STEP_RENAME) && rename(temp, name) == 0;
    if (!ok) unlink(temp);
    return ok;
}

void TQPersistence::load(const char* key, tqvm::Box* result)
{
    char name[NAME_SIZE];
    fileName(key, name);
    *result = tqvm::VM::nullBox();
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    const char* reason = nullptr;
    if (fstat(fd, &st) != 0)
        reason = "cannot be measured";
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    else if (st.st_size > (off_t)INT32_MAX)
        reason = "too large for a byte array";
    if (reason) {
        close(fd);
        TQ_RAISE("TQPersistence::load damaged save file '%s': %s", key, reason);
    }
    tqvm::Box size = tqvm::VM::i32Box((int)st.st_size), array, data;
    tqvm::Array view;
    if (tqvm::VM::call("tqlang.ByteArray", "__tq_createWithCapacity", &size, 1, array) ||
        tqvm::VM::getField("tqlang.ByteArray", "m_data", array, &data) || tqvm::VM::getArray(data, &view)) {
        close(fd);
        TQ_RAISE("TQPersistence::load failure");
    }
    (void)fails(TQPersistence::STEP_LOAD_MEASURED);
    size_t want = (size_t)st.st_size;
    if (want > (size_t)view.length) want = view.length > 0 ? (size_t)view.length : 0;
    bool ok = readAll(fd, (uint8_t*)view.data, want, &reason);
    close(fd);
    if (!ok) TQ_RAISE("TQPersistence::load damaged save file '%s': %s", key, reason);
    *result = array;
}

bool TQPersistence::exists(const char* key)
{
    char name[NAME_SIZE];
    fileName(key, name);
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void TQPersistence::remove(const char* key)
{
    char name[NAME_SIZE];
    fileName(key, name);
    ::remove(name);
}
