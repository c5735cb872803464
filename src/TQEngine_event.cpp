// The input event queue: the front ends queue four-integer events at any
// time; the next update takes them in order.

#include "TQEngine.h"

#include "TQMemory.h"
#include "tqvm/TQNativeError.h"

namespace {

// Pending input events, oldest first, in a singly linked FIFO whose nodes
// come from the counted allocator. No lock: the front ends queue from the
// thread that drives the engine.
struct EventNode {
    TQEngineEvent event;
    EventNode* next;
};

EventNode* s_events_head = nullptr;
EventNode* s_events_tail = nullptr;

} // namespace

void TQEngine_event(int kind, int a, int b, int c)
{
    EventNode* node = (EventNode*)TQ_MALLOC(sizeof(EventNode));
    if (!node) TQ_RAISE("TQEngine_event: out of memory");
    node->event = TQEngineEvent{kind, a, b, c};
    node->next = nullptr;
    if (s_events_tail) s_events_tail->next = node;
    else s_events_head = node;
    s_events_tail = node;
}

bool TQEngine_dequeueEvent(TQEngineEvent* out)
{
    EventNode* node = s_events_head;
    if (!node) return false;
    *out = node->event;
    s_events_head = node->next;
    if (!s_events_head) s_events_tail = nullptr;
    TQ_FREE(node);
    return true;
}

void TQEngine_processEvent(int, int, int, int)
{
    // Pointer hover and dispatch need the input state, colliders, cameras and
    // script components; until those exist an event has nothing to reach.
}
