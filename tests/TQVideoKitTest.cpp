// The video kit on fixtures encoded at build time by tools/videowriter from
// tests/fixtures/video/*.txt. Suites ending in "Threads" also run under
// ThreadSanitizer.

#include "TQVideoKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string fixture(const char* name)
{
    return std::string(TQ_BINARY_DIR "/fixtures/video/") + name + ".ogv";
}

struct Rgb {
    int r, g, b;
};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

// What a frame shows: one colour, or two split across the middle.
struct Look {
    int split; // 0 fill, 1 top/bottom, 2 left/right
    Rgb first, second;
};
Look fill(Rgb c) { return {0, c, c}; }
Look top(Rgb a, Rgb b) { return {1, a, b}; }
Look left(Rgb a, Rgb b) { return {2, a, b}; }

// Lossy coding blurs a split over a few pixels and moves colours a little.
constexpr int kTolerance = 14;
constexpr int kSplitBand = 3;

// Compares every pixel away from the split with the look; the first
// mismatch, or "".
std::string compare(const TQVideoFrame& f, const Look& look)
{
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            int along = look.split == 1 ? (int)y - (int)f.height / 2 : (int)x - (int)f.width / 2;
            if (look.split && std::abs(along) < kSplitBand) continue;
            const Rgb& want = look.split && along >= 0 ? look.second : look.first;
            const uint8_t* p = f.pixels + ((size_t)y * f.width + x) * 3;
            if (std::abs(p[0] - want.r) > kTolerance || std::abs(p[1] - want.g) > kTolerance ||
                std::abs(p[2] - want.b) > kTolerance) {
                char text[160];
                snprintf(text, sizeof(text), "pixel (%u, %u) is %d %d %d, expected %d %d %d", x, y, p[0], p[1], p[2],
                         want.r, want.g, want.b);
                return text;
            }
        }
    }
    return "";
}

// Takes every frame the decoder gives until it reports the end.
std::vector<TQVideoFrame*> drain(TQVideoDecoder* d)
{
    std::vector<TQVideoFrame*> frames;
    while (TQVideoKit_isDecoding(d)) {
        if (TQVideoFrame* f = TQVideoKit_getVideo(d)) frames.push_back(f);
        else std::this_thread::yield();
    }
    EXPECT_EQ(TQVideoKit_getVideo(d), nullptr) << "a frame queued after the decoder said it was done";
    return frames;
}

void freeAll(std::vector<TQVideoFrame*>& frames)
{
    for (TQVideoFrame* f : frames) TQVideoKit_freeVideo(f);
    frames.clear();
}

struct ClipCase {
    const char* name;
    uint32_t width, height;
    double fps;
    std::vector<std::pair<int, Look>> runs; // frame count, look
};

} // namespace

// Every playable fixture, decoded on the kit's thread: frame count, due
// times, picture size and every pixel's colour.
TEST(TQVideoKitThreads, DecodesEachFixture)
{
    const ClipCase cases[] = {
        {"odd", 30, 18, 10, {{1, fill(kRed)}, {1, top(kRed, kBlue)}, {1, left(kGreen, kWhite)}}},
        {"short10", 64, 48, 10,
         {{1, fill(kRed)}, {1, fill(kGreen)}, {1, fill(kBlue)}, {1, fill(kWhite)}, {1, fill(kBlack)}}},
        {"clip25", 320, 240, 25,
         {{25, top({200, 40, 40}, {40, 40, 200})},
          {25, left({40, 200, 40}, {200, 200, 40})},
          {25, fill({128, 128, 128})}}},
        {"sound", 64, 48, 10, {{5, fill(kRed)}, {5, fill(kBlue)}}},
        {"format444", 48, 32, 15, {{2, left(kRed, kBlue)}, {2, top(kGreen, {255, 0, 255})}}},
        {"format422", 48, 32, 15, {{2, left(kRed, kBlue)}, {2, top(kGreen, {255, 0, 255})}}},
        // Ends inside the page after the fourth frame: four frames, then the end.
        {"cutmid", 64, 48, 10, {{2, fill(kRed)}, {2, fill(kGreen)}}},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        TQVideoDecoder* d = TQVideoKit_startDecodeFile(fixture(c.name).c_str(), 30);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(TQVideoKit_isInitialized(d));
        std::vector<TQVideoFrame*> frames = drain(d);
        size_t expected = 0;
        for (auto& run : c.runs) expected += (size_t)run.first;
        ASSERT_EQ(frames.size(), expected);
        size_t index = 0;
        for (auto& run : c.runs) {
            for (int i = 0; i < run.first; ++i, ++index) {
                const TQVideoFrame& f = *frames[index];
                SCOPED_TRACE("frame " + std::to_string(index));
                EXPECT_EQ(f.playMs, (uint32_t)(index * 1000 / c.fps));
                EXPECT_DOUBLE_EQ(f.fps, c.fps);
                ASSERT_EQ(f.width, c.width);
                ASSERT_EQ(f.height, c.height);
                EXPECT_EQ(compare(f, run.second), "");
            }
        }
        freeAll(frames);
        TQVideoKit_stopDecode(d);
    }
}

TEST(TQVideoKitTest, RefusesWhatItCannotPlay)
{
    const char* const refused[] = {
        "vorbisonly", // no Theora stream
        "cutheaders", // the setup header is cut off
        "fps0",       // 0 frames per second: a damaged header
    };
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TQVideoKit_startDecodeFile(fixture(name).c_str(), 30), nullptr);
    }
    EXPECT_EQ(TQVideoKit_startDecodeFile(fixture("missing").c_str(), 30), nullptr);
    EXPECT_EQ(TQVideoKit_startDecodeFile(TQ_SOURCE_DIR "/tests/fixtures/video/odd.txt", 30), nullptr);
    EXPECT_EQ(TQVideoKit_startDecodeFile(TQ_BINARY_DIR "/fixtures/video", 30), nullptr);
    EXPECT_EQ(TQVideoKit_startDecodeFile(nullptr, 30), nullptr);
    EXPECT_EQ(TQVideoKit_startDecode(nullptr, 30), nullptr);

    // Why, as the stream reports it.
    const struct {
        const char* name;
        const char* why;
    } reasons[] = {
        {"vorbisonly", "no Theora stream"},
        {"cutheaders", "the file ends inside the Theora headers"},
        {"fps0", "the Theora headers are damaged"},
    };
    for (auto& r : reasons) {
        const char* why = nullptr;
        EXPECT_EQ(TQVideoStream_open(fopen(fixture(r.name).c_str(), "rb"), &why), nullptr);
        EXPECT_STREQ(why, r.why);
    }
}

// Items the owner never took are the kit's to free, and null is nothing to
// free.
TEST(TQVideoKitTest, FreesNullItems)
{
    TQVideoKit_freeVideo(nullptr);
    TQVideoKit_freeAudio(nullptr);
    TQVideoKit_stopDecode(nullptr);
    EXPECT_FALSE(TQVideoKit_isInitialized(nullptr));
    EXPECT_FALSE(TQVideoKit_isDecoding(nullptr));
    EXPECT_EQ(TQVideoKit_getVideo(nullptr), nullptr);
}

// The queue stays within its bound: the thread waits once it is full and
// decodes on as frames are taken, in order.
TEST(TQVideoKitThreads, QueueHoldsAtMostItsBound)
{
    TQVideoDecoder* d = TQVideoKit_startDecodeFile(fixture("clip25").c_str(), 4);
    ASSERT_NE(d, nullptr);
    std::vector<TQVideoFrame*> taken;
    for (int round = 0; round < 3; ++round) {
        // The thread fills the queue to its bound and no further.
        unsigned queued;
        while ((queued = TQVideoKit_queuedFrames(d)) < 4) {
            ASSERT_LE(queued, 4u);
            std::this_thread::yield();
        }
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        ASSERT_EQ(TQVideoKit_queuedFrames(d), 4u);
        taken.push_back(TQVideoKit_getVideo(d));
    }
    std::vector<TQVideoFrame*> rest = drain(d);
    taken.insert(taken.end(), rest.begin(), rest.end());
    ASSERT_EQ(taken.size(), 75u);
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i]->playMs, i * 40) << i;
    freeAll(taken);
    TQVideoKit_stopDecode(d);
}

// Stopping while the thread decodes, while it waits on a full queue, and
// after the end with frames still queued: nothing leaks, nothing races.
TEST(TQVideoKitThreads, StopsInEveryState)
{
    // At once, the thread likely still decoding its first frames.
    TQVideoKit_stopDecode(TQVideoKit_startDecodeFile(fixture("clip25").c_str(), 30));

    // Mid-stream, the queue full and the thread waiting for space.
    TQVideoDecoder* d = TQVideoKit_startDecodeFile(fixture("clip25").c_str(), 2);
    ASSERT_NE(d, nullptr);
    while (TQVideoKit_queuedFrames(d) < 2) std::this_thread::yield();
    TQVideoKit_stopDecode(d);

    // After the end, the whole clip queued and never taken.
    d = TQVideoKit_startDecodeFile(fixture("short10").c_str(), 30);
    ASSERT_NE(d, nullptr);
    while (TQVideoKit_queuedFrames(d) < 5) std::this_thread::yield();
    EXPECT_TRUE(TQVideoKit_isDecoding(d)); // frames are queued
    TQVideoKit_stopDecode(d);

    // A taken frame outlives its decoder.
    d = TQVideoKit_startDecodeFile(fixture("short10").c_str(), 30);
    ASSERT_NE(d, nullptr);
    TQVideoFrame* f;
    while (!(f = TQVideoKit_getVideo(d))) std::this_thread::yield();
    TQVideoKit_stopDecode(d);
    EXPECT_EQ(f->width, 64u);
    EXPECT_EQ(compare(*f, fill(kRed)), "");
    TQVideoKit_freeVideo(f);
}
