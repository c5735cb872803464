#pragma once

#include "TQHandle.h"

// The owner update contract, the one per-frame walk every component table
// runs. A table is an array of records, each carrying a TQHandleDependencyPair
// whose own handle's value is the record's index.
//
// TQComponentTable_update walks the records from index `first` on, in index
// order, keeping a write position. For each it calls the pair's update:
//   2 (released): `release(record)` frees what the record holds (its pair is
//     already empty); the record is dropped.
//   otherwise: the record is copied down to the write position, its handle
//     re-pointed there, then on 0 (active) `work(record, index)` does the
//     per-frame work, and on 1 (skipped: inactive, disabled, or on its way
//     to deletion) `inactive(record, index)` does what such a record still
//     needs each frame (most tables pass TQComponentTable_nothing).
// The count becomes the write position: records stay dense and in creation
// order, and every live handle resolves to its record after the walk.
//
// Records below `first` are neither updated, moved nor removed: a table
// that reserves record 0 (the root camera, a fallback or default record)
// passes 1. Indices are always those of the whole table.
//
// The count is re-read on every step, so `work` may create records of the
// same table (appended at the count): they are walked in the same pass.
// When a step raises (a stale handle in a pair, an error from a hook), the
// records not yet walked are still moved down and re-pointed before the
// error goes on, so the table is never left with a hole or a record in two
// places. The record whose pair raised is kept unchanged.

// Requests the deletion (DE1) of an object a component made and owns (a
// child entity, a sibling renderer, a material). One already deleted behind
// the owner's back is left alone: its slot may name something else by now.
inline void TQComponentTable_requestDeletion(TQHandle h)
{
    if (h != TQHandle::null && h.isValid()) h.setStateSafe(TQHandle::DE1);
}

// A hook that does nothing, for the hooks a table has no use for.
struct TQComponentTable_nothing {
    template <typename... Args>
    void operator()(Args&&...) const
    {
    }
};

// The same walk over a table of any layout (parallel arrays, for one): the
// hooks take record indices. `pairAt(i)` is record i's pair; `move(from, to)`
// copies every part of record `from` to `to`, the pair included.
template <typename PairAt, typename Move, typename Release, typename Work, typename Inactive>
void TQComponentTable_walk(int& count, int first, PairAt pairAt, Move move, Release release, Work work,
                           Inactive inactive)
{
    int write = first;
    int walked = first; // records before this index are placed or dropped
    try {
        for (int read = first; read < count; ++read) {
            int result = pairAt(read).update();
            walked = read + 1;
            if (result == TQHandleDependencyPair::RELEASED) {
                release(read);
                continue;
            }
            if (write != read) move(read, write);
            pairAt(write).self.update(write);
            int index = write++;
            if (result == TQHandleDependencyPair::ACTIVE)
                work(index);
            else
                inactive(index);
        }
    } catch (...) {
        for (int read = walked; read < count; ++read) {
            if (write != read) move(read, write);
            TQHandle self = pairAt(write).self;
            if (self.isValid()) self.update(write);
            ++write;
        }
        count = write;
        throw;
    }
    count = write;
}

// The walk over an array of records; the hooks take the record and its index.
template <typename R, typename Release, typename Work, typename Inactive>
void TQComponentTable_update(R* entries, int& count, TQHandleDependencyPair R::*pair, int first,
                             Release release, Work work, Inactive inactive)
{
    TQComponentTable_walk(
        count, first, [&](int i) -> TQHandleDependencyPair& { return entries[i].*pair; },
        [&](int from, int to) { entries[to] = entries[from]; }, [&](int i) { release(entries[i]); },
        [&](int i) { work(entries[i], i); }, [&](int i) { inactive(entries[i], i); });
}

// The whole table, with release work and no inactive work.
template <typename R, typename Release, typename Work>
void TQComponentTable_update(R* entries, int& count, TQHandleDependencyPair R::*pair,
                             Release release, Work work)
{
    TQComponentTable_update(entries, count, pair, 0, release, work, TQComponentTable_nothing());
}

// The whole table, with release work and work for the records that are not
// active this frame (components that must notice an entity switched off).
template <typename R, typename Release, typename Work, typename Inactive>
void TQComponentTable_update(R* entries, int& count, TQHandleDependencyPair R::*pair,
                             Release release, Work work, Inactive inactive)
{
    TQComponentTable_update(entries, count, pair, 0, release, work, inactive);
}

// The whole table, with per-frame work only.
template <typename R, typename Work>
void TQComponentTable_update(R* entries, int& count, TQHandleDependencyPair R::*pair, Work work)
{
    TQComponentTable_update(entries, count, pair, 0, TQComponentTable_nothing(), work,
                            TQComponentTable_nothing());
}

// Checks what the walk promises: every record's own handle is live, not
// null, and resolves to the record's index. Null when sound, else the broken
// rule. For tests, after every step.
template <typename PairAt>
const char* TQComponentTable_checkAt(int count, PairAt pairAt)
{
    for (int i = 0; i < count; ++i) {
        TQHandle self = pairAt(i).self;
        if (self == TQHandle::null) return "record without a handle";
        if (!self.isValid()) return "record with a released handle";
        if (self.getValue() != i) return "handle does not resolve to its record";
    }
    return nullptr;
}

// The same check over an array of records.
template <typename R>
const char* TQComponentTable_check(const R* entries, int count, TQHandleDependencyPair R::*pair)
{
    return TQComponentTable_checkAt(count, [&](int i) -> const TQHandleDependencyPair& { return entries[i].*pair; });
}
