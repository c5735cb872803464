#include "tqvm/TQVMOpcodes.h"

#include "tqvm/TQVMImp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tqvm {

uint8_t s_op_valid[256];
uint32_t s_op_format[256];
const char* s_op_name[256];
int16_t s_op_effect[256];
uint8_t s_op_weight[256];
bool s_fuse_code = true;
uint64_t s_div_multiplier[TQVM_MAX_DIVISOR + 1];

namespace {
#define TQVM_OPCODE_ONE(name, number, format, effect) +1
static_assert(0 TQVM_OPCODES(TQVM_OPCODE_ONE) == TQVM_OPCODE_COUNT, "opcode table out of step with its count");
#undef TQVM_OPCODE_ONE

// Volatile so the compiler evaluates the shifts on this machine instead of
// folding them by its own rules.
volatile int32_t s_minus_one = -1;
volatile uint32_t s_all_ones = 0xFFFFFFFFu;
} // namespace

void registerInOp(int opcode, uint32_t format, const char* name, int effect)
{
    s_op_valid[opcode] = 1;
    s_op_format[opcode] = format;
    s_op_name[opcode] = name;
    s_op_effect[opcode] = (int16_t)effect;
}

uint64_t divisorMultiplier(int d)
{
    // m = floor(2^64 / d) + 1 is 2^64 / d + e / d with 0 < e <= d. For
    // n = q * d + r (r <= d - 1), n * m / 2^64 = q + (r + n * e / 2^64) / d,
    // which stays below q + 1 while n * e < 2^64: for every n below 2^32.
    if (!s_div_multiplier[d]) s_div_multiplier[d] = (uint64_t)((((unsigned __int128)1) << 64) / (unsigned)d) + 1;
    return s_div_multiplier[d];
}

int registerInOps()
{
    // The arithmetic and logical shift instructions map straight onto C++
    // shifts of signed and unsigned values.
    if ((s_minus_one >> 24) != -1 || (s_all_ones >> 24) != 0xFFu) {
        printf("tqvm: FATAL ERROR: Shifts do not make sense on this architecture or C/C++ implementation. ");
        dieAPainfullDeath("Invalid architecture");
    }
    for (int i = 0; i < 256; i++) {
        s_op_valid[i] = 0;
        s_op_format[i] = 0;
        s_op_name[i] = "INVALID";
        s_op_effect[i] = 0;
        s_op_weight[i] = 1;
    }
#define TQVM_FUSED_WEIGHT(name, number, count) s_op_weight[number] = count;
    TQVM_FUSED_OPCODES(TQVM_FUSED_WEIGHT)
#undef TQVM_FUSED_WEIGHT
    for (int d = 2; d < 128; d++) divisorMultiplier(d);
    const char* noFusion = getenv("TQVM_NO_FUSION");
    s_fuse_code = !(noFusion && strcmp(noFusion, "1") == 0);
#define TQVM_OPCODE_REGISTER(name, number, format, effect) registerInOp(number, format, #name, effect);
    TQVM_OPCODES(TQVM_OPCODE_REGISTER)
#undef TQVM_OPCODE_REGISTER
    return 0;
}

} // namespace tqvm
