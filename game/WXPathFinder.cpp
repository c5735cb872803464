#include "WXPathFinder.h"

#include "tqvm/TQNativeError.h"

namespace Wexly {

namespace {

constexpr int STORAGE_I32 = 4;

inline uint32_t edgeMask(uint32_t c)
{
    return (((c >> EDGE_SHIFT_S) & 3) ? 8u : 0u) | (((c >> EDGE_SHIFT_E) & 3) ? 4u : 0u) |
           (((c >> EDGE_SHIFT_N) & 3) ? 2u : 0u) | (((c >> EDGE_SHIFT_W) & 3) ? 1u : 0u);
}

inline bool isFree(uint32_t c)
{
    return ((c >> TYPE_SHIFT) & 3) == 0;
}

inline bool isTraversable(uint32_t c)
{
    return ((c >> TRAVERSABLE_SHIFT) & 3) != 0;
}

// The element storage of an int array argument.
uint32_t* intArray(const tqvm::Box& array, int32_t* length, const char* which)
{
    tqvm::Array view;
    int storage = 0;
    if (!array.u32 || tqvm::VM::getArray(array, &view, &storage) || !view.data)
        TQ_RAISE("calculateColumnNative: null %s array", which);
    if (storage != STORAGE_I32) TQ_RAISE("calculateColumnNative: the %s array is not an int array", which);
    *length = view.length;
    return (uint32_t*)view.data;
}

} // namespace

void calculateColumn(const uint32_t* source, uint32_t* destination, int count, int window)
{
    // Pass 1, from the last cell back: runs and the edges of the window. The
    // ring holds the masks of the last 8 cells seen; slots not yet written
    // stand for the positions past the range, all four edges.
    uint32_t ring[8] = {15, 15, 15, 15, 15, 15, 15, 15};
    const int reach = window < 0 ? 0 : (window > 8 ? 8 : window);
    uint32_t run = 0;
    for (int n = count - 1; n >= 0; n--) {
        const uint32_t c = source[n];
        ring[n & 7] = edgeMask(c);
        run = isFree(c) ? run + 1 : 0;
        uint32_t edges = 0;
        for (int k = 0; k < reach; k++) edges |= ring[(n + k) & 7];
        destination[n] = run + (edges << 16) + 0x80000000u;
    }
    // Pass 2, forward: the distance back to the nearest traversable cell.
    bool seen = false;
    uint32_t distance = 0;
    for (int i = 0; i < count; i++) {
        const uint32_t d = source[i];
        if (isFree(d) && isTraversable(d)) {
            seen = true;
            distance = 0;
        } else if (seen && isFree(d)) {
            distance += 1;
        } else {
            seen = false;
            distance = 255;
        }
        destination[i] |= distance << 8;
    }
}

void calculateColumnNative(int cell, int count, int window, tqvm::Box source, tqvm::Box destination)
{
    if (count < 0 || count > MAX_COUNT)
        TQ_RAISE("calculateColumnNative: count %d outside 0 to %d", count, MAX_COUNT);
    int32_t sourceLength = 0, destinationLength = 0;
    const uint32_t* cells = intArray(source, &sourceLength, "source");
    uint32_t* results = intArray(destination, &destinationLength, "destination");
    const int64_t base = (int64_t)(cell & 0x7FFF80);
    if (base + count > sourceLength || base + count > destinationLength)
        TQ_RAISE("calculateColumnNative: cells %lld to %lld are past the end of an array", (long long)base,
                 (long long)(base + count - 1));
    calculateColumn(cells + base, results + base, count, window);
}

} // namespace Wexly
