#pragma once

#include "collections/TQContainerAlloc.h"

#include <new>

// A first-in-first-out queue with one heap node per element (notifications,
// asset reload requests). `init` makes it empty; an all-zero queue is empty
// too. Invariant: `head` and `tail` are both null exactly when it is empty.
template <typename T>
struct TQChunkQueue {
    struct Node {
        T value;
        Node* next;
    };

    Node* head;
    Node* tail;

    void init() { head = tail = nullptr; }

    bool isEmpty() const { return head == nullptr; }

    void enqueue(const T& value)
    {
        Node* node = (Node*)TQ_CONTAINER_ALLOC(sizeof(Node));
        new (&node->value) T(value);
        node->next = nullptr;
        if (tail) tail->next = node;
        else head = node;
        tail = node;
    }

    bool dequeue(T* out)
    {
        Node* node = head;
        if (!node) return false;
        *out = node->value;
        head = node->next;
        if (!head) tail = nullptr;
        node->value.~T();
        TQ_FREE(node);
        return true;
    }
};

// The same queue keeping its element count (input events).
template <typename T>
struct TQQueue {
    TQChunkQueue<T> queue;
    int count;

    TQQueue() : queue{nullptr, nullptr}, count(0) {}

    void enqueue(const T& value)
    {
        queue.enqueue(value);
        ++count;
    }

    bool dequeue(T* out)
    {
        if (!queue.dequeue(out)) return false;
        --count;
        return true;
    }
};
