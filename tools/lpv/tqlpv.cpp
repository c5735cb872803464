// tqlpv: writes a light propagation volume asset ("tqVL") from a text source.
//
//   tqlpv <source.txt> <output.lpv>
//
// Output, little-endian: the magic "tqVL", i32 version, f32 origin x, y, z,
// f32 cell scale, i32 entry count, then 10 bytes per entry: i16 cell x, y, z,
// unsigned bytes red, green, blue, and a flags byte (bits 0-2 the direction,
// bit 3 the inject mark).
//
// Source: one directive per line; '#' starts a comment.
//
//   origin x y z              grid origin (default 0 0 0)
//   scale s                   cell scale (default 0.5)
//   entry x y z r g b dir [inject]
//                             one entry; dir 0 to 5 (+x -x +y -y +z -z)
//   grid nx ny nz r g b dir [inject]
//                             nx * ny * nz entries, x fastest, from cell 0
//
// Damaged files need "raw" first, which also lets entries take directions 6
// and 7:
//
//   magic XXXX                four other magic characters
//   version N                 the version field (default 0)
//   count N                   the count field instead of the entries' number
//   cut N                     keep only the first N bytes of the file
//
// This writer shares nothing with the engine's loader on purpose: a layout
// mistake on either side shows up as a failing test.

#include "../common/TQToolFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
    int x, y, z, r, g, b, flags;
};

void put32(std::vector<char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back((char)((v >> (8 * i)) & 0xff));
}

void putFloat(std::vector<char>& out, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put32(out, v);
}

void put16(std::vector<char>& out, int v)
{
    out.push_back((char)(v & 0xff));
    out.push_back((char)((v >> 8) & 0xff));
}

int fail(const char* source, int line, const std::string& what)
{
    fprintf(stderr, "%s:%d: %s\n", source, line, what.c_str());
    return 1;
}

bool readEntry(std::istringstream& words, bool raw, Entry& e, std::string& why)
{
    int dir;
    if (!(words >> e.r >> e.g >> e.b >> dir)) {
        why = "expected r g b dir";
        return false;
    }
    if (dir < 0 || dir > (raw ? 7 : 5)) {
        why = "direction out of range";
        return false;
    }
    e.flags = dir;
    std::string mark;
    if (words >> mark) {
        if (mark != "inject") {
            why = "expected 'inject', got '" + mark + "'";
            return false;
        }
        e.flags |= 8;
    }
    for (int c : {e.r, e.g, e.b})
        if (c < 0 || c > 255) {
            why = "colour out of 0..255";
            return false;
        }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: tqlpv <source.txt> <output.lpv>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "tqlpv: cannot read %s\n", argv[1]);
        return 1;
    }

    float origin[3] = {0, 0, 0};
    float scale = 0.5f;
    std::string magic = "tqVL";
    int version = 0;
    bool raw = false, hasCount = false;
    long long count = 0, cut = -1;
    std::vector<Entry> entries;

    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        bool ok = true;
        std::string why;
        if (word == "raw") {
            raw = true;
        } else if (word == "origin") {
            ok = (bool)(words >> origin[0] >> origin[1] >> origin[2]);
        } else if (word == "scale") {
            ok = (bool)(words >> scale);
        } else if (word == "entry") {
            Entry e;
            ok = (bool)(words >> e.x >> e.y >> e.z) && readEntry(words, raw, e, why);
            if (ok) entries.push_back(e);
        } else if (word == "grid") {
            int n[3];
            Entry e;
            ok = (bool)(words >> n[0] >> n[1] >> n[2]) && readEntry(words, raw, e, why);
            for (int z = 0; ok && z < n[2]; ++z)
                for (int y = 0; y < n[1]; ++y)
                    for (int x = 0; x < n[0]; ++x) {
                        e.x = x, e.y = y, e.z = z;
                        entries.push_back(e);
                    }
        } else if (!raw && (word == "magic" || word == "version" || word == "count" || word == "cut")) {
            return fail(argv[1], number, "'" + word + "' writes a damaged file: put 'raw' first");
        } else if (word == "magic") {
            ok = (bool)(words >> magic) && magic.size() == 4;
        } else if (word == "version") {
            ok = (bool)(words >> version);
        } else if (word == "count") {
            ok = (bool)(words >> count);
            hasCount = true;
        } else if (word == "cut") {
            ok = (bool)(words >> cut) && cut >= 0;
        } else {
            return fail(argv[1], number, "unknown directive '" + word + "'");
        }
        if (!ok) return fail(argv[1], number, why.empty() ? "bad arguments to '" + word + "'" : why);
    }

    std::vector<char> out(magic.begin(), magic.end());
    put32(out, (uint32_t)version);
    for (float f : origin) putFloat(out, f);
    putFloat(out, scale);
    put32(out, (uint32_t)(int32_t)(hasCount ? count : (long long)entries.size()));
    for (const Entry& e : entries) {
        put16(out, e.x);
        put16(out, e.y);
        put16(out, e.z);
        out.push_back((char)e.r);
        out.push_back((char)e.g);
        out.push_back((char)e.b);
        out.push_back((char)e.flags);
    }
    if (cut >= 0 && (size_t)cut < out.size()) out.resize((size_t)cut);

    if (!tqtool::writeFile(argv[2], out.data(), out.size())) {
        fprintf(stderr, "tqlpv: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
