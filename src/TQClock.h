#pragma once

// The engine's one wall-clock. Everything that measures real time (thread
// tickers, per-second statistics, load budgets, media timing) asks it, so a
// test can replace the source and drive time by hand instead of sleeping.

// Seconds of wall-clock time (the system's time of day, microsecond grain).
double TQClock_now();

// Replaces the source of TQClock_now; null restores the system clock. The
// source may be called from worker threads, so it must be safe to call from
// any thread. Returns the previous source (null for the system clock).
typedef double (*TQClockSource)();
TQClockSource TQClock_setSource(TQClockSource source);
