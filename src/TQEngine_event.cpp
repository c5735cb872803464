// The input event queue: the front ends queue four-integer events at any
// time; the next update takes them in order.

#include "TQEngine.h"

#include "collections/TQChunkQueue.h"

namespace {

// Pending input events, oldest first. No lock: the front ends queue from the
// thread that drives the engine.
TQQueue<TQEngineEvent> s_events;

} // namespace

void TQEngine_event(int kind, int a, int b, int c)
{
    s_events.enqueue(TQEngineEvent{kind, a, b, c});
}

bool TQEngine_dequeueEvent(TQEngineEvent* out)
{
    return s_events.dequeue(out);
}

void TQEngine_processEvent(int, int, int, int)
{
    // Pointer hover and dispatch need the input state, colliders, cameras and
    // script components; until those exist an event has nothing to reach.
}
