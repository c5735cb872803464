#pragma once

#include <cstdint>

// The assembler's own table of the script VM's instruction set. It is kept
// apart from the VM's table on purpose: the two are written independently, so
// a wrong number, format or stack effect on either side makes a test fail
// instead of being copied into both.

namespace tqasm {

// One operand format byte: low nibble the width in bytes, high nibble the
// kind. A format word holds up to four of them, first operand lowest, ended by
// the first zero byte.
enum OperandByte : uint8_t {
    OPND_I8 = 0x01,      // i8 value, or u8 element storage class (see OpcodeInfo::class8Mask)
    OPND_I16 = 0x02,
    OPND_I32 = 0x04,
    OPND_I64 = 0x08,     // 64-bit constant, integer or double bits
    OPND_ARGC = 0x11,    // u8 argument count
    OPND_PAIR = 0x12,    // u16 pair index: a class or a function
    OPND_STRING = 0x22,  // u16 string index
    OPND_JUMP = 0x32,    // i16 jump table index
    OPND_VIRTUAL = 0x42, // u16 pair index of a member function
    OPND_MEMBER = 0x52,  // u16 pair index of a member variable
    OPND_STATIC = 0x62,  // u16 pair index of a static variable
    OPND_LOCAL8 = 0x71,
    OPND_LOCAL16 = 0x72,
};

enum : int {
    OP_NOP = 0,
    OP_RET0 = 5,
    OP_RET1 = 6,
    OP_CALL_DYNAMIC = 54,
    OP_THROW = 56,
    OP_JMP = 57,
    OP_NEXT_IT = 61,
    OP_RET_FUNCPTR = 63,
    OP_RET_OBJ = 64,
    OP_CATCH_ENTRY = 97,
    OP_AND = 110,
    OP_OR = 111,
    OP_NOP_TERM = 255,
    OPCODE_COUNT = 135,
};

struct OpcodeInfo {
    int op;
    const char* name;
    uint32_t format;
    int delta;          // what the verifier adds to the stack height
    uint8_t class8Mask; // bit i set: the i-th operand (an 0x01 byte) is an element storage class
};

// nullptr for an opcode that is not valid.
const OpcodeInfo* opcodeInfo(int op);
const OpcodeInfo* opcodeByName(const char* name);
// Every valid opcode, in ascending order (OPCODE_COUNT entries).
const OpcodeInfo* opcodeTable();

int operandCount(uint32_t format);
uint8_t operandByte(uint32_t format, int i);
// 1 for the opcode byte plus every operand's width.
int instructionLength(uint32_t format);

bool isFlowTerminator(int op);

} // namespace tqasm
