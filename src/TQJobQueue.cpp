#include "TQJobQueue.h"

#include "TQClock.h"
#include "TQMemory.h"
#include "tqvm/TQNativeError.h"

#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

// One worker: its ticker (one of s_thread_tickers), the thread, and whether
// the thread was started and not yet joined.
struct TQThread {
    TQTicker* ticker;
    pthread_t thread;
    bool running;

    void run();
};

TQTicker TQJobQueue::main_ticker;

namespace {

// A point of wall-clock time as the tickers keep it.
struct TickerTime {
    int64_t seconds;
    int64_t microseconds;
};

// The ring's slots, allocated by the first init and kept for the process.
TQJobQueue_Job* s_slots;
TQJobQueue_Queue s_queue;

// s_threads[0 .. s_thread_count) are the running workers, in start order;
// worker i logs on s_thread_tickers[i] and is thread i + 1 in the report.
TQThread s_threads[TQJOBQUEUE_MAX_THREADS];
TQTicker s_thread_tickers[TQJOBQUEUE_MAX_THREADS];
int s_thread_count;
int s_fail_thread_starts;

// s_mutex guards the counts, the terminate flag and the ring indices (and
// the slots' done flags). Workers wait on s_condv for jobs; the main thread
// waits on s_condv_main_thread for completion.
//
// The workers live until the process ends, waiting on s_condv, and
// destroying a condition variable that threads wait on blocks for ever; so
// the three are built once in storage whose destructor never runs, and
// leaving the process without terminate() does not hang.
struct Sync {
    std::mutex mutex;
    std::condition_variable condv;
    std::condition_variable condvMainThread;
};
alignas(Sync) unsigned char s_sync_storage[sizeof(Sync)];
Sync& s_sync = *new (s_sync_storage) Sync;
std::mutex& s_mutex = s_sync.mutex;
std::condition_variable& s_condv = s_sync.condv;
std::condition_variable& s_condv_main_thread = s_sync.condvMainThread;
int s_pending_jobs;   // queued, not yet taken by a worker
int s_active_jobs;    // taken by a worker, not yet finished
bool s_terminate;

// Frame boundaries of the profiler: the two newest tickerSentinel calls.
TickerTime m_ticker_sentinal_curr;
TickerTime m_ticker_sentinal_last;
bool m_ticker_sentinal_init;
bool m_ticker_report;

TickerTime tickerNow()
{
    double now = TQClock_now();
    double whole = std::floor(now);
    TickerTime t{(int64_t)whole, (int64_t)std::llround((now - whole) * 1e6)};
    if (t.microseconds >= 1000000) {
        t.seconds += 1;
        t.microseconds -= 1000000;
    }
    return t;
}

bool earlier(const TickerTime& a, const TickerTime& b)
{
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.microseconds < b.microseconds);
}

TickerTime entryTime(const TQTickerEntry& e)
{
    return TickerTime{e.seconds, e.microseconds};
}

// Milliseconds from `from` to `to`, computed as the frame length is.
double millisecondsBetween(const TickerTime& from, const TickerTime& to)
{
    return ((double)(to.microseconds - from.microseconds) / 1000000.0 + (double)(to.seconds - from.seconds)) *
           1000.0;
}

void* runThread(void* arg)
{
    ((TQThread*)arg)->run();
    return nullptr;
}

// Starts one worker on `slot`; false when the thread could not be created.
bool startThread(TQThread* slot)
{
    if (s_fail_thread_starts > 0) {
        --s_fail_thread_starts;
        errno = EAGAIN;
        return false;
    }
    int err = pthread_create(&slot->thread, nullptr, runThread, slot);
    if (err != 0) {
        errno = err;
        return false;
    }
    return true;
}

// Refuses job data that does not fit in a slot, before anything is touched.
void requireDataSize(int size)
{
    if (size > TQJOBQUEUE_MAX_DATA) TQ_RAISE("Exceeded TQJobQueue_Job max data size");
    if (size < 0) TQ_RAISE("Invalid TQJobQueue_Job data size %d", size);
}

// Runs one job's callback. A job that raises counts as failed, like one that
// returns non-zero: an error escaping a worker thread would end the process.
int runJob(TQJobQueue_Job* job)
{
    try {
        return job->callback(job, job->data);
    } catch (const tqvm::NativeError& e) {
        printf("%s\n", e.message);
    } catch (const char* text) {
        printf("%s\n", text);
    }
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Tickers

void TQTicker::start(int mode)
{
    if (count + 1 >= capacity) {
        int grown = capacity == 0 ? 16 : capacity * 3 / 2;
        TQTickerEntry* bigger = (TQTickerEntry*)TQ_MALLOC((uint64_t)grown * sizeof(TQTickerEntry));
        if (!bigger) return;
        if (count > 0) memcpy(bigger, entries, (size_t)count * sizeof(TQTickerEntry));
        TQ_FREE(entries);
        entries = bigger;
        capacity = grown;
    }
    TickerTime now = tickerNow();
    entries[count++] = TQTickerEntry{now.seconds, now.microseconds, mode};
}

// ---------------------------------------------------------------------------
// Jobs and the ring

void TQJobQueue_Job::init(TQJobCallback cb, const void* src, int size)
{
    requireDataSize(size);
    callback = cb;
    if (size > 0) memcpy(data, src, (size_t)size);
    done = false;
}

void TQJobQueue_Queue::init(TQJobQueue_Job* storage, int slotCount)
{
    slots = storage;
    capacity = slotCount;
    readHead = 0;
    dequeueIndex = 0;
    writeIndex = 0;
}

void TQJobQueue_Queue::progressReadHead()
{
    while (readHead != dequeueIndex && slots[readHead].done) readHead = (readHead + 1) % capacity;
}

TQJobQueue_Job* TQJobQueue_Queue::enqueue()
{
    progressReadHead();
    int after = (writeIndex + 1) % capacity;
    if (after == readHead) TQ_RAISE("Exceeded job queue capacity");
    TQJobQueue_Job* slot = &slots[writeIndex];
    slot->done = false;
    writeIndex = after;
    return slot;
}

TQJobQueue_Job* TQJobQueue_Queue::dequeue()
{
    if (dequeueIndex == writeIndex) return nullptr;
    TQJobQueue_Job* slot = &slots[dequeueIndex];
    dequeueIndex = (dequeueIndex + 1) % capacity;
    return slot;
}

// ---------------------------------------------------------------------------
// The queue

void TQJobQueue::init(int threads)
{
    printf("TQJobQueue::init max-threads: %d\n", threads);
    if (s_thread_count > 0) terminate();
    if (threads > TQJOBQUEUE_MAX_THREADS) threads = TQJOBQUEUE_MAX_THREADS;
    if (threads < 0) threads = 0;

    main_ticker.clear();
    for (TQTicker& t : s_thread_tickers) t.clear();
    m_ticker_sentinal_init = false;
    m_ticker_report = false;

    if (!s_slots) {
        s_slots = (TQJobQueue_Job*)TQ_MALLOC((uint64_t)TQJOBQUEUE_CAPACITY * sizeof(TQJobQueue_Job));
        if (!s_slots) TQ_RAISE("TQJobQueue::init could not allocate the job ring");
    }
    s_queue.init(s_slots, TQJOBQUEUE_CAPACITY);
    s_pending_jobs = 0;
    s_active_jobs = 0;
    s_terminate = false;

    // Workers that fail to start are left out rather than counted: a queue
    // that believed in them would take jobs nobody runs and wait for ever.
    s_thread_count = 0;
    for (int i = 0; i < threads; ++i) {
        TQThread* slot = &s_threads[s_thread_count];
        slot->ticker = &s_thread_tickers[s_thread_count];
        slot->running = false;
        if (!startThread(slot)) {
            printf("TQJobQueue::init failed to start worker %d of %d: %s\n", i + 1, threads, strerror(errno));
            continue;
        }
        slot->running = true;
        ++s_thread_count;
    }
    if (s_thread_count < threads)
        printf("TQJobQueue::init running %d of %d workers%s\n", s_thread_count, threads,
               s_thread_count == 0 ? "; jobs run on the calling thread" : "");
}

void TQJobQueue::add(TQJobCallback callback, void* data, int size, int tag)
{
    (void)tag;
    if (s_thread_count == 0) {
        callback(nullptr, data);
        return;
    }
    // Refused before a slot is taken, so an oversized job leaves nothing in
    // the ring for a worker to run.
    requireDataSize(size);

    std::lock_guard<std::mutex> lock(s_mutex);
    TQJobQueue_Job* job = s_queue.enqueue();
    job->init(callback, data, size);
    ++s_pending_jobs;
    s_condv.notify_one();
}

void TQJobQueue::waitTillAllCompleted()
{
    int mode = main_ticker.getLastMode();
    main_ticker.end();
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        while (s_pending_jobs > 0 || s_active_jobs > 0) s_condv_main_thread.wait(lock);
    }
    main_ticker.start(mode);
}

TQJobQueue_Job* TQJobQueue::next(TQJobQueue_Job* finished)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    if (finished) {
        --s_active_jobs;
        finished->done = true;
        if (s_pending_jobs == 0 && s_active_jobs == 0) s_condv_main_thread.notify_one();
    }
    while (s_pending_jobs == 0 && !s_terminate) s_condv.wait(lock);
    if (s_terminate) return nullptr;
    TQJobQueue_Job* job = s_queue.dequeue();
    --s_pending_jobs;
    ++s_active_jobs;
    return job;
}

void TQThread::run()
{
    // next() returns null only once termination is requested.
    TQJobQueue_Job* job = TQJobQueue::next(nullptr);
    while (job) {
        ticker->start(TQTICKER_MODE_JOB);
        if (runJob(job) != 0) printf("Job failed horribly");
        ticker->end();
        job = TQJobQueue::next(job);
    }
}

void TQJobQueue::terminate()
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_terminate = true;
    }
    printf("TQJobQueue::terminate\n");
    s_condv.notify_all();
    int total = s_thread_count;
    for (int i = 0; i < total; ++i) {
        pthread_join(s_threads[i].thread, nullptr);
        s_threads[i].running = false;
        printf("joined %d of %d\n", i + 1, total);
    }
    s_thread_count = 0;

    // Jobs still queued are dropped with the workers; emptying the ring keeps
    // a later wait from counting jobs that no thread will ever run.
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_slots) s_queue.init(s_slots, TQJOBQUEUE_CAPACITY);
    s_pending_jobs = 0;
    s_active_jobs = 0;
}

int TQJobQueue::getThreadCount()
{
    return s_thread_count;
}

// ---------------------------------------------------------------------------
// Frame report

void TQJobQueue::tickerSentinel()
{
    TickerTime now = tickerNow();
    if (!m_ticker_sentinal_init) {
        m_ticker_sentinal_init = true;
        m_ticker_sentinal_curr = now;
        return;
    }
    m_ticker_sentinal_last = m_ticker_sentinal_curr;
    m_ticker_sentinal_curr = now;
    m_ticker_report = true;
}

namespace {

// Writes one ticker's rows for the frame [last, curr) and trims it to the
// entry in force at curr. Rows beyond `max` are not written; the trim is done
// regardless.
void reportTicker(TQTicker& ticker, int thread, TQTickerReportEntry* rows, int max, int* written, float frame_ms)
{
    const TickerTime& last = m_ticker_sentinal_last;
    const TickerTime& curr = m_ticker_sentinal_curr;
    auto emit = [&](int mode, float ms) {
        if (*written < max) rows[(*written)++] = TQTickerReportEntry{(int16_t)thread, (int16_t)mode, ms};
    };

    int first = 0;
    while (first < ticker.count && earlier(entryTime(ticker.entries[first]), last)) ++first;
    if (first < ticker.count && first > 0) {
        emit(ticker.entries[first - 1].mode, 0.0f);
    } else {
        // Every entry is older than the frame (or the first is inside it):
        // report from the start, older ones at negative offsets.
        first = 0;
    }
    int i = first;
    for (; i < ticker.count && earlier(entryTime(ticker.entries[i]), curr); ++i)
        emit(ticker.entries[i].mode, (float)millisecondsBetween(last, entryTime(ticker.entries[i])));
    emit(TQTICKER_MODE_NONE, frame_ms);

    // Entries are in time order, so the last one older than curr is the one
    // before the first not older than it.
    int keep = 0;
    while (keep < ticker.count && earlier(entryTime(ticker.entries[keep]), curr)) ++keep;
    if (keep > 1) {
        int drop = keep - 1;
        memmove(ticker.entries, ticker.entries + drop, (size_t)(ticker.count - drop) * sizeof(TQTickerEntry));
        ticker.count -= drop;
    }
}

} // namespace

int TQJobQueue::tickerReport(TQTickerReportEntry* rows, int max, float* frame_ms)
{
    if (!m_ticker_report) return 0;
    float frame = (float)millisecondsBetween(m_ticker_sentinal_last, m_ticker_sentinal_curr);
    *frame_ms = frame;
    int written = 0;
    reportTicker(main_ticker, 0, rows, max, &written, frame);
    for (int i = 0; i < s_thread_count; ++i) reportTicker(*s_threads[i].ticker, i + 1, rows, max, &written, frame);
    return written;
}

void TQJobQueue_failThreadStarts(int count)
{
    s_fail_thread_starts = count;
}
