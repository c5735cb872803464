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

// Names findASCII found lately, one per slot, so that a name looked up again
// (a script searching for the same names every frame) is checked against one
// key instead of being hashed: each of the hash's steps waits for the one
// before, while the check's loads and compares do not. The caller's hint
// picks the slot, and a slot is taken only when every unit equals its key,
// so it can never give another text's entry. Entries are never freed; init
// empties the slots with the table.
struct RecentName {
    TQStringMap::Entry* entry;
    int32_t id;    // the entry's, kept here to save a load on the check
    int32_t count; // length of the key, all of it one-byte units
};
constexpr int RECENT_SLOT_BITS = 6;
RecentName s_recent[1 << RECENT_SLOT_BITS];

// Four units read as one word.
uint64_t unitWord(const uint16_t* units)
{
    uint64_t word;
    memcpy(&word, units, 8);
    return word;
}

// Four key bytes spread into the layout unitWord gives four units of those
// values, on either byte order.
uint64_t byteWord(const char* key)
{
    uint32_t bytes;
    memcpy(&bytes, key, 4);
    uint64_t word = bytes;
    word = (word | word << 16) & 0x0000FFFF0000FFFFull;
    return (word | word << 8) & 0x00FF00FF00FF00FFull;
}

// Whether count units equal the first count bytes of key, compared four at a
// time: the first four and the last four (overlapping when count is not a
// multiple of four, and all of a name of up to eight), then those between.
// Every read stays within the count units and bytes.
bool sameUnits(const char* key, const uint16_t* units, int count)
{
    if (count < 4) {
        for (int i = 0; i < count; i++)
            if ((unsigned char)key[i] != units[i]) return false;
        return true;
    }
    uint64_t differ = (unitWord(units) ^ byteWord(key)) | (unitWord(units + count - 4) ^ byteWord(key + count - 4));
    for (int i = 4; i < count - 4; i += 4) differ |= unitWord(units + i) ^ byteWord(key + i);
    return differ == 0;
}
} // namespace

void TQStringMap::init()
{
    if (!s_strings) {
        s_strings = (char*)TQ_CONTAINER_ALLOC(INITIAL_CAPACITY);
        s_strings_capacity = INITIAL_CAPACITY;
    }
    memset(s_strings, 0, s_strings_capacity);
    memset(s_table, 0, sizeof(s_table));
    memset(s_recent, 0, sizeof(s_recent));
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

namespace {
// findASCII's search through the table, out of line so that a remembered
// name's path saves no registers for it.
__attribute__((noinline)) bool findHashed(const uint16_t* units, int count, TQStringMap::Entry** entry,
                                          RecentName* recent)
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
    TQStringMap::Entry* found = TQStringMap::s_table[hash % TQStringMap::BUCKET_COUNT];
    for (; found; found = found->next) {
        if (found->hash != hash) continue;
        const unsigned char* key = (const unsigned char*)TQStringMap::s_strings + found->id;
        int i = 0;
        while (i < count && key[i] == units[i]) i++;
        if (i == count && key[i] == 0) break;
    }
    if (found && recent) *recent = RecentName{found, found->id, count};
    *entry = found;
    return true;
}
} // namespace

bool TQStringMap::findASCII(const uint16_t* units, int count, uint32_t hint, Entry** entry)
{
    RecentName* recent = nullptr;
    if (count > 0) {
        recent = &s_recent[(hint * 0x9E3779B1u) >> (32 - RECENT_SLOT_BITS)];
        // Units equal to a key of one-byte characters are 1..127 themselves.
        if (recent->entry && recent->count == count && sameUnits(s_strings + recent->id, units, count)) {
            *entry = recent->entry;
            return true;
        }
    }
    return findHashed(units, count, entry, recent);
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
