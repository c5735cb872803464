// What would be heard: OpenAL Soft's wave-file backend writes the mixed
// output to a file, where a played tone must show at its frequency and at
// the amplitude the gain formula gives.

#include "support/TQAudioTestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// 16-bit stereo PCM of a RIFF file, left channel only.
struct Heard {
    uint32_t rate = 0;
    std::vector<int16_t> left;
};

uint32_t le32(const std::vector<char>& b, size_t at)
{
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

Heard readHeard(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Heard h;
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id(b.data() + at, 4);
        uint32_t size = le32(b, at + 4);
        if (id == "fmt ") h.rate = le32(b, at + 12);
        if (id == "data") {
            size_t end = std::min(b.size(), at + 8 + (size_t)size);
            for (size_t i = at + 8; i + 4 <= end; i += 4) h.left.push_back((int16_t)((uint8_t)b[i] | (uint8_t)b[i + 1] << 8));
            break;
        }
        at += 8 + size + (size & 1);
    }
    return h;
}

class TQAudioWaveTest : public TQAudioWorld {
protected:
    void SetUp() override
    {
        std::string base = std::string(TQ_BINARY_DIR) + "/audio_heard_" + std::to_string(getpid());
        conf = base + ".conf";
        output = base + ".wav";
        FILE* f = fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\nsample-type = int16\ndither = false\n"
                   "[wave]\nfile = %s\n", output.c_str());
        fclose(f);
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        start(TQAudioOutput::WAVE_FILE);
    }
    void TearDown() override
    {
        remove(conf.c_str());
        remove(output.c_str());
    }
    std::string conf, output;
};

} // namespace

TEST_F(TQAudioWaveTest, ToneShowsAtItsFrequencyAndGain)
{
    TQMixer::setVolume(2, 0.8f);
    TQHandle h = TQAudioChannel::play(TQAudioSample::load("/tone_heard.wav"));
    TQAudioChannel(h).setMixer(2);
    TQAudioChannel(h).setVolume(0.75f);
    // The backend mixes in real time: frames until the sound has played.
    for (int i = 0; i < 500 && h.isValid(); ++i) {
        frame(0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(h.isValid()) << "the sound never finished";
    TQAudio::terminate();
    Heard heard = readHeard(output);
    ASSERT_EQ(heard.rate, 44100u);

    // The tone is where the output is not silent; within it, the rising
    // zero crossings give the frequency and the peak the amplitude.
    int first = -1, last = -1, peak = 0;
    for (size_t i = 0; i < heard.left.size(); ++i) {
        if (heard.left[i] == 0) continue;
        if (first < 0) first = (int)i;
        last = (int)i;
        peak = std::max(peak, std::abs((int)heard.left[i]));
    }
    ASSERT_GE(first, 0) << "nothing was heard";
    EXPECT_NEAR(last - first, 11025, 100) << "a quarter second";
    int crossings = 0, firstCrossing = -1, lastCrossing = -1;
    for (int i = first + 1; i <= last; ++i) {
        if (heard.left[i - 1] < 0 && heard.left[i] >= 0) {
            if (firstCrossing < 0) firstCrossing = i;
            lastCrossing = i;
            ++crossings;
        }
    }
    ASSERT_GT(crossings, 100);
    EXPECT_NEAR((crossings - 1) * 44100.0 / (lastCrossing - firstCrossing), 1000.0, 5.0);
    // Gain (1 x 0.8 x 0.75) squared of a tone at half of full scale.
    double g = 1.0 * 0.8 * 0.75;
    EXPECT_NEAR(peak, 0.5 * 32767 * g * g, 0.01 * 32767);
}
