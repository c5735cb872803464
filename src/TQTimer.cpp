/*
 * Times labelled stages into rows shared by all timers, and sums update and render counters until
 * the wall-clock second changes. Each track call closes the running stage and opens the next, and
 * end closes the last. TQFLS_step, run once per update, then prints the finished second if the
 * flag is set and clears the sums.
 */
#include "TQTimer.h"

#include "TQClock.h"
#include "TQEngineState.h"
#include "TQMemory.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The statistics table; rows are indexed by stage slot. See TQFLSRow.
char* s_fls_keys[TQ_FLS_SLOTS];
double s_fls_times[TQ_FLS_SLOTS];
int s_fls_counts[TQ_FLS_SLOTS];
int64_t s_fls_allocs[TQ_FLS_SLOTS];
char s_fls_aux[TQ_FLS_SLOTS][TQ_FLS_NOTE_SIZE];

int s_fls_updates = 0;
int s_fls_renders = 0;
double s_fls_total_time = 0;    // seconds: the sum of the update delta times
double s_fls_update_time = 0;   // milliseconds of the update timers
double s_fls_render_time = 0;   // milliseconds of the render timers
int64_t s_fls_current_time = 0; // the wall-clock second being summed

uint64_t allocCounter()
{
    uint64_t n;
    TQ_MALLOC_STATS(&n);
    return n;
}

// The label's slot: the first slot holding it, else the first empty one (which
// takes a copy); -1 when the table is full of other labels.
int slotOf(const char* label)
{
    // Slots fill from the front and are not given back, so the first empty one proves the label is
    // new.
    for (int i = 0; i < TQ_FLS_SLOTS; i++) {
        if (!s_fls_keys[i]) {
            s_fls_keys[i] = TQ_STRDUP(label);
            return s_fls_keys[i] ? i : -1;
        }
        if (strcmp(s_fls_keys[i], label) == 0) return i;
    }
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------
// TQTimer

TQTimer::TQTimer() : m_start(0), m_now(0), m_allocAtStart(0), m_slot(-1), m_total(0) {}

void TQTimer::track(const char* label)
{
    // With no stage running, the time since the last one closed is dropped and measuring starts
    // here.
    if (m_slot == -1) {
        m_start = TQClock_now();
        m_allocAtStart = allocCounter();
    } else {
        uint64_t allocs = allocCounter();
        m_now = TQClock_now();
        double ms = (m_now - m_start) * 1000.0;
        s_fls_times[m_slot] += ms;
        s_fls_counts[m_slot] += 1;
        // The signed cast turns a counter that fell during the stage into a negative amount
        // instead of a huge one.
        s_fls_allocs[m_slot] += (int64_t)(allocs - m_allocAtStart);
        m_total += ms;
        // The closing reading also opens the next stage, so no time is lost between them.
        m_start = m_now;
        m_allocAtStart = allocs;
    }
    // A label that gets no slot leaves its stage untimed, and its time is missing from m_total
    // too.
    m_slot = label ? slotOf(label) : -1;
    if (m_slot != -1) s_fls_aux[m_slot][0] = '\0';
}

void TQTimer::meta(const char* name, int value)
{
    if (m_slot == -1) return;
    char piece[64];
    snprintf(piece, sizeof piece, "%s: %d", name, value);
    char* note = s_fls_aux[m_slot];
    size_t used = strlen(note);
    // With 28 characters used, 4 bytes remain: 3 characters and the terminator. A longer piece is
    // cut.
    snprintf(note + used, TQ_FLS_NOTE_SIZE - used, "%s", piece);
}

// Leaves no stage open, so a second call adds nothing and returns the same total.
double TQTimer::end()
{
    track(nullptr);
    return m_total;
}

// ---------------------------------------------------------------------------
// The table

TQFLSRow TQFLS_row(int slot)
{
    if (slot < 0 || slot >= TQ_FLS_SLOTS) return TQFLSRow{nullptr, 0, 0, 0, ""};
    // The key and note point into the table itself, so their text can change after the row is
    // returned.
    return TQFLSRow{s_fls_keys[slot], s_fls_times[slot], s_fls_counts[slot], s_fls_allocs[slot],
                    s_fls_aux[slot]};
}

void clearFLS()
{
    for (int i = 0; i < TQ_FLS_SLOTS; i++) {
        s_fls_times[i] = 0;
        s_fls_counts[i] = 0;
        s_fls_allocs[i] = 0;
    }
}

void printFLS()
{
    for (int i = 0; i < TQ_FLS_SLOTS && s_fls_keys[i]; i++) {
        // A stage not closed this second prints 0/0 as the platform shows it.
        printf("\t%-32s %f ms per frame (%" PRId64 "Kib)", s_fls_keys[i],
               s_fls_times[i] / (double)s_fls_counts[i], s_fls_allocs[i] >> 10);
        printf(" %s\n", s_fls_aux[i]);
    }
}

// ---------------------------------------------------------------------------
// Per-second counters

void TQFLS_step(double dt)
{
    // Counted before the second is checked, so the update that crosses the boundary belongs to the
    // second it ends, and the division by s_fls_updates below has at least 1.
    s_fls_updates += 1;
    s_fls_total_time += dt;

    int64_t second = (int64_t)floor(TQClock_now());
    if (second == s_fls_current_time) return;

    bool print = TQEngine_getFlag(TQENGINE_DEBUG_FLS);
    if (print) {
        printf("ENGINE FLS: %d %f (renders: %d) update-time: %fms render-time: %fms\n", s_fls_updates,
               s_fls_total_time, s_fls_renders, s_fls_update_time / s_fls_updates,
               s_fls_render_time / s_fls_renders);
    }
    // The resets run with printing off too, so setting the flag later does not print sums piled up
    // over earlier seconds.
    s_fls_updates = 0;
    s_fls_total_time = 0;
    s_fls_renders = 0;
    s_fls_render_time = 0;
    s_fls_update_time = 0;
    s_fls_current_time = second;

    uint64_t allocated;
    TQ_MALLOC_STATS_SWAP(&allocated);
    if (print) {
        printFLS();
        printf("memory allocated: %" PRIu64 "kb\n", allocated >> 10);
    }
    // Must follow printFLS, which reads these rows. A stage still open keeps its start in its
    // timer, so its whole time lands in the new second.
    clearFLS();
}

// Adds time only; the update itself is counted in TQFLS_step.
void TQFLS_addUpdateTime(double ms)
{
    s_fls_update_time += ms;
}

void TQFLS_addRender(double ms)
{
    s_fls_renders += 1;
    s_fls_render_time += ms;
}

TQFLSCounters TQFLS_counters()
{
    return TQFLSCounters{s_fls_updates, s_fls_renders, s_fls_total_time,
                         s_fls_update_time, s_fls_render_time, s_fls_current_time};
}
