#pragma once

// Runs the interpreter on functions whose bytecode is written here in its
// linked form (operands already global pair ids, byte offsets, slots and
// relative jumps), so a test states exactly the bytes `invoke` executes.
//
// Each test starts with a miniature base library of the same kind:
//   tqlang.Object                root class
//   tqlang.Array<tqlang.Short>   the code units of strings
//   tqlang.String                m_data (obj @8), __tq_shortArrayToStringNoCopy
//   tqlang.Error                 the runtime-error functions; each throws an
//                                int that names it (kNullPointer, ...), the
//                                array-bounds one index * 1000 + length, and
//                                __tq_nativeError throws its message (or 0)

#include "support/TQTestSupport.h"
#include "tqvm/TQVMHeap.h"
#include "tqvm/TQVMOpcodes.h"
#include "tqvm/TQVMTestHost.h"

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Linked bytecode with named jump targets.
class TQCode {
public:
    TQCode& op(int opcode);
    TQCode& u8(int value);
    TQCode& i16(int value);
    TQCode& i32(int value);
    TQCode& i64(uint64_t value);
    // A jump operand to a label defined before or after it.
    TQCode& to(const std::string& label);
    TQCode& label(const std::string& name);
    int at(const std::string& label) const { return m_labels.at(label); }
    int size() const { return (int)m_bytes.size(); }
    // The bytes with every jump operand resolved.
    std::vector<uint8_t> bytes() const;

private:
    std::vector<uint8_t> m_bytes;
    std::map<std::string, int> m_labels;
    std::vector<std::pair<int, std::string>> m_fixups;
};

// A function's header and tables, set by chained calls.
struct TQFnSpec {
    int params = 0;
    int locals = -1; // -1: the parameters
    std::vector<uint64_t> defaults; // by local index
    std::vector<std::pair<int, int>> tries; // [start, end), outer first
    std::vector<std::pair<int, int>> lines; // (bytecode offset, line)
    bool returns = false;
    bool member = false;
    tqvm::NativeFunction native = nullptr;

    TQFnSpec& withParams(int n) { params = n; return *this; }
    TQFnSpec& withLocals(int n) { locals = n; return *this; }
    TQFnSpec& withDefault(int local, uint64_t value)
    {
        if ((int)defaults.size() <= local) defaults.resize((size_t)local + 1, 0);
        defaults[(size_t)local] = value;
        return *this;
    }
    TQFnSpec& withTry(int start, int end) { tries.push_back({start, end}); return *this; }
    TQFnSpec& withLine(int offset, int line) { lines.push_back({offset, line}); return *this; }
    TQFnSpec& returning() { returns = true; return *this; }
    TQFnSpec& asMember() { member = true; return *this; }
    TQFnSpec& nativeOf(tqvm::NativeFunction fn) { native = fn; return *this; }
};

class TQVMInterpreterTest : public TQVMTest {
protected:
    static constexpr int kNullPointer = 1001;
    static constexpr int kTypeCast = 1002;
    static constexpr int kDivideByZero = 1003;

    void SetUp() override;

    uint32_t str(const char* text);
    uint32_t pairOf(const char* className, const char* member);
    // A class with the given parent (or none) and instance size; its
    // virtual table is filled by setVirtuals.
    tqvm::Module* defineClass(const char* name, const char* parent, int instanceSize);
    void setVirtuals(tqvm::Module* module, const std::vector<tqvm::Function*>& functions);
    void defineMember(const char* className, const char* name, int offset, int storageClass);
    tqvm::Function* define(const char* className, const char* name, const TQCode& code, const TQFnSpec& spec = {});

    // Runs a function through invoke with int arguments.
    int run(tqvm::Function* fn, std::vector<tqvm::Box> args, tqvm::Box* result);
    static tqvm::Box i32(int value) { return tqvm::VM::i32Box(value); }
    // The text of a script string, or "<not a string>".
    std::string text(uint32_t handle);
    uint32_t makeString(const char* utf8);
    tqvm::Box errorObject() { return *imp()->m_heap.getRoot(imp()->m_errorRoot); }
    // Stacks in use: every run gives back the one it took.
    int activeStacks();

    tqvm::Module* m_object = nullptr;

private:
    struct OwnedFunction {
        tqvm::Function fn;
        std::vector<uint8_t> data;
    };
    struct OwnedClass {
        tqvm::Module module;
        std::vector<void*> vtable;
        std::vector<uint8_t> image;
    };
    std::deque<OwnedFunction> m_functions;
    std::deque<OwnedClass> m_classes;
    std::deque<tqvm::Variable> m_variables;
};
