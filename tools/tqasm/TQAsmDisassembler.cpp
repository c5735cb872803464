/*
 * Turns the bytes of a class file into assembler text in two stages. The first reads and validates
 * the whole file into an image and gives up with an error on bad lengths, counts or string
 * indices, so that the second can index strings and sections without checking again. The second
 * prints the class, its variables and its functions while collecting notes and a flag for raw
 * mode. Both are complete only at the end, so the lines that depend on them are put in front of
 * the finished body.
 */
#include "TQAsm.h"
#include "TQAsmCheck.h"
#include "TQAsmClassFile.h"
#include "TQAsmOpcodes.h"
#include "TQAsmText.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

// Class file to text form. The text names everything symbolically and lists
// variables and functions in record order, which is the order the assembler
// numbers strings and pairs in; what a well-formed file holds therefore
// reassembles to the same bytes. Whatever the symbolic form cannot express (a
// bad opcode, an index outside its table, a foreign version) comes out in the
// raw directives, so even a malformed file prints as something readable.

namespace tqasm {

namespace {

// Bounds-checked cursor over the file; the first short read fails the whole
// disassembly with a message naming the section.
class Reader {
public:
    // Keeps a reference, so the byte vector must outlive the reader.
    Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    bool need(size_t n, const char* what) {
        // Comparing with the bytes that remain, rather than adding n to the position, cannot
        // overflow. It relies on the position never passing the end, which holds as long as reads
        // and skips stay within what was asked for here.
        if (n <= m_bytes.size() - m_pos) return true;
        if (m_error.empty())
            m_error = std::string("truncated ") + what + ": need " + std::to_string(n) + " bytes at offset " +
                      std::to_string(m_pos) + " of " + std::to_string(m_bytes.size());
        return false;
    }
    // Does no bounds check itself; a successful need() must cover the bytes first.
    uint64_t read(int width) {
        uint64_t v = readLE(&m_bytes[m_pos], width);
        m_pos += width;
        return v;
    }
    const uint8_t* at(size_t offset) const { return m_bytes.data() + offset; }
    size_t position() const { return m_pos; }
    void skip(size_t n) { m_pos += n; }
    const std::string& error() const { return m_error; }
    void fail(const std::string& e) {
        if (m_error.empty()) m_error = e;
    }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_pos = 0;
    std::string m_error;
};

struct ClassImage {
    uint32_t version = 0;
    uint32_t name = 0, parent = 0;
    int32_t counts[8] = {}; // static vars, member vars, static funcs, member funcs, pairs, strings, string bytes, code
    // Static records come first and members follow, for variables and functions alike. With
    // counts[0] = 3, variables 0 to 2 are static and the rest are members; counts[2] splits the
    // functions the same way.
    std::vector<VariableRecord> vars;
    std::vector<FunctionRecord> funcs;
    std::vector<std::string> strings;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    std::vector<uint8_t> code;
    std::vector<std::pair<size_t, uint8_t>> reservedBytes; // non-zero uninterpreted bytes (absolute offset, value)
};

// Reads the sections in file order and asks for the full size of each before touching it. On
// failure error is set and img may be partly filled, so it must not be used.
bool readImage(const std::vector<uint8_t>& bytes, ClassImage& img, std::string& error) {
    Reader r(bytes);
    if (!r.need(HEADER_SIZE, "header")) {
        error = r.error();
        return false;
    }
    // Header bytes with no field of their own are kept when they are not zero, so that run() can
    // write them back as patches. The named fields cover 4 to 11, 16 to 19 and everything from 92.
    for (int i = 0; i < HEADER_SIZE; i++) {
        bool interpreted = (i >= 4 && i < 12) || (i >= 16 && i < 20) || i >= 92;
        if (!interpreted && bytes[i]) img.reservedBytes.push_back({(size_t)i, bytes[i]});
    }
    r.skip(4);
    img.version = (uint32_t)r.read(4);
    img.name = (uint32_t)r.read(4);
    r.skip(4);
    img.parent = (uint32_t)r.read(4);
    // 20 bytes are consumed so far; skipping 72 lands on offset 92, where the counts begin.
    r.skip(72);
    static const char* const names[8] = {"static variable count", "member variable count", "static function count",
                                         "member function count", "pair count", "string count", "string byte length",
                                         "code length"};
    for (int i = 0; i < 8; i++) {
        img.counts[i] = (int32_t)r.read(4);
        // Has to come before the counts are converted to size_t, where a negative one would turn
        // into a huge size.
        if (img.counts[i] < 0) {
            error = std::string("negative ") + names[i] + " " + std::to_string(img.counts[i]);
            return false;
        }
    }
    // The cast makes the sum a size_t addition; two large 32-bit counts could overflow as int.
    size_t nvars = (size_t)img.counts[0] + img.counts[1];
    size_t nfuncs = (size_t)img.counts[2] + img.counts[3];
    if (!r.need(nvars * VARIABLE_RECORD_SIZE, "variable records")) {
        error = r.error();
        return false;
    }
    for (size_t i = 0; i < nvars; i++) {
        VariableRecord v;
        v.name = (uint32_t)r.read(4);
        v.type = (uint32_t)r.read(4);
        v.declared = (uint32_t)r.read(4);
        // The position is taken before the read, because the reserved bytes are recorded by their
        // absolute file offset.
        size_t at = r.position();
        v.reserved = (uint16_t)r.read(2);
        for (int k = 0; k < 2; k++)
            if (bytes[at + k]) img.reservedBytes.push_back({at + k, bytes[at + k]});
        v.storage = (uint16_t)r.read(2);
        img.vars.push_back(v);
    }
    if (!r.need(nfuncs * FUNCTION_RECORD_SIZE, "function records")) {
        error = r.error();
        return false;
    }
    for (size_t i = 0; i < nfuncs; i++) {
        FunctionRecord f;
        f.name = (uint32_t)r.read(4);
        f.minArgs = (uint16_t)r.read(2);
        f.maxArgs = (uint16_t)r.read(2);
        f.returns = (uint16_t)r.read(2);
        size_t at = r.position();
        f.reserved = (uint16_t)r.read(2);
        for (int k = 0; k < 2; k++)
            if (bytes[at + k]) img.reservedBytes.push_back({at + k, bytes[at + k]});
        // The order of this array is the order in the file; swapping two entries would misread the
        // record without any error.
        int32_t* fields[] = {&f.dataOffset, &f.dataLength, &f.params, &f.locals,
                             &f.codeLength, &f.exceptionCount, &f.debugCount, &f.jumpCount};
        for (int32_t* field : fields) *field = (int32_t)r.read(4);
        img.funcs.push_back(f);
    }
    size_t nstrings = (size_t)img.counts[5];
    if (!r.need(nstrings * 4, "string lengths")) {
        error = r.error();
        return false;
    }
    std::vector<uint32_t> lengths;
    // Summed in 64 bits, so that large 32-bit lengths cannot wrap around and match the header by
    // accident.
    uint64_t total = 0;
    for (size_t i = 0; i < nstrings; i++) {
        lengths.push_back((uint32_t)r.read(4));
        total += lengths.back();
    }
    if (total != (uint64_t)img.counts[6]) {
        error = "string lengths add up to " + std::to_string(total) + " bytes, the header says " +
                std::to_string(img.counts[6]);
        return false;
    }
    if (!r.need((size_t)total, "string bytes")) {
        error = r.error();
        return false;
    }
    for (uint32_t len : lengths) {
        // Built from pointer and length, so a zero byte inside a string does not cut it short.
        img.strings.emplace_back((const char*)r.at(r.position()), len);
        r.skip(len);
    }
    if (!r.need((size_t)img.counts[4] * PAIR_ENTRY_SIZE, "pair table")) {
        error = r.error();
        return false;
    }
    for (int i = 0; i < img.counts[4]; i++) {
        uint32_t a = (uint32_t)r.read(4);
        uint32_t b = (uint32_t)r.read(4);
        if (a >= nstrings || b >= nstrings) {
            error = "pair " + std::to_string(i) + " names string " + std::to_string(a >= nstrings ? a : b) +
                    " of " + std::to_string(nstrings);
            return false;
        }
        img.pairs.push_back({a, b});
    }
    if (!r.need((size_t)img.counts[7], "code area")) {
        error = r.error();
        return false;
    }
    img.code.assign(r.at(r.position()), r.at(r.position()) + img.counts[7]);
    r.skip(img.counts[7]);
    // The sections must use up the file exactly; trailing bytes are an error.
    if (r.position() != bytes.size()) {
        error = std::to_string(bytes.size() - r.position()) + " bytes after the code area";
        return false;
    }
    // The string indices in the records are checked here once, which is what lets str() index
    // without a test. An empty string table fails already at the class name, since not even index
    // 0 exists.
    auto checkString = [&](uint32_t index, const char* what) {
        if (index < nstrings) return true;
        error = std::string(what) + " names string " + std::to_string(index) + " of " + std::to_string(nstrings);
        return false;
    };
    if (!checkString(img.name, "the class name") || !checkString(img.parent, "the parent name")) return false;
    for (const VariableRecord& v : img.vars)
        if (!checkString(v.name, "a variable") || !checkString(v.type, "a variable type") ||
            !checkString(v.declared, "a variable's declared type"))
            return false;
    for (const FunctionRecord& f : img.funcs) {
        if (!checkString(f.name, "a function")) return false;
        // Bytes taken by the function's sections, computed in 64 bits. With 2 locals, 10 bytes of
        // code and one entry in each of the three tables this is 16 + 10 + 4 + 8 + 8 = 46, which
        // must fit between dataOffset and the end of the code area.
        uint64_t need = (uint64_t)LOCAL_DEFAULT_SIZE * (uint32_t)f.locals + (uint32_t)f.codeLength +
                        (uint64_t)EXCEPTION_ENTRY_SIZE * (uint32_t)f.exceptionCount +
                        (uint64_t)DEBUG_ENTRY_SIZE * (uint32_t)f.debugCount +
                        (uint64_t)JUMP_ENTRY_SIZE * (uint32_t)f.jumpCount;
        if (f.locals > 0xffff) {
            error = "function '" + img.strings[f.name] + "' has " + std::to_string(f.locals) +
                    " locals; the text form takes at most 65535";
            return false;
        }
        // The negative tests are needed beside the size test, because the casts above turn a
        // negative count into a large positive one.
        if (f.dataOffset < 0 || f.locals < 0 || f.codeLength < 0 || f.exceptionCount < 0 || f.debugCount < 0 ||
            f.jumpCount < 0 || (uint64_t)f.dataOffset + need > img.code.size()) {
            error = "function '" + img.strings[f.name] + "' has sections beyond the code area";
            return false;
        }
    }
    return true;
}

// Tries growing precision until the text reads back as the same value, which 17 digits achieve for
// any finite double. So 0.1 stays "0.1" and 100 becomes "1e+02".
std::string formatDouble(double d) {
    char buf[64];
    for (int precision = 1; precision <= 17; precision++) {
        snprintf(buf, sizeof(buf), "%.*g", precision, d);
        if (strtod(buf, nullptr) == d) break;
    }
    std::string s = buf;
    // Without a point or exponent the text would look like an integer, which format64 uses for a
    // different bit pattern; 3 therefore becomes "3.0".
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

// Picks the most readable form that still gives back the same 64 bits. Small integers are tried
// first, so 5 prints as "5" and all bits set as "-1"; the bits of the double 1.0 lie outside that
// integer range and are handled as a double.
std::string format64(uint64_t bits) {
    int64_t asInt = (int64_t)bits;
    if (asInt >= INT32_MIN && asInt <= (int64_t)UINT32_MAX) return std::to_string(asInt);
    double d;
    memcpy(&d, &bits, sizeof(d));
    uint64_t back;
    // A NaN is neither finite nor infinite and falls through to the hex form, which keeps its
    // exact bits.
    if (std::isfinite(d) || std::isinf(d)) {
        std::string s = std::isinf(d) ? (d < 0 ? "-inf" : "inf") : formatDouble(d);
        double parsed;
        if (parseDouble(s, parsed)) {
            memcpy(&back, &parsed, sizeof(back));
            // Compares bits rather than values, because -0.0 and 0.0 are equal as doubles but
            // stored differently.
            if (back == bits) return s;
        }
    }
    char buf[32];
    snprintf(buf, sizeof(buf), "0x%016" PRIx64, bits);
    return buf;
}

class Disassembler {
public:
    Disassembler(const ClassImage& img) : m_img(img) {}
    std::string run();

private:
    const std::string& str(uint32_t i) const { return m_img.strings[i]; }
    // A table index the symbolic form cannot name (signed for jumps).
    std::string rawIndex(int64_t v) {
        // Setting the flag here ties each "#" token to a .raw line at the top of the text.
        m_needRaw = true;
        return "#" + std::to_string(v);
    }
    std::string pairOperand(uint64_t index, uint8_t kind);
    bool declares(bool variable, bool isStatic, const std::string& name) const;
    void function(const FunctionRecord& f, bool isStatic, std::ostringstream& out);

    // A reference only; the image must outlive the disassembler.
    const ClassImage& m_img;
    // Once set it stays set: one construct that needs raw mode puts the whole class into it.
    bool m_needRaw = false;
    std::vector<std::string> m_notes;
};

bool Disassembler::declares(bool variable, bool isStatic, const std::string& name) const {
    if (variable) {
        for (size_t i = 0; i < m_img.vars.size(); i++)
            if (((int)i < m_img.counts[0]) == isStatic && str(m_img.vars[i].name) == name) return true;
        return false;
    }
    for (size_t i = 0; i < m_img.funcs.size(); i++)
        if (((int)i < m_img.counts[2]) == isStatic && str(m_img.funcs[i].name) == name) return true;
    return false;
}

std::string Disassembler::pairOperand(uint64_t index, uint8_t kind) {
    // The pair table's own string indices were checked on reading, so the index into the table is
    // all that is left to test.
    if (index >= m_img.pairs.size()) return rawIndex(index);
    const std::string& cls = str(m_img.pairs[index].first);
    const std::string& member = str(m_img.pairs[index].second);
    // An empty class part would read back as the current class.
    if (cls.empty() || (kind != OPND_PAIR && member.empty())) return rawIndex(index);
    // A member operand naming one of this class's statics (or the other way
    // round) is refused outside raw mode: the linker would misread it.
    if (cls == str(m_img.name)) {
        // A clash needs the name declared only on the other side. If a member operand names
        // "count" and the class has just a static "count", raw mode is set; a name found on both
        // sides or on neither is no clash. The symbolic name is printed either way.
        bool clash = (kind == OPND_MEMBER && !declares(true, false, member) && declares(true, true, member)) ||
                     (kind == OPND_STATIC && !declares(true, true, member) && declares(true, false, member)) ||
                     (kind == OPND_VIRTUAL && !declares(false, false, member) && declares(false, true, member));
        if (clash) m_needRaw = true;
    }
    // Reached only for the plain pair kind, as the other kinds were turned into a raw index above.
    if (member.empty()) return quoteName(cls);
    return quoteName(cls) + "::" + quoteName(member);
}

// The data region holds, in this order, local defaults, code, exception ranges, debug entries and
// the jump table, so each pointer follows from the one before. The tables are decoded before the
// body is printed, because they decide which labels and line numbers the body shows.
void Disassembler::function(const FunctionRecord& f, bool isStatic, std::ostringstream& out) {
    const uint8_t* base = m_img.code.data() + f.dataOffset;
    const uint8_t* code = base + (size_t)LOCAL_DEFAULT_SIZE * f.locals;
    const uint8_t* exc = code + f.codeLength;
    const uint8_t* dbg = exc + (size_t)EXCEPTION_ENTRY_SIZE * f.exceptionCount;
    const uint8_t* jmp = dbg + (size_t)DEBUG_ENTRY_SIZE * f.debugCount;
    std::string fname = str(f.name);

    out << "\n.function " << (isStatic ? "static " : "member ") << quoteName(fname) << "\n";
    out << "  .args " << f.minArgs << " " << f.maxArgs << "\n";
    out << "  .params " << f.params << "\n";
    out << "  .locals " << f.locals << "\n";
    if (f.returns) out << "  .returns\n";
    if (f.returns > 1) m_notes.push_back("function " + quoteName(fname) + " returns flag " + std::to_string(f.returns) +
                                         " is written back as 1");
    for (int i = 0; i < f.locals; i++) {
        uint64_t d = readLE(base + 8 * i, 8);
        // Only non-zero defaults are written; a local without a line has 0.
        if (d) out << "  .default " << i << " " << format64(d) << "\n";
    }
    // Outside raw mode the counts must rise in the order minArgs, maxArgs, params, locals, and a
    // member function takes at least one argument. Arguments 1 to 2 with 2 params and 3 locals
    // pass.
    if (f.minArgs > f.maxArgs || f.maxArgs > f.params || f.params > f.locals || (!isStatic && f.minArgs < 1))
        m_needRaw = true;
    // Locals do not count here: a function without code or tables is native even if it has locals
    // and defaults.
    bool empty = f.codeLength == 0 && f.exceptionCount == 0 && f.debugCount == 0 && f.jumpCount == 0;
    if (empty) {
        out << "  .native\n.end\n";
        return;
    }
    if (f.codeLength == 0) m_needRaw = true;

    // Instruction boundaries.
    std::set<int> starts;
    // The walk stops at the first instruction it cannot decode. That offset is still a boundary,
    // but none of the bytes after it are, matching the .byte line that later covers them.
    for (int p = 0; p < f.codeLength;) {
        starts.insert(p);
        const OpcodeInfo* info = opcodeInfo(code[p]);
        int len = info ? instructionLength(info->format) : 0;
        if (!info || p + len > f.codeLength) break;
        p += len;
    }
    // The end of the code counts as a boundary, so a range that stops there can get a label.
    starts.insert(f.codeLength);
    auto boundary = [&](int64_t p) { return starts.count((int)p) > 0; };

    // Jump table entries and their labels.
    std::vector<int64_t> targets;
    // Stays true while the targets are instruction boundaries in ascending order and some jump
    // uses each entry; the .jumptable line is then left out. Targets 4, 9, 9 qualify, while 9, 4
    // do not.
    bool canonicalJumps = true;
    for (int i = 0; i < f.jumpCount; i++) {
        const uint8_t* e = jmp + 8 * i;
        if (readLE(e, 2) || readLE(e + 2, 2))
            m_notes.push_back("function " + quoteName(fname) + ": jump table marks and heights are written back as 0");
        // The target is the signed 32-bit value in the second half of the 8-byte entry.
        targets.push_back((int32_t)readLE(e + 4, 4));
        if (!boundary(targets.back()) || (i > 0 && targets[i] < targets[i - 1])) canonicalJumps = false;
    }
    std::set<int> referenced;
    std::multimap<int, std::string> labelsAt; // position -> label names, in definition order
    std::map<int, std::string> entryLabel;
    for (int i = 0; i < f.jumpCount; i++) {
        // An entry whose target is not a boundary gets no label. It appears as a bare number in
        // .jumptable, and jumps through it print as a raw index.
        if (!boundary(targets[i])) continue;
        entryLabel[i] = "L" + std::to_string(i);
        labelsAt.insert({(int)targets[i], entryLabel[i]});
    }
    // Scan jump operands first, to know which entries something jumps to.
    for (int p = 0; p < f.codeLength;) {
        const OpcodeInfo* info = opcodeInfo(code[p]);
        // Must stop at the same place as the boundary walk above, or bytes of the undecodable tail
        // would be taken for jumps.
        if (!info || p + instructionLength(info->format) > f.codeLength) break;
        int at = p + 1;
        for (int i = 0; i < operandCount(info->format); i++) {
            uint8_t kind = operandByte(info->format, i);
            if (kind == OPND_JUMP) referenced.insert((int16_t)readLE(code + at, 2));
            at += kind & 0x0f;
        }
        p += instructionLength(info->format);
    }
    for (int i = 0; i < f.jumpCount; i++)
        if (!referenced.count(i)) canonicalJumps = false;

    // Adds a label when the position has none, so it must be called before the body is printed;
    // later the label would be used but never defined. Position 12 gives "P12", which cannot
    // collide with the "L" names of jump entries. A position off the boundaries stays a number.
    auto positionToken = [&](int64_t p) -> std::string {
        auto it = labelsAt.find((int)p);
        if (it != labelsAt.end()) return it->second;
        if (boundary(p) && p >= 0) {
            std::string name = "P" + std::to_string(p);
            labelsAt.insert({(int)p, name});
            return name;
        }
        return std::to_string(p);
    };

    if (!canonicalJumps) {
        out << "  .jumptable";
        for (int i = 0; i < f.jumpCount; i++)
            out << " " << (entryLabel.count(i) ? entryLabel[i] : std::to_string(targets[i]));
        out << "\n";
    }
    std::vector<int> handlers;
    for (int i = 0; i < f.exceptionCount; i++) {
        // Start and end are unsigned 16-bit offsets, and the end is also where the handler begins,
        // hence its place in the handlers list.
        int64_t start = (int64_t)readLE(exc + 4 * i, 2), end = (int64_t)readLE(exc + 4 * i + 2, 2);
        if (start > end || end > f.codeLength) m_needRaw = true;
        handlers.push_back((int)end);
        out << "  .try " << positionToken(start) << " " << positionToken(end) << "\n";
    }
    // Code the assembler refuses outside raw mode (and the VM at load).
    std::vector<CheckEntry> entries;
    for (int64_t t : targets) entries.push_back({(int)t});
    std::vector<CheckMessage> shape;
    // Only whether anything was found matters here, not the messages, so no line table is passed.
    checkCodeShape(std::vector<uint8_t>(code, code + f.codeLength), entries, handlers, f.locals, {}, shape);
    if (!shape.empty()) m_needRaw = true;
    bool canonicalDebug = true;
    std::multimap<int, int> linesAt;
    for (int i = 0; i < f.debugCount; i++) {
        const uint8_t* e = dbg + 8 * i;
        int offset = (int)readLE(e, 2);
        // Debug entries can be shown as .line inside the body only if they sit on boundaries, do
        // not go backwards and have zeros in their last four bytes. The first entry has no
        // predecessor, so i > 0 guards the look back by 8 bytes.
        if (!boundary(offset) || readLE(e + 4, 4) || (i > 0 && offset < (int)readLE(e - 8, 2))) canonicalDebug = false;
        linesAt.insert({offset, (int)readLE(e + 2, 2)});
    }
    if (!canonicalDebug) {
        // Emptied so that the body does not repeat as .line what is written as .debugentry here.
        linesAt.clear();
        for (int i = 0; i < f.debugCount; i++) {
            const uint8_t* e = dbg + 8 * i;
            out << "  .debugentry " << positionToken((int64_t)readLE(e, 2)) << " " << readLE(e + 2, 2);
            if (readLE(e + 4, 4)) out << " " << readLE(e + 4, 4);
            out << "\n";
        }
    }

    // The body.
    auto emitPosition = [&](int p) {
        // Entries with equal keys come out in the order they were inserted, so several labels or
        // lines at one offset keep their table order.
        auto range = labelsAt.equal_range(p);
        for (auto it = range.first; it != range.second; ++it) out << it->second << ":\n";
        auto lines = linesAt.equal_range(p);
        for (auto it = lines.first; it != lines.second; ++it) out << "  .line " << it->second << "\n";
    };
    int p = 0;
    while (p < f.codeLength) {
        emitPosition(p);
        const OpcodeInfo* info = opcodeInfo(code[p]);
        if (!info || p + instructionLength(info->format) > f.codeLength) {
            m_needRaw = true;
            out << "  .byte";
            // Prints everything that is left as numbers and moves p to the end, so labels placed
            // at the end of the code are still written after the loop.
            for (; p < f.codeLength; p++) out << " " << (int)code[p];
            out << "\n";
            break;
        }
        out << "  " << info->name;
        int at = p + 1;
        for (int i = 0; i < operandCount(info->format); i++) {
            uint8_t kind = operandByte(info->format, i);
            int width = kind & 0x0f;
            uint64_t v = readLE(code + at, width);
            at += width;
            out << " ";
            switch (kind) {
            case OPND_I8:
                // Bit i of the mask says that operand i is a storage class and prints by name.
                // Other 8-bit operands are signed, so FF prints as -1.
                if ((info->class8Mask >> i) & 1) out << storageClassName((int)v);
                else out << (int)(int8_t)v;
                break;
            case OPND_I16: out << (int16_t)v; break;
            case OPND_I32: out << (int32_t)v; break;
            case OPND_I64: out << format64(v); break;
            case OPND_ARGC: out << v; break;
            case OPND_STRING:
                if (v < m_img.strings.size()) out << quoteString(str((uint32_t)v));
                else out << rawIndex(v);
                break;
            case OPND_PAIR: out << pairOperand(v, kind); break;
            case OPND_VIRTUAL:
            case OPND_MEMBER:
            case OPND_STATIC: out << pairOperand(v, kind); break;
            case OPND_JUMP: {
                int index = (int16_t)v;
                // Fails for a negative index, for one past the table and for an entry left without
                // a label.
                if (entryLabel.count(index)) {
                    out << entryLabel[index];
                    // Beyond the linker's signed 16-bit distance.
                    int64_t distance = targets[index] - (at - width);
                    // The distance runs from the operand itself, not from the opcode, and at has
                    // already moved past it. An operand at 11 with target 40 gives 29.
                    if (distance < INT16_MIN || distance > INT16_MAX) m_needRaw = true;
                } else {
                    out << rawIndex(index);
                }
                break;
            }
            case OPND_LOCAL8:
            case OPND_LOCAL16:
                // The number is printed even when it is out of range; only raw mode is added. A
                // 16-bit local index is held to 32767.
                if ((int64_t)v >= f.locals || (kind == OPND_LOCAL16 && v > INT16_MAX)) m_needRaw = true;
                out << v;
                break;
            default: out << v; break;
            }
        }
        out << "\n";
        p += instructionLength(info->format);
    }
    if (p == f.codeLength) emitPosition(p);
    out << ".end\n";
}

std::string Disassembler::run() {
    std::ostringstream out;
    out << ".class " << quoteName(str(m_img.name)) << "\n";
    if (str(m_img.name).empty()) m_needRaw = true;
    // Parent index 0 means no .extends line, whatever string 0 holds.
    if (m_img.parent != 0) out << ".extends " << quoteName(str(m_img.parent)) << "\n";
    if (m_img.version != (uint32_t)CLASS_VERSION) {
        m_needRaw = true;
        out << ".version " << m_img.version << "\n";
    }
    if (!m_img.strings.empty() && !m_img.strings[0].empty())
        m_notes.push_back("string 0 is not the empty string; the string table is renumbered");

    std::vector<Declaration> declarations;
    int nStatic = m_img.counts[0];
    for (size_t i = 0; i < m_img.vars.size(); i++) {
        const VariableRecord& v = m_img.vars[i];
        bool isStatic = (int)i < nStatic;
        int s = v.storage;
        // A storage value outside this list still prints its line, but the text needs raw mode.
        if (s != 1 && s != 2 && s != 4 && s != 8 && s != 16 && s != 17 && s != 18) m_needRaw = true;
        declarations.push_back({str(v.name), isStatic ? DECL_STATIC_VARIABLE : DECL_MEMBER_VARIABLE});
        out << (isStatic ? ".static " : ".member ") << quoteName(str(v.name)) << " " << quoteName(str(v.type))
            << " " << storageClassName(s);
        // Compares string indices, so the declared type is left out only when both fields name the
        // same table entry.
        if (v.declared != v.type) out << " " << quoteName(str(v.declared));
        out << "\n";
    }
    int32_t expectedOffset = 0;
    for (size_t i = 0; i < m_img.funcs.size(); i++) {
        const FunctionRecord& f = m_img.funcs[i];
        bool isStatic = (int)i < m_img.counts[2];
        declarations.push_back({str(f.name), isStatic ? DECL_STATIC_FUNCTION : DECL_MEMBER_FUNCTION});
        if (f.dataOffset != expectedOffset)
            m_notes.push_back("function " + quoteName(str(f.name)) + " data region is moved to offset " +
                              std::to_string(expectedOffset));
        // Continues from where this function really lies, so one gap causes one note. If the first
        // region ends at 40 and the second starts at 48, only the second is noted, and the third
        // is measured from the end of the second.
        expectedOffset = f.dataOffset + f.dataLength;
        function(f, isStatic, out);
    }

    int earlier;
    // Covers variables and functions together, which is why both loops above feed the same list.
    if (findNameClash(declarations, earlier) >= 0) m_needRaw = true;

    // Non-zero bytes the format leaves uninterpreted go back through patches.
    std::ostringstream patches;
    // Has to run before the head is put together, because a single patch switches on raw mode.
    for (const auto& b : m_img.reservedBytes) {
        m_needRaw = true;
        patches << ".patch " << b.first << " u8 " << (int)b.second << "\n";
    }
    std::string body = out.str();
    std::string head;
    // The head is built last, when all functions have added their notes and had their chance to
    // set the flag.
    for (const std::string& n : m_notes) head += "; note: " + n + "\n";
    if (m_needRaw) head += ".raw\n";
    return head + body + patches.str();
}

} // namespace

// On a read failure only the error is filled in and no text is produced. The disassembler is
// created after validation has succeeded, since it indexes the image without checks.
DisassemblyResult disassemble(const std::vector<uint8_t>& bytes) {
    DisassemblyResult result;
    ClassImage img;
    if (!readImage(bytes, img, result.error)) return result;
    Disassembler d(img);
    result.text = d.run();
    result.ok = true;
    return result;
}

} // namespace tqasm
