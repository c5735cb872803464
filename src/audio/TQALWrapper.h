#pragma once

// The wal layer: one function per OpenAL call the audio code makes, taking
// the same arguments as the call it stands for. It does two things.
//
// Every call is checked: after it the OpenAL error state is read, and any
// error is a fatal stop ("[file:line] OpenAL call failed 0x%X", through
// TQFatal_stop, so the test hook applies). Callers do no error handling.
//
// When the machine has no usable audio device (no device, no context, or a
// context that cannot be made current) the layer switches, once and for all,
// to a silent simulation of sources and buffers: every later wal call is
// answered by it and OpenAL is not called again (the two release functions
// excepted). The simulation advances each playing source's buffer queue by
// the time given to walUpdate, so streaming, looping, finishing and callbacks
// above run unchanged and a game without sound hardware still plays, in
// silence. The switch is never reported.
//
// Main thread only; no locks.

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>

// The open and create functions return the address of one static record
// each, never null; the record holds the OpenAL pointer, null when there is
// none (always null in the simulation, unless obtained before the switch).
struct WALCdevice {
    ALCdevice* device;
};
struct WALCcontext {
    ALCcontext* context;
};

// ---------------------------------------------------------------------------
// The simulation's records. A simulated source or buffer name is its id in
// its table; id 0 is never handed out, so 0 means "none" in every link.

// One simulated source. Invariant (walked by walSimCheck): the queue is the
// chain from `head` through the buffers' `next` links to `tail`; its first
// `processed` buffers have been played and `queued` counts the others. While
// playing, `current` is the first of those others (0 once all are played).
struct WALsource {
    int32_t head;      // oldest buffer still queued, 0 when empty
    int32_t tail;      // newest queued buffer, 0 when empty
    int32_t queued;    // queued and not yet played
    int32_t processed; // played and not yet unqueued
    bool playing;
    int32_t current;   // buffer being played, 0 when none
    float elapsed;     // seconds already played of `current`
};

struct WALbuffer {
    float duration; // seconds of sound, set by walBufferData
    int32_t next;   // following buffer in its source's queue, 0 at the end
};

// A growing table of records indexed by id. Ids stay valid across growth;
// record pointers do not. Freed ids are reused lowest first.
template <typename T>
struct WALAllocator {
    int32_t capacity; // number of ids
    int32_t count;    // ids in use (id 0 not counted)
    T* entries;       // `capacity` records
    uint8_t* used;    // `capacity` flags, 1 = in use; id 0 always 1

    void init(int32_t initialCapacity);
    int32_t alloc();
    T& get(int32_t id) { return entries[id]; }
    void dealloc(int32_t id);
};

// ---------------------------------------------------------------------------
// Device and context. Not error-tested: a failure switches to the simulation.

// forceUnavailable: switch to the simulation without asking OpenAL.
WALCdevice* walcOpenDevice(const ALCchar* name, bool forceUnavailable);
// The attribute list is not used.
WALCcontext* walcCreateContext(WALCdevice* device, const ALCint* attributes);
// A null record releases the current context. Always true.
ALCboolean walcMakeContextCurrent(WALCcontext* context);
// Act only on records that hold a pointer, which they then lose.
void walcDestroyContext(WALCcontext* context);
void walcCloseDevice(WALCdevice* device);

// ---------------------------------------------------------------------------
// Error-tested OpenAL calls (nothing, or the simulation's answer, once
// simulated).

void walSourcei(ALuint source, ALenum param, ALint value);
void walSource3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z);
void walSourcef(ALuint source, ALenum param, ALfloat value);
void walListenerfv(ALenum param, const ALfloat* values);
void walDistanceModel(ALenum model);
void walGenSources(ALsizei n, ALuint* ids);
void walDeleteSources(ALsizei n, const ALuint* ids);
void walSourcePlay(ALuint source);
void walSourceStop(ALuint source);
void walGetSourcei(ALuint source, ALenum param, ALint* out);
void walGenBuffers(ALsizei n, ALuint* ids);
// Delete buffers no source holds any more (delete their source first).
void walDeleteBuffers(ALsizei n, const ALuint* ids);
void walBufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency);
void walSourceQueueBuffers(ALuint source, ALsizei n, const ALuint* ids);
void walSourceUnqueueBuffers(ALuint source, ALsizei n, ALuint* ids);

// Advances every simulated source by dt seconds; nothing with OpenAL or
// before the simulation tables exist. Called once per frame.
void walUpdate(float dt);

// ---------------------------------------------------------------------------
// Inspection, for tests.

bool walIsSimulated();
// The simulation's tables; null before the switch.
WALAllocator<WALsource>* walSimSources();
WALAllocator<WALbuffer>* walSimBuffers();
// Walks every simulated source's queue against the invariant above: null
// when it holds, else the broken rule.
const char* walSimCheck();
