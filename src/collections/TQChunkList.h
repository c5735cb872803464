#pragma once

#include "collections/TQContainerAlloc.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>

// A doubly linked list with one heap node per element: the per-entity list of
// children and components. It has no constructor on purpose: an all-zero list
// is a valid empty list, so records that embed one are ready once zeroed.
//
// Invariants: `first`/`last` are both null exactly when `count` is 0;
// `iterators` counts the live TQChunkListIterator objects over this list.
// While one is live the list may change only through that iterator's itDelete
// (and only when it is the sole one), because an iterator holds a pointer to
// the node it returns next.
//
// The second template argument is carried for the users' instantiation
// (`TQChunkList<TQHandle, TQHandle>`); the element is the first.
template <typename T, typename K = T>
struct TQChunkList {
    struct Node {
        T value;
        Node* next;
        Node* prev;
    };

    Node* first;
    Node* last;
    int count;
    int iterators;

    Node* append(const T& value)
    {
        Node* node = (Node*)TQ_CONTAINER_ALLOC(sizeof(Node));
        node->value = value;
        node->next = nullptr;
        node->prev = last;
        if (last) last->next = node;
        else first = node;
        last = node;
        ++count;
        return node;
    }

    Node* getHead() const { return first; }

    // Unlinks and frees one node of this list. Not guarded against live
    // iterators: during a walk, delete through the iterator instead.
    void __remove(Node* node)
    {
        if (node->prev) node->prev->next = node->next;
        else first = node->next;
        if (node->next) node->next->prev = node->prev;
        else last = node->prev;
        TQ_FREE(node);
        --count;
    }

    void clear()
    {
        if (iterators > 0) TQ_RAISE("Clearing a chunk list that's being iterated on");
        Node* node = first;
        while (node) {
            Node* next = node->next;
            TQ_FREE(node);
            node = next;
        }
        first = last = nullptr;
        count = 0;
        iterators = 0;
    }

    // Walks the links both ways and checks them against `count`; null when
    // sound, else the broken rule. For tests.
    const char* check() const
    {
        int n = 0;
        const Node* prev = nullptr;
        for (const Node* node = first; node; node = node->next) {
            if (node->prev != prev) return "node's prev does not point at its predecessor";
            if (++n > count) return "more nodes than count";
            prev = node;
        }
        if (prev != last) return "last does not point at the final node";
        if (n != count) return "fewer nodes than count";
        if (iterators < 0) return "negative iterator count";
        return nullptr;
    }
};

// Walks a TQChunkList. It saves the successor before handing out a node, so
// deleting the node just returned (itDelete) is safe and the walk goes on
// with its successor.
template <typename T, typename K = T>
class TQChunkListIterator {
public:
    using List = TQChunkList<T, K>;
    using Node = typename List::Node;

    explicit TQChunkListIterator(List* list) : m_list(list)
    {
        ++m_list->iterators;
        reset();
    }
    ~TQChunkListIterator() { --m_list->iterators; }
    TQChunkListIterator(const TQChunkListIterator&) = delete;
    TQChunkListIterator& operator=(const TQChunkListIterator&) = delete;

    void reset()
    {
        m_next = m_list->first;
        m_current = nullptr;
    }

    bool hasNext() const { return m_next != nullptr; }

    Node* next()
    {
        m_current = m_next;
        if (m_next) m_next = m_next->next;
        return m_current;
    }

    // Removes the node last returned by next(). Another live iterator could
    // hold that node as its next one, so deletion needs this to be the only
    // iterator. Without a current node (none returned yet, or already
    // deleted) it does nothing.
    void itDelete()
    {
        if (m_list->iterators != 1) {
            printf("Deletion with multiple active iterators");
            TQ_RAISE("Deletion with multiple active iterators");
        }
        if (!m_current) return;
        m_list->__remove(m_current);
        m_current = nullptr;
    }

private:
    List* m_list;
    Node* m_next;
    Node* m_current;
};
