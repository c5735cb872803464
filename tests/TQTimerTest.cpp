/*
 * Exercises the stage timer and the per-second statistics built on it. A TQTimer's track calls
 * open and close labelled stages, whose time, run count, allocated bytes and note collect in a
 * table of rows shared by the whole process. The tests read those rows back, or capture what is
 * printed from them. Several expect their first label in slot 0, so they need an empty table at
 * the start. Tests that check exact times replace the engine's clock with a hand-driven one.
 */
#include "support/TQTestSupport.h"

#include "TQClock.h"
#include "TQEngine.h"
#include "TQMemory.h"
#include "TQTimer.h"

#include <string>

namespace {

int slotOf(const char* label)
{
    // Slots fill from the front, so the first row without a key ends the search.
    for (int i = 0; i < TQ_FLS_SLOTS; i++) {
        TQFLSRow row = TQFLS_row(i);
        if (!row.key) return -1;
        if (std::string(row.key) == label) return i;
    }
    return -1;
}

std::string printed()
{
    testing::internal::CaptureStdout();
    printFLS();
    // Flushes what stdio still buffers, so the captured text is complete.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

double s_now = 0;
double fakeClock()
{
    return s_now;
}

// Drives the engine's clock by hand for the test's life.
class ClockedTimer : public testing::Test {
protected:
    void SetUp() override
    {
        s_now = 100.25;
        TQClock_setSource(fakeClock);
    }
    // The clock source outlives the fixture, so it is unset here to keep fakeClock out of later
    // tests.
    void TearDown() override { TQClock_setSource(nullptr); }
};

} // namespace

TEST_F(ClockedTimer, EachStageGetsTheTimeUntilTheNextTrack)
{
    TQTimer timer;
    timer.track("A");
    s_now += 0.002;
    timer.track("B");
    s_now += 0.005;
    timer.track(nullptr); // untimed until the next track
    s_now += 1.0;
    timer.track("A");
    s_now += 0.001;
    double total = timer.end();
    // The clock runs in seconds and rows in milliseconds: A has 2 + 1 and B has 5. The untimed
    // second is in neither row, nor in the total of 8.
    EXPECT_NEAR(TQFLS_row(0).time, 3.0, 1e-6);
    EXPECT_NEAR(TQFLS_row(1).time, 5.0, 1e-6);
    EXPECT_NEAR(total, 8.0, 1e-6);
}

TEST(Timer, StagesTakeSlotsInOrderOfFirstUseAndSumToTheTotal)
{
    TQTimer timer;
    timer.track("A");
    void* block = TQ_MALLOC(3 * 1024);
    timer.track("B");
    timer.track("A");
    double total = timer.end();

    EXPECT_EQ(slotOf("A"), 0);
    EXPECT_EQ(slotOf("B"), 1);
    TQFLSRow a = TQFLS_row(0), b = TQFLS_row(1);
    // A row counts runs, not labels: A was opened twice and kept its slot.
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(b.count, 1);
    // Bytes count in the stage that allocated them; a label's one copy,
    // made when it is first used, counts in its own stage.
    EXPECT_EQ(a.allocs, 3 * 1024 + 2);
    // Just the copy of the label: "B" and its terminator.
    EXPECT_EQ(b.allocs, 2);
    EXPECT_DOUBLE_EQ(total, a.time + b.time);
    EXPECT_EQ(TQFLS_row(2).key, nullptr);
    TQ_FREE(block);
}

TEST(Timer, A65thLabelRunsUntimed)
{
    TQTimer timer;
    for (int i = 0; i < TQ_FLS_SLOTS; i++) timer.track(("L" + std::to_string(i)).c_str());
    timer.track("one too many");
    timer.meta("n", 1); // nowhere to go
    timer.track("L0");
    timer.end();
    EXPECT_EQ(slotOf("one too many"), -1);
    EXPECT_EQ(TQFLS_row(63).count, 1); // closed by the untimed stage's track
    EXPECT_EQ(TQFLS_row(0).count, 2);
    // One run for each slot's label plus the second run of L0; the label without a slot adds
    // nothing.
    int counted = 0;
    for (int i = 0; i < TQ_FLS_SLOTS; i++) counted += TQFLS_row(i).count;
    EXPECT_EQ(counted, TQ_FLS_SLOTS + 1);
}

TEST(Timer, NotesKeepTheirFirst31CharactersAndResetWhenTheStageOpens)
{
    TQTimer timer;
    timer.track("TQEntity::update");
    timer.meta("reb", 32768);
    timer.meta(" conc", 32768);
    timer.meta(" act", 32768);
    timer.track("next");
    // meta adds no separator, so callers put the space in the name. The three notes come to 10 +
    // 12 + 11 = 33 characters, and the cut at 31 drops the last two digits.
    EXPECT_STREQ(TQFLS_row(0).note, "reb: 32768 conc: 32768 act: 327");
    timer.track("TQEntity::update");
    // Closing the stage kept the note; opening it again is what empties it.
    EXPECT_STREQ(TQFLS_row(0).note, "");
    timer.meta("new", -3);
    timer.end();
    timer.meta("late", 1); // no stage runs after end
    EXPECT_STREQ(TQFLS_row(0).note, "new: -3");
}

TEST(Timer, PrintShowsEachLabelAndTheZeroOverZeroOfAnUnusedOne)
{
    TQTimer timer;
    timer.track("used");
    void* block = TQ_MALLOC(5 * 1024);
    timer.meta("n", 4);
    timer.track("idle");
    timer.end();
    // Freed before printing, yet the row still shows 5Kib: it counts bytes allocated, not bytes
    // held.
    TQ_FREE(block);

    std::string out = printed();
    // rfind from position 0 is a prefix test: the label must open the output, padded to its
    // column.
    EXPECT_EQ(out.rfind("\tused                             ", 0), 0u) << out;
    EXPECT_NE(out.find(" ms per frame (5Kib) n: 4\n"), std::string::npos) << out;

    clearFLS();
    EXPECT_EQ(TQFLS_row(0).count, 0);
    EXPECT_STREQ(TQFLS_row(0).key, "used"); // labels and notes stay
    EXPECT_STREQ(TQFLS_row(0).note, "n: 4");
    out = printed();
    // With no runs the average is 0/0. Searching from "nan" also accepts a platform that prints
    // "-nan".
    EXPECT_NE(out.find("nan ms per frame (0Kib) n: 4\n"), std::string::npos) << out;
}

// The update that finds a new second still counts in the old one; a render
// and update time added after it count in the new one.
TEST_F(ClockedTimer, StatisticsPrintOncePerSecondOnlyWithFlag8)
{
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        TQEngine_setFlag(TQENGINE_DEBUG_FLS, flag);
        // The first pass ends at about 101.25, so starting the second at 200.25 makes the next
        // step see a new second again.
        s_now = flag ? 100.25 : 200.25;
        TQFLS_step(0.1); // a new second: the earlier counts go
        TQTimer timer;
        timer.track("stage");
        TQ_FREE(TQ_MALLOC(2048));
        s_now += 0.003;
        timer.end();
        TQFLS_addRender(4.0);
        TQFLS_addUpdateTime(2.0);

        testing::internal::CaptureStdout();
        s_now += 0.5;
        TQFLS_step(0.25); // same second
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(TQFLS_counters().updates, 1);

        testing::internal::CaptureStdout();
        s_now += 0.5;
        TQFLS_step(0.5);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        if (flag) {
            // Two updates of 0.25 + 0.5 give 0.75. Update time is averaged over updates, 2.0 / 2,
            // and render time over renders, 4.0 / 1.
            EXPECT_EQ(out.rfind("ENGINE FLS: 2 0.750000 (renders: 1) update-time: 1.000000ms "
                                "render-time: 4.000000ms\n\tstage",
                                0),
                      0u)
                << out;
            EXPECT_NE(out.find(" 3.000000 ms per frame (2Kib) \n"), std::string::npos) << out;
            EXPECT_NE(out.find("\nmemory allocated: 2kb\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
        // Checked with the flag off too: it silences the printing, but the counts still start
        // afresh.
        TQFLSCounters n = TQFLS_counters();
        EXPECT_EQ(n.updates, 0);
        EXPECT_EQ(n.renders, 0);
        EXPECT_EQ(n.totalTime, 0);
        EXPECT_EQ(n.updateTime, 0);
        EXPECT_EQ(n.renderTime, 0);
        EXPECT_EQ(n.currentSecond, (int64_t)s_now);
        EXPECT_EQ(TQFLS_row(0).count, 0);
        uint64_t left;
        TQ_MALLOC_STATS(&left);
        EXPECT_EQ(left, 0u); // the counter was swapped either way
    }
}
