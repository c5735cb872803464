#pragma once

// Video playback: one Ogg Theora video at a time, played into an RGB texture
// that the frame pipeline and scripts draw. The kit (TQVideoKit.h) decodes on
// a thread of its own; everything here runs on the main thread, which takes
// the frame due by the engine clock and uploads it when it changes.
//
// The texture's row 0 is the top row of the picture (the kit's order), so a
// quad that shows it the right way up samples t = 0 at its top edge.
//
// States: NONE -> load -> LOADED -> play -> REQUESTED -> first update with a
// frame ready -> PLAYING -> end of the stream (decoder released) -> ENDED.
// stop from REQUESTED or PLAYING -> ENDED with the decoder kept, and a later
// play carries on from the frame held. Playback that finds no decoder or no
// frame (a failed load or a dispose meanwhile, a stream that ends before its
// first frame) ends too, so the state never claims a video that cannot play.

#include "TQHandle.h"
#include "TQVideoKit.h"

// The kit operations playback relies on, as one replaceable table so that
// tests can drive playback with frames of their choosing.
struct TQVideoKitCalls {
    TQVideoDecoder* (*startDecodeFile)(const char* path, unsigned maxFrames);
    bool (*isInitialized)(TQVideoDecoder* decoder);
    bool (*isDecoding)(TQVideoDecoder* decoder);
    TQVideoFrame* (*getVideo)(TQVideoDecoder* decoder);
    void (*freeVideo)(TQVideoFrame* frame);
    void (*freeAudio)(TQVideoAudioPacket* packet);
    void (*stopDecode)(TQVideoDecoder* decoder);
};

class TQVideo {
public:
    enum State { NONE = 0, LOADED = 1, REQUESTED = 2, PLAYING = 3, ENDED = 4 };
    // Frames the kit may decode ahead of playback.
    static constexpr unsigned MAX_QUEUED_FRAMES = 30;
    // Flags of the texture: 8-bit RGB, linear filtering, one level, clamped.
    static constexpr int TEXTURE_FLAGS = 561;

    static TQVideoDecoder* s_decoder;  // null when no video is loaded
    static TQVideoFrame* s_video;      // the frame shown, owned; null when none
    static TQVideoAudioPacket* s_audio; // never filled: the sound is not played
    static TQHandle s_texture;         // outlives videos while the size holds
    static int s_state;
    static double s_start_ms;          // engine time, ms, at which the video's 0 falls

    // Forgets the texture and any video: as new.
    static void init();
    // Replaces the video with the asset file `path` (joined to the asset
    // folder as every asset reader joins it). A path that leaves the folder
    // or a file the kit cannot play raises "Failed to load video: '<path>'"
    // and leaves the state as it was.
    static void load(const char* path);
    // True once a frame is held, fetching the first one and making the
    // texture of its size when needed.
    static bool isReady();
    // Raises "No video file loaded" without a decoder; nothing while playing.
    static void play();
    static bool isPlaying();
    // Pauses: the decoder keeps its place.
    static void stop();
    // Frees the frame and the decoder; with deleteTexture also the texture.
    // The state is left as it is.
    static void dispose(bool deleteTexture);
    static TQHandle getTexture() { return s_texture; }
    // Once per frame: starts requested playback, advances to the frame due,
    // uploads it when it changed, and ends playback at the end of the stream.
    static void update();

    // Replaces the kit; null restores the real one. Returns the previous
    // table. For tests.
    static const TQVideoKitCalls* setKit(const TQVideoKitCalls* kit);
};
