#pragma once

#include "TQHandle.h"

#include <cstdint>

// The engine's one table of interned strings. Every distinct string gets a
// stable integer id, its byte offset in the string pool, which records store
// instead of text; beside each string the map keeps one cached handle, the
// asset loaded from that path (how loaders find an asset already loaded and
// how reload finds the asset of a path).
//
// The pool holds all strings back to back, each followed by NUL. Offset 0
// holds a lone NUL, so id 0 reads as the empty string (what a zeroed name
// field shows); the empty string looked up through fetch gets an entry and an
// id of its own like any other string. Entries and pools are never freed:
// when the pool grows, the old block stays, so text pointers handed out
// earlier keep reading the same text, and ids stay valid because the new
// pool holds every string at the same offset.
//
// Main thread only.
class TQStringMap {
public:
    struct Entry {
        uint32_t hash;
        int32_t id;
        TQHandle handle; // the cached asset; null when created
        Entry* next;     // next entry of the same bucket
    };

    static constexpr int BUCKET_COUNT = 293;
    static constexpr int INITIAL_CAPACITY = 1024;

    static char* s_strings;
    static int32_t s_strings_capacity;
    static int32_t s_strings_idx;
    static Entry* s_table[BUCKET_COUNT];
    static int32_t s_string_count;

    static void init();
    // The entry of key; created when absent and create is true, else null.
    // A null key is refused with a native error.
    static Entry* fetch(const char* key, bool create);
    static int fetchId(const char* key) { return fetch(key, true)->id; }
    // The entry of a text held as UTF-16 code units, never adding, for script
    // strings read without converting them first: when every unit is 1..127
    // its UTF-8 bytes are the units themselves, so they are hashed and
    // compared as they are. False, with *entry untouched, when a unit is
    // outside that range: the caller converts the text and uses fetch.
    // The last texts found are remembered and checked first, each under
    // the caller's hint, a number that is mostly the same when the text is
    // (the script string's handle); any hint gives the right entry.
    static bool findASCII(const uint16_t* units, int count, uint32_t hint, Entry** entry);
    // The text of an id in the current pool; an id outside the pool reads as
    // the empty string.
    static char* keyToString(int id);
    static TQHandle getHandle(int id);
    static void clearHandleForKey(int id);
    static void debug();

private:
    static Entry* entryOfId(int id);
};
