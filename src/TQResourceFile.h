#pragma once

#include <cstdint>
#include <cstdio>

// The reader of every asset file. It is opened on an asset name (a path
// relative to the asset folder, as a rule beginning with "/") and hands out
// bytes, 32-bit integers or whole blocks in file order.
//
// Beside the asset folder it keeps the editor's in-memory overrides: the
// contents of any asset name can be replaced by a byte block, or a byte range
// of such a block patched, without touching the disk. A reader opened on an
// overridden name reads the block instead of the file. Names are compared
// byte for byte, so an override applies only to readers opened with the very
// same text ("/a.png" and "a.png" are different names).
//
// Every read is bounded by what the source holds: reading past the end of an
// override or of a file raises instead of handing the loader bytes that were
// never read.

// One override: copies of the name and the data, owned by the list.
struct TQResourceOverride {
    char* name;
    char* data;
    int32_t length;
    TQResourceOverride* next;
};

class TQResourceFile {
public:
    // Constructor flags: measure the length; close the file at once (for
    // callers that want only the length). Neither matters for an override,
    // whose length is always known. NO_OVERRIDE reads the file on disk even
    // when the name has an override: for readers that stay open across
    // frames (streamed sounds), which the editor replacing or removing the
    // override would leave on freed memory.
    enum { MEASURE = 1, CLOSE = 2, NO_OVERRIDE = 4 };

    // Raises "TQResourceFile File not found: '<path>'" when the name has no
    // override and no regular file, and likewise when the name would leave
    // the asset folder ("..") or the joined path does not fit in 2,047
    // characters. MEASURE raises "file too large" for a file whose length
    // does not fit getLength's int.
    TQResourceFile(const char* name, int flags);
    ~TQResourceFile();
    TQResourceFile(const TQResourceFile&) = delete;
    TQResourceFile& operator=(const TQResourceFile&) = delete;

    // The file's length when measured, the override's length, else 0.
    int getLength() const { return m_length; }
    bool isOverridden() const { return m_override != nullptr; }
    // The full path of the file (the name, for an override).
    const char* getPath() const { return m_path; }

    // Copies the next n bytes.
    void read(void* dst, int n);
    // The next 4 bytes as a little-endian integer.
    int readI32() { return (int)readU32(); }
    unsigned readU32();
    void skip(int n);
    // Bytes the source holds, and bytes consumed so far.
    int64_t size() const;
    int64_t position() const { return m_position; }
    // Moves to an absolute offset, 0 to size(); raises outside it.
    void seek(int64_t offset);
    // Copies up to n bytes, fewer at the end of the source (or when the file
    // shrank or failed since opening), and returns how many: for readers
    // that take the end of the data as it comes instead of as an error.
    int readSome(void* dst, int n);
    // Frees the previous mapped block and returns the next n bytes: a pointer
    // into the override's data (no copy), or for a file a heap block owned by
    // the reader until the next map, unmap or the destructor.
    void* map(int n);
    void unmap();

    // The first override named exactly `name`, or null.
    static TQResourceOverride* findOverride(const char* name);
    // Sets or replaces the override of `name` with a copy of length bytes of
    // data; length -1 removes it (printing "... CLEARED"). The caller keeps
    // its data.
    static void override(const char* name, char* data, int length);
    // Patches bytes [offset, offset + length) of the existing override of
    // `name` from the same positions of data, an image of the whole asset.
    static void overrideRange(const char* name, char* data, int offset, int length);

    // Opens `path` for binary reading without waiting on a FIFO or a device:
    // null when it cannot be opened or is not a regular file (then
    // *notRegular is set), else the stream, with the file's size in *size.
    static FILE* openRegular(const char* path, int64_t* size, bool* notRegular = nullptr);

    // The asset folder that names are joined to, given at start-up (copied).
    static void setAssetFolder(const char* folder);
    // Joins `name` to the asset folder into `out` the way readers do. False,
    // with `out` unspecified, when no folder is set, the name climbs out of
    // the folder ("..") or the joined path would not fit: a cut path would
    // name some other file.
    static constexpr int PATH_CAPACITY = 2048;
    static bool fullPath(const char* name, char (&out)[PATH_CAPACITY]);
    static const char* getAssetFolder();

private:
    // Bounds every read of `n` bytes against the source; raises on a
    // negative size or a read past the end, leaving the position as it was.
    void require(int n) const;

    FILE* m_file;                   // null for an override or after CLOSE
    int32_t m_length;
    void* m_mapped;                 // block of the last map of a file
    TQResourceOverride* m_override; // the override being read, or null
    int64_t m_position;             // bytes consumed so far
    int64_t m_size;                 // bytes the file holds
    char m_path[PATH_CAPACITY];     // the full path, for messages
};
