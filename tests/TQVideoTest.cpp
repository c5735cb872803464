// Video playback: the state machine against a fake kit whose frames, due
// times, rates and sizes each test chooses, on a clock the test turns by
// hand; then the real kit on the encoded fixtures, read back from the
// texture. Suites ending in "Threads" also run under ThreadSanitizer.

#include "support/TQTextureTestSupport.h"

#include "TQ3DTexture.h"
#include "TQClock.h"
#include "TQEngineState.h"
#include "TQResourceFile.h"
#include "TQVideo.h"
#include "TQVideoKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The hand-turned clock.

// Milliseconds; the engine clock reads seconds. Tests step around due times
// rather than onto them, so rounding never decides a comparison.
double s_nowMs = 1000000;
double fakeNow() { return s_nowMs / 1000.0; }

// ---------------------------------------------------------------------------
// The fake kit. A decoder is a queue of frames the test fills, and a flag for
// its thread having finished.

struct FakeDecoder {
    std::deque<TQVideoFrame*> queue;
    bool finished = false;
};

FakeDecoder* s_next;       // what the next start returns; null: unplayable
std::string s_startedPath; // the path of the last start
int s_liveFrames;          // frames made and not yet freed
int s_stops;

FakeDecoder* fake(TQVideoDecoder* d) { return reinterpret_cast<FakeDecoder*>(d); }

// Each frame shows one colour that tells its due time apart from the others'.
TQRGBA colourOf(uint32_t due)
{
    uint8_t level = (uint8_t)(10 + (due / 50) * 7);
    return {level, (uint8_t)(255 - level), 77, 255};
}

TQVideoFrame* makeFrame(uint32_t due, double fps, uint32_t width, uint32_t height)
{
    TQVideoFrame* f = (TQVideoFrame*)malloc(sizeof(TQVideoFrame) + (size_t)width * height * 3);
    f->playMs = due;
    f->fps = fps;
    f->width = width;
    f->height = height;
    f->pixels = (uint8_t*)(f + 1);
    f->next = nullptr;
    TQRGBA c = colourOf(due);
    for (size_t i = 0; i < (size_t)width * height; ++i) {
        f->pixels[i * 3] = c.r;
        f->pixels[i * 3 + 1] = c.g;
        f->pixels[i * 3 + 2] = c.b;
    }
    ++s_liveFrames;
    return f;
}

const TQVideoKitCalls kFakeKit = {
    [](const char* path, unsigned maxFrames) -> TQVideoDecoder* {
        EXPECT_EQ(maxFrames, 30u);
        s_startedPath = path;
        FakeDecoder* d = s_next;
        s_next = nullptr;
        return reinterpret_cast<TQVideoDecoder*>(d);
    },
    [](TQVideoDecoder*) { return true; },
    [](TQVideoDecoder* d) { return !fake(d)->queue.empty() || !fake(d)->finished; },
    [](TQVideoDecoder* d) -> TQVideoFrame* {
        if (fake(d)->queue.empty()) return nullptr;
        TQVideoFrame* f = fake(d)->queue.front();
        fake(d)->queue.pop_front();
        return f;
    },
    [](TQVideoFrame* f) {
        if (f) --s_liveFrames;
        free(f);
    },
    [](TQVideoAudioPacket* p) { EXPECT_EQ(p, nullptr); },
    [](TQVideoDecoder* d) {
        if (!d) return;
        ++s_stops;
        for (TQVideoFrame* f : fake(d)->queue) {
            --s_liveFrames;
            free(f);
        }
        delete fake(d);
    },
};

// Counts the frame uploads among the checked GL calls.
int s_uploads;
void countUploads(const char* text, const char*, int)
{
    if (strncmp(text, "glTexSubImage2D", 15) == 0) ++s_uploads;
}

constexpr const char* kFolder = "/assets";

class TQVideoPlayback : public TQTextureTest {
protected:
    void SetUp() override
    {
        TQTextureTest::SetUp();
        if (HasFatalFailure()) return;
        TQResourceFile::setAssetFolder(kFolder);
        m_oldClock = TQClock_setSource(fakeNow);
        m_oldRecorder = TQGL_setRecorder(countUploads);
        TQVideo::setKit(&kFakeKit);
        TQVideo::init();
        s_next = nullptr;
        s_startedPath.clear();
        s_liveFrames = 0;
        s_stops = 0;
    }
    void TearDown() override
    {
        TQVideo::dispose(true);
        EXPECT_EQ(s_liveFrames, 0) << "frames leaked";
        TQVideo::setKit(nullptr);
        TQGL_setRecorder(m_oldRecorder);
        TQClock_setSource(m_oldClock);
        TQTextureTest::TearDown();
    }

    // The next load plays `count` frames of a clip of that rate and size, the
    // first due at `firstMs`, all of them already decoded.
    static FakeDecoder* clip(int count, double fps = 10, uint32_t width = 4, uint32_t height = 2,
                             uint32_t firstMs = 0)
    {
        FakeDecoder* d = new FakeDecoder();
        for (int i = 0; i < count; ++i)
            d->queue.push_back(makeFrame(firstMs + (uint32_t)(i * 1000 / fps), fps, width, height));
        s_next = d;
        return d;
    }

    // Turns the clock by ms, runs one update; the uploads it made.
    static int step(double ms)
    {
        s_nowMs += ms;
        s_uploads = 0;
        TQVideo::update();
        return s_uploads;
    }

    // The due time of the frame the texture shows: every texel must have
    // that frame's colour. -1 when it shows none of the first 2 seconds'.
    static int shown()
    {
        TQ3DTexture texture(TQVideo::getTexture());
        TQImage image = tqReadTexture(GL_TEXTURE_2D, texture.getGLHandle(), GL_TEXTURE_2D, 0);
        for (uint32_t due = 0; due < 2000; due += 50) {
            if (tqImageIs(image, colourOf(due), 0)) return (int)due;
        }
        return -1;
    }

    TQClockSource m_oldClock = nullptr;
    TQGLRecorder m_oldRecorder = nullptr;
};

} // namespace

// A whole clip on the engine clock: the first frame the moment playback
// starts, later ones on their due times, late frames skipped with a single
// upload, and at the end the last frame kept.
TEST_F(TQVideoPlayback, PlaysFramesWhenDue)
{
    FakeDecoder* d = clip(0);
    testing::internal::CaptureStdout();
    TQVideo::load("/intro.ogv");
    EXPECT_EQ(s_startedPath, std::string(kFolder) + "//intro.ogv");
    EXPECT_EQ(TQVideo::s_state, TQVideo::LOADED);

    // Nothing decoded yet: not ready, and no texture made.
    EXPECT_FALSE(TQVideo::isReady());
    EXPECT_EQ(TQVideo::getTexture(), TQHandle::null);
    for (int i = 0; i < 8; ++i) d->queue.push_back(makeFrame(i * 100, 10, 4, 2));
    EXPECT_TRUE(TQVideo::isReady());
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "loading path: /assets//intro.ogv\ncreate-texture: 4, 2\n");
    TQ3DTexture texture(TQVideo::getTexture());
    EXPECT_EQ(texture.getWidth(), 4);
    EXPECT_EQ(texture.getHeight(), 2);

    TQVideo::play();
    EXPECT_TRUE(TQVideo::isPlaying());
    EXPECT_EQ(TQVideo::s_state, TQVideo::REQUESTED);

    const struct {
        double advanceMs;
        int uploads;
        int shown;
    } steps[] = {
        {0, 1, 0},      // started: the first frame at once
        {99, 0, 0},     // not yet a period old
        {2, 1, 100},    // due
        {40, 0, 100},
        {270, 1, 400},  // a stall: 200 and 300 skipped, one upload
        {100, 1, 500},
        {1000, 1, 700}, // the last frame, however late
    };
    for (const auto& s : steps) {
        SCOPED_TRACE("after " + std::to_string(s.advanceMs) + " ms");
        EXPECT_EQ(step(s.advanceMs), s.uploads);
        EXPECT_EQ(TQVideo::s_state, TQVideo::PLAYING);
        EXPECT_EQ(shown(), s.shown);
    }

    // The queue is empty and the thread has finished: the end.
    d->finished = true;
    EXPECT_EQ(step(100), 0);
    EXPECT_FALSE(TQVideo::isPlaying());
    EXPECT_EQ(TQVideo::s_state, TQVideo::ENDED);
    EXPECT_EQ(TQVideo::s_decoder, nullptr);
    EXPECT_EQ(s_stops, 1);
    EXPECT_EQ(shown(), 700);
    EXPECT_TRUE(TQVideo::getTexture().isValid());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQVideo::play()), "No video file loaded");
}

// A stop keeps the decoder where it was; play carries on from the frame
// held at once, however long the pause, and keeps the clip's own spacing.
// A clip whose first frame is due late starts at once too.
TEST_F(TQVideoPlayback, StopThenPlayCarriesOn)
{
    clip(6, 10, 4, 2, 500);
    TQVideo::load("a.ogv");
    TQVideo::play();
    EXPECT_EQ(step(0), 1);
    EXPECT_EQ(shown(), 500);
    EXPECT_EQ(step(101), 1);
    EXPECT_EQ(shown(), 600);

    TQVideo::stop();
    EXPECT_FALSE(TQVideo::isPlaying());
    EXPECT_EQ(TQVideo::s_state, TQVideo::ENDED);
    EXPECT_EQ(step(5000), 0);
    EXPECT_EQ(shown(), 600);
    EXPECT_NE(TQVideo::s_decoder, nullptr);

    TQVideo::play();
    TQVideo::play(); // nothing while requested
    EXPECT_EQ(TQVideo::s_state, TQVideo::REQUESTED);
    EXPECT_EQ(step(0), 1);
    EXPECT_EQ(TQVideo::s_state, TQVideo::PLAYING);
    EXPECT_EQ(shown(), 600);
    EXPECT_EQ(step(99), 0);
    EXPECT_EQ(step(2), 1);
    EXPECT_EQ(shown(), 700);
}

// The texture outlives videos of its size; another size replaces it, and
// dispose with deletion frees it.
TEST_F(TQVideoPlayback, TextureFollowsTheFrameSize)
{
    clip(1, 10, 4, 2);
    TQVideo::load("a.ogv");
    ASSERT_TRUE(TQVideo::isReady());
    TQHandle first = TQVideo::getTexture();
    int used = TQ3DTexture::s_manager.used;

    clip(1, 10, 4, 2);
    TQVideo::load("b.ogv");
    EXPECT_EQ(s_stops, 1);
    EXPECT_EQ(TQVideo::getTexture(), first);
    ASSERT_TRUE(TQVideo::isReady());
    EXPECT_EQ(TQVideo::getTexture(), first);
    EXPECT_EQ(TQ3DTexture::s_manager.used, used);

    clip(1, 10, 6, 3);
    TQVideo::load("c.ogv");
    ASSERT_TRUE(TQVideo::isReady());
    TQHandle second = TQVideo::getTexture();
    EXPECT_NE(second, first);
    EXPECT_FALSE(first.isValid()) << "the old texture is released";
    EXPECT_EQ(TQ3DTexture(second).getWidth(), 6);
    EXPECT_EQ(TQ3DTexture(second).getHeight(), 3);
    EXPECT_EQ(TQ3DTexture::s_manager.used, used);

    TQVideo::dispose(false);
    EXPECT_EQ(TQVideo::getTexture(), second);
    TQVideo::dispose(true);
    EXPECT_EQ(TQVideo::getTexture(), TQHandle::null);
    EXPECT_FALSE(second.isValid());
}

// What cannot load raises and leaves the state alone; playback that loses
// its video or cannot get a frame ends instead of playing nothing for ever;
// a damaged rate still moves on, a frame per update.
TEST_F(TQVideoPlayback, FailuresEndPlayback)
{
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQVideo::play()), "No video file loaded");
    const struct {
        const char* path;
        bool kitAsked;
    } refused[] = {
        {"/missing.ogv", true},
        {"../outside.ogv", false},
        {"/a/../../outside.ogv", false},
    };
    for (const auto& r : refused) {
        s_startedPath.clear();
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQVideo::load(r.path)),
                  std::string("Failed to load video: '") + kFolder + "/" + r.path + "'");
        EXPECT_EQ(!s_startedPath.empty(), r.kitAsked) << r.path;
        EXPECT_EQ(TQVideo::s_state, TQVideo::NONE);
    }
    // Too long to join: refused, not cut to some other file's name.
    const std::string longPath = "/" + std::string(3000, 'x') + ".ogv";
    s_startedPath.clear();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQVideo::load(longPath.c_str())).rfind("Failed to load video: '/assets//xxx", 0), 0u);
    EXPECT_TRUE(s_startedPath.empty());

    // A failing load while playing: the next update ends playback, the
    // texture keeping its frame.
    clip(3);
    TQVideo::load("a.ogv");
    TQVideo::play();
    step(0);
    EXPECT_THROW(TQVideo::load("/missing.ogv"), tqvm::NativeError);
    EXPECT_EQ(TQVideo::s_state, TQVideo::PLAYING);
    EXPECT_EQ(step(100), 0);
    EXPECT_EQ(TQVideo::s_state, TQVideo::ENDED);
    EXPECT_EQ(shown(), 0);

    // Disposed while requested, before any frame.
    clip(0);
    TQVideo::load("a.ogv");
    TQVideo::play();
    TQVideo::dispose(false);
    step(0);
    EXPECT_EQ(TQVideo::s_state, TQVideo::ENDED);

    // A stream that ends before its first frame.
    clip(0)->finished = true;
    TQVideo::load("a.ogv");
    TQVideo::play();
    testing::internal::CaptureStdout();
    step(0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "video: the stream ended before its first frame\n");
    EXPECT_EQ(TQVideo::s_state, TQVideo::ENDED);
    EXPECT_EQ(TQVideo::s_decoder, nullptr);

    // A rate of 0 and one below: no period, so a frame per update.
    for (double fps : {0.0, -5.0}) {
        FakeDecoder* d = new FakeDecoder();
        for (uint32_t due : {0u, 100u, 200u}) d->queue.push_back(makeFrame(due, fps, 4, 2));
        s_next = d;
        TQVideo::load("a.ogv");
        TQVideo::play();
        EXPECT_EQ(step(0), 1);
        EXPECT_EQ(shown(), 0);
        EXPECT_EQ(step(0), 1);
        EXPECT_EQ(shown(), 100);
        EXPECT_EQ(step(0), 1);
        EXPECT_EQ(shown(), 200);
    }
}

// ---------------------------------------------------------------------------
// The real kit on the encoded fixtures.

namespace {

class TQVideoFixtures : public TQTextureTest {
protected:
    void SetUp() override
    {
        TQTextureTest::SetUp();
        if (HasFatalFailure()) return;
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/fixtures/video");
        m_oldClock = TQClock_setSource(fakeNow);
        TQVideo::init();
    }
    void TearDown() override
    {
        TQVideo::dispose(true);
        TQClock_setSource(m_oldClock);
        TQTextureTest::TearDown();
    }
    TQClockSource m_oldClock = nullptr;
};

// The expected picture: one colour, or the top or left half in the first
// and the rest in the second, with a band around the split left out, as the
// coding blurs it.
struct Expected {
    TQRGBA first, second;
    int split; // 0 fill, 1 top and bottom, 2 left and right
};

testing::AssertionResult looksLike(const TQImage& image, const Expected& want)
{
    constexpr int kTolerance = 14, kBand = 3;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            int along = want.split == 1 ? y - image.height / 2 : x - image.width / 2;
            if (want.split && std::abs(along) < kBand) continue;
            TQRGBA c = image.at(x, y), w = want.split && along >= 0 ? want.second : want.first;
            if (std::abs(c.r - w.r) > kTolerance || std::abs(c.g - w.g) > kTolerance ||
                std::abs(c.b - w.b) > kTolerance)
                return testing::AssertionFailure() << "texel (" << x << ", " << y << ") is " << c << ", expected " << w;
        }
    }
    return testing::AssertionSuccess();
}

} // namespace

// Frames played from the real kit land in the texture, top row first;
// the 30 x 18 clip's rows of 90 bytes upload unskewed.
TEST_F(TQVideoFixtures, PlayedFramesShowInTheTexture)
{
    constexpr TQRGBA red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    const struct {
        const char* path;
        int width, height;
        std::vector<Expected> frames; // one a period
    } clips[] = {
        {"/odd.ogv", 30, 18, {{red, red, 0}, {red, blue, 1}, {green, white, 2}}},
        {"/format444.ogv", 48, 32, {{red, blue, 2}, {red, blue, 2}, {green, {255, 0, 255, 255}, 1}}},
    };
    for (const auto& c : clips) {
        SCOPED_TRACE(c.path);
        TQVideo::load(c.path);
        // Let the kit decode the whole clip, so each update finds its frame.
        while (TQVideoKit_queuedFrames(TQVideo::s_decoder) < c.frames.size()) std::this_thread::yield();
        // GL's default alignment around the upload, whatever making the
        // texture left behind: rows of 90 bytes must still arrive unskewed.
        ASSERT_TRUE(TQVideo::isReady());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        TQVideo::play();
        double period = 0;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            TQVideo::update();
            ASSERT_EQ(TQVideo::s_state, TQVideo::PLAYING);
            period = 1000.0 / TQVideo::s_video->fps;
            TQ3DTexture texture(TQVideo::getTexture());
            ASSERT_EQ(texture.getWidth(), c.width);
            ASSERT_EQ(texture.getHeight(), c.height);
            EXPECT_TRUE(looksLike(tqReadTexture(GL_TEXTURE_2D, texture.getGLHandle(), GL_TEXTURE_2D, 0), c.frames[i]));
            s_nowMs += period + 1;
        }
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4) << "the upload puts the unpack alignment back";
    }
}

// Loading and disposing while the kit's thread decodes: at once, with the
// queue part filled, and a load replacing a video mid-stream.
TEST(TQVideoThreads, DisposeWhileDecoding)
{
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/fixtures/video");
    TQVideo::init();
    TQVideo::load("/clip25.ogv");
    TQVideo::dispose(false);
    EXPECT_EQ(TQVideo::s_decoder, nullptr);

    TQVideo::load("/clip25.ogv");
    while (TQVideoKit_queuedFrames(TQVideo::s_decoder) < 3) std::this_thread::yield();
    TQVideo::load("/sound.ogv");
    while (TQVideoKit_queuedFrames(TQVideo::s_decoder) < 1) std::this_thread::yield();
    TQVideo::dispose(false);
    EXPECT_EQ(TQVideo::s_decoder, nullptr);
    TQResourceFile::setAssetFolder(nullptr);
}
