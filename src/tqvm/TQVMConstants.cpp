// Interned strings and name pairs. Both tables only grow until the instance
// is re-initialised, so ids are stable and compared as plain integers.

#include "TQAssert.h"
#include "TQHash.h"
#include "tqvm/TQVMImp.h"

#include <cstdio>
#include <cstring>

namespace tqvm {

// ---------------------------------------------------------------------------
// Strings

uint32_t VMImp::hashString(const char* data, int length)
{
    // The length is explicit, so the text needs no terminating 0. Every stored entry keeps this
    // hash, and checkConstants recomputes it to verify the table.
    return TQHash::fnv1(data, length);
}

// Compares hash and length first, so the bytes are read only for a likely match. On a miss *id is
// left untouched, and the return value is what tells a miss from id 0.
bool VMImp::findString(const char* text, int length, uint32_t* id)
{
    uint32_t hash = hashString(text, length);
    for (StringEntry* e = m_stringBuckets[hash % TQVM_HASH_BUCKETS]; e; e = e->next) {
        if (e->hash != hash || e->length != length) continue;
        if (memcmp(m_stringBytes.getPointer((int32_t)*m_stringOffsets[(int32_t)e->id]), text, (size_t)length) == 0) {
            *id = e->id;
            return true;
        }
    }
    return false;
}

// Returns the existing id, or interns the text when `create` is set. A miss without `create`
// returns 0, which is also the id of the first string interned, so a caller that must tell the two
// apart uses findString.
uint32_t VMImp::constantString(const char* text, int length, bool create)
{
    uint32_t id = 0;
    if (findString(text, length, &id) || !create) return id;
    uint32_t hash = hashString(text, length);

    // The text may itself live in the byte area (a name obtained with
    // getStringForId), which moves when it grows: remember where it was.
    const char* area = m_stringBytes.getPointer(0);
    bool inside = m_stringBytes.data && text >= area && text < area + m_stringBytes.count;
    int32_t sourceOffset = inside ? (int32_t)(text - area) : 0;

    id = (uint32_t)m_stringOffsets.alloc(1);
    // One extra byte holds the terminator: with 10 bytes in use, "abc" gets offset 10, its 0 lands
    // at byte 13, and the count becomes 14.
    int32_t offset = m_stringBytes.alloc(length + 1);
    *m_stringOffsets[(int32_t)id] = (uint32_t)offset;
    char* dest = m_stringBytes.getPointer(offset);
    // The alloc above may have freed the block `text` pointed into, so an inside source is found
    // again from its offset in the current block.
    memcpy(dest, inside ? m_stringBytes.getPointer(sourceOffset) : text, (size_t)length);
    dest[length] = 0;

    StringEntry* entry = (StringEntry*)TQVM_MALLOC(sizeof(StringEntry));
    StringEntry** bucket = &m_stringBuckets[hash % TQVM_HASH_BUCKETS];
    *entry = StringEntry{id, hash, length, *bucket};
    *bucket = entry;
    return id;
}

// The pointer lasts only until interning another string grows the byte area; keep the id instead.
// An id past the table gives null.
const char* VMImp::getStringForId(uint32_t id)
{
    if (id >= (uint32_t)m_stringOffsets.count) return nullptr;
    return m_stringBytes.getPointer((int32_t)*m_stringOffsets[(int32_t)id]);
}

// Frees the hash chains only; the offsets and the text bytes are not touched here.
void VMImp::constantStringReinit()
{
    for (uint32_t b = 0; b < TQVM_HASH_BUCKETS; b++) {
        for (StringEntry* e = m_stringBuckets[b]; e;) {
            StringEntry* next = e->next;
            TQVM_FREE(e);
            e = next;
        }
        m_stringBuckets[b] = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Pairs

uint32_t VMImp::constantPair(uint32_t first, uint32_t second, bool create)
{
    // XOR ignores order, so (3, 5) and (5, 3) share a bucket; the ordered comparison below keeps
    // them distinct.
    PairEntry** bucket = &m_pairBuckets[(first ^ second) % TQVM_HASH_BUCKETS];
    for (PairEntry* e = *bucket; e; e = e->next)
        if (e->first == first && e->second == second) return e->id;
    // The lookups in findModule, moduleToPair and validatePair all read 0 as "no such pair".
    if (!create) return 0;

    // A pair's id indexes both m_items and m_pairEntries, so the two must grow in step. Allocating
    // from one alone anywhere else would make the next new pair end in the fatal error below.
    int32_t itemIndex = m_items.alloc(1);
    int32_t entryIndex = m_pairEntries.alloc(1);
    if (itemIndex != entryIndex) {
        printf("constantPair something weird happened\n");
        dieAPainfullDeath("constantPair critical failure");
    }
    PairEntry* entry = (PairEntry*)TQVM_MALLOC(sizeof(PairEntry));
    *entry = PairEntry{first, second, (uint32_t)itemIndex, *bucket};
    *bucket = entry;
    *m_items[itemIndex] = nullptr;
    *m_pairEntries[entryIndex] = entry;
    return (uint32_t)itemIndex;
}

// The ids are zeroed before the range check, so a caller that ignores the return value, as
// stackTrace does, still has defined ids to look up.
bool VMImp::explodeConstantPair(uint32_t pair, uint32_t out[2])
{
    out[0] = out[1] = 0;
    if (pair >= (uint32_t)m_pairEntries.count) return false;
    PairEntry* entry = *m_pairEntries[(int32_t)pair];
    out[0] = entry->first;
    out[1] = entry->second;
    return true;
}

void VMImp::constantPairDebug(uint32_t pair, int)
{
    for (uint32_t b = 0; b < TQVM_HASH_BUCKETS; b++)
        for (PairEntry* e = m_pairBuckets[b]; e; e = e->next)
            if (e->id == pair) {
                printf("\tconstantPairDebug '%s' '%s'\n", getStringForId(e->first), getStringForId(e->second));
                return;
            }
}

// Null means either a pair outside the table or a pair that has no item yet.
Item* VMImp::getItem(uint32_t pair)
{
    if (pair >= (uint32_t)m_items.count) return nullptr;
    return *m_items[(int32_t)pair];
}

// The pair must already exist. The item it held before is overwritten and not freed, so its
// ownership has to be settled by the caller.
void VMImp::setItem(uint32_t pair, Item* item)
{
    TQ_ASSERT(pair < (uint32_t)m_items.count);
    *m_items[(int32_t)pair] = item;
}

// A class is stored under the pair (its name, 0). This neither interns nor loads anything, and it
// rejects a pair whose item is of another kind.
Module* VMImp::findModule(uint32_t nameId)
{
    uint32_t pair = constantPair(nameId, 0, false);
    Item* item = pair ? getItem(pair) : nullptr;
    return (item && item->kind == ITEM_MODULE) ? (Module*)item : nullptr;
}

// Success means the name and its pair exist; the item is not looked at, so unlike findModule this
// does not prove that a module is there. On failure *out is 0.
int VMImp::moduleToPair(const char* className, uint32_t* out)
{
    *out = 0;
    uint32_t nameId;
    if (!className || !*className || !findString(className, (int)strlen(className), &nameId)) return 1;
    uint32_t pair = constantPair(nameId, 0, false);
    if (!pair) return 1;
    *out = pair;
    return 0;
}

// Loads the class, then accepts an item of either kind; passing the same kind twice allows just
// that one. kindA alone decides whether memberName is used, and *out is written only on success.
int VMImp::validatePair(const char* className, const char* memberName, int kindA, int kindB, Item** out)
{
    int rc = loadModule(className);
    // Scaling keeps the loader's code beside this one: rc 3 reports 768 + ERR_PAIR_LOAD.
    if (rc) return errorOccurred(rc * 256 + ERR_PAIR_LOAD);

    uint32_t classId, memberId = 0;
    if (!findString(className, (int)strlen(className), &classId)) return errorOccurred(ERR_PAIR_NOT_LOADED);
    // A class is its pair with the empty member name, so kind 5 ignores the
    // member; otherwise the empty name (id 0) counts as never interned.
    if (kindA != ITEM_MODULE) {
        memberId = memberName ? constantString(memberName, (int)strlen(memberName), false) : 0;
        if (!memberId) return errorOccurred(ERR_PAIR_NOT_LOADED);
    }
    uint32_t pair = constantPair(classId, memberId, false);
    Item* item = pair ? getItem(pair) : nullptr;
    if (!item || (item->kind != kindA && item->kind != kindB)) return errorOccurred(ERR_PAIR_KIND);
    *out = item;
    return 0;
}

// The static data must still be allocated here, since the engine handles are read out of it.
void VMImp::constantPairReinit()
{
    // Engine handles held by statics go back to the host before the records
    // that say where they are disappear.
    for (uint32_t b = 0; b < TQVM_HASH_BUCKETS; b++) {
        for (PairEntry* e = m_pairBuckets[b]; e;) {
            PairEntry* next = e->next;
            Item* item = getItem(e->id);
            if (item && item->kind != ITEM_MODULE && item->kind != ITEM_STRING_CONSTANT) {
                Variable* v = (Variable*)item;
                if (item->kind == ITEM_STATIC_VARIABLE && v->getStorageClass() == STORAGE_ENGINE_REF) {
                    int32_t* slot = m_staticData.i32(v->location);
                    m_config.swap_ref_32(asInstance(), *slot, 0, false);
                    *slot = 0;
                }
                // Clearing the slot without freeing the record leaves only modules and string
                // constants for the last loop to release.
                setItem(e->id, nullptr);
            }
            if (e->id < (uint32_t)m_pairEntries.count) *m_pairEntries[(int32_t)e->id] = nullptr;
            TQVM_FREE(e);
            e = next;
        }
        m_pairBuckets[b] = nullptr;
    }
    // Runs from the newest pair to the oldest, and empties each slot so that no pair keeps a
    // pointer to a freed item.
    for (int32_t pair = m_items.count - 1; pair >= 0; pair--) {
        Item* item = *m_items[pair];
        if (item && item->kind == ITEM_MODULE) freeModule((Module*)item);
        else if (item) TQVM_FREE(item);
        *m_items[pair] = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Invariants

void VMImp::checkConstants()
{
    // Counting the chained entries and comparing with the table size shows that no string was lost
    // from its chain or linked twice.
    int32_t strings = 0;
    for (uint32_t b = 0; b < TQVM_HASH_BUCKETS; b++) {
        for (StringEntry* e = m_stringBuckets[b]; e; e = e->next, strings++) {
            TQ_ASSERT(e->id < (uint32_t)m_stringOffsets.count);
            const char* text = getStringForId(e->id);
            // The strict comparison leaves room for the terminator: offset 10 with length 3 needs
            // a count of at least 14. The 64-bit sum cannot wrap.
            TQ_ASSERT(*m_stringOffsets[(int32_t)e->id] + (int64_t)e->length < m_stringBytes.count);
            TQ_ASSERT(text[e->length] == 0);
            TQ_ASSERT(e->hash == hashString(text, e->length) && e->hash % TQVM_HASH_BUCKETS == b);
        }
    }
    TQ_ASSERT(strings == m_stringOffsets.count);

    int32_t pairs = 0;
    TQ_ASSERT(m_items.count == m_pairEntries.count);
    for (uint32_t b = 0; b < TQVM_HASH_BUCKETS; b++) {
        for (PairEntry* e = m_pairBuckets[b]; e; e = e->next, pairs++) {
            // Chain and table must agree both ways: the slot at an entry's id points back to that
            // same entry.
            TQ_ASSERT(e->id < (uint32_t)m_pairEntries.count && *m_pairEntries[(int32_t)e->id] == e);
            TQ_ASSERT((e->first ^ e->second) % TQVM_HASH_BUCKETS == b);
        }
    }
    TQ_ASSERT(pairs == m_pairEntries.count);
}

} // namespace tqvm
