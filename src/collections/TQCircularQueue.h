#pragma once

#include "collections/TQContainerAlloc.h"

#include <type_traits>

// A ring queue of values that doubles when full (the scene preloader's
// queue). Elements are copied bytewise when the ring grows, so they must be
// trivially copyable. Invariant: `m_size` elements sit from `readIndex`
// onwards, modulo the capacity, and `writeIndex` is where the next one goes.
template <typename T>
struct TQCircularQueue {
    static_assert(std::is_trivially_copyable<T>::value, "ring elements are moved bytewise");

    T* items;
    int capacity;
    int m_size;
    int writeIndex;
    int readIndex;

    // A capacity below 1 becomes 1: doubling an empty ring would leave it
    // empty and the first store would land outside it.
    void init(int initial)
    {
        capacity = initial > 0 ? initial : 1;
        items = (T*)TQ_CONTAINER_ALLOC(sizeof(T) * (uint64_t)capacity);
        m_size = writeIndex = readIndex = 0;
    }

    void destroy()
    {
        TQ_FREE(items);
        items = nullptr;
        capacity = m_size = writeIndex = readIndex = 0;
    }

    void enqueue(const T& value)
    {
        if (m_size + 1 > capacity) {
            T* grown = (T*)TQ_CONTAINER_ALLOC(sizeof(T) * 2 * (uint64_t)capacity);
            for (int i = 0; i < m_size; ++i) grown[i] = items[(readIndex + i) % capacity];
            TQ_FREE(items);
            items = grown;
            capacity *= 2;
            readIndex = 0;
            writeIndex = m_size;
        }
        items[writeIndex] = value;
        writeIndex = (writeIndex + 1) % capacity;
        ++m_size;
    }

    bool dequeue(T* out)
    {
        if (m_size == 0) return false;
        *out = items[readIndex];
        readIndex = (readIndex + 1) % capacity;
        --m_size;
        return true;
    }

    // The i-th oldest element; no range test.
    T* peek(int i) { return &items[(readIndex + i) % capacity]; }

    int size() const { return m_size; }
};
