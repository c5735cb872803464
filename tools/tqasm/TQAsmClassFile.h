/*
 * Gives the sizes and offsets of the class file's sections, plain structs for its records and
 * helpers that move little-endian values in and out of byte buffers. The structs list their fields
 * in file order, but the disassembler fills them field by field, so their layout in memory does
 * not matter.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Byte layout of a version-6 script class file, as the assembler writes it and
// the disassembler reads it. Little-endian, no padding between sections.

namespace tqasm {

const int CLASS_VERSION = 6;
const int HEADER_SIZE = 124;
const int VARIABLE_RECORD_SIZE = 16;
// One 4-byte name, four 2-byte fields and eight 4-byte fields: 4 + 8 + 32 = 44.
const int FUNCTION_RECORD_SIZE = 44;
const int LOCAL_DEFAULT_SIZE = 8;
const int EXCEPTION_ENTRY_SIZE = 4;
const int DEBUG_ENTRY_SIZE = 8;
const int JUMP_ENTRY_SIZE = 8;
const int PAIR_ENTRY_SIZE = 8;

// Header field offsets.
enum HeaderOffset {
    HDR_VERSION = 4,
    HDR_NAME = 8,
    HDR_PARENT = 16,
    // From here on eight 4-byte counts follow without a gap; the last starts at 120, which ends
    // the header at 124.
    HDR_STATIC_VARS = 92,
    HDR_MEMBER_VARS = 96,
    HDR_STATIC_FUNCS = 100,
    HDR_MEMBER_FUNCS = 104,
    HDR_PAIRS = 108,
    HDR_STRINGS = 112,
    HDR_STRING_BYTES = 116,
    HDR_CODE_BYTES = 120,
};

struct VariableRecord {
    uint32_t name = 0;
    uint32_t type = 0;
    uint32_t declared = 0;
    uint16_t reserved = 0;
    uint16_t storage = 0;
};

struct FunctionRecord {
    uint32_t name = 0;
    uint16_t minArgs = 0;
    uint16_t maxArgs = 0;
    uint16_t returns = 0;
    uint16_t reserved = 0;
    int32_t dataOffset = 0;
    int32_t dataLength = 0;
    int32_t params = 0;
    int32_t locals = 0;
    int32_t codeLength = 0;
    int32_t exceptionCount = 0;
    int32_t debugCount = 0;
    int32_t jumpCount = 0;
};

// Little-endian appends and patches on a growing byte vector.
struct ByteWriter {
    std::vector<uint8_t> bytes;

    void u8(uint32_t v) { bytes.push_back((uint8_t)v); }
    void u16(uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v);
        u16(v >> 16);
    }
    void u64(uint64_t v) {
        u32((uint32_t)v);
        u32((uint32_t)(v >> 32));
    }
    void raw(const void* data, size_t n) {
        const uint8_t* p = (const uint8_t*)data;
        bytes.insert(bytes.end(), p, p + n);
    }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    // Overwrites bytes already appended; offset + width must not exceed the current size.
    void put(size_t offset, uint64_t v, int width) {
        for (int i = 0; i < width; i++) bytes[offset + i] = (uint8_t)(v >> (8 * i));
    }
};

// Reads from the highest byte down, so 34 12 gives 0x1234. The result is zero-extended, and
// callers cast it to get a sign.
inline uint64_t readLE(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

} // namespace tqasm
