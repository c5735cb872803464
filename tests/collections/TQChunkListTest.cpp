/*
 * Checks how list and iterators work together: a live iterator is counted in its list, and that
 * count decides whether nodes may be removed. Deleting through an iterator needs it to be the only
 * one, and clearing needs none at all. The iterators therefore sit in inner blocks, which end
 * before the list is cleared.
 */
#include "support/TQTestSupport.h"

#include "collections/TQChunkList.h"

#include <vector>

namespace {

using List = TQChunkList<int, int>;
using Iterator = TQChunkListIterator<int, int>;

std::vector<int> values(List& list)
{
    // The iterator here ends on return, so a later clear is not blocked by it.
    std::vector<int> out;
    Iterator it(&list);
    while (it.hasNext()) out.push_back(it.next()->value);
    return out;
}

void expectSound(const List& list)
{
    const char* broken = list.check();
    EXPECT_STREQ(broken ? broken : "", "");
}

} // namespace

TEST(ChunkList, DeletingTheCurrentNodeDuringAWalkVisitsEveryNode)
{
    List list{}; // all zero is an empty list
    for (int v : {1, 2, 3}) list.append(v);
    std::vector<int> visited;
    {
        Iterator it(&list);
        while (it.hasNext()) {
            int v = it.next()->value;
            visited.push_back(v);
            // Removes the node next() returned last; the walk still goes on to 3.
            if (v == 2) it.itDelete();
        }
    }
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(values(list), (std::vector<int>{1, 3}));
    EXPECT_EQ(list.count, 2);
    expectSound(list);

    // First and last nodes too, leaving an empty list.
    {
        Iterator it(&list);
        while (it.hasNext()) {
            it.next();
            it.itDelete();
        }
    }
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.getHead(), nullptr);
    expectSound(list);
    list.clear();
}

TEST(ChunkList, DeletionWithASecondIteratorRaisesAndChangesNothing)
{
    List list{};
    for (int v : {1, 2, 3}) list.append(v);
    {
        Iterator walker(&list);
        Iterator other(&list);
        walker.next();
        walker.next();
        // The refusal is printed as well as raised, so both texts are compared.
        testing::internal::CaptureStdout();
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(walker.itDelete()), "Deletion with multiple active iterators");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Deletion with multiple active iterators");
        EXPECT_EQ(list.count, 3);
        expectSound(list);
        // The other iterator has not moved yet, so its first node is still 1 after the refused
        // delete.
        EXPECT_EQ(other.next()->value, 1);
    }
    list.clear();
}

TEST(ChunkList, ClearWaitsForIterators)
{
    List list{};
    for (int v : {1, 2, 3}) list.append(v);
    {
        Iterator it(&list);
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(list.clear()), "Clearing a chunk list that's being iterated on");
        EXPECT_EQ(list.count, 3);
    }
    // Leaving the block dropped the count from 1 to 0, which lets the same clear succeed.
    EXPECT_EQ(list.iterators, 0);
    list.clear();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.getHead(), nullptr);
    expectSound(list);
    list.append(4);
    EXPECT_EQ(values(list), (std::vector<int>{4}));
    list.clear();
}
