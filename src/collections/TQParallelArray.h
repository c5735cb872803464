#pragma once

#include "collections/TQContainerAlloc.h"

#include <cstring>

// Three parallel columns with linear search over few rows (input state).
// The caller fills a row's columns after append.
template <typename A, typename B, typename C>
struct TQParallelArray {
    int count;
    int capacity;
    A* first;
    B* second;
    C* third;

    TQParallelArray() : count(0), capacity(0), first(nullptr), second(nullptr), third(nullptr) {}

    int append()
    {
        if (count == capacity) grow();
        return count++;
    }

    int searchColumn1(const A& value) const
    {
        for (int row = 0; row < count; ++row)
            if (first[row] == value) return row;
        return -1;
    }

    // No range test.
    B column2(int row) const { return second[row]; }

    // 0 becomes 16; otherwise capacity * 1.5, truncated.
    void grow()
    {
        int next = capacity == 0 ? 16 : (int)(capacity * 1.5);
        first = moved(first, next);
        second = moved(second, next);
        third = moved(third, next);
        capacity = next;
    }

private:
    template <typename T>
    T* moved(T* old, int next)
    {
        T* column = (T*)TQ_CONTAINER_ALLOC(sizeof(T) * (uint64_t)next);
        if (count) memcpy((void*)column, (const void*)old, sizeof(T) * (uint64_t)count);
        TQ_FREE(old);
        return column;
    }
};
