// The video kit's decode rate against a plain libtheora loop over the same
// file in the same run, and the cost of uploading one decoded frame into a
// texture the way playback does.
//
//   tqvideobench FILE.ogv [--repeat N] [--markdown FILE]
//
// The kit is timed from the start of decoding to its last frame taken, its
// thread decoding while this one takes frames as they come. The reference
// reads, decodes and converts every frame on this thread into one reused
// buffer, with a per-pixel integer conversion of the same colour matrix.
// The upload needs a display (the bench script starts a private Xvfb); without
// one it is reported as not measured.

#include "TQBenchWindow.h"
#include "TQHost.h"
#include "TQVideoKit.h"

#include <GL/glew.h>
#include <SDL.h>
#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rate {
    int frames = 0;
    double seconds = 0;
    double fps() const { return seconds > 0 ? frames / seconds : 0; }
};

Rate kitRun(const char* path)
{
    Rate r;
    double start = tqBenchNow();
    TQVideoDecoder* d = TQVideoKit_startDecodeFile(path, 30);
    if (!d) return r;
    while (TQVideoKit_isDecoding(d)) {
        TQVideoFrame* f = TQVideoKit_getVideo(d);
        if (!f) {
            std::this_thread::yield();
            continue;
        }
        ++r.frames;
        TQVideoKit_freeVideo(f);
    }
    TQVideoKit_stopDecode(d);
    r.seconds = tqBenchNow() - start;
    return r;
}

inline uint8_t clamp8(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// The reference: everything on one thread, nothing queued.
Rate referenceRun(const char* path)
{
    Rate r;
    double start = tqBenchNow();
    FILE* file = fopen(path, "rb");
    if (!file) return r;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_stream_state stream;
    bool haveStream = false;
    th_info info;
    th_comment comment;
    th_info_init(&info);
    th_comment_init(&comment);
    th_setup_info* setup = nullptr;
    th_dec_ctx* dec = nullptr;
    int headers = 0;
    std::vector<uint8_t> rgb;
    ogg_page page;
    ogg_packet packet;
    for (;;) {
        while (ogg_sync_pageout(&sync, &page) != 1) {
            char* buffer = ogg_sync_buffer(&sync, 4096);
            size_t n = fread(buffer, 1, 4096, file);
            if (n == 0) goto done;
            ogg_sync_wrote(&sync, (long)n);
        }
        if (!haveStream) {
            if (!ogg_page_bos(&page)) goto done;
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            haveStream = true;
        }
        ogg_stream_pagein(&stream, &page);
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            if (headers < 3) {
                if (th_decode_headerin(&info, &comment, &setup, &packet) <= 0) goto done;
                if (++headers == 3) {
                    if (info.pixel_fmt != TH_PF_420) goto done; // the loop converts 4:2:0 only
                    dec = th_decode_alloc(&info, setup);
                    rgb.resize((size_t)info.pic_width * info.pic_height * 3);
                }
                continue;
            }
            // A repeated frame is shown again, so it is converted again.
            int result = th_decode_packetin(dec, &packet, nullptr);
            if (result != 0 && result != TH_DUPFRAME) continue;
            th_ycbcr_buffer b;
            th_decode_ycbcr_out(dec, b);
            uint8_t* out = rgb.data();
            for (uint32_t y = 0; y < info.pic_height; ++y) {
                uint32_t fy = info.pic_y + y;
                const uint8_t* ys = b[0].data + fy * b[0].stride;
                const uint8_t* cbs = b[1].data + (fy >> 1) * b[1].stride;
                const uint8_t* crs = b[2].data + (fy >> 1) * b[2].stride;
                for (uint32_t x = info.pic_x; x < info.pic_x + info.pic_width; ++x) {
                    int c = 298 * (ys[x] - 16) + 128, d = cbs[x >> 1] - 128, e = crs[x >> 1] - 128;
                    *out++ = clamp8((c + 409 * e) >> 8);
                    *out++ = clamp8((c - 100 * d - 208 * e) >> 8);
                    *out++ = clamp8((c + 516 * d) >> 8);
                }
            }
            ++r.frames;
        }
    }
done:
    if (dec) th_decode_free(dec);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    if (haveStream) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    fclose(file);
    r.seconds = tqBenchNow() - start;
    return r;
}

// Microseconds per upload of one frame of the clip, each finished before the
// next; negative without a display.
double uploadMicros(const char* path, int uploads)
{
    double result = -1;
    if (tqBenchOpenWindow("tqvideobench")) {
        TQVideoDecoder* d = TQVideoKit_startDecodeFile(path, 30);
        TQVideoFrame* f = nullptr;
        while (d && TQVideoKit_isDecoding(d) && !(f = TQVideoKit_getVideo(d))) std::this_thread::yield();
        if (f) {
            GLuint name;
            glGenTextures(1, &name);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, name);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, (GLsizei)f->width, (GLsizei)f->height, 0, GL_RGB,
                         GL_UNSIGNED_BYTE, nullptr);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glFinish();
            double start = tqBenchNow();
            for (int i = 0; i < uploads; ++i) {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)f->width, (GLsizei)f->height, GL_RGB,
                                GL_UNSIGNED_BYTE, f->pixels);
                glFinish();
            }
            result = (tqBenchNow() - start) / uploads * 1e6;
            if (glGetError() != GL_NO_ERROR) result = -1;
            glDeleteTextures(1, &name);
        }
        TQVideoKit_freeVideo(f);
        TQVideoKit_stopDecode(d);
    }
    SDL_Quit();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = nullptr;
    int repeat = 3;
    std::string markdown;
    const char* usage = "tqvideobench FILE.ogv [--repeat N] [--markdown FILE]";
    auto takePath = [&](int, char** args, int& i) {
        if (path || args[i][0] == '-') return false;
        path = args[i];
        return true;
    };
    if (!tqBenchArgs(argc, argv, usage, repeat, markdown, takePath)) return 2;
    if (!path) {
        fprintf(stderr, "usage: %s\n", usage);
        return 2;
    }

    // Best of the runs, the two alternating pass by pass so that both see
    // the same machine load; a run is several passes over the clip, so that
    // a pass's start (the thread, the file) weighs in as it does in playback
    // but a single stall does not decide the figure.
    constexpr int kPasses = 8;
    Rate kit, reference;
    for (int r = 0; r < repeat; ++r) {
        Rate k, ref;
        for (int p = 0; p < kPasses; ++p) {
            Rate kp = kitRun(path), rp = referenceRun(path);
            k.frames += kp.frames;
            k.seconds += kp.seconds;
            ref.frames += rp.frames;
            ref.seconds += rp.seconds;
        }
        if (k.fps() > kit.fps()) kit = k;
        if (ref.fps() > reference.fps()) reference = ref;
    }
    if (kit.frames == 0 || reference.frames != kit.frames) {
        fprintf(stderr, "tqvideobench: the kit gave %d frames, the reference %d\n", kit.frames, reference.frames);
        return 1;
    }
    double ratio = kit.fps() / reference.fps();
    double upload = uploadMicros(path, 200);

    char uploadText[64];
    if (upload >= 0) snprintf(uploadText, sizeof(uploadText), "%.1f us", upload);
    else snprintf(uploadText, sizeof(uploadText), "not measured (no display)");
    printf("video decode, %d frames a run: kit %.0f fps, plain loop %.0f fps, ratio %.2f (goal >= 0.90)\n", kit.frames,
           kit.fps(), reference.fps(), ratio);
    printf("video upload of one frame: %s\n", uploadText);
    if (!markdown.empty()) {
        FILE* out = fopen(markdown.c_str(), "w");
        if (!out) {
            fprintf(stderr, "tqvideobench: cannot write %s\n", markdown.c_str());
            return 1;
        }
        fprintf(out, "# Video decoding and upload\n\n| measure | value | goal |\n|---|---|---|\n");
        fprintf(out, "| kit decode (%d frames) | %.0f fps | |\n", kit.frames, kit.fps());
        fprintf(out, "| plain libtheora loop | %.0f fps | |\n", reference.fps());
        fprintf(out, "| kit / plain | %.2f | >= 0.90 %s |\n", ratio, ratio >= 0.9 ? "met" : "missed");
        fprintf(out, "| one frame's upload | %s | |\n", uploadText);
        fclose(out);
    }
    return 0;
}
