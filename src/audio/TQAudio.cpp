// Channels, mixers and the audio system: the pools, init, the per-frame
// update and the channel operations.

#include "audio/TQAudio.h"

#include "TQCamera.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQMemory.h"
#include "audio/TQALWrapper.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstdio>
#include <cstring>

TQMixerImp TQMixer::s_mixer[MIXER_COUNT];
TQAudioChannelImp TQAudioChannel::s_channel_pool[MAX_CHANNELS];
int64_t TQAudioChannel::s_channel_freelist = -1;
int64_t TQAudioChannel::s_channel_list = -1;

namespace {

bool s_initialised = false;
WALCdevice* s_device = nullptr;
WALCcontext* s_context = nullptr;

// Links records 0 .. count - 1 in order through `next` (record 0 first).
template <typename R>
int64_t linkAll(R* records, int count)
{
    for (int i = 0; i < count; ++i) records[i].next = i + 1 < count ? i + 1 : -1;
    return count > 0 ? 0 : -1;
}

void listOutputDevices()
{
    if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT") != ALC_TRUE) return;
    const ALCchar* names = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    if (!names || !*names) return;
    puts("OpenAL Output Devices");
    for (const ALCchar* name = names; *name; name += strlen(name) + 1) printf("\t%s\n", name);
}

// ---------------------------------------------------------------------------
// Channel work of the update

// A sample without an OpenAL format still plays its length in silence:
// OpenAL gets zero-valued 16-bit mono (the one layout in which zero is
// silence, and never format 0, which a real device refuses), one value per
// frame of the sample, at the sample's own rate when that is usable. Without
// a frame size or rate the bytes count as 16-bit mono at 44.1 kHz.
void bufferData(const TQAudioSampleImp* s, uint32_t buffer, const uint8_t* data, uint32_t size)
{
    int64_t frame = (int64_t)s->bytes_per_sample * s->channels;
    if (s->al_format != 0) {
        // A stream cut off in the middle of a frame ends with part of one,
        // which OpenAL refuses: it is left out.
        size -= size % (uint32_t)frame;
        walBufferData(buffer, (ALenum)s->al_format, data, (ALsizei)size, (ALsizei)s->rate);
        return;
    }
    bool usable = frame > 0 && s->rate >= 1 && s->rate <= 192000;
    uint32_t bytes = usable ? (uint32_t)(size / (uint64_t)frame) * 2u : size & ~1u;
    walBufferData(buffer, AL_FORMAT_MONO16, data, (ALsizei)bytes, usable ? (ALsizei)s->rate : 44100);
}

// Fills one buffer from the channel and queues it; a buffer that received
// nothing is not queued. Returns whether it was.
bool populateAndEnqueue(TQAudioChannelImp* channel, uint32_t buffer)
{
    TQLinearBuffer block(TQAudioChannel::BUFFER_BYTES);
    uint32_t filled = TQAudioChannel_populate(channel, (uint8_t*)block.data(), TQAudioChannel::BUFFER_BYTES);
    if (filled == 0) return false;
    bufferData(channel->sample, buffer, (const uint8_t*)block.data(), filled);
    walSourceQueueBuffers(channel->source, 1, &buffer);
    return true;
}

void unqueueProcessed(TQAudioChannelImp* channel)
{
    ALint processed = 0;
    walGetSourcei(channel->source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        ALuint buffer = 0;
        walSourceUnqueueBuffers(channel->source, 1, &buffer);
    }
}

void restartChannel(TQAudioChannelImp* channel)
{
    walSourceStop(channel->source);
    unqueueProcessed(channel);
    TQAudioChannel_seekStream(channel);
    channel->restart = false;
    // Nothing to play (no bytes, or a position at the end without loop): a
    // source that never plays never reports a processed buffer, so the
    // channel would never be retired. It is finished now.
    if (!populateAndEnqueue(channel, channel->buffers[0])) {
        channel->finished = true;
        return;
    }
    populateAndEnqueue(channel, channel->buffers[1]);
    walSourcePlay(channel->source);
}

float mixerGain(const TQMixerImp* mixer) { return mixer->enabled ? mixer->volume : 0.0f; }

void updateGain(TQAudioChannelImp* channel)
{
    const TQMixerImp* master = &TQMixer::s_mixer[0];
    if (!channel->volume_dirty && !channel->mixer->dirty && !master->dirty) return;
    float g = mixerGain(master) * mixerGain(channel->mixer) * channel->volume;
    g = TQAudio_clampVolume(g);
    walSourcef(channel->source, AL_GAIN, g * g);
    channel->volume_dirty = false;
}

void refill(TQAudioChannelImp* channel)
{
    ALint processed = 0;
    walGetSourcei(channel->source, AL_BUFFERS_PROCESSED, &processed);
    if (processed <= 0) return;
    for (ALint i = 0; i < processed; ++i) {
        ALuint buffer = 0;
        walSourceUnqueueBuffers(channel->source, 1, &buffer);
        populateAndEnqueue(channel, buffer);
    }
    ALint queued = 0;
    walGetSourcei(channel->source, AL_BUFFERS_QUEUED, &queued);
    if (queued < 1) {
        channel->finished = true;
        return;
    }
    ALint state = 0;
    walGetSourcei(channel->source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) walSourcePlay(channel->source);
}

// Frees everything the channel holds and returns its record to the free
// list; the callback runs last, so it sees the pools whole (it may start
// another channel).
void retire(TQAudioChannelImp* channel)
{
    TQAudioCallback callback = channel->callback;
    void* user = channel->user_data;
    channel->handle.dealloc("audio channel");
    walDeleteSources(1, &channel->source);
    walDeleteBuffers(2, channel->buffers);
    TQAudioChannel_closeStream(channel);
    int64_t index = channel - TQAudioChannel::s_channel_pool;
    *channel = TQAudioChannelImp();
    channel->next = TQAudioChannel::s_channel_freelist;
    TQAudioChannel::s_channel_freelist = index;
    if (callback) callback(user);
}

void updateChannels()
{
    int64_t* link = &TQAudioChannel::s_channel_list;
    while (*link >= 0) {
        TQAudioChannelImp* channel = &TQAudioChannel::s_channel_pool[*link];
        if (channel->finished) {
            *link = channel->next;
            retire(channel);
            continue;
        }
        if (channel->restart) restartChannel(channel);
        updateGain(channel);
        if (!channel->finished) refill(channel);
        link = &channel->next;
    }
}

void updateListener()
{
    TQHandle camera = TQCamera::getActive();
    if (camera == TQHandle::null || !camera.isValid()) return;
    TQHandle entity = TQCamera::s_entries[*camera].pair.dependency;
    if (!entity.isValid()) return;
    const float* f = TQEntity(entity).getWorldMatrix()->m;
    ALfloat position[3] = {f[12], f[13], f[14]};
    // The camera looks down its local -z with +y up: the direction parts of
    // M x (0, 0, -1, 0) and M x (0, 1, 0, 0).
    ALfloat orientation[6] = {-f[8], -f[9], -f[10], f[4], f[5], f[6]};
    // OpenAL refuses values that are not finite (a fatal stop): a camera
    // whose matrix holds one leaves the listener where it was.
    for (float v : orientation)
        if (!std::isfinite(v)) return;
    for (float v : position)
        if (!std::isfinite(v)) return;
    walListenerfv(AL_POSITION, position);
    walListenerfv(AL_ORIENTATION, orientation);
}

// Everything the pools hold: handles, memory, files, decoders and the OpenAL
// objects (the wal layer outlives an init). The handles go too, so a path
// cached in the string map is loaded again rather than naming a cleared
// record. (Audio handles carry their types, which nothing else issues, so
// after a reset of the handle table these releases find nothing live.)
void releaseAll()
{
    for (int64_t i = TQAudioChannel::s_channel_list; i >= 0;) {
        TQAudioChannelImp& channel = TQAudioChannel::s_channel_pool[i];
        i = channel.next;
        channel.handle.dealloc("audio channel");
        walDeleteSources(1, &channel.source);
        walDeleteBuffers(2, channel.buffers);
        TQAudioChannel_closeStream(&channel);
    }
    for (TQAudioSampleImp& s : TQAudioSample::s_sample_pool) {
        s.handle.dealloc("audio sample");
        TQ_FREE(s.path);
        TQ_FREE(s.relative_path);
        TQ_FREE(s.data);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The audio system

void TQAudio::init()
{
    // A second init (a test, an engine restart) starts from empty pools.
    if (s_initialised) releaseAll();
    for (TQMixerImp& m : TQMixer::s_mixer) m = TQMixerImp{true, 1.0f, false};
    for (TQAudioSampleImp& s : TQAudioSample::s_sample_pool) s = TQAudioSampleImp();
    TQAudioSample::s_sample_freelist = linkAll(TQAudioSample::s_sample_pool, TQAudioSample::MAX_SAMPLES);
    for (TQAudioChannelImp& c : TQAudioChannel::s_channel_pool) c = TQAudioChannelImp();
    TQAudioChannel::s_channel_freelist = linkAll(TQAudioChannel::s_channel_pool, TQAudioChannel::MAX_CHANNELS);
    TQAudioChannel::s_channel_list = -1;

    listOutputDevices();
    s_device = walcOpenDevice(nullptr, false);
    s_context = walcCreateContext(s_device, nullptr);
    walcMakeContextCurrent(s_context);
    walDistanceModel(AL_LINEAR_DISTANCE);
    TQHandle::setReloadCallback(TQHandle::TYPE_AUDIO_SAMPLE, TQAudioSample_reloadCallback);
    s_initialised = true;
}

void TQAudio::update()
{
    walUpdate(TQEngine_getSystemDeltaTime());
    TQ_AUDIO_ASSERT_INITIALISED(s_initialised);
    updateChannels();
    updateListener();
    for (TQMixerImp& m : TQMixer::s_mixer) m.dirty = false;
}

void TQAudio::setEnabled(bool enabled) { TQMixer::setEnabled(0, enabled); }

void TQAudio::play(TQHandle sample, int mixer, float volume, float pitch)
{
    TQ_AUDIO_ASSERT_INITIALISED(s_initialised);
    TQMixer_getMixerFromID(mixer);
    TQAudioSample checked(sample);
    (void)checked;
    if (TQAudioChannel::s_channel_freelist < 0) {
        puts("Failed to play audio because there are no available channels.");
        return;
    }
    TQAudioChannel channel(TQAudioChannel::play(sample));
    channel.setMixer(mixer);
    channel.setVolume(volume);
    channel.setPitch(pitch);
}

void TQAudio::terminate()
{
    walcMakeContextCurrent(nullptr);
    walcDestroyContext(s_context);
    walcCloseDevice(s_device);
}

bool TQAudio::isInitialised() { return s_initialised; }

const char* TQAudio::check()
{
    uint8_t seen[TQAudioChannel::MAX_CHANNELS] = {};
    int walked = 0;
    for (int64_t i = TQAudioChannel::s_channel_list; i >= 0; i = TQAudioChannel::s_channel_pool[i].next) {
        if (i >= TQAudioChannel::MAX_CHANNELS || seen[i] || ++walked > TQAudioChannel::MAX_CHANNELS)
            return "active channel list is broken";
        seen[i] = 1;
        TQHandle h = TQAudioChannel::s_channel_pool[i].handle;
        if (h == TQHandle::null || !h.isValid() || h.getType() != TQHandle::TYPE_AUDIO_CHANNEL || h.getValue() != i)
            return "active channel without its handle";
    }
    for (int64_t i = TQAudioChannel::s_channel_freelist; i >= 0; i = TQAudioChannel::s_channel_pool[i].next) {
        if (i >= TQAudioChannel::MAX_CHANNELS || seen[i] || ++walked > TQAudioChannel::MAX_CHANNELS)
            return "channel free list is broken";
        seen[i] = 1;
        if (TQAudioChannel::s_channel_pool[i].handle != TQHandle::null) return "free channel with a handle";
    }
    if (walked != TQAudioChannel::MAX_CHANNELS) return "channel lost from both lists";

    int samples = 0;
    for (int64_t i = TQAudioSample::s_sample_freelist; i >= 0; i = TQAudioSample::s_sample_pool[i].next) {
        if (i >= TQAudioSample::MAX_SAMPLES || ++samples > TQAudioSample::MAX_SAMPLES) return "sample free list is broken";
        if (TQAudioSample::s_sample_pool[i].handle != TQHandle::null) return "free sample with a handle";
    }
    for (int i = 0; i < TQAudioSample::MAX_SAMPLES; ++i) {
        TQHandle h = TQAudioSample::s_sample_pool[i].handle;
        if (h == TQHandle::null) continue;
        ++samples;
        if (!h.isValid() || h.getValue() != i) return "loaded sample without its handle";
    }
    if (samples != TQAudioSample::MAX_SAMPLES) return "sample neither loaded nor free";
    return nullptr;
}

// ---------------------------------------------------------------------------
// Mixers

TQMixerImp* TQMixer_getMixerFromID(int id)
{
    if (id < 0 || id >= TQMixer::MIXER_COUNT) TQ_RAISE("Invalid mixer id: %d", id);
    return &TQMixer::s_mixer[id];
}

bool TQMixer::getEnabled(int id) { return TQMixer_getMixerFromID(id)->enabled; }
float TQMixer::getVolume(int id) { return TQMixer_getMixerFromID(id)->volume; }

void TQMixer::setEnabled(int id, bool enabled)
{
    TQMixerImp* m = TQMixer_getMixerFromID(id);
    if (m->enabled == enabled) return;
    m->enabled = enabled;
    m->dirty = true;
}

void TQMixer::setVolume(int id, float volume)
{
    TQMixerImp* m = TQMixer_getMixerFromID(id);
    volume = TQAudio_clampVolume(volume);
    if (m->volume == volume) return;
    m->volume = volume;
    m->dirty = true;
}

// ---------------------------------------------------------------------------
// Channels

TQHandle TQAudioChannel::play(TQHandle sampleHandle)
{
    TQ_AUDIO_ASSERT_INITIALISED(s_initialised);
    TQAudioSampleImp* sample = TQAudioSample(sampleHandle).m_imp;
    if (s_channel_freelist < 0) TQ_RAISE("Failed to play audio because there are no available channels.");

    // Everything that can fail comes before a record is taken: the stream
    // opens on a scratch record and moves over with the rest.
    TQAudioChannelImp fresh = TQAudioChannelImp();
    fresh.sample = sample;
    TQAudioChannel_openStream(&fresh);
    int64_t index = s_channel_freelist;
    try {
        fresh.handle = TQHandle::alloc(TQHandle::TYPE_AUDIO_CHANNEL, (int)index);
    } catch (...) {
        TQAudioChannel_closeStream(&fresh);
        throw;
    }
    TQAudioChannelImp& channel = s_channel_pool[index];
    s_channel_freelist = channel.next;
    channel = fresh;

    walGenSources(1, &channel.source);
    walSourcei(channel.source, AL_SOURCE_RELATIVE, 1);
    walSource3f(channel.source, AL_POSITION, 0, 0, 0);
    walSourcef(channel.source, AL_MAX_DISTANCE, MAX_DISTANCE);
    walSourcef(channel.source, AL_REFERENCE_DISTANCE, 0);
    walSourcef(channel.source, AL_ROLLOFF_FACTOR, 1);
    walGenBuffers(2, channel.buffers);
    channel.restart = true;
    channel.mixer = &TQMixer::s_mixer[0];
    channel.volume = 1.0f;
    channel.volume_dirty = true;
    channel.next = s_channel_list;
    s_channel_list = index;
    return channel.handle;
}

TQAudioChannel::TQAudioChannel(TQHandle handle)
{
    TQ_AUDIO_ASSERT_INITIALISED(s_initialised);
    // The null handle would name record 0, another voice.
    if (handle == TQHandle::null) TQ_RAISE("Null audio channel handle");
    m_imp = &s_channel_pool[handle.resolveAs(TQHandle::TYPE_AUDIO_CHANNEL, "Expecting an audio channel handle")];
}

void TQAudioChannel::stop()
{
    m_imp->finished = true;
    TQAudioCallback callback = m_imp->callback;
    m_imp->callback = nullptr;
    if (callback) callback(m_imp->user_data);
}

void TQAudioChannel::setVolume(float volume)
{
    m_imp->volume = volume;
    m_imp->volume_dirty = true;
}

void TQAudioChannel::setMixer(int id)
{
    m_imp->mixer = TQMixer_getMixerFromID(id);
    m_imp->volume_dirty = true;
}

void TQAudioChannel::setPitch(float pitch)
{
    // OpenAL refuses a negative pitch, or one that is not a number, with a
    // fatal stop; such a pitch counts as 0, as a stream's does.
    walSourcef(m_imp->source, AL_PITCH, pitch > 0.0f ? pitch : 0.0f);
}

void TQAudioChannel_checkPosition(const vec3& p)
{
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        TQ_RAISE("Invalid audio position (%g, %g, %g)", p.x, p.y, p.z);
}

void TQAudioChannel::setPosition(const vec3& position)
{
    TQAudioChannel_checkPosition(position);
    walSourcei(m_imp->source, AL_SOURCE_RELATIVE, 0);
    walSource3f(m_imp->source, AL_POSITION, position.x, position.y, position.z);
}

void TQAudioChannel::setLoop(bool loop) { m_imp->loop = loop; }

namespace {
// Bytes of one frame of the channel's sample; 0 when it has none.
uint64_t frameBytes(const TQAudioChannelImp* c)
{
    int64_t n = (int64_t)c->sample->bytes_per_sample * c->sample->channels;
    return n > 0 ? (uint64_t)n : 0;
}
} // namespace

float TQAudioChannel::getTime() const
{
    uint64_t perSecond = frameBytes(m_imp) * m_imp->sample->rate;
    return perSecond ? (float)((double)m_imp->byte_pos / (double)perSecond) : 0.0f;
}

void TQAudioChannel::setTime(float seconds)
{
    double frames = (double)m_imp->sample->rate * (double)seconds;
    // Written so that a time that is not a number gives frame 0.
    setSampleOffset(!(frames > 0) ? 0u : frames >= (double)UINT32_MAX ? UINT32_MAX : (uint32_t)frames);
}

uint32_t TQAudioChannel::getSampleOffset() const
{
    uint64_t f = frameBytes(m_imp);
    return f ? (uint32_t)(m_imp->byte_pos / f) : 0u;
}

void TQAudioChannel::setSampleOffset(uint32_t frames)
{
    uint64_t bytes = (uint64_t)frames * frameBytes(m_imp);
    if (bytes > m_imp->sample->data_size) bytes = m_imp->sample->data_size;
    if (bytes == m_imp->byte_pos) return;
    m_imp->byte_pos = bytes;
    m_imp->restart = true;
}

void TQAudioChannel::setCallback(TQAudioCallback callback, void* user_data)
{
    m_imp->callback = callback;
    m_imp->user_data = user_data;
}

// ---------------------------------------------------------------------------
// Filling

uint32_t TQAudioChannel_populate(TQAudioChannelImp* channel, uint8_t* destination, uint32_t want)
{
    const TQAudioSampleImp* s = channel->sample;
    uint32_t left = want;
    // Whether anything was read since the last wrap: a looping sound that
    // yields nothing (0 bytes, or a file that ends at once) would otherwise
    // wrap for ever.
    bool progressed = true;
    while (left > 0) {
        uint64_t remaining = s->data_size > channel->byte_pos ? s->data_size - channel->byte_pos : 0;
        uint32_t piece = remaining < left ? (uint32_t)remaining : left;
        if (piece == 0) {
            if (!channel->loop || !progressed) break;
            progressed = false;
            channel->byte_pos = 0;
            TQAudioChannel_seekStream(channel);
            continue;
        }
        uint32_t got = piece;
        switch (s->kind) {
        case TQ_SAMPLE_MEMORY: memcpy(destination, s->data + channel->byte_pos, piece); break;
        case TQ_SAMPLE_WAV_STREAM:
        case TQ_SAMPLE_OGG_STREAM: got = TQAudioChannel_readStream(channel, destination, piece); break;
        default: memset(destination, 0, piece); break;
        }
        if (got == 0) {
            // The file or the decoder ended before the data did: the data
            // ends here.
            channel->byte_pos = s->data_size;
            continue;
        }
        progressed = true;
        destination += got;
        left -= got;
        channel->byte_pos += got;
    }
    return want - left;
}
