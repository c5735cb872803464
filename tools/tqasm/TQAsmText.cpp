/*
 * Turns one line of source text into raw tokens and tokens into values, and writes names, strings
 * and storage classes back in a form the same readers accept. Tokens keep their quotes and escapes
 * after splitting, because the scope and quote tests need them; decoding comes last, since a
 * decoded "::" no longer shows whether it was quoted. The writers mirror the readers, so a change
 * to escapes or separators has to be made on both sides. Apart from a constant table the functions
 * share no state, and failures come back as return values.
 */
#include "TQAsmText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace tqasm {

namespace {

// Counting '\r' as blank keeps the carriage return of a CRLF line out of the last token.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct StorageName {
    int value;
    const char* name;
};

// Searched by name when reading and by value when writing, so one entry serves both directions.
const StorageName s_storage[] = {
    {1, "i8"}, {2, "i16"}, {4, "i32"}, {8, "f64"}, {16, "obj"}, {17, "fnptr"}, {18, "ref"},
};

} // namespace

bool tokenizeLine(const std::string& line, std::vector<std::string>& tokens, std::string& error) {
    tokens.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) i++;
        if (i >= line.size() || line[i] == ';') break;
        size_t start = i;
        bool inQuote = false;
        while (i < line.size() && (inQuote || !isBlank(line[i]))) {
            // An escape is stepped over as a pair, so \" does not close the quote. A lone
            // backslash at the end of the line falls through and ends as an unterminated string.
            if (inQuote && line[i] == '\\' && i + 1 < line.size()) {
                i += 2;
                continue;
            }
            // Quotes may open in the middle of a token: a"b c"d is one token.
            if (line[i] == '"') inQuote = !inQuote;
            else if (!inQuote && line[i] == ';') break;
            i++;
        }
        if (inQuote) {
            error = "unterminated string";
            return false;
        }
        tokens.push_back(line.substr(start, i - start));
    }
    return true;
}

bool decodeToken(const std::string& token, std::string& out, std::string& error) {
    out.clear();
    bool inQuote = false;
    for (size_t i = 0; i < token.size(); i++) {
        char c = token[i];
        if (c == '"') {
            inQuote = !inQuote;
            continue;
        }
        if (!inQuote || c != '\\') {
            out += c;
            continue;
        }
        // Leaves the loop with inQuote still set, so a trailing backslash is reported as an
        // unterminated string below.
        if (++i >= token.size()) break;
        switch (token[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            int hi = i + 1 < token.size() ? hexDigit(token[i + 1]) : -1;
            int lo = i + 2 < token.size() ? hexDigit(token[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                error = "\\x needs two hexadecimal digits";
                return false;
            }
            out += (char)(hi * 16 + lo);
            // Stops on the second digit; the loop's own increment moves past it. For \x41 the
            // digits give 4 * 16 + 1 = 65, 'A'.
            i += 2;
            break;
        }
        default:
            error = std::string("unknown escape \\") + token[i];
            return false;
        }
    }
    if (inQuote) {
        error = "unterminated string";
        return false;
    }
    return true;
}

// The first unescaped quote after the opening one must be the last character, so "a"b"c" is
// refused although it starts and ends with quotes.
bool isQuoted(const std::string& token) {
    if (token.size() < 2 || token[0] != '"') return false;
    for (size_t i = 1; i < token.size(); i++) {
        if (token[i] == '\\') {
            i++;
            continue;
        }
        if (token[i] == '"') return i == token.size() - 1;
    }
    return false;
}

// Works on the raw token: "a::b"::c gives 6, the separator after the closing quote, not the one
// inside it.
size_t findScope(const std::string& token) {
    bool inQuote = false;
    for (size_t i = 0; i + 1 < token.size(); i++) {
        if (inQuote && token[i] == '\\') {
            i++;
            continue;
        }
        if (token[i] == '"') inQuote = !inQuote;
        else if (!inQuote && token[i] == ':' && token[i + 1] == ':') return i;
    }
    return std::string::npos;
}

std::string quoteString(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up are copied unchanged instead of comparing as negative and
    // being escaped as control characters.
    for (unsigned char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                snprintf(buf, sizeof(buf), "\\x%02x", c);
                out += buf;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

std::string quoteName(const std::string& name) {
    // A trailing ':' forces quotes because a bare a: followed by ::b would read as a:::b, which
    // findScope splits one character too early.
    bool bare = !name.empty() && name.find("::") == std::string::npos && name[0] != '#' &&
                name.back() != ':';
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7f || c == '"' || c == ';' || c == '\\') bare = false;
    return bare ? name : quoteString(name);
}

bool parseInteger(const std::string& token, int64_t& value) {
    if (token.empty()) return false;
    const char* s = token.c_str();
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') s++;
    if (!*s) return false;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
        if (!*s) return false;
    }
    errno = 0;
    char* end = nullptr;
    // The sign is already stripped, so the magnitude is parsed unsigned and -9223372036854775808
    // still fits. Base 10 is explicit: 010 is ten.
    unsigned long long magnitude = strtoull(s, &end, base);
    // strtoull accepts a sign of its own, so a second one, as in --5, has to be refused here.
    if (errno != 0 || *end != '\0' || *s == '-' || *s == '+') return false;
    if (negative) {
        if (magnitude > (1ull << 63)) return false;
        value = (int64_t)(0 - magnitude);
    } else {
        if (magnitude > (unsigned long long)INT64_MAX) return false;
        value = (int64_t)magnitude;
    }
    return true;
}

bool parseUnsigned64(const std::string& token, uint64_t& value) {
    const char* s = token.c_str();
    // Requiring a leading digit keeps out signs; strtoull would turn -1 into the largest 64-bit
    // value.
    if (!(s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) && !(s[0] >= '0' && s[0] <= '9')) return false;
    errno = 0;
    char* end = nullptr;
    value = strtoull(s, &end, 0);
    return errno == 0 && *end == '\0' && end != s;
}

bool parseDouble(const std::string& token, double& value) {
    if (token.empty()) return false;
    // An 'e' in a hexadecimal token is a digit, not an exponent: 0x1e is left to the integer
    // parsers, while 1e5 is a double.
    bool hex = token.find("0x") != std::string::npos || token.find("0X") != std::string::npos;
    bool looksDouble = token.find('.') != std::string::npos ||
                       (!hex && (token.find('e') != std::string::npos || token.find('E') != std::string::npos));
    const char* s = token.c_str();
    if (*s == '-' || *s == '+') s++;
    if (strcmp(s, "inf") == 0 || strcmp(s, "nan") == 0) looksDouble = true;
    if (!looksDouble || hex) return false;
    errno = 0;
    char* end = nullptr;
    value = strtod(token.c_str(), &end);
    return *end == '\0' && end != token.c_str();
}

bool parseStorageClass(const std::string& token, int& value) {
    for (const StorageName& s : s_storage) {
        if (token == s.name) {
            value = s.value;
            return true;
        }
    }
    int64_t v;
    // Parsed into a local, so `value` is untouched when the token is refused.
    if (!parseInteger(token, v) || v < 0 || v > 0xffff) return false;
    value = (int)v;
    return true;
}

std::string storageClassName(int value) {
    for (const StorageName& s : s_storage)
        if (s.value == value) return s.name;
    // Unnamed values are written as decimal, which parseStorageClass reads back for 0 to 65535.
    return std::to_string(value);
}

int findNameClash(const std::vector<Declaration>& declarations, int& earlier) {
    std::map<std::string, int> first;
    for (int i = 0; i < (int)declarations.size(); i++) {
        const Declaration& d = declarations[i];
        auto found = first.find(d.name);
        if (found == first.end()) {
            first[d.name] = i;
            continue;
        }
        // The map keeps the first index of a name. Earlier repeats got here only as member
        // functions, so checking that one entry covers them all: two member functions f followed
        // by a static variable f return 2 with `earlier` 0.
        if (d.kind == DECL_MEMBER_FUNCTION && declarations[found->second].kind == DECL_MEMBER_FUNCTION) continue;
        earlier = found->second;
        return i;
    }
    return -1;
}

const char* declarationKindName(DeclarationKind kind) {
    switch (kind) {
    case DECL_STATIC_VARIABLE: return "static variable";
    case DECL_MEMBER_VARIABLE: return "member variable";
    case DECL_STATIC_FUNCTION: return "static function";
    // The default also catches any kind added later, so a new one needs its own case.
    default: return "member function";
    }
}

} // namespace tqasm
