#pragma once

#include <cstddef>
#include <cstdint>

// The one bounds-checked reader of binary formats. It owns a cursor over a
// block of bytes it does not own; every read goes through it and a read that
// does not fit in what remains raises one error naming the data and the
// reason: "<name>: truncated data (need N bytes at offset O of S)".
// Loaders check magic, version and sizes first, and bound every count with
// `fits` (by the remaining bytes) before allocating anything.
//
// Values are little-endian, as every engine format is.

class TQByteReader {
public:
    TQByteReader(const void* data, size_t size, const char* name)
        : m_data((const uint8_t*)data), m_size(size), m_pos(0), m_name(name) {}

    size_t size() const { return m_size; }
    size_t position() const { return m_pos; }
    size_t remaining() const { return m_size - m_pos; }
    const char* name() const { return m_name; }

    uint8_t u8();
    int8_t i8() { return (int8_t)u8(); }
    uint16_t u16();
    int16_t i16() { return (int16_t)u16(); }
    uint32_t u32();
    int32_t i32() { return (int32_t)u32(); }
    uint64_t u64();
    float f32();
    double f64();

    // Copies `n` bytes out, or points at them without copying.
    void bytes(void* out, size_t n);
    const uint8_t* view(size_t n);
    void skip(size_t n) { view(n); }
    // Moves the cursor to an absolute offset within the data (the end allowed).
    void seek(size_t offset);

    // True when `count` records of `recordSize` bytes fit in what remains
    // (overflow-safe); use it to bound counts before allocating.
    bool fits(uint64_t count, uint64_t recordSize) const;
    // Raises the reader's error unless `count` records fit.
    void require(uint64_t count, uint64_t recordSize);

    // Raises "<name>: <reason>" as a native error from the reader's location.
    [[noreturn]] void fail(const char* reason) const;

private:
    const uint8_t* take(size_t n);

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos;
    const char* m_name;
};
