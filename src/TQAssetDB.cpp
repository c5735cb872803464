#include "TQAssetDB.h"

#include "TQByteReader.h"
#include "TQHash.h"
#include "TQMemory.h"
#include "TQResourceFile.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

namespace {

// One (asset, key) pair. The texts point into s_string_data.
struct TQAssetDBEntry {
    uint32_t hash;   // fnv1 of the asset path XOR fnv1 of the key
    const char* asset;
    const char* key;
    const char* value;
    TQAssetDBEntry* next;
};

const char* const DB_NAME = "/asset.db";

// The file's string block, kept for the life of the table, and the table:
// chains of entries per bucket (hash modulo the bucket count). New entries go
// to the head of their chain, so for a key given twice the later one is
// found first.
char* s_string_data;
TQAssetDBEntry* s_table[TQAssetDB::BUCKETS];

uint32_t pairHash(const char* asset, const char* key)
{
    return TQHash::fnv1_cstr(asset) ^ TQHash::fnv1_cstr(key);
}

void clearTable()
{
    for (TQAssetDBEntry*& head : s_table) {
        while (head) {
            TQAssetDBEntry* next = head->next;
            TQ_FREE(head);
            head = next;
        }
    }
    TQ_FREE(s_string_data);
    s_string_data = nullptr;
}

// The string block of the file being read: an offset names a string when it
// lies inside the block and a NUL ends the string inside the block too.
struct StringBlock {
    const char* text;
    uint32_t size;
    int64_t lastNul;  // index of the block's last NUL, -1 if none

    const char* at(TQByteReader& in, uint32_t offset) const
    {
        if ((int64_t)offset > lastNul) {
            char reason[96];
            snprintf(reason, sizeof(reason), "no string at offset %u of the %u-byte string block", offset, size);
            in.fail(reason);
        }
        return text + offset;
    }
};

// Walks the asset records after the string block. The first walk only
// checks every count and offset, so that a corrupt file raises before the
// table is touched; the second, over the same bytes, fills the table.
void walkRecords(TQByteReader& in, const StringBlock& strings, bool fill)
{
    uint32_t assetCount = in.u32();
    in.require(assetCount, 8);
    for (uint32_t a = 0; a < assetCount; ++a) {
        const char* asset = strings.at(in, in.u32());
        uint32_t pairCount = in.u32();
        in.require(pairCount, 8);
        uint32_t assetHash = TQHash::fnv1_cstr(asset);
        for (uint32_t p = 0; p < pairCount; ++p) {
            const char* key = strings.at(in, in.u32());
            const char* value = strings.at(in, in.u32());
            if (!fill) continue;
            TQAssetDBEntry* e = (TQAssetDBEntry*)TQ_MALLOC(sizeof(TQAssetDBEntry));
            if (!e) {
                clearTable();
                TQ_RAISE("TQAssetDB out of memory reading %s", DB_NAME);
            }
            uint32_t hash = assetHash ^ TQHash::fnv1_cstr(key);
            TQAssetDBEntry*& head = s_table[hash % TQAssetDB::BUCKETS];
            *e = TQAssetDBEntry{hash, asset, key, value, head};
            head = e;
        }
    }
}

} // namespace

void TQAssetDB::init()
{
    clearTable();

    TQResourceFile file(DB_NAME, TQResourceFile::MEASURE);
    int length = file.getLength();
    TQByteReader in(file.map(length), (size_t)length, DB_NAME);

    uint32_t blockSize = in.u32();
    const char* block = (const char*)in.view(blockSize);
    size_t recordsStart = in.position();

    // The table outlives the reader (and any override the editor replaces
    // later), so it points into a copy of the block.
    char* copy = (char*)TQ_MALLOC(blockSize > 0 ? blockSize : 1);
    if (!copy) TQ_RAISE("TQAssetDB out of memory reading %s", DB_NAME);
    if (blockSize > 0) memcpy(copy, block, blockSize);
    StringBlock strings{copy, blockSize, (int64_t)blockSize - 1};
    while (strings.lastNul >= 0 && copy[strings.lastNul] != '\0') --strings.lastNul;

    try {
        walkRecords(in, strings, false);
    } catch (...) {
        TQ_FREE(copy);
        throw;
    }
    s_string_data = copy;
    in.seek(recordsStart);
    walkRecords(in, strings, true);
}

const char* TQAssetDB::get(const char* asset, const char* key)
{
    if (!asset || !key) return nullptr;
    uint32_t hash = pairHash(asset, key);
    for (TQAssetDBEntry* e = s_table[hash % BUCKETS]; e; e = e->next)
        if (e->hash == hash && strcmp(e->key, key) == 0 && strcmp(e->asset, asset) == 0) return e->value;
    return nullptr;
}

const char* TQAssetDB::getType(const char* asset)
{
    return get(asset, "type");
}
