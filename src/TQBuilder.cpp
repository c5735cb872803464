/*
 * Grows a text buffer and a byte buffer through one shared helper, reserve, which swaps the block
 * for a larger one before an append writes. Pointers from rawPointer are therefore good only until
 * the next append that grows the block, or destroy.
 */
#include "TQBuilder.h"

#include "TQMemory.h"
#include "collections/TQContainerAlloc.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

namespace {

// Makes room for `needed` bytes in a block holding `used` bytes.
void reserve(void** data, int32_t* capacity, int32_t used, uint64_t needed)
{
    if (needed > INT32_MAX) TQ_RAISE("Exceeded builder capacity");
    if ((uint64_t)*capacity >= needed) return;
    // Computed in 64 bits, since capacity * 3 can pass INT32_MAX. From 10, a need of 11 gives 15
    // and a need of 40 gives 40; from 1, half as much again is still 1, so the need of 2 wins.
    int64_t grown = (int64_t)*capacity * 3 / 2;
    int32_t next = grown > (int64_t)needed ? (int32_t)(grown > INT32_MAX ? INT32_MAX : grown)
                                           : (int32_t)needed;
    void* block = TQ_CONTAINER_ALLOC(next);
    if (used) memcpy(block, *data, used);
    TQ_FREE(*data);
    *data = block;
    *capacity = next;
}

} // namespace

void TQStringBuilder::initWithCapacity(int initial)
{
    // One byte at least: the text is never without its NUL.
    capacity = initial > 0 ? initial : 1;
    data = (char*)TQ_CONTAINER_ALLOC(capacity);
    data[0] = '\0';
    length = 0;
}

void TQStringBuilder::appendString(const char* text)
{
    size_t n = strlen(text);
    reserve((void**)&data, &capacity, length + 1, (uint64_t)length + n + 1);
    // Copies the new NUL over the old one.
    memcpy(data + length, text, n + 1);
    length += (int32_t)n;
}

void TQStringBuilder::appendFloat(float value)
{
    // The largest float prints 39 digits, a point and six decimals, which fits with sign and NUL.
    char text[64];
    snprintf(text, sizeof text, "%f", value);
    appendString(text);
}

void TQStringBuilder::appendInt(int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    appendString(text);
}

void TQStringBuilder::debug() const
{
    printf("%s\n", data);
}

void TQStringBuilder::destroy()
{
    TQ_FREE(data);
    data = nullptr;
    length = capacity = 0;
}

void TQDataBuilder::initWithCapacity(int initial)
{
    capacity = initial > 0 ? initial : 0;
    data = (uint8_t*)TQ_CONTAINER_ALLOC(capacity);
    length = 0;
}

void TQDataBuilder::append(const void* bytes, uint64_t n)
{
    reserve((void**)&data, &capacity, length, (uint64_t)length + n);
    if (n) memcpy(data + length, bytes, n);
    length += (int32_t)n;
}

void TQDataBuilder::destroy()
{
    TQ_FREE(data);
    data = nullptr;
    length = capacity = 0;
}
