#include "TQStringMap.h"

#include "TQHash.h"
#include "TQMemory.h"
#include "collections/TQContainerAlloc.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

char* TQStringMap::s_strings;
int32_t TQStringMap::s_strings_capacity;
int32_t TQStringMap::s_strings_idx;
TQStringMap::Entry* TQStringMap::s_table[BUCKET_COUNT];
int32_t TQStringMap::s_string_count;

namespace {
struct RetiredPool {
    char* pool;
    RetiredPool* next;
};
RetiredPool* s_retired_pools;
} // namespace

void TQStringMap::init()
{
    if (!s_strings) {
        s_strings = (char*)TQ_CONTAINER_ALLOC(INITIAL_CAPACITY);
        s_strings_capacity = INITIAL_CAPACITY;
    }
    memset(s_strings, 0, s_strings_capacity);
    memset(s_table, 0, sizeof(s_table));
    s_strings_idx = 1;
    s_string_count = 0;
}

TQStringMap::Entry* TQStringMap::fetch(const char* key, bool create)
{
    if (!key) {
        fprintf(stderr, "TQStringMap::fetch NULL key \n");
        printStackTrace();
        TQ_RAISE("TQStringMap::fetch NULL key");
    }
    int n = 0;
    uint32_t hash = TQHash::fnv1_cstr(key, &n);
    Entry** bucket = &s_table[hash % BUCKET_COUNT];
    for (Entry* entry = *bucket; entry; entry = entry->next)
        if (entry->hash == hash && strcmp(s_strings + entry->id, key) == 0) return entry;
    if (!create) return nullptr;

    int32_t needed = s_strings_idx + n + 1;
    if (s_strings_capacity < needed) {
        int32_t capacity = s_strings_capacity * 3 / 2;
        if (capacity < needed) capacity = needed;
        char* pool = (char*)TQ_CONTAINER_ALLOC(capacity);
        memcpy(pool, s_strings, s_strings_idx);
        memset(pool + s_strings_idx, 0, capacity - s_strings_idx);
        // The old pool is kept on purpose (see the header), on a list so it
        // stays reachable rather than looking leaked.
        RetiredPool* retired = (RetiredPool*)TQ_CONTAINER_ALLOC(sizeof(RetiredPool));
        retired->pool = s_strings;
        retired->next = s_retired_pools;
        s_retired_pools = retired;
        s_strings = pool;
        s_strings_capacity = capacity;
    }
    Entry* entry = (Entry*)TQ_CONTAINER_ALLOC(sizeof(Entry));
    entry->hash = hash;
    entry->id = s_strings_idx;
    entry->handle = TQHandle::null;
    entry->next = *bucket;
    *bucket = entry;
    memcpy(s_strings + s_strings_idx, key, n + 1);
    s_strings_idx += n + 1;
    ++s_string_count;
    return entry;
}

bool TQStringMap::findASCII(const uint16_t* units, int count, Entry** entry)
{
    // TQHash::fnv1_cstr's hash, over the units read as bytes.
    uint32_t hash = 0;
    // Bits above 0x7F in a unit or in the unit less one: a unit above 127,
    // or 0. Gathered rather than tested per unit, off the hash's chain.
    uint32_t outside = 0;
    for (int i = 0; i < count; i++) {
        outside |= units[i] | (units[i] - 1u);
        hash = TQHash::fnv1_step(hash, units[i]);
    }
    if (outside & ~0x7Fu) return false;
    Entry* found = s_table[hash % BUCKET_COUNT];
    for (; found; found = found->next) {
        if (found->hash != hash) continue;
        const unsigned char* key = (const unsigned char*)s_strings + found->id;
        int i = 0;
        while (i < count && key[i] == units[i]) i++;
        if (i == count && key[i] == 0) break;
    }
    *entry = found;
    return true;
}

char* TQStringMap::keyToString(int id)
{
    if (id < 0 || id >= s_strings_idx) return s_strings;
    return s_strings + id;
}

TQStringMap::Entry* TQStringMap::entryOfId(int id)
{
    if (id <= 0 || id >= s_strings_idx) return nullptr;
    Entry* entry = fetch(s_strings + id, false);
    // An id inside another string reads as that string's tail, which may
    // be a string of its own with another id.
    return entry && entry->id == id ? entry : nullptr;
}

TQHandle TQStringMap::getHandle(int id)
{
    Entry* entry = entryOfId(id);
    return entry ? entry->handle : TQHandle::null;
}

void TQStringMap::clearHandleForKey(int id)
{
    Entry* entry = entryOfId(id);
    if (entry) entry->handle = TQHandle::null;
}

void TQStringMap::debug()
{
    printf("TQStringMap count: %d hash-size: %d\n", s_string_count, BUCKET_COUNT);
}
