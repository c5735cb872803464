// tqaudiobench: the per-frame cost of the audio update on the silent
// simulation, and the cost of refilling one buffer from an Ogg Vorbis stream
// against plain decoder reads of the same bytes, in one run.
//
//   tqaudiobench [--frames N] [--sounds DIR]
//
// The update drives 16 looping channels (8 held in memory, 4 streamed WAV,
// 4 streamed Ogg) through N frames of 1/60 s and reports the mean and the
// longest frame. The refill times TQAudioChannel_populate of 176,400 bytes
// from a streamed Ogg channel against ov_read into the same amount, each the
// mean of 20 runs from the start of the sound (opening and seeking outside
// the timed part).

#include "TQAssetDB.h"
#include "TQBenchSupport.h"
#include "TQEngine.h"
#include "TQEngineState.h"
#include "TQHandle.h"
#include "TQStringMap.h"
#include "audio/TQALWrapper.h"
#include "audio/TQAudio.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {


TQHandle loopingChannel(const char* path)
{
    TQHandle h = TQAudioChannel::play(TQAudioSample::load(path));
    TQAudioChannel(h).setLoop(true);
    return h;
}

void benchUpdate(int frames)
{
    for (int i = 0; i < 8; ++i) loopingChannel("/memory.wav");
    for (int i = 0; i < 4; ++i) loopingChannel("/streamed.wav");
    for (int i = 0; i < 4; ++i) loopingChannel("/streamed.ogg");
    TQEngineState_setDeltaTimes(1.0f / 60.0f, 1.0f / 60.0f, 0);
    double total = 0, longest = 0;
    for (int i = 0; i < frames; ++i) {
        double t0 = tqBenchNow();
        TQAudio::update();
        double t = tqBenchNow() - t0;
        total += t;
        longest = std::max(longest, t);
    }
    printf("| TQAudio::update, 16 channels (8 memory, 4 WAV, 4 Ogg), %d frames | mean %.4f ms | longest %.3f ms |\n",
           frames, 1e3 * total / frames, 1e3 * longest);
}

void benchOggRefill(const std::string& folder)
{
    const uint32_t bytes = TQAudioChannel::BUFFER_BYTES;
    const int runs = 20;
    std::vector<uint8_t> out(bytes);

    TQAudioChannelImp* channel = TQAudioChannel(loopingChannel("/streamed.ogg")).m_imp;
    double engine = 0;
    for (int r = 0; r < runs; ++r) {
        channel->byte_pos = 0;
        TQAudioChannel_seekStream(channel);
        double t0 = tqBenchNow();
        uint32_t got = TQAudioChannel_populate(channel, out.data(), bytes);
        engine += tqBenchNow() - t0;
        if (got != bytes) {
            fprintf(stderr, "tqaudiobench: the refill gave %u bytes\n", got);
            exit(1);
        }
    }

    OggVorbis_File vf;
    std::string path = folder + "/streamed.ogg";
    if (ov_fopen(path.c_str(), &vf) != 0) {
        fprintf(stderr, "tqaudiobench: cannot open %s\n", path.c_str());
        exit(1);
    }
    double plain = 0;
    for (int r = 0; r < runs; ++r) {
        ov_pcm_seek(&vf, 0);
        double t0 = tqBenchNow();
        uint32_t got = 0;
        int bitstream = 0;
        while (got < bytes) {
            long n = ov_read(&vf, (char*)out.data() + got, (int)(bytes - got), 0, 2, 1, &bitstream);
            if (n <= 0) break;
            got += (uint32_t)n;
        }
        plain += tqBenchNow() - t0;
    }
    ov_clear(&vf);
    printf("| Ogg refill of %u bytes | engine %.3f ms | plain ov_read %.3f ms | ratio %.3f |\n", bytes,
           1e3 * engine / runs, 1e3 * plain / runs, engine / plain);
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 3600;
    std::string sounds = TQ_AUDIO_BENCH_SOUNDS;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--frames") && i + 1 < argc) frames = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--sounds") && i + 1 < argc) sounds = argv[++i];
        else {
            fprintf(stderr, "usage: tqaudiobench [--frames N] [--sounds DIR]\n");
            return 2;
        }
    }
    TQEngine_configure(640, 480, 0, sounds.c_str());
    TQHandle::init();
    TQStringMap::init();
    TQAssetDB::init();
    walcOpenDevice(nullptr, true); // the simulation, whatever the machine has
    TQAudio::init();
    benchUpdate(frames);
    TQAudio::init();
    benchOggRefill(sounds);
    return 0;
}
