#pragma once

#include <cstdint>

// The asset database: key and value strings attached to asset paths, read
// once at the end of start-up from "/asset.db" in the asset folder (through
// the resource reader, so the editor can override it). The sound loader asks
// it whether a sound streams from disk ("stream" = "1"). The engine only
// reads the file; tools/assetdb writes it.
//
// File layout, integers unsigned 32-bit little-endian:
//   block size, then that many bytes of NUL-terminated strings;
//   asset count, then per asset: name offset, pair count n,
//   then n pairs of (key offset, value offset).
// Offsets are byte offsets into the string block.
class TQAssetDB {
public:
    // Reads the file and fills the table, replacing what an earlier init
    // read. Raises the reader's "File not found" error when the file is
    // missing, and "/asset.db: ..." when it is truncated or an offset or
    // count does not fit; the table is then left empty.
    static void init();

    // The value stored for `key` of `asset` (both compared exactly, case
    // included), or null. When a file gives the same key twice for an asset,
    // the later value wins.
    static const char* get(const char* asset, const char* key);
    // get(asset, "type").
    static const char* getType(const char* asset);

    // Number of buckets of the table.
    static constexpr uint32_t BUCKETS = 7614;
};
