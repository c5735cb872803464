#pragma once

// The video-decoding kit: demuxes the Theora stream of an Ogg file, decodes
// it on a thread of its own and hands out RGB frames.
//
// A decoder reads the stream headers while it starts, so a file that cannot
// be opened, holds no Theora stream, ends inside the headers or declares a
// frame rate of 0 gives no decoder at all. Then its thread decodes ahead of
// playback, keeping at most `maxFrames` frames queued under the decoder's
// lock, and waits while the queue is full. Every other stream in the file
// (sound tracks, say) is skipped: nothing here plays sound, so the kit never
// hands out audio packets.
//
// Frames are cropped to the picture region of the stream and converted from
// Y'CbCr (4:2:0, 4:2:2 or 4:4:4, BT.601 studio range) to 8-bit RGB, three
// bytes a pixel, rows from the top of the picture down, no padding between
// rows. A frame belongs to the caller once taken, until TQVideoKit_freeVideo.
//
// The decoder functions are called by one thread, the one that started it;
// only the queue is shared with the decoding thread.

#include <cstdint>
#include <cstdio>

struct TQVideoFrame {
    uint32_t playMs;   // due time, milliseconds from the start of the video
    double fps;        // frames per second of the stream, always above 0
    uint32_t width;    // picture size in pixels
    uint32_t height;
    uint8_t* pixels;   // width * height * 3 bytes, RGB, top row first
    TQVideoFrame* next; // the decoder's queue link; null once taken
};

// Sound is never decoded; the type exists so that a holder of a packet slot
// can release it like a frame.
struct TQVideoAudioPacket;

struct TQVideoDecoder;

// The largest picture side a stream may declare; anything larger is taken
// for a damaged header rather than allocated.
constexpr uint32_t TQVIDEOKIT_MAX_SIDE = 4096;

// Starts decoding the file at `path` (a full path) with at most maxFrames
// (at least 1) frames queued. Null when the file cannot be opened or holds no
// playable Theora stream.
TQVideoDecoder* TQVideoKit_startDecodeFile(const char* path, unsigned maxFrames);
// The same on an open stream, which the decoder owns from then on (it is
// closed on failure too).
TQVideoDecoder* TQVideoKit_startDecode(FILE* file, unsigned maxFrames);

// True once the stream headers are read (always, for a started decoder).
bool TQVideoKit_isInitialized(TQVideoDecoder* decoder);
// True while video frames are queued or the decoding thread still runs.
bool TQVideoKit_isDecoding(TQVideoDecoder* decoder);
// How many frames are queued now; for tests of the bound.
unsigned TQVideoKit_queuedFrames(TQVideoDecoder* decoder);
// Removes and returns the oldest decoded frame; null when none is queued.
TQVideoFrame* TQVideoKit_getVideo(TQVideoDecoder* decoder);
// Free one item; null is accepted.
void TQVideoKit_freeVideo(TQVideoFrame* frame);
void TQVideoKit_freeAudio(TQVideoAudioPacket* packet);
// Stops the thread (joined before return) and frees the decoder with every
// frame still queued. Null is accepted.
void TQVideoKit_stopDecode(TQVideoDecoder* decoder);

// ---------------------------------------------------------------------------
// The decoding steps without the thread, for the decoder itself, the fuzz
// target and the benchmark's reference.

struct TQVideoStream;

// Reads the headers of the file's Theora stream. Null when there is none,
// the headers end early or declare what the kit refuses; *why (when given)
// then says which. Owns `file` from then on either way.
TQVideoStream* TQVideoStream_open(FILE* file, const char** why);
// Decodes the next frame; null at the end of the stream. Damaged packets are
// skipped.
TQVideoFrame* TQVideoStream_next(TQVideoStream* stream);
void TQVideoStream_close(TQVideoStream* stream);
