/*
 * Parses the line-based texture source into a Source, then serialises it as a 20-byte
 * little-endian header followed by the pixel bytes. write() runs a Parser over the whole text
 * first; directive() fills the header fields, and image() or "bytes" append to one shared pixel
 * buffer in source order. image() needs the texel size at the moment it runs, so flags or texel
 * must come before the image lines they govern. Only after parsing does write() compare the pixel
 * bytes with the header, which lets raw appear on any line.
 */
#include "TQTextureWriter.h"

#include <cstdlib>
#include <sstream>

namespace tqtex {
namespace {

struct Source {
    uint32_t word0 = 0;
    int64_t flags = 0, width = 0, height = 0, depth = 0;
    int texel = 0; // bytes per texel given by "texel"; 0: from the flags
    bool raw = false;
    int64_t truncate = -1;
    std::vector<uint8_t> pixels;
};

// Bytes per texel by this writer's reading of the format tables; 0 when the
// flags name no format.
int bytesPerTexel(int64_t flags)
{
    if (flags < 32) {
        switch (flags) {
        case 0: return 4; // sRGB RGBA, 8 bits each
        case 1: return 3; // sRGB RGB
        case 2: return 2; // RGBA 4-4-4-4
        case 3: return 2; // RGB 5-6-5
        case 6: return 2; // luminance and alpha
        default: return 0;
        }
    }
    // From 32 up the value is a set of bits, tested one at a time: 0x100 decides alone, so 0x108
    // still gives 1 byte, while 0x28 gives 4 and 0x20 gives 3.
    if (flags & 0x100) return 1;
    return (flags & 0x8) ? 4 : 3;
}

// What the header calls for, in texels.
int64_t expectedTexels(const Source& s)
{
    if (s.flags >= 32 && (s.flags & 0x40)) return 6 * s.depth * s.depth;
    if (s.flags >= 32 && (s.flags & 0x200)) return s.width * s.height;
    int64_t total = s.width * s.height;
    // Adds the stored levels while both sides are even: 8 x 4 gives 32 + 8 + 2 = 42 texels and
    // stops at 2 x 1. The size test matters because 0 x 0 would halve forever.
    if (s.flags >= 32 && (s.flags & 0x80) && s.width > 0 && s.height > 0) {
        int64_t w = s.width, h = s.height;
        while (w % 2 == 0 && h % 2 == 0) {
            w /= 2;
            h /= 2;
            total += w * h;
        }
    }
    return total;
}

bool parseInt(const std::string& word, int64_t* out)
{
    if (word.empty()) return false;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hex and a leading-zero octal form, so 010 is 8. Any trailing
    // character refuses the word, and out is then left untouched.
    long long v = strtoll(word.c_str(), &end, 0);
    if (*end) return false;
    *out = v;
    return true;
}

// Appends to out without clearing it, which is how several "bytes" lines build up one buffer.
// Blanks may fall anywhere, even inside a pair, since they are dropped first.
bool parseHex(const std::string& text, std::vector<uint8_t>* out)
{
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\t') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        std::string pair = digits.substr(i, 2);
        long v = strtol(pair.c_str(), &end, 16);
        if (*end) return false;
        out->push_back((uint8_t)v);
    }
    return true;
}

void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

class Parser {
public:
    explicit Parser(const std::string& text) : m_in(text) {}

    bool run(Source* s, std::string* error)
    {
        std::string line;
        while (next(&line)) {
            std::istringstream words(line);
            std::string word;
            words >> word;
            if (!directive(word, words, s)) {
                *error = "line " + std::to_string(m_line) + ": " + m_why;
                return false;
            }
        }
        return true;
    }

private:
    bool next(std::string* line)
    {
        std::string text;
        while (std::getline(m_in, text)) {
            // Skipped lines are counted as well, so messages give the line of the source. image()
            // pulls its rows through here too, which keeps the count right.
            m_line++;
            size_t hash = text.find('#');
            if (hash != std::string::npos) text.resize(hash);
            if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
            *line = text;
            return true;
        }
        return false;
    }

    // Stores the reason for run() to put after the line number; the false result lets callers
    // report and return in one statement.
    bool fail(const std::string& why)
    {
        m_why = why;
        return false;
    }

    bool number(std::istringstream& words, int64_t* out)
    {
        std::string word;
        if (!(words >> word) || !parseInt(word, out)) return fail("expected a number");
        return true;
    }

    bool texelBytes(const std::string& word, int size, std::vector<uint8_t>* out)
    {
        out->clear();
        if (!parseHex(word, out) || (int)out->size() != size)
            return fail("a texel is " + std::to_string(size) + " bytes of hex, not '" + word + "'");
        return true;
    }

    bool directive(const std::string& word, std::istringstream& words, Source* s)
    {
        int64_t v = 0;
        if (word == "word0") {
            if (!number(words, &v)) return false;
            s->word0 = (uint32_t)v;
        } else if (word == "flags") {
            return number(words, &s->flags);
        } else if (word == "width") {
            return number(words, &s->width);
        } else if (word == "height") {
            return number(words, &s->height);
        } else if (word == "depth") {
            return number(words, &s->depth);
        } else if (word == "texel") {
            if (!number(words, &v)) return false;
            if (v < 1 || v > 16) return fail("texel size out of range");
            s->texel = (int)v;
        } else if (word == "raw") {
            s->raw = true;
        } else if (word == "truncate") {
            return number(words, &s->truncate);
        } else if (word == "bytes") {
            std::string rest;
            std::getline(words, rest);
            if (!parseHex(rest, &s->pixels)) return fail("bytes take pairs of hex digits");
        } else if (word == "image") {
            return image(words, s);
        } else {
            return fail("unknown directive '" + word + "'");
        }
        return true;
    }

    bool image(std::istringstream& words, Source* s)
    {
        int64_t w = 0, h = 0;
        if (!number(words, &w) || !number(words, &h)) return false;
        if (w < 0 || h < 0 || w * h > (int64_t(1) << 28)) return fail("image size out of range");
        // A "texel" given earlier overrides the size from the flags. With neither given, flags are
        // 0 and a texel is 4 bytes.
        int size = s->texel ? s->texel : bytesPerTexel(s->flags);
        if (size == 0) return fail("the flags name no format: give 'texel N'");
        std::string gen;
        words >> gen;
        const int64_t texels = w * h;
        std::vector<uint8_t>& out = s->pixels;
        std::vector<uint8_t> a, b;
        std::string word;
        if (gen == "fill") {
            if (!(words >> word) || !texelBytes(word, size, &a)) return false;
            for (int64_t i = 0; i < texels; i++) out.insert(out.end(), a.begin(), a.end());
        } else if (gen == "checker") {
            int64_t cell = 0;
            if (!number(words, &cell) || cell < 1) return fail("checker needs a cell size of 1 or more");
            std::string w1, w2;
            if (!(words >> w1 >> w2) || !texelBytes(w1, size, &a)) return false;
            std::vector<uint8_t> first = a;
            if (!texelBytes(w2, size, &b)) return false;
            for (int64_t y = 0; y < h; y++)
                for (int64_t x = 0; x < w; x++) {
                    // Cell column plus cell row picks the texel by parity: with cells of 2, (0, 0)
                    // and (2, 2) get the first, (2, 0) the second.
                    const std::vector<uint8_t>& t = ((x / cell + y / cell) % 2 == 0) ? first : b;
                    out.insert(out.end(), t.begin(), t.end());
                }
        } else if (gen == "noise") {
            int64_t seed = 0;
            if (!number(words, &seed)) return false;
            uint32_t x = (uint32_t)seed;
            for (int64_t i = 0; i < texels * size; i++) {
                // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on each
                // platform. The byte comes from bits 16 to 23, as the low bits of such a generator
                // repeat quickly; seed 0 starts 00 dc.
                x = x * 1103515245u + 12345u;
                out.push_back((uint8_t)(x >> 16));
            }
        } else if (gen == "ramp") {
            int64_t start = 0;
            if (!number(words, &start)) return false;
            // The cast keeps the low 8 bits: a start of 254 gives 254, 255, 0, 1.
            for (int64_t i = 0; i < texels * size; i++) out.push_back((uint8_t)(start + i));
        } else if (gen == "rows") {
            for (int64_t y = 0; y < h; y++) {
                std::string line;
                if (!next(&line)) return fail("image ends before its rows");
                std::istringstream row(line);
                std::string head, rest;
                row >> head;
                std::getline(row, rest);
                std::vector<uint8_t> bytes;
                if (head != "row" || !parseHex(rest, &bytes)) return fail("expected 'row' and hex bytes");
                // Each row is checked by itself so that the message names the short or long line:
                // 4 texels of 3 bytes need 12.
                if ((int64_t)bytes.size() != w * size)
                    return fail("a row is " + std::to_string(w * size) + " bytes, not " + std::to_string(bytes.size()));
                out.insert(out.end(), bytes.begin(), bytes.end());
            }
        } else {
            return fail("unknown generator '" + gen + "'");
        }
        return true;
    }

    std::istringstream m_in;
    int m_line = 0;
    std::string m_why;
};

} // namespace

bool write(const std::string& text, std::vector<uint8_t>* out, std::string* error)
{
    Source s;
    if (!Parser(text).run(&s, error)) return false;
    if (!s.raw) {
        int size = s.texel ? s.texel : bytesPerTexel(s.flags);
        if (size == 0) {
            *error = "the flags name no format (use 'raw' for a damaged file)";
            return false;
        }
        int64_t want = expectedTexels(s) * size;
        if ((int64_t)s.pixels.size() != want) {
            *error = "the header calls for " + std::to_string(want) + " pixel bytes, the images hold " +
                     std::to_string(s.pixels.size());
            return false;
        }
        if (s.truncate >= 0) {
            *error = "truncate goes with raw";
            return false;
        }
    }
    // The output is touched only once the checks have passed, so a refused source leaves its
    // former content.
    out->clear();
    putU32(*out, s.word0);
    putU32(*out, (uint32_t)s.flags);
    putU32(*out, (uint32_t)s.width);
    putU32(*out, (uint32_t)s.height);
    putU32(*out, (uint32_t)s.depth);
    out->insert(out->end(), s.pixels.begin(), s.pixels.end());
    // Cuts only: a length at or above the file size changes nothing, and one below 20 cuts into
    // the header.
    if (s.truncate >= 0 && (size_t)s.truncate < out->size()) out->resize((size_t)s.truncate);
    return true;
}

} // namespace tqtex
