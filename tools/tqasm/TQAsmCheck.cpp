/*
 * Walks one function's bytecode from front to back in two separate passes, each appending its
 * findings to a list the caller owns. The height pass carries a running stack height from
 * instruction to instruction and compares it with the heights noted for jump table entries. The
 * shape pass looks at where execution can run off the code and at which locals are read. Both step
 * by the instruction sizes from the opcode table and stop at the first instruction they cannot
 * decode, which only the height pass reports.
 */
#include "TQAsmCheck.h"
#include "TQAsmClassFile.h"
#include "TQAsmOpcodes.h"

namespace tqasm {

namespace {

// Needs an exact offset match, so an offset inside an instruction, or any offset when the list is
// empty, gives 0. With duplicate offsets the first record wins.
int lineAt(const std::vector<CheckLine>& lines, int offset) {
    for (const CheckLine& l : lines)
        if (l.offset == offset) return l.line;
    return 0;
}

} // namespace

void checkStackHeights(const std::vector<uint8_t>& code, const std::vector<CheckEntry>& jumps,
                       const std::vector<CheckLine>& lines, std::vector<CheckMessage>& out) {
    // Both vectors run parallel to jumps; heights[i] means something only once marked[i] is set.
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
        // The length includes the opcode byte. This test is what keeps the operand reads further
        // down inside the buffer.
        if (p + length > size) {
            report(p, std::string(info->name) + " runs past the end of the bytecode");
            return;
        }

        // Height where execution arrives at p.
        bool reached = false;
        int entry = -1;
        // Only the first entry with this target is consulted: if entries 0 and 3 both point at 20,
        // arriving at 20 looks at entry 0.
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
                // After a terminator nothing falls through, so the running height says nothing
                // about this place. The recorded one replaces it: if a jump noted 2 and the code
                // before ended at 0, the walk goes on with 2.
                if (marked[entry]) {
                    height = heights[entry];
                    reached = true;
                } else {
                    report(p, "code after a flow terminator is reached only by a later (backward) jump; "
                              "the verifier expects a jump to it earlier in the code");
                }
            } else if (marked[entry]) {
                // A mismatch is reported but the walk keeps the fall-through height.
                if (heights[entry] != height)
                    report(p, "conflicting stack heights at a jump target: " + std::to_string(heights[entry]) +
                                  " by jump, " + std::to_string(height) + " falling through");
            } else {
                marked[entry] = true;
                heights[entry] = height;
            }
        }
        if (isFlowTerminator(previous) && !reached && op != OP_CATCH_ENTRY && op != OP_NOP_TERM && entry < 0) {
            // A RET0 that closes the function, last or directly before NOP_TERM, is accepted even
            // though nothing reaches it. Testing for the end first keeps code[p + 1] in range.
            bool finalRet0 = op == OP_RET0 && (p + 1 == size || code[p + 1] == OP_NOP_TERM);
            if (!finalRet0) report(p, std::string(info->name) + " follows a flow terminator but is not a jump target");
        }

        height += info->delta;
        int at = p + 1;
        for (int i = 0; i < operandCount(info->format); i++) {
            uint8_t kind = operandByte(info->format, i);
            // The low four bits of an operand kind are its width in bytes.
            int width = kind & 0x0f;
            uint64_t value = readLE(&code[at], width);
            if (kind == OPND_ARGC) {
                // Arguments come off on top of the fixed effect: height 4, delta 1 and an argument
                // count of 3 leave 2.
                height -= (int)value;
            } else if (kind == OPND_JUMP) {
                // The index is signed, so the bytes FF FF mean -1 and are reported as outside the
                // table.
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
        // These adjustments must stay after the operand loop, because the jump target has to keep
        // the height of the jumping path. If the loop recorded 3 for an AND, falling through
        // continues with 2.
        if (op == OP_AND || op == OP_OR) height -= 1;
        // Reported once per function; otherwise each later instruction could repeat the same
        // finding.
        if (height < 0 && !wentNegative) {
            wentNegative = true;
            report(p, "stack height below zero (" + std::to_string(height) + ") after " + info->name);
        }
        previous = op;
        p += length;
    }
    if (height != 0) report(size, "final stack height " + std::to_string(height) + ", expected 0");
}

namespace {

bool readsReceiver(int op) {
    switch (op) {
    case 43: case 44: case 67: case 68: case 112: case 116: case 118: return true; // THIS_ loads and stores
    default: return false;
    }
}

} // namespace

// Appends to out without clearing it, so a caller that tests for an empty list, as the
// disassembler does, must pass a fresh one.
void checkCodeShape(const std::vector<uint8_t>& code, const std::vector<CheckEntry>& jumps,
                    const std::vector<int>& handlers, int locals, const std::vector<CheckLine>& lines,
                    std::vector<CheckMessage>& out) {
    int size = (int)code.size();
    auto report = [&](int at, const std::string& text) { out.push_back({at, lineAt(lines, at), text}); };
    // Where execution must never arrive: past the code, or at an end marker.
    auto endsThere = [&](int p) { return p >= size || (p >= 0 && code[p] == OP_NOP_TERM); };
    int previous = -1, p = 0;
    while (p < size) {
        int op = code[p];
        const OpcodeInfo* info = opcodeInfo(op);
        // Leaving here also skips the jump and handler checks below.
        if (!info || p + instructionLength(info->format) > size) return; // the stack check reports these
        // In a run of end markers only the first can be reported. A previous of -1 means no
        // instruction came before, so code that starts with the marker is reported too.
        if (op == OP_NOP_TERM && previous != OP_NOP_TERM && (previous < 0 || !isFlowTerminator(previous)))
            report(p, "execution runs into the end marker NOP_TERM; end the code before it with a return, THROW or JMP");
        // These opcodes carry the local's number in themselves: 102 reads local 2 and so needs at
        // least 3 locals.
        if (op >= 100 && op <= 104 && op - 100 >= locals)
            report(p, std::string(info->name) + " reads local " + std::to_string(op - 100) + " of a function with " +
                          std::to_string(locals) + " locals");
        if (readsReceiver(op) && locals == 0)
            report(p, std::string(info->name) + " uses the receiver in local 0 of a function without locals");
        previous = op;
        p += instructionLength(info->format);
    }
    if (size > 0 && previous != OP_NOP_TERM && !isFlowTerminator(previous))
        report(size, "execution runs off the end of the code; end it with a return, THROW or JMP");
    // A target equal to the code size counts as the end; a negative one does not and is not
    // reported here.
    for (const CheckEntry& j : jumps)
        if (endsThere(j.target)) report(j.target, "a jump leads to the end of the code");
    for (int h : handlers)
        if (endsThere(h)) report(h, "an exception handler starts at the end of the code");
}

} // namespace tqasm
