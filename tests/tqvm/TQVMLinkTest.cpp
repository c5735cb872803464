/*
 * Loads small classes into the VM and compares what linking leaves behind with the code as read:
 * operands, opcodes, refusals, stack heights, and fused code run beside its unfused twin. Most
 * source goes through the assembler to bytes, the host serves these under a class name, and
 * VM::loadModule verifies and links them. The tests then look at the linked copy through the
 * function headers, at the error message and captured output, or at the results of VM::call. The
 * global s_fuse_code decides about fusion while a class is loaded, so it must be set before the
 * load, not before the call.
 */
#include "support/TQTestSupport.h"
#include "tqasm/TQAsm.h"
#include "tqvm/TQVMInstructions.h"
#include "tqvm/TQVMOpcodes.h"
#include "tqvm/TQVMTestHost.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tqvm;

namespace {

// One linked instruction: its opcode in the linked copy, then each operand as
// the interpreter reads it (16-bit operands signed), decoded by the format of
// the instruction as read.
typedef std::vector<int> Row;

// Adds lookups and decoders for linked code to the base fixture, which supplies the host and
// access to the VM's modules and messages. Code as read (module->code) and the linked copy
// (f->code) share one layout, so a single offset serves both; the decoders below depend on that.
class TQVMLink : public TQVMTest {
protected:
    // The cast is unchecked, here and in variable(): the caller must name an item of the right
    // kind.
    Function* function(const char* cls, const char* name) { return (Function*)member(cls, name); }
    Variable* variable(const char* cls, const char* name) { return (Variable*)member(cls, name); }

    // Walks both copies in step: opcodes and operand values come from the linked copy, but the
    // operand widths come from the instruction as read. Linking may put another opcode in an
    // instruction's place, or pad it with NOPs, so the linked opcode alone would not tell where
    // the next one begins.
    std::vector<Row> linked(const char* cls, const char* name)
    {
        Function* f = function(cls, name);
        EXPECT_NE(f, nullptr) << cls << "::" << name;
        if (!f) return {};
        const uint8_t* read = f->header.getCodePointer(f->module->code);
        std::vector<Row> rows;
        for (int p = 0; p < f->header.codeLength;) {
            Row row{f->code[p]};
            int at = p + 1;
            // A format packs one byte per operand, the first operand lowest, and a zero byte ends
            // the list. The low nibble is the width in bytes and the whole byte is the kind, so
            // 0x52 is a two-byte operand and at most four operands fit.
            for (uint32_t format = s_op_format[read[p]]; format & 0xFF; format >>= 8) {
                int width = format & 0xF;
                int64_t v = 0;
                // Operands are stored low byte first, so the bytes are gathered from the highest
                // down: F8 FF gives 0xFFF8, which the sign extension below turns into -8.
                for (int i = width - 1; i >= 0; i--) v = (v << 8) | f->code[at + i];
                if (width == 2) v = (int16_t)v;
                // Of the one-byte operands only kind 0x01 is signed. Others, such as argument
                // counts, stay in 0 to 255.
                if (width == 1 && (format & 0xFF) == 0x01) v = (int8_t)v;
                row.push_back((int)v);
                at += width;
            }
            rows.push_back(row);
            p = at;
        }
        return rows;
    }

    // Only the instructions whose operand format holds one of `kinds`.
    std::vector<Row> linkedWith(const char* cls, const char* name, std::vector<int> kinds)
    {
        // Picks instructions by the format they had when read, so one that linking rewrote into
        // something else still yields a row. linked() returns one row per instruction in code
        // order, which keeps p in step with the rows.
        Function* f = function(cls, name);
        std::vector<Row> all = linked(cls, name), out;
        const uint8_t* read = f->header.getCodePointer(f->module->code);
        int p = 0;
        for (const Row& row : all) {
            bool keep = false;
            // Starts at one for the opcode byte; the operand widths are added to it to reach the
            // next instruction.
            int width = 1;
            for (uint32_t format = s_op_format[read[p]]; format & 0xFF; format >>= 8) {
                for (int k : kinds) keep = keep || (int)(format & 0xFF) == k;
                width += format & 0xF;
            }
            if (keep) out.push_back(row);
            p += width;
        }
        return out;
    }

    // The linked bytes undecoded, for tests where the padding or the leftovers of a rewritten run
    // matter.
    std::vector<uint8_t> bytes(const char* cls, const char* name)
    {
        Function* f = function(cls, name);
        return std::vector<uint8_t>(f->code, f->code + f->header.codeLength);
    }

    // The id lies in a different field for each kind of item, so the kind is looked at before the
    // cast. Whatever is neither a module nor a function is taken to be a variable. Ids are handed
    // out at run time, so tests ask for them after loading rather than spelling out numbers.
    uint32_t pairOf(const char* cls, const char* name)
    {
        Item* item = member(cls, name);
        EXPECT_NE(item, nullptr) << cls << "::" << name;
        if (!item) return 0;
        if (item->kind == ITEM_MODULE) return ((Module*)item)->classPair;
        if (item->kind == ITEM_STATIC_FUNCTION || item->kind == ITEM_MEMBER_FUNCTION) return ((Function*)item)->pair;
        return ((Variable*)item)->pair;
    }

    // Gives linking back the fusion setting it had when the test started.
    struct FusionRestored {
        // Taken at construction, so the object must exist before the test changes the flag. The
        // destructor also runs when a failed ASSERT returns early, which keeps the setting from
        // leaking into later tests.
        bool fuse = s_fuse_code;
        ~FusionRestored() { s_fuse_code = fuse; }
    };

    // Passes false as the last argument, where the test that crowds the string table passes true
    // to add its strings.
    uint32_t stringId(const char* text) { return imp()->constantString(text, (int)strlen(text), false); }

    // Assembles a class in-process and serves it to the VM under its name.
    int load(const std::string& name, const std::string& source)
    {
        // A failed assembly is reported with its diagnostics, yet the load still goes ahead. Its
        // status is returned unchecked because many callers expect LOAD_MALFORMED rather than 0.
        tqasm::AssemblyResult r = tqasm::assemble(source, name + ".tqs");
        std::string why;
        for (const tqasm::Diagnostic& d : r.diagnostics) why += d.text() + "\n";
        EXPECT_TRUE(r.ok) << why;
        host.addClass(name, r.bytes);
        return VM::loadModule(name.c_str());
    }
};

// Covers standard output; tests that need standard error capture it separately. The test library
// allows one capture of a stream at a time, so calls must not be nested, and an ASSERT inside the
// body leaves just the body, not the test.
std::string captured(const std::function<void()>& body)
{
    testing::internal::CaptureStdout();
    body();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace

// ---------------------------------------------------------------------------
// Linking

TEST_F(TQVMLink, FieldInstructionsTakeTheFormOfTheirStorageClass)
{
    // Kind 0x52 marks a member offset. The stores come in two groups, first through an object on
    // the stack, then through `this`, and both choose their opcode by the member's storage class:
    // i at 8 takes the 32-bit form, d at 16 the plain one, and o, fp and r forms of their own.
    ASSERT_EQ(VM::loadModule("test.code.Fields"), 0);
    // Members lie at i 8, d 16, o 24, fp 32, r 40, b 44.
    EXPECT_EQ(linkedWith("test.code.Fields", "stores", {0x52}),
              (std::vector<Row>{{OP_MEMBER_STORE_32, 8}, {OP_MEMBER_STORE, 16}, {OP_MEMBER_STORE_OBJ, 24},
                                {OP_MEMBER_STORE_FUNCPTR, 32}, {OP_MEMBER_STORE_32_REF, 40},
                                {OP_THIS_STORE_32, 8}, {OP_THIS_STORE, 16}, {OP_THIS_STORE_OBJ, 24},
                                {OP_THIS_STORE_FUNCPTR, 32}, {OP_THIS_STORE_32_REF, 40}, {OP_THIS_STORE_32, 44}}));
    // Loads need fewer forms than stores: o and r are read like the 32-bit i, and fp like the
    // 64-bit d.
    EXPECT_EQ(linkedWith("test.code.Fields", "loads", {0x52}),
              (std::vector<Row>{{OP_MEMBER_LOAD_32, 8}, {OP_MEMBER_LOAD, 16}, {OP_MEMBER_LOAD_32, 24},
                                {OP_MEMBER_LOAD, 32}, {OP_MEMBER_LOAD_32, 40}, {OP_THIS_LOAD_32, 8},
                                {OP_THIS_LOAD, 16}, {OP_THIS_LOAD_32, 24}, {OP_THIS_LOAD, 32},
                                {OP_THIS_LOAD_32, 40}}));

    // Where a static lands is decided while loading, so the expected operands are read back from
    // the variables.
    auto at = [&](const char* name) { return variable("test.code.Fields", name)->location; };
    // Among the statics, so has a load form of its own because its location is an index into the
    // heap's roots, while si, sd and sr share the plain load.
    EXPECT_EQ(linkedWith("test.code.Fields", "statics", {0x62}),
              (std::vector<Row>{{OP_STATIC_STORE, at("si")}, {OP_STATIC_STORE, at("sd")},
                                {OP_STATIC_STORE_OBJ, at("so")}, {OP_STATIC_STORE_FUNCPTR, at("sf")},
                                {OP_STATIC_STORE_32_REF, at("sr")}, {OP_STATIC_LOAD, at("si")},
                                {OP_STATIC_LOAD, at("sd")}, {OP_STATIC_LOAD_OBJ, at("so")},
                                {OP_STATIC_LOAD_FUNCPTR, at("sf")}, {OP_STATIC_LOAD, at("sr")}}));
    // Slot offsets and root indexes are different spaces: both fit what the
    // instruction addresses.
    EXPECT_LT((uint32_t)at("so"), imp()->m_heap.roots.count);
    // A double takes eight bytes, so its last byte must still lie inside the static data, hence
    // the + 8 and the <=.
    EXPECT_LE(at("sd") + 8, imp()->m_staticData.count);
}

TEST_F(TQVMLink, InheritedFieldsResolveThroughTheAncestors)
{
    ASSERT_EQ(VM::loadModule("test.code.FieldsChild"), 0);
    // The member at 16 is d of the parent, and the inherited static resolves to the parent's own
    // location, so parent and child share one variable. The child's own member starts at 48, just
    // past b, which takes the four bytes from 44.
    EXPECT_EQ(linkedWith("test.code.FieldsChild", "inherited", {0x52, 0x62}),
              (std::vector<Row>{{OP_MEMBER_LOAD, 16},
                                {OP_STATIC_LOAD_OBJ, variable("test.code.Fields", "so")->location},
                                {OP_THIS_LOAD_32, 48}}));
}

TEST_F(TQVMLink, CallsNamesAndStringsBecomeSlotsAndIds)
{
    ASSERT_EQ(VM::loadModule("test.code.Dog"), 0);
    // Loading Dog brings in Animal as well, so the ids of both classes can be asked for here.
    const int animalSpeak = (int)pairOf("test.code.Animal", "speak");
    const int animalEat = (int)pairOf("test.code.Animal", "eat");
    const int make = (int)pairOf("test.code.Animal", "make");
    const int dogClass = (int)pairOf("test.code.Dog", "");
    const int animalClass = (int)pairOf("test.code.Animal", "");
    // Animal's slots: speak 0, eat 1; Dog keeps speak in 0 and adds fetch 2.
    std::vector<Row> calls = linkedWith("test.code.Dog", "calls", {0x42, 0x12, 0x22});
    // Rows hold opcode, argument count and target, in the order of the calls in the function. The
    // count includes the receiver, so a method without parameters shows 1. Virtual calls hold a
    // slot, non-virtual ones a pair id. The last row follows the current fusion setting, so the
    // test holds with fusion on or off.
    std::vector<Row> expected{
        {OP_CALL_VTABLE, 1, 2},
        {OP_CALL_VTABLE, 1, 0},
        {OP_CALL_RET1_VTABLE, 1, 1},
        // Super calls: a non-virtual call of the parent's implementation,
        // found by the overriding function's slot...
        {OP_CALL_STATIC_VTABLE, 1, animalSpeak},
        // ...or by name in the parent's table when Dog does not define it.
        {OP_CALL_RET1_STATIC_VTABLE, 1, animalEat},
        // A static call of a script function that needs no defaults is
        // a direct one when fusing.
        {s_fuse_code ? OP_CALL_STATIC_DIRECT : OP_CALL_RET1_STATIC, 0, make},
    };
    ASSERT_GE(calls.size(), expected.size() + 2);
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(calls[i], expected[i]) << i;
    // The two rows right after the expected ones are skipped here, which is why the index goes on
    // at + 2. The calls turned into trace instructions are checked by their bytes further down.
    EXPECT_EQ(calls[expected.size() + 2], (Row{OP_NEW, dogClass}));
    EXPECT_EQ(calls[expected.size() + 3], (Row{OP_CAST_TO, animalClass}));
    EXPECT_EQ(calls[expected.size() + 4], (Row{OP_PUSH_STRING, (int)stringId("woof")}));
    // An interface call carries the string id of the method's name, not a slot or a pair.
    EXPECT_EQ(calls[expected.size() + 5], (Row{OP_CALL_INTERFACE, 1, (int)stringId("speak")}));
    EXPECT_EQ(calls[expected.size() + 6], (Row{OP_FUNCPTR_STATIC, make}));

    // Both calls of the stack-trace function became the trace instruction,
    // padded with NOPs; the receiver of the non-virtual form is popped first.
    Function* f = function("test.code.Dog", "calls");
    std::vector<uint8_t> code = bytes("test.code.Dog", "calls");
    const uint8_t* read = f->header.getCodePointer(f->module->code);
    int traces = 0;
    // Moves byte by byte rather than by instruction, so a match asks for the opcode as read, its
    // argument count and the linked opcode at the same offset. Such a call takes four bytes, one
    // opcode, one count and a two-byte pair, and the loop bound keeps that window inside the code.
    for (int p = 0; p + 4 <= f->header.codeLength; p++) {
        if (read[p] == OP_CALL_RET1_STATIC && read[p + 1] == 0 && code[p] == OP_STACK_TRACE) {
            EXPECT_EQ(std::vector<uint8_t>(code.begin() + p, code.begin() + p + 4),
                      (std::vector<uint8_t>{OP_STACK_TRACE, OP_NOP, OP_NOP, OP_NOP}));
            traces++;
        }
        // This form was called with one argument, the receiver. The POP removes it and moves the
        // trace instruction up by one, leaving room for two NOPs instead of three.
        if (read[p] == OP_CALL_RET1_STATIC_VTABLE && read[p + 1] == 1 && code[p] == OP_POP) {
            EXPECT_EQ(std::vector<uint8_t>(code.begin() + p, code.begin() + p + 4),
                      (std::vector<uint8_t>{OP_POP, OP_STACK_TRACE, OP_NOP, OP_NOP}));
            traces++;
        }
    }
    EXPECT_EQ(traces, 2);
}

TEST_F(TQVMLink, JumpsBecomeOffsetsFromTheirOperand)
{
    // A linked jump holds the target minus the position of its own operand. In branch, J0_I32 at 1
    // has its operand at 2 and goes to 9, giving 7; JMP at 6 has its operand at 7 and goes to 11,
    // giving 4. Backwards, the JMP of loop at 7 has its operand at 8 and goes to 0, giving -8,
    // stored as F8 FF.
    ASSERT_EQ(VM::loadModule("test.code.Flow"), 0);
    // 0 LL0; 1 J0_I32 -> 9; 4 PUSH_I8 1; 6 JMP -> 11; 9 PUSH_I8 2; 11 RET1
    EXPECT_EQ(bytes("test.code.Flow", "branch"),
              (std::vector<uint8_t>{OP_LL0, OP_J0_I32, 7, 0, OP_PUSH_I8, 1, OP_JMP, 4, 0, OP_PUSH_I8, 2, OP_RET1}));
    // 0 LL0; 1 J0_I32 -> 10; 4 LOCAL_INC_I8; 7 JMP -> 0 (backwards); 10 RET0
    EXPECT_EQ(bytes("test.code.Flow", "loop"),
              (std::vector<uint8_t>{OP_LL0, OP_J0_I32, 8, 0, OP_LOCAL_INC_I8, 0, 0xFF, OP_JMP, 0xF8, 0xFF, OP_RET0}));
    // NEXT_IT keeps its opcode: local, member offset, virtual slot, jump (from
    // its operand at 7 to 15, past LOCAL_STORE and JMP).
    std::vector<Row> each = linked("test.code.Flow", "each");
    EXPECT_EQ(each[0], (Row{OP_NEXT_IT, 0, 8, 0, 15 - 7}));
    // The jump table of the code as read carries the heights verification
    // recorded, and nothing else of it changed.
    Function* sw = function("test.code.Flow", "switch");
    // Read from the module's code, not the linked copy. The first two bytes are the mark of a
    // visited entry, the next two the stack height there, low byte first: here 1.
    const uint8_t* jt = sw->header.getJumpTablePointer(sw->module->code);
    EXPECT_EQ(std::vector<uint8_t>(jt, jt + 4), (std::vector<uint8_t>{0xFF, 0xFF, 1, 0}));
    // Eight bytes for each local and each slot of the highest operand stack, here one of both.
    EXPECT_EQ(sw->frameSize, 8 * (1 + 1));
}

TEST_F(TQVMLink, LinkedCopyIsWhatFunctionsPointAt)
{
    ASSERT_EQ(VM::loadModule("test.code.Flow"), 0);
    Module* m = module("test.code.Flow");
    // The header holds offsets, so the same accessor applied to linkedCode gives the address
    // wanted. A table still pointing into m->code would show as a different address, even where
    // the contents agree.
    for (int i = 0; i < m->getFunctionCount(); i++) {
        Function& f = m->functions[i];
        EXPECT_EQ(f.code, f.header.getCodePointer(m->linkedCode));
        EXPECT_EQ(f.localDefaults, f.header.getLocalPointer(m->linkedCode));
        EXPECT_EQ(f.exceptionTable, f.header.getExceptionPointer(m->linkedCode));
        EXPECT_EQ(f.debugTable, f.header.getDebugPointer(m->linkedCode));
        EXPECT_EQ(f.native, nullptr);
    }
}

// Linking refuses, and withdraws the class, rather than stopping the process
// or writing an operand the interpreter would misread.
TEST_F(TQVMLink, NamesThatDoNotResolveWithdrawTheClass)
{
    // Three helpers for the super call cases: Base names no parent, Other has nothing to do with
    // Base, and Sibling extends Base with a g that Base lacks. They are served by the host here,
    // not loaded.
    const char* base = ".class test.x.Base\n.function member f\n RET0\n.end\n";
    const char* other = ".class test.x.Other\n.extends tqlang.Object\n.function member f\n RET0\n.end\n";
    const char* sibling = ".class test.x.Sibling\n.extends test.x.Base\n.function member g\n RET0\n.end\n";
    host.addClass("test.x.Base", tqasm::assemble(base, "b").bytes);
    host.addClass("test.x.Other", tqasm::assemble(other, "o").bytes);
    host.addClass("test.x.Sibling", tqasm::assemble(sibling, "s").bytes);
    // Offsets in the reasons are byte positions within run. In the array case PUSH_I8 takes 2
    // bytes, ARRAY_NEW 4, POP 1 and the second PUSH_I8 2, so the second ARRAY_NEW is at 9.
    struct Case {
        const char* extends;
        const char* body;
        const char* reason;
    } cases[] = {
        {"", "LL0\n MEMBER_LOAD ::nothing\n POP\n", "Failed to identify pair"},
        {"", "STATIC_LOAD test.x.Base::nothing\n POP\n", "Failed to identify pair"},
        {"", "LL0\n CALL_VTABLE 1 ::nothing\n", "Failed to identity pair."},
        {"", "LL0\n CALL_SUPER 1 ::run\n", "Invalid parent"},
        {"test.x.Base", "LL0\n CALL_SUPER 1 test.x.Other::f\n", "Invalid super call"},
        {"test.x.Base", "LL0\n CALL_SUPER 1 test.x.Sibling::g\n", "Failed to find item in extends vtable"},
        {"test.x.Base", "LL0\n CALL_SUPER 1 ::nothing\n", "Failed to find super function to call"},
        {"", "CALL_STATIC 0 test.x.Base::nothing\n", "CALL_STATIC at 0 names no function"},
        {"", "LL0\n MEMBER_LOAD ::run\n POP\n", "Failed to identify pair"},
        // Specialised forms that do not fit the variable.
        {"", "PUSH_I32_1\n STATIC_STORE_OBJ ::scount\n",
         "STATIC_STORE_OBJ at 1 does not fit a static of storage class 4"},
        {"", "LL0\n PUSH_I32_1\n MEMBER_STORE_32 ::handle\n",
         "MEMBER_STORE_32 at 2 does not fit a member of storage class 18"},
        {"", "PUSH_64 0\n THIS_STORE_FUNCPTR ::count\n",
         "THIS_STORE_FUNCPTR at 9 does not fit a member of storage class 4"},
        // One array class, two kinds of element.
        {"", "PUSH_I8 2\n ARRAY_NEW tqlang.Array<tqlang.Int> i32\n POP\n PUSH_I8 2\n"
             " ARRAY_NEW tqlang.Array<tqlang.Int> f64\n POP\n",
         "ARRAY_NEW at 9 makes arrays of storage class 8 of a class whose arrays hold 4"},
    };
    // Gives a new class name for each case, since a withdrawn class cannot be loaded again under
    // its old one.
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "test.x.Case" + std::to_string(n++);
        SCOPED_TRACE(name);
        // The three variables are declared for all cases, though only those on specialised forms
        // use them: scount and count are plain 32-bit integers and handle is a reference, so an
        // object, 32-bit or function pointer store aimed at the wrong one has to be refused.
        std::string source = ".raw\n.class " + name + "\n" +
                             (*c.extends ? std::string(".extends ") + c.extends + "\n" : "") +
                             ".static scount int i32\n.member handle int ref\n.member count int i32\n"
                             ".function member run\n " + c.body + " RET0\n.end\n";
        // The assembler must accept the source, so that the refusal checked below is the linker's.
        tqasm::AssemblyResult r = tqasm::assemble(source, name);
        ASSERT_TRUE(r.ok) << (r.diagnostics.empty() ? "" : r.diagnostics[0].text());
        host.addClass(name, r.bytes);
        std::string out = captured([&] { EXPECT_EQ(VM::loadModule(name.c_str()), LOAD_MALFORMED); });
        std::string expected = "error: could not link module " + name + ": " + name + "::run: " + c.reason;
        // The message is compared whole, including the class and function it blames; standard
        // output just has to contain the reason.
        EXPECT_EQ(message(), expected);
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        // Withdrawn: never loaded again, and its functions fail when called.
        EXPECT_NE(VM::loadModule(name.c_str()), 0);
        // Linking fails after the class has been registered, so the function can still be looked
        // up, unlike after a refused verification, which leaves no module. It has no code to
        // interpret, and a native stands in that does nothing but report the error.
        Function* run = function(name.c_str(), "run");
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(run->code, nullptr);
        ASSERT_NE(run->native, nullptr);
        Box result;
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(run->native(nullptr, result)),
                  "called a function of a class that failed to link");
    }
}

TEST_F(TQVMLink, MissingNamesPrintThePair)
{
    // The load's status is ignored here: what matters is the line with class and member name on
    // standard output.
    std::string out = captured([&] {
        load("test.x.Lost",
             ".raw\n.class test.x.Lost\n.function member run\n LL0\n MEMBER_LOAD ::gone\n POP\n RET0\n.end\n");
    });
    EXPECT_NE(out.find("\tconstantPairDebug 'test.x.Lost' 'gone'\n"), std::string::npos) << out;
}

TEST_F(TQVMLink, OperandsThatDoNotFitSixteenBitsAreRefused)
{
    // A member beyond 32,767 bytes.
    std::string wide = ".raw\n.class test.x.Wide\n";
    // Members start at offset 8 and take eight bytes, so m4099 lies at 8 + 4099 * 8 = 32800. The
    // first offset past the signed 16-bit limit would be m4095's, 32768.
    for (int i = 0; i < 4100; i++) wide += ".member m" + std::to_string(i) + " double f64\n";
    wide += ".function member run\n LL0\n MEMBER_LOAD ::m4099\n POP\n RET0\n.end\n";
    EXPECT_EQ(load("test.x.Wide", wide), LOAD_MALFORMED);
    EXPECT_NE(std::string(message()).find("member offset 32800 at 2 does not fit a 16-bit operand"), std::string::npos)
        << message();

    // A jump across more than 32,767 bytes.
    // (Through a numbered jump table entry: the assembler refuses a label so
    // far away.)
    std::string far = ".raw\n.class test.x.Far\n.function static run\n.jumptable 33004\n PUSH_I32_0\n J0_I32 #0\n";
    // PUSH_I32_0 is at 0 and J0_I32 at 1 to 3, so the 33000 NOPs run from 4 to 33003 and RET0 is
    // at 33004. Counted from the jump's operand at 2, that is 33002.
    for (int i = 0; i < 33000; i++) far += " NOP\n";
    far += " RET0\n.end\n";
    EXPECT_EQ(load("test.x.Far", far), LOAD_MALFORMED);
    EXPECT_NE(std::string(message()).find("jump offset 33002 at 2 does not fit"), std::string::npos) << message();

    // Pair ids beyond 32,767.
    for (uint32_t i = 0; i < 33000; i++) imp()->constantPair(1, 100000 + i, true);
    // The loop above has used up more than 32,767 ids before this class is loaded, so its own
    // names get ids beyond the limit. The function calls itself, so the name does resolve and the
    // size of the id is the sole reason for refusal.
    EXPECT_EQ(load("test.x.Late", ".class test.x.Late\n.function static run\n CALL_STATIC 0 ::run\n RET0\n.end\n"),
              LOAD_MALFORMED);
    EXPECT_NE(std::string(message()).find("pair id"), std::string::npos) << message();
}

// ---------------------------------------------------------------------------
// Verification

namespace {
// A class of one static function "run" with the given directives and body.
std::string runClass(const std::string& name, const std::string& body)
{
    // Adds no return, so the body must end the function itself. That lets cases supply code that
    // is cut short or runs off its end.
    return ".raw\n.class " + name + "\n.function static run\n" + body + "\n.end\n";
}
} // namespace

TEST_F(TQVMLink, WellFormedFlowVerifiesSilently)
{
    // The ASSERT leaves the lambda alone when it fails; the checks after it still run.
    std::string out = captured([&] { ASSERT_EQ(VM::loadModule("test.code.Flow"), 0); });
    // Verification's complaints contain one of these two words, so the absence of both stands for
    // silence.
    EXPECT_EQ(out.find("TQVM"), std::string::npos) << out;
    EXPECT_EQ(out.find("CODE-DUMP"), std::string::npos) << out;
    // Frame sizes: 8 x (locals + highest operand stack).
    EXPECT_EQ(function("test.code.Flow", "branch")->frameSize, 8 * (1 + 1));
    // The iterator's element, pushed after NEXT_IT's jump, counts as well.
    EXPECT_EQ(function("test.code.Flow", "each")->frameSize, 8 * (2 + 1));
    EXPECT_EQ(function("test.code.Flow", "logic")->frameSize, 8 * (2 + 1));
}

TEST_F(TQVMLink, UnbalancedFunctionIsDumpedAndStillLinks)
{
    // A value left on the stack at the return is reported, but does not refuse the class: the load
    // gives 0 and the function can run. The dump shows byte offsets, so RET0 is at 2 behind the
    // two-byte PUSH_I8.
    std::string out =
        captured([&] { EXPECT_EQ(load("test.v.Leaky", runClass("test.v.Leaky", "PUSH_I8 1\n RET0")), 0); });
    EXPECT_EQ(out, "final stack height != 0. failed to rudamentarily calculate stack height\n"
                   "\t'test.v.Leaky' 'run'\n"
                   "stack_height: 1\n"
                   "stack_height_max: 1\n"
                   "CODE-DUMP:\n"
                   "\t0 PUSH_I8  <?:1> \n"
                   "\t2 RET0 \n");
    EXPECT_NE(function("test.v.Leaky", "run")->code, nullptr);
    // No locals and one pushed value give 8 * (0 + 1).
    EXPECT_EQ(function("test.v.Leaky", "run")->frameSize, 8);
}

// The call sequence checks only frameSize against the stack's limit: code
// that pushes nothing still needs the slot a call leaves sp on.
TEST_F(TQVMLink, AFrameHoldsTheSlotAboveTheLocalsEvenWithoutPushes)
{
    ASSERT_EQ(load("test.v.Bare", runClass("test.v.Bare", "RET0")), 0);
    EXPECT_EQ(function("test.v.Bare", "run")->frameSize, 8);
}

TEST_F(TQVMLink, HeightMessages)
{
    // Oddities that are printed with a dump while the class still loads. The posn in a message is
    // a byte offset: in the second case PUSH_I8 takes 0 and 1 and RET1 takes 2, so the RET0
    // reported is at 3. In the loop case the body is met before the jump that leads back to it, so
    // no height is known there yet.
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        // Code after a return that no jump reaches.
        {"RET0\n PUSH_I8 1\n POP\n RET0", "\tB. TQVM expected a jump table entry a flow terminator: 96 posn: 1\n"},
        // A RET0 that does not end the function shows what follows it.
        {".returns\n PUSH_I8 1\n RET1\n RET0\n PUSH_I8 2\n RET1",
         "\tB. TQVM expected a jump table entry a flow terminator: 5 posn: 3\n\t\tnext-op: 96\n"},
        // A loop whose head is first reached by its backward jump.
        {"JMP cond\nbody:\n NOP\ncond:\n PUSH_I32_0\n JN0_I32 body\n RET0",
         "A. TQVM expected a jump table entry following a flow terminator: 0\n"},
        {"PUSH_I8 1\n J0_I32 h\n PUSH_I8 5\nh:\n CATCH_ENTRY\n POP\n POP\n RET0",
         "TQVM Stack bleeding into start of catch: 97\n"},
        // An end marker with a jump table entry that no jump uses.
        {".jumptable t\n PUSH_I8 5\n RET0\nt:\n NOP_TERM", "TQVM Stack bleeding function termination: 255\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "test.v.Message" + std::to_string(n++);
        SCOPED_TRACE(name);
        std::string out = captured([&] { EXPECT_EQ(load(name, runClass(name, c.body)), 0); });
        // The complaint must come directly after the line naming class and function, so the two
        // are searched for as one text.
        EXPECT_NE(out.find("\t'" + name + "' 'run'\n" + c.message), std::string::npos) << out;
        EXPECT_NE(out.find("CODE-DUMP:\n"), std::string::npos) << out;
    }
}

// Code the interpreter could not run safely refuses the class before any of
// it is registered.
TEST_F(TQVMLink, UnsafeCodeIsRefusedAtLoad)
{
    // Two cases on heights, traced. In join, the jump at 2 brings height 0 to offset 7, while
    // falling through passes another PUSH_I8 and brings 1. In head, the loop is entered with 0,
    // two pushes and the jump's own pop leave 1, and the jump at 4 would carry that back to the
    // start. An unbalanced end is tolerated, but two heights for one place are not.
    struct Case {
        const char* body;
        const char* reason;
        const char* printed; // on standard output or error
    } cases[] = {
        {".byte 200", "TQVM Invalid op found in bytecode", "TQVM Invalid op found in bytecode: 200\n\tBad code in. '"},
        {".locals 1\n LOCAL_LOAD 5\n POP\n RET0", "exceeded declared local count (local 5 at 0)", ""},
        {".locals 2\n LL3\n POP\n RET0", "exceeded declared local count (local 3 at 0)", ""},
        {".locals 1\n LOCAL_LOAD_2 0 1\n POP\n POP\n RET0", "exceeded declared local count (local 1 at 0)", ""},
        {"THIS_LOAD #1\n POP\n RET0", "exceeded declared local count (local 0 at 0)", ""},
        {"PUSH_STRING #99\n POP\n RET0", "string index 99 at 0 outside the", ""},
        {"CALL_STATIC 0 #99\n RET0", "pair index 99 at 0 outside the", ""},
        {"STATIC_LOAD #99\n POP\n RET0", "pair index 99 at 0 outside the", "\t\texceeded pair pool"},
        {"PUSH_I32_0\n MEMBER_LOAD #99\n POP\n RET0", "pair index 99 at 1 outside the", ""},
        {"PUSH_I32_0\n CALL_VTABLE 1 #99\n RET0", "pair index 99 at 1 outside the", ""},
        {"JMP #5\n RET0", "Invalid jump table position (5 at 0)", "jump-table-size: 0 => 5\n"},
        {".byte 36 1 2", "instruction PUSH_32 at 0 is cut by the end of the bytecode", ""},
        {"PUSH_I8 1\n POP", "the bytecode runs off its end", ""},
        {"PUSH_I8 1\n POP\n NOP_TERM", "the bytecode runs into the end marker at 3", ""},
        {"PUSH_I32_0\n J0_I32 end\n RET0\nend:\n NOP_TERM", "a jump leads to the end marker at 5", ""},
        {".try 0 1\n RET0\n NOP_TERM", "exception range 0 [0, 1) has no handler instruction at its end", ""},
        {".jumptable 1\n JMP #0\n RET0", "jump table entry 0 targets 1, not an instruction", ""},
        {".try 0 1\n PUSH_32 5\n POP\n RET0", "exception range 0 [0, 1) has no handler instruction at its end", ""},
        {"POP\n RET0", "stack height below zero at 0", "TQVM stack height below zero at 0: -1\n"},
        {"PUSH_I8 1\n J0_I32 join\n PUSH_I8 1\njoin:\n POP\n RET0", "conflicting stack heights at 7",
         "1. (offset: 7) TQVM conflicting stack heights found at jump target 0 vs 1\n"},
        {"head:\n PUSH_I8 1\n PUSH_I8 1\n JN0_I32 head\n POP\n RET0", "conflicting stack heights at the jump at 4",
         "2. TQVM conflicting stack heights found at jump target 0 vs 1\n"},
        {".args 1\n .returns\n LL0\n PUSH_I8 1\n .byte 98 3\n RET1", "ARRAY_RESIZE at 3 names element storage class 3",
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "test.v.Refused" + std::to_string(n++);
        SCOPED_TRACE(name + ": " + c.body);
        // Some reports go to standard error and some to standard output, so both are captured and
        // joined before the search.
        testing::internal::CaptureStderr();
        std::string out = captured([&] { EXPECT_EQ(load(name, runClass(name, c.body)), LOAD_MALFORMED); });
        out += testing::internal::GetCapturedStderr();
        // Compared as a prefix, since several reasons in the table stop before the part that
        // depends on the size of a pool.
        std::string expected = "error: malformed module " + name + ": " + name + "::run: " + c.reason;
        EXPECT_EQ(std::string(message()).substr(0, expected.size()), expected);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        // The refusal is the report; a line of its own beside it would be
        // printed for every such class a fuzzer or a bad asset folder feeds.
        EXPECT_EQ(out.find("exceeded declared local count:"), std::string::npos) << out;
        // Verification refuses before registration, so there is no module at all, where a failed
        // link leaves a withdrawn one.
        EXPECT_EQ(module(name.c_str()), nullptr);
    }
    // A refused load must also have closed the stream it was reading from.
    EXPECT_EQ(host.openStreams(), 0);
}

TEST_F(TQVMLink, StringIdsBeyondSixteenBitsAreRefused)
{
    // Sixteen bits give 65536 ids, and these 65600 distinct strings use them up. The class loaded
    // next needs an id for "fresh", which is not among them.
    for (int i = 0; i < 65600; i++) {
        std::string text = "s" + std::to_string(i);
        imp()->constantString(text.c_str(), (int)text.size(), true);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(load("test.v.Crowded", runClass("test.v.Crowded", "PUSH_STRING \"fresh\"\n POP\n RET0")), LOAD_MALFORMED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string(message()).find("Exceeded string capacity"), std::string::npos) << message();
    EXPECT_NE(err.find("Exceeded string capacity. String idx: 0x"), std::string::npos) << err;
}

TEST_F(TQVMLink, MarksInTheFileAreNotTrusted)
{
    // The jump reaches done at height 0: it pops the value it tests, and the path through PUSH_I8
    // and POP ends at 0 as well.
    tqasm::AssemblyResult r = tqasm::assemble(
        runClass("test.v.Premarked", ".args 1\n LL0\n J0_I32 done\n PUSH_I8 1\n POP\ndone:\n RET0"), "p");
    ASSERT_TRUE(r.ok);
    // The only jump table entry ends the file: mark it with a height no path
    // has.
    std::vector<uint8_t> bytes = r.bytes;
    // The entry takes up the last eight bytes of the file, with the mark in the first two and the
    // height in the next two.
    const size_t entry = bytes.size() - 8;
    bytes[entry] = bytes[entry + 1] = 0xFF;
    bytes[entry + 2] = 5;
    host.addClass("test.v.Premarked", bytes);
    // Were the height of 5 in the file believed, the jump arriving with 0 would conflict with it
    // and the class would be refused. The table afterwards shows the height verification worked
    // out itself.
    EXPECT_EQ(VM::loadModule("test.v.Premarked"), 0) << message();
    Function* f = function("test.v.Premarked", "run");
    const uint8_t* jt = f->header.getJumpTablePointer(f->module->code);
    EXPECT_EQ(std::vector<uint8_t>(jt, jt + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0}));
}

TEST_F(TQVMLink, FunctionsSharingCodeAreRefused)
{
    tqasm::AssemblyResult r = tqasm::assemble(
        ".class test.v.Shared\n.function static a\n RET0\n.end\n.function static b\n RET0\n.end\n", "s");
    ASSERT_TRUE(r.ok);
    // b's record (the second 44-byte function record after the 124-byte
    // header) gets a's data offset.
    std::vector<uint8_t> bytes = r.bytes;
    // 124 skips the header, 44 the record of a, and 12 leads to the data offset within the record
    // of b. Zero is the offset of a, whose code comes first in the area.
    memset(bytes.data() + 124 + 44 + 12, 0, 4);
    host.addClass("test.v.Shared", bytes);
    EXPECT_EQ(VM::loadModule("test.v.Shared"), LOAD_MALFORMED);
    EXPECT_NE(std::string(message()).find("share bytes of the code area"), std::string::npos) << message();
    EXPECT_EQ(module("test.v.Shared"), nullptr);
}

// ---------------------------------------------------------------------------
// Fusion

namespace {

// Each function runs a fusable run; `mid` jumps into the middle of one, which
// must then stay as read. Loaded twice, fused and not, under two names.
const char* const kFusable = R"(
.extends tqlang.Object

; 1 when x < 2 (LL0 form), else 2.
.function static below
  .args 1
  .returns
  LL0
  PUSH_I8 2
  CMP_LT_I32
  J0_I32 big
  PUSH_I8 1
  RET1
big:
  PUSH_I8 2
  RET1
.end

; x itself, and a new object.
.function static echo
  .args 1
  .returns
  LL0
  RET1
.end

.function static made
  .locals 1 o
  .returns
  NEW tqlang.Object
  LOCAL_STORE_LO o
  LL0
  RET_OBJ
.end

; x - 1 + y * 2, both through a local plus a constant.
.function static plus
  .args 2
  .returns
  LL0
  STACK_INC_I8 -1
  LL1
  STACK_INC_I8 0
  PUSH_I8 2
  MUL_I32
  ADD_I32
  RET1
.end

; 1 when x <= -3 (LOCAL_LOAD_LO form, jump on true), else 2.
.function static atMost
  .args 2
  .locals 2 unused x
  .returns
  LOCAL_LOAD_LO x
  PUSH_I8 -3
  CMP_LE_I32
  JN0_I32 yes
  PUSH_I8 2
  RET1
yes:
  PUSH_I8 1
  RET1
.end

; 1 when x == 5, else 2. Without the flag, the jump enters the second run
; at its PUSH_I8 with x already on the stack.
.function static mid
  .args 2
  .returns
  LL0
  LL1
  J0_I32 inside
  POP
  LL0
inside:
  PUSH_I8 5
  CMP_EQ_I32
  J0_I32 other
  PUSH_I8 1
  RET1
other:
  PUSH_I8 2
  RET1
.end

; The sum over i in [from, from + n) of i / 7 * 1000 + i % 10, by a loop
; step of increment, load and range jump.
.function static loop
  .args 2
  .locals 4 from n i sum
  .returns
  PUSH_I32_0
  LOCAL_STORE sum
  PUSH_I32_0
  LOCAL_STORE i
  LOCAL_LOAD_2 i n
  JMP_IN_I32_0RANGE body
  JMP done
body:
  LOCAL_LOAD sum
  LOCAL_LOAD from
  LOCAL_LOAD i
  ADD_I32
  PUSH_I8 7
  DIV_I32
  PUSH_I16 1000
  MUL_I32
  ADD_I32
  LOCAL_LOAD from
  LOCAL_LOAD i
  ADD_I32
  PUSH_I8 10
  MOD_I32
  ADD_I32
  LOCAL_STORE sum
  LOCAL_INC_I8 i 1
  LOCAL_LOAD_2 i n
  JMP_IN_I32_0RANGE body
done:
  LOCAL_LOAD sum
  RET1
.end

; a / 1000 * 100000 + a % 30000 + (b - a): divisions by wider constants, and
; a LOCAL_LOAD_LO and an LLn loaded as one.
.function static wide
  .args 2
  .locals 2 a b
  .returns
  LL0
  PUSH_I16 1000
  DIV_I32
  PUSH_32 100000
  MUL_I32
  LL0
  PUSH_I16 30000
  MOD_I32
  ADD_I32
  LOCAL_LOAD_LO b
  LL0
  SUB_I32
  ADD_I32
  RET1
.end

; s = x + y; s = s + x; d = 1.5 + y * 0.5: sums and a multiply-add stored
; into locals. Result: (int)d + s + y, the locals added by LOCAL_LOAD_LO and
; by LLn.
.function static stores
  .args 2
  .locals 4 x y s d
  .returns
  LL0
  LL1
  ADD_I32
  LOCAL_STORE_LO s
  LOCAL_LOAD_LO s
  LL0
  ADD_I32
  LOCAL_STORE s
  PUSH_64 1.5
  LOCAL_STORE d
  LOCAL_LOAD_LO d
  LL1
  I32_TO_F64
  PUSH_64 0.5
  MLA_F64
  LOCAL_STORE_LO d
  LOCAL_LOAD_LO d
  F64_TO_I32
  LOCAL_LOAD_LO s
  ADD_I32
  LL1
  ADD_I32
  RET1
.end

; n - 1 counted down in i and up in j until i leaves [0, n): the step
; increments one local and tests another. Result: j * 100 + i.
.function static twoCounters
  .args 1
  .locals 3 n i j
  .returns
  LOCAL_LOAD n
  STACK_INC_I8 -1
  LOCAL_STORE i
  PUSH_I32_0
  LOCAL_STORE j
again:
  LOCAL_INC_I8 i -1
  LOCAL_INC_I8 j 1
  LOCAL_LOAD_2 i n
  JMP_IN_I32_0RANGE again
  LOCAL_LOAD j
  PUSH_I8 100
  MUL_I32
  LOCAL_LOAD i
  ADD_I32
  RET1
.end

; An element-copy loop over short arrays: a = [1 .. 8], b a new array of 8
; (or a itself when `same`), then b[at++] = a[i++] for i from `from` up to
; from + k, at from `to`. Result: a digest of b, at, i and whether the loop
; faulted (the handler catches it).
.function static copyLoop
  .args 4
  .locals 9 same from k to a b i at n
  .returns
  PUSH_I8 8
  ARRAY_NEW tqlang.Array<tqlang.Short> i16
  LOCAL_STORE a
  PUSH_I32_0
  LOCAL_STORE i
fill:
  LOCAL_LOAD_2 a i
  LOCAL_LOAD i
  STACK_INC_I8 1
  ARRAY_STORE_16
  LOCAL_INC_I8 i 1
  LOCAL_LOAD i
  PUSH_I8 8
  CMP_LT_I32
  JN0_I32 fill
  LOCAL_LOAD a
  LOCAL_STORE b
  LOCAL_LOAD same
  JN0_I32 start
  PUSH_I8 8
  ARRAY_NEW tqlang.Array<tqlang.Short> i16
  LOCAL_STORE b
start:
  LOCAL_LOAD from
  LOCAL_STORE i
  LOCAL_LOAD to
  LOCAL_STORE at
  LOCAL_LOAD_2 from k
  ADD_I32
  LOCAL_STORE n
  PUSH_I32_0
  LOCAL_STORE same
  .try copy handler
  LOCAL_LOAD_2 i n
  JMP_IN_I32_0RANGE copy
  JMP done
copy:
  LOCAL_LOAD_2 b at
  LOCAL_LOAD_2 a i
  ARRAY_LOAD_16
  ARRAY_STORE_16
  LOCAL_INC_I8 at 1
  LOCAL_INC_I8 i 1
  LOCAL_LOAD_2 i n
  JMP_IN_I32_0RANGE copy
done:
  ; digest = ((b[0] * 10 + b[1]) * 10 + ...) * 31 + at * 7 + i * 3 + faulted * 1000003
  PUSH_I32_0
  LOCAL_STORE k
  PUSH_I32_0
  LOCAL_STORE from
digest:
  LOCAL_LOAD k
  PUSH_I8 10
  MUL_I32
  LOCAL_LOAD_2 b from
  ARRAY_LOAD_16
  ADD_I32
  LOCAL_STORE k
  LOCAL_INC_I8 from 1
  LOCAL_LOAD from
  PUSH_I8 8
  CMP_LT_I32
  JN0_I32 digest
  LOCAL_LOAD k
  PUSH_I8 31
  MUL_I32
  LOCAL_LOAD at
  PUSH_I8 7
  MUL_I32
  ADD_I32
  LOCAL_LOAD i
  PUSH_I8 3
  MUL_I32
  ADD_I32
  LOCAL_LOAD same
  PUSH_32 1000003
  MUL_I32
  ADD_I32
  RET1
handler:
  CATCH_ENTRY
  POP
  PUSH_I32_1
  LOCAL_STORE same
  JMP done
.end

; Twice element i of [10, 20, 30], or -1 when i is outside (the first load,
; by an LLn and a LOCAL_LOAD_LO, faults inside the try range and its handler
; catches it).
.function static element
  .args 1
  .locals 2 i a
  .returns
  .try body handler
  PUSH_I8 3
  ARRAY_NEW tqlang.Array<tqlang.Int> i32
  LOCAL_STORE a
  LOCAL_LOAD a
  PUSH_I8 0
  PUSH_I8 10
  ARRAY_STORE_32
  LOCAL_LOAD a
  PUSH_I8 1
  PUSH_I8 20
  ARRAY_STORE_32
  LOCAL_LOAD a
  PUSH_I8 2
  PUSH_I8 30
  ARRAY_STORE_32
body:
  LL1
  LOCAL_LOAD_LO i
  ARRAY_LOAD_32
  LOCAL_LOAD_2 a i
  ARRAY_LOAD_32
  ADD_I32
  RET1
handler:
  CATCH_ENTRY
  POP
  PUSH_I8 -1
  RET1
.end
)";

} // namespace

// Loads one source twice, unfused and fused, checks which instructions linking produced, then runs
// both against expected values or a C++ model of the same computation. Last, the profiling counts
// of both must agree.
TEST_F(TQVMLink, FusedRunsComputeWhatTheRunsDoAndCountAsThem)
{
    ASSERT_EQ(VM::loadModule("tqlang.Error"), 0) << "the element load's fault becomes its exception";
    // Must come before the first change of s_fuse_code. Since the flag takes effect at load time,
    // the plain and the fused class can live side by side and be called in turn.
    FusionRestored restore;
    s_fuse_code = false;
    ASSERT_EQ(load("test.fuse.Plain", ".class test.fuse.Plain" + std::string(kFusable)), 0) << VM::getErrorMessage();
    s_fuse_code = true;
    ASSERT_EQ(load("test.fuse.Fused", ".class test.fuse.Fused" + std::string(kFusable)), 0) << VM::getErrorMessage();

    // What linking made of the first instruction of each run.
    EXPECT_EQ(bytes("test.fuse.Plain", "below")[0], OP_LL0);
    EXPECT_EQ(bytes("test.fuse.Fused", "below")[0], OP_LOCAL_I8_CMP_JUMP);
    EXPECT_EQ(bytes("test.fuse.Fused", "atMost")[0], OP_LOCAL_I8_CMP_JUMP);
    // A fused instruction replaces the first opcode of its run and the rest keeps its place: RET1
    // is still there behind OP_LL0_RET. Lengths and offsets stay as read, so jumps, tables and
    // headers need no change.
    EXPECT_EQ(bytes("test.fuse.Fused", "echo"), (std::vector<uint8_t>{OP_LL0_RET, OP_RET1}));
    // NEW takes three bytes and LOCAL_STORE_LO two, so the LL0 of the run is at 5. A run ending in
    // RET_OBJ fuses to the same instruction as one ending in RET1.
    EXPECT_EQ(bytes("test.fuse.Fused", "made")[5], OP_LL0_RET);
    EXPECT_EQ(bytes("test.fuse.Plain", "echo"), (std::vector<uint8_t>{OP_LL0, OP_RET1}));
    // LL0 and STACK_INC_I8 -1 are three bytes, as is the fused form with its opcode, local number
    // and constant, so here nothing of the run is left over.
    EXPECT_EQ(bytes("test.fuse.Fused", "plus"),
              (std::vector<uint8_t>{OP_LOCAL_ADD_I8, 0, 0xFF, OP_LOCAL_ADD_I8, 1, 0, OP_PUSH_I8, 2, OP_MUL_I32, OP_ADD_I32,
                                    OP_RET1}));
    // LL0, LL1, the three-byte J0_I32 and POP put the second LL0 at 6. The jump lands behind it,
    // on the PUSH_I8 at 7, which a fused instruction starting at 6 would have swallowed.
    EXPECT_EQ(bytes("test.fuse.Fused", "mid")[6], OP_LL0) << "a jump enters the run: not fused";
    std::vector<uint8_t> loop = bytes("test.fuse.Fused", "loop");
    // These counts look at raw bytes, operands and leftovers included. A constant or local number
    // added to kFusable that equals one of these opcodes would change them.
    EXPECT_EQ(std::count(loop.begin(), loop.end(), (uint8_t)OP_DIV_I32_BY), 1);
    EXPECT_EQ(std::count(loop.begin(), loop.end(), (uint8_t)OP_MOD_I32_BY), 1);
    EXPECT_EQ(std::count(loop.begin(), loop.end(), (uint8_t)OP_INC_RANGE_JUMP), 1);
    std::vector<uint8_t> twoCounters = bytes("test.fuse.Fused", "twoCounters");
    EXPECT_EQ(std::count(twoCounters.begin(), twoCounters.end(), (uint8_t)OP_INC_LOAD2_RANGE_JUMP), 1);
    std::vector<uint8_t> element = bytes("test.fuse.Fused", "element");
    EXPECT_EQ(std::count(element.begin(), element.end(), (uint8_t)OP_LL_LOAD_ARRAY_LOAD_32), 1)
        << "a range may start where the run does";
    EXPECT_EQ(std::count(element.begin(), element.end(), (uint8_t)OP_LOAD2_ARRAY_LOAD_32), 1);
    std::vector<uint8_t> wide = bytes("test.fuse.Fused", "wide");
    // The LL0 at 0 stays, and the division by a 16-bit constant takes the place of the PUSH_I16
    // behind it.
    EXPECT_EQ(wide[1], OP_DIV_I32_BY16);
    EXPECT_EQ(std::count(wide.begin(), wide.end(), (uint8_t)OP_MOD_I32_BY16), 1);
    EXPECT_EQ(std::count(wide.begin(), wide.end(), (uint8_t)OP_LL_LOAD), 1);
    std::vector<uint8_t> copyLoop = bytes("test.fuse.Fused", "copyLoop");
    EXPECT_EQ(std::count(copyLoop.begin(), copyLoop.end(), (uint8_t)OP_COPY_LOOP_16), 1);
    std::vector<uint8_t> stores = bytes("test.fuse.Fused", "stores");
    for (uint8_t fused : {OP_ADD_I32_STORE_LO, OP_ADD_I32_STORE, OP_MLA_F64_STORE_LO, OP_LOCAL_ADD_I32, OP_LL_ADD_I32})
        EXPECT_EQ(std::count(stores.begin(), stores.end(), fused), 1) << (int)fused;

    // A few values traced: stores(3, 4) has s = 7, then 10, and d = 1.5 + 4 * 0.5 = 3.5, cut to 3,
    // giving 3 + 10 + 4 = 17. twoCounters(5) starts i at 4 and leaves when i is -1 and j is 5,
    // giving 499. With n = 0 the step still runs once, so i is -2 and j is 1, giving 98.
    struct Case {
        const char* fn;
        std::vector<int> args;
        int want;
    } cases[] = {
        {"below", {1}, 1},         {"below", {2}, 2},        {"below", {INT32_MIN}, 1}, {"below", {INT32_MAX}, 2},
        {"atMost", {0, -3}, 1},     {"atMost", {0, -2}, 2},    {"atMost", {0, INT32_MIN}, 1},
        {"echo", {-7}, -7},
        {"plus", {INT32_MIN, 3}, INT32_MIN + 5 /* wraps */}, {"plus", {0, -4}, -9},
        {"mid", {5, 0}, 1},        {"mid", {5, 1}, 1},       {"mid", {6, 0}, 2},        {"mid", {6, 1}, 2},
        {"stores", {3, 4}, 17},    {"stores", {3, -5}, -5},
        {"twoCounters", {5}, 499}, {"twoCounters", {0}, 98},
        {"element", {2}, 60},      {"element", {3}, -1},     {"element", {-1}, -1},
    };
    // Both classes are held to the same wanted values, so a wrong result in the plain form shows
    // up as well as a difference between the two.
    for (const char* cls : {"test.fuse.Plain", "test.fuse.Fused"}) {
        Box made = VM::nullBox();
        ASSERT_EQ(VM::call(cls, "made", nullptr, 0, made), 0) << cls;
        EXPECT_NE(made.u32, 0u) << cls << ": the object comes back";
        for (const Case& c : cases) {
            std::vector<Box> args;
            for (int a : c.args) args.push_back(VM::i32Box(a));
            Box r = VM::nullBox();
            ASSERT_EQ(VM::call(cls, c.fn, args.data(), (int)args.size(), r), 0) << cls << "::" << c.fn;
            EXPECT_EQ(r.i32, c.want) << cls << "::" << c.fn << "(" << c.args.back() << ")";
        }
    }
    // The loop over negative and positive values, truncating toward zero.
    auto loopOf = [](int from, int n) {
        // Unsigned, because overflow of a signed sum would be undefined in C++.
        uint32_t sum = 0; // wraps as the VM's arithmetic does
        for (int i = 0; i < n; i++) sum += (uint32_t)((from + i) / 7) * 1000u + (uint32_t)((from + i) % 10);
        return (int32_t)sum;
    };
    // The last start reaches 2147483600 + 39, still below INT32_MAX, so from + i itself does not
    // overflow while the products and the sum do wrap.
    for (int from : {-40, 0, 2147483600}) {
        Box args[2] = {VM::i32Box(from), VM::i32Box(40)}, plain = VM::nullBox(), fused = VM::nullBox();
        ASSERT_EQ(VM::call("test.fuse.Plain", "loop", args, 2, plain), 0);
        ASSERT_EQ(VM::call("test.fuse.Fused", "loop", args, 2, fused), 0);
        EXPECT_EQ(plain.i32, loopOf(from, 40));
        EXPECT_EQ(fused.i32, plain.i32) << from;
    }

    // The copy loop against the same loop run element by element here:
    // whole runs, runs that fault at either array's end or at once, and
    // copies within one array both ways.
    auto copyLoopOf = [](bool same, int from, int k, int to) {
        // A model of the bytecode in kFusable: a holds 1 to 8, and b is either a itself or a
        // zeroed array.
        int16_t a[8], fresh[8] = {};
        for (int j = 0; j < 8; j++) a[j] = (int16_t)(j + 1);
        int16_t* b = same ? a : fresh;
        int at = to, i = from, n = from + k;
        bool faulted = false;
        if (i >= 0 && i < n) {
            do {
                // The bounds are tested before either index moves, as the bytecode increments
                // after the store, so a faulting element leaves at and i where they were. A
                // negative i needs no test because the loop condition has ruled it out.
                if (at < 0 || at >= 8 || i >= 8) {
                    faulted = true;
                    break;
                }
                // One element at a time, so a copy within one array sees what it has just written.
                // With same = 1, from 0 to 1, the first element spreads over the following ones,
                // which a copy of the whole block at once would not do.
                b[at++] = a[i++];
            } while (i >= 0 && i < n);
        }
        uint32_t digest = 0;
        for (int j = 0; j < 8; j++) digest = digest * 10 + (uint32_t)b[j];
        // The final at and i and the fault flag go into the digest, so a loop that copies
        // correctly but leaves its counters wrong is noticed too.
        return (int32_t)(digest * 31 + (uint32_t)at * 7 + (uint32_t)i * 3 + (faulted ? 1000003u : 0u));
    };
    // The third entry copies six elements and faults at at = 8 with i = 6; the fourth copies two
    // and faults at i = 8. A start of -1 or a count of 0 does not enter the loop, and at = -1
    // faults on the first element.
    struct Copy {
        int same, from, k, to;
    } copies[] = {{0, 0, 8, 0}, {0, 2, 4, 3}, {0, 0, 8, 2}, {0, 6, 4, 0}, {1, 0, 6, 1},
                  {1, 2, 5, 0}, {0, 3, 0, 0}, {0, 0, 8, -1}, {0, -1, 3, 0}};
    for (const Copy& c : copies) {
        Box args[4] = {VM::i32Box(c.same), VM::i32Box(c.from), VM::i32Box(c.k), VM::i32Box(c.to)};
        Box plain = VM::nullBox(), fused = VM::nullBox();
        ASSERT_EQ(VM::call("test.fuse.Plain", "copyLoop", args, 4, plain), 0);
        ASSERT_EQ(VM::call("test.fuse.Fused", "copyLoop", args, 4, fused), 0);
        const std::string what = std::to_string(c.same) + " " + std::to_string(c.from) + " " +
                                 std::to_string(c.k) + " " + std::to_string(c.to);
        EXPECT_EQ(plain.i32, copyLoopOf(c.same, c.from, c.k, c.to)) << what;
        EXPECT_EQ(fused.i32, plain.i32) << what;
    }

    // The difference is taken unsigned because 7 - INT32_MIN does not fit an int32_t. Quotient and
    // remainder stay signed, so they truncate toward zero.
    auto wideOf = [](int32_t a, int32_t b) {
        return (int32_t)((uint32_t)(a / 1000) * 100000u + (uint32_t)(a % 30000) + ((uint32_t)b - (uint32_t)a));
    };
    // Values on both sides of a multiple of 1000 or 30000, in both signs, where a reduced division
    // that rounds the wrong way would show.
    for (int32_t a : {0, 999, -999, 1000, -1000, 29999, -30001, 123456789, INT32_MAX, INT32_MIN, INT32_MIN + 1}) {
        Box args[2] = {VM::i32Box(a), VM::i32Box(7)}, plain = VM::nullBox(), fused = VM::nullBox();
        ASSERT_EQ(VM::call("test.fuse.Plain", "wide", args, 2, plain), 0);
        ASSERT_EQ(VM::call("test.fuse.Fused", "wide", args, 2, fused), 0);
        EXPECT_EQ(plain.i32, wideOf(a, 7)) << a;
        EXPECT_EQ(fused.i32, plain.i32) << a;
    }

    // Profiling counts the instructions of the code as read either way.
    struct Profiled {
        // The second element case leaves by a fault partway through a fused run, so the count has
        // to be right there too, not just when a run completes.
        const char* fn;
        std::vector<int> args;
    } profiled[] = {{"loop", {3, 25}}, {"wide", {-5000, 1}}, {"stores", {1, 2}}, {"twoCounters", {4}}, {"element", {1}}, {"element", {5}},
                     {"copyLoop", {0, 1, 5, 2}}};
    for (const Profiled& c : profiled) {
        Function* plainFn = function("test.fuse.Plain", c.fn);
        Function* fusedFn = function("test.fuse.Fused", c.fn);
        // Both counters start from zero, and profiling is switched on for just the two calls being
        // compared.
        plainFn->instructionCount = fusedFn->instructionCount = 0;
        std::vector<Box> args;
        for (int a : c.args) args.push_back(VM::i32Box(a));
        Box r = VM::nullBox();
        imp()->m_profiling = 1;
        ASSERT_EQ(VM::call("test.fuse.Plain", c.fn, args.data(), (int)args.size(), r), 0);
        ASSERT_EQ(VM::call("test.fuse.Fused", c.fn, args.data(), (int)args.size(), r), 0);
        imp()->m_profiling = 0;
        if (!strcmp(c.fn, "loop")) {
            // Six instructions lead up to the first range jump, the body has 16 and the step 3,
            // and the exit is a load and a return: 6 + 25 * 19 + 2 = 483. The last range jump
            // falls through to done, so it adds nothing extra.
            EXPECT_EQ(plainFn->instructionCount, 6u + 25u * 19 + 2) << "entry, 25 rounds of the body and its step, exit";
        }
        EXPECT_EQ(fusedFn->instructionCount, plainFn->instructionCount) << c.fn << "(" << c.args[0] << ")";
    }
}

// Static calls the linker resolves into direct ones: the same results, the
// same profile, a callee bound to a native later still runs the native, and a
// fault in a directly called function unwinds into its caller.
TEST_F(TQVMLink, DirectStaticCallsRunAsTheCallsTheyWereMadeFrom)
{
    ASSERT_EQ(VM::loadModule("tqlang.Error"), 0) << "the division fault becomes its exception";
    FusionRestored restore;
    s_fuse_code = true;
    ASSERT_EQ(load("test.direct.Calls", R"(.class test.direct.Calls
.function static twice
  .args 1
  .returns
  LL0
  LL0
  ADD_I32
  RET1
.end
.function static callTwice
  .args 1
  .returns
  LL0
  CALL_RET1_STATIC 1 ::twice
  RET1
.end
; Its second parameter has a default: a call passing one argument is not direct.
.function static add
  .args 1 2
  .default 1 100
  .returns
  LL0
  LL1
  ADD_I32
  RET1
.end
.function static callAdd
  .args 1
  .returns
  LL0
  CALL_RET1_STATIC 1 ::add
  RET1
.end
.function static inverse
  .args 1
  .returns
  PUSH_I8 100
  LL0
  DIV_I32
  RET1
.end
; inverse(k), or -1 when it divides by zero.
.function static guarded
  .args 1
  .returns
  .try body handler
body:
  LL0
  CALL_RET1_STATIC 1 ::inverse
  RET1
handler:
  CATCH_ENTRY
  POP
  PUSH_I8 -1
  RET1
.end
)"),
              0)
        << VM::getErrorMessage();
    // In these three functions LL0 is at 0 and the call at 1.
    EXPECT_EQ(bytes("test.direct.Calls", "callTwice")[1], OP_CALL_STATIC_DIRECT);
    // add takes two parameters and is passed one, so the call keeps the form that can supply the
    // default.
    EXPECT_EQ(bytes("test.direct.Calls", "callAdd")[1], OP_CALL_RET1_STATIC) << "the default must be filled in";
    EXPECT_EQ(bytes("test.direct.Calls", "guarded")[1], OP_CALL_STATIC_DIRECT);

    // Expects the call itself to succeed, which for guarded(0) means that the fault was caught
    // inside the script.
    auto call = [](const char* fn, int arg) {
        Box a = VM::i32Box(arg), r = VM::nullBox();
        EXPECT_EQ(VM::call("test.direct.Calls", fn, &a, 1, r), 0) << fn;
        return r.i32;
    };
    EXPECT_EQ(call("callTwice", 21), 42);
    // 1 plus the default of 100 for the parameter not passed.
    EXPECT_EQ(call("callAdd", 1), 101);
    EXPECT_EQ(call("guarded", 4), 25);
    // The division by zero happens in inverse, which has no handler, so the fault must leave the
    // directly called frame and be caught by the try range around the call in guarded.
    EXPECT_EQ(call("guarded", 0), -1);

    // Profiled, a direct call counts as the call and the instruction it was.
    Function* twice = function("test.direct.Calls", "twice");
    Function* caller = function("test.direct.Calls", "callTwice");
    twice->callCount = caller->instructionCount = 0;
    imp()->m_profiling = 1;
    EXPECT_EQ(call("callTwice", 5), 10);
    imp()->m_profiling = 0;
    EXPECT_EQ(twice->callCount, 1u);
    // LL0, the call and RET1. The instructions of twice belong to its own count.
    EXPECT_EQ(caller->instructionCount, 3u);

    // The native triples where the script doubles, so 15 instead of 10 proves which of them ran.
    // The caller was linked before this binding, so its direct call must not skip it.
    ASSERT_EQ(VM::setNativeFunction("test.direct.Calls", "twice",
                                    [](const Box* args, Box& result) {
                                        result = VM::i32Box(args[0].i32 * 3);
                                        return 0;
                                    }),
              0);
    EXPECT_EQ(call("callTwice", 5), 15) << "bound after linking: the native runs";
}

// Division by each constant the linker reduces, against the divide.
TEST_F(TQVMLink, ConstantDivisionAgreesWithTheDivideEverywhere)
{
    std::vector<int32_t> values = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
    uint32_t x = 12345;
    for (int i = 0; i < 2000; i++) {
        // A fixed start value and unsigned wrapping give the same numbers on each run, so a
        // failure can be repeated.
        x = x * 1103515245u + 12345u;
        values.push_back((int32_t)x);
        // Shifting by 0 to 30 bits adds smaller magnitudes, which the plain values would seldom
        // hit.
        values.push_back((int32_t)(x >> (i % 31)));
    }
    // Every one-byte divisor, and wider ones spread over the 16-bit range.
    std::vector<int> divisors;
    // Starts at 2, so the reference division below meets neither a zero divisor nor INT32_MIN /
    // -1.
    for (int d = 2; d < 128; d++) divisors.push_back(d);
    for (int d = 128; d <= TQVM_MAX_DIVISOR; d += 331) divisors.push_back(d);
    for (int d : {1000, 30000, TQVM_MAX_DIVISOR}) divisors.push_back(d);
    for (int d : divisors) {
        // Called for its effect, the result being dropped, before the first division or remainder
        // by d.
        divisorMultiplier(d);
        std::vector<int32_t> near = values;
        // The largest multiples of d too, where the reciprocal's error is
        // biggest.
        for (int64_t k : {(int64_t)1, (int64_t)2, (int64_t)3, (int64_t)1000, (int64_t)306783378, (int64_t)1073741823,
                          (int64_t)INT32_MAX / d})
            for (int64_t delta : {-1, 0, 1})
                for (int64_t sign : {-1, 1}) {
                    // Worked in 64 bits, since k * d can be far beyond 32; what does not fit is
                    // dropped by the next line. For d = 7, INT32_MAX / 7 is 306783378, so the
                    // values around 2147483646 and their negatives are tried.
                    const int64_t v = sign * (k * d + delta);
                    if (v >= INT32_MIN && v <= INT32_MAX) near.push_back((int32_t)v);
                }
        for (int32_t a : near) {
            // The host's own / and % are the reference. ASSERT stops at the first mismatch instead
            // of printing thousands.
            ASSERT_EQ(divI32By(a, d), a / d) << a << " / " << d;
            ASSERT_EQ(modI32By(a, d), a % d) << a << " % " << d;
        }
    }
}
