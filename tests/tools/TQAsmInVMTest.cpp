#include "tqvm/TQVMTestHost.h"

#include <string>

// The assembler and the VM's class loader are written apart on purpose; the
// base library, assembled by one and loaded by the other, checks that they
// agree on the layout.
using TQAsmInVM = TQVMTest;

TEST_F(TQAsmInVM, BaseLibraryLoadsWithTheMemberLayoutItDeclares)
{
    for (const char* name : {"tqlang.Object", "tqlang.Error", "tqlang.String", "tqlang.Array<tqlang.Short>",
                             "tqlang.Array<tqlang.Byte>", "tqlang.Array<tqlang.Int>", "tqlang.Array<tqlang.Double>",
                             "tqlang.Array<tqlang.Object>", "tqlang.ByteArray", "tqlang.Math", "tqlang.Double",
                             "tqlang.StringBuilder", "tqlang.Vector<tqlang.Object>"})
        EXPECT_EQ(tqvm::VM::loadModule(name), 0) << name << ": " << tqvm::VM::getErrorMessage();

    struct Field {
        const char* cls;
        const char* name;
        int offset;
    } fields[] = {
        {"tqlang.String", "m_data", 8},      {"tqlang.Error", "m_message", 8},
        {"tqlang.ByteArray", "m_data", 8},   {"tqlang.ByteArray", "m_length", 12},
        {"tqlang.ByteArray", "m_position", 16}, {"tqlang.StringBuilder", "m_length", 12},
        {"tqlang.Vector<tqlang.Object>", "m_length", 12},
    };
    for (const Field& f : fields) {
        int offset = -1;
        EXPECT_EQ(tqvm::VM::getMemberVariableOffset(f.cls, f.name, &offset), 0) << f.cls << "::" << f.name;
        EXPECT_EQ(offset, f.offset) << f.cls << "::" << f.name;
    }
}
