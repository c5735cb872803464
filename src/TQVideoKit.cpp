#include "TQVideoKit.h"

#include "TQMemory.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

// ---------------------------------------------------------------------------
// The stream: demuxing, header parsing and decoding, on whichever thread owns
// it (the starter while the headers are read, the decoding thread after).

struct TQVideoStream {
    FILE* file;
    ogg_sync_state sync;
    ogg_stream_state theora; // valid while haveTheora
    bool haveTheora;
    th_info info;
    th_comment comment;
    th_setup_info* setup;
    th_dec_ctx* decoder; // null until the headers are complete
    int64_t nextFrame;   // index of the frame after the last one decoded
    double fps;
};

namespace {

constexpr int kReadChunk = 4096;
constexpr int kHeaderPackets = 3; // identification, comment, setup

// Y'CbCr to RGB, BT.601 studio range, in 8.8 fixed point: each table holds
// one term of the conversion matrix for every sample value, so a pixel costs
// five lookups and three clamps.
struct YCbCrTables {
    int y[256];    // 1.164 (Y - 16)
    int crR[256];  // 1.596 (Cr - 128)
    int cbG[256];  // -0.391 (Cb - 128)
    int crG[256];  // -0.813 (Cr - 128)
    int cbB[256];  // 2.018 (Cb - 128)

    constexpr YCbCrTables() : y(), crR(), cbG(), crG(), cbB()
    {
        for (int i = 0; i < 256; ++i) {
            y[i] = 298 * (i - 16) + 128; // the rounding half rides on Y
            crR[i] = 409 * (i - 128);
            cbG[i] = -100 * (i - 128);
            crG[i] = -208 * (i - 128);
            cbB[i] = 516 * (i - 128);
        }
    }
};
constexpr YCbCrTables kTables;

inline uint8_t clampByte(int v)
{
    v >>= 8;
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Converts the picture region of `ycbcr` into packed RGB rows, top first.
// hShift and vShift are the chroma decimation (1 halves that direction).
void convertPicture(const th_ycbcr_buffer ycbcr, const th_info& info, uint8_t* out)
{
    const int hShift = info.pixel_fmt == TH_PF_444 ? 0 : 1;
    const int vShift = info.pixel_fmt == TH_PF_420 ? 1 : 0;
    const uint32_t w = info.pic_width;
    const uint32_t x0 = info.pic_x;
    for (uint32_t row = 0; row < info.pic_height; ++row) {
        const uint32_t fy = info.pic_y + row;
        const uint8_t* ys = ycbcr[0].data + (ptrdiff_t)fy * ycbcr[0].stride + x0;
        const uint8_t* cbs = ycbcr[1].data + (ptrdiff_t)(fy >> vShift) * ycbcr[1].stride;
        const uint8_t* crs = ycbcr[2].data + (ptrdiff_t)(fy >> vShift) * ycbcr[2].stride;
        uint8_t* dst = out + (size_t)row * w * 3;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t cx = (x0 + x) >> hShift;
            const int yy = kTables.y[ys[x]];
            const int cb = cbs[cx], cr = crs[cx];
            dst[0] = clampByte(yy + kTables.crR[cr]);
            dst[1] = clampByte(yy + kTables.cbG[cb] + kTables.crG[cr]);
            dst[2] = clampByte(yy + kTables.cbB[cb]);
            dst += 3;
        }
    }
}

// Next page of the file into *page; false at the end of the file. Bytes that
// are no page (damage, a cut) are skipped by the sync layer.
bool readPage(TQVideoStream* s, ogg_page* page)
{
    for (;;) {
        int r = ogg_sync_pageout(&s->sync, page);
        if (r == 1) return true;
        if (r < 0) continue; // skipped bytes to find the next page
        char* buffer = ogg_sync_buffer(&s->sync, kReadChunk);
        if (!buffer) return false;
        size_t n = fread(buffer, 1, kReadChunk, s->file);
        if (n == 0) return false;
        ogg_sync_wrote(&s->sync, (long)n);
    }
}

// True when the packet claims to be a Theora identification header.
bool looksLikeTheora(const ogg_packet& packet)
{
    return packet.bytes >= 7 && memcmp(packet.packet, "\x80theora", 7) == 0;
}

// Takes a first page: when it starts a Theora stream and none was found yet,
// that stream becomes the one decoded, its first header read. Null, or why
// the stream cannot be played: a Theora header libtheora refuses (a frame
// rate of 0, say) is damage, not some other kind of stream.
const char* offerFirstPage(TQVideoStream* s, ogg_page* page)
{
    if (s->haveTheora) return nullptr;
    ogg_stream_state candidate;
    if (ogg_stream_init(&candidate, ogg_page_serialno(page)) != 0) return "out of memory";
    ogg_packet packet;
    bool theora = false;
    if (ogg_stream_pagein(&candidate, page) == 0 && ogg_stream_packetout(&candidate, &packet) == 1) {
        if (th_decode_headerin(&s->info, &s->comment, &s->setup, &packet) > 0) {
            s->theora = candidate;
            s->haveTheora = true;
            return nullptr;
        }
        theora = looksLikeTheora(packet);
    }
    ogg_stream_clear(&candidate);
    if (theora) return "the Theora headers are damaged";
    // A failed header leaves the records in an unknown state.
    th_comment_clear(&s->comment);
    th_info_clear(&s->info);
    th_info_init(&s->info);
    th_comment_init(&s->comment);
    return nullptr;
}

// Reads the Theora headers; null on success, else why not.
const char* readHeaders(TQVideoStream* s)
{
    int headers = 0;
    for (;;) {
        if (s->haveTheora) {
            if (headers == 0) headers = 1; // read with the first page
            ogg_packet packet;
            while (headers < kHeaderPackets) {
                int r = ogg_stream_packetout(&s->theora, &packet);
                if (r == 0) break;
                if (r < 0) return "the Theora headers are damaged";
                if (th_decode_headerin(&s->info, &s->comment, &s->setup, &packet) <= 0)
                    return "the Theora headers are damaged";
                ++headers;
            }
            if (headers == kHeaderPackets) return nullptr;
        }
        ogg_page page;
        if (!readPage(s, &page)) return s->haveTheora ? "the file ends inside the Theora headers" : "no Theora stream";
        if (ogg_page_bos(&page)) {
            if (const char* why = offerFirstPage(s, &page)) return why;
        } else if (!s->haveTheora) {
            // Every stream starts before the first data page of any stream.
            return "no Theora stream";
        } else {
            ogg_stream_pagein(&s->theora, &page); // refuses other streams' pages
        }
    }
}

// What the kit refuses in headers libtheora accepts.
const char* checkInfo(const th_info& info)
{
    if (info.fps_numerator == 0 || info.fps_denominator == 0) return "the frame rate is 0";
    if (info.pic_width == 0 || info.pic_height == 0) return "the picture is empty";
    if (info.frame_width > TQVIDEOKIT_MAX_SIDE || info.frame_height > TQVIDEOKIT_MAX_SIDE)
        return "the frame is too large";
    if (info.pic_x + info.pic_width > info.frame_width || info.pic_y + info.pic_height > info.frame_height)
        return "the picture lies outside the frame";
    if (info.pixel_fmt != TH_PF_420 && info.pixel_fmt != TH_PF_422 && info.pixel_fmt != TH_PF_444)
        return "unknown pixel format";
    return nullptr;
}

TQVideoFrame* makeFrame(TQVideoStream* s, int64_t index)
{
    th_ycbcr_buffer ycbcr;
    if (th_decode_ycbcr_out(s->decoder, ycbcr) != 0) return nullptr;
    const th_info& info = s->info;
    uint64_t bytes = (uint64_t)info.pic_width * info.pic_height * 3;
    TQVideoFrame* frame = (TQVideoFrame*)TQ_MALLOC(sizeof(TQVideoFrame) + bytes);
    if (!frame) return nullptr;
    double ms = std::floor((double)index * 1000.0 * info.fps_denominator / info.fps_numerator);
    frame->playMs = ms >= 4294967295.0 ? 0xffffffffu : (uint32_t)ms;
    frame->fps = s->fps;
    frame->width = info.pic_width;
    frame->height = info.pic_height;
    frame->pixels = (uint8_t*)(frame + 1);
    frame->next = nullptr;
    convertPicture(ycbcr, info, frame->pixels);
    return frame;
}

} // namespace

TQVideoStream* TQVideoStream_open(FILE* file, const char** why)
{
    const char* unused;
    if (!why) why = &unused;
    if (!file) {
        *why = "no file";
        return nullptr;
    }
    TQVideoStream* s = (TQVideoStream*)TQ_MALLOC(sizeof(TQVideoStream));
    if (!s) {
        fclose(file);
        *why = "out of memory";
        return nullptr;
    }
    memset(s, 0, sizeof(*s));
    s->file = file;
    ogg_sync_init(&s->sync);
    th_info_init(&s->info);
    th_comment_init(&s->comment);

    *why = readHeaders(s);
    if (!*why) *why = checkInfo(s->info);
    if (!*why) {
        s->decoder = th_decode_alloc(&s->info, s->setup);
        if (!s->decoder) *why = "the Theora decoder refused the headers";
    }
    th_setup_free(s->setup);
    s->setup = nullptr;
    if (*why) {
        TQVideoStream_close(s);
        return nullptr;
    }
    s->fps = (double)s->info.fps_numerator / s->info.fps_denominator;
    return s;
}

TQVideoFrame* TQVideoStream_next(TQVideoStream* s)
{
    for (;;) {
        ogg_packet packet;
        int r = ogg_stream_packetout(&s->theora, &packet);
        if (r < 0) continue; // a gap: the packets around it still decode
        if (r == 1) {
            ogg_int64_t granule = -1;
            int result = th_decode_packetin(s->decoder, &packet, &granule);
            if (result != 0 && result != TH_DUPFRAME) continue; // damaged: skipped
            // The granule places the frame when the stream carries one;
            // otherwise it follows the previous frame.
            int64_t index = granule >= 0 ? (int64_t)th_granule_frame(s->decoder, granule) : s->nextFrame;
            if (index < 0) index = s->nextFrame;
            s->nextFrame = index + 1;
            return makeFrame(s, index);
        }
        ogg_page page;
        if (!readPage(s, &page)) return nullptr;
        ogg_stream_pagein(&s->theora, &page); // refuses other streams' pages
    }
}

void TQVideoStream_close(TQVideoStream* s)
{
    if (!s) return;
    if (s->decoder) th_decode_free(s->decoder);
    th_setup_free(s->setup);
    if (s->haveTheora) ogg_stream_clear(&s->theora);
    th_comment_clear(&s->comment);
    th_info_clear(&s->info);
    ogg_sync_clear(&s->sync);
    if (s->file) fclose(s->file);
    TQ_FREE(s);
}

// ---------------------------------------------------------------------------
// The decoder: a stream decoded on its own thread into a bounded queue.

struct TQVideoDecoder {
    TQVideoStream* stream; // the decoding thread's alone once it runs
    unsigned maxFrames;
    std::thread thread;

    // Under `lock`: the queue (oldest at head) and the two flags.
    std::mutex lock;
    std::condition_variable space; // a frame was taken, or halt was set
    TQVideoFrame* head = nullptr;
    TQVideoFrame* tail = nullptr;
    unsigned queued = 0;
    bool halt = false;     // the owner is stopping the decoder
    bool finished = false; // the thread has decoded its last frame
};

namespace {

void decodeLoop(TQVideoDecoder* d)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(d->lock);
            d->space.wait(guard, [d] { return d->halt || d->queued < d->maxFrames; });
            if (d->halt) break;
        }
        // Decoding runs outside the lock, so the owner can take frames and
        // stop the decoder meanwhile.
        TQVideoFrame* frame = TQVideoStream_next(d->stream);
        if (!frame) break;
        std::lock_guard<std::mutex> guard(d->lock);
        if (d->halt) {
            TQVideoKit_freeVideo(frame);
            break;
        }
        if (d->tail) d->tail->next = frame;
        else d->head = frame;
        d->tail = frame;
        ++d->queued;
    }
    std::lock_guard<std::mutex> guard(d->lock);
    d->finished = true;
}

} // namespace

TQVideoDecoder* TQVideoKit_startDecode(FILE* file, unsigned maxFrames)
{
    TQVideoStream* stream = TQVideoStream_open(file, nullptr);
    if (!stream) return nullptr;
    void* block = TQ_MALLOC(sizeof(TQVideoDecoder));
    if (!block) {
        TQVideoStream_close(stream);
        return nullptr;
    }
    TQVideoDecoder* d = new (block) TQVideoDecoder();
    d->stream = stream;
    d->maxFrames = maxFrames > 0 ? maxFrames : 1;
    try {
        d->thread = std::thread(decodeLoop, d);
    } catch (const std::system_error&) {
        d->~TQVideoDecoder();
        TQ_FREE(block);
        TQVideoStream_close(stream);
        return nullptr;
    }
    return d;
}

TQVideoDecoder* TQVideoKit_startDecodeFile(const char* path, unsigned maxFrames)
{
    if (!path) return nullptr;
    FILE* file = fopen(path, "rb");
    if (!file) return nullptr;
    return TQVideoKit_startDecode(file, maxFrames);
}

bool TQVideoKit_isInitialized(TQVideoDecoder* d)
{
    return d != nullptr;
}

bool TQVideoKit_isDecoding(TQVideoDecoder* d)
{
    if (!d) return false;
    std::lock_guard<std::mutex> guard(d->lock);
    return d->queued > 0 || !d->finished;
}

unsigned TQVideoKit_queuedFrames(TQVideoDecoder* d)
{
    if (!d) return 0;
    std::lock_guard<std::mutex> guard(d->lock);
    return d->queued;
}

TQVideoFrame* TQVideoKit_getVideo(TQVideoDecoder* d)
{
    if (!d) return nullptr;
    TQVideoFrame* frame;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        frame = d->head;
        if (!frame) return nullptr;
        d->head = frame->next;
        if (!d->head) d->tail = nullptr;
        --d->queued;
    }
    frame->next = nullptr;
    d->space.notify_one();
    return frame;
}

void TQVideoKit_freeVideo(TQVideoFrame* frame)
{
    TQ_FREE(frame); // header and pixels are one block
}

void TQVideoKit_freeAudio(TQVideoAudioPacket* packet)
{
    TQ_FREE(packet);
}

void TQVideoKit_stopDecode(TQVideoDecoder* d)
{
    if (!d) return;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        d->halt = true;
    }
    d->space.notify_all();
    d->thread.join();
    // The thread is gone: what it queued is ours alone.
    for (TQVideoFrame* f = d->head; f;) {
        TQVideoFrame* next = f->next;
        TQVideoKit_freeVideo(f);
        f = next;
    }
    TQVideoStream_close(d->stream);
    d->~TQVideoDecoder();
    TQ_FREE(d);
}
