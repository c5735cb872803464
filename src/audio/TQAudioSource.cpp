/*
 * Ties sounds to entities: a table record pairs an entity with an audio stream, and the entity's
 * world position is copied into that stream. create takes a stream from the stream pool and
 * appends a record; settings and playback calls then forward to that stream. The update hands the
 * table to the shared component helper, which calls back to free a removed record's stream or to
 * sync a kept one.
 */
#include "audio/TQAudioSource.h"

#include "TQComponentTable.h"
#include "TQEntity.h"
#include "audio/TQAudio.h"
#include "audio/TQAudioStream.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>

TQAudioSourceImp TQAudioSource::s_pool[MAX_SOURCES];
int TQAudioSource::s_active_count = 0;

namespace {

bool s_initialised = false;

vec3 entityPosition(const TQAudioSourceImp& record)
{
    // The translation sits in elements 12 to 14: an entity at world position (3, 0, 5) gives m[12]
    // = 3, m[13] = 0 and m[14] = 5.
    const float* m = TQEntity(record.link.dependency).getWorldMatrix()->m;
    return vec3(m[12], m[13], m[14]);
}

// A playing stream moves to its entity (and its live channel with it).
void sync(const TQAudioSourceImp& record)
{
    TQAudioStream stream(record.stream);
    if (stream.isPlaying()) stream.setPosition(entityPosition(record));
}

} // namespace

void TQAudioSource::init()
{
    for (int i = 0; i < s_active_count; ++i) s_pool[i] = TQAudioSourceImp();
    s_active_count = 0;
    s_initialised = true;
}

TQHandle TQAudioSource::create(TQHandle entity)
{
    TQ_AUDIO_ASSERT_INITIALISED(s_initialised);
    if (s_active_count >= MAX_SOURCES) TQ_RAISE("Exceeded audio source count");
    if (entity == TQHandle::null) TQ_RAISE("Audio source must be attached to an entity");
    entity.resolveAs(TQHandle::TYPE_ENTITY, "Audio source must be attached to an entity");
    // The stream first: a full stream pool then leaves no source handle
    // behind naming a record that was never filled.
    TQHandle stream = TQAudioStream::alloc();
    // The new record goes just past the used ones: with 3 in use it takes index 3, and the count
    // becomes 4 only once its handle and stream are in place.
    int index = s_active_count;
    TQAudioSourceImp& record = s_pool[index];
    record = TQAudioSourceImp();
    try {
        record.link.init(TQHandle::TYPE_AUDIO_SOURCE, index);
    } catch (...) {
        // No record owns the stream yet, so without this a failed link would leave it taken from
        // the pool.
        TQAudioStream(stream).dealloc();
        record = TQAudioSourceImp();
        throw;
    }
    record.stream = stream;
    record.mixer = 0;
    ++s_active_count;
    record.link.setDependency(entity);
    return record.link.self;
}

void TQAudioSource::update()
{
    TQ_AUDIO_ASSERT_INITIALISED(s_initialised);
    TQComponentTable_update(
        s_pool, s_active_count, &TQAudioSourceImp::link,
        [](TQAudioSourceImp& record) { TQAudioStream(record.stream).dealloc(); },
        [](TQAudioSourceImp& record, int) { sync(record); });
}

const char* TQAudioSource::check()
{
    if (const char* broken = TQComponentTable_check(s_pool, s_active_count, &TQAudioSourceImp::link)) return broken;
    for (int i = 0; i < s_active_count; ++i)
        if (!s_pool[i].stream.isValid() || s_pool[i].stream == TQHandle::null) return "source without its stream";
    return nullptr;
}

TQAudioSource::TQAudioSource(TQHandle handle)
{
    TQ_AUDIO_ASSERT_INITIALISED(s_initialised);
    // The null handle would name record 0, another source.
    if (handle == TQHandle::null) TQ_RAISE("Null audio source handle");
    m_imp = &s_pool[handle.resolveAs(TQHandle::TYPE_AUDIO_SOURCE, "Expecting an audio source handle")];
}

TQHandle TQAudioSource::getSample() const { return TQAudioStream(m_imp->stream).getSample(); }
float TQAudioSource::getVolume() const { return TQAudioStream(m_imp->stream).getVolume(); }
float TQAudioSource::getPitch() const { return TQAudioStream(m_imp->stream).getPitch(); }
bool TQAudioSource::getLoop() const { return TQAudioStream(m_imp->stream).getLoop(); }
bool TQAudioSource::isPlaying() const { return TQAudioStream(m_imp->stream).isPlaying(); }
void TQAudioSource::setSample(TQHandle sample) { TQAudioStream(m_imp->stream).setSample(sample); }
void TQAudioSource::setVolume(float volume) { TQAudioStream(m_imp->stream).setVolume(volume); }
void TQAudioSource::setPitch(float pitch) { TQAudioStream(m_imp->stream).setPitch(pitch); }
void TQAudioSource::setLoop(bool loop) { TQAudioStream(m_imp->stream).setLoop(loop); }
void TQAudioSource::pause() { TQAudioStream(m_imp->stream).pause(); }

void TQAudioSource::setMixer(int id)
{
    m_imp->mixer = id;
    TQAudioStream(m_imp->stream).setMixer(id);
}

void TQAudioSource::play()
{
    TQAudioStream(m_imp->stream).play();
    // The stream starts its channel at its last stored position, which may be old because update
    // skips silent streams. Moving it now, before the audio update queues any data, keeps the
    // sound from being heard there.
    sync(*m_imp);
}

void TQAudioSource::playOneShot()
{
    TQHandle channel = TQAudioStream(m_imp->stream).playOneShot();
    // The channel's handle is not kept, so later updates cannot move it and its position must be
    // set here. A null handle means the stream has no sample.
    if (channel != TQHandle::null) TQAudioChannel(channel).setPosition(entityPosition(*m_imp));
}

void TQAudioSource::stop()
{
    if (!m_imp->stream.isValid() || m_imp->stream == TQHandle::null)
        fputs("Attempting to stop invalid stream\n", stderr);
    TQAudioStream(m_imp->stream).stop();
}
