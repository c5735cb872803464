// The shader file writer. Reading order: the text source (header directives,
// sections, includes), the parameter table scanned from the GLSL
// declarations, the variants, then the bytes.

#include "TQShaderWriter.h"
#include "common/TQToolFile.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

namespace tqshader {
namespace {

// ---------------------------------------------------------------------------
// The file layout, written from the format's byte tables.

constexpr size_t kFeatureNameField = 64; // NUL-terminated name
constexpr size_t kParamEntry = 64;       // type byte, then a 63-byte name field
constexpr size_t kParamNameField = 63;
constexpr int kMaxFeatures = 31;         // masks are 32-bit signed
// This is also why version 0 stops at 15 features: 2^15 is 32768, while 2^16 is 65536, one too
// many.
constexpr int kMaxVariants = 65535;      // the count is 16-bit

// Parameter kinds: the low 4 bits of a type byte. Bits 6-7 carry the sampler
// mode.
enum Kind {
    // scan records a vertex input under this kind whatever its GLSL type; uniforms take theirs
    // from uniformKinds.
    ATTRIBUTE = 1,
    SAMPLER_2D = 2,
    SAMPLER_CUBE = 3,
    FLOAT = 4,
    VEC2 = 5,
    VEC3 = 6,
    VEC4 = 7,
    MAT4 = 8,
    SAMPLER_3D = 9,
    SAMPLER_2D_ARRAY = 10,
};

// Takes a bare kind, so the caller masks the type byte with 0xF first. The sampler kinds are 2, 3,
// 9 and 10, not one run, so a range test would not do.
bool isSampler(int kind)
{
    return kind == SAMPLER_2D || kind == SAMPLER_CUBE || kind == SAMPLER_3D || kind == SAMPLER_2D_ARRAY;
}

// GLSL uniform types and the kind each is recorded as. The kind table has no
// integer kind; integer and boolean uniforms are set by name like floats.
const std::map<std::string, int>& uniformKinds()
{
    // Shadow samplers share the kind of their plain form. A uniform whose type has no row here
    // makes scan fail, so a shader that uses a new type needs a row first.
    static const std::map<std::string, int> kinds = {
        {"float", FLOAT},
        {"int", FLOAT},
        {"bool", FLOAT},
        {"vec2", VEC2},
        {"vec3", VEC3},
        {"vec4", VEC4},
        {"mat4", MAT4},
        {"sampler2D", SAMPLER_2D},
        {"sampler2DShadow", SAMPLER_2D},
        {"samplerCube", SAMPLER_CUBE},
        {"samplerCubeShadow", SAMPLER_CUBE},
        {"sampler3D", SAMPLER_3D},
        {"sampler2DArray", SAMPLER_2D_ARRAY},
        {"sampler2DArrayShadow", SAMPLER_2D_ARRAY},
    };
    return kinds;
}

// Names usable in `param` directives beside plain numbers.
const std::map<std::string, int>& kindNames()
{
    // int and bool have no entry here: 'param int x' falls through to number() and fails there.
    static const std::map<std::string, int> names = {
        {"attribute", ATTRIBUTE}, {"sampler2D", SAMPLER_2D}, {"samplerCube", SAMPLER_CUBE},
        {"float", FLOAT},         {"vec2", VEC2},            {"vec3", VEC3},
        {"vec4", VEC4},           {"mat4", MAT4},            {"sampler3D", SAMPLER_3D},
        {"sampler2DArray", SAMPLER_2D_ARRAY},
    };
    return names;
}

// The values go into bits 6-7 of the type byte, so 0 to 3 is the whole range.
const std::map<std::string, int>& samplerModes()
{
    static const std::map<std::string, int> modes = {
        {"linear", 0}, {"nearest", 1}, {"mipmap", 2}, {"keep", 3},
    };
    return modes;
}

// ---------------------------------------------------------------------------
// Errors

struct Failure {
    std::string text;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& message)
{
    throw Failure{file + ":" + std::to_string(line) + ": error: " + message};
}

// A place inside a section: lines count from the section's first line, with
// its includes expanded.
struct Where {
    const std::string& file;
    const char* section;
    [[noreturn]] void fail(int line, const std::string& message) const
    {
        throw Failure{file + ": " + section + " line " + std::to_string(line) + ": error: " + message};
    }
};

// ---------------------------------------------------------------------------
// The parsed source

struct Param {
    int type;         // the whole type byte
    std::string name;
    int line;         // where it was declared, for messages
};

// Raw-mode overrides of header fields, written as given.
struct VariantOverride {
    // The has flags mark which fields were set, because an override may be any number, -1
    // included.
    long long params = -1, size = -1, table = -1, vertex = -1, fragment = -1;
    bool hasParams = false, hasSize = false, hasTable = false, hasVertex = false, hasFragment = false;
};

struct Poke {
    bool inVariant;
    int variant;
    long long offset; // negative: from the end
    int value;
    int line;
};

struct Source {
    std::string file;
    bool raw = false;
    // Stays 0 without a version line, and bytesOf then writes one variant per feature combination.
    int version = 0;
    std::vector<std::string> features;
    bool hasMask = false;
    long long mask = 0;
    bool hasVariants = false;
    long long variants = 0;
    std::string glsl = "330";
    std::map<std::string, std::pair<int, int>> modes; // name -> (mode, line)
    std::vector<Param> explicitParams;

    std::string common, vertex, fragment;
    bool seen[3] = {false, false, false};

    // raw mode
    std::map<std::string, long long> headerOverrides;
    // Keyed by variant index, which is checked at the end of bytesOf, once the variant count is
    // known.
    std::map<int, VariantOverride> variantOverrides;
    std::vector<Poke> pokes;
    bool hasTruncate = false;
    long long truncate = 0;
};

// Splits a header or marker line at blanks after dropping a // comment. Section bodies don't pass
// through here, so their comments stay in the shader.
std::vector<std::string> words(const std::string& line)
{
    std::string text = line.substr(0, line.find("//"));
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// Reads decimal, 0x and 0b numbers with an optional sign, or throws. The prefix is stripped by
// hand, so a leading zero stays decimal: 010 is 10, -0x10 is -16 and 0b101 is 5.
long long number(const Source& s, int line, const std::string& text)
{
    const char* p = text.c_str();
    bool negative = *p == '-';
    if (negative || *p == '+') ++p;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        base = 2;
        p += 2;
    }
    char* end = nullptr;
    // Catches an empty text, a bare sign and a bare 0x, for which strtoll would return 0 with end
    // at the terminator.
    if (!*p) fail(s.file, line, "expected a number, got '" + text + "'");
    long long v = strtoll(p, &end, base);
    if (*end) fail(s.file, line, "expected a number, got '" + text + "'");
    return negative ? -v : v;
}

// A number stands for the whole type byte, mode bits included: 130 is 0x82, kind 2 (sampler2D)
// with mode 2 (mipmap).
int kindOf(const Source& s, int line, const std::string& text)
{
    auto it = kindNames().find(text);
    if (it != kindNames().end()) return it->second;
    long long v = number(s, line, text);
    if (v < 0 || v > 255) fail(s.file, line, "a type byte is 0 to 255");
    return (int)v;
}

// The flag is read as each directive is met, so the raw line has to come before the lines that
// need it.
void rawOnly(const Source& s, int line, const std::string& what)
{
    if (!s.raw) fail(s.file, line, "'" + what + "' needs raw mode (a 'raw' line first)");
}

// Handles one header line; w is not empty, because parse skips blank lines. Checks that need the
// whole header, such as the mask against the features, wait for bytesOf.
void headerDirective(Source& s, int line, const std::vector<std::string>& w)
{
    const std::string& d = w[0];
    auto want = [&](size_t n) {
        if (w.size() != n) fail(s.file, line, "'" + d + "' takes " + std::to_string(n - 1) + " argument(s)");
    };
    if (d == "raw") {
        want(1);
        s.raw = true;
    } else if (d == "version") {
        want(2);
        s.version = (int)number(s, line, w[1]);
        if (s.version != 0 && s.version != 1) fail(s.file, line, "version is 0 or 1 (raw mode: 'set version')");
    } else if (d == "feature") {
        want(2);
        // Raw mode may fill the 64-byte field completely, which leaves no NUL after the name.
        size_t limit = s.raw ? kFeatureNameField : kFeatureNameField - 1;
        if (w[1].size() > limit) fail(s.file, line, "feature name longer than " + std::to_string(limit) + " bytes");
        for (const std::string& f : s.features)
            if (f == w[1]) fail(s.file, line, "feature '" + w[1] + "' named twice");
        s.features.push_back(w[1]);
    } else if (d == "mask") {
        want(2);
        s.hasMask = true;
        s.mask = number(s, line, w[1]);
    } else if (d == "variants") {
        want(2);
        s.hasVariants = true;
        s.variants = number(s, line, w[1]);
    } else if (d == "glsl") {
        if (w.size() < 2) fail(s.file, line, "'glsl' takes the #version text");
        s.glsl = w[1];
        for (size_t i = 2; i < w.size(); ++i) s.glsl += " " + w[i];
    } else if (d == "mode") {
        want(3);
        auto it = samplerModes().find(w[2]);
        int mode = it != samplerModes().end() ? it->second : (int)number(s, line, w[2]);
        if (mode < 0 || mode > 3) fail(s.file, line, "a sampler mode is 0 to 3");
        // Just noted here: the sections are not read yet, so parameters() applies the mode after
        // scanning them. A second line for the same name replaces the first.
        s.modes[w[1]] = {mode, line};
    } else if (d == "param") {
        want(3);
        int type = kindOf(s, line, w[1]);
        if (!s.raw) {
            // Bits 4 and 5 belong to neither kind nor mode and must be 0: 0x42 passes as a
            // sampler2D with mode 1, 0x52 does not.
            int kind = type & 0xF;
            if (kind < ATTRIBUTE || kind > SAMPLER_2D_ARRAY || (type & 0x30))
                fail(s.file, line, "invalid parameter type " + std::to_string(type) + " (raw mode writes any)");
            if (w[2].size() > kParamNameField - 1) fail(s.file, line, "parameter name longer than 62 bytes");
        }
        s.explicitParams.push_back({type, w[2], line});
    } else if (d == "set") {
        rawOnly(s, line, d);
        if (w.size() == 3) {
            static const char* keys[] = {"version", "feature_count", "variant_count", "mask"};
            bool known = false;
            for (const char* k : keys) known = known || w[1] == k;
            if (!known) fail(s.file, line, "unknown header field '" + w[1] + "'");
            // Changes the header's bytes, not the variants: bytesOf still builds those from the
            // version, mask and variants directives.
            s.headerOverrides[w[1]] = number(s, line, w[2]);
        } else if (w.size() == 5 && w[1] == "variant") {
            int v = (int)number(s, line, w[2]);
            long long value = number(s, line, w[4]);
            // Creates the entry on first use, so several lines can set different fields of one
            // variant.
            VariantOverride& o = s.variantOverrides[v];
            if (w[3] == "params") o.params = value, o.hasParams = true;
            else if (w[3] == "size") o.size = value, o.hasSize = true;
            else if (w[3] == "table") o.table = value, o.hasTable = true;
            else if (w[3] == "vertex") o.vertex = value, o.hasVertex = true;
            else if (w[3] == "fragment") o.fragment = value, o.hasFragment = true;
            else fail(s.file, line, "unknown variant field '" + w[3] + "'");
        } else {
            fail(s.file, line, "'set' takes a header field and a value, or 'variant I field value'");
        }
    } else if (d == "poke") {
        rawOnly(s, line, d);
        if (w.size() == 3) s.pokes.push_back({false, 0, number(s, line, w[1]), (int)number(s, line, w[2]), line});
        else if (w.size() == 5 && w[1] == "variant")
            s.pokes.push_back({true, (int)number(s, line, w[2]), number(s, line, w[3]), (int)number(s, line, w[4]), line});
        else fail(s.file, line, "'poke' takes [variant I] OFFSET BYTE");
    } else if (d == "truncate") {
        rawOnly(s, line, d);
        want(2);
        s.hasTruncate = true;
        s.truncate = number(s, line, w[1]);
    } else {
        fail(s.file, line, "unknown directive '" + d + "'");
    }
}

// ---------------------------------------------------------------------------
// Includes

std::string folderOf(const std::string& path)
{
    // A path without a slash lies in the current folder. The result has no trailing slash; expand
    // adds one.
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The name of an `#include "name"` line, or empty.
std::string includeName(const std::string& line)
{
    size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line.compare(p, 8, "#include") != 0) return "";
    size_t open = line.find('"', p + 8);
    size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    // A lone quote marks an #include without a usable name. It can't clash with a real name, which
    // ends before the next quote.
    if (close == std::string::npos || close == open + 1) return "\"";
    return line.substr(open + 1, close - open - 1);
}

struct Includer {
    const std::vector<std::string>& dirs;
    std::vector<std::string>& dependencies;

    // Returns the text with its #include lines replaced by the files' contents, recursively.
    // firstLine is the number of the text's first line within file, so an error inside a section
    // points at the real line.
    std::string expand(const std::string& text, const std::string& file, int firstLine, int depth)
    {
        // This also stops a file that includes itself, directly or through others; nothing else
        // tracks the files being expanded.
        if (depth > 16) fail(file, firstLine, "includes nested more than 16 deep");
        std::istringstream in(text);
        std::string out, line;
        for (int n = firstLine; std::getline(in, line); ++n) {
            std::string name = includeName(line);
            if (name.empty()) {
                out += line + "\n";
                continue;
            }
            if (name == "\"") fail(file, n, "#include takes a quoted file name");
            std::string found, body;
            // The including file's own folder comes first, then dirs in order, and the first
            // readable file wins. For an include inside lib/a.glsl the first folder is lib, not
            // that of the main source.
            std::vector<std::string> candidates = {folderOf(file) + "/" + name};
            for (const std::string& d : dirs) candidates.push_back(d + "/" + name);
            for (const std::string& c : candidates) {
                if (tqtool::readFile(c, body)) {
                    found = c;
                    break;
                }
            }
            if (found.empty()) fail(file, n, "cannot find include \"" + name + "\"");
            // Noted before its own includes are expanded, so a parent precedes its children; a
            // file included twice is listed twice.
            dependencies.push_back(found);
            out += expand(body, found, 1, depth + 1);
        }
        return out;
    }
};

// Works in two states. While section is null, lines are header directives; after a marker they
// gather in body until the next marker or the end of the text, when closeSection expands the
// includes and stores the result.
Source parse(const std::string& text, const std::string& file, const std::vector<std::string>& dirs,
             std::vector<std::string>& dependencies)
{
    Source s;
    s.file = file;
    std::istringstream in(text);
    std::string line;
    std::string* section = nullptr;
    int sectionLine = 0;
    std::string body;
    Includer includer{dirs, dependencies};
    auto closeSection = [&] {
        if (section) *section = includer.expand(body, file, sectionLine, 0);
        body.clear();
    };
    for (int n = 1; std::getline(in, line); ++n) {
        // A marker needs its @ in the first column. Included files can't switch sections, because
        // expansion works on a body that already has its target.
        if (!line.empty() && line[0] == '@') {
            closeSection();
            std::vector<std::string> w = words(line);
            static const char* names[] = {"@common", "@vertex", "@fragment"};
            std::string* targets[] = {&s.common, &s.vertex, &s.fragment};
            section = nullptr;
            for (int i = 0; i < 3; ++i) {
                if (w.size() == 1 && w[0] == names[i]) {
                    if (s.seen[i]) fail(file, n, std::string(names[i]) + " given twice");
                    s.seen[i] = true;
                    section = targets[i];
                }
            }
            if (!section) fail(file, n, "unknown section '" + line + "' (@common, @vertex, @fragment)");
            sectionLine = n + 1;
            continue;
        }
        if (section) {
            body += line + "\n";
            continue;
        }
        std::vector<std::string> w = words(line);
        if (!w.empty()) headerDirective(s, n, w);
    }
    // The last section has no marker after it, so it is stored here.
    closeSection();
    if (!s.seen[1] || !s.seen[2]) fail(file, 1, "a shader needs a @vertex and a @fragment section");
    return s;
}

// ---------------------------------------------------------------------------
// Parameters from the declarations

std::string withoutComments(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
            out += '\n';
        } else if (text.compare(i, 2, "/*") == 0) {
            size_t end = text.find("*/", i + 2);
            // end becomes the index of the closing slash, which the loop's ++i then steps over. An
            // unterminated comment runs to the end of the text.
            end = end == std::string::npos ? text.size() : end + 1;
            for (size_t j = i; j < end; ++j)
                if (text[j] == '\n') out += '\n';
            i = end;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Token {
    std::string text;
    int line;
};

// Global-scope statements of a stage, as tokens. Preprocessor lines are
// dropped, so a declaration inside a feature's #ifdef still counts: the
// variants without the feature simply do not have it.
std::vector<std::vector<Token>> statements(const std::string& glsl)
{
    std::vector<std::vector<Token>> out;
    std::vector<Token> current;
    // depth counts open braces and parentheses, so the semicolons in a function body don't end a
    // statement.
    int depth = 0, line = 1;
    bool lineStart = true;
    std::string text = withoutComments(glsl);
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (isspace((unsigned char)c)) {
            ++i;
            continue;
        }
        // lineStart survives leading blanks, so an indented directive is dropped too.
        if (lineStart && c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        lineStart = false;
        if (isalnum((unsigned char)c) || c == '_') {
            size_t j = i;
            while (j < text.size() && (isalnum((unsigned char)text[j]) || text[j] == '_')) ++j;
            current.push_back({text.substr(i, j - i), line});
            i = j;
            continue;
        }
        current.push_back({std::string(1, c), line});
        ++i;
        if (c == '{' || c == '(') ++depth;
        // A stray closer is ignored; a negative depth would keep later statements from ending at
        // their semicolons.
        if ((c == '}' || c == ')') && depth > 0) --depth;
        // A closing brace ends a statement by itself, since a function has no semicolon after it.
        // The lone ; after a struct becomes a statement of its own, which scan skips.
        if (depth == 0 && (c == ';' || c == '}')) {
            out.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// Words that scan steps over on both sides of the storage word: in 'flat in highp vec4 c' these
// are flat and highp.
bool isQualifier(const std::string& t)
{
    static const char* qualifiers[] = {"highp", "mediump", "lowp", "flat", "smooth", "noperspective", "centroid",
                                       "invariant", "const"};
    for (const char* q : qualifiers)
        if (t == q) return true;
    return false;
}

// Adds p unless its name is known, so a uniform declared in both stages gets one entry, the first,
// provided the kinds agree; mode bits are not compared. fail must throw, or a name that is too
// long would still be stored.
template <class Fail>
void addParam(std::vector<Param>& params, const Param& p, Fail fail)
{
    for (const Param& q : params) {
        if (q.name != p.name) continue;
        if ((q.type & 0xF) != (p.type & 0xF)) fail(p.line, "'" + p.name + "' declared with two kinds");
        return;
    }
    if (p.name.size() > kParamNameField - 1) fail(p.line, "parameter name '" + p.name + "' longer than 62 bytes");
    params.push_back(p);
}

// Scans the uniform declarations of a stage (and its attributes, for the
// vertex stage) into params.
void scan(const Where& where, const std::string& glsl, bool vertexStage, std::vector<Param>& params)
{
    auto fail = [&](int line, const std::string& message) { where.fail(line, message); };
    for (const std::vector<Token>& st : statements(glsl)) {
        size_t i = 0;
        if (i < st.size() && st[i].text == "layout") {
            int depth = 0;
            for (++i; i < st.size(); ++i) {
                if (st[i].text == "(") ++depth;
                // Counting nested parentheses ends the skip at the layout's own closing one, with
                // i on the word after it.
                if (st[i].text == ")" && --depth == 0) {
                    ++i;
                    break;
                }
            }
        }
        while (i < st.size() && isQualifier(st[i].text)) ++i;
        if (i >= st.size()) continue;
        std::string storage = st[i].text;
        // In a fragment shader, in marks a value from the previous stage, not an attribute.
        // @common is scanned with vertexStage false, so inputs declared there are not recorded.
        bool attribute = vertexStage && (storage == "attribute" || storage == "in");
        if (storage != "uniform" && !attribute) continue;
        for (++i; i < st.size() && isQualifier(st[i].text);) ++i;
        // A type and a name must follow. This passes over 'layout(...) uniform;', which sets
        // defaults and declares no name.
        if (i + 1 >= st.size()) continue;
        const Token& type = st[i++];
        int kind = ATTRIBUTE;
        if (!attribute) {
            auto it = uniformKinds().find(type.text);
            if (it == uniformKinds().end())
                fail(type.line, "uniform type '" + type.text + "' has no parameter kind");
            // Reached just for a type that was found, since fail throws.
            kind = it->second;
        }
        // One or more names, each maybe an array, maybe initialised.
        while (i < st.size()) {
            // For 'uniform float a[3], b = 1.0;' the first pass takes a and stops at the comma,
            // the second takes b and stops at the semicolon. Both become FLOAT; the array size and
            // initial value are not recorded.
            const Token& name = st[i];
            if (!(isalpha((unsigned char)name.text[0]) || name.text[0] == '_'))
                fail(name.line, "cannot read the declaration of a " + type.text);
            addParam(params, {kind, name.text, name.line}, fail);
            int depth = 0;
            for (++i; i < st.size(); ++i) {
                const std::string& t = st[i].text;
                if (t == "(" || t == "[" || t == "{") ++depth;
                if (t == ")" || t == "]" || t == "}") --depth;
                // A comma inside brackets separates no names: in 'vec2 p = vec2(1.0, 2.0), q' the
                // first one is at depth 1 and is passed over, so q is the next name.
                if (depth == 0 && (t == "," || t == ";")) break;
            }
            ++i;
        }
    }
}

// The order built here is the order of the table in the file: common, vertex, fragment, then param
// lines. Modes come last because they may name a parameter that a param line added.
std::vector<Param> parameters(const Source& s)
{
    std::vector<Param> params;
    scan(Where{s.file, "@common"}, s.common, false, params);
    scan(Where{s.file, "@vertex"}, s.vertex, true, params);
    scan(Where{s.file, "@fragment"}, s.fragment, false, params);
    auto headerFail = [&](int line, const std::string& message) { fail(s.file, line, message); };
    for (const Param& p : s.explicitParams) {
        // Raw mode appends the entry as given, so duplicate names and conflicting kinds reach the
        // file.
        if (s.raw) params.push_back(p);
        else addParam(params, p, headerFail);
    }
    for (const auto& m : s.modes) {
        bool found = false;
        for (Param& p : params) {
            // The loop goes on after a match, since raw mode can hold a name more than once.
            if (p.name != m.first) continue;
            if (!isSampler(p.type & 0xF)) fail(s.file, m.second.second, "'" + m.first + "' is not a sampler");
            // Replaces bits 6-7 and keeps the rest: a sampler2D (2) with mode mipmap (2) becomes 2
            // | 0x80 = 130.
            p.type = (p.type & 0x3F) | (m.second.first << 6);
            found = true;
        }
        if (!found) fail(s.file, m.second.second, "no sampler named '" + m.first + "'");
    }
    return params;
}

// ---------------------------------------------------------------------------
// Bytes

void putU16(std::vector<uint8_t>& out, uint32_t v)
{
    // Low byte first, with higher bits dropped: 0x1234 is written as 34 12.
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

// Writes exactly size bytes: a short text is padded with zeros, and one that fills the field gets
// no terminator.
void putField(std::vector<uint8_t>& out, const std::string& text, size_t size)
{
    for (size_t i = 0; i < size; ++i) out.push_back(i < text.size() ? (uint8_t)text[i] : 0);
}

std::string variantSource(const Source& s, uint32_t features, const std::string& stage)
{
    // GLSL wants #version ahead of other code, so the defines follow it, and the common text can
    // already test them. With features A and B and the bits 10 in binary, just '#define B 1' is
    // added.
    std::string out = "#version " + s.glsl + "\n";
    for (size_t i = 0; i < s.features.size(); ++i)
        if (features & (1u << i)) out += "#define " + s.features[i] + " 1\n";
    return out + s.common + stage;
}

// Lays out one variant's data: the parameter table, then the two sources, each ending in a NUL.
// The offsets count from the start of this block, so two parameters of 64 bytes put the vertex
// source at 128.
std::vector<uint8_t> variantData(const Source& s, const std::vector<Param>& params, uint32_t features,
                                 uint32_t* vertexOffset, uint32_t* fragmentOffset)
{
    std::vector<uint8_t> data;
    for (const Param& p : params) {
        data.push_back((uint8_t)p.type);
        putField(data, p.name, kParamNameField);
    }
    *vertexOffset = (uint32_t)data.size();
    std::string vertex = variantSource(s, features, s.vertex);
    data.insert(data.end(), vertex.begin(), vertex.end());
    data.push_back(0);
    *fragmentOffset = (uint32_t)data.size();
    std::string fragment = variantSource(s, features, s.fragment);
    data.insert(data.end(), fragment.begin(), fragment.end());
    data.push_back(0);
    return data;
}

long long headerField(const Source& s, const char* key, long long computed)
{
    auto it = s.headerOverrides.find(key);
    return it == s.headerOverrides.end() ? computed : it->second;
}

// start and size bound the bytes an offset may reach: the whole file or one variant's data. With
// size 100, offset -1 is byte 99 and offset 100 is refused.
void poke(const Source& s, std::vector<uint8_t>& bytes, size_t start, size_t size, const Poke& p)
{
    long long at = p.offset < 0 ? (long long)size + p.offset : p.offset;
    if (at < 0 || at >= (long long)size) fail(s.file, p.line, "poke offset outside the bytes");
    bytes[start + (size_t)at] = (uint8_t)p.value;
}

// Settles the variant count and mask, then writes the header, the feature names and a record with
// its data for each variant. Pokes and the cut work on finished bytes, so their order at the end
// matters.
std::vector<uint8_t> bytesOf(const Source& s)
{
    int featureCount = (int)s.features.size();
    long long variantCount, mask;
    if (s.version == 0) {
        if (s.hasMask || s.hasVariants) fail(s.file, 1, "'mask' and 'variants' are for version 1");
        if (featureCount > 15) fail(s.file, 1, "version 0 writes 2^F variants: at most 15 features");
        // The variant index is the feature set itself: 3 features give 8 variants, and variant 5
        // has features 0 and 2.
        variantCount = 1LL << featureCount;
        mask = -1;
    } else {
        if (featureCount > kMaxFeatures) fail(s.file, 1, "at most 31 features");
        // Without a mask line each feature takes part: 3 features give mask 7 and, by default, 8
        // variants.
        mask = s.hasMask ? s.mask : (featureCount ? (1LL << featureCount) - 1 : 0);
        if (mask < 0 || (featureCount < 31 && mask >= (1LL << featureCount)))
            fail(s.file, 1, "the mask names features the shader does not have");
        variantCount = s.hasVariants ? s.variants : mask + 1;
        // v & mask can be as high as mask, so a variant with that index must exist. Together with
        // the 65535 limit this keeps the mask at 65534 or less.
        if (variantCount <= mask) fail(s.file, 1, "version 1 needs more variants than its mask");
    }
    // In version 1 the default mask passes this limit from 16 features on (65536 variants), so
    // such a shader needs a mask line that names fewer bits.
    if (variantCount > kMaxVariants) fail(s.file, 1, "more than 65535 variants");
    std::vector<Param> params = parameters(s);
    if (params.size() > 0xFFFF) fail(s.file, 1, "more than 65535 parameters");

    std::vector<uint8_t> out;
    const char magic[8] = {'T', 'Q', 'S', 'H', 'A', 'D', 'E', 'R'};
    out.insert(out.end(), magic, magic + 8);
    long long version = headerField(s, "version", s.version);
    putU32(out, (uint32_t)version);
    putU16(out, (uint32_t)headerField(s, "feature_count", featureCount));
    putU16(out, (uint32_t)headerField(s, "variant_count", variantCount));
    // The overridden version decides whether the mask word is present, while the variants below
    // still follow s.version.
    if (version == 1) putU32(out, (uint32_t)headerField(s, "mask", mask));
    for (const std::string& f : s.features) putField(out, f, kFeatureNameField);

    for (long long v = 0; v < variantCount; ++v) {
        // Bits outside the mask are ignored: with mask 5, variant 3 gets 3 & 5 = 1, the same
        // sources as variant 1.
        uint32_t features = s.version == 0 ? (uint32_t)v : (uint32_t)(v & mask);
        uint32_t vertexOffset = 0, fragmentOffset = 0;
        std::vector<uint8_t> data = variantData(s, params, features, &vertexOffset, &fragmentOffset);
        VariantOverride o;
        auto it = s.variantOverrides.find((int)v);
        if (it != s.variantOverrides.end()) o = it->second;
        // A 20-byte record precedes the data: two zero bytes, the 16-bit parameter count and four
        // 32-bit words. Overrides alter these fields but not the data that follows.
        putU16(out, 0);
        putU16(out, (uint32_t)(o.hasParams ? o.params : (long long)params.size()));
        putU32(out, (uint32_t)(o.hasSize ? o.size : (long long)data.size()));
        putU32(out, (uint32_t)(o.hasTable ? o.table : 0));
        putU32(out, (uint32_t)(o.hasVertex ? o.vertex : vertexOffset));
        putU32(out, (uint32_t)(o.hasFragment ? o.fragment : fragmentOffset));
        // Taken after the record, so variant pokes count from the data block; 'set variant' is the
        // way to change the record.
        size_t start = out.size();
        out.insert(out.end(), data.begin(), data.end());
        for (const Poke& p : s.pokes)
            if (p.inVariant && p.variant == v) poke(s, out, start, data.size(), p);
    }
    // Whole-file pokes wait for the last variant because negative offsets need the full length.
    // They therefore win over a variant poke on the same byte.
    for (const Poke& p : s.pokes) {
        if (!p.inVariant) poke(s, out, 0, out.size(), p);
        else if (p.variant < 0 || p.variant >= variantCount) fail(s.file, p.line, "no such variant");
    }
    if (s.hasTruncate) {
        // Runs after the pokes, so their offsets refer to the uncut file. truncate -1 drops the
        // last byte; a length past the end is refused, so the file can't grow.
        long long keep = s.truncate < 0 ? (long long)out.size() + s.truncate : s.truncate;
        if (keep < 0 || keep > (long long)out.size()) fail(s.file, 1, "truncate outside the file");
        out.resize((size_t)keep);
    }
    // A bad index matched no variant in the loop and would otherwise go unnoticed. Failing this
    // late is fine, since the throw discards the bytes.
    for (const auto& o : s.variantOverrides)
        if (o.first < 0 || o.first >= variantCount) fail(s.file, 1, "'set variant' names no such variant");
    return out;
}

} // namespace

WriteResult write(const std::string& source, const std::string& fileName, const std::vector<std::string>& includeDirs)
{
    WriteResult r;
    // Failure is the one exception handled here; others, such as a failed allocation, pass to the
    // caller. Dependencies gathered before an error stay in the result.
    try {
        Source s = parse(source, fileName, includeDirs, r.dependencies);
        r.bytes = bytesOf(s);
        r.ok = true;
    } catch (const Failure& f) {
        r.bytes.clear();
        r.error = f.text;
    }
    return r;
}

} // namespace tqshader
