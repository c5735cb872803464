#include "TQResourceFile.h"

#include "TQMemory.h"
#include "tqvm/TQNativeError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The override list, newest first. Changed only by the editor interface
// between frames; readers use it on the main thread, so it has no lock.
TQResourceOverride* s_head;

// Copy of the asset folder given at start-up; null until then.
char* s_folder;

// True when the ".." segments of `name` climb above its starting folder, so
// that joined to the asset folder it would name a file outside it.
bool leavesFolder(const char* name)
{
    int depth = 0;
    const char* p = name;
    while (*p) {
        const char* end = strchr(p, '/');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') {
            if (--depth < 0) return true;
        } else if (len > 0 && !(len == 1 && p[0] == '.')) {
            ++depth;
        }
        p += len;
        if (*p == '/') ++p;
    }
    return false;
}

// A heap copy of `length` bytes of data (at least one byte is allocated, so
// an empty override still owns a block); null when the heap is exhausted.
char* copyBlock(const char* data, int length)
{
    char* block = (char*)TQ_MALLOC(length > 0 ? (uint64_t)length : 1);
    if (block && length > 0) memcpy(block, data, (size_t)length);
    return block;
}

void freeOverride(TQResourceOverride* node)
{
    TQ_FREE(node->data);
    TQ_FREE(node->name);
    TQ_FREE(node);
}

} // namespace

// ---------------------------------------------------------------------------
// Readers

// A path cut to fit the buffer, or one that climbs out of the asset folder,
// would open some other file than the one named: both count as missing.
bool TQResourceFile::fullPath(const char* name, char (&out)[PATH_CAPACITY])
{
    if (!s_folder || !name || leavesFolder(name)) return false;
    int n = snprintf(out, PATH_CAPACITY, "%s/%s", s_folder, name);
    return n >= 0 && n < PATH_CAPACITY;
}

TQResourceFile::TQResourceFile(const char* name, int flags)
    : m_file(nullptr), m_length(0), m_mapped(nullptr), m_override(nullptr), m_position(0), m_size(0)
{
    m_path[0] = '\0';
    if (!name) TQ_RAISE("TQResourceFile File not found: '(null)'");

    if (TQResourceOverride* node = (flags & NO_OVERRIDE) ? nullptr : findOverride(name)) {
        m_override = node;
        m_length = node->length;
        snprintf(m_path, sizeof(m_path), "%s", name);
        return;
    }

    if (!fullPath(name, m_path)) TQ_RAISE("TQResourceFile File not found: '%s/%s'", s_folder ? s_folder : "", name);

    // A folder, FIFO or device is no asset file.
    m_file = openRegular(m_path, &m_size);
    if (!m_file) TQ_RAISE("TQResourceFile File not found: '%s'", m_path);
    if (flags & MEASURE) {
        // The length is handed out as an int: a larger file would read as a
        // negative size, or as its first few bytes once the size wraps.
        if (m_size > INT32_MAX) {
            fclose(m_file);
            m_file = nullptr;
            TQ_RAISE("TQResourceFile file too large: '%s' (%lld bytes, at most %d)", m_path, (long long)m_size,
                     INT32_MAX);
        }
        m_length = (int32_t)m_size;
    }
    if (flags & CLOSE) {
        fclose(m_file);
        m_file = nullptr;
    }
}

FILE* TQResourceFile::openRegular(const char* path, int64_t* size, bool* notRegular)
{
    if (notRegular) *notRegular = false;
    // Without O_NONBLOCK opening a FIFO waits for a writer, for ever.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (notRegular) *notRegular = true;
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return nullptr;
    }
    if (size) *size = (int64_t)st.st_size;
    return f;
}

TQResourceFile::~TQResourceFile()
{
    unmap();
    if (m_file) fclose(m_file);
}

void TQResourceFile::require(int n) const
{
    if (n < 0) TQ_RAISE("TQResourceFile invalid read of %d bytes: '%s'", n, m_path);
    if (m_override) {
        // The live length: the editor may replace the block while a reader
        // is open on it.
        if (m_position + n > m_override->length) TQ_RAISE("Exceeded memory file size.");
        return;
    }
    if (!m_file) TQ_RAISE("TQResourceFile read after close: '%s'", m_path);
    if (m_position + n > m_size)
        TQ_RAISE("TQResourceFile Exceeded file size: '%s' (need %d bytes at offset %lld of %lld)", m_path, n,
                 (long long)m_position, (long long)m_size);
}

void TQResourceFile::read(void* dst, int n)
{
    require(n);
    if (m_override) {
        if (n > 0) memcpy(dst, m_override->data + m_position, (size_t)n);
    } else if (fread(dst, 1, (size_t)n, m_file) != (size_t)n) {
        // The file shrank since it was opened, or the read failed.
        TQ_RAISE("TQResourceFile Exceeded file size: '%s' (need %d bytes at offset %lld)", m_path, n,
                 (long long)m_position);
    }
    m_position += n;
}

unsigned TQResourceFile::readU32()
{
    uint8_t b[4];
    read(b, 4);
    return (unsigned)b[0] | ((unsigned)b[1] << 8) | ((unsigned)b[2] << 16) | ((unsigned)b[3] << 24);
}

void TQResourceFile::skip(int n)
{
    require(n);
    if (!m_override && fseek(m_file, n, SEEK_CUR) != 0)
        TQ_RAISE("TQResourceFile could not skip %d bytes: '%s'", n, m_path);
    m_position += n;
}

int64_t TQResourceFile::size() const
{
    return m_override ? (int64_t)m_override->length : m_size;
}

void TQResourceFile::seek(int64_t offset)
{
    if (offset < 0 || offset > size())
        TQ_RAISE("TQResourceFile cannot seek to %lld of %lld: '%s'", (long long)offset, (long long)size(), m_path);
    if (!m_override) {
        if (!m_file) TQ_RAISE("TQResourceFile read after close: '%s'", m_path);
        if (fseeko(m_file, (off_t)offset, SEEK_SET) != 0)
            TQ_RAISE("TQResourceFile cannot seek to %lld: '%s'", (long long)offset, m_path);
    }
    m_position = offset;
}

int TQResourceFile::readSome(void* dst, int n)
{
    if (n <= 0) return 0;
    int64_t left = size() - m_position;
    int want = left < n ? (int)(left > 0 ? left : 0) : n;
    int got = 0;
    if (m_override) {
        if (want > 0) memcpy(dst, m_override->data + m_position, (size_t)want);
        got = want;
    } else if (m_file && want > 0) {
        got = (int)fread(dst, 1, (size_t)want, m_file);
    }
    m_position += got;
    return got;
}

void* TQResourceFile::map(int n)
{
    unmap();
    require(n);
    if (m_override) {
        void* p = m_override->data + m_position;
        m_position += n;
        return p;
    }
    // Bounded by the file's size above, so a corrupt count cannot ask for
    // more memory than the file could fill.
    void* block = TQ_MALLOC(n > 0 ? (uint64_t)n : 1);
    if (!block) TQ_RAISE("TQResourceFile out of memory mapping %d bytes: '%s'", n, m_path);
    try {
        read(block, n);
    } catch (...) {
        TQ_FREE(block);
        throw;
    }
    m_mapped = block;
    return block;
}

void TQResourceFile::unmap()
{
    if (m_mapped) {
        TQ_FREE(m_mapped);
        m_mapped = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Overrides

TQResourceOverride* TQResourceFile::findOverride(const char* name)
{
    if (!name) return nullptr;
    for (TQResourceOverride* node = s_head; node; node = node->next)
        if (strcmp(node->name, name) == 0) return node;
    return nullptr;
}

void TQResourceFile::override(const char* name, char* data, int length)
{
    if (length == -1) {
        for (TQResourceOverride** link = &s_head; *link; link = &(*link)->next) {
            TQResourceOverride* node = *link;
            if (name && strcmp(node->name, name) == 0) {
                *link = node->next;
                freeOverride(node);
                printf("TQResourceFile::override %s CLEARED\n", name);
                return;
            }
        }
        return;
    }
    // Any other negative length, or bytes promised from no data, would copy
    // from memory the caller never gave.
    if (!name || length < 0 || (length > 0 && !data)) TQ_RAISE("TQResourceFile::override Invalid Arguments");

    if (TQResourceOverride* node = findOverride(name)) {
        if (node->length == length) {
            if (length > 0) memmove(node->data, data, (size_t)length);
            return;
        }
        char* block = copyBlock(data, length);
        if (!block) TQ_RAISE("TQResourceFile::override out of memory for '%s'", name);
        TQ_FREE(node->data);
        node->data = block;
        node->length = length;
        return;
    }

    TQResourceOverride* node = (TQResourceOverride*)TQ_MALLOC(sizeof(TQResourceOverride));
    char* nameCopy = TQ_STRDUP(name);
    char* block = copyBlock(data, length);
    if (!node || !nameCopy || !block) {
        TQ_FREE(node);
        TQ_FREE(nameCopy);
        TQ_FREE(block);
        TQ_RAISE("TQResourceFile::override out of memory for '%s'", name);
    }
    *node = TQResourceOverride{nameCopy, block, length, s_head};
    s_head = node;
}

void TQResourceFile::overrideRange(const char* name, char* data, int offset, int length)
{
    TQResourceOverride* node = findOverride(name);
    // Computed in 64 bits: offset + length must not wrap past the check.
    if (!node || offset < 0 || length < 0 || (int64_t)offset + length > node->length || (length > 0 && !data))
        TQ_RAISE("TQResourceFile::overrideRange Invalid Arguments");
    if (length > 0) memmove(node->data + offset, data + offset, (size_t)length);
}

// ---------------------------------------------------------------------------
// Asset folder

void TQResourceFile::setAssetFolder(const char* folder)
{
    char* copy = folder ? TQ_STRDUP(folder) : nullptr;
    if (folder && !copy) TQ_RAISE("TQResourceFile out of memory for the asset folder");
    TQ_FREE(s_folder);
    s_folder = copy;
}

const char* TQResourceFile::getAssetFolder()
{
    return s_folder;
}
