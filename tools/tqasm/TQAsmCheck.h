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

} // namespace tqasm
