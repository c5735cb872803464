#include "support/TQTestSupport.h"

#include "TQEngine.h"
#include "TQMemory.h"
#include "TQTimer.h"

#include <string>

namespace {

int slotOf(const char* label)
{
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
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace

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
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(b.count, 1);
    // Bytes count in the stage that allocated them; a label's one copy,
    // made when it is first used, counts in its own stage.
    EXPECT_EQ(a.allocs, 3 * 1024 + 2);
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
    EXPECT_STREQ(TQFLS_row(0).note, "reb: 32768 conc: 32768 act: 327");
    timer.track("TQEntity::update");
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
    TQ_FREE(block);

    std::string out = printed();
    EXPECT_EQ(out.rfind("\tused                             ", 0), 0u) << out;
    EXPECT_NE(out.find(" ms per frame (5Kib) n: 4\n"), std::string::npos) << out;

    clearFLS();
    EXPECT_EQ(TQFLS_row(0).count, 0);
    EXPECT_STREQ(TQFLS_row(0).key, "used"); // labels and notes stay
    EXPECT_STREQ(TQFLS_row(0).note, "n: 4");
    out = printed();
    EXPECT_NE(out.find("nan ms per frame (0Kib) n: 4\n"), std::string::npos) << out;
}

// The first statistics step of a process always finds a new second.
TEST(FrameStatistics, NewSecondResetsEverythingAndPrintsOnlyWithFlag8)
{
    struct Case {
        bool flag;
        bool prints;
    };
    for (Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.flag);
        EXPECT_EXIT(
            {
                TQEngine_setFlag(TQENGINE_DEBUG_FLS, c.flag);
                TQTimer timer;
                timer.track("stage");
                void* block = TQ_MALLOC(2048);
                TQ_FREE(block);
                timer.end();
                TQFLS_addRender(4.0);
                TQFLS_addUpdateTime(2.0);
                testing::internal::CaptureStdout();
                TQFLS_step(0.25);
                fflush(stdout);
                std::string out = testing::internal::GetCapturedStdout();
                uint64_t left;
                TQ_MALLOC_STATS(&left);
                TQFLSCounters n = TQFLS_counters();
                bool reset = n.updates == 0 && n.renders == 0 && n.totalTime == 0 &&
                             n.updateTime == 0 && n.renderTime == 0 && n.currentSecond > 0 &&
                             TQFLS_row(0).count == 0 && left == 0;
                bool printedAll =
                    out.rfind("ENGINE FLS: 1 0.250000 (renders: 1) update-time: 2.000000ms "
                              "render-time: 4.000000ms\n\tstage",
                              0) == 0 &&
                    out.find("(2Kib)") != std::string::npos &&
                    out.find("memory allocated: ") != std::string::npos;
                exit(reset && (c.prints ? printedAll : out.empty()) ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}
