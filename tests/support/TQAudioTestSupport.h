#pragma once

// The audio tests' world: the sound fixtures' asset folder (made at build
// time by tools/sound, with its asset.db), handles, the string map, entities
// and the audio components, and frames of driven time.
//
// Which OpenAL the process gets is chosen before its first OpenAL call:
// nothing (the silent simulation, as on these machines by default), the null
// device (real sources that report state, gain and position) or the
// wave-file backend (what would be heard, written to a file).

#include "TQAssetDB.h"
#include "TQCamera.h"
#include "TQEngine.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "audio/TQALWrapper.h"
#include "audio/TQAudio.h"
#include "audio/TQAudioSource.h"
#include "audio/TQAudioStream.h"
#include "support/TQTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define TQ_AUDIO_FIXTURES TQ_BINARY_DIR "/fixtures/audio"

// The three audio inits, for tests that run the frame driver's update.
inline void tqAudioInit()
{
    TQAudio::init();
    TQAudioStream::init();
    TQAudioSource::init();
}

// WAVE_FILE: the backend named by the configuration file in ALSOFT_CONF,
// which the test writes first.
enum class TQAudioOutput { SIMULATION, NULL_DEVICE, WAVE_FILE };

// The bytes of a fixture file.
inline std::vector<char> tqAudioFixtureBytes(const char* name)
{
    std::ifstream in(std::string(TQ_AUDIO_FIXTURES) + name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TQAudioWorld : public ::testing::Test {
protected:
    void SetUp() override { start(TQAudioOutput::SIMULATION); }

    void start(TQAudioOutput output, const char* folder = TQ_AUDIO_FIXTURES)
    {
        if (output == TQAudioOutput::NULL_DEVICE) setenv("ALSOFT_DRIVERS", "null", 1);
        else unsetenv("ALSOFT_DRIVERS");
        if (output != TQAudioOutput::WAVE_FILE) unsetenv("ALSOFT_CONF");
        TQEngine_configure(640, 480, 0, folder);
        TQHandle::init();
        TQStringMap::init();
        TQEntity::init();
        TQAssetDB::init();
        tqAudioInit();
        ASSERT_EQ(walIsSimulated(), output == TQAudioOutput::SIMULATION);
    }

    // One frame of the audio stages as the frame driver runs them.
    static void frame(float dt)
    {
        TQEngineState_setDeltaTimes(dt, dt, 0);
        TQAudioSource::update();
        TQAudio::update();
        ASSERT_EQ(TQAudio::check(), nullptr);
        ASSERT_EQ(walSimCheck(), nullptr);
        ASSERT_EQ(TQAudioSource::check(), nullptr);
    }

    static void frames(int n, float dt = 1.0f / 60.0f)
    {
        for (int i = 0; i < n; ++i) frame(dt);
    }

    static TQAudioChannelImp* channelOf(TQHandle channel) { return TQAudioChannel(channel).m_imp; }
    static TQAudioSampleImp* sampleOf(TQHandle sample) { return TQAudioSample(sample).m_imp; }

    static ALint sourceInt(TQHandle channel, ALenum param)
    {
        ALint v = -1;
        walGetSourcei(channelOf(channel)->source, param, &v);
        return v;
    }
};
