/*
 * Checks the message queue through its three calls, first for order, trace prefix and length
 * limits, then with four writer threads and one reader. The queue is shared by the whole process,
 * so the first test needs it empty at the start, and both tests read until null before they end.
 */
#include "support/TQTestSupport.h"

#include "TQMessageQueue.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(MessageQueue, OrderPrefixAndLimits)
{
    EXPECT_EQ(TQMessageQueue_getMessage(), nullptr);
    TQMessageQueue_addMessage("x");
    TQMessageQueue_addError("y");
    EXPECT_STREQ(TQMessageQueue_getMessage(), "[TRACE]x");
    EXPECT_STREQ(TQMessageQueue_getMessage(), "y");
    EXPECT_EQ(TQMessageQueue_getMessage(), nullptr);

    // Traces are cut to 2,046 characters with the prefix; errors are queued
    // whole and read back cut to 2,047.
    std::string long_text(5000, 'z');
    TQMessageQueue_addMessage(long_text.c_str());
    TQMessageQueue_addError(long_text.c_str());
    std::string trace = TQMessageQueue_getMessage();
    // The 7 prefix characters count towards the limit, so 2,039 of the 5,000 z's are left.
    EXPECT_EQ(trace.size(), 2046u);
    EXPECT_EQ(trace.substr(0, 8), "[TRACE]z");
    EXPECT_EQ(std::string(TQMessageQueue_getMessage()), long_text.substr(0, 2047));
    EXPECT_EQ(TQMessageQueue_getMessage(), nullptr);
}

TEST(MessageQueueThreads, WritersAndAReaderLoseNothing)
{
    constexpr int WRITERS = 4;
    constexpr int EACH = 500;
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([w] {
            for (int i = 0; i < EACH; ++i) {
                std::string text = std::to_string(w) + ":" + std::to_string(i);
                if (i % 2) TQMessageQueue_addMessage(text.c_str());
                else TQMessageQueue_addError(text.c_str());
            }
        });
    }
    std::set<std::string> seen;
    std::vector<int> last(WRITERS, -1);
    bool in_order = true;
    auto take = [&] {
        const char* m = TQMessageQueue_getMessage();
        if (!m) return false;
        std::string text = m;
        // "[TRACE]2:31" becomes "2:31"; the first stoi stops at the colon and gives writer 2, the
        // second reads 31.
        if (text.rfind("[TRACE]", 0) == 0) text = text.substr(7);
        int w = std::stoi(text);
        int i = std::stoi(text.substr(text.find(':') + 1));
        if (i <= last[w]) in_order = false; // each writer's messages keep their order
        last[w] = i;
        seen.insert(text);
        return true;
    };
    while (seen.size() < (size_t)(WRITERS * EACH / 2)) take();
    // Until the writers are joined, null may only mean that the queue is empty for the moment;
    // afterwards it means that nothing is left to read.
    for (std::thread& t : writers) t.join();
    while (take()) {
    }
    EXPECT_EQ(seen.size(), (size_t)(WRITERS * EACH));
    EXPECT_TRUE(in_order);
}
