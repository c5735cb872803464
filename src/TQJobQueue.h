#pragma once

#include <cstdint>

// The job queue: short jobs run on a fixed set of worker threads started at
// engine start-up. A job is a callback and a copy of up to 1,024 bytes of
// argument data held inside its ring slot, so queueing allocates nothing.
// The main thread queues jobs and later waits until all have finished; job
// callbacks run without any lock and may touch only their own records until
// that wait returns.
//
// Beside the queue every thread keeps a ticker, a time-stamped log of
// profiler modes, from which the frame driver builds once per frame a report
// of what each thread did during the previous frame.

constexpr int TQJOBQUEUE_MAX_DATA = 1024;
constexpr int TQJOBQUEUE_CAPACITY = 1024;
constexpr int TQJOBQUEUE_MAX_THREADS = 8;

// Profiler mode a worker logs while it runs a job; -1 ends the current mode.
constexpr int TQTICKER_MODE_JOB = 10;
constexpr int TQTICKER_MODE_NONE = -1;

// ---------------------------------------------------------------------------
// Thread tickers

struct TQTickerEntry {
    int64_t seconds;
    int64_t microseconds;
    int32_t mode;
};

// Written only by its own thread. Entries are in time order; the report trims
// them every frame down to the mode still in force.
struct TQTicker {
    int32_t count;
    int32_t capacity;
    TQTickerEntry* entries;

    // Appends {now, mode}. Growth that fails for want of memory drops the
    // entry: a profile gap is better than stopping a worker.
    void start(int mode);
    void end() { start(TQTICKER_MODE_NONE); }
    int getLastMode() const { return count > 0 ? entries[count - 1].mode : TQTICKER_MODE_NONE; }
    // Forgets every entry (keeps the storage).
    void clear() { count = 0; }
};

struct TQTickerReportEntry {
    int16_t thread;       // 0 the main thread, 1 ... n the workers
    int16_t mode;         // -1 marks the end of the frame
    float milliseconds;   // since the start of the reported frame
};

// ---------------------------------------------------------------------------
// Jobs and the ring

struct TQJobQueue_Job;
typedef int (*TQJobCallback)(TQJobQueue_Job* job, void* data);

// One ring slot. The callback gets the slot and its data and returns 0 on
// success.
struct TQJobQueue_Job {
    bool done;
    TQJobCallback callback;
    alignas(16) char data[TQJOBQUEUE_MAX_DATA];

    // Refuses data above 1,024 bytes (or a negative size) before touching the
    // slot, then stores the callback, copies the data and clears done.
    void init(TQJobCallback callback, const void* data, int size);
};

// Ring of job slots. [readHead, dequeueIndex) have been handed to workers;
// [dequeueIndex, writeIndex) wait for one. A slot is reused only once its job
// and every older job are done, so at most capacity - 1 jobs are queued or
// unretired at once.
struct TQJobQueue_Queue {
    TQJobQueue_Job* slots;
    int32_t capacity;
    int32_t readHead;
    int32_t dequeueIndex;
    int32_t writeIndex;

    // Uses `slots` (capacity entries, owned by the caller) and empties the ring.
    void init(TQJobQueue_Job* slots, int capacity);
    // The next free slot with its done flag clear; raises
    // "Exceeded job queue capacity" when the ring is full.
    TQJobQueue_Job* enqueue();
    // The oldest slot waiting for a worker, or null.
    TQJobQueue_Job* dequeue();
    // Retires the done slots at the read head.
    void progressReadHead();
};

// ---------------------------------------------------------------------------
// The queue

struct TQThread;

class TQJobQueue {
public:
    // Starts `threads` workers (at most 8). A worker that cannot be started is
    // reported on standard output and left out; with no worker running, jobs
    // run at once on the caller's thread. Calling it again first terminates
    // the running workers.
    static void init(int threads);

    // Queues callback with a copy of size bytes of data; the tag says who
    // queued it (1 mesh renderer, 2 mesh animator, 3 script jobs) and is not
    // used here. Without workers the callback runs at once with a null job
    // and the caller's own data.
    static void add(TQJobCallback callback, void* data, int size, int tag);

    // Blocks until no job is pending or running. Main thread only: the
    // workers signal, not broadcast, its condition.
    static void waitTillAllCompleted();

    // Worker side: retires `finished` (if any) and waits for the next job;
    // null when terminating.
    static TQJobQueue_Job* next(TQJobQueue_Job* finished);

    // Stops and joins every worker; afterwards jobs run synchronously.
    static void terminate();

    // Number of workers running.
    static int getThreadCount();

    // Marks a frame boundary; called first thing in every engine update.
    static void tickerSentinel();
    // Fills up to max rows for the frame between the last two boundaries and
    // returns how many; 0 before the second boundary. Trims every ticker to
    // the mode in force at the newest boundary. Call only while no job runs.
    static int tickerReport(TQTickerReportEntry* rows, int max, float* frame_ms);

    static TQTicker main_ticker;
};

// Test seam: the next `count` worker starts fail as if the system had refused
// to create the thread.
void TQJobQueue_failThreadStarts(int count);
