// The path finder's scan gets its cell, count, window and arrays from game
// scripts. This calls it through the VM with fuzzed ones: any cell (so any
// column), counts and windows with their extremes, source and destination
// arrays of every kind (ints, bytes, doubles, objects, null, a string, the
// same array twice) at lengths around the end of the scanned range, and any
// cell words. A call must be refused exactly when the count is outside 0 to
// 255, an array is null or not of ints, or the range runs past either
// array, and then change nothing; otherwise the scanned words must be those
// the result word's fields define, computed here cell by cell, and nothing
// outside the range may change.

#include "fuzz/TQFuzzNativeCalls.h"
#include "fuzz/TQFuzzScriptWorld.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void fail(const char* what, int cell, int count, int window)
{
    fprintf(stderr, "fuzz_pathfinder: %s (cell %d, count %d, window %d)\n", what, cell, count, window);
    abort();
}

using tqfuzz::Input;

tqvm::Root s_roots[2];

void setUp()
{
    tqfuzz::serveArrays();
    tqFuzzStartScripts(TQ_FUZZ_PATHFINDER_ASSETS);
    for (tqvm::Root& root : s_roots) root = tqvm::VM::allocRoot();
}

// One array argument and what the scan may do with it.
struct Argument {
    tqvm::Box box;
    bool ints = false; // an int array: the scan may use it
    std::vector<uint32_t> before;
};

// A box of the kind the input picks; arrays of `length` elements.
Argument argument(Input& in, int length, int root)
{
    static const char* const kinds[] = {"ints", "ints", "ints", "bytes", "doubles", "objects"};
    Argument a;
    uint8_t kind = in.byte() % 8;
    if (kind < 6) {
        a.box = tqfuzz::call("fuzz.Arrays", kinds[kind], {tqvm::VM::i32Box(length)});
        a.ints = kind < 3;
    } else if (kind == 6) {
        a.box = tqvm::VM::nullBox();
    } else {
        tqvm::VM::stringFromUTF8Bytes("not an array", a.box, false);
    }
    tqvm::VM::setRoot(s_roots[root], a.box);
    return a;
}

uint32_t* wordsOf(const Argument& a, int* length)
{
    tqvm::Array view;
    if (!a.ints || tqvm::VM::getArray(a.box, &view)) return nullptr;
    *length = view.length;
    return (uint32_t*)view.data;
}

uint32_t edgeMask(uint32_t c)
{
    uint32_t mask = 0;
    if ((c >> 4) & 3) mask |= 1;  // W
    if ((c >> 6) & 3) mask |= 2;  // N
    if ((c >> 8) & 3) mask |= 4;  // E
    if ((c >> 10) & 3) mask |= 8; // S
    return mask;
}

bool isFree(uint32_t c)
{
    return (c & 3) == 0;
}

bool isTraversable(uint32_t c)
{
    return ((c >> 12) & 3) != 0;
}

// Result word k of a scan over `cells`, from its fields' definitions.
uint32_t expectedWord(const std::vector<uint32_t>& cells, int k, int window)
{
    const int count = (int)cells.size();
    uint32_t run = 0;
    for (int i = k; i < count && isFree(cells[i]); i++) run++;
    uint32_t distance = 255;
    if (isFree(cells[k])) {
        for (int i = k; i >= 0 && isFree(cells[i]); i--)
            if (isTraversable(cells[i])) {
                distance = (uint32_t)(k - i);
                break;
            }
    }
    uint32_t edges = 0;
    const int reach = window < 0 ? 0 : (window > 8 ? 8 : window);
    for (int i = k; i < k + reach; i++) edges |= i < count ? edgeMask(cells[i]) : 15;
    return 0x80000000u | edges << 16 | distance << 8 | run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUp(), true);
    (void)ready;
    Input in{data, size};
    static const int extremes[] = {INT_MIN, -1, 0, 1, 3, 8, 9, 20, 127, 128, 129, 255, 256, INT_MAX};
    auto pick = [&in]() {
        uint8_t b = in.byte();
        return b < 112 ? extremes[b % (sizeof(extremes) / sizeof(extremes[0]))] : (int)(b - 112);
    };
    const int cell = in.byte() < 224 ? (int)(in.byte() | in.byte() << 8) % 640 : (int)in.word();
    const int count = pick();
    const int window = pick();
    // Array lengths around the range's end, or anything below 640.
    const int64_t end = (int64_t)(cell & 0x7FFF80) + (count > 0 && count <= 255 ? count : 0);
    auto length = [&in, end]() {
        uint8_t b = in.byte();
        int64_t n = b < 160 ? end + (b % 7) - 3 : (int64_t)(in.byte() | in.byte() << 8) % 640;
        return (int)(n < 0 ? 0 : n > 1024 ? 1024 : n);
    };
    Argument source = argument(in, length(), 0);
    const bool same = in.byte() < 32;
    Argument destination = same ? source : argument(in, length(), 1);

    int sourceLength = 0, destinationLength = 0;
    uint32_t* sourceWords = wordsOf(source, &sourceLength);
    uint32_t* destinationWords = wordsOf(destination, &destinationLength);
    for (int i = 0; sourceWords && i < sourceLength; i++)
        sourceWords[i] = in.byte() < 192 ? (uint32_t)(in.byte() | in.byte() << 8) : in.word();
    for (int i = 0; !same && destinationWords && i < destinationLength; i++)
        destinationWords[i] = 0x5a5a0000u + (uint32_t)i;
    if (sourceWords) source.before.assign(sourceWords, sourceWords + sourceLength);
    if (destinationWords) destination.before.assign(destinationWords, destinationWords + destinationLength);

    tqvm::Box args[5] = {tqvm::VM::i32Box(cell), tqvm::VM::i32Box(count), tqvm::VM::i32Box(window), source.box,
                         destination.box};
    tqvm::Box result;
    const bool refused =
        tqvm::VM::call("wexly.game.model.WXPathFinder", "calculateColumnNative", args, 5, result) != 0;

    const int base = cell & 0x7FFF80;
    const bool allowed = count >= 0 && count <= 255 && sourceWords && destinationWords &&
                         (int64_t)base + count <= sourceLength && (int64_t)base + count <= destinationLength;
    if (refused == allowed)
        fail(refused ? "a sound call was refused" : "a bad call was not refused", cell, count, window);

    if (!refused && !same) {
        if (std::vector<uint32_t>(sourceWords, sourceWords + sourceLength) != source.before)
            fail("the source changed", cell, count, window);
        std::vector<uint32_t> cells(sourceWords + base, sourceWords + base + count);
        for (int k = 0; k < count; k++)
            if (destinationWords[base + k] != expectedWord(cells, k, window))
                fail("a wrong result word", cell, count, window);
    }
    // Outside the range nothing changes, refused or not; refused, nothing
    // at all.
    const int first = refused ? 0 : base, last = refused ? 0 : base + count;
    for (const Argument* a : {&source, &destination}) {
        int n = 0;
        uint32_t* words = wordsOf(*a, &n);
        for (int i = 0; words && i < n; i++)
            if ((i < first || i >= last) && words[i] != a->before[i])
                fail("a word outside the range changed", cell, count, window);
    }
    // Collected now, the arrays' blocks are freed within the input that made
    // them, so the fuzzer's leak check has nothing to look for.
    for (tqvm::Root& root : s_roots) tqvm::VM::clearRoot(root);
    tqvm::VM::forceGC(true);
    return 0;
}
