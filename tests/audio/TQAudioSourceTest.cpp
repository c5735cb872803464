// Audio sources on entities: following the entity while playing, disabled
// and deleted entities, compaction of the table, one-shots, refusals; and on
// the null device, the live channel's position read back from OpenAL.

#include "TQInput.h"
#include "TQTimeline.h"
#include "support/TQAudioTestSupport.h"
#include "support/TQWorldTestSupport.h"

namespace {

class TQAudioSourceTest : public TQAudioWorld {
protected:
    void SetUp() override
    {
        TQAudioWorld::SetUp();
        sample = TQAudioSample::load("/long.wav");
    }

    // An entity at `at` with a looping source of the long sample.
    TQHandle placedSource(TQHandle* entity, const vec3& at)
    {
        *entity = TQEntity::create(TQEntity::getRoot());
        TQEntity(*entity).setTranslation(at);
        TQHandle source = TQAudioSource::create(*entity);
        TQAudioSource(source).setSample(sample);
        TQAudioSource(source).setLoop(true);
        return source;
    }

    // The frame driver's order: entities, then the audio stages.
    static void worldFrame()
    {
        tqEntityUpdate();
        frame(1.0f / 60.0f);
    }

    static vec3 streamAt(TQHandle source)
    {
        return TQAudioStream(TQAudioSource(source).m_imp->stream).getPosition();
    }

    TQHandle sample;
};

std::string text(const vec3& v)
{
    char s[96];
    snprintf(s, sizeof(s), "(%g, %g, %g)", v.x, v.y, v.z);
    return s;
}

} // namespace

TEST_F(TQAudioSourceTest, PlayingSourceFollowsItsEntityEveryFrame)
{
    TQHandle e, idle;
    TQHandle playing = placedSource(&e, vec3(1, 2, 3));
    TQHandle still = placedSource(&idle, vec3(-4, 0, 0));
    worldFrame();
    TQAudioSource(playing).play();
    EXPECT_EQ(text(streamAt(playing)), text(vec3(1, 2, 3))); // starts at the entity
    for (int i = 1; i <= 5; ++i) {
        TQEntity(e).setTranslation(vec3(10.0f * i, 0, 0));
        TQEntity(idle).setTranslation(vec3(0, 10.0f * i, 0));
        worldFrame();
        EXPECT_EQ(text(streamAt(playing)), text(vec3(10.0f * i, 0, 0)));
    }
    EXPECT_EQ(text(streamAt(still)), text(vec3(0, 0, 0))) << "a source that does not play is not moved";

    TQAudioSource(playing).pause();
    TQEntity(e).setTranslation(vec3(99, 0, 0));
    worldFrame();
    EXPECT_EQ(text(streamAt(playing)), text(vec3(50, 0, 0)));

    // Disabled, the entity's sound keeps playing where it last was.
    TQAudioSource(playing).play();
    e.setStateSafe(TQHandle::D);
    TQEntity(e).setTranslation(vec3(7, 7, 7));
    worldFrame();
    worldFrame();
    EXPECT_TRUE(TQAudioSource(playing).isPlaying());
    EXPECT_EQ(text(streamAt(playing)), text(vec3(99, 0, 0)));
}

// Deleting an entity stops its source's sound at the next update and frees
// its stream; the sources after it move down, in order, under their own
// handles, and keep following their entities.
TEST_F(TQAudioSourceTest, DeletedEntityStopsItsSoundAndTheTableCompacts)
{
    TQHandle entities[3];
    TQHandle sources[3];
    for (int i = 0; i < 3; ++i) {
        sources[i] = placedSource(&entities[i], vec3((float)i, 0, 0));
        TQAudioSource(sources[i]).play();
    }
    worldFrame();
    TQHandle stream = TQAudioSource(sources[0]).m_imp->stream;
    TQHandle channel = TQAudioStream(stream).m_imp->channel;

    entities[0].setStateSafe(TQHandle::DE1);
    worldFrame();
    worldFrame();
    EXPECT_FALSE(sources[0].isValid());
    EXPECT_FALSE(stream.isValid());
    EXPECT_FALSE(channel.isValid()) << "its channel retired";
    EXPECT_EQ(TQAudioSource::s_active_count, 2);
    EXPECT_EQ(*sources[1], 0);
    EXPECT_EQ(*sources[2], 1);

    TQEntity(entities[2]).setTranslation(vec3(0, 0, 42));
    worldFrame();
    EXPECT_EQ(text(streamAt(sources[2])), text(vec3(0, 0, 42)));
    EXPECT_TRUE(TQAudioSource(sources[1]).isPlaying());
    EXPECT_EQ(TQAudioStream::check(), nullptr);
}

// The frame driver's audio stage runs the sources before the audio update:
// a source follows the entity the same frame's entity stage moved, and the
// channel of a source released in a frame retires in that very frame.
TEST_F(TQAudioSourceTest, FrameDriverRunsSourcesThenAudio)
{
    TQTimeline::init();
    TQCamera::init(TQEntity::getRoot());
    TQInput::init();
    TQHandle e;
    TQHandle source = placedSource(&e, vec3(1, 2, 3));
    TQAudioSource(source).play();
    TQHandle channel = TQAudioStream(TQAudioSource(source).m_imp->stream).m_imp->channel;
    TQEntity(e).setTranslation(vec3(4, 5, 6));
    TQEngine_update(0.01);
    EXPECT_EQ(text(streamAt(source)), text(vec3(4, 5, 6)));
    EXPECT_FALSE(channelOf(channel)->restart) << "the audio update queued the channel";
    EXPECT_EQ(sourceInt(channel, AL_BUFFERS_QUEUED), 2);

    e.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 4 && source.isValid(); ++i) {
        TQEngine_update(0.01);
        EXPECT_EQ(source.isValid(), channel.isValid());
    }
    EXPECT_FALSE(channel.isValid());
}

TEST_F(TQAudioSourceTest, CreateRefusesBeforeAnythingChanges)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioSource::create(TQHandle::null)), "Audio source must be attached to an entity");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioSource::create(sample)).substr(0, 42),
              "Audio source must be attached to an entity");
    EXPECT_EQ(TQAudioSource::s_active_count, 0);

    // With every stream taken, no source is made (and no handle is left
    // naming an empty record).
    std::vector<TQHandle> streams;
    for (int i = 0; i < TQAudioStream::MAX_STREAMS; ++i) streams.push_back(TQAudioStream::alloc());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioSource::create(e)), "Failed to create an TQAudioStream - free list is empty.");
    EXPECT_EQ(TQAudioSource::s_active_count, 0);
    EXPECT_EQ(TQHandle::check(), nullptr);
    for (TQHandle s : streams) TQAudioStream(s).dealloc();

    for (int i = 0; i < TQAudioSource::MAX_SOURCES; ++i) TQAudioSource::create(e);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioSource::create(e)), "Exceeded audio source count");
    EXPECT_EQ(TQAudioSource::check(), nullptr);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioSource{e}).substr(0, 32), "Expecting an audio source handle");
}

class TQAudioSourceDeviceTest : public TQAudioSourceTest {
protected:
    void SetUp() override
    {
        start(TQAudioOutput::NULL_DEVICE);
        sample = TQAudioSample::load("/long.wav");
    }
};

TEST_F(TQAudioSourceDeviceTest, LiveChannelIsAtTheEntityInOpenAL)
{
    TQHandle e;
    TQHandle source = placedSource(&e, vec3(0, 0, 0));
    TQAudioSource(source).play();
    TQEntity(e).setTranslation(vec3(4, 5, 6));
    worldFrame();
    TQHandle channel = TQAudioStream(TQAudioSource(source).m_imp->stream).m_imp->channel;
    ALfloat p[3] = {};
    alGetSourcefv(channelOf(channel)->source, AL_POSITION, p);
    EXPECT_EQ(p[0], 4);
    EXPECT_EQ(p[1], 5);
    EXPECT_EQ(p[2], 6);
    ALint relative = -1;
    alGetSourcei(channelOf(channel)->source, AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, 0);
    EXPECT_EQ(sourceInt(channel, AL_SOURCE_STATE), AL_PLAYING);
}

// A one-shot while the stream plays is a second voice, which stays where it
// started while the stream's follows the entity.
TEST_F(TQAudioSourceDeviceTest, OneShotStaysWhereItStarted)
{
    TQHandle e;
    TQHandle source = placedSource(&e, vec3(3, 0, 0));
    worldFrame();
    TQAudioSource(source).play();
    TQAudioSource(source).playOneShot();
    TQHandle tracked = TQAudioStream(TQAudioSource(source).m_imp->stream).m_imp->channel;
    TQHandle shot = TQAudioChannel::s_channel_pool[TQAudioChannel::s_channel_list].handle;
    ASSERT_NE(shot, tracked);
    TQEntity(e).setTranslation(vec3(0, 8, 0));
    worldFrame();
    ALfloat p[3] = {};
    alGetSourcefv(channelOf(shot)->source, AL_POSITION, p);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[1], 0);
    alGetSourcefv(channelOf(tracked)->source, AL_POSITION, p);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 8);

    TQAudioSource(source).stop();
    worldFrame();
    EXPECT_FALSE(tracked.isValid());
    EXPECT_TRUE(shot.isValid()) << "the one-shot plays on";
}
