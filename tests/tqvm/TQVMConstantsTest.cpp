/*
 * Checks the two tables behind a VM's constants: constantString gives each text an id, and
 * constantPair gives each ordered pair of ids an index. The last argument of both calls decides
 * what a miss does: true adds an entry, false answers 0. So 0 stands both for the empty text or
 * pair and for "not found". Later tests reach past these calls into the tables' own fields to
 * force growth, damage and disagreement between them.
 */
#include "support/TQTestSupport.h"
#include "tqvm/TQVMTestHost.h"

#include <cstring>
#include <string>

using namespace tqvm;

using TQVMConstants = TQVMTest;

TEST_F(TQVMConstants, ReservedIdsComeFirst)
{
    // The lookups pass false, so they succeed only if the VM has interned these texts itself. The
    // order matters: a class's pair (id, 0) has the same index as its id here, as with "int",
    // where both are 2.
    EXPECT_EQ(imp()->constantString("", 0, false), 0u);
    EXPECT_EQ(imp()->constantString("bool", 4, false), 1u);
    EXPECT_EQ(imp()->constantString("int", 3, false), 2u);
    EXPECT_EQ(imp()->constantString("double", 6, false), 3u);
    EXPECT_EQ(imp()->constantPair(0, 0, false), 0u);
    EXPECT_EQ(imp()->m_boolPair, 1u);
    EXPECT_EQ(imp()->m_intPair, 2u);
    EXPECT_EQ(imp()->m_doublePair, 3u);
    EXPECT_EQ(imp()->constantPair(2, 0, false), 2u);
    // The 16-bit array class is the first one interned after them.
    EXPECT_STREQ(imp()->getStringForId(4), "tqlang.Array<tqlang.Short>");
}

TEST_F(TQVMConstants, HashIsFnv1aFromZero)
{
    // No byte is mixed in, so the starting value 0 comes back unchanged.
    EXPECT_EQ(VMImp::hashString("", 0), 0u);
    // One round is (0 ^ 0x61) * 16777619 = 1627429043, which still fits in 32 bits.
    EXPECT_EQ(VMImp::hashString("a", 1), 0x61u * 16777619u);
    // NUL bytes are part of the text.
    EXPECT_NE(VMImp::hashString("a\0b", 3), VMImp::hashString("a", 1));
}

TEST_F(TQVMConstants, TextIsKeyedByItsLengthAndBytes)
{
    uint32_t a = imp()->constantString("a", 1, true);
    // Only the first byte of "ab" counts at length 1, so this finds "a". At length 2 it is a text
    // never added, hence 0.
    EXPECT_EQ(imp()->constantString("ab", 1, false), a);
    EXPECT_EQ(imp()->constantString("ab", 2, false), 0u);
    uint32_t withNul = imp()->constantString("a\0b", 3, true);
    EXPECT_NE(withNul, a);
    EXPECT_EQ(imp()->constantString("a\0b", 3, true), withNul);
    // The length is passed on both sides because building a std::string from a bare pointer would
    // stop at the NUL.
    EXPECT_EQ(std::string(imp()->getStringForId(withNul), 3), std::string("a\0b", 3));
}

TEST_F(TQVMConstants, StringsSharingABucketKeepTheirIds)
{
    // Find two short texts whose hashes fall into the same bucket.
    std::map<uint32_t, std::string> seen;
    std::string x, y;
    // Ends after at most TQVM_HASH_BUCKETS + 1 texts, as by then two must share a bucket.
    for (int i = 0; x.empty(); i++) {
        std::string text = "s" + std::to_string(i);
        uint32_t bucket = VMImp::hashString(text.data(), (int)text.size()) % TQVM_HASH_BUCKETS;
        auto it = seen.find(bucket);
        if (it != seen.end()) {
            x = it->second;
            y = text;
        }
        seen[bucket] = text;
    }
    uint32_t ix = imp()->constantString(x.data(), (int)x.size(), true);
    uint32_t iy = imp()->constantString(y.data(), (int)y.size(), true);
    EXPECT_NE(ix, iy);
    // Both lookups walk the same bucket, so each has to compare the text itself and not stop at
    // the first entry.
    EXPECT_EQ(imp()->constantString(x.data(), (int)x.size(), false), ix);
    EXPECT_EQ(imp()->constantString(y.data(), (int)y.size(), false), iy);
    EXPECT_EQ(imp()->getStringForId(ix), x);
    EXPECT_EQ(imp()->getStringForId(iy), y);
}

TEST_F(TQVMConstants, InterningATextOfTheTableItselfSurvivesGrowth)
{
    std::string big(1000, 'x');
    uint32_t first = imp()->constantString(big.data(), (int)big.size(), true);
    // Fill the byte area up to its capacity so the next text moves it.
    while (imp()->m_stringBytes.count + 600 < imp()->m_stringBytes.capacity) {
        // The count goes into the filler to make each one new. A repeated text would be found
        // instead of added, and the loop would never end.
        std::string filler = "f" + std::to_string(imp()->m_stringBytes.count);
        filler.resize(500, 'f');
        imp()->constantString(filler.data(), (int)filler.size(), true);
    }
    int32_t capacity = imp()->m_stringBytes.capacity;
    // At most 600 bytes are free by now, so these 700 force a move while the source still points
    // into the old area. The copy has to be taken from memory that is still valid.
    uint32_t prefix = imp()->constantString(imp()->getStringForId(first), 700, true);
    EXPECT_GT(imp()->m_stringBytes.capacity, capacity);
    EXPECT_EQ(std::string(imp()->getStringForId(prefix)), std::string(700, 'x'));
}

TEST_F(TQVMConstants, PairsAreOrderedAndShareTheirBucket)
{
    uint32_t p = imp()->constantPair(5, 7, true);
    uint32_t q = imp()->constantPair(7, 5, true);
    EXPECT_NE(p, q);
    EXPECT_EQ(imp()->constantPair(5, 7, false), p);
    EXPECT_EQ(imp()->constantPair(9, 9, false), 0u);
    uint32_t ids[2];
    // Exploding gives the ids back in the order they were passed, 7 before 5.
    ASSERT_TRUE(imp()->explodeConstantPair(q, ids));
    EXPECT_EQ(ids[0], 7u);
    EXPECT_EQ(ids[1], 5u);
    EXPECT_EQ(imp()->getItem(q), nullptr);
    // A pair's index is also its item's index, so the two tables must grow in step even for a pair
    // without an item.
    EXPECT_EQ(imp()->m_items.count, imp()->m_pairEntries.count);
}

TEST_F(TQVMConstants, LookupsByIdAreRangeChecked)
{
    uint32_t strings = (uint32_t)imp()->getStringCount();
    uint32_t pairs = (uint32_t)imp()->m_items.count;
    EXPECT_NE(imp()->getStringForId(strings - 1), nullptr);
    EXPECT_EQ(imp()->getStringForId(strings), nullptr);
    EXPECT_EQ(imp()->getStringForId(0xFFFFFFFFu), nullptr);
    // Filled with 9 so that the 0 below proves the failed call cleared its output.
    uint32_t ids[2] = {9, 9};
    EXPECT_FALSE(imp()->explodeConstantPair(pairs, ids));
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(imp()->getItem(pairs), nullptr);
    // Read as a signed 32-bit index this is negative, so a comparison with the count alone would
    // let it through.
    EXPECT_EQ(imp()->getItem(0x80000000u), nullptr);
    // Nothing else answers for an unknown id.
    testing::internal::CaptureStdout();
    // Prints nothing for the unknown pair; the single line captured comes from the second call.
    imp()->constantPairDebug(pairs + 5, 0);
    imp()->constantPairDebug(imp()->m_intPair, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tconstantPairDebug 'int' ''\n");
}

TEST_F(TQVMConstants, ModuleToPairNeedsTheClassPairNotAClass)
{
    // Starts at 99 so that the 0 after a failed lookup is known to have been written.
    uint32_t pair = 99;
    uint32_t id = imp()->constantString("some.Type", 9, true);
    EXPECT_EQ(imp()->moduleToPair("some.Type", &pair), 1);
    EXPECT_EQ(pair, 0u);
    // Interning the name was not enough: the lookup succeeds only once the pair (id, 0) exists,
    // even though no such class was ever loaded.
    uint32_t classPair = imp()->constantPair(id, 0, true);
    EXPECT_EQ(imp()->moduleToPair("some.Type", &pair), 0);
    EXPECT_EQ(pair, classPair);
    EXPECT_EQ(imp()->moduleToPair("never.Seen", &pair), 1);
    EXPECT_EQ(imp()->moduleToPair("int", &pair), 0);
    EXPECT_EQ(pair, imp()->m_intPair);
}

TEST_F(TQVMConstants, ValidatePairOfAMissingClassNestsTheLoaderCode)
{
    Item* item = nullptr;
    // Two codes share one number: 529 has 2 in its second byte and 17 in its lowest.
    EXPECT_EQ(imp()->validatePair("no.Such", "f", ITEM_MEMBER_FUNCTION, ITEM_STATIC_FUNCTION, &item), 2 * 256 + 17);
    // The first message has no newline of its own, so the second follows it directly.
    EXPECT_STREQ(message(), "error: could not open module: no.Such"
                            "VM::validatePair couldn't load module\n");
    EXPECT_EQ(item, nullptr);
}

TEST_F(TQVMConstants, CheckFindsADamagedEntry)
{
    uint32_t id = imp()->constantString("probe", 5, true);
    StringEntry* entry = imp()->m_stringBuckets[VMImp::hashString("probe", 5) % TQVM_HASH_BUCKETS];
    // Guards the assumption that the newest entry heads its bucket; otherwise the test would
    // damage some other text.
    ASSERT_EQ(entry->id, id);
    entry->length = 4;
    EXPECT_NE(TQ_FATAL_REPORT(imp()->checkConstants()).find("Assertion failed."), std::string::npos);
    // Repaired before the pair is damaged, so that the next failure can come only from the pair.
    entry->length = 5;
    PairEntry* pair = *imp()->m_pairEntries[(int32_t)imp()->constantPair(id, 1, true)];
    pair->first = 2;
    EXPECT_NE(TQ_FATAL_REPORT(imp()->checkConstants()).find("Assertion failed."), std::string::npos);
    pair->first = id;
}

TEST_F(TQVMConstants, DivergingPairTablesAreFatal)
{
    // Takes a slot in one table only, so the next new pair would get a different index in each.
    imp()->m_pairEntries.alloc(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TQ_FATAL_REPORT(imp()->constantPair(40, 41, true)), "constantPair critical failure\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "constantPair something weird happened\n");
    imp()->m_pairEntries.count = imp()->m_items.count = 4; // back to the reserved pairs
}
