/*
 * Compiles the scene text line by line into a byte buffer and puts a 32-bit size word in front.
 * compile splits a line with tokenize, picks the instruction from the first token, checks the
 * operand count and appends little-endian values and length-prefixed strings through a Writer. The
 * size word goes through a second Writer after the last line, because the data's length is not
 * known earlier. A bad line ends the work at once and leaves out as the caller passed it.
 */
#include "TQSceneWriter.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace tqscene {

namespace {

// Appends the line's tokens to out; a blank or comment-only line adds none. On false, error holds
// the reason without a line number, which compile adds.
bool tokenize(const std::string& line, std::vector<std::string>& out, std::string& error)
{
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        // A '#' starts a comment only where a token would begin, so a#b stays one token.
        if (c == '#') break;
        std::string token;
        if (c == '"') {
            i++;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    token += d;
                    continue;
                }
                // A lone backslash at the end of the line leaves closed false, so it is reported
                // as an unterminated quote.
                if (i >= line.size()) break;
                char e = line[i++];
                switch (e) {
                case 'n': token += '\n'; break;
                case 't': token += '\t'; break;
                case '"': token += '"'; break;
                case '\\': token += '\\'; break;
                case 'x':
                    // i stands just past the x, and two more characters are needed: with i = 5 a
                    // line of 6 is too short and one of 7 is enough.
                    if (i + 2 > line.size()) {
                        error = "short \\x escape";
                        return false;
                    }
                    token += (char)strtol(line.substr(i, 2).c_str(), nullptr, 16);
                    i += 2;
                    break;
                default: error = std::string("unknown escape \\") + e; return false;
                }
            }
            if (!closed) {
                error = "unterminated quote";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') token += line[i++];
        }
        // Reached for "" as well, so an empty text still counts as an operand.
        out.push_back(token);
    }
    return true;
}

struct Writer {
    std::string data;
    void u8(int v) { data += (char)(uint8_t)v; }
    void u16(int v)
    {
        u8(v & 0xff);
        u8((v >> 8) & 0xff);
    }
    void i32(int64_t v)
    {
        // Keeps the low 32 bits: -1 becomes FF FF FF FF, and 258 becomes 02 01 00 00.
        uint32_t u = (uint32_t)v;
        for (int i = 0; i < 4; i++) u8((u >> (8 * i)) & 0xff);
    }
    bool str(const std::string& s, std::string& error)
    {
        if (s.size() > 0xffff) {
            error = "string longer than 65535 bytes";
            return false;
        }
        u16((int)s.size());
        data += s;
        return true;
    }
};

bool number(const std::string& text, int64_t& out)
{
    char* end = nullptr;
    // Base 0 lets strtoll read the prefix: 0x10 is 16 and 010 is 8. The end pointer must reach the
    // terminator, so 12z is refused.
    out = strtoll(text.c_str(), &end, 0);
    return !text.empty() && *end == 0;
}

} // namespace

bool compile(const std::string& text, std::string& out, std::string& error)
{
    Writer w;
    bool haveSize = false;
    int64_t sizeWord = 0;
    // -1 means no truncate line; the instruction refuses negative numbers, so the two can't be
    // confused.
    int64_t truncateAt = -1;
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
        lineNo++;
        std::vector<std::string> t;
        std::string why;
        auto fail = [&](const std::string& reason) {
            error = "line " + std::to_string(lineNo) + ": " + reason;
            return false;
        };
        if (!tokenize(line, t, why)) return fail(why);
        if (t.empty()) continue;
        const std::string& op = t[0];
        const size_t n = t.size() - 1;
        auto want = [&](size_t count) { return n == count; };
        auto strs = [&](size_t from) {
            for (size_t i = from; i < t.size(); i++)
                if (!w.str(t[i], why)) return false;
            return true;
        };
        int64_t v = 0;
        if (op == "version" || op == "i32") {
            if (!want(1) || !number(t[1], v)) return fail(op + " takes one number");
            w.i32(v);
        } else if (op == "pop") {
            if (!want(0)) return fail("pop takes nothing");
            w.u8(1);
        } else if (op == "property") {
            if (!want(2)) return fail("property KEY VALUE");
            w.u8(3);
            if (!strs(1)) return fail(why);
        } else if (op == "guid_property") {
            if (!want(3)) return fail("guid_property GUID KEY VALUE");
            w.u8(4);
            if (!strs(1)) return fail(why);
        } else if (op == "create") {
            if (!want(2)) return fail("create TYPE GUID");
            w.u8(6);
            if (!strs(1)) return fail(why);
        } else if (op == "remaps") {
            w.u8(7);
            // A bare remaps is allowed and writes a count of 0 with no strings.
            w.i32((int64_t)n);
            if (!strs(1)) return fail(why);
        } else if (op == "typed_property") {
            if (!want(3)) return fail("typed_property KEY VALUE KIND");
            w.u8(8);
            if (!strs(1)) return fail(why);
        } else if (op == "guid_typed_property") {
            if (!want(4)) return fail("guid_typed_property GUID KEY VALUE KIND");
            w.u8(9);
            if (!strs(1)) return fail(why);
        } else if (op == "size") {
            if (!want(1) || !number(t[1], sizeWord)) return fail("size takes one number");
            haveSize = true;
        } else if (op == "op" || op == "u8") {
            if (!want(1) || !number(t[1], v)) return fail(op + " takes one number");
            w.u8((int)v);
        } else if (op == "u16") {
            if (!want(1) || !number(t[1], v)) return fail("u16 takes one number");
            w.u16((int)v);
        } else if (op == "str") {
            if (!want(1)) return fail("str TEXT");
            if (!strs(1)) return fail(why);
        } else if (op == "fill") {
            if (!want(2) || !number(t[1], v) || v < 0 || t[2].size() != 1) return fail("fill N C");
            if (!w.str(std::string((size_t)v, t[2][0]), why)) return fail(why);
        } else if (op == "truncate") {
            if (!want(1) || !number(t[1], truncateAt) || truncateAt < 0) return fail("truncate N");
        } else {
            return fail("unknown instruction '" + op + "'");
        }
    }
    Writer file;
    // The default covers the data but not these four bytes: 10 bytes of data give a size word of
    // 10 and a 14-byte file.
    file.i32(haveSize ? sizeWord : (int64_t)w.data.size());
    out = file.data + w.data;
    // The length test keeps resize from padding a shorter file with zero bytes.
    if (truncateAt >= 0 && (size_t)truncateAt < out.size()) out.resize((size_t)truncateAt);
    return true;
}

} // namespace tqscene
