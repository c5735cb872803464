#include "support/TQTestSupport.h"

#include "TQHandle.h"

#include <string>
#include <vector>

namespace {

constexpr int ENTITY = 2;
constexpr int COLLIDER = 12;

struct Delivery {
    TQHandle target;
    int msg;
    TQHandle other;
    int height; // notify depth seen inside the callback
};
std::vector<Delivery> s_log;

void record(TQHandle target, int msg, TQHandle other)
{
    s_log.push_back({target, msg, other, TQHandle::notificationHeight()});
}

class Notification : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQHandle::init();
        s_log.clear();
        TQHandle::setNotifyCallback(ENTITY, record);
        TQHandle::setNotifyCallback(COLLIDER, record);
    }
    void TearDown() override { EXPECT_EQ(TQHandle::notificationHeight(), 0); }
};

// Entity callback: on message 1 tells the attaching component (10 + msg) and
// the entity itself (20), from inside the delivery.
TQHandle s_entity, s_component;
void cascade(TQHandle target, int msg, TQHandle other)
{
    record(target, msg, other);
    if (msg == 1) {
        other.notify(11, target);
        target.notify(20, other);
    }
}

} // namespace

TEST_F(Notification, NotifyDuringDeliveryIsQueuedBehindEarlierMessages)
{
    TQHandle::setNotifyCallback(ENTITY, cascade);
    TQHandle entity = TQHandle::alloc(ENTITY, 0);
    TQHandle a = TQHandle::alloc(COLLIDER, 0);
    TQHandle b = TQHandle::alloc(COLLIDER, 1);

    // Message 1 for a is delivered; its callback queues 11 (to a) and 20 (to
    // the entity). The callback of 20 queues nothing. Nothing runs nested.
    entity.notify(1, a);
    ASSERT_EQ(s_log.size(), 3u);
    const int want_msgs[] = {1, 11, 20};
    const TQHandle want_targets[] = {entity, a, entity};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s_log[i].msg, want_msgs[i]);
        EXPECT_EQ(s_log[i].target, want_targets[i]);
        EXPECT_EQ(s_log[i].height, 1) << "delivered nested";
    }

    // A cascade started from inside a delivery runs after it returns, in
    // first-in-first-out order across the whole cascade.
    s_log.clear();
    s_entity = entity;
    s_component = b;
    TQHandle::setNotifyCallback(COLLIDER, [](TQHandle target, int msg, TQHandle other) {
        record(target, msg, other);
        if (msg == 5) s_entity.notify(1, s_component);
    });
    a.notify(5, TQHandle::null);
    std::vector<int> msgs;
    for (const Delivery& d : s_log) msgs.push_back(d.msg);
    EXPECT_EQ(msgs, (std::vector<int>{5, 1, 11, 20}));
}

TEST_F(Notification, TypesWithoutCallbackAndTheNullHandleQueueNothing)
{
    TQHandle camera = TQHandle::alloc(4, 0);
    camera.notify(1, TQHandle::null);
    TQHandle::null.notify(1, camera);
    EXPECT_TRUE(s_log.empty());
}

TEST_F(Notification, ARaisingCallbackNeitherBlocksNorLosesDeliveries)
{
    TQHandle entity = TQHandle::alloc(ENTITY, 0);
    TQHandle collider = TQHandle::alloc(COLLIDER, 0);
    s_entity = entity;
    // The collider's callback queues a message to the entity, then raises.
    TQHandle::setNotifyCallback(COLLIDER, [](TQHandle target, int msg, TQHandle other) {
        record(target, msg, other);
        s_entity.notify(7, target);
        TQ_RAISE("callback failed");
    });
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(collider.notify(3, entity)), "callback failed");
    // The message queued before the error was still delivered, at depth 1.
    ASSERT_EQ(s_log.size(), 2u);
    EXPECT_EQ(s_log[1].msg, 7);
    EXPECT_EQ(s_log[1].height, 1);
    EXPECT_EQ(TQHandle::notificationHeight(), 0);

    // Later deliveries work as before.
    s_log.clear();
    entity.notify(9, collider);
    ASSERT_EQ(s_log.size(), 1u);
    EXPECT_EQ(s_log[0].height, 1);
}

TEST_F(Notification, SetDependencySendsDetachThenAttach)
{
    TQHandle e1 = TQHandle::alloc(ENTITY, 0);
    TQHandle e2 = TQHandle::alloc(ENTITY, 1);
    TQHandleDependencyPair pair;
    pair.init(COLLIDER, 0);
    EXPECT_EQ(pair.dependency, TQHandle::null);

    struct Step { TQHandle to; std::vector<std::pair<TQHandle, int>> sent; };
    const Step steps[] = {
        {e1, {{e1, 1}}},
        {e2, {{e1, 2}, {e2, 1}}},
        {e2, {{e2, 2}, {e2, 1}}},
        {TQHandle::null, {{e2, 2}}},
    };
    for (const Step& step : steps) {
        s_log.clear();
        pair.setDependency(step.to);
        EXPECT_EQ(pair.dependency, step.to);
        ASSERT_EQ(s_log.size(), step.sent.size());
        for (size_t i = 0; i < s_log.size(); ++i) {
            EXPECT_EQ(s_log[i].target, step.sent[i].first);
            EXPECT_EQ(s_log[i].msg, step.sent[i].second);
            EXPECT_EQ(s_log[i].other, pair.self);
        }
    }
}

TEST_F(Notification, PairUpdateFollowsTheDependencysState)
{
    using H = TQHandle;
    TQHandle entity = TQHandle::alloc(ENTITY, 0);
    TQHandleDependencyPair alone, follower;
    alone.init(COLLIDER, 0);
    follower.init(COLLIDER, 1);
    follower.setDependency(entity);

    // Without a dependency the own state decides.
    EXPECT_EQ(alone.update(), 0);
    alone.self.setStateSafe(H::I);
    EXPECT_EQ(alone.update(), 1);
    alone.self.setStateSafe(H::D);
    EXPECT_EQ(alone.update(), 1);

    // Entity disabled: held as PA; enabled: active again.
    entity.setStateSafe(H::D);
    EXPECT_EQ(follower.update(), 1);
    EXPECT_EQ(follower.self.getState(), H::PA);
    entity.setStateSafe(H::A);
    EXPECT_EQ(follower.update(), 0);
    EXPECT_EQ(follower.self.getState(), H::A);
    // Set to I while the entity is D: comes back as I.
    entity.setStateSafe(H::D);
    EXPECT_EQ(follower.update(), 1);
    follower.self.setStateSafe(H::I);
    EXPECT_EQ(follower.self.getState(), H::PI);
    entity.setStateSafe(H::A);
    EXPECT_EQ(follower.update(), 1);
    EXPECT_EQ(follower.self.getState(), H::I);
    EXPECT_EQ(follower.dependency, entity);
}

TEST_F(Notification, PairReleaseWaitsForScriptReferences)
{
    TQHandle entity = TQHandle::alloc(ENTITY, 0);
    TQHandleDependencyPair pair;
    pair.init(COLLIDER, 0);
    pair.setDependency(entity);
    TQHandle self = pair.self;
    self.ref();

    // The entity is deleted: the component drops it at once (no message)
    // and waits in DE1 while a script holds it.
    entity.setState(TQHandle::DE2);
    s_log.clear();
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(pair.update(), 1);
        EXPECT_EQ(self.getState(), TQHandle::DE1);
        EXPECT_EQ(pair.dependency, TQHandle::null);
    }
    EXPECT_TRUE(s_log.empty());
    self.unref();
    EXPECT_EQ(pair.update(), 1); // DE1 -> DE2
    EXPECT_EQ(self.getState(), TQHandle::DE2);
    EXPECT_EQ(pair.update(), 2); // released
    EXPECT_FALSE(self.isValid());
    EXPECT_EQ(pair.self, TQHandle::null);
    EXPECT_EQ(pair.update(), 2); // an empty pair stays released
}

TEST_F(Notification, PairReleaseTellsTheDependencyWhileSelfIsLive)
{
    TQHandle entity = TQHandle::alloc(ENTITY, 0);
    TQHandleDependencyPair pair;
    pair.init(COLLIDER, 0);
    pair.setDependency(entity);
    TQHandle self = pair.self;
    static bool s_live_in_callback;
    TQHandle::setNotifyCallback(ENTITY, [](TQHandle, int msg, TQHandle other) {
        if (msg == 2) s_live_in_callback = other.isValid();
    });
    self.setStateSafe(TQHandle::DE1);
    EXPECT_EQ(pair.update(), 1);
    EXPECT_EQ(pair.update(), 2);
    EXPECT_TRUE(s_live_in_callback);
    EXPECT_FALSE(self.isValid());
    EXPECT_EQ(pair.dependency, TQHandle::null);
}

TEST_F(Notification, PairWithAStaleHandleRaisesAndStaysAsItWas)
{
    TQHandle entity = TQHandle::alloc(ENTITY, 0);
    TQHandleDependencyPair pair;
    pair.init(COLLIDER, 0);
    pair.setDependency(entity);
    TQHandle gone = entity;
    gone.dealloc();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(pair.update()), "Failed to resolve handle. type: 2");
    EXPECT_EQ(pair.dependency, entity);
    EXPECT_TRUE(pair.self.isValid());
}
