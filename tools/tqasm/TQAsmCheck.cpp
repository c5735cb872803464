#include "TQAsmCheck.h"
#include "TQAsmClassFile.h"
#include "TQAsmOpcodes.h"

namespace tqasm {

namespace {

int lineAt(const std::vector<CheckLine>& lines, int offset) {
    for (const CheckLine& l : lines)
        if (l.offset == offset) return l.line;
    return 0;
}

} // namespace

void checkStackHeights(const std::vector<uint8_t>& code, const std::vector<CheckEntry>& jumps,
                       const std::vector<CheckLine>& lines, std::vector<CheckMessage>& out) {
    std::vector<bool> marked(jumps.size(), false);
    std::vector<int> heights(jumps.size(), 0);
    int height = 0;
    int previous = OP_NOP;
    bool wentNegative = false;
    int p = 0;
    int size = (int)code.size();
    auto report = [&](int at, const std::string& text) { out.push_back({at, lineAt(lines, at), text}); };

    while (p < size) {
        int op = code[p];
        const OpcodeInfo* info = opcodeInfo(op);
        if (!info) {
            report(p, "invalid opcode " + std::to_string(op) + "; stack heights not checked further");
            return;
        }
        int length = instructionLength(info->format);
        if (p + length > size) {
            report(p, std::string(info->name) + " runs past the end of the bytecode");
            return;
        }

        // Height where execution arrives at p.
        bool reached = false;
        int entry = -1;
        for (size_t i = 0; i < jumps.size(); i++) {
            if (jumps[i].target == p) {
                entry = (int)i;
                break;
            }
        }
        if (entry >= 0) {
            if (op == OP_CATCH_ENTRY) {
                if (height != 0) report(p, "stack height " + std::to_string(height) + " at the start of a catch");
            } else if (op == OP_NOP_TERM) {
                if (height != 0) report(p, "stack height " + std::to_string(height) + " at the function's end");
            } else if (isFlowTerminator(previous)) {
                if (marked[entry]) {
                    height = heights[entry];
                    reached = true;
                } else {
                    report(p, "code after a flow terminator is reached only by a later (backward) jump; "
                              "the verifier expects a jump to it earlier in the code");
                }
            } else if (marked[entry]) {
                if (heights[entry] != height)
                    report(p, "conflicting stack heights at a jump target: " + std::to_string(heights[entry]) +
                                  " by jump, " + std::to_string(height) + " falling through");
            } else {
                marked[entry] = true;
                heights[entry] = height;
            }
        }
        if (isFlowTerminator(previous) && !reached && op != OP_CATCH_ENTRY && op != OP_NOP_TERM && entry < 0) {
            bool finalRet0 = op == OP_RET0 && (p + 1 == size || code[p + 1] == OP_NOP_TERM);
            if (!finalRet0) report(p, std::string(info->name) + " follows a flow terminator but is not a jump target");
        }

        height += info->delta;
        int at = p + 1;
        for (int i = 0; i < operandCount(info->format); i++) {
            uint8_t kind = operandByte(info->format, i);
            int width = kind & 0x0f;
            uint64_t value = readLE(&code[at], width);
            if (kind == OPND_ARGC) {
                height -= (int)value;
            } else if (kind == OPND_JUMP) {
                int index = (int16_t)value;
                if (index < 0 || index >= (int)jumps.size()) {
                    report(p, "jump table index " + std::to_string(index) + " outside the jump table");
                } else if (marked[index]) {
                    if (heights[index] != height)
                        report(p, "conflicting stack heights at a jump target: " + std::to_string(heights[index]) +
                                      " recorded, " + std::to_string(height) + " by this jump");
                } else {
                    marked[index] = true;
                    heights[index] = height;
                }
            }
            at += width;
        }
        // NEXT_IT pushes its element only when it does not jump; AND and OR
        // pop only when they do not.
        if (op == OP_NEXT_IT) height += 1;
        if (op == OP_AND || op == OP_OR) height -= 1;
        if (height < 0 && !wentNegative) {
            wentNegative = true;
            report(p, "stack height below zero (" + std::to_string(height) + ") after " + info->name);
        }
        previous = op;
        p += length;
    }
    if (height != 0) report(size, "final stack height " + std::to_string(height) + ", expected 0");
}

} // namespace tqasm
