// Streams on the simulation with driven time: play, pause and resume, stop,
// the end of the sound, what reaches the live channel, one-shots, reuse of
// records and the refusals.

#include "support/TQAudioTestSupport.h"

namespace {

class TQAudioStreamTest : public TQAudioWorld {
protected:
    void SetUp() override
    {
        TQAudioWorld::SetUp();
        // 5 s of 16-bit mono at 44.1 kHz, streamed from its file: the two
        // buffers of a channel hold 4 s of it.
        sample = TQAudioSample::load("/long.wav");
        handle = TQAudioStream::alloc();
    }

    TQAudioStream stream() const { return TQAudioStream(handle); }
    TQAudioChannelImp* live() const { return channelOf(stream().m_imp->channel); }

    TQHandle sample;
    TQHandle handle;
};

} // namespace

TEST_F(TQAudioStreamTest, PauseResumesWhereItStoppedAndStopStartsOver)
{
    TQAudioStream s = stream();
    s.play(); // no sample: nothing
    EXPECT_FALSE(s.isPlaying());
    s.setSample(sample);
    s.play();
    ASSERT_TRUE(s.isPlaying());
    TQHandle first = s.m_imp->channel;
    s.play();
    EXPECT_EQ(s.m_imp->channel, first) << "play on a playing stream changes nothing";

    // The offset is where the fills reached: both buffers, 4 s.
    frames(30);
    const uint32_t reached = 2 * 88200;
    s.pause();
    EXPECT_FALSE(s.isPlaying());
    EXPECT_EQ(s.m_imp->resume_offset, reached);
    frame(0);
    EXPECT_FALSE(first.isValid()) << "the paused channel retires";

    // A one-shot after the pause starts at the paused frame and keeps it.
    TQHandle shot = s.playOneShot();
    EXPECT_EQ(channelOf(shot)->byte_pos, 2u * reached);
    EXPECT_FALSE(channelOf(shot)->loop);
    EXPECT_EQ(channelOf(shot)->callback, nullptr);
    EXPECT_EQ(s.m_imp->resume_offset, reached);
    EXPECT_FALSE(s.isPlaying()) << "the stream does not track its one-shots";

    s.play();
    EXPECT_EQ(live()->byte_pos, 2u * reached) << "resumed at the paused frame";
    s.stop();
    EXPECT_FALSE(s.isPlaying());
    EXPECT_EQ(s.m_imp->resume_offset, 0u);
    frame(0);
    s.play();
    EXPECT_EQ(live()->byte_pos, 0u) << "after stop, from the beginning";

    // Played to its end, the stream is idle again and starts over.
    for (int i = 0; i < 400 && s.isPlaying(); ++i) frame(1.0f / 60.0f);
    EXPECT_FALSE(s.isPlaying());
    EXPECT_EQ(s.m_imp->resume_offset, 0u);
    s.play();
    EXPECT_EQ(live()->byte_pos, 0u);
    EXPECT_EQ(TQAudioStream::check(), nullptr);
}

TEST_F(TQAudioStreamTest, SettingsReachTheLiveChannel)
{
    TQAudioStream s = stream();
    s.setSample(sample);
    s.setVolume(0.5f);
    s.setPosition(vec3(1, 2, 3));
    s.setLoop(true);
    s.setMixer(3);
    s.play();
    EXPECT_EQ(live()->volume, 0.5f);
    EXPECT_TRUE(live()->loop);
    EXPECT_EQ(live()->mixer, &TQMixer::s_mixer[3]);
    EXPECT_EQ(live()->callback, &TQAudioStream::stoppedHandler);

    // While playing, the channel gets the stored volume itself, as play
    // gives it (the gain squares it once for both).
    s.setVolume(0.25f);
    EXPECT_EQ(live()->volume, 0.25f);
    s.setLoop(false);
    EXPECT_FALSE(live()->loop);
    s.setMixer(1);
    EXPECT_EQ(live()->mixer, &TQMixer::s_mixer[1]);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(s.setMixer(8)), "Invalid mixer id: 8");

    struct Clamp {
        float given, volume, pitch;
    } clamps[] = {{2.0f, 1.0f, 2.0f}, {-1.0f, 0.0f, 0.0f}, {0.75f, 0.75f, 0.75f}};
    for (const Clamp& c : clamps) {
        s.setVolume(c.given);
        s.setPitch(c.given);
        EXPECT_EQ(s.getVolume(), c.volume) << c.given;
        EXPECT_EQ(s.getPitch(), c.pitch) << c.given;
    }
}

TEST_F(TQAudioStreamTest, SampleChangeStopsOnlyForAnotherSample)
{
    TQAudioStream s = stream();
    s.setSample(sample);
    s.play();
    TQHandle first = s.m_imp->channel;
    s.setSample(sample);
    EXPECT_EQ(s.m_imp->channel, first) << "the same sample keeps playing";
    TQHandle other = TQAudioSample::load("/tone_mono16.wav");
    s.setSample(other);
    EXPECT_FALSE(s.isPlaying());
    s.play();
    EXPECT_EQ(live()->sample, sampleOf(other));
    EXPECT_EQ(live()->byte_pos, 0u);

    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(s.setSample(entity)), "<no error>");
    EXPECT_EQ(s.getSample(), other) << "a handle of another type is refused";
}

// A bad mixer id stored while idle is refused by the next play before any
// channel starts.
TEST_F(TQAudioStreamTest, BadMixerIsRefusedBeforeAnythingPlays)
{
    TQAudioStream s = stream();
    s.setSample(sample);
    s.setMixer(5);
    EXPECT_EQ(s.getMixer(), 5);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(s.play()), "Invalid mixer id: 5");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(s.playOneShot()), "Invalid mixer id: 5");
    EXPECT_FALSE(s.isPlaying());
    EXPECT_EQ(TQAudioChannel::s_channel_list, -1);
}

TEST_F(TQAudioStreamTest, RecordsComeBackAsNew)
{
    TQAudioStream s = stream();
    s.setSample(sample);
    s.setPosition(vec3(5, 6, 7));
    s.setVolume(0.5f);
    s.play();
    TQHandle channel = s.m_imp->channel;
    s.dealloc();
    EXPECT_FALSE(handle.isValid());
    EXPECT_TRUE(channelOf(channel)->finished) << "freeing a playing stream stops it";

    TQHandle again = TQAudioStream::alloc();
    EXPECT_EQ(*again, 0) << "the record is reused";
    TQAudioStream r(again);
    EXPECT_EQ(r.getPosition().x, 0.0f) << "not where the last user played";
    EXPECT_EQ(r.getVolume(), 1.0f);
    EXPECT_EQ(r.getSample(), TQHandle::null);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioStream{handle}).substr(0, 40),
              "attempting to dereference invalid handle");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioStream{TQHandle::null}), "Null audio stream handle");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioStream{sample}).substr(0, 31), "Expecting an audio stream handl");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioStream(again).playOneShot()), "<no error>");

    for (int i = 1; i < TQAudioStream::MAX_STREAMS; ++i) TQAudioStream::alloc();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioStream::alloc()), "Failed to create an TQAudioStream - free list is empty.");
    EXPECT_EQ(TQAudioStream::check(), nullptr);
}
