#pragma once

// Save files: the engine's store for script data. A script hands over a key
// and a tqlang.ByteArray; the bytes in use are kept in "<asset folder>/<key>.save"
// exactly as they were, with nothing else in the file (later runs and the
// scripts rely on that format), and load back into a new byte array.
//
// A key is at most 255 bytes of 0-9, A-Z, a-z and underscore; the empty key
// is valid and names ".save". Any other key raises "Invalid key '<key>'" and
// touches no file.
//
// A save never loses the previous one: the bytes go to a temporary file in
// the asset folder, under a name no key's file can have, which is written,
// synced and closed, each step checked, and then renamed over the save. On
// any failure the temporary file is removed, the old save stays, and save
// returns false. Two saves of one key at once leave one of them whole.
//
// The operations keep no state and take no locks; they run on the calling
// script's thread, the worker script's included.

#include "tqvm/TQVM.h"

#include <cstddef>
#include <cstdint>

class TQPersistence {
public:
    // The steps of a save, and the moment a load has measured its file, for
    // the test seam.
    enum Step { STEP_CREATE, STEP_WRITE, STEP_SYNC, STEP_CLOSE, STEP_RENAME, STEP_LOAD_MEASURED };

    // Raises for a null byte array ("TQPersistence::save null ByteArray
    // passed"), an invalid key, an object whose "m_data" or "m_length"
    // cannot be read ("TQPersistence::load failure") and a negative
    // "m_length"; false when the file could not be written.
    static bool save(const char* key, tqvm::Box byteArray);
    // The first `length` bytes of `data` as the key's save; false, with the
    // old save kept, when any step fails.
    static bool saveBytes(const char* key, const uint8_t* data, size_t length);
    // The new byte array, or null when there is no file. A file that cannot
    // be read whole raises "damaged save file '<key>': <reason>".
    static void load(const char* key, tqvm::Box* result);
    static bool exists(const char* key);
    // A missing file is not an error.
    static void remove(const char* key);

    // Test seam: called before each step of a save, true making that step
    // fail, and between a load's measuring and reading (its result is not
    // used). Null for none. Returns the previous one.
    typedef bool (*FailHook)(int step);
    static FailHook setFailHook(FailHook hook);
};

// True when the key has at most 255 bytes, each a letter, a digit or an
// underscore.
bool TQPersistence_validateKey(const char* key);
