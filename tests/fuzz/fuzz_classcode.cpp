// Feeds arbitrary bytes to verification and linking as the code of one
// function of an otherwise well-formed class, so every input gets past the
// class file checks and into the instruction walk. The class has a member and
// a static of every storage class, a member function and pairs naming each of
// them, so operands that index its pairs reach every kind of record (and the
// refusals for names that resolve to nothing). It has no static initialiser:
// nothing runs the code. Any fatal stop, crash or sanitizer report is a
// finding: code must link or be refused with a code, whatever it holds.
//
// Any other class the VM asks for is served as an empty root class.
//
// Input: byte 0 the local count (low 4 bits), byte 1 the jump table size (low
// 3 bits) followed by that many u16 targets, then the exception table size
// (low 2 bits) followed by that many {u16 start, u16 end}, then the bytecode.
//
// The class file is written here byte by byte, sharing nothing with the
// loader, so the two read the format independently.

#include "TQFuzzVMHost.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Writer {
    std::vector<uint8_t> bytes;
    void u16(uint32_t v)
    {
        bytes.push_back((uint8_t)v);
        bytes.push_back((uint8_t)(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void at32(size_t offset, uint32_t v)
    {
        for (int i = 0; i < 4; i++) bytes[offset + i] = (uint8_t)(v >> (8 * i));
    }
};

const char* const kStrings[] = {"",   "fuzz.Code", "int", "double", "i",  "d",   "o",       "f",
                                "r",  "si",        "sd",  "so",     "sf", "sr",  "run",     "m",
                                "nothing", "hello"};
// Variables: {name, type, storage class}; members then statics.
const int kVariables[10][3] = {{4, 2, 4},  {5, 3, 8},  {6, 1, 16}, {7, 1, 17}, {8, 2, 18},
                               {9, 2, 4}, {10, 3, 8}, {11, 1, 16}, {12, 1, 17}, {13, 2, 18}};

struct Code {
    int locals = 0;
    std::vector<uint16_t> jumps;
    std::vector<uint16_t> exceptions; // start, end pairs
    std::vector<uint8_t> bytecode;
};

Code parse(const uint8_t* data, size_t size)
{
    Code c;
    size_t p = 0;
    auto byte = [&]() -> uint32_t { return p < size ? data[p++] : 0; };
    auto half = [&]() -> uint32_t { return byte() | (byte() << 8); };
    c.locals = (int)(byte() & 15);
    for (uint32_t n = byte() & 7; n; n--) c.jumps.push_back((uint16_t)half());
    for (uint32_t n = byte() & 3; n; n--) {
        c.exceptions.push_back((uint16_t)half());
        c.exceptions.push_back((uint16_t)half());
    }
    if (p < size) c.bytecode.assign(data + p, data + size);
    return c;
}

std::vector<uint8_t> classFile(const Code& code)
{
    const int strings = sizeof(kStrings) / sizeof(kStrings[0]);
    // Pairs: the class, each variable, "run", "m", "nothing".
    std::vector<uint32_t> pairs{1, 0};
    for (const auto& v : kVariables) pairs.insert(pairs.end(), {1, (uint32_t)v[0]});
    pairs.insert(pairs.end(), {1, 14, 1, 15, 1, 16});

    const uint32_t runLength = 8 * code.locals + (uint32_t)code.bytecode.size() +
                               4 * (uint32_t)code.exceptions.size() / 2 + 8 * (uint32_t)code.jumps.size();
    const uint32_t mLength = 8 + 1; // one local default, RET0

    Writer w;
    w.bytes.resize(124, 0);
    w.at32(4, 6);
    w.at32(8, 1);
    w.at32(92, 5);
    w.at32(96, 5);
    w.at32(100, 1);
    w.at32(104, 1);
    w.at32(108, (uint32_t)pairs.size() / 2);
    w.at32(112, (uint32_t)strings);
    uint32_t stringBytes = 0;
    for (const char* s : kStrings) stringBytes += (uint32_t)strlen(s);
    w.at32(116, stringBytes);
    w.at32(120, runLength + mLength);

    // Statics first, then members.
    for (int i = 5; i < 10; i++) {
        w.u32(kVariables[i][0]), w.u32(kVariables[i][1]), w.u32(kVariables[i][1]), w.u16(0), w.u16(kVariables[i][2]);
    }
    for (int i = 0; i < 5; i++) {
        w.u32(kVariables[i][0]), w.u32(kVariables[i][1]), w.u32(kVariables[i][1]), w.u16(0), w.u16(kVariables[i][2]);
    }
    auto function = [&](uint32_t name, int params, int locals, uint32_t offset, uint32_t length, uint32_t codeLength,
                        uint32_t exceptions, uint32_t jumps) {
        w.u32(name), w.u16(params), w.u16(params), w.u16(0), w.u16(0);
        w.u32(offset), w.u32(length), w.u32(params), w.u32(locals), w.u32(codeLength);
        w.u32(exceptions), w.u32(0), w.u32(jumps);
    };
    const int params = code.locals < 2 ? code.locals : 2;
    function(14, params, code.locals, 0, runLength, (uint32_t)code.bytecode.size(),
             (uint32_t)code.exceptions.size() / 2, (uint32_t)code.jumps.size());
    function(15, 1, 1, runLength, mLength, 1, 0, 0);

    for (const char* s : kStrings) w.u32((uint32_t)strlen(s));
    for (const char* s : kStrings) w.bytes.insert(w.bytes.end(), s, s + strlen(s));
    for (uint32_t v : pairs) w.u32(v);

    w.bytes.resize(w.bytes.size() + 8 * code.locals, 0);
    w.bytes.insert(w.bytes.end(), code.bytecode.begin(), code.bytecode.end());
    for (uint16_t v : code.exceptions) w.u16(v);
    for (uint16_t target : code.jumps) w.u16(0), w.u16(0), w.u32(target);
    w.bytes.resize(w.bytes.size() + 8, 0);
    w.bytes.push_back(5); // m: RET0
    return w.bytes;
}

// A root class with no members and no code: what the VM asks for besides
// the class under test (the string class's array of code units).
std::vector<uint8_t> emptyClass(const char* name)
{
    Writer w;
    w.bytes.resize(124, 0);
    w.at32(4, 6);
    w.at32(8, 1);
    w.at32(112, 2);
    w.at32(116, (uint32_t)strlen(name));
    w.u32(0);
    w.u32((uint32_t)strlen(name));
    w.bytes.insert(w.bytes.end(), name, name + strlen(name));
    return w.bytes;
}

std::vector<uint8_t> s_class;
std::vector<uint8_t> s_other;

bool serve(const char* name, const uint8_t** data, size_t* size)
{
    const std::vector<uint8_t>* bytes = &s_class;
    if (strcmp(name, "fuzz.Code") != 0) {
        s_other = emptyClass(name);
        bytes = &s_other;
    }
    *data = bytes->data();
    *size = bytes->size();
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tqfuzz::startVM(serve);
    s_class = classFile(parse(data, size));
    tqvm::VM::loadModule("fuzz.Code");
    tqvm::VM::reinit(0);
    return 0;
}
