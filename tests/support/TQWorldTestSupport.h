#pragma once

// Helpers for the tests of entities, timelines and cameras: a fresh world,
// one entity update with its counters, and a stand-in component type whose
// notifications are recorded.

#include "TQEntity.h"
#include "TQHandle.h"

#include <gtest/gtest.h>

#include <vector>

struct TQUpdateCounts {
    int rebuilt;
    int concatenated;
    int active;
    bool operator==(const TQUpdateCounts& o) const
    {
        return rebuilt == o.rebuilt && concatenated == o.concatenated && active == o.active;
    }
};

inline std::ostream& operator<<(std::ostream& os, const TQUpdateCounts& c)
{
    return os << "{rebuilt " << c.rebuilt << ", concatenated " << c.concatenated << ", active "
              << c.active << "}";
}

// One entity update, then the table's invariants.
inline TQUpdateCounts tqEntityUpdate()
{
    TQUpdateCounts c{-1, -1, -1};
    TQEntity::update(&c.rebuilt, &c.concatenated, &c.active);
    EXPECT_EQ(nullptr, TQEntity::check());
    return c;
}

// A component type that only records what it is told. Type 8 is taken for
// it: nothing in these tests registers the mesh renderer.
struct TQRecordedNotification {
    TQHandle target;
    int msg;
    TQHandle other;
    bool operator==(const TQRecordedNotification& o) const
    {
        return target == o.target && msg == o.msg && other == o.other;
    }
};

inline std::ostream& operator<<(std::ostream& os, const TQRecordedNotification& n)
{
    return os << "{target " << std::hex << n.target.raw_handle() << ", msg " << std::dec << n.msg
              << ", other " << std::hex << n.other.raw_handle() << std::dec << "}";
}

class TQRecorder {
public:
    static constexpr int TYPE = 8;

    static void install()
    {
        log().clear();
        TQHandle::setNotifyCallback(TYPE, &TQRecorder::callback);
    }
    // A recorded component attached to `entity`.
    static TQHandleDependencyPair attach(TQHandle entity)
    {
        TQHandleDependencyPair pair;
        pair.init(TYPE, 0);
        pair.setDependency(entity);
        return pair;
    }
    static std::vector<TQRecordedNotification>& log()
    {
        static std::vector<TQRecordedNotification> s_log;
        return s_log;
    }

private:
    static void callback(TQHandle target, int msg, TQHandle other) { log().push_back({target, msg, other}); }
};

// Handles, entities with their root, and the recorder.
inline void tqWorldInit()
{
    TQHandle::init();
    TQEntity::init();
    TQRecorder::install();
}

// The handles in an entity's list, in order.
inline std::vector<TQHandle> tqListOf(TQHandle entity)
{
    std::vector<TQHandle> out;
    TQChunkListIterator<TQHandle, TQHandle> it(TQEntity(entity).getComponents());
    while (it.hasNext()) out.push_back(it.next()->value);
    return out;
}
