#pragma once

// Audio sources (handle type 23, component "AudioSource"): positional sound
// on an entity. Each source owns one audio stream for its whole life and,
// while that stream plays, keeps it at the entity's world position every
// frame. All settings live in the stream; the source forwards to it.
//
// Table: s_pool[0 .. s_active_count - 1] in use, dense and in creation
// order, each own handle's value being its index (walked by check). The
// update follows the entities through the owner-update helper: deleted
// sources free their stream (which stops its sound) and the rest move down,
// keeping their order. Main thread only; use before init is a fatal stop.

#include "TQHandle.h"

#include <cstdint>

struct TQAudioSourceImp {
    TQHandleDependencyPair link; // own handle (type 23, value = index), entity
    TQHandle stream;             // the owned stream
    int32_t mixer;               // the last mixer id set (not read back)
};

class TQAudioSource {
public:
    static constexpr int MAX_SOURCES = 256;

    static TQAudioSourceImp s_pool[MAX_SOURCES];
    static int s_active_count;

    static void init();
    // A source on `entity` (an entity handle; anything else raises), with a
    // stream of its own. A full table raises "Exceeded audio source count",
    // and a full stream pool raises, both before anything changes.
    static TQHandle create(TQHandle entity);
    // Once per frame, before TQAudio::update: follows the entities and keeps
    // each playing source at its entity.
    static void update();
    static const char* check();

    // Resolves a source handle; null, stale or another type raises. Valid
    // until the next update compacts the table.
    explicit TQAudioSource(TQHandle handle);

    TQHandle getSample() const;
    float getVolume() const;
    float getPitch() const;
    bool getLoop() const;
    bool isPlaying() const;
    void setSample(TQHandle sample);
    void setVolume(float volume);
    void setPitch(float pitch);
    void setLoop(bool loop);
    void setMixer(int id);
    // Plays the stream from the entity's position.
    void play();
    // An extra voice at the entity's position that stays where it started.
    void playOneShot();
    void pause();
    void stop();

    TQAudioSourceImp* m_imp;
};
