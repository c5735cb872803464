// Feeds arbitrary bytes to the script assembler's two halves. As a class
// file: the disassembler must refuse it with a message or print text that
// assembles. As source text: whatever assembles outside raw mode must print
// back as text that assembles to the same bytes. Seeds are the asset folder's
// script sources and their class files.

#include "tqasm/TQAsm.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
[[noreturn]] void finding(const char* what, const std::string& text)
{
    fprintf(stderr, "fuzz_tqasm: %s\n%s\n", what, text.c_str());
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    tqasm::DisassemblyResult d = tqasm::disassemble(bytes);
    if (d.ok && !tqasm::assemble(d.text, "disassembled").ok) finding("disassembly does not assemble", d.text);
    if (!d.ok && d.error.empty()) finding("refused without a message", "");

    std::string source(data, data + size);
    tqasm::AssemblyResult a = tqasm::assemble(source, "fuzz.tqs");
    if (!a.ok || a.raw) return 0;
    tqasm::DisassemblyResult back = tqasm::disassemble(a.bytes);
    if (!back.ok) finding("assembled class does not disassemble", back.error);
    tqasm::AssemblyResult again = tqasm::assemble(back.text, "again.tqs");
    if (!again.ok || again.bytes != a.bytes) finding("assembled class does not round-trip", back.text);
    return 0;
}
