#pragma once

// The game's native routine: the column scan of its path finder. The path
// finder (a script class) keeps its grid as an int array, one word per cell,
// the cells of a column at consecutive indices, 128 to a column. For each
// scanned cell the scan writes one result word:
//   bits 0-7    the run of free cells starting there, toward higher indices
//   bits 8-15   the distance back to the nearest free traversable cell with
//               only free cells between (0 for one itself; 255 for none, or
//               for a cell that is not free)
//   bits 16-19  the edges of this cell and the next window - 1 (at most 8
//               cells); positions past the scanned range count as all four
//   bit 31      set
// A cell word's fields are 2 bits each: type at 0 (0: free), edges W, N, E,
// S at 4, 6, 8, 10 and traversable at 12.

#include "tqvm/TQVM.h"

#include <cstdint>

namespace Wexly {

constexpr int TYPE_SHIFT = 0;
constexpr int EDGE_SHIFT_W = 4;
constexpr int EDGE_SHIFT_N = 6;
constexpr int EDGE_SHIFT_E = 8;
constexpr int EDGE_SHIFT_S = 10;
constexpr int TRAVERSABLE_SHIFT = 12;

// The largest count a result word can hold the run of.
constexpr int MAX_COUNT = 255;

// The scan over `count` cells from `source` into `destination` (both at the
// column's first scanned index).
void calculateColumn(const uint32_t* source, uint32_t* destination, int count, int window);

// Scans `count` cells of the column holding `cell` (from its first index,
// cell & 0x7FFF80) of the int array `source` into the int array
// `destination`. Refused, before either array is touched: a null array or
// one that is not of ints, a negative count or one above MAX_COUNT, and a
// range past the end of either array.
void calculateColumnNative(int cell, int count, int window, tqvm::Box source, tqvm::Box destination);

} // namespace Wexly
