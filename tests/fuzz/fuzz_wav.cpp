// Feeds arbitrary bytes to the WAV reader as "/fuzz.wav" (through an
// override, held in memory), then fills a looping channel's buffer from
// whatever loaded. Every input must either load or raise a native error;
// nothing may read out of bounds or spin.

#include "TQAssetDB.h"
#include "TQHandle.h"
#include "TQMemory.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "audio/TQALWrapper.h"
#include "audio/TQAudio.h"
#include "tqvm/TQNativeError.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

bool s_ready = false;
std::vector<uint8_t> s_fill(TQAudioChannel::BUFFER_BYTES);

void setUp()
{
    // The loader's warnings would flood the log.
    if (!freopen("/dev/null", "w", stdout)) return;
    TQHandle::init();
    TQStringMap::init();
    // No asset.db: every sound is held in memory.
    try {
        TQAssetDB::init();
    } catch (const tqvm::NativeError&) {
    }
    walcOpenDevice(nullptr, true);
    TQAudio::init();
    s_ready = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!s_ready) setUp();
    if (size > INT_MAX) return 0;
    std::vector<char> bytes(data, data + size);
    TQResourceFile::override("/fuzz.wav", bytes.data(), (int)size);
    TQAudioSampleImp record = {};
    try {
        TQAudioSample_initFromPath(&record, "/fuzz.wav");
        TQAudioChannelImp channel = {};
        channel.sample = &record;
        channel.loop = true;
        TQAudioChannel_populate(&channel, s_fill.data(), (uint32_t)s_fill.size());
    } catch (const tqvm::NativeError&) {
    }
    TQ_FREE(record.path);
    TQ_FREE(record.relative_path);
    TQ_FREE(record.data);
    return 0;
}
