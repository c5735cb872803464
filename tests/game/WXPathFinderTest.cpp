// The path finder's column scan: the result words of its two passes, and
// the refusals of the native before it touches an array.

#include "WXPathFinder.h"
#include "support/TQBindingsTestSupport.h"
#include "support/TQScriptTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Each constant puts 1 in one field of an input cell and leaves the others at 0; a cell of 0 is
// free and has no edges.
constexpr uint32_t FREE_TRAVERSABLE = 1u << Wexly::TRAVERSABLE_SHIFT;
constexpr uint32_t BLOCKED = 1u << Wexly::TYPE_SHIFT;

// The output starts as a marker value, so a word the scan failed to write would not match the
// expected one.
std::vector<uint32_t> scan(const std::vector<uint32_t>& cells, int window)
{
    std::vector<uint32_t> out(cells.size(), 0xDEADBEEFu);
    Wexly::calculateColumn(cells.data(), out.data(), (int)cells.size(), window);
    return out;
}

// In the result words, the low byte counts the free cells from this one onward, and the next byte
// is the distance back to a traversable cell, or FF if there is none. The edge mask sits from bit
// 16, and bit 31 is set in every word expected here.
TEST(WXPathFinder, ResultWordsOfBothPasses)
{
    const std::vector<uint32_t> free128(128, 0);
    std::vector<uint32_t> got = scan(free128, 1);
    for (int k = 0; k < 128; k++) EXPECT_EQ(got[k], 0x8000FF00u | (uint32_t)(128 - k)) << k;

    // Positions past the range count as all four edges.
    got = scan(free128, 3);
    // A window of 3 from cell k covers k to k + 2. From 126 it reaches 128, one past the end, so
    // all four edge bits are set; from 125 it stops at 127 and none is.
    EXPECT_EQ(got[127], 0x800FFF01u);
    EXPECT_EQ(got[126], 0x800FFF02u);
    EXPECT_EQ(got[125], 0x8000FF03u);

    // The run ends at the blocked cell 4, so the counts fall 4, 3, 2, 1, 0 while the distances
    // from cell 0 rise 0, 1, 2, 3. The blocked cell itself gets FF.
    EXPECT_EQ(scan({FREE_TRAVERSABLE, 0, 0, 0, BLOCKED}, 0),
              (std::vector<uint32_t>{0x80000004u, 0x80000103u, 0x80000202u, 0x80000301u, 0x8000FF00u}));

    // Edge masks S 8, E 4, N 2, W 1 from any nonzero field; the ring holds
    // 8, so a wider window sees no further.
    std::vector<uint32_t> edged(16, 0);
    edged[0] = 1u << Wexly::EDGE_SHIFT_W;
    edged[1] = 2u << Wexly::EDGE_SHIFT_N;
    edged[2] = 3u << Wexly::EDGE_SHIFT_E;
    edged[8] = 1u << Wexly::EDGE_SHIFT_S;
    // Cells 0 to 7 give W 1, N 2 and E 4, together 7; the S edge in cell 8 is just outside.
    EXPECT_EQ(scan(edged, 8)[0] >> 16, 0x8007u);
    EXPECT_EQ(scan(edged, 20), scan(edged, 8));
    EXPECT_EQ(scan(edged, 9)[1] >> 16, 0x800Eu) << "cell 9 is past a window of 8 from 1";
    // A negative window covers nothing, not even the W edge of cell 0 itself.
    EXPECT_EQ(scan(edged, -3)[0] >> 16, 0x8000u);

    // count 0 writes nothing.
    uint32_t untouched = 0xDEADBEEFu;
    Wexly::calculateColumn(free128.data(), &untouched, 0, 1);
    EXPECT_EQ(untouched, 0xDEADBEEFu);
}

using WXPathFinderNative = TQScriptWorldTest;

// Has a script make the array, whose elements the tests below expect to start at -1. EXPECT is
// used because ASSERT cannot return from a function that yields a value.
tqvm::Box ints(int length)
{
    tqvm::Box n = tqI32(length), a;
    EXPECT_EQ("", tqCall("test.script.Bindings", "makeInts", &n, 1, a));
    return a;
}

// Returns a copy, so a snapshot taken before a call can be compared with the array after it.
std::vector<int32_t> elements(tqvm::Box array)
{
    tqvm::Array view;
    EXPECT_EQ(0, tqvm::VM::getArray(array, &view));
    return std::vector<int32_t>((int32_t*)view.data, (int32_t*)view.data + view.length);
}

// From an assembled script through the VM: cell 300 scans the column from
// 256 and nothing outside it.
TEST_F(WXPathFinderNative, AScriptScansTheColumnOfItsCell)
{
    // Three columns of 128 cells. Cell 300 is 256 + 44, so its column is the last one, 256 to 383.
    tqvm::Box source = ints(384), destination = ints(384);
    tqvm::Array view;
    ASSERT_EQ(0, tqvm::VM::getArray(source, &view));
    // Clears the initial -1, which would set every field of every source cell.
    for (int i = 0; i < 384; i++) ((int32_t*)view.data)[i] = 0;
    tqvm::Box args[5] = {tqI32(300), tqI32(128), tqI32(1), source, destination}, result;
    ASSERT_EQ("", tqCall("test.script.Bindings", "scanColumn", args, 5, result));
    std::vector<int32_t> got = elements(destination);
    for (int i = 0; i < 384; i++) {
        // Cell 256 has 128 free cells ahead and gives 0x8000FF80, cell 383 gives 0x8000FF01, and
        // the first two columns keep their -1.
        uint32_t expected = i >= 256 ? (0x8000FF00u | (uint32_t)(384 - i)) : 0xFFFFFFFFu;
        ASSERT_EQ((uint32_t)got[i], expected) << i;
    }
}

// Every refusal comes before either array is touched.
TEST_F(WXPathFinderNative, BadArgumentsAreRefused)
{
    // The byte array is as long as the int arrays, so only its element type can get it refused.
    tqvm::Box bytes, n = tqI32(256), nullArray;
    ASSERT_EQ("", tqCall("test.script.Bindings", "makeBytes", &n, 1, bytes));
    nullArray.u64 = 0;
    tqvm::Box source = ints(256), destination = ints(256), shortOne = ints(200);
    // Each row breaks one rule. With 256 elements the last cell is 255, so 129 cells from 128 go
    // one too far. The array of 200 is tried on both sides, since each array's length has to be
    // checked.
    struct Case {
        int cell, count;
        tqvm::Box source, destination;
        const char* error;
    } cases[] = {
        {0, 10, nullArray, destination, "null source array"},
        {0, 10, source, nullArray, "null destination array"},
        {0, 10, bytes, destination, "the source array is not an int array"},
        {0, 10, source, bytes, "the destination array is not an int array"},
        {0, -1, source, destination, "count -1 outside 0 to 255"},
        {0, 256, source, destination, "count 256 outside 0 to 255"},
        {128, 129, source, destination, "cells 128 to 256 are past the end"},
        {128, 100, source, shortOne, "cells 128 to 227 are past the end"},
        {128, 100, shortOne, destination, "cells 128 to 227 are past the end"},
        {-1, 1, source, destination, "past the end"}, // base 0x7FFF80
    };
    const std::vector<int32_t> before = elements(destination);
    for (const Case& c : cases) {
        tqvm::Box args[5] = {tqI32(c.cell), tqI32(c.count), tqI32(1), c.source, c.destination}, result;
        // Calls the native directly, not through the test script. If it were accepted, the error
        // would be empty and the search below would fail.
        std::string error = tqCall("wexly.game.model.WXPathFinder", "calculateColumnNative", args, 5, result);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // The destination must equal its snapshot, and the short array must still hold its initial -1,
    // so no refused call wrote anything first.
    EXPECT_EQ(elements(destination), before);
    EXPECT_EQ(elements(shortOne), std::vector<int32_t>(200, -1));
}

} // namespace
