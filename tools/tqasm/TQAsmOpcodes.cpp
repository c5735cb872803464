#include "TQAsmOpcodes.h"

#include <cstring>

namespace tqasm {

namespace {

// Operand bit masks for the element storage class operands (class8).
const uint8_t C1 = 1; // first operand
const uint8_t C2 = 2; // second operand

// Ascending by opcode; opcodes 132 to 251 and 253 are not valid.
const OpcodeInfo s_opcodes[] = {
    {0, "NOP", 0, 0, 0},
    {1, "POP", 0, -1, 0},
    {2, "DUP", 0, 1, 0},
    {3, "DUP1X", 0, 1, 0},
    {4, "DUP2X", 0, 1, 0},
    {5, "RET0", 0, 0, 0},
    {6, "RET1", 0, -1, 0},
    {7, "DUP2", 0, 2, 0},
    {8, "ADD_I32", 0, -1, 0},
    {9, "SUB_I32", 0, -1, 0},
    {10, "MUL_I32", 0, -1, 0},
    {11, "DIV_I32", 0, -1, 0},
    {12, "MOD_I32", 0, -1, 0},
    {13, "ADD_F64", 0, -1, 0},
    {14, "SUB_F64", 0, -1, 0},
    {15, "MUL_F64", 0, -1, 0},
    {16, "DIV_F64", 0, -1, 0},
    {17, "MOD_F64", 0, -1, 0},
    {18, "AND_I32", 0, -1, 0},
    {19, "OR_I32", 0, -1, 0},
    {20, "XOR_I32", 0, -1, 0},
    {21, "ASR_I32", 0, -1, 0},
    {22, "LSR_I32", 0, -1, 0},
    {23, "LSL_I32", 0, -1, 0},
    {24, "CMP_EQ_I32", 0, -1, 0},
    {25, "CMP_LT_I32", 0, -1, 0},
    {26, "CMP_LE_I32", 0, -1, 0},
    {27, "CMP_EQ_F64", 0, -1, 0},
    {28, "CMP_LT_F64", 0, -1, 0},
    {29, "CMP_LE_F64", 0, -1, 0},
    {30, "CMP_EQ_I64", 0, -1, 0},
    {31, "BIT_NOT_I32", 0, 0, 0},
    {32, "NOT", 0, 0, 0},
    {33, "I32_TO_F64", 0, 0, 0},
    {34, "F64_TO_I32", 0, 0, 0},
    {35, "PUSH_64", 0x8, 1, 0},
    {36, "PUSH_32", 0x4, 1, 0},
    {37, "LOCAL_LOAD", 0x72, 1, 0},
    {38, "LOCAL_STORE", 0x72, -1, 0},
    {39, "MEMBER_LOAD", 0x52, 0, 0},
    {40, "MEMBER_STORE", 0x52, -2, 0},
    {41, "STATIC_LOAD", 0x62, 1, 0},
    {42, "STATIC_STORE", 0x62, -1, 0},
    {43, "THIS_LOAD", 0x52, 1, 0},
    {44, "THIS_STORE", 0x52, -1, 0},
    {45, "LOCAL_LOAD_2", 0x7171, 2, 0},
    {46, "LOCAL_CLEAR", 0x72, 0, 0},
    {47, "PUSH_STRING", 0x22, 1, 0},
    {48, "LOCAL_STORE_KEEP", 0x71, 0, 0},
    {49, "CALL_INTERFACE", 0x2211, 0, 0},
    {50, "FUNCPTR_MEMBER", 0x12, 0, 0},
    {51, "FUNCPTR_STATIC", 0x12, 1, 0},
    {52, "CALL_VTABLE", 0x4211, 0, 0},
    {53, "CALL_STATIC", 0x1211, 0, 0},
    {54, "CALL_DYNAMIC", 0x11, -1, 0},
    {55, "NEW", 0x12, 1, 0},
    {56, "THROW", 0, -1, 0},
    {57, "JMP", 0x32, 0, 0},
    {58, "J0_I32", 0x32, -1, 0},
    {59, "JN0_I32", 0x32, -1, 0},
    {60, "CAST_TO", 0x12, 0, 0},
    {61, "NEXT_IT", 0x32425272, 0, 0},
    {62, "CALL_STATIC_VTABLE", 0x1211, 0, 0},
    {63, "RET_FUNCPTR", 0, -1, 0},
    {64, "RET_OBJ", 0, -1, 0},
    {65, "MEMBER_STORE_FUNCPTR", 0x52, -2, 0},
    {66, "MEMBER_STORE_OBJ", 0x52, -2, 0},
    {67, "THIS_STORE_FUNCPTR", 0x52, -1, 0},
    {68, "THIS_STORE_OBJ", 0x52, -1, 0},
    {69, "STATIC_STORE_FUNCPTR", 0x62, -1, 0},
    {70, "STATIC_STORE_OBJ", 0x62, -1, 0},
    {71, "STATIC_LOAD_FUNCPTR", 0x62, 1, 0},
    {72, "STATIC_LOAD_OBJ", 0x62, 1, 0},
    {73, "ARRAY_LOAD_8", 0, -1, 0},
    {74, "ARRAY_LOAD_16", 0, -1, 0},
    {75, "ARRAY_LOAD_32", 0, -1, 0},
    {76, "ARRAY_LOAD_64", 0, -1, 0},
    {77, "ARRAY_LOAD_OBJ", 0, -1, 0},
    {78, "ARRAY_LOAD_FUNCPTR", 0, -1, 0},
    {79, "ARRAY_STORE_8", 0, -3, 0},
    {80, "ARRAY_STORE_16", 0, -3, 0},
    {81, "ARRAY_STORE_32", 0, -3, 0},
    {82, "ARRAY_STORE_64", 0, -3, 0},
    {83, "ARRAY_STORE_OBJ", 0, -3, 0},
    {84, "ARRAY_STORE_FUNCPTR", 0, -3, 0},
    {85, "ARRAY_NEW", 0x112, 0, C2},
    {86, "ARRAY_LENGTH", 0, 0, 0},
    {87, "INSTANCE_OF", 0x12, 0, 0},
    {88, "STACK_TRACE", 0x12, 1, 0},
    {89, "LOCAL_INC_I8", 0x171, 0, 0},
    {90, "STACK_INC_I8", 0x1, 0, 0},
    {91, "CALL_RET1_INTERFACE", 0x2211, 1, 0},
    {92, "CALL_RET1_VTABLE", 0x4211, 1, 0},
    {93, "CALL_RET1_STATIC", 0x1211, 1, 0},
    {94, "CALL_RET1_STATIC_VTABLE", 0x1211, 1, 0},
    {95, "CALL_RET1_DYNAMIC", 0x11, 0, 0},
    {96, "PUSH_I8", 0x1, 1, 0},
    {97, "CATCH_ENTRY", 0, 1, 0},
    {98, "ARRAY_RESIZE", 0x1, -1, C1},
    {99, "ARRAY_FILL", 0x1, -2, C1},
    {100, "LL0", 0, 1, 0},
    {101, "LL1", 0, 1, 0},
    {102, "LL2", 0, 1, 0},
    {103, "LL3", 0, 1, 0},
    {104, "LL4", 0, 1, 0},
    {105, "JEQ_I32", 0x32, -2, 0},
    {106, "ASR_I32_CONST", 0x1, 0, 0},
    {107, "LSR_I32_CONST", 0x1, 0, 0},
    {108, "LSL_I32_CONST", 0x1, 0, 0},
    {109, "JMP_IN_I32_0RANGE", 0x32, -2, 0},
    {110, "AND", 0x32, 0, 0},
    {111, "OR", 0x32, 0, 0},
    {112, "THIS_STORE_32_REF", 0x52, -1, 0},
    {113, "MEMBER_STORE_32_REF", 0x52, -2, 0},
    {114, "ARRAY_STORE_32_REF", 0, -3, 0},
    {115, "STATIC_STORE_32_REF", 0x62, -1, 0},
    {116, "THIS_LOAD_32", 0x52, 1, 0},
    {117, "MEMBER_LOAD_32", 0x52, 0, 0},
    {118, "THIS_STORE_32", 0x52, -1, 0},
    {119, "MEMBER_STORE_32", 0x52, -2, 0},
    {120, "MLA_I32", 0, -2, 0},
    {121, "MLA_F64", 0, -2, 0},
    {122, "LSL_ASR_I32_CONST", 0x101, 0, 0},
    {123, "SWITCH_I32_JMP", 0x3204, 0, 0},
    {124, "PUSH_I32_0", 0, 1, 0},
    {125, "PUSH_I32_1", 0, 1, 0},
    {126, "ARRAY_COPY", 0x1, -2, C1},
    {127, "DEBUG_BLOCK_START", 0, 0, 0},
    {128, "DEBUG_BLOCK_END", 0, 0, 0},
    {129, "PUSH_I16", 0x2, 1, 0},
    {130, "LOCAL_LOAD_LO", 0x71, 1, 0},
    {131, "LOCAL_STORE_LO", 0x71, -1, 0},
    {252, "CALL_RET1_SUPER", 0x4211, 1, 0},
    {254, "CALL_SUPER", 0x4211, 0, 0},
    {255, "NOP_TERM", 0, 0, 0},
};

static_assert(sizeof(s_opcodes) / sizeof(s_opcodes[0]) == OPCODE_COUNT,
              "the instruction set has 135 opcodes");

struct ByOpcode {
    const OpcodeInfo* entries[256];
    ByOpcode() {
        memset(entries, 0, sizeof(entries));
        for (const OpcodeInfo& info : s_opcodes) entries[info.op] = &info;
    }
};

} // namespace

const OpcodeInfo* opcodeInfo(int op) {
    static const ByOpcode s_byOpcode;
    if (op < 0 || op > 255) return nullptr;
    return s_byOpcode.entries[op];
}

const OpcodeInfo* opcodeByName(const char* name) {
    for (const OpcodeInfo& info : s_opcodes)
        if (strcmp(info.name, name) == 0) return &info;
    return nullptr;
}

const OpcodeInfo* opcodeTable() { return s_opcodes; }

int operandCount(uint32_t format) {
    int n = 0;
    while (n < 4 && operandByte(format, n) != 0) n++;
    return n;
}

uint8_t operandByte(uint32_t format, int i) { return (uint8_t)(format >> (8 * i)); }

int instructionLength(uint32_t format) {
    int length = 1;
    for (int i = 0; i < operandCount(format); i++) length += operandByte(format, i) & 0x0f;
    return length;
}

bool isFlowTerminator(int op) {
    return op == OP_JMP || op == OP_THROW || op == OP_RET0 || op == OP_RET1 ||
           op == OP_RET_FUNCPTR || op == OP_RET_OBJ;
}

} // namespace tqasm
