#pragma once

// Audio streams (handle type 22): restartable sounds. A stream keeps a
// sample, a world position, volume, pitch, loop and mixer settings, and
// starts a channel from them whenever it is played. At most one channel is
// live per stream; when it ends (its sound ran out, stop, a sample change)
// the channel's finish callback clears it and the stream can play again. A
// paused stream remembers its frame and resumes there.
//
// Streams are made by scripts and by audio sources (one each). Main thread
// only; using one before TQAudioStream::init is a fatal stop.

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

struct TQAudioStreamImp {
    TQHandle self;          // own handle (type 22, value = index); null while free
    TQHandle channel;       // the live channel, null when not playing
    TQHandle sample;        // the sample to play, null when none
    vec3 position;          // world position of the sound
    float volume;           // 0 to 1
    float pitch;            // at least 0
    bool loop;
    int32_t mixer;          // stored unchecked; checked when it reaches a channel
    uint32_t resume_offset; // frame at which the next play starts
    int64_t next;           // free-list link; -1 at the end and while in use
};

class TQAudioStream {
public:
    static constexpr int MAX_STREAMS = 256;

    // Invariant (walked by check): every record is either in use (live own
    // handle resolving to its index, `next` -1) or on the free list from
    // s_index_free, never both.
    static TQAudioStreamImp s_stream_pool[MAX_STREAMS];
    static int64_t s_index_free;

    // Every record free, linked in index order.
    static void init();
    // A stream with volume 1, pitch 1, no loop, mixer 0, at the origin. A
    // full pool raises "Failed to create an TQAudioStream - free list is
    // empty.".
    static TQHandle alloc();
    static const char* check();

    // Resolves a stream handle; null, stale or another type raises.
    explicit TQAudioStream(TQHandle handle);

    // Stops the stream if it plays and frees it; the handle goes stale.
    void dealloc();

    TQHandle getSample() const { return m_imp->sample; }
    float getVolume() const { return m_imp->volume; }
    float getPitch() const { return m_imp->pitch; }
    bool getLoop() const { return m_imp->loop; }
    vec3 getPosition() const { return m_imp->position; }
    int getMixer() const { return m_imp->mixer; }

    // Null, or a sample handle (another type raises). Another sample than
    // the playing one stops the stream first.
    void setSample(TQHandle sample);
    // Each also reaches the live channel when the stream plays.
    void setVolume(float volume); // clamped to 0 to 1
    void setMixer(int id);        // a bad id raises only once it reaches a channel
    void setPitch(float pitch);   // at least 0
    void setLoop(bool loop);
    // A point that is not finite raises, changing nothing.
    void setPosition(const vec3& position);

    bool isPlaying() const { return m_imp->channel != TQHandle::null; }
    // Starts a channel from the settings, at resume_offset. Nothing when the
    // stream plays or has no sample; a bad mixer id raises before anything
    // plays.
    void play();
    // A further channel of the sample that the stream does not track (no
    // callback, never looping); the null handle when there is no sample.
    TQHandle playOneShot();
    // Stops, keeping the frame reached for the next play.
    void pause();
    // Stops; the next play starts from the beginning.
    void stop();

    // The live channel's finish callback: the stream is idle again, at frame 0.
    static void stoppedHandler(void* record);

    TQHandle m_handle;
    int m_index;
    TQAudioStreamImp* m_imp;
};
