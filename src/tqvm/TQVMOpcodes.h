#pragma once

#include <cstdint>

// The instruction set, one row per opcode: X(name, number, operand format,
// stack effect). The operand format holds one byte per operand, first operand
// in the lowest byte, ended by the first zero byte; a byte's low nibble is the
// operand's width and its high nibble its kind. The effect is what the
// verifier adds to its stack height (an argument-count operand subtracts its
// value as well). The enum, the names and the validity, format and effect
// tables are all generated from this one list.
#define TQVM_OPCODES(X) \
    X(NOP, 0, 0x0, 0) \
    X(POP, 1, 0x0, -1) \
    X(DUP, 2, 0x0, 1) \
    X(DUP1X, 3, 0x0, 1) \
    X(DUP2X, 4, 0x0, 1) \
    X(RET0, 5, 0x0, 0) \
    X(RET1, 6, 0x0, -1) \
    X(DUP2, 7, 0x0, 2) \
    X(ADD_I32, 8, 0x0, -1) \
    X(SUB_I32, 9, 0x0, -1) \
    X(MUL_I32, 10, 0x0, -1) \
    X(DIV_I32, 11, 0x0, -1) \
    X(MOD_I32, 12, 0x0, -1) \
    X(ADD_F64, 13, 0x0, -1) \
    X(SUB_F64, 14, 0x0, -1) \
    X(MUL_F64, 15, 0x0, -1) \
    X(DIV_F64, 16, 0x0, -1) \
    X(MOD_F64, 17, 0x0, -1) \
    X(AND_I32, 18, 0x0, -1) \
    X(OR_I32, 19, 0x0, -1) \
    X(XOR_I32, 20, 0x0, -1) \
    X(ASR_I32, 21, 0x0, -1) \
    X(LSR_I32, 22, 0x0, -1) \
    X(LSL_I32, 23, 0x0, -1) \
    X(CMP_EQ_I32, 24, 0x0, -1) \
    X(CMP_LT_I32, 25, 0x0, -1) \
    X(CMP_LE_I32, 26, 0x0, -1) \
    X(CMP_EQ_F64, 27, 0x0, -1) \
    X(CMP_LT_F64, 28, 0x0, -1) \
    X(CMP_LE_F64, 29, 0x0, -1) \
    X(CMP_EQ_I64, 30, 0x0, -1) \
    X(BIT_NOT_I32, 31, 0x0, 0) \
    X(NOT, 32, 0x0, 0) \
    X(I32_TO_F64, 33, 0x0, 0) \
    X(F64_TO_I32, 34, 0x0, 0) \
    X(PUSH_64, 35, 0x8, 1) \
    X(PUSH_32, 36, 0x4, 1) \
    X(LOCAL_LOAD, 37, 0x72, 1) \
    X(LOCAL_STORE, 38, 0x72, -1) \
    X(MEMBER_LOAD, 39, 0x52, 0) \
    X(MEMBER_STORE, 40, 0x52, -2) \
    X(STATIC_LOAD, 41, 0x62, 1) \
    X(STATIC_STORE, 42, 0x62, -1) \
    X(THIS_LOAD, 43, 0x52, 1) \
    X(THIS_STORE, 44, 0x52, -1) \
    X(LOCAL_LOAD_2, 45, 0x7171, 2) \
    X(LOCAL_CLEAR, 46, 0x72, 0) \
    X(PUSH_STRING, 47, 0x22, 1) \
    X(LOCAL_STORE_KEEP, 48, 0x71, 0) \
    X(CALL_INTERFACE, 49, 0x2211, 0) \
    X(FUNCPTR_MEMBER, 50, 0x12, 0) \
    X(FUNCPTR_STATIC, 51, 0x12, 1) \
    X(CALL_VTABLE, 52, 0x4211, 0) \
    X(CALL_STATIC, 53, 0x1211, 0) \
    X(CALL_DYNAMIC, 54, 0x11, -1) \
    X(NEW, 55, 0x12, 1) \
    X(THROW, 56, 0x0, -1) \
    X(JMP, 57, 0x32, 0) \
    X(J0_I32, 58, 0x32, -1) \
    X(JN0_I32, 59, 0x32, -1) \
    X(CAST_TO, 60, 0x12, 0) \
    X(NEXT_IT, 61, 0x32425272, 0) \
    X(CALL_STATIC_VTABLE, 62, 0x1211, 0) \
    X(RET_FUNCPTR, 63, 0x0, -1) \
    X(RET_OBJ, 64, 0x0, -1) \
    X(MEMBER_STORE_FUNCPTR, 65, 0x52, -2) \
    X(MEMBER_STORE_OBJ, 66, 0x52, -2) \
    X(THIS_STORE_FUNCPTR, 67, 0x52, -1) \
    X(THIS_STORE_OBJ, 68, 0x52, -1) \
    X(STATIC_STORE_FUNCPTR, 69, 0x62, -1) \
    X(STATIC_STORE_OBJ, 70, 0x62, -1) \
    X(STATIC_LOAD_FUNCPTR, 71, 0x62, 1) \
    X(STATIC_LOAD_OBJ, 72, 0x62, 1) \
    X(ARRAY_LOAD_8, 73, 0x0, -1) \
    X(ARRAY_LOAD_16, 74, 0x0, -1) \
    X(ARRAY_LOAD_32, 75, 0x0, -1) \
    X(ARRAY_LOAD_64, 76, 0x0, -1) \
    X(ARRAY_LOAD_OBJ, 77, 0x0, -1) \
    X(ARRAY_LOAD_FUNCPTR, 78, 0x0, -1) \
    X(ARRAY_STORE_8, 79, 0x0, -3) \
    X(ARRAY_STORE_16, 80, 0x0, -3) \
    X(ARRAY_STORE_32, 81, 0x0, -3) \
    X(ARRAY_STORE_64, 82, 0x0, -3) \
    X(ARRAY_STORE_OBJ, 83, 0x0, -3) \
    X(ARRAY_STORE_FUNCPTR, 84, 0x0, -3) \
    X(ARRAY_NEW, 85, 0x112, 0) \
    X(ARRAY_LENGTH, 86, 0x0, 0) \
    X(INSTANCE_OF, 87, 0x12, 0) \
    X(STACK_TRACE, 88, 0x12, 1) \
    X(LOCAL_INC_I8, 89, 0x171, 0) \
    X(STACK_INC_I8, 90, 0x1, 0) \
    X(CALL_RET1_INTERFACE, 91, 0x2211, 1) \
    X(CALL_RET1_VTABLE, 92, 0x4211, 1) \
    X(CALL_RET1_STATIC, 93, 0x1211, 1) \
    X(CALL_RET1_STATIC_VTABLE, 94, 0x1211, 1) \
    X(CALL_RET1_DYNAMIC, 95, 0x11, 0) \
    X(PUSH_I8, 96, 0x1, 1) \
    X(CATCH_ENTRY, 97, 0x0, 1) \
    X(ARRAY_RESIZE, 98, 0x1, -1) \
    X(ARRAY_FILL, 99, 0x1, -2) \
    X(LL0, 100, 0x0, 1) \
    X(LL1, 101, 0x0, 1) \
    X(LL2, 102, 0x0, 1) \
    X(LL3, 103, 0x0, 1) \
    X(LL4, 104, 0x0, 1) \
    X(JEQ_I32, 105, 0x32, -2) \
    X(ASR_I32_CONST, 106, 0x1, 0) \
    X(LSR_I32_CONST, 107, 0x1, 0) \
    X(LSL_I32_CONST, 108, 0x1, 0) \
    X(JMP_IN_I32_0RANGE, 109, 0x32, -2) \
    X(AND, 110, 0x32, 0) \
    X(OR, 111, 0x32, 0) \
    X(THIS_STORE_32_REF, 112, 0x52, -1) \
    X(MEMBER_STORE_32_REF, 113, 0x52, -2) \
    X(ARRAY_STORE_32_REF, 114, 0x0, -3) \
    X(STATIC_STORE_32_REF, 115, 0x62, -1) \
    X(THIS_LOAD_32, 116, 0x52, 1) \
    X(MEMBER_LOAD_32, 117, 0x52, 0) \
    X(THIS_STORE_32, 118, 0x52, -1) \
    X(MEMBER_STORE_32, 119, 0x52, -2) \
    X(MLA_I32, 120, 0x0, -2) \
    X(MLA_F64, 121, 0x0, -2) \
    X(LSL_ASR_I32_CONST, 122, 0x101, 0) \
    X(SWITCH_I32_JMP, 123, 0x3204, 0) \
    X(PUSH_I32_0, 124, 0x0, 1) \
    X(PUSH_I32_1, 125, 0x0, 1) \
    X(ARRAY_COPY, 126, 0x1, -2) \
    X(DEBUG_BLOCK_START, 127, 0x0, 0) \
    X(DEBUG_BLOCK_END, 128, 0x0, 0) \
    X(PUSH_I16, 129, 0x2, 1) \
    X(LOCAL_LOAD_LO, 130, 0x71, 1) \
    X(LOCAL_STORE_LO, 131, 0x71, -1) \
    X(CALL_RET1_SUPER, 252, 0x4211, 1) \
    X(CALL_SUPER, 254, 0x4211, 0) \
    X(NOP_TERM, 255, 0x0, 0) \

namespace tqvm {

// Instructions never valid in a class file. X(name, number, the number of
// class-file instructions it stands for). Fused ones are made by the linker
// in its copy of the code from a run of common instructions (or, for
// CALL_STATIC_DIRECT, from one call whose callee it resolved): each reads its
// operands where the instructions it replaces had theirs (or where the linker
// put them inside the run), and ends where the run ended. RETURN_TO_HOST and
// THROW_RETURNED are the interpreter's return stubs: the positions a frame's
// return goes on at when it ends the run or returns from a fault's error
// function; they stand for no instruction. A COPY_LOOP_ instruction stands
// for a whole element-copy loop but counts as its first instruction, since
// profiling runs the loop as read.
#define TQVM_FUSED_OPCODES(X) \
    X(LOCAL_I8_CMP_JUMP, 132, 4) \
    X(INC_LOAD2_RANGE_JUMP, 133, 3) \
    X(DIV_I32_BY, 134, 2) \
    X(MOD_I32_BY, 135, 2) \
    X(LOAD2_ARRAY_LOAD_8, 136, 2) \
    X(LOAD2_ARRAY_LOAD_16, 137, 2) \
    X(LOAD2_ARRAY_LOAD_32, 138, 2) \
    X(LOAD2_ARRAY_LOAD_64, 139, 2) \
    X(LOCAL_ADD_I8, 140, 2) \
    X(LL0_RET, 141, 2) \
    X(CALL_STATIC_DIRECT, 142, 1) \
    X(RETURN_TO_HOST, 143, 0) \
    X(THROW_RETURNED, 144, 0) \
    X(LL_LOAD_ARRAY_LOAD_8, 145, 3) \
    X(LL_LOAD_ARRAY_LOAD_16, 146, 3) \
    X(LL_LOAD_ARRAY_LOAD_32, 147, 3) \
    X(LL_LOAD_ARRAY_LOAD_64, 148, 3) \
    X(LL_LOAD, 149, 2) \
    X(DIV_I32_BY16, 150, 2) \
    X(MOD_I32_BY16, 151, 2) \
    X(ADD_I32_STORE_LO, 152, 2) \
    X(ADD_I32_STORE, 153, 2) \
    X(MLA_F64_STORE_LO, 154, 2) \
    X(COPY_LOOP_8, 155, 1) \
    X(COPY_LOOP_16, 156, 1) \
    X(COPY_LOOP_32, 157, 1) \
    X(COPY_LOOP_64, 158, 1) \
    X(INC_RANGE_JUMP, 159, 3) \
    X(LL_ADD_I32, 160, 2) \
    X(LOCAL_ADD_I32, 161, 2)

enum Opcode : uint8_t {
#define TQVM_OPCODE_ENUM(name, number, format, effect) OP_##name = number,
    TQVM_OPCODES(TQVM_OPCODE_ENUM)
#undef TQVM_OPCODE_ENUM
#define TQVM_FUSED_ENUM(name, number, count) OP_##name = number,
    TQVM_FUSED_OPCODES(TQVM_FUSED_ENUM)
#undef TQVM_FUSED_ENUM
};

// LOCAL_I8_CMP_JUMP's mode byte: the comparison in the low two bits, and
// whether the jump is taken on a true comparison (JN0_I32) or a false one.
enum : uint8_t { FUSED_CMP_LT = 0, FUSED_CMP_LE = 1, FUSED_CMP_EQ = 2, FUSED_JUMP_IF_TRUE = 4 };

// Number of valid opcodes; every other byte value is refused by the verifier.
constexpr int TQVM_OPCODE_COUNT = 135;

// Tables indexed by opcode byte, filled by registerInOps.
extern uint8_t s_op_valid[256];
extern uint32_t s_op_format[256];
extern const char* s_op_name[256];
extern int16_t s_op_effect[256];

// Per opcode byte, the instructions of the class file one dispatch runs: 1,
// or a fused instruction's count (what profiling adds per dispatch).
extern uint8_t s_op_weight[256];
// Whether the linker fuses runs of instructions; set once from the
// environment (TQVM_NO_FUSION=1 turns it off, so tests can run the VM on
// the code as read).
extern bool s_fuse_code;
// DIV_I32_BY and MOD_I32_BY by d in 2 .. 127, and the _BY16 forms (of a
// PUSH_I16 divisor) by d in 2 .. 32767: |a| / d is the high 64 bits of |a| times s_div_multiplier[d]
// (a reciprocal scaled by 2^64, exact for every |a| below 2^32), so no shift
// by a variable count. Entries 2 .. 127 are set from the start, the others
// by divisorMultiplier when the linker first meets the divisor.
constexpr int TQVM_MAX_DIVISOR = 32767;
extern uint64_t s_div_multiplier[TQVM_MAX_DIVISOR + 1];
// Sets s_div_multiplier[d] for d in 2 .. TQVM_MAX_DIVISOR; returns it.
uint64_t divisorMultiplier(int d);

void registerInOp(int opcode, uint32_t format, const char* name, int effect);
// Checks that shifts behave as the instructions need, then marks every opcode
// invalid and registers the valid ones. Returns 0.
int registerInOps();

} // namespace tqvm
