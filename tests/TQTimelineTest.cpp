#include "TQTimeline.h"
#include "support/TQTestSupport.h"
#include "support/TQWorldTestSupport.h"

namespace {

class TQTimelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tqWorldInit();
        TQTimeline::init();
    }

    // One frame: entities, then timelines, as the frame driver orders them.
    static void frame()
    {
        tqEntityUpdate();
        TQTimeline::update();
        EXPECT_EQ(nullptr, TQTimeline::check());
    }
};

TEST_F(TQTimelineTest, FollowsItsEntityIntoDeletionAndIsReleased)
{
    TQHandle a = TQEntity::create(TQEntity::getRoot());
    TQHandle b = TQEntity::create(TQEntity::getRoot());
    TQHandle onA = TQTimeline::create(a);
    TQHandle onB = TQTimeline::create(b);
    EXPECT_EQ(29, onA.getType());
    EXPECT_EQ(std::vector<TQHandle>{onA}, tqListOf(a));
    frame();
    EXPECT_EQ(2, TQTimeline::s_count);

    // Disabling holds it; enabling gives it back.
    a.setStateSafe(TQHandle::D);
    frame();
    EXPECT_EQ(TQHandle::PA, onA.getState());
    a.setStateSafe(TQHandle::A);
    frame();
    EXPECT_EQ(TQHandle::A, onA.getState());

    a.setStateSafe(TQHandle::DE1);
    frame();
    EXPECT_EQ(TQHandle::DE2, onA.getState());
    frame();
    EXPECT_FALSE(onA.isValid());
    EXPECT_FALSE(a.isValid());
    // The survivor moved down and its handle follows it.
    EXPECT_EQ(1, TQTimeline::s_count);
    EXPECT_EQ(0, *onB);
    EXPECT_EQ(onB, TQTimeline::s_entries[0].pair.self);
}

TEST_F(TQTimelineTest, CreateRefusesWithoutChangingTheTable)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQHandle t = TQTimeline::create(e);
    EXPECT_EQ("Timeline must be attached to an entity", TQ_NATIVE_ERROR_TEXT(TQTimeline::create(t)));
    e.setStateSafe(TQHandle::DE1);
    frame();
    frame();
    EXPECT_EQ(0, TQTimeline::s_count);
    // A released entity would leave a record whose every update raises.
    EXPECT_EQ("Failed to resolve handle. type: 2", TQ_NATIVE_ERROR_TEXT(TQTimeline::create(e)));
    EXPECT_EQ(0, TQTimeline::s_count);

    // Many entities keep each list short while the table fills.
    TQHandle owner;
    for (int i = 0; i < TQTimeline::MAX_TIMELINES; ++i) {
        if (i % 64 == 0) owner = TQEntity::create(TQEntity::getRoot());
        TQTimeline::create(owner);
    }
    EXPECT_EQ("Exceeded timeline count", TQ_NATIVE_ERROR_TEXT(TQTimeline::create(owner)));
    EXPECT_EQ(TQTimeline::MAX_TIMELINES, TQTimeline::s_count);
    frame();
}

} // namespace
