#include "tqasm/TQAsmOpcodes.h"
#include "tqvm/TQVMOpcodes.h"

#include <gtest/gtest.h>

// The VM's instruction table and the assembler's are written apart; they must
// agree on every byte value.
TEST(TQVMOpcodes, AgreeWithTheAssemblersTable)
{
    tqvm::registerInOps();
    int valid = 0;
    for (int op = 0; op < 256; op++) {
        SCOPED_TRACE(op);
        const tqasm::OpcodeInfo* info = tqasm::opcodeInfo(op);
        ASSERT_EQ(tqvm::s_op_valid[op] != 0, info != nullptr);
        if (!info) continue;
        valid++;
        EXPECT_STREQ(tqvm::s_op_name[op], info->name);
        EXPECT_EQ(tqvm::s_op_format[op], info->format);
        EXPECT_EQ(tqvm::s_op_effect[op], info->delta);
    }
    EXPECT_EQ(valid, tqvm::TQVM_OPCODE_COUNT);
}
