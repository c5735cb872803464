// Samples from the writer's fixtures: what each file loads as, the files
// refused and what a refusal leaves, the cache, the pool, and reloads.

#include "support/TQAudioTestSupport.h"

#include <AL/al.h>

#include <cstring>

namespace {

struct Loaded {
    const char* path;
    int kind;
    uint32_t rate;
    int channels;
    int bytesPerSample;
    int64_t dataSize; // -1: not checked
    uint32_t format;
    int64_t dataOffset; // -1: not checked
};

class TQAudioSampleTest : public TQAudioWorld {};

} // namespace

TEST_F(TQAudioSampleTest, FixturesLoadWithTheirFormats)
{
    const Loaded rows[] = {
        {"/tone_mono16.wav", TQ_SAMPLE_MEMORY, 44100, 1, 2, 44100, AL_FORMAT_MONO16, 44},
        {"/tone_stereo16.wav", TQ_SAMPLE_MEMORY, 22050, 2, 2, 22052, AL_FORMAT_STEREO16, 44},
        {"/count_mono8.wav", TQ_SAMPLE_MEMORY, 8000, 1, 1, 300, AL_FORMAT_MONO8, 44},
        {"/count_stereo8.wav", TQ_SAMPLE_MEMORY, 11025, 2, 1, 100, AL_FORMAT_STEREO8, 44},
        // An 18-byte "fmt " chunk: data two bytes further on.
        {"/fmt18.wav", TQ_SAMPLE_MEMORY, 16000, 1, 2, 200, AL_FORMAT_MONO16, 46},
        // Padded odd chunks before "fmt " (5) and "data" (3), one after.
        {"/chunks.wav", TQ_SAMPLE_MEMORY, 8000, 1, 1, 101, AL_FORMAT_MONO8, 70},
        {"/wrong_form.wav", TQ_SAMPLE_MEMORY, 8000, 1, 1, 20, AL_FORMAT_MONO8, 44},
        {"/empty.wav", TQ_SAMPLE_MEMORY, 44100, 1, 2, 0, AL_FORMAT_MONO16, 44},
        // 403 data bytes: the part of a frame at the end is not sound.
        {"/part_frame.wav", TQ_SAMPLE_MEMORY, 8000, 2, 2, 400, AL_FORMAT_STEREO16, 44},
        // No OpenAL format: silent, with no bytes kept.
        {"/pcm24.wav", TQ_SAMPLE_SILENT, 8000, 1, 3, 240, 0, 44},
        {"/six_channels.wav", TQ_SAMPLE_SILENT, 8000, 6, 2, 480, 0, 44},
        {"/no_fmt.wav", TQ_SAMPLE_SILENT, 0, 0, 0, 20, 0, 20},
        // Streamed: nothing read but the layout; a cut-off file still loads.
        {"/streamed.wav", TQ_SAMPLE_WAV_STREAM, 44100, 1, 2, 220500, AL_FORMAT_MONO16, 44},
        {"/cut_streamed.wav", TQ_SAMPLE_WAV_STREAM, 8000, 1, 2, 2000, AL_FORMAT_MONO16, 44},
        {"/tone_mono.ogg", TQ_SAMPLE_MEMORY, 44100, 1, 2, 88200, AL_FORMAT_MONO16, -1},
        {"/tone_stereo.ogg", TQ_SAMPLE_MEMORY, 22050, 2, 2, 44100, AL_FORMAT_STEREO16, -1},
        {"/streamed.ogg", TQ_SAMPLE_OGG_STREAM, 44100, 1, 2, 264600, AL_FORMAT_MONO16, -1},
        {"/cut_middle.ogg", TQ_SAMPLE_MEMORY, 44100, 1, 2, -1, AL_FORMAT_MONO16, -1},
    };
    for (const Loaded& row : rows) {
        SCOPED_TRACE(row.path);
        TQHandle h = TQAudioSample::load(row.path);
        const TQAudioSampleImp* s = sampleOf(h);
        EXPECT_EQ(s->kind, row.kind);
        EXPECT_EQ(s->rate, row.rate);
        EXPECT_EQ(s->channels, row.channels);
        EXPECT_EQ(s->bytes_per_sample, row.bytesPerSample);
        if (row.dataSize >= 0) {
            EXPECT_EQ(s->data_size, (uint32_t)row.dataSize);
        }
        EXPECT_EQ(s->al_format, row.format);
        if (row.dataOffset >= 0) {
            EXPECT_EQ(s->data_offset, (uint32_t)row.dataOffset);
        }
        EXPECT_EQ(s->data != nullptr, row.kind == TQ_SAMPLE_MEMORY);
        EXPECT_STREQ(s->relative_path, row.path);
        EXPECT_EQ(std::string(s->path), std::string(TQ_AUDIO_FIXTURES) + "/" + row.path);
    }
    EXPECT_EQ(TQAudio::check(), nullptr);

    // The bytes themselves, where the fixture counts.
    const TQAudioSampleImp* chunks = sampleOf(TQAudioSample::load("/chunks.wav"));
    for (int i = 0; i < 101; ++i) ASSERT_EQ(chunks->data[i], i) << i;
    const TQAudioSampleImp* fmt18 = sampleOf(TQAudioSample::load("/fmt18.wav"));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(fmt18->data[2 * i] | fmt18->data[2 * i + 1] << 8, i) << i;
    // Cut in the middle of its pages, the Ogg file holds what it holds.
    const TQAudioSampleImp* cut = sampleOf(TQAudioSample::load("/cut_middle.ogg"));
    EXPECT_GT(cut->data_size, 0u);
    EXPECT_LT(cut->data_size, 352800u);
}

TEST_F(TQAudioSampleTest, StreamKeyOfTheAssetDatabase)
{
    struct Case {
        const char* path;
        bool warned;
    } cases[] = {
        {"/tone_mono16.wav", false},  // stream=0
        {"/streamed.wav", false},     // stream=1
        {"/tone_stereo.ogg", true},   // an entry without the key
        {"/six_channels.wav", true},  // no entry at all
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        TQAudioSample::load(c.path);
        std::string out = testing::internal::GetCapturedStdout();
        std::string warning = std::string("TQAudioSample_initFromPath asset doesn't exist in db. Assuming non streaming: '") +
                              c.path + "'\n";
        EXPECT_EQ(out.find(warning) != std::string::npos, c.warned) << c.path << ": " << out;
    }
}

TEST_F(TQAudioSampleTest, RefusedFilesLeaveNothingBehind)
{
    struct Case {
        std::string path;
        const char* line; // printed before the error
    } cases[] = {
        {"/tone_mono16.WAV", "ERROR 0"},   // extensions compare exactly
        {"/tone_mono16", "ERROR 0"},
        {"/missing.wav", "ERROR 1"},
        {"/../audio/tone_mono16.wav", "ERROR 1"}, // nothing above the asset folder
        {"/" + std::string(2100, 'a') + ".wav", "ERROR 1"}, // refused, never cut
        {"/missing.ogg", "ERROR 2"},
        {"/wav_named.ogg", "ERROR 2"},
        {"/cut_header.ogg", "ERROR 2"},
        {"/cut.wav", "data chunk of 2000 bytes cut off after 500"}, // in memory: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        testing::internal::CaptureStdout();
        std::string error = TQ_NATIVE_ERROR_TEXT(TQAudioSample::load(c.path.c_str()));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        std::string full = std::string(TQ_AUDIO_FIXTURES) + "/" + c.path;
        // Messages keep a cut form of a path too long to open.
        std::string want = "TQAudioSample_initFromPath Failed to load audio sample: '" + full + "'\n";
        EXPECT_EQ(error, want.substr(0, error.size()));
        EXPECT_GT(error.size(), 60u + sizeof(TQ_AUDIO_FIXTURES));
        EXPECT_EQ(TQStringMap::fetch(c.path.c_str(), true)->handle, TQHandle::null);
    }
    // Every record is still free: the next load takes record 0.
    EXPECT_EQ(TQAudioSample::s_sample_freelist, 0);
    EXPECT_EQ(TQAudio::check(), nullptr);
    EXPECT_EQ(*TQAudioSample::load("/tone_mono16.wav"), 0);
}

TEST_F(TQAudioSampleTest, CacheNamesAndHandles)
{
    TQHandle a = TQAudioSample::load("/tone_mono16.wav");
    EXPECT_EQ(TQAudioSample::load("/tone_mono16.wav"), a);
    EXPECT_EQ(TQAudioSample::load(""), TQHandle::null);
    EXPECT_EQ(TQAudioSample::load("none"), TQHandle::null);
    EXPECT_EQ(TQAudioSample::load(nullptr), TQHandle::null);

    // The null handle would name record 0 (this very sample): refused.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioChannel::play(TQHandle::null)), "Null audio sample handle");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudio::play(TQHandle::null, 0, 1, 1)), "Null audio sample handle");
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioChannel::play(entity)),
              "Expecting an audio sample handle (" + std::string([&] {
                  char hex[16];
                  snprintf(hex, sizeof(hex), "%x", entity.raw_handle());
                  return std::string(hex);
              }()) + ")");
    EXPECT_EQ(TQAudioChannel::s_channel_list, -1);
}

TEST_F(TQAudioSampleTest, FullPoolRefusesTheNextLoad)
{
    // Overrides give 1,024 names for one fixture held in memory.
    std::vector<char> bytes = tqAudioFixtureBytes("/count_mono8.wav");
    char name[32];
    for (int i = 0; i < TQAudioSample::MAX_SAMPLES; ++i) {
        snprintf(name, sizeof(name), "/s%d.wav", i);
        TQResourceFile::override(name, bytes.data(), (int)bytes.size());
        testing::internal::CaptureStdout();
        TQAudioSample::load(name);
        testing::internal::GetCapturedStdout();
    }
    TQResourceFile::override("/one_more.wav", bytes.data(), (int)bytes.size());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAudioSample::load("/one_more.wav")),
              "failed to allocate sample; sample pool is empty!");
    EXPECT_EQ(TQAudio::check(), nullptr);
}

// A reload replaces the sound in place and restarts its channels; one that
// fails changes nothing, so playing channels keep reading the old bytes.
TEST_F(TQAudioSampleTest, ReloadInPlaceOrNotAtAll)
{
    std::vector<char> loop = tqAudioFixtureBytes("/short_loop.wav");
    TQResourceFile::override("/edited.wav", loop.data(), (int)loop.size());
    testing::internal::CaptureStdout();
    TQHandle h = TQAudioSample::load("/edited.wav");
    testing::internal::GetCapturedStdout();
    TQHandle channel = TQAudioChannel::play(h);
    TQAudioChannel(channel).setLoop(true);
    frames(3);
    EXPECT_GT(channelOf(channel)->byte_pos, 0u);

    std::vector<char> counted = tqAudioFixtureBytes("/count_mono8.wav");
    TQResourceFile::override("/edited.wav", counted.data(), (int)counted.size());
    testing::internal::CaptureStdout();
    TQHandle::reload("/edited.wav");
    testing::internal::GetCapturedStdout();
    const TQAudioSampleImp* s = sampleOf(h);
    EXPECT_EQ(s->al_format, (uint32_t)AL_FORMAT_MONO8);
    EXPECT_EQ(s->data_size, 300u);
    EXPECT_EQ(channelOf(channel)->byte_pos, 0u);
    EXPECT_TRUE(channelOf(channel)->restart);
    EXPECT_EQ(TQAudioSample::load("/edited.wav"), h);

    const uint8_t* data = s->data;
    std::vector<char> broken(counted.begin(), counted.begin() + 60); // data cut off
    TQResourceFile::override("/edited.wav", broken.data(), (int)broken.size());
    testing::internal::CaptureStdout();
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQHandle::reload("/edited.wav")), "<no error>");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s->data, data);
    EXPECT_EQ(s->data_size, 300u);
    frames(2);
    EXPECT_EQ(TQAudio::check(), nullptr);
}

// A streamed sound keeps its file open while it plays; a reload reopens it.
TEST_F(TQAudioSampleTest, ReloadReopensTheStreamsOfPlayingChannels)
{
    TQHandle h = TQAudioSample::load("/streamed.wav");
    TQHandle channel = TQAudioChannel::play(h);
    frames(2);
    TQResourceFile* before = channelOf(channel)->fp;
    ASSERT_NE(before, nullptr);
    TQHandle::reload("/streamed.wav");
    EXPECT_NE(channelOf(channel)->fp, nullptr);
    EXPECT_TRUE(channelOf(channel)->restart);
    frames(2);
    EXPECT_GT(channelOf(channel)->byte_pos, 0u);
}

// The demo asset folder's sounds, with the keys of its asset.db.
TEST_F(TQAudioSampleTest, DemoAssetsClickInMemoryAndMusicStreamed)
{
    start(TQAudioOutput::SIMULATION, TQ_BINARY_DIR "/assets");
    EXPECT_EQ(sampleOf(TQAudioSample::load("/sounds/click.wav"))->kind, TQ_SAMPLE_MEMORY);
    const TQAudioSampleImp* music = sampleOf(TQAudioSample::load("/sounds/music.ogg"));
    EXPECT_EQ(music->kind, TQ_SAMPLE_OGG_STREAM);
    EXPECT_EQ(music->data_size, 8u * 44100u * 4u);
}

// A second init starts from empty pools: what was loaded and playing is
// gone, its handles stale, and the same path loads afresh.
TEST_F(TQAudioSampleTest, InitAgainStartsFromEmptyPools)
{
    TQHandle before = TQAudioSample::load("/tone_mono16.wav");
    TQHandle channel = TQAudioChannel::play(before);
    frame(0);
    TQAudio::init();
    EXPECT_FALSE(before.isValid());
    EXPECT_FALSE(channel.isValid());
    EXPECT_EQ(TQAudio::check(), nullptr);
    TQHandle after = TQAudioSample::load("/tone_mono16.wav");
    EXPECT_NE(after, before);
    EXPECT_EQ(sampleOf(after)->data_size, 44100u);
    EXPECT_EQ(walSimSources()->count, 0) << "the old channel's source was deleted";
}
