// tqassetdb: writes an asset.db from a small text source.
//
//   tqassetdb <source.txt> <asset.db>
//
// Source: one asset record per line, the asset path followed by key=value
// pairs separated by blanks; blank lines and lines starting with '#' are
// skipped. A record may repeat an asset path, and a key may repeat within a
// record; the reader lets the later pair win.
//
//   /audio/music.ogg  type=sound stream=1
//
// Output, every integer unsigned 32-bit little-endian: the size of the string
// block, the block itself (NUL-terminated strings, each distinct text stored
// once), the record count, then per record the path's offset, the pair count
// and the (key offset, value offset) pairs.
//
// This writer shares nothing with the engine's reader on purpose: a layout
// mistake on either side shows up as a failing test.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Record {
    uint32_t path;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

class Strings {
public:
    uint32_t add(const std::string& text)
    {
        auto it = m_offsets.find(text);
        if (it != m_offsets.end()) return it->second;
        uint32_t offset = (uint32_t)m_block.size();
        m_block.insert(m_block.end(), text.begin(), text.end());
        m_block.push_back('\0');
        m_offsets.emplace(text, offset);
        return offset;
    }
    const std::vector<char>& block() const { return m_block; }

private:
    std::vector<char> m_block;
    std::map<std::string, uint32_t> m_offsets;
};

void putU32(std::vector<char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back((char)((v >> (8 * i)) & 0xff));
}

int fail(const char* source, int line, const std::string& what)
{
    fprintf(stderr, "%s:%d: %s\n", source, line, what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: tqassetdb <source.txt> <asset.db>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "tqassetdb: cannot read %s\n", argv[1]);
        return 1;
    }

    Strings strings;
    std::vector<Record> records;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream words(line);
        std::string path;
        if (!(words >> path) || path[0] == '#') continue;
        Record record{strings.add(path), {}};
        std::string pair;
        while (words >> pair) {
            size_t eq = pair.find('=');
            if (eq == std::string::npos || eq == 0) return fail(argv[1], number, "expected key=value, got '" + pair + "'");
            uint32_t key = strings.add(pair.substr(0, eq));
            uint32_t value = strings.add(pair.substr(eq + 1));
            record.pairs.emplace_back(key, value);
        }
        records.push_back(record);
    }

    std::vector<char> out;
    putU32(out, (uint32_t)strings.block().size());
    out.insert(out.end(), strings.block().begin(), strings.block().end());
    putU32(out, (uint32_t)records.size());
    for (const Record& r : records) {
        putU32(out, r.path);
        putU32(out, (uint32_t)r.pairs.size());
        for (const auto& kv : r.pairs) {
            putU32(out, kv.first);
            putU32(out, kv.second);
        }
    }

    // A failed write leaves no file behind: a cut asset.db newer than its
    // source would pass for up to date in the next build.
    FILE* f = fopen(argv[2], "wb");
    bool ok = f && fwrite(out.data(), 1, out.size(), f) == out.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) {
        if (f) remove(argv[2]);
        fprintf(stderr, "tqassetdb: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
