/*
 * Holds the lasting settings of a sound in pooled records and starts a short-lived channel from
 * them on play. Setters store their value and also pass it to the channel while one is playing, so
 * the record is ready to set up the next. A channel that ends or is stopped reports back through
 * stoppedHandler, which clears its handle in the record; pause and dealloc depend on when that
 * happens.
 */
#include "audio/TQAudioStream.h"

#include "audio/TQAudio.h"
#include "tqvm/TQNativeError.h"

TQAudioStreamImp TQAudioStream::s_stream_pool[MAX_STREAMS];
int64_t TQAudioStream::s_index_free = -1;

namespace {
bool s_initialised = false;
} // namespace

void TQAudioStream::init()
{
    for (int i = 0; i < MAX_STREAMS; ++i) {
        s_stream_pool[i] = TQAudioStreamImp();
        s_stream_pool[i].next = i + 1 < MAX_STREAMS ? i + 1 : -1;
    }
    s_index_free = 0;
    s_initialised = true;
}

TQHandle TQAudioStream::alloc()
{
    TQ_AUDIO_ASSERT_INITIALISED(s_initialised);
    if (s_index_free < 0) TQ_RAISE("Failed to create an TQAudioStream - free list is empty.");
    int64_t index = s_index_free;
    // Taken before the list head moves, so a raise here leaves the pool unchanged.
    TQHandle self = TQHandle::alloc(TQHandle::TYPE_AUDIO_STREAM, (int)index);
    TQAudioStreamImp& r = s_stream_pool[index];
    // The link must be read before the reset below wipes it.
    s_index_free = r.next;
    // Everything reset, the position too: a reused record would otherwise
    // sound where its previous user last played.
    r = TQAudioStreamImp();
    r.self = self;
    r.position = vec3(0.0f, 0.0f, 0.0f);
    r.volume = 1.0f;
    r.pitch = 1.0f;
    r.next = -1;
    return self;
}

const char* TQAudioStream::check()
{
    int free = 0;
    for (int64_t i = s_index_free; i >= 0; i = s_stream_pool[i].next) {
        // The count bounds the walk: a list that loops back on itself would otherwise never end.
        if (i >= MAX_STREAMS || ++free > MAX_STREAMS) return "stream free list is broken";
        if (s_stream_pool[i].self != TQHandle::null) return "free stream with a handle";
    }
    int used = 0;
    for (int i = 0; i < MAX_STREAMS; ++i) {
        const TQAudioStreamImp& r = s_stream_pool[i];
        if (r.self == TQHandle::null) continue;
        ++used;
        if (!r.self.isValid() || r.self.getValue() != i || r.next != -1) return "stream in use without its handle";
    }
    return used + free == MAX_STREAMS ? nullptr : "stream neither in use nor free";
}

TQAudioStream::TQAudioStream(TQHandle handle)
{
    TQ_AUDIO_ASSERT_INITIALISED(s_initialised);
    // The null handle would name record 0, another stream.
    if (handle == TQHandle::null) TQ_RAISE("Null audio stream handle");
    m_handle = handle;
    m_index = handle.resolveAs(TQHandle::TYPE_AUDIO_STREAM, "Expecting an audio stream handle");
    m_imp = &s_stream_pool[m_index];
}

void TQAudioStream::dealloc()
{
    // Stopping comes first because the channel's callback writes into this record. Wiped while
    // still playing, the record would lose the channel's handle, and the callback could later
    // clear the state of the record's next user.
    stop();
    *m_imp = TQAudioStreamImp();
    m_imp->next = s_index_free;
    s_index_free = m_index;
    m_handle.dealloc("audio stream");
}

void TQAudioStream::setSample(TQHandle sample)
{
    // Resolving the handle raises for a bad one before the current sound is stopped or the record
    // changed. Null is accepted and leaves the stream without a sample.
    if (sample != TQHandle::null) TQAudioSample checked(sample);
    if (isPlaying() && sample != m_imp->sample) stop();
    m_imp->sample = sample;
}

void TQAudioStream::setVolume(float volume)
{
    m_imp->volume = TQAudio_clampVolume(volume);
    // The channel takes the volume itself, as play gives it: the gain
    // squares it once, for both.
    if (isPlaying()) TQAudioChannel(m_imp->channel).setVolume(m_imp->volume);
}

void TQAudioStream::setMixer(int id)
{
    m_imp->mixer = id;
    if (isPlaying()) TQAudioChannel(m_imp->channel).setMixer(id);
}

void TQAudioStream::setPitch(float pitch)
{
    // The comparison is false for a negative pitch and for not a number, so both become 0.
    m_imp->pitch = pitch > 0.0f ? pitch : 0.0f;
    if (isPlaying()) TQAudioChannel(m_imp->channel).setPitch(m_imp->pitch);
}

void TQAudioStream::setLoop(bool loop)
{
    m_imp->loop = loop;
    if (isPlaying()) TQAudioChannel(m_imp->channel).setLoop(loop);
}

void TQAudioStream::setPosition(const vec3& position)
{
    // Refused before it is stored: every later play would raise it again,
    // after its channel had started.
    TQAudioChannel_checkPosition(position);
    m_imp->position = position;
    if (isPlaying()) TQAudioChannel(m_imp->channel).setPosition(position);
}

namespace {
// A channel of the stream's sample with its settings. The mixer id is
// checked first, so a bad one is refused before anything plays.
TQHandle startChannel(const TQAudioStreamImp* r, bool loop)
{
    TQMixer_getMixerFromID(r->mixer);
    TQHandle handle = TQAudioChannel::play(r->sample);
    // The channel is first queued by the next audio update, so these settings are all in place
    // before it is heard.
    TQAudioChannel channel(handle);
    channel.setPosition(r->position);
    channel.setVolume(r->volume);
    channel.setPitch(r->pitch);
    channel.setLoop(loop);
    channel.setSampleOffset(r->resume_offset);
    channel.setMixer(r->mixer);
    return handle;
}
} // namespace

void TQAudioStream::play()
{
    if (isPlaying() || m_imp->sample == TQHandle::null) return;
    m_imp->channel = startChannel(m_imp, m_imp->loop);
    // The record's address stays good for the channel's whole life because the pool is a static
    // array whose records never move.
    TQAudioChannel(m_imp->channel).setCallback(stoppedHandler, m_imp);
}

TQHandle TQAudioStream::playOneShot()
{
    if (m_imp->sample == TQHandle::null) return TQHandle::null;
    // Never looped and given no callback: the stream does not track this voice, so its own stop
    // and setters cannot reach it.
    return startChannel(m_imp, false);
}

void TQAudioStream::pause()
{
    if (!isPlaying()) return;
    // Read before stop, whose callback clears the channel and zeroes resume_offset, and stored
    // after it. Paused at frame 44100, the record goes to 0 and then back to 44100, where the next
    // play begins.
    uint32_t offset = TQAudioChannel(m_imp->channel).getSampleOffset();
    stop();
    m_imp->resume_offset = offset;
}

void TQAudioStream::stop()
{
    if (isPlaying()) TQAudioChannel(m_imp->channel).stop();
}

void TQAudioStream::stoppedHandler(void* record)
{
    TQAudioStreamImp* r = (TQAudioStreamImp*)record;
    r->channel = TQHandle::null;
    r->resume_offset = 0;
}
