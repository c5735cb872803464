#pragma once

// Timelines (handle type 29): a component that so far carries nothing but its
// link to an entity. It follows the entity's lifecycle like every component
// and takes part in the frame update, with no properties and no per-frame
// work of its own. Nothing in scenes, the editor or the script bindings
// creates one yet.

#include "TQHandle.h"

struct TQTimelineImp {
    TQHandleDependencyPair pair; // own handle (type 29, value = index), entity
};

class TQTimeline {
public:
    static constexpr int MAX_TIMELINES = 32768;

    // Records 0 .. s_count - 1 are in use, dense and in creation order; each
    // own handle's value is its record index.
    static TQTimelineImp s_entries[MAX_TIMELINES];
    static int s_count;

    // The table is valid from program start; init empties it for a fresh
    // engine (and for tests).
    static void init();
    // Adds a timeline to an entity. A full table or a handle of another type
    // raises before anything changes.
    static TQHandle create(TQHandle entity);
    // Follows the entities: drops deleted timelines, keeps the rest dense.
    static void update();

    // Null when every record's handle resolves to it, else the broken rule.
    // For tests.
    static const char* check();
};
