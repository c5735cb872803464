/*
 * Checks how native code reports trouble: TQ_RAISE throws a NativeError that the tests catch,
 * while the assert and fatal macros print a report or end the process. The expected texts contain
 * this file's path, so moving or renaming it means changing them.
 */
#include "support/TQTestSupport.h"

#include "TQAssert.h"

#include <string>

TEST(NativeError, MessageStartsWithRelativeSourceLocation)
{
    try {
        TQ_RAISE("attempting to dereference invalid handle (b) (%x)", 0x1234);
        FAIL();
    } catch (const tqvm::NativeError& e) {
        std::string m = e.message;
        EXPECT_EQ(m.rfind("tests/tqvm/TQNativeErrorTest.cpp:", 0), 0u) << m;
        EXPECT_EQ(tqAfterLocation(e.message), "attempting to dereference invalid handle (b) (1234)");
    }
}

TEST(NativeError, LongMessageIsCutTo1022Characters)
{
    std::string longText(3000, 'x');
    try {
        TQ_RAISE("%s", longText.c_str());
        FAIL();
    } catch (const tqvm::NativeError& e) {
        // The limit covers the location prefix too, so fewer than 1022 of the 3000 x's survive.
        EXPECT_EQ(strlen(e.message), 1022u);
        EXPECT_EQ(e.message[1023], '\0');
    }
}

TEST(Fatal, AssertReportsLocationAndExits)
{
    std::string r = TQ_FATAL_REPORT(TQ_ASSERT(1 + 1 == 3));
    EXPECT_NE(r.find("[tests/tqvm/TQNativeErrorTest.cpp:"), std::string::npos) << r;
    EXPECT_NE(r.find("] Assertion failed.\n"), std::string::npos) << r;

    std::string m = TQ_FATAL_REPORT(TQ_ASSERT_MSG(false, "Can't use left or right as the dest"));
    size_t first = m.find("] Assertion failed.\n[");
    EXPECT_NE(first, std::string::npos) << m;
    // Searching from first makes the custom text come after the generic assertion line.
    EXPECT_NE(m.find("] Can't use left or right as the dest\n", first), std::string::npos) << m;
}

TEST(FatalDeathTest, StopsWithExitCodeOne)
{
    EXPECT_EXIT(TQ_FATAL("broken %d", 7), ::testing::ExitedWithCode(1), "");
}
