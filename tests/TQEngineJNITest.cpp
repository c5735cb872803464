// The comma tokenizer and the option-table lookup of the property system.

#include "TQEngineJNI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> tokens(const char* text, int size = 260)
{
    TQJNITokenizer t(text);
    std::vector<std::string> out;
    std::vector<char> buffer(size > 0 ? size : 1, '#');
    while (t.next(buffer.data(), size)) out.push_back(size > 0 ? buffer.data() : "");
    return out;
}

using V = std::vector<std::string>;

} // namespace

TEST(TQJNITokenizerTest, SplitsAtEveryComma)
{
    struct {
        const char* text;
        V want;
    } cases[] = {
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,", {"a"}},
        {"a,b,", {"a", "b"}},
        {",", {""}},
        {",,", {"", ""}},
        {"", {}},
        {nullptr, {}},
        {"one", {"one"}},
        {" x , y ", {" x ", " y "}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.want) << (c.text ? c.text : "(null)");
}

TEST(TQJNITokenizerTest, CutsLongFieldsAndKeepsTheBufferWhenDone)
{
    EXPECT_EQ(tokens("abcdef,gh", 4), (V{"abc", "gh"}));
    EXPECT_EQ(tokens("abc,d", 1), (V{"", ""}));

    TQJNITokenizer t("last");
    char buffer[8];
    ASSERT_TRUE(t.next(buffer, sizeof buffer));
    EXPECT_FALSE(t.next(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "last");

    // A size of 0 writes nothing but still moves on.
    TQJNITokenizer z("p,q");
    char untouched = '#';
    EXPECT_TRUE(z.next(&untouched, 0));
    EXPECT_EQ(untouched, '#');
    ASSERT_TRUE(z.next(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "q");
}

TEST(TQJNIOptionsTest, FirstExactMatchOrZero)
{
    const TQJNIOptions table[] = {{"KEEP", 7680}, {"keep", 1}, {"KEEP", 99}, {"", 5}};
    struct {
        const char* word;
        int want;
    } cases[] = {{"KEEP", 7680}, {"keep", 1}, {"KEE", 0}, {"KEEPX", 0}, {"", 5}, {nullptr, 0}};
    for (const auto& c : cases) EXPECT_EQ(parseOptions(table, 4, c.word), c.want) << (c.word ? c.word : "(null)");
    EXPECT_EQ(parseOptions(table, 0, "KEEP"), 0);
    EXPECT_EQ(parseOptions(nullptr, 0, "KEEP"), 0);
}
