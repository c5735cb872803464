#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Stack height check of one function's bytecode, walked the way the VM's
// verifier walks it: heights flow through the instruction effects and
// argument counts, jump table entries record the height that first reaches
// them, and code after a flow terminator must be reached through an entry
// already recorded. Findings are warnings: the VM only reports them too.

namespace tqasm {

struct CheckLine {
    int offset; // bytecode offset of an instruction
    int line;   // its source line
};

struct CheckEntry {
    int target; // bytecode offset
};

struct CheckMessage {
    int offset;
    int line; // 0 when the offset has no source line
    std::string text;
};

void checkStackHeights(const std::vector<uint8_t>& code, const std::vector<CheckEntry>& jumps,
                       const std::vector<CheckLine>& lines, std::vector<CheckMessage>& out);

// Faults the VM refuses when it loads a class, found before the class file
// is written: code that runs off the end of its bytecode or into the end
// marker (NOP_TERM), jumps and exception handlers that lead there, and
// instructions that read locals the function does not have (LL0..LL4, the
// THIS_ forms' receiver in local 0). `handlers` are the exception ranges' end
// offsets.
void checkCodeShape(const std::vector<uint8_t>& code, const std::vector<CheckEntry>& jumps,
                    const std::vector<int>& handlers, int locals, const std::vector<CheckLine>& lines,
                    std::vector<CheckMessage>& out);

} // namespace tqasm
