/*
 * Reads time through an atomically swappable function pointer, using the system clock while it is
 * null.
 */
#include "TQClock.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<TQClockSource> s_source{nullptr};

double systemSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Integer division drops the rest: 1999 ns adds 0.000001 s.
    return (double)ts.tv_sec + (double)(ts.tv_nsec / 1000) / 1e6;
}
} // namespace

double TQClock_now()
{
    // Loaded once, so a concurrent reset to null cannot fall between test and call.
    TQClockSource source = s_source.load(std::memory_order_acquire);
    return source ? source() : systemSeconds();
}

TQClockSource TQClock_setSource(TQClockSource source)
{
    return s_source.exchange(source, std::memory_order_acq_rel);
}
