// tqfontstyle: writes a font style file from a small text source.
//
//   tqfontstyle <source.txt> <output>
//
// Source: one directive per line; blank lines and text after '#' are
// skipped. Numbers are decimal or 0x hexadecimal.
//
//   font /fonts/DejaVuSans.ttf   asset path of the font file
//   size 32                      point size (pixels at 72 dpi)
//   stroke 2 0x202020            outline width and colour; "stroke 0" for none
//   blur 3                       blur radius in texels
//   stop 0 0xFFFFFF              gradient stop: position 0-255, colour
//
// Colours are words 0xAARRGGBB as stored; the engine ignores the top byte.
// Up to 16 stops, positions not decreasing; the stops left out repeat the
// last one given. A source needs a font and at least one stop.
//
// Raw mode, for damaged files the engine must refuse: a line "raw" lifts the
// checks above and allows three more directives:
//
//   version 1        the version word (otherwise 0)
//   font <path>      may then be 256 bytes, leaving the field unterminated
//   length 100       writes only the first 100 bytes
//
// Output, 408 bytes, every word unsigned 32-bit little-endian: an unused
// word, the version, the font path in 256 bytes (NUL-padded), point size,
// stroke size, stroke colour, blur radius, then 16 (position, colour) pairs.
//
// This writer shares nothing with the engine's reader on purpose: a layout
// mistake on either side shows up as a failing test.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kPathBytes = 256;
constexpr int kStops = 16;
constexpr int kFileBytes = 408;

struct Style {
    bool raw = false;
    uint32_t version = 0;
    std::string font;
    bool hasFont = false;
    uint32_t size = 0;
    uint32_t stroke = 0;
    uint32_t strokeColour = 0;
    uint32_t blur = 0;
    std::vector<std::pair<uint32_t, uint32_t>> stops;
    long length = kFileBytes;
};

bool parseNumber(const std::string& text, uint32_t* out)
{
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno || *end || v > 0xffffffffull) return false;
    *out = (uint32_t)v;
    return true;
}

void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

std::vector<uint8_t> encode(const Style& s)
{
    std::vector<uint8_t> out;
    putU32(out, 0);
    putU32(out, s.version);
    std::string path = s.font;
    path.resize(kPathBytes, '\0');
    out.insert(out.end(), path.begin(), path.end());
    putU32(out, s.size);
    putU32(out, s.stroke);
    putU32(out, s.strokeColour);
    putU32(out, s.blur);
    std::pair<uint32_t, uint32_t> last{0, 0};
    for (int i = 0; i < kStops; ++i) {
        if (i < (int)s.stops.size()) last = s.stops[i];
        putU32(out, last.first);
        putU32(out, last.second);
    }
    if (s.length < (long)out.size()) out.resize((size_t)s.length);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: tqfontstyle <source.txt> <output>\n");
        return 2;
    }
    const char* source = argv[1];
    std::ifstream in(source);
    if (!in) {
        fprintf(stderr, "tqfontstyle: cannot read %s\n", source);
        return 1;
    }

    Style style;
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& what) {
        fprintf(stderr, "%s:%d: %s\n", source, number, what.c_str());
        return 1;
    };
    while (std::getline(in, line)) {
        ++number;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);

        std::vector<uint32_t> values(args.size());
        bool numeric = true;
        for (size_t i = 0; i < args.size(); ++i) numeric = numeric && parseNumber(args[i], &values[i]);
        auto want = [&](size_t lo, size_t hi) { return args.size() >= lo && args.size() <= hi; };

        if (key == "raw" && args.empty()) {
            style.raw = true;
        } else if (key == "font" && args.size() == 1) {
            style.font = args[0];
            style.hasFont = true;
        } else if (key == "size" && want(1, 1) && numeric) {
            style.size = values[0];
        } else if (key == "stroke" && want(1, 2) && numeric) {
            style.stroke = values[0];
            style.strokeColour = args.size() == 2 ? values[1] : 0;
        } else if (key == "blur" && want(1, 1) && numeric) {
            style.blur = values[0];
        } else if (key == "stop" && want(2, 2) && numeric) {
            if (style.stops.size() == kStops) return fail("more than 16 stops");
            if (!style.raw && (values[0] > 255 || (!style.stops.empty() && values[0] < style.stops.back().first)))
                return fail("stop positions run from 0 to 255 without decreasing");
            style.stops.emplace_back(values[0], values[1]);
        } else if (key == "version" && want(1, 1) && numeric) {
            if (!style.raw) return fail("version is a raw-mode directive");
            style.version = values[0];
        } else if (key == "length" && want(1, 1) && numeric) {
            if (!style.raw) return fail("length is a raw-mode directive");
            if (values[0] > (uint32_t)kFileBytes) return fail("length beyond the 408-byte file");
            style.length = (long)values[0];
        } else {
            return fail("cannot read '" + line + "'");
        }
    }
    number = 0;
    if (style.font.size() > (size_t)kPathBytes || (!style.raw && style.font.size() >= (size_t)kPathBytes))
        return fail("font path does not fit its 256-byte field");
    if (!style.raw && (!style.hasFont || style.stops.empty())) return fail("a style needs a font and a stop");

    std::vector<uint8_t> out = encode(style);
    // A failed write leaves no file behind: a cut style newer than its source
    // would pass for up to date in the next build.
    FILE* f = fopen(argv[2], "wb");
    bool ok = f && fwrite(out.data(), 1, out.size(), f) == out.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) {
        if (f) remove(argv[2]);
        fprintf(stderr, "tqfontstyle: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
