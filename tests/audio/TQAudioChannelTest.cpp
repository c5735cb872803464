// Channels on the simulation with driven time (when sounds end, buffer
// boundaries, loops, offsets, stop, full pool), and on the null device
// (gains, positions, the listener), plus the frame driver's audio calls.

#include "support/TQAudioTestSupport.h"

#include <AL/al.h>

#include <cmath>
#include <cstring>

namespace {

int s_calls = 0;
void countCall(void*) { ++s_calls; }

class TQAudioChannelTest : public TQAudioWorld {
protected:
    void SetUp() override
    {
        TQAudioWorld::SetUp();
        s_calls = 0;
    }
};

class TQAudioDeviceTest : public TQAudioWorld {
protected:
    void SetUp() override { start(TQAudioOutput::NULL_DEVICE); }

    static float gain(TQHandle channel)
    {
        ALfloat g = -1;
        alGetSourcef(channelOf(channel)->source, AL_GAIN, &g);
        return g;
    }
};

} // namespace

// Sounds of several lengths played at 60 frames a second: a sound starts in
// the first update, and the callback runs in the update after the one that
// saw its last buffer played, just as a real device reports it: within two
// frames of the sound's end.
TEST_F(TQAudioChannelTest, OneShotCallsBackWhenItsSoundEnds)
{
    struct Case {
        const char* path;
        double seconds;
    } cases[] = {
        {"/tone_mono16.wav", 0.5},        // one buffer, part filled
        {"/one_second.wav", 1.0},         // exactly one full buffer
        {"/streamed.wav", 2.5},           // streamed, three buffers' worth
        {"/tone_mono.ogg", 1.0},          // decoded into memory
        {"/streamed.ogg", 3.0},           // decoded as it plays
    };
    const float dt = 1.0f / 60.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        s_calls = 0;
        TQAudioChannel(TQAudioChannel::play(TQAudioSample::load(c.path))).setCallback(countCall, nullptr);
        double t = 0;
        while (s_calls == 0 && t < c.seconds + 1) {
            frame(dt);
            t += dt;
        }
        EXPECT_EQ(s_calls, 1);
        double played = t - dt;
        EXPECT_GE(played, c.seconds - 1e-3);
        EXPECT_LE(played, c.seconds + 2 * dt + 1e-3);
        EXPECT_EQ(TQAudioChannel::s_channel_list, -1);
        frames(3);
        EXPECT_EQ(s_calls, 1);
    }
    // Every source and buffer was handed back.
    EXPECT_EQ(walSimSources()->count, 0);
    EXPECT_EQ(walSimBuffers()->count, 0);
}

TEST_F(TQAudioChannelTest, BuffersHoldAtMostOneSecondOfSound)
{
    TQHandle exact = TQAudioChannel::play(TQAudioSample::load("/one_second.wav"));
    // 16-bit mono: a full buffer is two seconds; 2.5 s stream as 2 + 0.5.
    TQHandle longer = TQAudioChannel::play(TQAudioSample::load("/streamed.wav"));
    frame(0);
    EXPECT_EQ(sourceInt(exact, AL_BUFFERS_QUEUED), 1) << "the second buffer of a 176,400-byte sound stays empty";
    EXPECT_EQ(sourceInt(longer, AL_BUFFERS_QUEUED), 2);
    EXPECT_EQ(channelOf(longer)->byte_pos, 220500u);
    frame(1.0f);
    EXPECT_TRUE(channelOf(exact)->finished);
    EXPECT_EQ(sourceInt(longer, AL_BUFFERS_QUEUED), 2);
    frame(1.0f);
    EXPECT_EQ(sourceInt(longer, AL_BUFFERS_QUEUED), 1) << "nothing left to refill the first buffer with";
    EXPECT_FALSE(channelOf(longer)->finished);
    frame(0.4375f);
    EXPECT_FALSE(channelOf(longer)->finished);
    frame(0.125f);
    EXPECT_TRUE(channelOf(longer)->finished);
}

// A looping sound shorter than a buffer fills it with copies of itself,
// wrapping mid-buffer, and never ends; a looping sound of 0 bytes fills
// nothing and ends instead of spinning.
TEST_F(TQAudioChannelTest, LoopsWrapInsideABuffer)
{
    TQHandle sample = TQAudioSample::load("/short_loop.wav");
    TQHandle h = TQAudioChannel::play(sample);
    TQAudioChannel(h).setLoop(true);
    const uint8_t* pattern = sampleOf(sample)->data;
    std::vector<uint8_t> out(TQAudioChannel::BUFFER_BYTES);
    channelOf(h)->byte_pos = 600;
    EXPECT_EQ(TQAudioChannel_populate(channelOf(h), out.data(), (uint32_t)out.size()), out.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], pattern[(600 + i) % 1000]) << i;
    EXPECT_EQ(channelOf(h)->byte_pos, (600 + out.size() - 1) % 1000 + 1);

    channelOf(h)->byte_pos = 0;
    TQAudioChannel(h).setCallback(countCall, nullptr);
    frames(300);
    EXPECT_EQ(s_calls, 0);
    EXPECT_FALSE(channelOf(h)->finished);

    TQHandle empty = TQAudioChannel::play(TQAudioSample::load("/empty.wav"));
    TQAudioChannel(empty).setLoop(true);
    TQAudioChannel(empty).setCallback(countCall, nullptr);
    EXPECT_EQ(TQAudioChannel_populate(channelOf(empty), out.data(), 100), 0u);
    frames(2);
    EXPECT_EQ(s_calls, 1) << "a channel whose restart queues nothing is finished";
    EXPECT_FALSE(empty.isValid());
}

TEST_F(TQAudioChannelTest, OffsetsAndTimes)
{
    TQHandle h = TQAudioChannel::play(TQAudioSample::load("/tone_stereo16.wav")); // 4-byte frames, 22,050 Hz
    TQAudioChannel c(h);
    frame(0);
    c.setSampleOffset(100);
    EXPECT_EQ(channelOf(h)->byte_pos, 400u);
    EXPECT_TRUE(channelOf(h)->restart);
    EXPECT_EQ(c.getSampleOffset(), 100u);
    EXPECT_FLOAT_EQ(c.getTime(), 100.0f / 22050.0f);
    frame(0);
    c.setSampleOffset(c.getSampleOffset());
    EXPECT_FALSE(channelOf(h)->restart) << "the same position again does not restart";
    c.setSampleOffset(1000000);
    EXPECT_EQ(channelOf(h)->byte_pos, 22052u) << "clamped to the end of the data";
    c.setTime(0.25f);
    EXPECT_EQ(c.getSampleOffset(), 5512u);
    c.setTime(NAN);
    EXPECT_EQ(c.getSampleOffset(), 0u);
    c.setTime(1e30f);
    EXPECT_EQ(channelOf(h)->byte_pos, 22052u);

    // A position at the end without loop: the restart queues nothing, and
    // the channel is finished rather than left for ever.
    c.setSampleOffset(1000000);
    c.setCallback(countCall, nullptr);
    frames(2);
    EXPECT_EQ(s_calls, 1);

    // Without a frame size (no "fmt " chunk) offsets and times are 0.
    TQHandle silent = TQAudioChannel::play(TQAudioSample::load("/no_fmt.wav"));
    TQAudioChannel(silent).setSampleOffset(7);
    EXPECT_EQ(TQAudioChannel(silent).getSampleOffset(), 0u);
    EXPECT_EQ(TQAudioChannel(silent).getTime(), 0.0f);
}

// A stream ending early: a cut-off streamed WAV plays what the file holds.
TEST_F(TQAudioChannelTest, StreamedFileShorterThanItsChunkEndsWhereTheFileDoes)
{
    TQHandle h = TQAudioChannel::play(TQAudioSample::load("/cut_streamed.wav"));
    std::vector<uint8_t> out(4000, 0xee);
    frame(0);
    // 500 of the 2,000 bytes the chunk announces are in the file.
    EXPECT_EQ(channelOf(h)->byte_pos, 2000u);
    channelOf(h)->byte_pos = 0;
    TQAudioChannel_seekStream(channelOf(h));
    EXPECT_EQ(TQAudioChannel_populate(channelOf(h), out.data(), 4000), 500u);
    for (int i = 0; i < 250; ++i) ASSERT_EQ(out[2 * i] | out[2 * i + 1] << 8, i);
    TQAudioChannel(h).setLoop(true);
    channelOf(h)->byte_pos = 0;
    TQAudioChannel_seekStream(channelOf(h));
    EXPECT_EQ(TQAudioChannel_populate(channelOf(h), out.data(), 1600), 1600u) << "a loop wraps at the cut";
    EXPECT_EQ(out[1000] | out[1001] << 8, 0);
}

TEST_F(TQAudioChannelTest, StopCallsBackAtOnceAndRetiresAtTheNextUpdate)
{
    TQHandle h = TQAudioChannel::play(TQAudioSample::load("/tone_mono16.wav"));
    frame(0.1f);
    TQAudioChannel(h).setCallback(countCall, nullptr);
    TQAudioChannel(h).stop();
    EXPECT_EQ(s_calls, 1);
    TQAudioChannel(h).stop();
    EXPECT_EQ(s_calls, 1) << "the callback runs once";
    EXPECT_TRUE(h.isValid());
    frame(0.1f);
    EXPECT_FALSE(h.isValid());
    EXPECT_EQ(s_calls, 1);
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQAudioChannel(h).stop()), "<no error>");
}

TEST_F(TQAudioChannelTest, FullPool)
{
    TQHandle sample = TQAudioSample::load("/tone_mono16.wav");
    for (int i = 0; i < TQAudioChannel::MAX_CHANNELS; ++i) TQAudioChannel::play(sample);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioChannel::play(sample)),
              "Failed to play audio because there are no available channels.");
    testing::internal::CaptureStdout();
    TQAudio::play(sample, 0, 1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to play audio because there are no available channels.\n");
    EXPECT_EQ(TQAudio::check(), nullptr);
    frames(40); // every one ends; the pool is whole again
    TQAudio::play(sample, 0, 1, 1);
    EXPECT_EQ(TQAudio::check(), nullptr);
}

TEST_F(TQAudioChannelTest, MixerIdsAndValues)
{
    TQHandle sample = TQAudioSample::load("/tone_mono16.wav");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMixer::setVolume(5, 1)), "Invalid mixer id: 5");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMixer_getMixerFromID(-1)), "Invalid mixer id: -1");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudio::play(sample, 7, 1, 1)), "Invalid mixer id: 7");
    EXPECT_EQ(TQAudioChannel::s_channel_list, -1) << "a bad mixer plays nothing";
    TQHandle h = TQAudioChannel::play(sample);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioChannel(h).setMixer(9)), "Invalid mixer id: 9");
    EXPECT_EQ(channelOf(h)->mixer, &TQMixer::s_mixer[0]);

    TQMixer::setVolume(2, 3.0f);
    EXPECT_EQ(TQMixer::getVolume(2), 1.0f);
    EXPECT_FALSE(TQMixer::s_mixer[2].dirty) << "the same value again is no change";
    TQMixer::setVolume(2, -1.0f);
    EXPECT_EQ(TQMixer::getVolume(2), 0.0f);
    EXPECT_TRUE(TQMixer::s_mixer[2].dirty);
    frame(0);
    EXPECT_FALSE(TQMixer::s_mixer[2].dirty);

    // Engine flag 16 switches the master mixer.
    TQEngine_setFlag(TQENGINE_DEBUG_AUDIO, false);
    EXPECT_FALSE(TQMixer::getEnabled(0));
    TQEngine_setFlag(TQENGINE_DEBUG_AUDIO, true);
    EXPECT_TRUE(TQMixer::getEnabled(0));
}

TEST_F(TQAudioDeviceTest, GainIsTheSquareOfTheMixedVolume)
{
    TQHandle sample = TQAudioSample::load("/tone_1k.wav");
    struct Case {
        float master;
        bool masterOn;
        int mixer;
        float mixerVolume;
        bool mixerOn;
        float volume;
    } cases[] = {
        {1.0f, true, 0, 1.0f, true, 1.0f},
        {0.5f, true, 0, 0.5f, true, 1.0f},  // mixer 0 counts twice
        {1.0f, true, 2, 0.5f, true, 0.8f},
        {0.8f, true, 3, 0.5f, false, 1.0f}, // a disabled mixer silences
        {0.8f, false, 1, 1.0f, true, 1.0f},
        {1.0f, true, 1, 1.0f, true, 3.0f},  // clamped to 1 before squaring
    };
    for (const Case& c : cases) {
        TQMixer::setVolume(0, c.master);
        TQMixer::setEnabled(0, c.masterOn);
        TQMixer::setVolume(c.mixer, c.mixerVolume);
        TQMixer::setEnabled(c.mixer, c.mixerOn);
        TQHandle h = TQAudioChannel::play(sample);
        TQAudioChannel(h).setMixer(c.mixer);
        TQAudioChannel(h).setVolume(c.volume);
        frame(0);
        float g = (c.masterOn ? c.master : 0) * (c.mixerOn ? (c.mixer ? c.mixerVolume : c.master) : 0) * c.volume;
        g = std::min(g, 1.0f);
        EXPECT_NEAR(gain(h), g * g, 1e-5) << c.master << " " << c.mixer << " " << c.volume;
        TQAudioChannel(h).stop();
        frame(0);
    }

    // Master off silences every channel; back on, every gain returns at the
    // next update.
    TQMixer::setVolume(0, 1.0f);
    TQMixer::setEnabled(0, true);
    TQHandle a = TQAudioChannel::play(sample);
    TQHandle b = TQAudioChannel::play(sample);
    TQAudioChannel(b).setMixer(4);
    frame(0);
    TQEngine_setFlag(TQENGINE_DEBUG_AUDIO, false);
    frame(0);
    EXPECT_EQ(gain(a), 0.0f);
    EXPECT_EQ(gain(b), 0.0f);
    TQEngine_setFlag(TQENGINE_DEBUG_AUDIO, true);
    frame(0);
    EXPECT_EQ(gain(a), 1.0f);
    EXPECT_EQ(gain(b), 1.0f);
}

TEST_F(TQAudioDeviceTest, PositionsPitchAndTheListener)
{
    TQHandle sample = TQAudioSample::load("/tone_1k.wav");
    TQHandle fixed = TQAudioChannel::play(sample);
    TQHandle placed = TQAudioChannel::play(sample);
    TQAudioChannel(placed).setPosition(vec3(10, 20, 30));
    TQAudioChannel(placed).setPitch(1.5f);
    frame(0);
    EXPECT_EQ(sourceInt(placed, AL_SOURCE_STATE), AL_PLAYING);
    ALint relative = -1;
    alGetSourcei(channelOf(fixed)->source, AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, 1) << "fire-and-forget sounds do not move with the listener";
    alGetSourcei(channelOf(placed)->source, AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, 0);
    ALfloat p[3] = {};
    alGetSourcefv(channelOf(placed)->source, AL_POSITION, p);
    EXPECT_EQ(p[0], 10);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 30);
    ALfloat v = 0;
    alGetSourcef(channelOf(placed)->source, AL_PITCH, &v);
    EXPECT_FLOAT_EQ(v, 1.5f);
    alGetSourcef(channelOf(placed)->source, AL_MAX_DISTANCE, &v);
    EXPECT_EQ(v, 2250.0f);
    ALint model = alGetInteger(AL_DISTANCE_MODEL);
    EXPECT_EQ(model, AL_LINEAR_DISTANCE);

    // The listener follows the active camera's entity.
    TQCamera::init(TQEntity::getRoot());
    TQHandle eye = TQEntity::create(TQEntity::getRoot());
    TQCamera(TQCamera::create(eye)).setActive(true);
    TQEntity(eye).setTranslation(vec3(1, 2, 3));
    TQEntity(eye).setRotation(quat4(0, 0.70710678f, 0, 0.70710678f)); // a quarter turn about +y
    int rebuilt, concatenated, active;
    TQEntity::update(&rebuilt, &concatenated, &active);
    TQCamera::update();
    frame(0);
    ALfloat at[3] = {}, orientation[6] = {};
    alGetListenerfv(AL_POSITION, at);
    alGetListenerfv(AL_ORIENTATION, orientation);
    EXPECT_EQ(at[0], 1);
    EXPECT_EQ(at[1], 2);
    EXPECT_EQ(at[2], 3);
    // Looking down -z turned a quarter about +y looks down -x; up stays +y.
    EXPECT_NEAR(orientation[0], -1, 1e-5);
    EXPECT_NEAR(orientation[1], 0, 1e-5);
    EXPECT_NEAR(orientation[2], 0, 1e-5);
    EXPECT_NEAR(orientation[4], 1, 1e-5);
}

// Samples without an OpenAL format play their length in silence without
// handing a real device a format or a rate it would refuse.
TEST_F(TQAudioDeviceTest, SilentSamplesPlayOnARealDevice)
{
    for (const char* path : {"/pcm24.wav", "/no_fmt.wav", "/six_channels.wav"}) {
        testing::internal::CaptureStdout();
        TQHandle h = TQAudioChannel::play(TQAudioSample::load(path));
        testing::internal::GetCapturedStdout();
        frame(0);
        EXPECT_EQ(sourceInt(h, AL_BUFFERS_QUEUED), 1) << path;
    }
}

TEST_F(TQAudioChannelTest, QuitTerminatesAudioBetweenItsTwoLines)
{
    testing::internal::CaptureStdout();
    TQEngine_quit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TQEngine_quit startedTQEngine_quit complete");
}

TEST(TQAudioUninitialised, UpdatesAndPlaysAreFatalBeforeInit)
{
    EXPECT_NE(TQ_FATAL_REPORT(TQAudio::update()).find("Assertion failed: s_initialised"), std::string::npos);
    EXPECT_NE(TQ_FATAL_REPORT(TQAudioSample::load("/a.wav")).find("Assertion failed: s_initialised"),
              std::string::npos);
    EXPECT_NE(TQ_FATAL_REPORT(TQAudioSource::update()).find("Assertion failed: s_initialised"), std::string::npos);
    EXPECT_NE(TQ_FATAL_REPORT(TQAudioStream::alloc()).find("Assertion failed: s_initialised"), std::string::npos);
}

// Silence lasts as long as the sound would: one 16-bit value per frame of
// the sample, at its rate (the simulation times what OpenAL is given).
TEST_F(TQAudioChannelTest, SilentSamplesLastTheirLength)
{
    struct Case {
        const char* path;
        float seconds;
    } cases[] = {
        {"/pcm24.wav", 80.0f / 8000.0f},       // 240 bytes of 3-byte frames
        {"/six_channels.wav", 40.0f / 8000.0f}, // 480 bytes of 12-byte frames
        {"/no_fmt.wav", 10.0f / 44100.0f},      // no layout: 20 bytes of 16-bit mono
    };
    for (const Case& c : cases) {
        TQHandle h = TQAudioChannel::play(TQAudioSample::load(c.path));
        frame(0);
        EXPECT_FLOAT_EQ(walSimBuffers()->get((int32_t)channelOf(h)->buffers[0]).duration, c.seconds) << c.path;
    }
}

// A streamed file removed since it was loaded is refused by play, which
// takes no channel; a decoder failing part way through ends the data there.
TEST_F(TQAudioChannelTest, StreamsThatCannotBeReadAnyMore)
{
    for (const char* name : {"/gone.wav", "/gone.ogg"}) {
        SCOPED_TRACE(name);
        std::vector<char> bytes = tqAudioFixtureBytes(strcmp(name, "/gone.wav") == 0 ? "/streamed.wav" : "/streamed.ogg");
        std::string path = std::string(TQ_AUDIO_FIXTURES) + name;
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        TQHandle sample = TQAudioSample::load(name);
        remove(path.c_str());
        EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQAudioChannel::play(sample)), "<no error>");
        EXPECT_EQ(TQAudioChannel::s_channel_list, -1);
        EXPECT_EQ(TQAudio::check(), nullptr);
    }

    TQHandle cut = TQAudioChannel::play(TQAudioSample::load("/cut_streamed.ogg"));
    TQAudioChannel(cut).setCallback(countCall, nullptr);
    const TQAudioSampleImp* s = channelOf(cut)->sample;
    frame(0);
    EXPECT_EQ(channelOf(cut)->byte_pos, s->data_size) << "the data ends where the decoder failed";
    for (int i = 0; i < 300 && s_calls == 0; ++i) frame(1.0f / 60.0f);
    EXPECT_EQ(s_calls, 1);
}

// Pitches, volumes and points a script or a broken transform may hand over
// that OpenAL would refuse (a fatal stop) are kept from it: pitches and
// volumes as the nearest value it takes, points refused with an error.
TEST_F(TQAudioDeviceTest, ValuesOpenALWouldRefuseNeverReachIt)
{
    TQHandle sample = TQAudioSample::load("/tone_1k.wav");
    TQHandle h = TQAudioChannel::play(sample);
    struct Pitch {
        float given, heard;
    } pitches[] = {{-1.0f, 0.0f}, {NAN, 0.0f}, {2.0f, 2.0f}};
    for (const Pitch& p : pitches) {
        TQAudioChannel(h).setPitch(p.given);
        ALfloat v = -1;
        alGetSourcef(channelOf(h)->source, AL_PITCH, &v);
        EXPECT_EQ(v, p.heard) << p.given;
    }
    TQAudioChannel(h).setVolume(NAN);
    frame(0);
    EXPECT_EQ(gain(h), 0.0f);
    TQMixer::setVolume(1, NAN);
    EXPECT_EQ(TQMixer::getVolume(1), 0.0f);
    TQAudio::play(sample, 0, NAN, -3.0f);
    frame(0);

    // Parts of frames: at the end of a looping sound's data, and where a
    // streamed file was cut off.
    TQHandle looped = TQAudioChannel::play(TQAudioSample::load("/part_frame.wav"));
    TQAudioChannel(looped).setLoop(true);
    TQHandle cut = TQAudioChannel::play(TQAudioSample::load("/cut_odd.wav"));
    frame(0);
    EXPECT_EQ(sourceInt(cut, AL_BUFFERS_QUEUED), 1);
    EXPECT_EQ(sourceInt(looped, AL_BUFFERS_QUEUED), 2);

    TQAudioChannel(h).setPosition(vec3(1, 2, 3));
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioChannel(h).setPosition(vec3(NAN, 0, 0))), "Invalid audio position (nan, 0, 0)");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioChannel(h).setPosition(vec3(0, INFINITY, 0))),
              "Invalid audio position (0, inf, 0)");
    ALfloat p[3] = {};
    alGetSourcefv(channelOf(h)->source, AL_POSITION, p);
    EXPECT_EQ(p[0], 1);
    TQAudioStream stream(TQAudioStream::alloc());
    stream.setPosition(vec3(4, 5, 6));
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(stream.setPosition(vec3(0, 0, -INFINITY))), "<no error>");
    EXPECT_EQ(stream.getPosition().z, 6.0f);

    // A camera whose matrix is not finite leaves the listener where it was.
    TQCamera::init(TQEntity::getRoot());
    TQHandle eye = TQEntity::create(TQEntity::getRoot());
    TQCamera(TQCamera::create(eye)).setActive(true);
    TQEntity(eye).setTranslation(vec3(7, 8, 9));
    int rebuilt, concatenated, active;
    TQEntity::update(&rebuilt, &concatenated, &active);
    TQCamera::update();
    frame(0);
    TQEntity(eye).setTranslation(vec3(NAN, 0, 0));
    TQEntity::update(&rebuilt, &concatenated, &active);
    frame(0);
    ALfloat at[3] = {};
    alGetListenerfv(AL_POSITION, at);
    EXPECT_EQ(at[0], 7);
}
