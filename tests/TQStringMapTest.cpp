#include "support/TQTestSupport.h"

#include "TQHash.h"
#include "TQStringMap.h"

#include <string>
#include <vector>

namespace {

class StringMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQHandle::init();
        TQStringMap::init();
    }
};

} // namespace

TEST_F(StringMap, IdsAreStableAndTheEmptyStringHasItsOwn)
{
    EXPECT_STREQ(TQStringMap::keyToString(0), "");
    int a = TQStringMap::fetchId("alpha");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(TQStringMap::fetchId("alpha"), a);
    int empty = TQStringMap::fetchId("");
    EXPECT_NE(empty, 0);
    EXPECT_EQ(TQStringMap::fetchId(""), empty);
    EXPECT_STREQ(TQStringMap::keyToString(empty), "");
    EXPECT_EQ(TQStringMap::fetch("beta", false), nullptr);
    EXPECT_EQ(TQStringMap::s_string_count, 2);
    EXPECT_STREQ(TQStringMap::keyToString(a), "alpha");
}

TEST_F(StringMap, StringsSharingABucketAreBothFound)
{
    // Find two texts whose hashes fall into the same bucket.
    std::vector<std::string> texts;
    std::string first = "k0";
    uint32_t bucket = TQHash::fnv1_cstr(first.c_str()) % TQStringMap::BUCKET_COUNT;
    std::string second;
    for (int i = 1; second.empty(); ++i) {
        std::string t = "k" + std::to_string(i);
        if (TQHash::fnv1_cstr(t.c_str()) % TQStringMap::BUCKET_COUNT == bucket) second = t;
    }
    int id1 = TQStringMap::fetchId(first.c_str());
    int id2 = TQStringMap::fetchId(second.c_str());
    EXPECT_NE(id1, id2);
    EXPECT_EQ(TQStringMap::fetchId(first.c_str()), id1);
    EXPECT_EQ(TQStringMap::fetchId(second.c_str()), id2);
    EXPECT_STREQ(TQStringMap::keyToString(id1), first.c_str());
}

// Texts held as code units find the entry fetch finds for their bytes, and
// only whole keys match; a unit outside 1..127 is left to the caller.
TEST_F(StringMap, FindASCIIMatchesFetchOnWholeKeys)
{
    for (const char* key : {"alpha", "alp", "", "alphabet"}) TQStringMap::fetchId(key);
    const int count = TQStringMap::s_string_count;
    struct Case {
        std::u16string units;
        bool ascii;
        bool found;
    } cases[] = {
        {u"alpha", true, true},  {u"alp", true, true},        {u"", true, true},
        {u"alph", true, false},  {u"alphabets", true, false}, {u"beta", true, false},
        {std::u16string(u"al\0p", 4), false, false}, {u"alph\u00e9", false, false}, {u"\u0080", false, false},
    };
    for (const Case& c : cases) {
        TQStringMap::Entry* entry = (TQStringMap::Entry*)1;
        bool ascii = TQStringMap::findASCII((const uint16_t*)c.units.data(), (int)c.units.size(), 0, &entry);
        ASSERT_EQ(ascii, c.ascii) << c.units.size();
        if (!ascii) {
            EXPECT_EQ(entry, (TQStringMap::Entry*)1) << "left untouched";
            continue;
        }
        std::string bytes(c.units.begin(), c.units.end());
        EXPECT_EQ(entry, TQStringMap::fetch(bytes.c_str(), false)) << bytes;
        EXPECT_EQ(entry != nullptr, c.found) << bytes;
    }
    EXPECT_EQ(TQStringMap::s_string_count, count) << "nothing added";
}

namespace {

TQStringMap::Entry* findUnits(const std::u16string& units, uint32_t hint)
{
    TQStringMap::Entry* entry = (TQStringMap::Entry*)1;
    EXPECT_TRUE(TQStringMap::findASCII((const uint16_t*)units.data(), (int)units.size(), hint, &entry));
    return entry;
}

} // namespace

// A text found once is remembered under its hint; texts that differ from it
// in any one unit, or in length, under the same hint still get their own
// entry (or none), whatever the key's length.
TEST_F(StringMap, FindASCIIRemembersOnlyTheWholeText)
{
    const uint32_t hint = 77;
    // Each key's variants have its length, so no key's variant is another's.
    for (std::string key : {"k", "ab", "abcd", "abcde", "abcdefgh", "abcdefghi", "abcdefghijklmnopq"}) {
        TQStringMap::Entry* entry = TQStringMap::fetch(key.c_str(), true);
        std::u16string units(key.begin(), key.end());
        ASSERT_EQ(findUnits(units, hint), entry) << key;
        for (size_t at = 0; at < key.size(); at++) {
            std::string other = key;
            other[at] = 'Z';
            TQStringMap::Entry* otherEntry = at % 2 ? TQStringMap::fetch(other.c_str(), true) : nullptr;
            EXPECT_EQ(findUnits(std::u16string(other.begin(), other.end()), hint), otherEntry) << other;
            EXPECT_EQ(findUnits(units, hint), entry) << key;
        }
        // Shorter and longer: the entry fetch finds (a shorter key may be one).
        for (const std::string& text : {key.substr(0, key.size() - 1), key + "x"})
            EXPECT_EQ(findUnits(std::u16string(text.begin(), text.end()), hint), TQStringMap::fetch(text.c_str(), false))
                << text;
        // A unit outside 1..127 under the same hint is still refused.
        TQStringMap::Entry* untouched = (TQStringMap::Entry*)1;
        std::u16string wide = units;
        wide.back() = 0xE9;
        EXPECT_FALSE(TQStringMap::findASCII((const uint16_t*)wide.data(), (int)wide.size(), hint, &untouched));
        EXPECT_EQ(untouched, (TQStringMap::Entry*)1);
    }
}

// init forgets the remembered texts with the table: a text found before is
// not found after, and the same text added again is found as its new entry.
TEST_F(StringMap, InitForgetsRememberedTexts)
{
    // init drops entries without freeing them (nothing frees them): kept
    // here, they are no leak to the leak check.
    static TQStringMap::Entry* before;
    before = TQStringMap::fetch("alpha", true);
    ASSERT_EQ(findUnits(u"alpha", 5), before);
    TQStringMap::init();
    EXPECT_EQ(findUnits(u"alpha", 5), nullptr);
    TQStringMap::Entry* after = TQStringMap::fetch("alpha", true);
    EXPECT_EQ(findUnits(u"alpha", 5), after);
    EXPECT_NE(after, before);
}

TEST_F(StringMap, GrowthKeepsIdsAndEarlierPointers)
{
    int early = TQStringMap::fetchId("early");
    const char* pointer = TQStringMap::keyToString(early);
    std::vector<int> ids;
    for (int i = 0; i < 400; ++i) ids.push_back(TQStringMap::fetchId(("name" + std::to_string(i)).c_str()));
    EXPECT_GT(TQStringMap::s_strings_capacity, TQStringMap::INITIAL_CAPACITY);
    EXPECT_STREQ(TQStringMap::keyToString(early), "early");
    EXPECT_STREQ(pointer, "early");
    for (int i = 0; i < 400; ++i)
        ASSERT_STREQ(TQStringMap::keyToString(ids[i]), ("name" + std::to_string(i)).c_str());
    // One string much longer than 1.5 times the pool gets exactly its room.
    std::string big(10000, 'x');
    int used = TQStringMap::s_strings_idx;
    TQStringMap::fetchId(big.c_str());
    EXPECT_EQ(TQStringMap::s_strings_capacity, used + 10001);
}

TEST_F(StringMap, CachedHandles)
{
    TQHandle texture = TQHandle::alloc(1, 0);
    TQStringMap::Entry* entry = TQStringMap::fetch("/a.png", true);
    EXPECT_EQ(entry->handle, TQHandle::null);
    entry->handle = texture;
    EXPECT_EQ(TQStringMap::getHandle(entry->id), texture);
    TQStringMap::clearHandleForKey(entry->id);
    EXPECT_EQ(TQStringMap::getHandle(entry->id), TQHandle::null);

    // Ids that name no entry: 0, inside a string, outside the pool.
    entry->handle = texture;
    for (int id : {0, entry->id + 1, -5, 1 << 20}) {
        EXPECT_EQ(TQStringMap::getHandle(id), TQHandle::null) << id;
        TQStringMap::clearHandleForKey(id);
    }
    EXPECT_EQ(TQStringMap::getHandle(entry->id), texture);
    EXPECT_STREQ(TQStringMap::keyToString(1 << 20), "");
}

TEST_F(StringMap, NullKeyIsAnErrorAfterTheMessage)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQStringMap::fetch(nullptr, true)), "TQStringMap::fetch NULL key");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TQStringMap::fetch NULL key \n");
    EXPECT_EQ(TQStringMap::s_string_count, 0);
}

TEST_F(StringMap, Debug)
{
    TQStringMap::fetchId("x");
    testing::internal::CaptureStdout();
    TQStringMap::debug();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TQStringMap count: 1 hash-size: 293\n");
}

// ---------------------------------------------------------------------------
// Reloads find the asset of a path through the string map.

namespace {

std::vector<std::string> s_calls;

void wholeReload(TQHandle asset, const char* path)
{
    s_calls.push_back(std::string("whole ") + path + " " + asset.getTypeAsString());
}

int s_range_result;
int rangeReload(TQHandle, const char* path, int offset, int length)
{
    s_calls.push_back(std::string("range ") + path + " " + std::to_string(offset) + " " +
                      std::to_string(length));
    return s_range_result;
}

TQHandle loadTexture(const char* path)
{
    s_calls.push_back(std::string("load ") + path);
    return TQHandle::alloc(1, 0);
}

} // namespace

TEST_F(StringMap, ReloadAndRangedReload)
{
    s_calls.clear();
    TQHandle::setReloadCallback(1, wholeReload);
    TQHandle::setReloadRangeCallback(1, rangeReload);
    TQHandle::setReloadCallback(5, wholeReload);
    TQStringMap::fetch("/t.png", true)->handle = TQHandle::alloc(1, 0);
    TQStringMap::fetch("/s.shader", true)->handle = TQHandle::alloc(5, 0);
    TQStringMap::fetch("/m.obj", true)->handle = TQHandle::alloc(11, 0);

    s_range_result = 0;
    TQHandle::reloadRange("/t.png", 8, 4);   // applied
    s_range_result = 1;
    TQHandle::reloadRange("/t.png", 8, 4);   // declined: whole
    TQHandle::reloadRange("/s.shader", 0, 2); // no ranged callback: whole
    EXPECT_EQ(s_calls, (std::vector<std::string>{"range /t.png 8 4", "range /t.png 8 4",
                                                 "whole /t.png TEXTURE", "whole /s.shader SHADER"}));

    testing::internal::CaptureStdout();
    TQHandle::reload("/m.obj");
    int before = TQStringMap::s_string_count;
    TQHandle::reload("/never.png");
    TQHandle::reloadRange("/never2.png", 0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "no reload callback for handle type\n"
              "no asset to reload: '/never.png' \n"
              "no asset to reload: '/never2.png' \n");
    EXPECT_EQ(TQStringMap::s_string_count, before + 2);
    EXPECT_NE(TQStringMap::fetch("/never.png", false), nullptr);
}

TEST_F(StringMap, LoadByType)
{
    s_calls.clear();
    TQHandle::setLoadCallback(1, loadTexture);
    EXPECT_EQ(TQHandle::load(1, "/x.png").getType(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TQHandle::load(26, "/x.bin"), TQHandle::null);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no load callback for handle type\n");
    EXPECT_EQ(s_calls, (std::vector<std::string>{"load /x.png"}));
}
