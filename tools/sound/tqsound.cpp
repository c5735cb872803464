// tqsound: writes a sound file, RIFF WAV or Ogg Vorbis, from a small text
// source. The engine only reads sound files; its fixtures and demo sounds are
// made with this tool at build time. The WAV side is written from the RIFF
// rules (little-endian chunks of a 4-byte id and a 32-bit size, odd sizes
// padded to even), not from the engine's reader, so that a layout mistake on
// either side fails a test.
//
// Usage: tqsound <source.txt> <output>
//
// Source, one directive a line, "#" starts a comment:
//   format wav|ogg          required, first
//   rate N                  frames per second (default 44100)
//   channels N              (default 1)
//   bits N                  WAV sample width: 8 (unsigned), 16, 24 or 32 (default 16)
// The sound, appended in order (every channel gets the same value):
//   tone HZ AMPLITUDE SECONDS   a sine, amplitude 0 to 1 of full scale
//   silence SECONDS
//   count N                 N frames whose value is the frame's index (8-bit:
//                           the index's low byte), for byte-exact checks
//   samples V ...           raw sample values, one per frame
// Raw WAV layout, for damaged and unusual files:
//   form XXXX               the RIFF form type (default WAVE)
//   fmt-size N              the "fmt " chunk's size, 16 or more (extra bytes 0)
//   chunk before-fmt|before-data|after-data ID SIZE
//                           an extra chunk of SIZE bytes of 'x' at that place
//   no-fmt                  leave the "fmt " chunk out
//   no-pad                  write odd-sized extra chunks without their pad byte
//   data-extra N            N more zero bytes at the end of the data chunk
//                           (part of a frame, when fewer than a frame's)
// Any format:
//   truncate N              keep only the first N bytes of the file

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ExtraChunk {
    std::string place;
    std::string id;
    uint32_t size;
};

struct Source {
    std::string format;
    int rate = 44100;
    int channels = 1;
    int bits = 16;
    std::vector<double> values; // one per frame, full scale -1 to 1, or raw
    std::vector<bool> raw;      // values[i] is a raw sample value
    std::string form = "WAVE";
    uint32_t fmtSize = 16;
    bool noFmt = false;
    bool noPad = false;
    uint32_t dataExtra = 0;
    std::vector<ExtraChunk> chunks;
    long truncate = -1;
};

[[noreturn]] void fail(const char* file, int line, const char* what)
{
    fprintf(stderr, "%s:%d: %s\n", file, line, what);
    exit(1);
}

Source parse(const char* path)
{
    FILE* f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "tqsound: cannot open %s\n", path);
        exit(1);
    }
    Source s;
    char line[4096];
    int number = 0;
    while (fgets(line, sizeof(line), f)) {
        ++number;
        if (char* hash = strchr(line, '#')) *hash = '\0';
        std::vector<std::string> words;
        for (char* w = strtok(line, " \t\r\n"); w; w = strtok(nullptr, " \t\r\n")) words.push_back(w);
        if (words.empty()) continue;
        const std::string& d = words[0];
        auto num = [&](size_t i) {
            if (i >= words.size()) fail(path, number, "missing value");
            char* end = nullptr;
            double v = strtod(words[i].c_str(), &end);
            if (*end) fail(path, number, "not a number");
            return v;
        };
        if (s.format.empty() && d != "format") fail(path, number, "the first directive must be format");
        if (d == "format") {
            if (words.size() != 2 || (words[1] != "wav" && words[1] != "ogg")) fail(path, number, "format wav|ogg");
            s.format = words[1];
        } else if (d == "rate") {
            s.rate = (int)num(1);
        } else if (d == "channels") {
            s.channels = (int)num(1);
        } else if (d == "bits") {
            s.bits = (int)num(1);
            if (s.bits != 8 && s.bits != 16 && s.bits != 24 && s.bits != 32) fail(path, number, "bits 8|16|24|32");
        } else if (d == "tone") {
            double hz = num(1), amplitude = num(2), seconds = num(3);
            long frames = lround(seconds * s.rate);
            for (long i = 0; i < frames; ++i) {
                s.values.push_back(amplitude * sin(2.0 * M_PI * hz * (double)i / s.rate));
                s.raw.push_back(false);
            }
        } else if (d == "silence") {
            long frames = lround(num(1) * s.rate);
            s.values.insert(s.values.end(), (size_t)frames, 0.0);
            s.raw.insert(s.raw.end(), (size_t)frames, false);
        } else if (d == "count") {
            long n = (long)num(1);
            for (long i = 0; i < n; ++i) {
                s.values.push_back((double)i);
                s.raw.push_back(true);
            }
        } else if (d == "samples") {
            for (size_t i = 1; i < words.size(); ++i) {
                s.values.push_back(num(i));
                s.raw.push_back(true);
            }
        } else if (d == "form") {
            if (words.size() != 2 || words[1].size() != 4) fail(path, number, "form takes four characters");
            s.form = words[1];
        } else if (d == "fmt-size") {
            s.fmtSize = (uint32_t)num(1);
            if (s.fmtSize < 16) fail(path, number, "fmt-size is at least 16");
        } else if (d == "chunk") {
            if (words.size() != 4 || words[2].size() != 4) fail(path, number, "chunk PLACE ID SIZE");
            if (words[1] != "before-fmt" && words[1] != "before-data" && words[1] != "after-data")
                fail(path, number, "chunk place: before-fmt, before-data or after-data");
            s.chunks.push_back({words[1], words[2], (uint32_t)num(3)});
        } else if (d == "no-fmt") {
            s.noFmt = true;
        } else if (d == "no-pad") {
            s.noPad = true;
        } else if (d == "data-extra") {
            s.dataExtra = (uint32_t)num(1);
        } else if (d == "truncate") {
            s.truncate = (long)num(1);
        } else {
            fail(path, number, "unknown directive");
        }
    }
    fclose(f);
    if (s.format.empty()) fail(path, number, "no format");
    if (s.channels < 1 || s.rate < 1) fail(path, number, "channels and rate must be positive");
    return s;
}

// ---------------------------------------------------------------------------
// WAV

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void putId(std::vector<uint8_t>& out, const std::string& id) { out.insert(out.end(), id.begin(), id.end()); }

// One sample value in the file's width: full-scale values are scaled, raw
// ones written as they are (8-bit WAV samples are unsigned, centred on 128).
void putSample(std::vector<uint8_t>& out, int bits, double value, bool raw)
{
    int bytes = bits / 8;
    double full = (double)((1LL << (bits - 1)) - 1);
    long long v;
    if (raw) v = (long long)value;
    else v = llround(value * full) + (bits == 8 ? 128 : 0);
    for (int i = 0; i < bytes; ++i) out.push_back((uint8_t)((unsigned long long)v >> (8 * i)));
}

void putExtraChunks(std::vector<uint8_t>& out, const Source& s, const char* place)
{
    for (const ExtraChunk& c : s.chunks) {
        if (c.place != place) continue;
        putId(out, c.id);
        put32(out, c.size);
        out.insert(out.end(), c.size, 'x');
        if ((c.size & 1) && !s.noPad) out.push_back(0);
    }
}

std::vector<uint8_t> writeWav(const Source& s)
{
    std::vector<uint8_t> data;
    for (size_t i = 0; i < s.values.size(); ++i)
        for (int c = 0; c < s.channels; ++c) putSample(data, s.bits, s.values[i], s.raw[i]);
    data.insert(data.end(), s.dataExtra, 0);

    std::vector<uint8_t> body;
    putId(body, s.form);
    putExtraChunks(body, s, "before-fmt");
    if (!s.noFmt) {
        int blockAlign = s.channels * s.bits / 8;
        putId(body, "fmt ");
        put32(body, s.fmtSize);
        put16(body, 1); // PCM
        put16(body, (uint32_t)s.channels);
        put32(body, (uint32_t)s.rate);
        put32(body, (uint32_t)(s.rate * blockAlign));
        put16(body, (uint32_t)blockAlign);
        put16(body, (uint32_t)s.bits);
        body.insert(body.end(), s.fmtSize - 16, 0);
        if (s.fmtSize & 1) body.push_back(0);
    }
    putExtraChunks(body, s, "before-data");
    putId(body, "data");
    put32(body, (uint32_t)data.size());
    body.insert(body.end(), data.begin(), data.end());
    if (data.size() & 1) body.push_back(0);
    putExtraChunks(body, s, "after-data");

    std::vector<uint8_t> out;
    putId(out, "RIFF");
    put32(out, (uint32_t)body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---------------------------------------------------------------------------
// Ogg Vorbis

void appendPage(std::vector<uint8_t>& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

std::vector<uint8_t> writeOgg(const Source& s, const char* path)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, s.channels, s.rate, 0.5f) != 0) fail(path, 0, "vorbis cannot encode this rate and channel count");
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ENCODER", "tqsound");
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x7153); // a fixed serial: the same source gives the same bytes

    std::vector<uint8_t> out;
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) appendPage(out, page);

    auto drain = [&]() {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) appendPage(out, page);
            }
        }
    };
    const size_t step = 1024;
    for (size_t start = 0; start < s.values.size(); start += step) {
        size_t n = std::min(step, s.values.size() - start);
        float** buffer = vorbis_analysis_buffer(&vd, (int)n);
        for (size_t i = 0; i < n; ++i) {
            double v = s.values[start + i];
            if (s.raw[start + i]) v /= 32768.0;
            for (int c = 0; c < s.channels; ++c) buffer[c][i] = (float)v;
        }
        vorbis_analysis_wrote(&vd, (int)n);
        drain();
    }
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &page)) appendPage(out, page);

    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: tqsound <source.txt> <output>\n");
        return 2;
    }
    Source s = parse(argv[1]);
    std::vector<uint8_t> bytes = s.format == "wav" ? writeWav(s) : writeOgg(s, argv[1]);
    if (s.truncate >= 0 && (size_t)s.truncate < bytes.size()) bytes.resize((size_t)s.truncate);
    FILE* f = fopen(argv[2], "wb");
    if (!f) {
        fprintf(stderr, "tqsound: cannot write %s\n", argv[2]);
        return 1;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        remove(argv[2]);
        fprintf(stderr, "tqsound: write failed: %s\n", argv[2]);
        return 1;
    }
    return 0;
}
