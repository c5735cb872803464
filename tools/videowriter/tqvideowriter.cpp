// tqvideowriter: encodes an Ogg Theora video (with an optional Vorbis sound
// track) from a small text source, for test fixtures and demo assets.
//
//   tqvideowriter <source.txt> <output.ogv>
//
// Source: one directive a line; blank lines and text after '#' are skipped.
//
//   size 30 18             picture width and height in pixels (required
//                          unless novideo)
//   rate 10 1              frames per second as numerator and denominator
//                          (default 25 1)
//   format 420             chroma layout: 420, 422 or 444 (default 420)
//   quality 63             encoder quality 0..63 (default 63)
//   frames 3 fill R G B                  3 frames of one colour
//   frames 2 split top R G B R G B       top half the first colour, bottom
//                                        half the second (odd heights give
//                                        the first colour the smaller half)
//   frames 2 split left R G B R G B      left half the first colour
//   sound 22050 1          a Vorbis track (a 440 Hz tone) at that sample rate
//                          and channel count, as long as the video
//   novideo                no Theora stream at all (a sound-only Ogg)
//
// Raw options, for damaged files:
//   fps 0 1                writes this frame rate into the identification
//                          header after the encoder was set up with `rate`
//   cut headers            the file ends half-way through the page holding
//                          the Theora setup header, the last header page
//   cut frames K           the file ends half-way through the page after the
//                          one that completes frame K, so K frames survive
//
// Layout: the Theora first page, then the Vorbis first page, the Vorbis
// headers, the rest of the Theora headers; then one page per video frame and
// the Vorbis pages, interleaved by time. The picture sits in frames padded to
// multiples of 16, at an even offset from the top left, and the padding
// repeats the picture's edge pixels.
//
// Colours are converted to Y'CbCr with the BT.601 studio-range matrix. This
// writer shares nothing with the engine's decoder on purpose: a mistake on
// either side shows up as a failing test.

#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

// One run of equal frames.
struct FrameRun {
    int count;
    int split; // 0 fill, 1 top/bottom, 2 left/right
    Rgb first, second;
};

struct Source {
    int width = 0, height = 0;
    int rateNum = 25, rateDen = 1;
    int format = 420;
    int quality = 63;
    std::vector<FrameRun> runs;
    int soundRate = 0, soundChannels = 0;
    bool noVideo = false;
    bool patchFps = false;
    uint32_t fpsNum = 0, fpsDen = 0;
    int cutKind = 0; // 0 none, 1 headers, 2 frames
    int cutFrames = 0;
};

// A page copied out of libogg, with the time it belongs to.
struct Page {
    std::vector<unsigned char> bytes;
    double time;
    int frames; // video frames completed by this page (video pages only)
};

const char* g_source = "";
int g_line = 0;

[[noreturn]] void fail(const std::string& what)
{
    fprintf(stderr, "%s:%d: %s\n", g_source, g_line, what.c_str());
    exit(1);
}

int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

unsigned char toY(const Rgb& c) { return (unsigned char)clampByte(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16); }
unsigned char toCb(const Rgb& c) { return (unsigned char)clampByte(((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128); }
unsigned char toCr(const Rgb& c) { return (unsigned char)clampByte(((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128); }

Rgb readRgb(std::istringstream& in)
{
    Rgb c;
    if (!(in >> c.r >> c.g >> c.b)) fail("expected a colour R G B");
    if (c.r != clampByte(c.r) || c.g != clampByte(c.g) || c.b != clampByte(c.b)) fail("colour values are 0..255");
    return c;
}

Source parse(std::istream& in)
{
    Source s;
    std::string line;
    while (std::getline(in, line)) {
        ++g_line;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        if (key == "size") {
            if (!(words >> s.width >> s.height) || s.width <= 0 || s.height <= 0) fail("size W H, both positive");
        } else if (key == "rate") {
            if (!(words >> s.rateNum >> s.rateDen) || s.rateNum <= 0 || s.rateDen <= 0) fail("rate N D, both positive");
        } else if (key == "format") {
            if (!(words >> s.format) || (s.format != 420 && s.format != 422 && s.format != 444))
                fail("format 420, 422 or 444");
        } else if (key == "quality") {
            if (!(words >> s.quality) || s.quality < 0 || s.quality > 63) fail("quality 0..63");
        } else if (key == "frames") {
            FrameRun run{};
            std::string kind;
            if (!(words >> run.count >> kind) || run.count <= 0) fail("frames COUNT fill|split ...");
            if (kind == "fill") {
                run.first = run.second = readRgb(words);
            } else if (kind == "split") {
                std::string side;
                words >> side;
                if (side == "top") run.split = 1;
                else if (side == "left") run.split = 2;
                else fail("split top|left");
                run.first = readRgb(words);
                run.second = readRgb(words);
            } else {
                fail("frames COUNT fill|split ...");
            }
            s.runs.push_back(run);
        } else if (key == "sound") {
            if (!(words >> s.soundRate >> s.soundChannels) || s.soundRate < 8000 || s.soundChannels < 1 ||
                s.soundChannels > 2)
                fail("sound RATE CHANNELS (rate from 8000, 1 or 2 channels)");
        } else if (key == "novideo") {
            s.noVideo = true;
        } else if (key == "fps") {
            if (!(words >> s.fpsNum >> s.fpsDen)) fail("fps N D");
            s.patchFps = true;
        } else if (key == "cut") {
            std::string what;
            words >> what;
            if (what == "headers") s.cutKind = 1;
            else if (what == "frames" && (words >> s.cutFrames) && s.cutFrames >= 0) s.cutKind = 2;
            else fail("cut headers | cut frames K");
        } else {
            fail("unknown directive '" + key + "'");
        }
        std::string extra;
        if (words >> extra) fail("unexpected '" + extra + "'");
    }
    g_line = 0;
    if (!s.noVideo && (s.width <= 0 || s.runs.empty())) fail("a video needs size and frames");
    if (s.noVideo && s.soundRate == 0) fail("novideo needs a sound track");
    return s;
}

int totalFrames(const Source& s)
{
    int n = 0;
    for (const FrameRun& r : s.runs) n += r.count;
    return n;
}

void copyPage(const ogg_page& og, double time, int frames, std::vector<Page>& out)
{
    Page p;
    p.bytes.assign(og.header, og.header + og.header_len);
    p.bytes.insert(p.bytes.end(), og.body, og.body + og.body_len);
    p.time = time;
    p.frames = frames;
    out.push_back(std::move(p));
}

void flushAll(ogg_stream_state& os, double time, int frames, std::vector<Page>& out)
{
    ogg_page og;
    while (ogg_stream_flush(&os, &og)) copyPage(og, time, frames, out);
}

// ---------------------------------------------------------------------------
// Theora

struct Video {
    th_enc_ctx* enc = nullptr;
    th_info info;
    ogg_stream_state os;
    std::vector<unsigned char> planes[3];
    th_ycbcr_buffer ycbcr;
};

void patchIdentification(ogg_packet& op, const Source& s)
{
    // Frame rate numerator and denominator: big-endian 32-bit words at bytes
    // 22 and 26 of the identification header.
    if (op.bytes < 30) fail("identification header too short to patch");
    uint32_t values[2] = {s.fpsNum, s.fpsDen};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i) op.packet[22 + 4 * w + i] = (unsigned char)(values[w] >> (24 - 8 * i));
}

void startVideo(Video& v, const Source& s)
{
    th_info_init(&v.info);
    v.info.frame_width = (ogg_uint32_t)((s.width + 15) & ~15);
    v.info.frame_height = (ogg_uint32_t)((s.height + 15) & ~15);
    v.info.pic_width = (ogg_uint32_t)s.width;
    v.info.pic_height = (ogg_uint32_t)s.height;
    v.info.pic_x = ((v.info.frame_width - v.info.pic_width) / 2) & ~1u;
    v.info.pic_y = ((v.info.frame_height - v.info.pic_height) / 2) & ~1u;
    v.info.fps_numerator = (ogg_uint32_t)s.rateNum;
    v.info.fps_denominator = (ogg_uint32_t)s.rateDen;
    v.info.aspect_numerator = 1;
    v.info.aspect_denominator = 1;
    v.info.colorspace = TH_CS_UNSPECIFIED;
    v.info.pixel_fmt = s.format == 444 ? TH_PF_444 : s.format == 422 ? TH_PF_422 : TH_PF_420;
    v.info.target_bitrate = 0;
    v.info.quality = s.quality;
    v.enc = th_encode_alloc(&v.info);
    if (!v.enc) fail("the Theora encoder refused these settings");
    ogg_stream_init(&v.os, 0x7eed0001);

    int hdec = s.format == 444 ? 0 : 1;
    int vdec = s.format == 420 ? 1 : 0;
    for (int p = 0; p < 3; ++p) {
        int w = (int)v.info.frame_width >> (p ? hdec : 0);
        int h = (int)v.info.frame_height >> (p ? vdec : 0);
        v.planes[p].assign((size_t)w * h, 0);
        v.ycbcr[p].width = w;
        v.ycbcr[p].height = h;
        v.ycbcr[p].stride = w;
        v.ycbcr[p].data = v.planes[p].data();
    }
}

// Fills the planes with one frame of `run`. Padding pixels take the colour
// of the nearest picture pixel.
void fillFrame(Video& v, const Source& s, const FrameRun& run)
{
    int hdec = s.format == 444 ? 0 : 1;
    int vdec = s.format == 420 ? 1 : 0;
    for (int p = 0; p < 3; ++p) {
        th_img_plane& pl = v.ycbcr[p];
        int xs = p ? hdec : 0, ys = p ? vdec : 0;
        for (int y = 0; y < pl.height; ++y) {
            for (int x = 0; x < pl.width; ++x) {
                // The picture pixel this sample covers (its top-left one).
                int px = (x << xs) - (int)v.info.pic_x;
                int py = (y << ys) - (int)v.info.pic_y;
                px = px < 0 ? 0 : px >= s.width ? s.width - 1 : px;
                py = py < 0 ? 0 : py >= s.height ? s.height - 1 : py;
                bool second = (run.split == 1 && py >= s.height / 2) || (run.split == 2 && px >= s.width / 2);
                const Rgb& c = second ? run.second : run.first;
                pl.data[y * pl.stride + x] = p == 0 ? toY(c) : p == 1 ? toCb(c) : toCr(c);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Vorbis

struct Sound {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_stream_state os;
};

void startSound(Sound& a, const Source& s, std::vector<Page>& bos, std::vector<Page>& headers)
{
    vorbis_info_init(&a.vi);
    if (vorbis_encode_init_vbr(&a.vi, s.soundChannels, s.soundRate, 0.1f) != 0) fail("the Vorbis encoder refused");
    vorbis_comment_init(&a.vc);
    vorbis_analysis_init(&a.vd, &a.vi);
    vorbis_block_init(&a.vd, &a.vb);
    ogg_stream_init(&a.os, 0x50d0002);
    ogg_packet id, comment, code;
    vorbis_analysis_headerout(&a.vd, &a.vc, &id, &comment, &code);
    ogg_stream_packetin(&a.os, &id);
    flushAll(a.os, 0, 0, bos);
    ogg_stream_packetin(&a.os, &comment);
    ogg_stream_packetin(&a.os, &code);
    flushAll(a.os, 0, 0, headers);
}

void encodeSound(Sound& a, const Source& s, double seconds, std::vector<Page>& out)
{
    long total = (long)std::lround(seconds * s.soundRate);
    long done = 0;
    const long chunk = 1024;
    ogg_page og;
    ogg_packet op;
    auto drain = [&]() {
        while (vorbis_analysis_blockout(&a.vd, &a.vb) == 1) {
            vorbis_analysis(&a.vb, nullptr);
            vorbis_bitrate_addblock(&a.vb);
            while (vorbis_bitrate_flushpacket(&a.vd, &op)) {
                ogg_stream_packetin(&a.os, &op);
                while (ogg_stream_pageout(&a.os, &og))
                    copyPage(og, (double)ogg_page_granulepos(&og) / s.soundRate, 0, out);
            }
        }
    };
    while (done < total) {
        long n = total - done < chunk ? total - done : chunk;
        float** buffer = vorbis_analysis_buffer(&a.vd, (int)n);
        for (long i = 0; i < n; ++i) {
            float sample = 0.25f * (float)std::sin(2.0 * M_PI * 440.0 * (double)(done + i) / s.soundRate);
            for (int c = 0; c < s.soundChannels; ++c) buffer[c][i] = sample;
        }
        vorbis_analysis_wrote(&a.vd, (int)n);
        done += n;
        drain();
    }
    vorbis_analysis_wrote(&a.vd, 0);
    drain();
    flushAll(a.os, seconds, 0, out);
    ogg_stream_clear(&a.os);
    vorbis_block_clear(&a.vb);
    vorbis_dsp_clear(&a.vd);
    vorbis_comment_clear(&a.vc);
    vorbis_info_clear(&a.vi);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: tqvideowriter <source.txt> <output.ogv>\n");
        return 2;
    }
    g_source = argv[1];
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "tqvideowriter: cannot read %s\n", argv[1]);
        return 1;
    }
    Source s = parse(in);

    // Pages in file order: first pages, then the other headers, then data.
    std::vector<Page> bos, headers, videoPages, soundPages;
    Video v;
    std::vector<ogg_packet> theoraHeaders;
    if (!s.noVideo) {
        startVideo(v, s);
        th_comment tc;
        th_comment_init(&tc);
        ogg_packet op;
        bool first = true;
        while (th_encode_flushheader(v.enc, &tc, &op) > 0) {
            if (first && s.patchFps) patchIdentification(op, s);
            ogg_stream_packetin(&v.os, &op);
            // The first header goes on a page of its own.
            if (first) flushAll(v.os, 0, 0, bos);
            first = false;
        }
        th_comment_clear(&tc);
    }
    Sound a;
    int frames = totalFrames(s);
    double seconds = s.noVideo ? 1.0 : (double)frames * s.rateDen / s.rateNum;
    if (s.soundRate) startSound(a, s, bos, headers);
    size_t theoraHeaderPage = 0;
    if (!s.noVideo) {
        flushAll(v.os, 0, 0, headers);
        theoraHeaderPage = headers.size() - 1;
    }

    if (!s.noVideo) {
        int index = 0;
        for (const FrameRun& run : s.runs) {
            for (int i = 0; i < run.count; ++i, ++index) {
                fillFrame(v, s, run);
                if (th_encode_ycbcr_in(v.enc, v.ycbcr) != 0) fail("the Theora encoder refused a frame");
                ogg_packet op;
                while (th_encode_packetout(v.enc, index == frames - 1, &op) > 0) ogg_stream_packetin(&v.os, &op);
                flushAll(v.os, (double)index * s.rateDen / s.rateNum, index + 1, videoPages);
            }
        }
        ogg_stream_clear(&v.os);
        th_encode_free(v.enc);
    }
    if (s.soundRate) encodeSound(a, s, seconds, soundPages);

    // Interleave the data pages by time, video first on a tie.
    std::vector<Page> pages = bos;
    pages.insert(pages.end(), headers.begin(), headers.end());
    size_t dataStart = pages.size();
    size_t vi = 0, ai = 0;
    while (vi < videoPages.size() || ai < soundPages.size()) {
        bool video = ai >= soundPages.size() || (vi < videoPages.size() && videoPages[vi].time <= soundPages[ai].time);
        pages.push_back(video ? videoPages[vi++] : soundPages[ai++]);
    }

    // Where the file ends: a cut falls half-way through one page.
    size_t cutPage = pages.size();
    if (s.cutKind == 1) {
        if (s.noVideo) fail("cut headers needs a video");
        cutPage = bos.size() + theoraHeaderPage;
    } else if (s.cutKind == 2) {
        cutPage = dataStart;
        while (cutPage < pages.size() && (s.cutFrames == 0 || pages[cutPage].frames < s.cutFrames)) ++cutPage;
        if (s.cutFrames > 0) ++cutPage;
        if (cutPage >= pages.size()) fail("cut frames K needs more than K frames");
    }

    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "tqvideowriter: cannot write %s\n", argv[2]);
        return 1;
    }
    bool ok = true;
    for (size_t i = 0; i < pages.size() && i <= cutPage; ++i) {
        size_t n = i == cutPage ? pages[i].bytes.size() / 2 : pages[i].bytes.size();
        ok = ok && fwrite(pages[i].bytes.data(), 1, n, out) == n;
    }
    ok = fclose(out) == 0 && ok;
    if (!ok) {
        remove(argv[2]);
        fprintf(stderr, "tqvideowriter: writing %s failed\n", argv[2]);
        return 1;
    }
    return 0;
}
