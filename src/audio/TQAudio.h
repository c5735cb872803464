#pragma once

// The sound engine: samples, channels and mixers, and TQAudio, which starts
// it, runs its per-frame update and plays sounds fire-and-forget.
//
// A sample (handle type 20) is a loaded sound asset: its PCM format and
// either its decoded bytes in memory or the means to stream it from its file
// (RIFF WAV, or Ogg Vorbis through libvorbisfile; the asset database's
// "stream" key decides). A channel (handle type 21) is one playing voice of a
// sample: an OpenAL source with two buffers that the update keeps filled, up
// to BUFFER_BYTES at a time, so a sound of any length plays in constant
// memory. Five mixers scale groups of channels; mixer 0 is also the master.
// Every OpenAL call goes through the wal layer (TQALWrapper.h), so all of this
// runs unchanged on the silent simulation.
//
// Main thread only. Using any of it before TQAudio::init is a fatal stop
// ("Assertion failed: s_initialised").

#include "TQAssert.h"
#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

class TQResourceFile;
struct TQAudioDecoder;

// The fatal stop of an audio component used before its init.
#define TQ_AUDIO_ASSERT_INITIALISED(flag) \
    do { \
        if (!(flag)) TQ_FATAL("Assertion failed: s_initialised"); \
    } while (0)

// A volume or gain limited to 0 to 1. Not a number gives 0: OpenAL refuses
// such a gain, which would be a fatal stop.
inline float TQAudio_clampVolume(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// ---------------------------------------------------------------------------
// Samples (TQAudio_sample.cpp)

// How a sample's bytes are reached.
enum TQAudioSampleKind : int32_t {
    TQ_SAMPLE_SILENT = 0,      // no playable format: its channels fill silence
    TQ_SAMPLE_WAV_STREAM = 1,  // read from the WAV file as it plays
    TQ_SAMPLE_OGG_STREAM = 2,  // decoded from the Ogg file as it plays
    TQ_SAMPLE_MEMORY = 3,      // PCM bytes in `data`
};

// One loaded sound. Records of the pool are never freed once loaded; a
// reload replaces a record's contents in place, keeping its handle.
struct TQAudioSampleImp {
    TQHandle handle;        // type 20, value = pool index; null while free
    int64_t next;           // free-list link, -1 ends the list
    int32_t kind;           // TQAudioSampleKind
    char* path;             // the full file path (asset folder + "/" + asset path)
    char* relative_path;    // the asset path given to load
    uint32_t rate;          // frames per second
    int32_t channels;       // 1 or 2 are playable
    int32_t bytes_per_sample; // of one channel's value; 1 or 2 are playable
    uint32_t data_size;     // PCM bytes of the whole sound
    uint32_t al_format;     // AL_FORMAT_MONO8 ... STEREO16, or 0 (silent)
    uint32_t data_offset;   // WAV: file offset of the data chunk's first byte
    uint8_t* data;          // the PCM bytes of a memory sample, else null
};

class TQAudioSample {
public:
    static constexpr int MAX_SAMPLES = 1024;

    // Records 0 .. MAX_SAMPLES - 1; the free ones are linked from
    // s_sample_freelist through `next` (record 0 first after init).
    static TQAudioSampleImp s_sample_pool[MAX_SAMPLES];
    static int64_t s_sample_freelist;

    // The sample of an asset path, loaded once and then taken from the
    // string map's cache. "" and "none" give the null handle. A file that
    // cannot be read raises "TQAudioSample_initFromPath Failed to load audio
    // sample: '<full path>'" and leaves nothing behind; a full pool raises
    // "failed to allocate sample; sample pool is empty!".
    static TQHandle load(const char* path);

    // Resolves a sample handle. The null handle, a stale handle or a handle
    // of another type raise.
    explicit TQAudioSample(TQHandle handle);

    TQAudioSampleImp* m_imp;
};

// Reads the sound file of `path` and, only when the whole file was read,
// replaces the record's contents with it (its handle and link stay). A
// failure raises the load error and changes nothing.
void TQAudioSample_initFromPath(TQAudioSampleImp* record, const char* path);
// Registered for type 20: re-reads the sample in place, then restarts from
// the beginning every channel playing it.
void TQAudioSample_reloadCallback(TQHandle handle, const char* path);

// ---------------------------------------------------------------------------
// Mixers

struct TQMixerImp {
    bool enabled;
    float volume; // 0 to 1
    bool dirty;   // changed since the last update: its channels' gains are redone
};

class TQMixer {
public:
    static constexpr int MIXER_COUNT = 5;
    static TQMixerImp s_mixer[MIXER_COUNT];

    static bool getEnabled(int id);
    static float getVolume(int id);
    // Each marks the mixer dirty only when the value changes.
    static void setEnabled(int id, bool enabled);
    static void setVolume(int id, float volume); // clamped to 0 to 1
};

// Ids 0 to 4; any other raises "Invalid mixer id: %d".
TQMixerImp* TQMixer_getMixerFromID(int id);

// ---------------------------------------------------------------------------
// Channels (TQAudio.cpp)

typedef void (*TQAudioCallback)(void* user_data);

// One playing voice. A channel lives from play until the update after it
// finished (its data ran out, or stop): then its callback runs once, its
// source and buffers are deleted and its file or decoder closed.
struct TQAudioChannelImp {
    TQHandle handle;          // type 21, value = pool index; null while free
    int64_t next;             // link in the free or the active list
    TQAudioSampleImp* sample;
    uint64_t byte_pos;        // PCM bytes consumed from the start; the next fill starts here
    bool volume_dirty;
    bool restart;             // rebuild the queue from byte_pos at the next update
    bool finished;            // retire at the next update
    bool loop;
    TQAudioCallback callback; // called once when the channel stops or retires
    void* user_data;
    TQMixerImp* mixer;
    float volume;
    uint32_t source;          // OpenAL source
    uint32_t buffers[2];      // OpenAL buffers
    TQResourceFile* fp;       // the open WAV file of a streamed WAV channel
    TQAudioDecoder* ogg_fp;   // the decoder of a streamed Ogg channel
};

class TQAudioChannel {
public:
    static constexpr int MAX_CHANNELS = 256;
    // One second of 44.1 kHz 16-bit stereo: the most one buffer holds.
    static constexpr uint32_t BUFFER_BYTES = 176400;
    // Distance at which a positioned channel falls silent (linear model).
    static constexpr float MAX_DISTANCE = 2250.0f;

    // Invariant (walked by TQAudio::check): every record is on exactly one of
    // the free list and the active list (both end with -1); active records
    // hold a live type-21 handle whose value is their index, free ones the
    // null handle.
    static TQAudioChannelImp s_channel_pool[MAX_CHANNELS];
    static int64_t s_channel_freelist;
    static int64_t s_channel_list;

    // Starts a channel of the sample, listener-relative at the origin, on
    // mixer 0 at volume 1; the next update queues and plays it. Refuses,
    // before taking a channel, the null handle and handles of other types,
    // a streamed file that cannot be opened any more, and a full pool
    // ("Failed to play audio because there are no available channels.").
    static TQHandle play(TQHandle sample);

    // Resolves a channel handle; stale or another type raises.
    explicit TQAudioChannel(TQHandle handle);

    // Finishes the channel: the callback runs now (once), retirement follows
    // at the next update.
    void stop();
    void setVolume(float volume); // not clamped
    void setMixer(int id);        // raises for a bad id, changing nothing
    void setPitch(float pitch); // below 0, or not a number: 0
    // Makes the channel world-positioned, at `position`. A point that is not
    // finite raises "Invalid audio position (x, y, z)", changing nothing.
    void setPosition(const vec3& position);
    void setLoop(bool loop);
    float getTime() const;
    void setTime(float seconds);
    // Frames from the start; 0 for a sample without a frame size.
    uint32_t getSampleOffset() const;
    // Limited to the end of the data; restarts only when the position changes.
    void setSampleOffset(uint32_t frames);
    void setCallback(TQAudioCallback callback, void* user_data);

    TQAudioChannelImp* m_imp;
};

// Raises the error of setPosition for a point that is not finite.
void TQAudioChannel_checkPosition(const vec3& position);

// Fills up to `want` bytes from the channel's byte_pos on (wrapping when it
// loops) and returns the bytes written; fewer at the end of the data.
uint32_t TQAudioChannel_populate(TQAudioChannelImp* channel, uint8_t* destination, uint32_t want);

// Streams of the playing channels (TQAudio_sample.cpp): open the sample's
// file or decoder (raising when it cannot be opened), close it, move it to
// the channel's byte_pos, and read from it (0 at the end of the data).
void TQAudioChannel_openStream(TQAudioChannelImp* channel);
void TQAudioChannel_closeStream(TQAudioChannelImp* channel);
void TQAudioChannel_seekStream(TQAudioChannelImp* channel);
uint32_t TQAudioChannel_readStream(TQAudioChannelImp* channel, uint8_t* destination, uint32_t want);

// ---------------------------------------------------------------------------
// The audio system

class TQAudio {
public:
    // Mixers enabled at volume 1, empty pools, the output devices listed, the
    // default device and a context opened (or the simulation), the linear
    // distance model, the sample reload callback. Never fails.
    static void init();
    // Once per frame: advances the simulation by the system frame time,
    // retires finished channels, restarts, redoes dirty gains, refills
    // played buffers, moves the listener to the active camera.
    static void update();
    // Mixer 0 on or off (engine flag 16).
    static void setEnabled(bool enabled);
    // Plays a sample once, non-positional, on that mixer. A bad mixer id or
    // sample raises before anything plays; with no channel free the sound
    // is dropped with a line on standard output.
    static void play(TQHandle sample, int mixer, float volume, float pitch);
    // Releases the current context, destroys it and closes the device.
    static void terminate();

    static bool isInitialised();
    // Walks the channel and sample pools against their invariants: null when
    // they hold, else the broken rule. For tests.
    static const char* check();
};
