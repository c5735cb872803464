#pragma once

#include <cstdint>

// Two growable buffers: TQStringBuilder for text (always NUL-terminated),
// TQDataBuilder for bytes. Neither has a constructor: set up by
// initWithCapacity, torn down by destroy. Before an append that does not fit,
// the capacity becomes max(capacity * 3 / 2, what the append needs).

struct TQStringBuilder {
    char* data;
    int32_t length; // characters, without the NUL
    int32_t capacity;

    void initWithCapacity(int capacity);
    void appendString(const char* text);
    void appendFloat(float value);
    void appendInt(int value);
    char* rawPointer() const { return data; }
    // The size of the text including its NUL.
    int getLength() const { return length + 1; }
    void debug() const;
    void destroy();
};

struct TQDataBuilder {
    uint8_t* data;
    int32_t length;
    int32_t capacity;

    void initWithCapacity(int capacity);
    void append(const void* bytes, uint64_t n);
    uint8_t* rawPointer() const { return data; }
    void destroy();
};
