/*
 * Assembles script class source into class file bytes in two phases. run() parses every line into
 * variable, function and patch lists and keeps going after mistakes, so that one pass can report
 * many; layout() runs only if none was found. There, encodeFunction() settles counts, places
 * labels and then encodes operands, which still adds entries to the string and pair tables, so
 * those tables are written only after all functions are encoded. Any error sets m_failed, and
 * bytes reach the result only while it is clear.
 */
#include "TQAsm.h"
#include "TQAsmCheck.h"
#include "TQAsmClassFile.h"
#include "TQAsmOpcodes.h"
#include "TQAsmText.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

// Text form to class file. The source is read into a small model first
// (variables, functions and their item lists), then written in one pass in the
// file's order. Strings and pairs are numbered in the order of first use over
// a fixed walk (class name, parent, variable records, function names, then the
// operands of every function in record order), so that the disassembler,
// which prints in that same order, yields text that reassembles to the same
// bytes.

namespace tqasm {

std::string Diagnostic::text() const {
    return file + ":" + std::to_string(line) + ": " + (error ? "error: " : "warning: ") + message;
}

std::string classFilePath(const std::string& className) {
    std::string path;
    bool generic = false;
    for (char c : className) {
        // Set at the first "<" and never cleared, so dots after the closing ">" stay as well:
        // "a.B<c.D>.E" gives "a/B{c.D}.E.tqclass".
        if (c == '<') generic = true;
        if (!generic && c == '.') path += '/';
        else if (c == '<') path += '{';
        else if (c == '>') path += '}';
        else path += c;
    }
    return path + ".tqclass";
}

namespace {

struct SourceVariable {
    int line = 0;
    std::string name, type, declared;
    int storage = 0;
};

// One step of a function body, kept in source order because a label or .line takes its offset from
// what precedes it. Operands stay as text until encoding, since they may name labels defined
// further down. Only INSTRUCTION sets info and only LABEL sets label.
struct SourceItem {
    enum Kind { INSTRUCTION, LABEL, LINE, DEBUG_ENTRY, BYTES } kind = INSTRUCTION;
    int line = 0;
    const OpcodeInfo* info = nullptr;
    std::vector<std::string> operands; // instruction operands, or a directive's arguments
    std::string label;
};

struct SourceFunction {
    int line = 0;
    bool isStatic = false;
    std::string name;
    // -1 means not given; settleCounts() replaces it before anything is encoded.
    int minArgs = -1, maxArgs = -1, params = -1, locals = -1;
    bool returns = false;
    bool native = false;
    std::vector<std::string> localNames;
    // Local index and 64-bit pattern; the index is compared with the local count only in
    // encodeFunction(), as .locals may follow .default.
    std::vector<std::pair<int, uint64_t>> defaults;
    std::vector<SourceItem> tries;     // operands: start, end
    std::vector<std::string> jumpOrder; // .jumptable
    int jumpOrderLine = 0;
    std::vector<SourceItem> items;
};

// Overwrites width bytes at an offset of the finished file, not of a function.
struct Patch {
    int line;
    int64_t offset;
    int width;
    uint64_t value;
};

// Serves one source: run() never resets the lists and tables, so each call of assemble() makes a
// new object. The result is held by reference and must outlive it.
class Assembler {
public:
    Assembler(const std::string& fileName, AssemblyResult& result) : m_file(fileName), m_result(result) {}

    void run(const std::string& source);

private:
    // ---- diagnostics
    void error(int line, const std::string& message) { add(line, true, message); }
    void warning(int line, const std::string& message) { add(line, false, message); }
    void add(int line, bool isError, const std::string& message) {
        Diagnostic d;
        d.file = m_file;
        d.line = line;
        d.error = isError;
        d.message = message;
        m_result.diagnostics.push_back(d);
        if (isError) m_failed = true;
    }

    // ---- parsing
    void parseLine(int line, std::vector<std::string>& tokens);
    void parseDirective(int line, const std::vector<std::string>& tokens);
    void parseFunctionDirective(int line, const std::vector<std::string>& tokens);
    void parseVariable(int line, const std::vector<std::string>& tokens, bool isStatic);
    bool name(int line, const std::string& token, std::string& out);
    bool integer(int line, const std::string& token, int64_t lo, int64_t hi, int64_t& out, const char* what);
    bool value64(int line, const std::string& token, uint64_t& out);
    bool requireRaw(int line, const char* what);
    bool argCount(int line, const std::vector<std::string>& tokens, size_t lo, size_t hi);

    // ---- tables
    uint32_t internString(const std::string& s);
    uint32_t internPair(const std::string& first, const std::string& second);

    // ---- encoding
    struct FunctionLabels {
        std::map<std::string, int> labels;   // label -> bytecode offset
        int codeLength = 0;
        std::vector<int64_t> jumpTargets;    // the jump table, by index
        std::map<std::string, int> jumpIndex; // label -> its jump table index
    };
    void settleCounts(SourceFunction& f);
    FunctionLabels layoutLabels(const SourceFunction& f);
    void encodeBody(const SourceFunction& f, const FunctionLabels& labels, ByteWriter& code, ByteWriter& debug,
                    int& debugCount, std::vector<CheckLine>& lines);
    void encodeFunction(SourceFunction& f, FunctionRecord& rec, std::vector<uint8_t>& region);
    bool encodeOperand(const SourceFunction& f, const SourceItem& item, int index, uint8_t kind, bool class8,
                       const std::map<std::string, int>& jumpIndex, const std::vector<int64_t>& jumpTargets,
                       ByteWriter& out);
    bool rawIndex(int line, const std::string& token, int64_t lo, int64_t hi, int64_t& out);
    bool reference(int line, const std::string& token, std::string& cls, std::string& member, bool needMember);
    void checkCurrentClassRef(int line, uint8_t kind, const std::string& cls, const std::string& member);
    bool position(int line, const std::string& token, const std::map<std::string, int>& labels, int64_t& out);
    void checkNames();
    std::vector<uint8_t> layout();

    std::string m_file;
    AssemblyResult& m_result;
    bool m_failed = false;
    // Checks made while parsing see this flag as it stands on their line, so .raw must come before
    // the directives that need it. Checks made during layout, such as for "#" indexes, see the
    // final value.
    bool m_raw = false;

    std::string m_className;
    int m_classLine = 0;
    std::string m_parent;
    bool m_hasParent = false;
    int m_version = CLASS_VERSION;
    int64_t m_truncate = -1;
    std::vector<Patch> m_patches;
    std::vector<SourceVariable> m_statics, m_members;
    std::vector<SourceFunction> m_functions;
    // Points into m_functions, which would invalidate it by growing. That cannot happen while it
    // is set: parseLine() then sends every directive to parseFunctionDirective(), which refuses a
    // nested .function.
    SourceFunction* m_current = nullptr;

    // The position in the vector is the index written to the file; the map next to it finds the
    // index of a known entry. Both must change together.
    std::vector<std::string> m_strings;
    std::map<std::string, uint32_t> m_stringIndex;
    std::vector<std::pair<uint32_t, uint32_t>> m_pairs;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> m_pairIndex;
};

// ----------------------------------------------------------------- parsing

bool Assembler::requireRaw(int line, const char* what) {
    if (m_raw) return true;
    error(line, std::string(what) + " is only allowed after .raw");
    return false;
}

bool Assembler::argCount(int line, const std::vector<std::string>& tokens, size_t lo, size_t hi) {
    size_t n = tokens.size() - 1;
    if (n >= lo && n <= hi) return true;
    error(line, tokens[0] + " takes " +
                    (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
                    " argument(s), got " + std::to_string(n));
    return false;
}

bool Assembler::name(int line, const std::string& token, std::string& out) {
    std::string err;
    if (!decodeToken(token, out, err)) {
        error(line, err);
        return false;
    }
    return true;
}

// Both bounds are inclusive. out is already overwritten when the range check fails, so callers
// must go by the result and not by the value.
bool Assembler::integer(int line, const std::string& token, int64_t lo, int64_t hi, int64_t& out,
                        const char* what) {
    if (!parseInteger(token, out)) {
        error(line, std::string("expected ") + what + ", got '" + token + "'");
        return false;
    }
    if (out < lo || out > hi) {
        error(line, std::string(what) + " " + token + " out of range " + std::to_string(lo) + ".." +
                        std::to_string(hi));
        return false;
    }
    return true;
}

// Returns a bit pattern, whatever the token's form. The unsigned attempt is for values the signed
// parse refuses, and the double comes last so that a token readable as an integer is stored as
// one: the double 1.0 becomes 0x3ff0000000000000, the integer 1 just 1.
bool Assembler::value64(int line, const std::string& token, uint64_t& out) {
    int64_t i;
    double d;
    if (parseInteger(token, i)) {
        out = (uint64_t)i;
        return true;
    }
    if (parseUnsigned64(token, out)) return true;
    if (parseDouble(token, d)) {
        memcpy(&out, &d, sizeof(d));
        return true;
    }
    error(line, "expected a 64-bit integer or double, got '" + token + "'");
    return false;
}

void Assembler::parseVariable(int line, const std::vector<std::string>& tokens, bool isStatic) {
    if (!argCount(line, tokens, 3, 4)) return;
    SourceVariable v;
    v.line = line;
    int storage = 0;
    if (!name(line, tokens[1], v.name) || !name(line, tokens[2], v.type)) return;
    if (!parseStorageClass(tokens[3], storage)) {
        error(line, "unknown storage class '" + tokens[3] + "' (i8 i16 i32 f64 obj fnptr ref)");
        return;
    }
    // requireRaw() is reached only for a number outside the list, and reports the error itself.
    // The variable is added at the end, so a refused line adds nothing.
    if (storage != 1 && storage != 2 && storage != 4 && storage != 8 && storage != 16 && storage != 17 &&
        storage != 18 && !requireRaw(line, "a storage class other than 1, 2, 4, 8, 16, 17, 18"))
        return;
    v.storage = storage;
    v.declared = v.type;
    if (tokens.size() > 4 && !name(line, tokens[4], v.declared)) return;
    (isStatic ? m_statics : m_members).push_back(v);
}

void Assembler::parseDirective(int line, const std::vector<std::string>& tokens) {
    const std::string& d = tokens[0];
    if (d == ".raw") {
        if (argCount(line, tokens, 0, 0)) m_raw = true;
        m_result.raw = true;
    } else if (d == ".class") {
        if (!argCount(line, tokens, 1, 1)) return;
        // Line numbers start at 1, so a nonzero m_classLine doubles as the mark that .class was
        // seen. It is set before the name is decoded, so a bad name does not also cause a missing
        // .class error.
        if (m_classLine) {
            error(line, "one class per file: .class already given on line " + std::to_string(m_classLine));
            return;
        }
        m_classLine = line;
        name(line, tokens[1], m_className);
    } else if (d == ".extends") {
        if (!argCount(line, tokens, 1, 1)) return;
        m_hasParent = name(line, tokens[1], m_parent);
    } else if (d == ".version") {
        int64_t v;
        // The whole unsigned range is taken and kept in an int; layout() casts it back, so
        // 0xffffffff is stored as -1 and written as ff ff ff ff.
        if (requireRaw(line, ".version") && argCount(line, tokens, 1, 1) &&
            integer(line, tokens[1], 0, 0xffffffffll, v, "version"))
            m_version = (int)(uint32_t)v;
    } else if (d == ".truncate") {
        int64_t v;
        if (requireRaw(line, ".truncate") && argCount(line, tokens, 1, 1) &&
            integer(line, tokens[1], 0, INT32_MAX, v, "length"))
            m_truncate = v;
    } else if (d == ".patch") {
        if (!requireRaw(line, ".patch") || !argCount(line, tokens, 3, 3)) return;
        Patch p;
        p.line = line;
        const std::string& w = tokens[2];
        p.width = w == "u8" ? 1 : w == "u16" ? 2 : w == "u32" ? 4 : w == "u64" ? 8 : 0;
        if (!p.width) {
            error(line, "patch width must be u8, u16, u32 or u64");
            return;
        }
        // The offset can be compared with the file size only in layout(), once that size is known.
        if (integer(line, tokens[1], 0, INT32_MAX, p.offset, "offset") && value64(line, tokens[3], p.value))
            m_patches.push_back(p);
    } else if (d == ".static" || d == ".member") {
        parseVariable(line, tokens, d == ".static");
    } else if (d == ".function") {
        if (!argCount(line, tokens, 2, 2)) return;
        if (tokens[1] != "static" && tokens[1] != "member") {
            error(line, ".function needs 'static' or 'member', got '" + tokens[1] + "'");
            return;
        }
        // The function is opened before its name is decoded, so a bad name gives one error and the
        // body still parses inside a function.
        m_functions.emplace_back();
        m_current = &m_functions.back();
        m_current->line = line;
        m_current->isStatic = tokens[1] == "static";
        name(line, tokens[2], m_current->name);
    } else {
        error(line, "unknown directive " + d + (m_current ? "" : " outside a function"));
    }
}

void Assembler::parseFunctionDirective(int line, const std::vector<std::string>& tokens) {
    SourceFunction& f = *m_current;
    const std::string& d = tokens[0];
    int64_t v, w;
    if (d == ".end") {
        if (argCount(line, tokens, 0, 0)) m_current = nullptr;
    } else if (d == ".args") {
        if (!argCount(line, tokens, 1, 2) || !integer(line, tokens[1], 0, 0xffff, v, "argument count")) return;
        // A single number is both bounds: ".args 2" means exactly 2. The fields are set only after
        // both numbers pass, so settleCounts() can test minArgs alone.
        w = v;
        if (tokens.size() > 2 && !integer(line, tokens[2], 0, 0xffff, w, "argument count")) return;
        f.minArgs = (int)v;
        f.maxArgs = (int)w;
    } else if (d == ".params") {
        // Raw mode takes any 32-bit count, so a damaged file prints and
        // reassembles as it is.
        if (argCount(line, tokens, 1, 1) &&
            integer(line, tokens[1], m_raw ? INT32_MIN : 0, INT32_MAX, v, "parameter count"))
            f.params = (int)v;
    } else if (d == ".locals") {
        if (tokens.size() < 2) {
            error(line, ".locals needs a count");
            return;
        }
        if (!integer(line, tokens[1], 0, 0xffff, v, "local count")) return;
        f.locals = (int)v;
        f.localNames.clear();
        // A name's place is its local index: ".locals 3 a b" names locals 0 and 1 and leaves 2 to
        // be used by number.
        for (size_t i = 2; i < tokens.size(); i++) {
            std::string n;
            if (name(line, tokens[i], n)) f.localNames.push_back(n);
        }
        if ((int64_t)f.localNames.size() > v) error(line, "more local names than locals");
    } else if (d == ".returns") {
        if (argCount(line, tokens, 0, 0)) f.returns = true;
    } else if (d == ".native") {
        if (argCount(line, tokens, 0, 0)) f.native = true;
    } else if (d == ".default") {
        uint64_t value;
        if (argCount(line, tokens, 2, 2) && integer(line, tokens[1], 0, 0xffff, v, "local") &&
            value64(line, tokens[2], value))
            f.defaults.push_back({(int)v, value});
    } else if (d == ".try") {
        if (!argCount(line, tokens, 2, 2)) return;
        SourceItem t;
        t.line = line;
        t.operands = {tokens[1], tokens[2]};
        f.tries.push_back(t);
    } else if (d == ".jumptable") {
        f.jumpOrder.assign(tokens.begin() + 1, tokens.end());
        f.jumpOrderLine = line;
    } else if (d == ".line") {
        // Checked here, so encodeBody() can parse the same token again without testing the result.
        if (!argCount(line, tokens, 1, 1) || !integer(line, tokens[1], 0, 0xffff, v, "line")) return;
        SourceItem item;
        item.kind = SourceItem::LINE;
        item.line = line;
        item.operands = {tokens[1]};
        f.items.push_back(item);
    } else if (d == ".debugentry") {
        if (!argCount(line, tokens, 2, 3)) return;
        SourceItem item;
        item.kind = SourceItem::DEBUG_ENTRY;
        item.line = line;
        item.operands.assign(tokens.begin() + 1, tokens.end());
        f.items.push_back(item);
    } else if (d == ".byte") {
        if (!requireRaw(line, ".byte") || !argCount(line, tokens, 1, 1u << 20)) return;
        SourceItem item;
        item.kind = SourceItem::BYTES;
        item.line = line;
        for (size_t i = 1; i < tokens.size(); i++) {
            // Signed and unsigned spellings are both taken and normalised: -1 is stored as "255".
            // One operand per byte is what layoutLabels() counts on for offsets.
            if (!integer(line, tokens[i], -128, 255, v, "byte")) return;
            item.operands.push_back(std::to_string(v & 0xff));
        }
        f.items.push_back(item);
    } else if (d == ".function" || d == ".static" || d == ".member" || d == ".class" || d == ".extends") {
        error(line, d + " inside function '" + f.name + "' (missing .end)");
    } else {
        error(line, "unknown directive " + d);
    }
}

void Assembler::parseLine(int line, std::vector<std::string>& tokens) {
    // Labels: "name:" in front of the line, possibly followed by an instruction.
    while (!tokens.empty() && tokens[0].size() > 1 && tokens[0].back() == ':' &&
           findScope(tokens[0]) == std::string::npos && tokens[0][0] != '"') {
        if (!m_current) {
            error(line, "label outside a function");
            return;
        }
        // The loop takes several labels in front of one instruction; they all get the same offset.
        // Tokens with a scope mark or an opening quote are left for the code below, so a reference
        // is not cut at its colon.
        SourceItem item;
        item.kind = SourceItem::LABEL;
        item.line = line;
        item.label = tokens[0].substr(0, tokens[0].size() - 1);
        m_current->items.push_back(item);
        tokens.erase(tokens.begin());
    }
    if (tokens.empty()) return;
    if (tokens[0][0] == '.') {
        if (m_current) parseFunctionDirective(line, tokens);
        else parseDirective(line, tokens);
        return;
    }
    if (!m_current) {
        error(line, "instruction '" + tokens[0] + "' outside a function");
        return;
    }
    const OpcodeInfo* info = opcodeByName(tokens[0].c_str());
    if (!info) {
        error(line, "unknown mnemonic '" + tokens[0] + "'");
        return;
    }
    // Checking the count here lets layoutLabels() and encodeOperand() index operands by the
    // instruction's format without a bounds check.
    int n = operandCount(info->format);
    if ((int)tokens.size() - 1 != n) {
        error(line, std::string(info->name) + " takes " + std::to_string(n) + " operand(s), got " +
                        std::to_string(tokens.size() - 1));
        return;
    }
    SourceItem item;
    item.kind = SourceItem::INSTRUCTION;
    item.line = line;
    item.info = info;
    item.operands.assign(tokens.begin() + 1, tokens.end());
    m_current->items.push_back(item);
}

// ----------------------------------------------------------------- tables

uint32_t Assembler::internString(const std::string& s) {
    auto it = m_stringIndex.find(s);
    if (it != m_stringIndex.end()) return it->second;
    uint32_t index = (uint32_t)m_strings.size();
    m_strings.push_back(s);
    m_stringIndex[s] = index;
    return index;
}

// Pairs hold string indexes, so a new pair can add up to two strings. This is why the string table
// keeps growing while operands are encoded.
uint32_t Assembler::internPair(const std::string& first, const std::string& second) {
    std::pair<uint32_t, uint32_t> key(internString(first), internString(second));
    auto it = m_pairIndex.find(key);
    if (it != m_pairIndex.end()) return it->second;
    uint32_t index = (uint32_t)m_pairs.size();
    m_pairs.push_back(key);
    m_pairIndex[key] = index;
    return index;
}

// ----------------------------------------------------------------- operands

bool Assembler::rawIndex(int line, const std::string& token, int64_t lo, int64_t hi, int64_t& out) {
    if (!requireRaw(line, "a '#' index operand")) return false;
    // Drops the "#": "#5" writes index 5 as given, without a look at whether the table has such an
    // entry.
    return integer(line, token.substr(1), lo, hi, out, "index");
}

// Splits Class::name at the scope mark. An empty class part stands for the current class, so "::x"
// in class A gives A and x, while a token without a mark is a class name alone and gives an empty
// member.
bool Assembler::reference(int line, const std::string& token, std::string& cls, std::string& member,
                          bool needMember) {
    size_t scope = findScope(token);
    if (scope == std::string::npos) {
        if (needMember) {
            error(line, "expected Class::name, got '" + token + "'");
            return false;
        }
        member.clear();
        return name(line, token, cls);
    }
    if (!name(line, token.substr(0, scope), cls) || !name(line, token.substr(scope + 2), member)) return false;
    if (cls.empty()) cls = m_className;
    if (member.empty()) {
        error(line, "empty member name in '" + token + "'");
        return false;
    }
    return true;
}

// Only the current class's own declarations are known here; a name it does not
// declare may still be inherited, so only a clash of kinds is reported.
void Assembler::checkCurrentClassRef(int line, uint8_t kind, const std::string& cls, const std::string& member) {
    if (cls != m_className || m_raw) return;
    auto declared = [&](const std::vector<SourceVariable>& list) {
        for (const SourceVariable& v : list)
            if (v.name == member) return true;
        return false;
    };
    auto declaredFunction = [&](bool isStatic) {
        for (const SourceFunction& f : m_functions)
            if (f.isStatic == isStatic && f.name == member) return true;
        return false;
    };
    if (kind == OPND_MEMBER && !declared(m_members) && declared(m_statics))
        error(line, "'" + member + "' is a static variable, not a member variable");
    else if (kind == OPND_STATIC && !declared(m_statics) && declared(m_members))
        error(line, "'" + member + "' is a member variable, not a static variable");
    else if (kind == OPND_VIRTUAL && !declaredFunction(false) && declaredFunction(true))
        error(line, "'" + member + "' is a static function; virtual calls need a member function");
}

// Writes the whole operand or nothing: each error return comes before the first write, which lets
// encodeBody() pad a failed operand to its full width. settleCounts() and layoutLabels() must have
// run, as f.locals and the jump index are read here.
bool Assembler::encodeOperand(const SourceFunction& f, const SourceItem& item, int index, uint8_t kind,
                              bool class8, const std::map<std::string, int>& jumpIndex,
                              const std::vector<int64_t>& jumpTargets, ByteWriter& out) {
    const std::string& token = item.operands[index];
    int line = item.line;
    int64_t v = 0;
    bool isRawIndex = !token.empty() && token[0] == '#';
    switch (kind) {
    case OPND_I8:
        // Some opcodes use an 8-bit operand for an element storage class; a value above 255 would
        // not fit the byte.
        if (class8) {
            int storage;
            if (!parseStorageClass(token, storage) || storage > 255) {
                error(line, "expected an element storage class (i8 i16 i32 f64 obj fnptr ref), got '" + token + "'");
                return false;
            }
            out.u8(storage);
            return true;
        }
        // The range spans both readings of a byte, signed from -128 and unsigned up to 255; the
        // 16-bit and 32-bit cases do the same.
        if (!integer(line, token, -128, 255, v, "8-bit value")) return false;
        out.u8((uint32_t)v);
        return true;
    case OPND_I16:
        if (!integer(line, token, -32768, 65535, v, "16-bit value")) return false;
        out.u16((uint32_t)v);
        return true;
    case OPND_I32:
        if (!integer(line, token, INT32_MIN, UINT32_MAX, v, "32-bit value")) return false;
        out.u32((uint32_t)v);
        return true;
    case OPND_I64: {
        uint64_t bits;
        if (!value64(line, token, bits)) return false;
        out.u64(bits);
        return true;
    }
    case OPND_ARGC:
        if (!integer(line, token, 0, 255, v, "argument count")) return false;
        out.u8((uint32_t)v);
        return true;
    case OPND_STRING: {
        if (isRawIndex) {
            if (!rawIndex(line, token, 0, 0xffff, v)) return false;
        } else {
            std::string text;
            if (!isQuoted(token)) {
                error(line, "expected a string literal in double quotes, got '" + token + "'");
                return false;
            }
            if (!name(line, token, text)) return false;
            v = internString(text);
        }
        out.u16((uint32_t)v);
        return true;
    }
    case OPND_PAIR:
    case OPND_VIRTUAL:
    case OPND_MEMBER:
    case OPND_STATIC: {
        if (isRawIndex) {
            if (!rawIndex(line, token, 0, 0xffff, v)) return false;
        } else {
            // A quoted token is allowed only for a pair, where a class name may stand alone; the
            // other kinds need a member.
            if (isQuoted(token) && kind != OPND_PAIR) {
                error(line, "expected Class::name, got the string " + token);
                return false;
            }
            std::string cls, member;
            if (!reference(line, token, cls, member, kind != OPND_PAIR)) return false;
            // reference() has put in the current class where nothing stood before the scope mark,
            // so this catches an empty bare class name, or a raw source whose own class name is
            // empty.
            if (cls.empty()) {
                error(line, "empty class name in '" + token + "'");
                return false;
            }
            checkCurrentClassRef(line, kind, cls, member);
            v = internPair(cls, member);
        }
        out.u16((uint32_t)v);
        return true;
    }
    case OPND_JUMP: {
        if (isRawIndex) {
            if (!rawIndex(line, token, -32768, 65535, v)) return false;
        } else {
            // Writes the jump table index but checks the distance too. out is the function's own
            // bytecode, so its size is this operand's offset: an opcode at 10 with its operand at
            // 11 and a target at 50 gives a distance of 39.
            auto it = jumpIndex.find(token);
            if (it == jumpIndex.end()) {
                error(line, "undefined label '" + token + "'");
                return false;
            }
            v = it->second;
            // Linking replaces the index by the distance from this operand
            // to the target, in 16 signed bits.
            int64_t distance = jumpTargets[(size_t)v] - (int64_t)out.bytes.size();
            if (distance < INT16_MIN || distance > INT16_MAX) {
                error(line, "jump to '" + token + "' spans " + std::to_string(distance) +
                                " bytes; linked jumps reach -32768..32767");
                return false;
            }
        }
        out.u16((uint32_t)v);
        return true;
    }
    case OPND_LOCAL8:
    case OPND_LOCAL16: {
        // The interpreter reads 16-bit local operands as signed.
        int64_t hi = kind == OPND_LOCAL8 ? 255 : m_raw ? 65535 : INT16_MAX;
        bool named = false;
        for (size_t i = 0; i < f.localNames.size(); i++) {
            if (f.localNames[i] == token) {
                v = (int64_t)i;
                named = true;
            }
        }
        if (!named && !integer(line, token, 0, hi, v, "local index")) return false;
        // integer() has already checked a number, so this catches a named local: the one at index
        // 300 cannot go into 8 bits.
        if (v > hi) {
            error(line, "local '" + token + "' does not fit an 8-bit local operand");
            return false;
        }
        if (v >= f.locals && !m_raw) {
            error(line, "local " + std::to_string(v) + " is not below the local count " + std::to_string(f.locals));
            return false;
        }
        if (kind == OPND_LOCAL8) out.u8((uint32_t)v);
        else out.u16((uint32_t)v);
        return true;
    }
    default:
        error(line, "operand format byte " + std::to_string(kind) + " is not known");
        return false;
    }
}

// A position operand (.try bounds, .jumptable entries, .debugentry offsets): a
// label or a bytecode offset.
bool Assembler::position(int line, const std::string& token, const std::map<std::string, int>& labels,
                         int64_t& out) {
    // Labels come first, so a label spelled like a number hides that offset. A number is passed on
    // without a range check; encodeFunction() applies its own to try bounds.
    auto it = labels.find(token);
    if (it != labels.end()) {
        out = it->second;
        return true;
    }
    if (parseInteger(token, out)) return true;
    error(line, "undefined label '" + token + "'");
    return false;
}

// ----------------------------------------------------------------- functions

// Argument bounds, parameters and locals default from each other: a plain
// function takes exactly its parameters, and its locals are its parameters.
void Assembler::settleCounts(SourceFunction& f) {
    int line = f.line;
    // The order of these lines matters, since each reads what the one before settled. ".args 1 3"
    // alone gives 3 parameters and 3 locals; a member function with no counts gets 1 of each, its
    // receiver.
    if (f.minArgs < 0) f.minArgs = f.maxArgs = f.params >= 0 ? f.params : (f.isStatic ? 0 : 1);
    if (f.params < 0) f.params = f.maxArgs;
    if (f.locals < 0) f.locals = f.params;
    // The rules below hold minArgs <= maxArgs <= params <= locals; raw mode skips them, so counts
    // that disagree can be written.
    if (m_raw) return;
    if (f.minArgs > f.maxArgs) error(line, "minimum argument count above the maximum");
    if (f.maxArgs > f.params) error(line, "maximum argument count above the parameter count");
    if (f.params > f.locals) error(line, "parameter count above the local count");
    if (!f.isStatic && f.minArgs < 1) error(line, "a member function takes at least its receiver");
    if (f.native && !f.items.empty()) error(line, "a native function has no body");
    if (!f.native && f.items.empty()) error(line, "function '" + f.name + "' has no body (add .native?)");
}

// Label positions, then the jump table: the .jumptable entries in their
// order, then every other label that a jump names, in definition order (so
// targets ascend).
Assembler::FunctionLabels Assembler::layoutLabels(const SourceFunction& f) {
    FunctionLabels out;
    std::vector<std::string> order;
    int offset = 0;
    // The whole body is measured before a jump is looked at, since jumps may go forward. .line and
    // .debugentry items take no code bytes and leave the offset alone.
    for (const SourceItem& item : f.items) {
        if (item.kind == SourceItem::LABEL) {
            if (out.labels.count(item.label)) error(item.line, "label '" + item.label + "' defined twice");
            // A label's offset is that of the next byte of code, or the code length when nothing
            // follows.
            out.labels[item.label] = offset;
            order.push_back(item.label);
        } else if (item.kind == SourceItem::INSTRUCTION) {
            offset += instructionLength(item.info->format);
        } else if (item.kind == SourceItem::BYTES) {
            offset += (int)item.operands.size();
        }
    }
    out.codeLength = offset;

    for (const std::string& token : f.jumpOrder) {
        int64_t target;
        if (!position(f.jumpOrderLine, token, out.labels, target)) continue;
        // Each resolved entry takes a table slot, even a number or a repeat, but jumps use a
        // label's first slot: ".jumptable a a 20" gives three targets, and a jump to a uses index
        // 0.
        if (out.labels.count(token) && !out.jumpIndex.count(token)) out.jumpIndex[token] = (int)out.jumpTargets.size();
        out.jumpTargets.push_back(target);
    }
    std::set<std::string> jumpedTo;
    for (const SourceItem& item : f.items) {
        if (item.kind != SourceItem::INSTRUCTION) continue;
        for (int i = 0; i < operandCount(item.info->format); i++)
            if (operandByte(item.info->format, i) == OPND_JUMP) jumpedTo.insert(item.operands[i]);
    }
    for (const std::string& label : order) {
        // Labels that nothing jumps to get no slot, and those already placed by .jumptable keep
        // theirs. With ".jumptable b" and jumps to a and b, b is 0 and a is 1 even when a is
        // defined first.
        if (jumpedTo.count(label) && !out.jumpIndex.count(label)) {
            out.jumpIndex[label] = (int)out.jumpTargets.size();
            out.jumpTargets.push_back(out.labels[label]);
        }
    }
    return out;
}

// The bytecode and the debug table, with each instruction's source line for
// the stack height check.
void Assembler::encodeBody(const SourceFunction& f, const FunctionLabels& labels, ByteWriter& code, ByteWriter& debug,
                           int& debugCount, std::vector<CheckLine>& lines) {
    // Must write as many bytes per item as layoutLabels() counted, or the label offsets and jump
    // targets no longer match the code.
    for (const SourceItem& item : f.items) {
        switch (item.kind) {
        case SourceItem::LABEL:
            break;
        case SourceItem::LINE: {
            int64_t srcLine = 0;
            parseInteger(item.operands[0], srcLine);
            // The entry stores the offset in 16 bits. It is the current code size, which is where
            // the next instruction starts.
            if (code.bytes.size() > 0xffff) error(item.line, "debug entry offset beyond 65535");
            debug.u16((uint32_t)code.bytes.size());
            debug.u16((uint32_t)srcLine);
            debug.u32(0);
            debugCount++;
            break;
        }
        case SourceItem::DEBUG_ENTRY: {
            int64_t at = 0, srcLine = 0, extra = 0;
            // The offset is given by the source instead of being taken from the code position. A
            // break here leaves the switch without an entry, but the error already fails the
            // assembly.
            if (!position(item.line, item.operands[0], labels.labels, at) ||
                !integer(item.line, item.operands[1], 0, 0xffff, srcLine, "line"))
                break;
            if (item.operands.size() > 2 && !integer(item.line, item.operands[2], 0, UINT32_MAX, extra, "value"))
                break;
            debug.u16((uint32_t)at);
            debug.u16((uint32_t)srcLine);
            debug.u32((uint32_t)extra);
            debugCount++;
            break;
        }
        case SourceItem::BYTES:
            lines.push_back({(int)code.bytes.size(), item.line});
            for (const std::string& b : item.operands) code.u8((uint32_t)std::stoi(b));
            break;
        case SourceItem::INSTRUCTION: {
            // Recorded before the opcode is written, so it is the instruction's start offset; the
            // checks use it to name a source line.
            lines.push_back({(int)code.bytes.size(), item.line});
            code.u8(item.info->op);
            for (int i = 0; i < operandCount(item.info->format); i++) {
                uint8_t kind = operandByte(item.info->format, i);
                bool class8 = (item.info->class8Mask >> i) & 1;
                // The low four bits of the kind are the operand's width in bytes, so a failed
                // 16-bit operand becomes two zeros.
                if (!encodeOperand(f, item, i, kind, class8, labels.jumpIndex, labels.jumpTargets, code)) {
                    // Keep the offsets right for later diagnostics.
                    code.zeros(kind & 0x0f);
                }
            }
            break;
        }
        }
    }
}

// The function's data region: local defaults, bytecode, exception, debug and
// jump tables, in that order.
void Assembler::encodeFunction(SourceFunction& f, FunctionRecord& rec, std::vector<uint8_t>& region) {
    // Must come first: encoding checks local indexes against the settled count, and the defaults
    // array is sized by it.
    settleCounts(f);
    FunctionLabels labels = layoutLabels(f);

    ByteWriter code, debug;
    std::vector<CheckLine> lines;
    int debugCount = 0;
    encodeBody(f, labels, code, debug, debugCount, lines);

    ByteWriter exceptions;
    std::vector<int> handlers;
    for (const SourceItem& t : f.tries) {
        int64_t start = 0, end = 0;
        if (!position(t.line, t.operands[0], labels.labels, start) ||
            !position(t.line, t.operands[1], labels.labels, end))
            continue;
        if (!m_raw && (start > end || end > labels.codeLength || start < 0 || end > 0xffff))
            error(t.line, "try range " + std::to_string(start) + ".." + std::to_string(end) + " is not within the code");
        exceptions.u16((uint32_t)start);
        exceptions.u16((uint32_t)end);
        // The end offset doubles as the handler's start, so checkCodeShape() gets it as a handler
        // and the file entry needs just two 16-bit values.
        handlers.push_back((int)end);
    }

    ByteWriter jumps;
    for (int64_t target : labels.jumpTargets) {
        jumps.u16(0); // mark: verification fills it in
        jumps.u16(0); // height
        jumps.u32((uint32_t)target);
    }

    // One 64-bit slot per local, parameters included, and zero where no .default is given. Of two
    // defaults for one local the later wins.
    std::vector<uint64_t> defaults((size_t)f.locals, 0);
    for (const auto& d : f.defaults) {
        if (d.first >= f.locals) error(f.line, "default for local " + std::to_string(d.first) + " beyond the locals");
        else defaults[d.first] = d.second;
    }

    // After an error the code may hold zero padding in place of operands, so checking it would
    // give misleading messages. The flag covers the whole class, so an error in an earlier
    // function skips the checks here too.
    if (!m_failed && !f.native) {
        std::vector<CheckEntry> entries;
        for (int64_t t : labels.jumpTargets) entries.push_back({(int)t});
        std::vector<CheckMessage> messages;
        // Stack height findings are only warnings; the shape check that follows gives errors and
        // is left out in raw mode.
        checkStackHeights(code.bytes, entries, lines, messages);
        for (const CheckMessage& m : messages)
            warning(m.line ? m.line : f.line, "in '" + f.name + "': " + m.text);
        if (!m_raw) {
            messages.clear();
            checkCodeShape(code.bytes, entries, handlers, f.locals, lines, messages);
            for (const CheckMessage& m : messages)
                error(m.line ? m.line : f.line, "in '" + f.name + "': " + m.text);
        }
    }

    ByteWriter data;
    for (uint64_t d : defaults) data.u64(d);
    data.raw(code.bytes.data(), code.bytes.size());
    data.raw(exceptions.bytes.data(), exceptions.bytes.size());
    data.raw(debug.bytes.data(), debug.bytes.size());
    data.raw(jumps.bytes.data(), jumps.bytes.size());

    rec.minArgs = (uint16_t)f.minArgs;
    rec.maxArgs = (uint16_t)f.maxArgs;
    rec.returns = f.returns ? 1 : 0;
    // The region's size follows from the counts: 8 bytes per local, the code, 4 per try, 8 per
    // debug entry and 8 per jump. With 2 locals, 10 code bytes, 1 try, 3 debug entries and 1 jump
    // that is 16 + 10 + 4 + 24 + 8 = 62.
    rec.dataLength = (int32_t)data.bytes.size();
    rec.params = f.params;
    rec.locals = f.locals;
    rec.codeLength = labels.codeLength;
    rec.exceptionCount = (int32_t)f.tries.size();
    rec.debugCount = debugCount;
    rec.jumpCount = (int32_t)labels.jumpTargets.size();
    region = data.bytes;
}

// ----------------------------------------------------------------- layout

// One record per name: see findNameClash. Reported at the later declaration.
void Assembler::checkNames() {
    struct Line {
        int line;
        Declaration declaration;
    };
    // Runs parallel to declarations: an index from findNameClash() is used in both, so each
    // removal must be made in both.
    std::vector<Line> all;
    for (const SourceVariable& v : m_statics) all.push_back({v.line, {v.name, DECL_STATIC_VARIABLE}});
    for (const SourceVariable& v : m_members) all.push_back({v.line, {v.name, DECL_MEMBER_VARIABLE}});
    for (const SourceFunction& f : m_functions)
        all.push_back({f.line, {f.name, f.isStatic ? DECL_STATIC_FUNCTION : DECL_MEMBER_FUNCTION}});
    // The list is gathered by kind, so it is sorted by line to make the later entry the later one
    // in the source.
    std::stable_sort(all.begin(), all.end(), [](const Line& a, const Line& b) { return a.line < b.line; });
    std::vector<Declaration> declarations;
    for (const Line& l : all) declarations.push_back(l.declaration);
    int earlier = -1;
    for (;;) {
        int at = findNameClash(declarations, earlier);
        if (at < 0) return;
        const Declaration& d = declarations[at];
        const Declaration& e = declarations[earlier];
        if (d.kind == e.kind)
            error(all[at].line, std::string(declarationKindName(d.kind)) + " '" + d.name + "' defined twice");
        else
            error(all[at].line, "'" + d.name + "' is both a " + declarationKindName(e.kind) + " (line " +
                                    std::to_string(all[earlier].line) + ") and a " + declarationKindName(d.kind) +
                                    "; a class has one member per name");
        // Report each clash once: drop the later declaration and look again.
        declarations.erase(declarations.begin() + at);
        all.erase(all.begin() + at);
    }
}

std::vector<uint8_t> Assembler::layout() {
    // String 0 is the empty string, so that a root class's parent index 0
    // names no class.
    internString("");
    uint32_t nameIndex = internString(m_className);
    uint32_t parentIndex = m_hasParent ? internString(m_parent) : 0;

    std::vector<VariableRecord> vars;
    // The header stores only the two counts, so a reader tells static from member variables by
    // their order; the functions below follow the same scheme.
    for (const std::vector<SourceVariable>* list : {&m_statics, &m_members}) {
        for (const SourceVariable& v : *list) {
            VariableRecord r;
            r.name = internString(v.name);
            r.type = internString(v.type);
            r.declared = internString(v.declared);
            r.storage = (uint16_t)v.storage;
            vars.push_back(r);
        }
    }

    // Record order: static functions, then member functions.
    std::vector<SourceFunction*> order;
    for (SourceFunction& f : m_functions)
        if (f.isStatic) order.push_back(&f);
    int staticFunctions = (int)order.size();
    for (SourceFunction& f : m_functions)
        if (!f.isStatic) order.push_back(&f);

    if (!m_raw) checkNames();

    std::vector<FunctionRecord> funcs(order.size());
    // All function names go in before the first body is encoded; encoding interns operands, and
    // mixing the two would change the numbering that the walk fixes.
    for (size_t i = 0; i < order.size(); i++) funcs[i].name = internString(order[i]->name);

    std::vector<uint8_t> codeArea;
    for (size_t i = 0; i < order.size(); i++) {
        std::vector<uint8_t> region;
        encodeFunction(*order[i], funcs[i], region);
        // Relative to the code area, not to the file: regions of 62 and 40 bytes get offsets 0 and
        // 62.
        funcs[i].dataOffset = (int32_t)codeArea.size();
        codeArea.insert(codeArea.end(), region.begin(), region.end());
    }

    // Tested after encoding, when the tables have reached their full size. Operands hold a table
    // index in 16 bits.
    if (m_pairs.size() > 0xffff || m_strings.size() > 0xffff)
        error(m_classLine, "more than 65535 strings or pairs: operands cannot reach them");

    size_t stringBytes = 0;
    for (const std::string& s : m_strings) stringBytes += s.size();

    ByteWriter out;
    out.zeros(HEADER_SIZE);
    out.put(HDR_VERSION, (uint32_t)m_version, 4);
    out.put(HDR_NAME, nameIndex, 4);
    out.put(HDR_PARENT, parentIndex, 4);
    out.put(HDR_STATIC_VARS, m_statics.size(), 4);
    out.put(HDR_MEMBER_VARS, m_members.size(), 4);
    out.put(HDR_STATIC_FUNCS, (uint32_t)staticFunctions, 4);
    out.put(HDR_MEMBER_FUNCS, order.size() - staticFunctions, 4);
    out.put(HDR_PAIRS, m_pairs.size(), 4);
    out.put(HDR_STRINGS, m_strings.size(), 4);
    out.put(HDR_STRING_BYTES, stringBytes, 4);
    out.put(HDR_CODE_BYTES, codeArea.size(), 4);

    // A variable record is 16 bytes and a function record 44; the order and width of each field
    // are the file format, so changing one breaks readers.
    for (const VariableRecord& r : vars) {
        out.u32(r.name);
        out.u32(r.type);
        out.u32(r.declared);
        out.u16(r.reserved);
        out.u16(r.storage);
    }
    for (const FunctionRecord& r : funcs) {
        out.u32(r.name);
        out.u16(r.minArgs);
        out.u16(r.maxArgs);
        out.u16(r.returns);
        out.u16(r.reserved);
        out.u32((uint32_t)r.dataOffset);
        out.u32((uint32_t)r.dataLength);
        out.u32((uint32_t)r.params);
        out.u32((uint32_t)r.locals);
        out.u32((uint32_t)r.codeLength);
        out.u32((uint32_t)r.exceptionCount);
        out.u32((uint32_t)r.debugCount);
        out.u32((uint32_t)r.jumpCount);
    }
    // All lengths come first, then all text without separators: "", "ab" and "c" give 0, 2, 1 and
    // then "abc".
    for (const std::string& s : m_strings) out.u32((uint32_t)s.size());
    for (const std::string& s : m_strings) out.raw(s.data(), s.size());
    for (const auto& p : m_pairs) {
        out.u32(p.first);
        out.u32(p.second);
    }
    out.raw(codeArea.data(), codeArea.size());

    // Patches work on the complete file and so can reach the header and tables too. They apply in
    // source order, so on overlap the later one wins.
    for (const Patch& p : m_patches) {
        // 64-bit arithmetic keeps the sum from overflowing. In a 100-byte file a u32 at 96 fits,
        // since 96 + 4 is 100, and one at 97 does not.
        if (p.offset + p.width > (int64_t)out.bytes.size()) {
            error(p.line, "patch at " + std::to_string(p.offset) + " beyond the file (" +
                              std::to_string(out.bytes.size()) + " bytes)");
            continue;
        }
        out.put((size_t)p.offset, p.value, p.width);
    }
    // Comes after the patches, so their offsets refer to the uncut file. A length above the size
    // adds nothing.
    if (m_truncate >= 0 && (size_t)m_truncate < out.bytes.size()) out.bytes.resize((size_t)m_truncate);
    return out.bytes;
}

void Assembler::run(const std::string& source) {
    std::istringstream in(source);
    std::string text;
    int line = 0;
    std::vector<std::string> tokens;
    while (std::getline(in, text)) {
        line++;
        std::string err;
        // A line that cannot be split is skipped and the rest still read, so later mistakes are
        // reported as well.
        if (!tokenizeLine(text, tokens, err)) {
            error(line, err);
            continue;
        }
        parseLine(line, tokens);
    }
    if (m_current) error(m_current->line, "function '" + m_current->name + "' has no .end");
    if (!m_classLine) error(line, "no .class line");
    else if (m_className.empty() && !m_raw) error(m_classLine, "empty class name");
    // layout() relies on items that parsing accepted, so it must not run after an error.
    if (m_failed) return;

    std::vector<uint8_t> bytes = layout();
    m_result.className = m_className;
    // Tested again because layout() reports errors of its own, such as undefined labels; the bytes
    // are then dropped.
    if (m_failed) return;
    m_result.bytes = bytes;
    m_result.ok = true;
}

} // namespace

AssemblyResult assemble(const std::string& source, const std::string& fileName) {
    AssemblyResult result;
    Assembler assembler(fileName, result);
    assembler.run(source);
    return result;
}

} // namespace tqasm
