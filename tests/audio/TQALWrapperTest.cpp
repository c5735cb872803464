// The wal layer: the silent simulation's timing and queues, its tables, and
// the fatal report of a failed OpenAL call on a real (null) device.

#include "audio/TQALWrapper.h"

#include "support/TQTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

void simulate()
{
    WALCdevice* device = walcOpenDevice(nullptr, true);
    WALCcontext* context = walcCreateContext(device, nullptr);
    ASSERT_TRUE(walcMakeContextCurrent(context));
    ASSERT_TRUE(walIsSimulated());
}

ALint sourceInt(ALuint source, ALenum param)
{
    ALint value = -1;
    walGetSourcei(source, param, &value);
    return value;
}

// A source with buffers of the given durations (mono 8-bit at 1,000 Hz, so a
// byte is a millisecond) queued in order.
struct SimSource {
    ALuint source = 0;
    std::vector<ALuint> buffers;

    explicit SimSource(std::vector<int> millis)
    {
        walGenSources(1, &source);
        for (int ms : millis) {
            ALuint b = 0;
            walGenBuffers(1, &b);
            walBufferData(b, AL_FORMAT_MONO8, nullptr, ms, 1000);
            walSourceQueueBuffers(source, 1, &b);
            buffers.push_back(b);
        }
    }
    ALint queued() const { return sourceInt(source, AL_BUFFERS_QUEUED); }
    ALint processed() const { return sourceInt(source, AL_BUFFERS_PROCESSED); }
    bool playing() const { return sourceInt(source, AL_SOURCE_STATE) == AL_PLAYING; }
    const WALsource& sim() const { return walSimSources()->get((int32_t)source); }
};

} // namespace

TEST(TQALWrapper, BufferDurationsFollowFormatSizeAndRate)
{
    simulate();
    struct Case {
        ALenum format;
        ALsizei size;
        ALsizei rate;
        float seconds;
    } cases[] = {
        {AL_FORMAT_MONO8, 44100, 44100, 1.0f},
        {AL_FORMAT_MONO16, 44100, 44100, 0.5f},
        {AL_FORMAT_STEREO8, 44100, 44100, 0.5f},
        {AL_FORMAT_STEREO16, 176400, 44100, 1.0f},
        {AL_FORMAT_STEREO16, 10, 44100, 2.0f / 44100.0f}, // 10 / 4 truncates to 2 frames
        {0x1234, 8000, 8000, 1.0f},                       // unknown formats count one byte a frame
        {AL_FORMAT_MONO16, 0, 22050, 0.0f},
    };
    for (const Case& c : cases) {
        ALuint b = 0;
        walGenBuffers(1, &b);
        walBufferData(b, c.format, nullptr, c.size, c.rate);
        EXPECT_FLOAT_EQ(walSimBuffers()->get((int32_t)b).duration, c.seconds) << c.format << " " << c.size;
    }
}

// Buffers of 500, 250 and 1,000 ms played through steps of chosen lengths:
// each row is the step and what the source reports afterwards.
TEST(TQALWrapper, QueueRetiresBuffersAndCarriesTimeOver)
{
    simulate();
    SimSource s({500, 250, 1000});
    walUpdate(1.0f); // nothing moves before play
    walSourcePlay(s.source);
    struct Step {
        float dt;
        int processed, queued;
        float elapsed;
    } steps[] = {
        {0.375f, 0, 3, 0.375f},
        {0.125f, 1, 2, 0.0f},     // exactly at the end of the first buffer
        {0.3125f, 2, 1, 0.0625f}, // the second ends 0.0625 s before this step does
        {0.875f, 2, 1, 0.9375f},
        {2.0f, 3, 0, 0.0f},       // more than the rest in one step
        {1.0f, 3, 0, 0.0f},       // dry: nothing is played twice
    };
    for (const Step& step : steps) {
        walUpdate(step.dt);
        EXPECT_EQ(s.processed(), step.processed) << step.dt;
        EXPECT_EQ(s.queued(), step.queued) << step.dt;
        EXPECT_NEAR(s.sim().elapsed, step.elapsed, 1e-5) << step.dt;
        EXPECT_TRUE(s.playing()) << "a source that ran dry stays playing";
        EXPECT_EQ(walSimCheck(), nullptr);
    }
}

TEST(TQALWrapper, ZeroLengthBufferRetiresAtTheNextUpdate)
{
    simulate();
    SimSource s({0, 0, 100});
    walSourcePlay(s.source);
    walUpdate(0.0f);
    EXPECT_EQ(s.processed(), 2);
    EXPECT_EQ(s.queued(), 1);
    EXPECT_EQ(walSimCheck(), nullptr);
}

TEST(TQALWrapper, BufferQueuedOnADrySourcePlaysAtOnce)
{
    simulate();
    SimSource s({100});
    walSourcePlay(s.source);
    walUpdate(0.2f);
    ALuint done = 0;
    walSourceUnqueueBuffers(s.source, 1, &done);
    EXPECT_EQ(done, s.buffers[0]);
    walSourceQueueBuffers(s.source, 1, &done);
    EXPECT_EQ(s.sim().current, (int32_t)done);
    walUpdate(0.05f);
    EXPECT_EQ(s.processed(), 0);
    walUpdate(0.05f);
    EXPECT_EQ(s.processed(), 1);
    EXPECT_EQ(s.queued(), 0);
    EXPECT_EQ(walSimCheck(), nullptr);
}

// Played buffers left in the queue are never taken as the current one again,
// whether play restarts a stopped source or an update finds it dry.
TEST(TQALWrapper, PlayStartsAtTheFirstUnplayedBuffer)
{
    simulate();
    SimSource s({100, 100});
    walSourcePlay(s.source);
    walSourceStop(s.source);
    EXPECT_FALSE(s.playing());
    EXPECT_EQ(s.processed(), 2) << "stopping marks every queued buffer processed";
    EXPECT_EQ(s.queued(), 0);

    ALuint fresh = 0;
    walGenBuffers(1, &fresh);
    walBufferData(fresh, AL_FORMAT_MONO8, nullptr, 300, 1000);
    walSourceQueueBuffers(s.source, 1, &fresh);
    walSourcePlay(s.source);
    EXPECT_EQ(s.sim().current, (int32_t)fresh);
    walUpdate(0.2f);
    EXPECT_EQ(s.processed(), 2);
    EXPECT_EQ(s.queued(), 1);
    walUpdate(0.2f);
    EXPECT_EQ(s.processed(), 3);
    EXPECT_EQ(s.queued(), 0);
    EXPECT_EQ(walSimCheck(), nullptr);

    ALuint all[3] = {};
    walSourceUnqueueBuffers(s.source, 3, all);
    EXPECT_EQ(all[0], s.buffers[0]);
    EXPECT_EQ(all[1], s.buffers[1]);
    EXPECT_EQ(all[2], fresh);
    ALuint none = 99;
    walSourceUnqueueBuffers(s.source, 1, &none);
    EXPECT_EQ(none, 0u);
}

TEST(TQALWrapper, PlayWithNothingQueuedStaysStopped)
{
    simulate();
    SimSource s({});
    testing::internal::CaptureStdout();
    walSourcePlay(s.source);
    EXPECT_EQ(sourceInt(s.source, AL_PITCH), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "playing but nothing queueed\nunknown walGetSourcei\n");
    EXPECT_FALSE(s.playing());
}

TEST(TQALWrapper, SourceTableGrowsAndReusesTheLowestIds)
{
    simulate();
    std::vector<ALuint> ids(64);
    walGenSources(63, ids.data());
    for (int i = 0; i < 63; ++i) ASSERT_EQ(ids[i], (ALuint)(i + 1));
    EXPECT_EQ(walSimSources()->capacity, 64);
    walGenSources(1, &ids[63]);
    EXPECT_EQ(ids[63], 64u);
    EXPECT_EQ(walSimSources()->capacity, 96);
    EXPECT_EQ(walSimSources()->count, 64);

    ALuint gone[2] = {10, 5};
    walDeleteSources(2, gone);
    ALuint again[3] = {};
    walGenSources(3, again);
    EXPECT_EQ(again[0], 5u);
    EXPECT_EQ(again[1], 10u);
    EXPECT_EQ(again[2], 65u);

    // Deleted buffers are reused too, so a channel's buffers do not pile up.
    ALuint b[2] = {};
    walGenBuffers(2, b);
    walDeleteBuffers(2, b);
    ALuint b2[2] = {};
    walGenBuffers(2, b2);
    EXPECT_EQ(b2[0], b[0]);
    EXPECT_EQ(b2[1], b[1]);
    EXPECT_EQ(walSimBuffers()->count, 2);
}

TEST(TQALWrapper, NoDeviceSwitchesToTheSimulation)
{
    // This machine has no sound card: the default device does not open.
    unsetenv("ALSOFT_DRIVERS");
    WALCdevice* device = walcOpenDevice(nullptr, false);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->device, nullptr);
    EXPECT_TRUE(walIsSimulated());
    WALCcontext* context = walcCreateContext(device, nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->context, nullptr);
    EXPECT_TRUE(walcMakeContextCurrent(context));
    walcMakeContextCurrent(nullptr);
    walcDestroyContext(context);
    walcCloseDevice(device);
}

TEST(TQALWrapper, NullDeviceIsRealAndAFailedCallIsFatal)
{
    setenv("ALSOFT_DRIVERS", "null", 1);
    WALCdevice* device = walcOpenDevice(nullptr, false);
    ASSERT_NE(device->device, nullptr);
    WALCcontext* context = walcCreateContext(device, nullptr);
    ASSERT_NE(context->context, nullptr);
    walcMakeContextCurrent(context);
    EXPECT_FALSE(walIsSimulated());
    EXPECT_EQ(walSimSources(), nullptr);

    ALuint source = 0;
    walGenSources(1, &source);
    walSourcef(source, AL_GAIN, 0.5f);
    std::string report = TQ_FATAL_REPORT(walSourcei(source + 1000, AL_LOOPING, 0));
    EXPECT_NE(report.find("src/audio/TQALWrapper.cpp:"), std::string::npos) << report;
    EXPECT_NE(report.find("] OpenAL call failed 0xA001"), std::string::npos) << report;

    walDeleteSources(1, &source);
    walcMakeContextCurrent(nullptr);
    walcDestroyContext(context);
    EXPECT_EQ(context->context, nullptr);
    walcCloseDevice(device);
    EXPECT_EQ(device->device, nullptr);
}
