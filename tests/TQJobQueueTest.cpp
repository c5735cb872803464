/*
 * Tests the job queue from the bare ring of slots up to real worker threads, and the tickers that
 * record what each thread was doing. The ring and ticker tests run on one thread with a clock set
 * by hand, so their results are exact. The threaded tests share file-level counters and a gate,
 * which a test must reset before it adds jobs. They read results only after waitTillAllCompleted,
 * and those that start workers mostly end with terminate, after which jobs run at once on the
 * caller.
 */
#include "TQClock.h"
#include "TQJobQueue.h"
#include "TQMemory.h"

#include "support/TQTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------- clocks

// A clock set by hand, for single-threaded ticker tests.
double s_manual_seconds;
double manualClock()
{
    return s_manual_seconds;
}

// A clock that moves one millisecond per reading, safe from any thread, so
// every ticker entry and boundary gets its own time without sleeping.
std::atomic<int64_t> s_ticks{0};
// fetch_add hands each caller a different tick, giving 1000.000, 1000.001 and so on. The count
// runs on from test to test, so only differences between readings mean anything.
double steppingClock()
{
    return 1000.0 + (double)s_ticks.fetch_add(1) / 1000.0;
}

// Installs a clock source and puts the previous one back on leaving the scope. A failed ASSERT
// returns from the test early, and the destructor still restores the clock then.
struct ClockScope {
    explicit ClockScope(TQClockSource source) { m_old = TQClock_setSource(source); }
    ~ClockScope() { TQClock_setSource(m_old); }
    TQClockSource m_old;
};

// ---------------------------------------------------------------- jobs

// A job record: the job writes only its own record.
struct Probe {
    // Address of the original record. A worker is given a byte copy of the block, so results
    // written into that copy would not reach the test.
    Probe* self;
    int index;
    // A count and not a flag, so a job that ran twice shows as 2.
    int ran;
    void* jobSeen;
    void* dataSeen;
    std::thread::id thread;
};

// Finds the original record through the copy's self pointer and writes there without a lock. That
// works because no two jobs share a record and the test reads it only after the wait.
int probeJob(TQJobQueue_Job* job, void* data)
{
    Probe* copy = (Probe*)data;
    Probe* p = copy->self;
    p->ran += 1;
    p->jobSeen = job;
    p->dataSeen = data;
    p->thread = std::this_thread::get_id();
    return 0;
}

// Atomic because several workers may run countJob at the same time.
std::atomic<int> s_counted{0};
int countJob(TQJobQueue_Job*, void*)
{
    s_counted.fetch_add(1);
    return 0;
}

// A gate that holds jobs until the test opens it.
std::mutex s_gate_mutex;
std::condition_variable s_gate_cv;
// Guarded by s_gate_mutex. openGate leaves it true, so a test that wants jobs held must set it to
// false first.
bool s_gate_open;
// Counts the jobs that have entered the gate and is not lowered when they leave, so each test sets
// it back to 0.
std::atomic<int> s_gate_waiting{0};

// Counts itself in while holding the mutex, which only the wait releases, so openGate cannot slip
// in between the two. The predicate lets a job pass that arrives after the gate was opened, and
// sends it back to sleep on a spurious wakeup.
int gatedJob(TQJobQueue_Job*, void*)
{
    std::unique_lock<std::mutex> lock(s_gate_mutex);
    s_gate_waiting.fetch_add(1);
    s_gate_cv.wait(lock, [] { return s_gate_open; });
    return 0;
}

// The flag changes under the mutex. Otherwise a job could test it, find it false, and miss the
// notification just before going to sleep.
void openGate()
{
    std::lock_guard<std::mutex> lock(s_gate_mutex);
    s_gate_open = true;
    s_gate_cv.notify_all();
}

// Returns once n jobs are inside gatedJob, so a worker has taken them from the ring; being queued
// is not enough.
void waitForGatedJobs(int n)
{
    while (s_gate_waiting.load() < n) std::this_thread::yield();
}

} // namespace

// ------------------------------------------------------------------ the ring

TEST(JobQueueRing, HoldsCapacityLessOneAndReusesOnlyRetiredSlots)
{
    std::vector<TQJobQueue_Job> slots(TQJOBQUEUE_CAPACITY);
    TQJobQueue_Queue q;
    q.init(slots.data(), TQJOBQUEUE_CAPACITY);

    // Slots are handed out in index order, and the ring is full with one slot still unused.
    for (int i = 0; i < TQJOBQUEUE_CAPACITY - 1; ++i) ASSERT_EQ(q.enqueue(), &slots[i]);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(q.enqueue()), "Exceeded job queue capacity");

    // Handed out but not done: still not reusable.
    TQJobQueue_Job* a = q.dequeue();
    TQJobQueue_Job* b = q.dequeue();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(q.enqueue()), "Exceeded job queue capacity");

    // A later job done before an older one frees nothing.
    b->done = true;
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(q.enqueue()), "Exceeded job queue capacity");

    // Once the oldest is done both retire; the write index wraps.
    a->done = true;
    // Slots 0 and 1 are free now. The write index stood at the last slot, the one left unused, so
    // that comes first and slot 0 follows; slot 1 becomes the unused one.
    EXPECT_EQ(q.enqueue(), &slots[TQJOBQUEUE_CAPACITY - 1]);
    EXPECT_EQ(q.enqueue(), &slots[0]);
    // The flag from the slot's previous use must be cleared, or the new job would count as
    // finished before it ran.
    EXPECT_FALSE(slots[0].done);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(q.enqueue()), "Exceeded job queue capacity");
}

TEST(JobQueueRing, DequeueFollowsWriteIndex)
{
    TQJobQueue_Job slots[4];
    TQJobQueue_Queue q;
    q.init(slots, 4);
    EXPECT_EQ(q.dequeue(), nullptr);
    TQJobQueue_Job* j = q.enqueue();
    EXPECT_EQ(q.dequeue(), j);
    EXPECT_EQ(q.dequeue(), nullptr);
}

TEST(JobQueueRing, JobDataSizeIsBoundedAndCopiedExactly)
{
    static TQJobQueue_Job job;
    // One byte over the limit, so the oversized request still names memory that exists.
    char big[TQJOBQUEUE_MAX_DATA + 1];
    for (int i = 0; i < (int)sizeof(big); ++i) big[i] = (char)(i * 7 + 1);

    // Both fields get the opposite of what a successful init leaves, so any write by a refused
    // init shows up.
    job.done = true;
    job.callback = nullptr;
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(job.init(countJob, big, TQJOBQUEUE_MAX_DATA + 1)),
              "Exceeded TQJobQueue_Job max data size");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(job.init(countJob, big, -1)), "Invalid TQJobQueue_Job data size -1");
    EXPECT_EQ(job.callback, nullptr) << "a refused job must leave the slot alone";
    EXPECT_TRUE(job.done);

    job.init(countJob, big, TQJOBQUEUE_MAX_DATA);
    EXPECT_EQ(memcmp(job.data, big, TQJOBQUEUE_MAX_DATA), 0);
    EXPECT_EQ(job.callback, &countJob);
    EXPECT_FALSE(job.done);
}

// ------------------------------------------------------------ synchronous mode

TEST(JobQueue, WithoutWorkersJobsRunAtOnceOnTheCallersData)
{
    TQJobQueue::init(0);
    Probe p{};
    p.self = &p;
    TQJobQueue::add(probeJob, &p, sizeof(p), 1);
    EXPECT_EQ(p.ran, 1);
    EXPECT_EQ(p.jobSeen, nullptr);
    EXPECT_EQ(p.dataSeen, &p) << "synchronous jobs get the caller's block, not a copy";
    EXPECT_EQ(p.thread, std::this_thread::get_id());
    TQJobQueue::waitTillAllCompleted();
}

// ------------------------------------------------------------ ticker report

TEST(JobQueueTicker, GrowsAndKeepsEntriesInOrder)
{
    ClockScope clock(manualClock);
    TQTicker t{};
    EXPECT_EQ(t.getLastMode(), -1);
    for (int i = 0; i < 40; ++i) {
        s_manual_seconds = i;
        t.start(i);
    }
    t.end();
    // The 40 starts and the entry of mode -1 added by end make 41.
    EXPECT_EQ(t.count, 41);
    EXPECT_GE(t.capacity, 42);
    EXPECT_EQ(t.entries[17].mode, 17);
    EXPECT_EQ(t.entries[17].seconds, 17);
    EXPECT_EQ(t.getLastMode(), -1);
    TQ_FREE(t.entries);  // tickers of the queue live for the process; this one is the test's
}

TEST(JobQueueTicker, ReportNeedsTwoBoundaries)
{
    ClockScope clock(manualClock);
    TQJobQueue::init(0);
    TQTickerReportEntry rows[8];
    // A value no frame can have, to show that a report without a frame leaves the length
    // unwritten.
    float ms = -5.0f;
    EXPECT_EQ(TQJobQueue::tickerReport(rows, 8, &ms), 0);
    s_manual_seconds = 1.0;
    TQJobQueue::tickerSentinel();
    EXPECT_EQ(TQJobQueue::tickerReport(rows, 8, &ms), 0);
    EXPECT_EQ(ms, -5.0f);

    // An empty ticker yields its frame-end row only. The frame crosses a
    // second with a microsecond borrow.
    s_manual_seconds = 10.9;
    TQJobQueue::tickerSentinel();
    s_manual_seconds = 11.15;
    TQJobQueue::tickerSentinel();
    // The boundaries so far are 1.0, 10.9 and 11.15. The report covers the last two, so the frame
    // lasts 250 ms.
    ASSERT_EQ(TQJobQueue::tickerReport(rows, 8, &ms), 1);
    EXPECT_NEAR(ms, 250.0f, 1e-3);
    EXPECT_EQ(rows[0].thread, 0);
    EXPECT_EQ(rows[0].mode, -1);
    EXPECT_EQ(rows[0].milliseconds, ms);
}

TEST(JobQueueTicker, ReportsModeInForceThenFrameEntriesAndTrims)
{
    ClockScope clock(manualClock);
    TQJobQueue::init(0);
    // Entries made here by hand come out of the report as thread 0.
    TQTicker& t = TQJobQueue::main_ticker;

    s_manual_seconds = 99.0;
    t.start(3);  // before the frame
    s_manual_seconds = 100.0;
    TQJobQueue::tickerSentinel();
    s_manual_seconds = 100.010;
    t.start(4);
    s_manual_seconds = 100.025;
    t.start(5);
    s_manual_seconds = 100.040;
    TQJobQueue::tickerSentinel();
    s_manual_seconds = 100.050;
    t.start(6);  // after the frame: not reported, kept

    TQTickerReportEntry rows[16];
    float ms = 0;
    ASSERT_EQ(TQJobQueue::tickerReport(rows, 16, &ms), 4);
    const int16_t modes[] = {3, 4, 5, -1};
    // Mode 3 began a second before the frame but is shown at its start, 0. Modes 4 and 5 began 10
    // and 25 ms into it, and the closing row carries the frame's length, 40 ms.
    const float offsets[] = {0.0f, 10.0f, 25.0f, 40.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i].thread, 0) << i;
        EXPECT_EQ(rows[i].mode, modes[i]) << i;
        EXPECT_NEAR(rows[i].milliseconds, offsets[i], 1e-3) << i;
    }
    ASSERT_EQ(t.count, 2) << "keeps the mode in force at the boundary and what came after";
    EXPECT_EQ(t.entries[0].mode, 5);
    EXPECT_EQ(t.entries[1].mode, 6);

    // Next frame: 5 was in force when it began, 6 fell inside it.
    s_manual_seconds = 100.080;
    TQJobQueue::tickerSentinel();
    ASSERT_EQ(TQJobQueue::tickerReport(rows, 16, &ms), 3);
    EXPECT_EQ(rows[0].mode, 5);
    EXPECT_EQ(rows[0].milliseconds, 0.0f);
    EXPECT_EQ(rows[1].mode, 6);
    EXPECT_NEAR(rows[1].milliseconds, 10.0f, 1e-3);
    EXPECT_EQ(rows[2].mode, -1);
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.entries[0].mode, 6);
}

TEST(JobQueueTicker, OldEntriesReportAtNegativeOffsetsAndMaxStopsRowsNotTrimming)
{
    ClockScope clock(manualClock);
    TQJobQueue::init(0);
    TQTicker& t = TQJobQueue::main_ticker;
    s_manual_seconds = 50.0;
    t.start(1);
    s_manual_seconds = 50.5;
    t.start(2);
    s_manual_seconds = 51.0;
    TQJobQueue::tickerSentinel();
    s_manual_seconds = 52.0;
    TQJobQueue::tickerSentinel();

    // Room for two rows only, so the closing row does not fit.
    TQTickerReportEntry rows[2];
    float ms = 0;
    ASSERT_EQ(TQJobQueue::tickerReport(rows, 2, &ms), 2);
    EXPECT_EQ(rows[0].mode, 1);
    // With two entries older than the frame, neither is moved to its start: 50.0 and 50.5 against
    // 51.0 give -1000 and -500 ms. A single older entry is reported at 0, as in the test above.
    EXPECT_NEAR(rows[0].milliseconds, -1000.0f, 1e-3);
    EXPECT_EQ(rows[1].mode, 2);
    EXPECT_NEAR(rows[1].milliseconds, -500.0f, 1e-3);
    // Trimming goes by the frame's end at 52.0, where mode 2 is in force, even though the rows ran
    // out.
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.entries[0].mode, 2);
}

// ------------------------------------------------------------ real workers

TEST(JobQueueThreads, JobsRunOnWorkersWithExactCopies)
{
    TQJobQueue::init(2);
    ASSERT_EQ(TQJobQueue::getThreadCount(), 2);

    const int n = 3000;  // more than the ring holds: slots are reused
    // Sized once and not grown afterwards, so the self pointers stay valid while workers write
    // through them.
    std::vector<Probe> probes(n);
    for (int i = 0; i < n; ++i) {
        probes[i].self = &probes[i];
        probes[i].index = i;
        TQJobQueue::add(probeJob, &probes[i], sizeof(Probe), 2);
        // add raises on a full ring instead of waiting for room, so the loop drains it after every
        // 500 jobs, at i = 499, 999 and so on.
        if (i % 500 == 499) TQJobQueue::waitTillAllCompleted();
    }
    TQJobQueue::waitTillAllCompleted();
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(probes[i].ran, 1) << i;
        ASSERT_NE(probes[i].jobSeen, nullptr);
        ASSERT_NE(probes[i].dataSeen, &probes[i]) << "workers get the slot's copy";
        ASSERT_NE(probes[i].thread, std::this_thread::get_id());
    }
    TQJobQueue::terminate();
    EXPECT_EQ(TQJobQueue::getThreadCount(), 0);
}

namespace {
unsigned char s_seen_block[TQJOBQUEUE_MAX_DATA];
// Reads a full-sized block whatever size was added, so it may only be queued with
// TQJOBQUEUE_MAX_DATA bytes. It copies them out because the slot can be reused once the job is
// done.
int copyBlockJob(TQJobQueue_Job*, void* data)
{
    memcpy(s_seen_block, data, TQJOBQUEUE_MAX_DATA);
    return 0;
}
} // namespace

TEST(JobQueueThreads, FullSizedDataArrivesIntactAndOversizedLeavesNothing)
{
    TQJobQueue::init(1);
    unsigned char block[TQJOBQUEUE_MAX_DATA + 1];
    for (int i = 0; i < (int)sizeof(block); ++i) block[i] = (unsigned char)(i * 13 + 5);

    s_counted = 0;
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQJobQueue::add(countJob, block, TQJOBQUEUE_MAX_DATA + 1, 1)),
              "Exceeded TQJobQueue_Job max data size");
    TQJobQueue::add(copyBlockJob, block, TQJOBQUEUE_MAX_DATA, 1);
    // Returning from this wait also shows that the refused add left no job pending.
    TQJobQueue::waitTillAllCompleted();
    EXPECT_EQ(memcmp(s_seen_block, block, TQJOBQUEUE_MAX_DATA), 0);
    EXPECT_EQ(s_counted.load(), 0) << "the refused job must not run";
    TQJobQueue::terminate();
}

TEST(JobQueueThreads, RingFullWhileWorkerBusyThenDrains)
{
    TQJobQueue::init(1);
    s_gate_open = false;
    s_gate_waiting = 0;
    s_counted = 0;
    TQJobQueue::add(gatedJob, nullptr, 0, 3);
    // The only worker must be held at the gate before the ring is filled; otherwise it could take
    // count jobs and make room.
    waitForGatedJobs(1);
    // The gated job keeps its slot until it is done, so capacity less two more jobs fill the ring.
    for (int i = 0; i < TQJOBQUEUE_CAPACITY - 2; ++i) TQJobQueue::add(countJob, nullptr, 0, 3);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQJobQueue::add(countJob, nullptr, 0, 3)), "Exceeded job queue capacity");

    openGate();
    TQJobQueue::waitTillAllCompleted();
    EXPECT_EQ(s_counted.load(), TQJOBQUEUE_CAPACITY - 2);
    TQJobQueue::add(countJob, nullptr, 0, 3);  // the ring accepts work again
    TQJobQueue::waitTillAllCompleted();
    EXPECT_EQ(s_counted.load(), TQJOBQUEUE_CAPACITY - 1);
    TQJobQueue::terminate();
}

namespace {
std::atomic<bool> s_slow_finished{false};
// Yields many times before setting the flag, so a wait that returned too early would probably find
// it still false.
int slowJob(TQJobQueue_Job*, void*)
{
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    s_slow_finished = true;
    return 0;
}
int failingJob(TQJobQueue_Job*, void*)
{
    return 7;
}
int raisingJob(TQJobQueue_Job*, void*)
{
    TQ_RAISE("job broke");
}
} // namespace

TEST(JobQueueThreads, WaitReturnsAfterLastCallbackAndShowsAsIdle)
{
    ClockScope clock(steppingClock);
    TQJobQueue::init(2);
    TQJobQueue::main_ticker.start(42);
    // A job that returns nonzero or raises must still count as completed, or the wait below would
    // not end.
    TQJobQueue::add(failingJob, nullptr, 0, 1);
    TQJobQueue::add(raisingJob, nullptr, 0, 1);
    TQJobQueue::add(slowJob, nullptr, 0, 1);
    TQJobQueue::waitTillAllCompleted();
    EXPECT_TRUE(s_slow_finished.load());

    const TQTicker& t = TQJobQueue::main_ticker;
    // The entries are 42 from the start above, -1 while the caller waited, and 42 again once the
    // wait was over.
    ASSERT_EQ(t.count, 3);
    EXPECT_EQ(t.entries[1].mode, -1);
    EXPECT_EQ(t.entries[2].mode, 42);
    TQJobQueue::terminate();
}

TEST(JobQueueThreads, ReportShowsWorkerJobs)
{
    ClockScope clock(steppingClock);
    TQJobQueue::init(1);
    TQJobQueue::tickerSentinel();
    TQJobQueue::add(countJob, nullptr, 0, 1);
    TQJobQueue::waitTillAllCompleted();
    TQJobQueue::tickerSentinel();

    TQTickerReportEntry rows[16];
    float ms = 0;
    int n = TQJobQueue::tickerReport(rows, 16, &ms);
    std::vector<int> worker;
    for (int i = 0; i < n; ++i)
        if (rows[i].thread == 1) worker.push_back(rows[i].mode);
    // The worker's rows are the job, the idle time after it, and the closing row at the frame's
    // end.
    EXPECT_EQ(worker, (std::vector<int>{TQTICKER_MODE_JOB, -1, -1}));
    EXPECT_GT(ms, 0.0f);
    TQJobQueue::terminate();
}

TEST(JobQueueThreads, WorkersThatFailToStartAreLeftOut)
{
    // Makes the given number of coming thread starts fail, so one of the two workers asked for is
    // left.
    TQJobQueue_failThreadStarts(1);
    TQJobQueue::init(2);
    EXPECT_EQ(TQJobQueue::getThreadCount(), 1);
    s_counted = 0;
    for (int i = 0; i < 10; ++i) TQJobQueue::add(countJob, nullptr, 0, 1);
    TQJobQueue::waitTillAllCompleted();
    EXPECT_EQ(s_counted.load(), 10);

    // With no worker at all the queue falls back to running jobs at once,
    // instead of waiting for ever on jobs nobody takes.
    TQJobQueue_failThreadStarts(2);
    TQJobQueue::init(2);
    EXPECT_EQ(TQJobQueue::getThreadCount(), 0);
    Probe p{};
    p.self = &p;
    TQJobQueue::add(probeJob, &p, sizeof(p), 1);
    TQJobQueue::waitTillAllCompleted();
    EXPECT_EQ(p.ran, 1);
    EXPECT_EQ(p.thread, std::this_thread::get_id());
}

TEST(JobQueueThreads, TerminateDropsQueuedJobsAndFallsBackToSynchronous)
{
    TQJobQueue::init(1);
    s_gate_open = false;
    s_gate_waiting = 0;
    s_counted = 0;
    TQJobQueue::add(gatedJob, nullptr, 0, 3);
    waitForGatedJobs(1);
    TQJobQueue::add(countJob, nullptr, 0, 3);
    // This thread is about to be inside terminate, so another one has to open the gate for the
    // held job to end.
    std::thread opener([] {
        std::this_thread::yield();
        openGate();
    });
    TQJobQueue::terminate();
    opener.join();
    TQJobQueue::waitTillAllCompleted();  // must not wait for the dropped job
    TQJobQueue::add(countJob, nullptr, 0, 3);
    // The job added after terminate runs at once and gives 1. The queued one may also have run if
    // the gate opened early enough, so the count can be 2.
    EXPECT_GE(s_counted.load(), 1);
}

// The workers wait on the queue's condition for the life of the process, so
// leaving the process without terminate must not wait for them. The alarm
// turns a hang into a failure.
TEST(JobQueueExitThreads, ExitWithWorkersWaitingDoesNotHang)
{
    // The block runs in a child process, so its workers, alarm and exit do not touch the test
    // program. A hang ends in SIGALRM, which is not an exit with code 3 and so fails the test.
    EXPECT_EXIT(
        {
            alarm(5);
            TQJobQueue::init(2);
            TQJobQueue::add(countJob, nullptr, 0, 1);
            TQJobQueue::waitTillAllCompleted();
            exit(3);
        },
        testing::ExitedWithCode(3), "");
}
