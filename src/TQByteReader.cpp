/*
 * Funnels each read through take, which checks the bounds and only then moves the cursor, so a
 * read that raises leaves the position unchanged.
 */
#include "TQByteReader.h"

#include "tqvm/TQNativeError.h"

#include <cstring>

const uint8_t* TQByteReader::take(size_t n)
{
    // The cursor never passes the end, so the subtraction cannot wrap, whereas m_pos + n could for
    // a huge n.
    if (n > m_size - m_pos)
        TQ_RAISE("%s: truncated data (need %zu bytes at offset %zu of %zu)", m_name, n, m_pos, m_size);
    const uint8_t* p = m_data + m_pos;
    m_pos += n;
    return p;
}

uint8_t TQByteReader::u8()
{
    return *take(1);
}

uint16_t TQByteReader::u16()
{
    const uint8_t* p = take(2);
    // Bytes 34 12 (hex) give 0x1234 on a host of either byte order.
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t TQByteReader::u32()
{
    const uint8_t* p = take(4);
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint64_t TQByteReader::u64()
{
    // Two statements, so that the low half is surely read first.
    uint64_t lo = u32();
    uint64_t hi = u32();
    return lo | (hi << 32);
}

float TQByteReader::f32()
{
    uint32_t bits = u32();
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

double TQByteReader::f64()
{
    uint64_t bits = u64();
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

void TQByteReader::bytes(void* out, size_t n)
{
    const uint8_t* p = take(n);
    if (n) memcpy(out, p, n);
}

const uint8_t* TQByteReader::view(size_t n)
{
    return take(n);
}

void TQByteReader::seek(size_t offset)
{
    if (offset > m_size) TQ_RAISE("%s: offset %zu outside data of %zu bytes", m_name, offset, m_size);
    m_pos = offset;
}

bool TQByteReader::fits(uint64_t count, uint64_t recordSize) const
{
    if (recordSize == 0) return true;
    // Divides because count * recordSize could overflow. With 20 bytes left, two 8-byte records
    // fit and three do not.
    return count <= remaining() / recordSize;
}

void TQByteReader::require(uint64_t count, uint64_t recordSize)
{
    if (!fits(count, recordSize))
        TQ_RAISE("%s: count %llu of %llu-byte records exceeds the %zu bytes left", m_name,
                 (unsigned long long)count, (unsigned long long)recordSize, remaining());
}

void TQByteReader::fail(const char* reason) const
{
    TQ_RAISE("%s: %s", m_name, reason);
}
