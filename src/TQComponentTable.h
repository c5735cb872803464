#pragma once

#include "TQHandle.h"

// The owner update contract, the one per-frame walk every component table
// runs. A table is an array of records, each carrying a TQHandleDependencyPair
// whose own handle's value is the record's index.
//
// TQComponentTable_update walks the records in index order keeping a write
// position. For each it calls the pair's update:
//   2 (released): `release(record)` frees what the record holds; the record
//     is dropped.
//   otherwise: the record is copied down to the write position, its handle
//     re-pointed there, and on 0 (active) `work(record, index)` does the
//     per-frame work; on 1 it is skipped this frame.
// The count becomes the write position: records stay dense and in creation
// order, and every live handle resolves to its record after the walk.
//
// The count is re-read on every step, so `work` may create records of the
// same table (appended at the count): they are walked in the same pass.
// When a step raises (a stale handle in a pair, an error from `release` or
// `work`), the records not yet walked are still moved down and re-pointed
// before the error goes on, so the table is never left with a hole or a
// record in two places. The record whose pair raised is kept unchanged.
template <typename R, typename Release, typename Work>
void TQComponentTable_update(R* entries, int& count, TQHandleDependencyPair R::*pair,
                             Release release, Work work)
{
    int write = 0;
    int walked = 0; // records before this index are placed or dropped
    try {
        for (int read = 0; read < count; ++read) {
            int result = (entries[read].*pair).update();
            walked = read + 1;
            if (result == TQHandleDependencyPair::RELEASED) {
                release(entries[read]);
                continue;
            }
            if (write != read) entries[write] = entries[read];
            (entries[write].*pair).self.update(write);
            int index = write++;
            if (result == TQHandleDependencyPair::ACTIVE) work(entries[index], index);
        }
    } catch (...) {
        for (int read = walked; read < count; ++read) {
            if (write != read) entries[write] = entries[read];
            TQHandle self = (entries[write].*pair).self;
            if (self.isValid()) self.update(write);
            ++write;
        }
        count = write;
        throw;
    }
    count = write;
}

// The same walk without release work.
template <typename R, typename Work>
void TQComponentTable_update(R* entries, int& count, TQHandleDependencyPair R::*pair, Work work)
{
    TQComponentTable_update(entries, count, pair, [](R&) {}, work);
}

// Checks what the walk promises: every record's own handle is live, not
// null, and resolves to the record's index. Null when sound, else the broken
// rule. For tests, after every step.
template <typename R>
const char* TQComponentTable_check(const R* entries, int count, TQHandleDependencyPair R::*pair)
{
    for (int i = 0; i < count; ++i) {
        TQHandle self = (entries[i].*pair).self;
        if (self == TQHandle::null) return "record without a handle";
        if (!self.isValid()) return "record with a released handle";
        if (self.getValue() != i) return "handle does not resolve to its record";
    }
    return nullptr;
}
