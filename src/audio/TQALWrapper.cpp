/*
 * Passes sound calls on to OpenAL and tests the error state after each, or answers them from two
 * in-memory tables once OpenAL has proved unusable. The device functions decide which: a failed
 * open, create or make-current ends in makeUnavailable, the one place that sets s_al_unavailable,
 * and nothing here clears it. From then on a source is a chain of buffer ids: walBufferData gives
 * a buffer its length, queueing appends it, walUpdate moves it from unplayed to processed, and
 * unqueueing hands it back for refilling. Sources and buffers refer to each other by id and not by
 * pointer, because a table may move when it grows.
 */
#include "audio/TQALWrapper.h"

#include "TQAssert.h"
#include "TQMemory.h"

#include <cstdio>
#include <cstring>

namespace {

// The simulation is in force: every wal call is answered by it.
bool s_al_unavailable = false;
// The simulation tables exist.
bool s_initialized = false;

WALCdevice s_device = {nullptr};
WALCcontext s_context = {nullptr};

// Both tables have no storage until makeUnavailable runs, so their ids must not be looked up
// before that.
WALAllocator<WALsource> s_sources;
WALAllocator<WALbuffer> s_buffers;

// Id 0 takes one place, so 63 sources and 1023 buffers fit before a table grows.
constexpr int32_t SOURCE_CAPACITY = 64;
constexpr int32_t BUFFER_CAPACITY = 1024;

// The fatal report of a failed call: the line is that of the call.
void check(int line, const char* func)
{
    // OpenAL holds an error until it is read, so reading after each call ties the error to that
    // call.
    ALenum error = alGetError();
    if (error != AL_NO_ERROR)
        TQFatal_stopf(__FILE__, line, func, "[%s:%d] OpenAL call failed 0x%X", __FILE__, line, (unsigned)error);
}

// A macro, so that __func__ names the wal function that failed and not check itself.
#define WAL_CHECK() check(__LINE__, __func__)

void makeUnavailable()
{
    // The tables are built once; a later failure or forced open keeps the sources and buffers
    // already handed out.
    if (s_initialized) return;
    s_initialized = true;
    s_sources.init(SOURCE_CAPACITY);
    s_buffers.init(BUFFER_CAPACITY);
    s_al_unavailable = true;
}

// ---------------------------------------------------------------------------
// Simulated sources

// The first buffer of the queue not yet played: `processed` links on from
// the head. Taking the head itself would play an already played buffer
// again, counting it processed twice.
int32_t firstUnplayed(const WALsource& s)
{
    // With the chain 3, 5, 7 and processed = 1, the walk takes one step from the head and returns
    // 5.
    if (s.queued <= 0) return 0;
    int32_t id = s.head;
    for (int32_t i = 0; i < s.processed && id != 0; ++i) id = s_buffers.get(id).next;
    return id;
}

// One call may finish several buffers. With two buffers of 0.5 s and dt = 0.6, the first is
// counted processed, 0.1 s carries over, and the second becomes current with 0.4 s left.
void sourceUpdate(WALsource& s, float dt)
{
    if (!s.playing) return;
    if (s.current == 0) s.current = firstUnplayed(s);
    s.elapsed += dt;
    while (s.current != 0) {
        const WALbuffer& b = s_buffers.get(s.current);
        // A buffer ends when elapsed reaches its duration exactly, so one of zero length is passed
        // at once.
        if (b.duration - s.elapsed > 0) break;
        s.processed += 1;
        s.queued -= 1;
        s.elapsed -= b.duration;
        s.current = b.next;
    }
    // Time left over after the last buffer is dropped; otherwise a buffer queued later would start
    // partly played. The source stays marked as playing.
    if (s.current == 0) s.elapsed = 0;
}

void sourceEnqueue(WALsource& s, int32_t id)
{
    if (s.head == 0) {
        s.head = s.tail = id;
    } else {
        s_buffers.get(s.tail).next = id;
        s.tail = id;
    }
    // Buffers are queued again after use, and sourceDequeue leaves their old link in place;
    // without this reset the chain would run on into stale ids.
    s_buffers.get(id).next = 0;
    // A playing source that ran dry takes up the new buffer without another play call.
    if (s.playing && s.current == 0) s.current = id;
    s.queued += 1;
}

// Only played buffers can leave the queue; 0 is returned when there is none.
int32_t sourceDequeue(WALsource& s)
{
    if (s.head == 0 || s.processed <= 0) return 0;
    int32_t id = s.head;
    s.head = s_buffers.get(id).next;
    if (s.head == 0) s.tail = 0;
    s.processed -= 1;
    return id;
}

void sourcePlay(WALsource& s)
{
    if (s.queued <= 0) {
        puts("playing but nothing queueed");
        return;
    }
    s.playing = true;
    // A source already in the middle of a buffer keeps its place.
    if (s.current == 0) s.current = firstUnplayed(s);
}

void sourceStop(WALsource& s)
{
    s.playing = false;
    // Unplayed buffers count as processed so that the caller can unqueue them all, as
    // restartChannel does before refilling. The chain itself is untouched, so its length still
    // equals processed + queued.
    s.processed += s.queued;
    s.queued = 0;
    s.elapsed = 0;
    s.current = 0;
}

// Bytes of one frame of a buffer format, as the simulation times buffers.
int frameBytes(ALenum format)
{
    switch (format) {
    case AL_FORMAT_MONO16:
    case AL_FORMAT_STEREO8: return 2;
    case AL_FORMAT_STEREO16: return 4;
    // Never 0, since walBufferData divides by the result.
    default: return 1;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The allocator

template <typename T>
void WALAllocator<T>::init(int32_t initialCapacity)
{
    capacity = initialCapacity;
    count = 0;
    entries = (T*)TQ_MALLOC(sizeof(T) * (uint64_t)capacity);
    used = (uint8_t*)TQ_MALLOC((uint64_t)capacity);
    TQ_ASSERT_MSG(entries && used, "audio simulation out of memory");
    memset((void*)entries, 0, sizeof(T) * (size_t)capacity);
    memset(used, 0, (size_t)capacity);
    used[0] = 1;
}

// Takes the lowest free id and clears its record, which still holds the previous owner's values.
// When the table is full it grows by half, from 64 to 96 say, and returns 64, the first new id.
// References from get() must not be kept across this call.
template <typename T>
int32_t WALAllocator<T>::alloc()
{
    count += 1;
    for (int32_t id = 1; id < capacity; ++id) {
        if (used[id] != 1) {
            used[id] = 1;
            memset((void*)&entries[id], 0, sizeof(T));
            return id;
        }
    }
    int32_t grown = capacity * 3 / 2;
    T* newEntries = (T*)TQ_MALLOC(sizeof(T) * (uint64_t)grown);
    uint8_t* newUsed = (uint8_t*)TQ_MALLOC((uint64_t)grown);
    TQ_ASSERT_MSG(newEntries && newUsed, "audio simulation out of memory");
    memset((void*)newEntries, 0, sizeof(T) * (size_t)grown);
    memset(newUsed, 0, (size_t)grown);
    memcpy((void*)newEntries, entries, sizeof(T) * (size_t)capacity);
    memcpy(newUsed, used, (size_t)capacity);
    TQ_FREE(entries);
    TQ_FREE(used);
    entries = newEntries;
    used = newUsed;
    int32_t id = capacity;
    capacity = grown;
    used[id] = 1;
    return id;
}

// The id must be in use, as count drops without looking at the flag. The record keeps its contents
// until alloc reuses it.
template <typename T>
void WALAllocator<T>::dealloc(int32_t id)
{
    count -= 1;
    used[id] = 0;
}

// The member functions are defined in this file only, so a table of another record type needs its
// own line here.
template struct WALAllocator<WALsource>;
template struct WALAllocator<WALbuffer>;

// ---------------------------------------------------------------------------
// Device and context

WALCdevice* walcOpenDevice(const ALCchar* name, bool forceUnavailable)
{
    if (forceUnavailable) {
        s_device.device = nullptr;
        makeUnavailable();
        return &s_device;
    }
    if (s_al_unavailable) return &s_device;
    s_device.device = alcOpenDevice(name);
    if (!s_device.device) makeUnavailable();
    return &s_device;
}

WALCcontext* walcCreateContext(WALCdevice* device, const ALCint*)
{
    s_context.context = nullptr;
    if (s_al_unavailable) return &s_context;
    s_context.context = alcCreateContext(device->device, nullptr);
    // The device record keeps its pointer here, so walcCloseDevice can still release the device
    // after the switch.
    if (!s_context.context) makeUnavailable();
    return &s_context;
}

ALCboolean walcMakeContextCurrent(WALCcontext* context)
{
    if (s_al_unavailable) return ALC_TRUE;
    if (!context) {
        alcMakeContextCurrent(nullptr);
        return ALC_TRUE;
    }
    if (alcMakeContextCurrent(context->context) != ALC_TRUE) makeUnavailable();
    return ALC_TRUE;
}

void walcDestroyContext(WALCcontext* context)
{
    // The pointer is tested and not s_al_unavailable, because a context created before the switch
    // must still be destroyed.
    if (!context || !context->context) return;
    alcDestroyContext(context->context);
    context->context = nullptr;
}

void walcCloseDevice(WALCdevice* device)
{
    if (!device || !device->device) return;
    alcCloseDevice(device->device);
    device->device = nullptr;
}

// ---------------------------------------------------------------------------
// Checked calls

void walSourcei(ALuint source, ALenum param, ALint value)
{
    if (s_al_unavailable) return;
    alSourcei(source, param, value);
    WAL_CHECK();
}

void walSource3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z)
{
    if (s_al_unavailable) return;
    alSource3f(source, param, x, y, z);
    WAL_CHECK();
}

void walSourcef(ALuint source, ALenum param, ALfloat value)
{
    // The simulation ignores pitch as well as gain: a buffer lasts its duration at normal speed.
    if (s_al_unavailable) return;
    alSourcef(source, param, value);
    WAL_CHECK();
}

void walListenerfv(ALenum param, const ALfloat* values)
{
    if (s_al_unavailable) return;
    alListenerfv(param, values);
    WAL_CHECK();
}

void walDistanceModel(ALenum model)
{
    if (s_al_unavailable) return;
    alDistanceModel(model);
    WAL_CHECK();
}

void walGenSources(ALsizei n, ALuint* ids)
{
    if (s_al_unavailable) {
        for (ALsizei i = 0; i < n; ++i) ids[i] = (ALuint)s_sources.alloc();
        return;
    }
    alGenSources(n, ids);
    WAL_CHECK();
}

void walDeleteSources(ALsizei n, const ALuint* ids)
{
    if (s_al_unavailable) {
        // The source's buffers stay allocated; the caller deletes them afterwards, as retire does.
        for (ALsizei i = 0; i < n; ++i) s_sources.dealloc((int32_t)ids[i]);
        return;
    }
    alDeleteSources(n, ids);
    WAL_CHECK();
}

void walSourcePlay(ALuint source)
{
    if (s_al_unavailable) {
        sourcePlay(s_sources.get((int32_t)source));
        return;
    }
    alSourcePlay(source);
    WAL_CHECK();
}

void walSourceStop(ALuint source)
{
    if (s_al_unavailable) {
        sourceStop(s_sources.get((int32_t)source));
        return;
    }
    alSourceStop(source);
    WAL_CHECK();
}

void walGetSourcei(ALuint source, ALenum param, ALint* out)
{
    if (s_al_unavailable) {
        const WALsource& s = s_sources.get((int32_t)source);
        switch (param) {
        // A source that ran dry still answers AL_PLAYING, as only sourceStop clears the flag;
        // refill recognises the end by the queued count.
        case AL_SOURCE_STATE: *out = s.playing ? AL_PLAYING : AL_STOPPED; break;
        case AL_BUFFERS_QUEUED: *out = s.queued; break;
        case AL_BUFFERS_PROCESSED: *out = s.processed; break;
        default:
            puts("unknown walGetSourcei");
            *out = 0;
        }
        return;
    }
    alGetSourcei(source, param, out);
    WAL_CHECK();
}

void walGenBuffers(ALsizei n, ALuint* ids)
{
    if (s_al_unavailable) {
        for (ALsizei i = 0; i < n; ++i) ids[i] = (ALuint)s_buffers.alloc();
        return;
    }
    alGenBuffers(n, ids);
    WAL_CHECK();
}

void walDeleteBuffers(ALsizei n, const ALuint* ids)
{
    if (s_al_unavailable) {
        for (ALsizei i = 0; i < n; ++i) s_buffers.dealloc((int32_t)ids[i]);
        return;
    }
    alDeleteBuffers(n, ids);
    WAL_CHECK();
}

void walBufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency)
{
    if (s_al_unavailable) {
        // Only the length matters, the data is not read: 8820 bytes of 16-bit stereo are 2205
        // frames, 0.05 s at 44100 Hz. A frequency of 0 or less gives length 0.
        int frames = size / frameBytes(format);
        s_buffers.get((int32_t)buffer).duration = frequency > 0 ? (float)frames / (float)frequency : 0.0f;
        return;
    }
    alBufferData(buffer, format, data, size, frequency);
    WAL_CHECK();
}

void walSourceQueueBuffers(ALuint source, ALsizei n, const ALuint* ids)
{
    if (s_al_unavailable) {
        WALsource& s = s_sources.get((int32_t)source);
        for (ALsizei i = 0; i < n; ++i) sourceEnqueue(s, (int32_t)ids[i]);
        return;
    }
    alSourceQueueBuffers(source, n, ids);
    WAL_CHECK();
}

void walSourceUnqueueBuffers(ALuint source, ALsizei n, ALuint* ids)
{
    if (s_al_unavailable) {
        WALsource& s = s_sources.get((int32_t)source);
        // Asking for more buffers than have been played fills the remaining places with 0.
        for (ALsizei i = 0; i < n; ++i) ids[i] = (ALuint)sourceDequeue(s);
        return;
    }
    alSourceUnqueueBuffers(source, n, ids);
    WAL_CHECK();
}

// TQAudio::update calls this before it updates the channels, so refill sees the buffers finished
// in the same frame.
void walUpdate(float dt)
{
    if (!s_al_unavailable || !s_initialized) return;
    for (int32_t id = 1; id < s_sources.capacity; ++id)
        if (s_sources.used[id]) sourceUpdate(s_sources.get(id), dt);
}

// ---------------------------------------------------------------------------
// Inspection

bool walIsSimulated() { return s_al_unavailable; }
WALAllocator<WALsource>* walSimSources() { return s_initialized ? &s_sources : nullptr; }
WALAllocator<WALbuffer>* walSimBuffers() { return s_initialized ? &s_buffers : nullptr; }

const char* walSimCheck()
{
    if (!s_initialized) return nullptr;
    for (int32_t id = 1; id < s_sources.capacity; ++id) {
        if (!s_sources.used[id]) continue;
        const WALsource& s = s_sources.get(id);
        if (s.queued < 0 || s.processed < 0) return "negative buffer count";
        if ((s.head == 0) != (s.tail == 0)) return "head and tail disagree on an empty queue";
        int32_t length = 0, last = 0, firstOther = 0;
        for (int32_t b = s.head; b != 0; b = s_buffers.get(b).next) {
            // Tested before the loop follows this buffer's link, so a bad id is reported and not
            // used as an index.
            if (b < 0 || b >= s_buffers.capacity || !s_buffers.used[b]) return "queue links a freed buffer";
            // The buffer after the first `processed` ones; it stays 0 when all are played, which
            // is what current must then be.
            if (length == s.processed) firstOther = b;
            last = b;
            // A queue cannot hold more buffers than there are ids, so a longer walk means the
            // links form a ring.
            if (++length > s_buffers.capacity) return "queue loops";
        }
        if (last != s.tail) return "tail is not the end of the queue";
        if (length != s.processed + s.queued) return "queue length differs from processed + queued";
        if (s.playing && s.current != firstOther) return "current is not the first unplayed buffer";
    }
    return nullptr;
}
