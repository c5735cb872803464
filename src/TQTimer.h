#pragma once

// The stage timer and the per-second frame statistics.
//
// The frame update and the render each construct a TQTimer and open one
// named stage after another with track(label); closing a stage adds its
// milliseconds, one call and the bytes allocated during it to the label's row
// of the frame statistics. The rows are summed over one wall-clock second and
// printed when engine flag 8 ("debug_fls") is set.

#include <cstdint>

class TQTimer {
public:
    TQTimer();

    // Closes the running stage and opens the stage of `label` (null: none).
    void track(const char* label);
    // Appends "name: value" to the running stage's note, which keeps at most
    // TQ_FLS_NOTE_SIZE - 1 characters.
    void meta(const char* name, int value);
    // Closes the last stage; the milliseconds of all closed stages.
    double end();

private:
    double m_start;          // clock seconds when the running stage opened
    double m_now;            // clock seconds of the last read
    uint64_t m_allocAtStart; // allocation counter when the running stage opened
    int m_slot;              // row of the running stage, -1 for none
    double m_total;          // milliseconds of all closed stages
};

// The statistics table: TQ_FLS_SLOTS rows, taken by labels in order of first
// use and kept for the life of the process; an empty label ends the list.
constexpr int TQ_FLS_SLOTS = 64;
constexpr int TQ_FLS_NOTE_SIZE = 32;

struct TQFLSRow {
    const char* key;   // stage label, null for an empty slot
    double time;       // milliseconds in the stage this second
    int count;         // times the stage closed this second
    int64_t allocs;    // bytes allocated during the stage this second
    const char* note;  // the stage's note text of the last frame
};

// Row `slot` as it stands (for the overlay and for tests).
TQFLSRow TQFLS_row(int slot);

// Zeroes every time, count and allocation row; labels and notes stay.
void clearFLS();
// One line per used slot: label, milliseconds per call, KiB, note.
void printFLS();

// ---------------------------------------------------------------------------
// Per-second counters.

// The update's statistics step, with its delta time in seconds: counts the
// update and, when the wall-clock second changed, prints the last second (flag
// 8), resets the counters and the table, and swaps the allocation counter.
void TQFLS_step(double dt);
void TQFLS_addUpdateTime(double ms);
void TQFLS_addRender(double ms);

// The counters as they stand, for tests.
struct TQFLSCounters {
    int updates;
    int renders;
    double totalTime;
    double updateTime;
    double renderTime;
    int64_t currentSecond;
};
TQFLSCounters TQFLS_counters();
