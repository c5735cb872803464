#include "TQVideo.h"

#include "TQ3DTexture.h"
#include "TQEngineState.h"
#include "TQGL.h"
#include "TQResourceFile.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstdio>

TQVideoDecoder* TQVideo::s_decoder = nullptr;
TQVideoFrame* TQVideo::s_video = nullptr;
TQVideoAudioPacket* TQVideo::s_audio = nullptr;
TQHandle TQVideo::s_texture;
int TQVideo::s_state = TQVideo::NONE;
double TQVideo::s_start_ms = 0;

namespace {

const TQVideoKitCalls kRealKit = {
    TQVideoKit_startDecodeFile, TQVideoKit_isInitialized, TQVideoKit_isDecoding, TQVideoKit_getVideo,
    TQVideoKit_freeVideo,       TQVideoKit_freeAudio,     TQVideoKit_stopDecode,
};
const TQVideoKitCalls* s_kit = &kRealKit;

double engineMs() { return TQEngine_getDoubleTime() * 1000.0; }

// Frees the frame, the packet and the decoder, leaving the texture.
void releaseDecoder()
{
    s_kit->freeVideo(TQVideo::s_video);
    s_kit->freeAudio(TQVideo::s_audio);
    s_kit->stopDecode(TQVideo::s_decoder);
    TQVideo::s_video = nullptr;
    TQVideo::s_audio = nullptr;
    TQVideo::s_decoder = nullptr;
}

// The held frame into the whole texture. The rows are packed RGB, so a row
// whose length is not a multiple of 4 would make GL's default unpack
// alignment read past the end of the pixels: the upload runs at alignment 1
// and puts back what it found.
void upload(const TQVideoFrame& frame)
{
    TQ3DTexture texture(TQVideo::s_texture);
    GLint alignment = 4;
    TQ_GL(glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment));
    TQ_GL(glActiveTexture(GL_TEXTURE0));
    TQ_GL(glBindTexture(GL_TEXTURE_2D, texture.getGLHandle()));
    TQ_GL(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    TQ_GL(glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)frame.width, (GLsizei)frame.height, GL_RGB,
                          GL_UNSIGNED_BYTE, frame.pixels));
    TQ_GL(glPixelStorei(GL_UNPACK_ALIGNMENT, alignment));
    TQ_GL(glBindTexture(GL_TEXTURE_2D, 0));
}

// Takes the next frame in place of the held one; false when none is ready.
bool advance()
{
    TQVideoFrame* next = s_kit->getVideo(TQVideo::s_decoder);
    if (!next) return false;
    s_kit->freeVideo(TQVideo::s_video);
    TQVideo::s_video = next;
    return true;
}

} // namespace

void TQVideo::init()
{
    // The texture pool starts afresh beside this, so the handle is only
    // forgotten; a decoder of an earlier engine is stopped.
    releaseDecoder();
    s_texture = TQHandle();
    s_state = NONE;
    s_start_ms = 0;
}

void TQVideo::update()
{
    const bool ready = isReady();
    bool started = false;
    if (s_state == REQUESTED && ready) {
        s_state = PLAYING;
        // The held frame shows now: the first frame of a new video, or the
        // one a stop left, from which playback carries on at once.
        s_start_ms = engineMs() - s_video->playMs;
        started = true;
    }
    if (s_state == REQUESTED && s_decoder && !s_kit->isDecoding(s_decoder)) {
        printf("video: the stream ended before its first frame\n");
        releaseDecoder();
    }
    // A failed load or a dispose took the video away mid-playback.
    if (isPlaying() && (!s_decoder || (s_state == PLAYING && !s_video))) s_state = ENDED;
    if (s_state != PLAYING) return;

    // A damaged rate gives no usable period; such a video then moves one
    // frame per update rather than never.
    const double period = 1000.0 / s_video->fps;
    const bool periodValid = std::isfinite(period) && period > 0;
    bool advanced = false;
    bool ended = false;
    if (s_kit->isDecoding(s_decoder)) {
        const double clock = engineMs() - s_start_ms;
        if (!started) {
            if (!periodValid) {
                advanced = advance();
            } else {
                // Skips the late frames: stops at the first one less than a
                // period old, or with the last one the kit has ready.
                while (clock - s_video->playMs >= period && advance()) advanced = true;
            }
        }
    } else {
        ended = true;
    }
    if (started || advanced) upload(*s_video);
    if (ended) {
        releaseDecoder();
        s_state = ENDED;
    }
}

void TQVideo::load(const char* path)
{
    dispose(false);
    char full[TQResourceFile::PATH_CAPACITY];
    bool inside = TQResourceFile::fullPath(path, full);
    if (!inside) {
        // Above the asset folder, or too long to join without cutting it
        // into the name of some other file.
        const char* folder = TQResourceFile::getAssetFolder();
        TQ_RAISE("Failed to load video: '%s/%s'", folder ? folder : "", path ? path : "(null)");
    }
    printf("loading path: %s\n", full);
    s_decoder = s_kit->startDecodeFile(full, MAX_QUEUED_FRAMES);
    s_video = nullptr;
    s_audio = nullptr;
    if (!s_decoder) TQ_RAISE("Failed to load video: '%s'", full);
    s_state = LOADED;
}

bool TQVideo::isReady()
{
    if (!s_decoder || !s_kit->isInitialized(s_decoder)) return false;
    if (!s_video) {
        s_video = s_kit->getVideo(s_decoder);
        if (!s_video) return false;
    }
    const int width = (int)s_video->width, height = (int)s_video->height;
    if (s_texture != TQHandle::null) {
        TQ3DTexture texture(s_texture);
        if (texture.getWidth() != width || texture.getHeight() != height) {
            texture.unref();
            s_texture = TQHandle();
        }
    }
    if (s_texture == TQHandle::null) {
        printf("create-texture: %d, %d\n", width, height);
        s_texture = TQ3DTexture::create2DWithData(width, height, TEXTURE_FLAGS, nullptr);
        TQ3DTexture(s_texture).ref();
    }
    return true;
}

void TQVideo::play()
{
    if (isPlaying()) return;
    if (!s_decoder) TQ_RAISE("No video file loaded");
    s_state = REQUESTED;
}

bool TQVideo::isPlaying() { return s_state == REQUESTED || s_state == PLAYING; }

void TQVideo::stop()
{
    if (isPlaying()) s_state = ENDED;
}

void TQVideo::dispose(bool deleteTexture)
{
    releaseDecoder();
    if (deleteTexture && s_texture != TQHandle::null) {
        // A texture made in memory dies with its last reference.
        TQ3DTexture texture(s_texture);
        texture.unref();
        texture.unsafeDelete();
        s_texture = TQHandle();
    }
}

const TQVideoKitCalls* TQVideo::setKit(const TQVideoKitCalls* kit)
{
    const TQVideoKitCalls* previous = s_kit == &kRealKit ? nullptr : s_kit;
    s_kit = kit ? kit : &kRealKit;
    return previous;
}
