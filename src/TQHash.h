#pragma once

#include <cstdint>

// The engine's 32-bit string hash, shared by the string map and the asset
// database. It is FNV-1a over the bytes of a NUL-terminated string, but starts
// from 0 rather than the usual offset basis: the empty string hashes to 0, and
// stored hashes (asset.db buckets) depend on that start value, so it must not
// be "corrected".
class TQHash {
public:
    static uint32_t fnv1_cstr(const char* text);

    // The same hash, also giving the length of the string in bytes, so callers
    // that copy the string afterwards walk it once.
    static uint32_t fnv1_cstr(const char* text, int* length);

    // The same hash over `length` bytes that may include NULs (the script
    // VM's interned texts are keyed by length and bytes).
    static uint32_t fnv1(const void* data, int length);

    // One byte's step of the hash, for callers that hash while reading text
    // held in another form.
    static uint32_t fnv1_step(uint32_t hash, uint32_t byte) { return (hash ^ byte) * PRIME; }

private:
    static constexpr uint32_t PRIME = 16777619u;
};
