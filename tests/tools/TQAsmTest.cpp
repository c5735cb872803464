/*
 * Checks the script assembler and disassembler against hand-written bytes and against each other.
 * Two layout tests build the expected class file with Bytes and header and compare it with the
 * assembler's output. Other tests pass a source through the assembler and then expectRoundTrip, so
 * that the disassembler's text has to assemble to the same bytes. Refused sources go through
 * diagnosticsOf, whose whole text is compared. The tests on asset scripts, base library
 * declarations and the command read class files or run the tqasm program from the build tree, so
 * the build has to have produced those first.
 */
#include "tqasm/TQAsm.h"
#include "tqasm/TQAsmOpcodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Expected bytes, written field by field from the class file layout. Kept
// apart from the assembler's own writer so a layout mistake there shows.
struct Bytes {
    // Everything appended so far. Each method below appends here and returns the object, so one
    // chained statement reads as one record in file order.
    std::vector<uint8_t> v;
    Bytes& u8(uint32_t x) { v.push_back((uint8_t)x); return *this; }
    // Low byte first, and the wider writers are built on this one: u16(0x1234) appends 34 12. The
    // cast in u8 drops the higher bits, so the value can be passed on without masking.
    Bytes& u16(uint32_t x) { return u8(x).u8(x >> 8); }
    Bytes& u32(uint32_t x) { return u16(x).u16(x >> 16); }
    Bytes& u64(uint64_t x) { return u32((uint32_t)x).u32((uint32_t)(x >> 32)); }
    // Text goes in without a terminator. Where a string ends follows from the table of lengths
    // that the tests write ahead of the text.
    Bytes& text(const char* s) { v.insert(v.end(), s, s + strlen(s)); return *this; }
    Bytes& zeros(size_t n) { v.insert(v.end(), n, 0); return *this; }
};

// The 124-byte header: name and parent string indexes, then the eight counts.
Bytes header(uint32_t name, uint32_t parent, std::vector<int32_t> counts)
{
    // The fields before the counts take 4 + 4 + 4 + 4 + 4 + 72 = 92 bytes, with the version, 6, at
    // offset 4. Eight counts of 4 bytes then end the header at 124.
    Bytes b;
    b.zeros(4).u32(6).u32(name).zeros(4).u32(parent).zeros(72);
    // The order is static variables, member variables, static functions, member functions, name
    // pairs, strings, bytes of string text, bytes of function data. The list's length is not
    // checked here, so leaving a count out would shift every later section.
    for (int32_t c : counts) b.u32((uint32_t)c);
    return b;
}

// Assembles a source that has to be accepted. It returns a value, so it cannot use ASSERT: after a
// refusal the test is marked failed but goes on with whatever result came back. Only ok is tested,
// so a caller that also forbids warnings has to look at the diagnostics itself.
tqasm::AssemblyResult assembleOk(const std::string& source)
{
    tqasm::AssemblyResult r = tqasm::assemble(source, "t.tqs");
    std::string messages;
    for (const tqasm::Diagnostic& d : r.diagnostics) messages += d.text() + "\n";
    EXPECT_TRUE(r.ok) << messages;
    return r;
}

// Assemble, disassemble, assemble: the second assembly must give the same bytes.
void expectRoundTrip(const std::vector<uint8_t>& bytes, const std::string& what)
{
    tqasm::DisassemblyResult d = tqasm::disassemble(bytes);
    // A failed ASSERT leaves this function but not the test that called it, so a loop over many
    // classes still reaches the ones after a bad one.
    ASSERT_TRUE(d.ok) << what << ": " << d.error;
    tqasm::AssemblyResult again = tqasm::assemble(d.text, what + " (disassembled)");
    std::string messages;
    for (const tqasm::Diagnostic& m : again.diagnostics) messages += m.text() + "\n";
    ASSERT_TRUE(again.ok) << what << ":\n" << messages << d.text;
    // Bytes are compared rather than text, because anything the disassembler failed to print would
    // be missing from both texts but show up here as a difference.
    EXPECT_EQ(again.bytes, bytes) << what << " does not round-trip; disassembly:\n" << d.text;
}

// Returns all diagnostics in the order the assembler gave them, one per line, or an empty string
// if there were none. The fixed name bad.tqs is part of the messages the tests expect.
std::string diagnosticsOf(const std::string& source)
{
    tqasm::AssemblyResult r = tqasm::assemble(source, "bad.tqs");
    std::string out;
    for (const tqasm::Diagnostic& d : r.diagnostics) out += d.text() + "\n";
    return out;
}

} // namespace

// A root class: a static and a member variable (one with its own declared
// type text), one static function that reads the static through a pair.
TEST(TQAsm, RootClassBytesMatchTheLayout)
{
    tqasm::AssemblyResult r = assembleOk(R"(
.class t.A
.static s_count int i32
.member m_x double f64 "double x"
.function static get
  .returns
  STATIC_LOAD ::s_count
  RET1
.end
)");
    // Strings in first-use order: "", t.A, s_count, int, m_x, double, "double x", get.
    Bytes want = header(1, 0, {1, 1, 1, 0, 1, 8, 0 + 3 + 7 + 3 + 3 + 6 + 8 + 3, 4});
    // The third index is the declared type text. Without a text of its own a variable repeats its
    // type there, so s_count has 3 twice, while m_x on the next line has 5 and 6.
    want.u32(2).u32(3).u32(3).u16(0).u16(4);  // s_count int, storage 4
    want.u32(4).u32(5).u32(6).u16(0).u16(8);  // m_x double "double x", storage 8
    // get: name, min/max args 0, returns, offset 0, length 4, 0 params and
    // locals, 4 bytes of code, no exception, debug or jump entries.
    want.u32(7).u16(0).u16(0).u16(1).u16(0).u32(0).u32(4).u32(0).u32(0).u32(4).u32(0).u32(0).u32(0);
    // Lengths in index order, starting with the empty string at index 0. They add up to 33, the
    // seventh count in the header.
    for (int len : {0, 3, 7, 3, 3, 6, 8, 3}) want.u32(len);
    want.text("t.As_countintm_xdoubledouble xget");
    want.u32(1).u32(2);               // pair 0: (t.A, s_count)
    // The static is named by a 16-bit pair index, not by its strings. The two instructions take 3
    // + 1 = 4 bytes, which has to agree with both the function record and the last header count.
    want.u8(41).u16(0).u8(6);         // STATIC_LOAD pair 0, RET1
    EXPECT_EQ(r.bytes, want.v);
    // Adds the sections up separately: header 124, two variable records of 16, one function record
    // of 44, eight string lengths of 4, 33 bytes of text, one pair of 8 and 4 bytes of code make
    // 277.
    EXPECT_EQ(r.bytes.size(), 124u + 2 * 16 + 44 + 8 * 4 + 33 + 8 + 4);
}

// A class with a parent and one member function whose data region has every
// section: local defaults, code with a jump, an exception range, two line
// entries and the jump table.
TEST(TQAsm, ChildClassFunctionRegionMatchesTheLayout)
{
    tqasm::AssemblyResult r = assembleOk(R"(
.class t.B
.extends t.A
.function member pick
  .args 2 3
  .params 3
  .locals 4
  .returns
  .default 2 1.5
  .try 0 caught
  .line 7
  LL1
  J0_I32 zero
  .line 8
  PUSH_STRING "one"
  RET_OBJ
zero:
  NEW t.A
  RET_OBJ
caught:
  CATCH_ENTRY
  THROW
.end
)");
    // Strings: "", t.B, t.A, pick, one. Pair 0 is the class pair (t.A, "").
    Bytes want = header(1, 2, {0, 0, 0, 1, 1, 5, 13, 74});
    // pick: min 2, max 3, returns; data 4 defaults + 14 code + 4 + 16 + 8.
    want.u32(3).u16(2).u16(3).u16(1).u16(0).u32(0).u32(74).u32(3).u32(4).u32(14).u32(1).u32(2).u32(1);
    for (int len : {0, 3, 3, 4, 3}) want.u32(len);
    want.text("t.Bt.Apickone");
    want.u32(2).u32(0);
    // Each of the four locals has an 8-byte slot, including those without a .default, which hold
    // 0. The value 1.5 is stored as the bits of a double.
    want.u64(0).u64(0).u64(0x3FF8000000000000ull).u64(0);   // local defaults, 1.5 in local 2
    want.u8(101);                   //  0 LL1
    // The operand is an index into the jump table, not a distance. The target, offset 8 where the
    // label zero stands, is kept in the table entry at the end of the region.
    want.u8(58).u16(0);             //  1 J0_I32 jump entry 0
    want.u8(47).u16(4);             //  4 PUSH_STRING "one"
    want.u8(64);                    //  7 RET_OBJ
    want.u8(55).u16(0);             //  8 NEW pair 0
    want.u8(64);                    // 11 RET_OBJ
    want.u8(97);                    // 12 CATCH_ENTRY
    want.u8(56);                    // 13 THROW
    // Only two offsets are stored, since the handler begins where the guarded range ends: the
    // label caught is both the end of the range and the entry of the handler.
    want.u16(0).u16(12);            // try [0, 12), handler at 12
    want.u16(0).u16(7).u32(0);      // line 7 at offset 0
    // A .line belongs to the instruction after it. LL1 fills byte 0 and J0_I32 bytes 1 to 3, so
    // the second .line lands on offset 4.
    want.u16(4).u16(8).u32(0);      // line 8 at offset 4
    want.u16(0).u16(0).u32(8);      // jump entry: mark, height, target 8
    EXPECT_EQ(r.bytes, want.v);
}

// Small classes, one per instruction family, written so that their stack
// heights add up: they must assemble without a warning and survive a trip
// through the disassembler byte for byte.
TEST(TQAsm, FamiliesAssembleCleanAndRoundTrip)
{
    // These are assembled but not run, so only the stack heights have to make sense, not the
    // types. In ints, each LL1 and the operation after it bring the height back to 1; the five
    // pushes near the end are undone by five POPs, which leaves the one value for RET1. Operands
    // such as -128, -2147483648, -0.0 and a NaN given by its bits are there because their text
    // form could easily lose something on the way back.
    const char* sources[] = {
        R"(
.class t.Arith
.function static ints
  .args 2
  .returns
  LL0
  LL1
  ADD_I32
  LL1
  SUB_I32
  LL1
  MUL_I32
  LL1
  DIV_I32
  LL1
  MOD_I32
  LL1
  AND_I32
  LL1
  OR_I32
  LL1
  XOR_I32
  LL1
  ASR_I32
  LL1
  LSR_I32
  LL1
  LSL_I32
  LL1
  CMP_EQ_I32
  LL1
  CMP_LT_I32
  LL1
  CMP_LE_I32
  BIT_NOT_I32
  NOT
  LL0
  LL1
  MLA_I32
  STACK_INC_I8 -7
  ASR_I32_CONST 3
  LSR_I32_CONST 1
  LSL_I32_CONST 31
  LSL_ASR_I32_CONST 24 24
  PUSH_I8 -128
  PUSH_I16 32767
  PUSH_32 -2147483648
  PUSH_I32_0
  PUSH_I32_1
  POP
  POP
  POP
  POP
  POP
  RET1
.end
.function static doubles
  .args 2
  .returns
  LL0
  LL1
  ADD_F64
  LL1
  SUB_F64
  LL1
  MUL_F64
  LL1
  DIV_F64
  LL1
  MOD_F64
  LL0
  LL1
  MLA_F64
  LL1
  CMP_EQ_F64
  I32_TO_F64
  LL1
  CMP_LT_F64
  LL1
  CMP_LE_F64
  LL1
  CMP_EQ_I64
  F64_TO_I32
  PUSH_64 2.5
  PUSH_64 -1
  PUSH_64 0x7ff8000000000001
  PUSH_64 1e300
  PUSH_64 -0.0
  POP
  POP
  POP
  POP
  POP
  RET1
.end
)",
        R"(
.class t.Locals
.function static shuffle
  .args 1 2
  .params 2
  .locals 6 a b tmp x y z
  .default 1 -2
  .default 2 0.25
  .line 3
  NOP
  LOCAL_LOAD a
  LOCAL_STORE tmp
  .line 4
  LOCAL_LOAD_2 a b
  DUP
  DUP1X
  DUP2X
  DUP2
  POP
  POP
  POP
  POP
  POP
  LOCAL_STORE_KEEP x
  LOCAL_STORE_LO y
  LOCAL_LOAD_LO y
  POP
  POP
  LOCAL_INC_I8 tmp -1
  LOCAL_CLEAR z
  LL0
  LL1
  LL2
  LL3
  LL4
  POP
  POP
  POP
  POP
  POP
  DEBUG_BLOCK_START
  DEBUG_BLOCK_END
  RET0
  NOP_TERM
.end
)",
        R"(
.class t.Fields
.extends tqlang.Object
.static s_obj tqlang.Object obj
.static s_fn tqlang.Object fnptr
.static s_ref tqeng.TQEntity ref "TQEntity handle"
.static s_d double f64
.member m_b int i8
.member m_s int i16
.member m_i int i32
.member m_o tqlang.Object obj
.member m_f tqlang.Object fnptr
.member m_r tqeng.TQEntity ref
.function static <static>
  STATIC_LOAD ::s_d
  STATIC_STORE ::s_d
  STATIC_LOAD_OBJ ::s_obj
  STATIC_STORE_OBJ ::s_obj
  STATIC_LOAD_FUNCPTR ::s_fn
  STATIC_STORE_FUNCPTR ::s_fn
  PUSH_I32_0
  STATIC_STORE_32_REF ::s_ref
  RET0
.end
.function member touch
  THIS_LOAD ::m_i
  THIS_STORE ::m_b
  THIS_LOAD_32 ::m_s
  THIS_STORE_32 ::m_s
  LL0
  THIS_STORE_OBJ ::m_o
  LL0
  FUNCPTR_MEMBER t.Fields::touch
  THIS_STORE_FUNCPTR ::m_f
  PUSH_I32_0
  THIS_STORE_32_REF ::m_r
  LL0
  LL0
  MEMBER_LOAD ::m_i
  MEMBER_STORE ::m_s
  LL0
  LL0
  MEMBER_LOAD_32 tqlang.String::m_data
  MEMBER_STORE_32 ::m_i
  LL0
  LL0
  MEMBER_STORE_OBJ ::m_o
  LL0
  LL0
  FUNCPTR_MEMBER t.Fields::touch
  MEMBER_STORE_FUNCPTR ::m_f
  LL0
  PUSH_I32_0
  MEMBER_STORE_32_REF ::m_r
  RET0
.end
)",
        R"(
.class t.Calls
.extends tqlang.Object
.function static make
  .returns
  NEW t.Calls
  DUP
  CALL_STATIC_VTABLE 1 t.Calls::<constructor>
  DUP
  CAST_TO tqlang.Object
  INSTANCE_OF t.Calls
  POP
  RET_OBJ
.end
.function static helper
  .args 1 2
  .params 2
  .returns
  LL0
  RET1
.end
.function member <constructor>
  RET0
.end
.function member run
  .locals 2
  .returns
  LL0
  PUSH_I32_1
  CALL_VTABLE 2 t.Calls::run
  LL0
  CALL_RET1_VTABLE 1 t.Calls::run
  POP
  LL0
  CALL_RET1_INTERFACE 1 "hashCode"
  POP
  LL0
  CALL_INTERFACE 1 "toString"
  PUSH_I32_0
  CALL_STATIC 1 t.Calls::helper
  PUSH_I32_0
  CALL_RET1_STATIC 1 t.Calls::helper
  POP
  CALL_RET1_STATIC 0 tqlang.Object::stackTrace
  POP
  STACK_TRACE tqlang.Object
  POP
  LL0
  FUNCPTR_MEMBER t.Calls::run
  LOCAL_STORE 1
  LL1
  CALL_DYNAMIC 0
  LL1
  CALL_RET1_DYNAMIC 0
  POP
  FUNCPTR_STATIC t.Calls::helper
  PUSH_I32_0
  CALL_RET1_DYNAMIC 1
  POP
  LL0
  CALL_SUPER 1 tqlang.Object::hashCode
  LL0
  CALL_RET1_SUPER 1 tqlang.Object::hashCode
  RET1
.end
)",
        R"(
.class t.Flow
.function static branches
  .args 2
  .returns
  LL0
  J0_I32 else
  LL0
  LL1
  JEQ_I32 else
  LL0
  LL1
  JMP_IN_I32_0RANGE else
  LL0
  AND skip
  LL1
  OR skip
  PUSH_I32_1
skip:
  POP
  LL0
  JN0_I32 else
  LL0
  SWITCH_I32_JMP 1 one
  SWITCH_I32_JMP -70000 one
  POP
  JMP else
one:
  POP
  JMP else
else:
  PUSH_I32_0
  RET1
.end
.function static loop
  .args 1
  .locals 2 it x
  .returns
head:
  NEXT_IT it tqlang.Iterator::m_hasNext tqlang.Iterator::next done
  LOCAL_STORE x
  JMP head
done:
  LL1
  RET1
.end
.function static guarded
  .returns
  .try outer handler
  .try inner inner_end
outer:
  PUSH_I32_1
inner:
  PUSH_I32_0
  DIV_I32
inner_end:
  RET1
handler:
  CATCH_ENTRY
  THROW
.end
)",
        R"(
.class t.Arrays
.function static all
  .locals 1 a
  PUSH_I8 4
  ARRAY_NEW tqlang.Array<tqlang.Short> i16
  LOCAL_STORE a
  LL0
  PUSH_I32_0
  ARRAY_LOAD_8
  LL0
  PUSH_I32_0
  ARRAY_LOAD_16
  LL0
  PUSH_I32_0
  ARRAY_LOAD_32
  LL0
  PUSH_I32_0
  ARRAY_LOAD_64
  LL0
  PUSH_I32_0
  ARRAY_LOAD_OBJ
  LL0
  PUSH_I32_0
  ARRAY_LOAD_FUNCPTR
  POP
  POP
  POP
  POP
  POP
  POP
  LL0
  PUSH_I32_0
  PUSH_I32_1
  ARRAY_STORE_8
  LL0
  PUSH_I32_0
  PUSH_I32_1
  ARRAY_STORE_16
  LL0
  PUSH_I32_0
  PUSH_I32_1
  ARRAY_STORE_32
  LL0
  PUSH_I32_0
  PUSH_I32_1
  ARRAY_STORE_64
  LL0
  PUSH_I32_0
  PUSH_I32_1
  ARRAY_STORE_OBJ
  LL0
  PUSH_I32_0
  PUSH_I32_1
  ARRAY_STORE_FUNCPTR
  LL0
  PUSH_I32_0
  PUSH_I32_1
  ARRAY_STORE_32_REF
  LL0
  ARRAY_LENGTH
  POP
  LL0
  PUSH_I8 8
  ARRAY_RESIZE i16
  POP
  LL0
  PUSH_I32_0
  ARRAY_FILL obj
  LL0
  LL0
  ARRAY_COPY fnptr
  PUSH_I8 2
  ARRAY_NEW tqlang.Array<tqlang.Object> ref
  POP
  RET0
.end
)",
    };
    for (const char* source : sources) {
        tqasm::AssemblyResult r = assembleOk(source);
        // assembleOk looks only at ok, so each diagnostic, warnings included, is turned into a
        // failure here.
        for (const tqasm::Diagnostic& d : r.diagnostics) ADD_FAILURE() << d.text();
        expectRoundTrip(r.bytes, r.className);
    }
}

// Every valid opcode, once each, with operands of its formats. The code is
// nonsense (raw mode: locals beyond the count, a NOP_TERM run into), the
// encoding must still round-trip.
TEST(TQAsm, RoundTripsEveryOpcode)
{
    // The member x and the static s exist so that the operands written below have something to
    // name. The mode has to be raw because the instructions are simply listed in table order, with
    // no regard for stack or flow.
    std::string source = ".raw\n.class t.All\n.member x int i32\n.static s int i32\n.function static all\n  .locals 1\n";
    int count = 0;
    // The table is walked by count, so a new opcode is covered without touching this test, as long
    // as its operand kinds have a case in the switch or suit the default.
    for (const tqasm::OpcodeInfo* op = tqasm::opcodeTable(); count < tqasm::OPCODE_COUNT; op++, count++) {
        source += std::string("  ") + op->name;
        for (int i = 0; i < tqasm::operandCount(op->format); i++) {
            switch (tqasm::operandByte(op->format, i)) {
            // The mask has one bit per operand position. A set bit means that this 8-bit operand
            // is written as a storage class name, so it gets a word instead of a number.
            case tqasm::OPND_I8: source += (op->class8Mask >> i) & 1 ? " ref" : " -1"; break;
            case tqasm::OPND_I16: source += " -2"; break;
            case tqasm::OPND_I32: source += " 3"; break;
            case tqasm::OPND_I64: source += " 4.5"; break;
            case tqasm::OPND_ARGC: source += " 1"; break;
            case tqasm::OPND_PAIR: source += " t.All"; break;
            case tqasm::OPND_STRING: source += " \"s\""; break;
            // All jumps go to one label, which is defined after the last listed instruction, so
            // each of them is a forward jump.
            case tqasm::OPND_JUMP: source += " end"; break;
            case tqasm::OPND_LOCAL8:
            case tqasm::OPND_LOCAL16: source += " 0"; break;
            case tqasm::OPND_MEMBER: source += " t.All::x"; break;
            case tqasm::OPND_STATIC: source += " t.All::s"; break;
            // The remaining operand kinds get a Class::name whose name, m, is not declared in this
            // class. The source has to assemble without it.
            default: source += " t.All::m"; break;
            }
        }
        source += "\n";
    }
    source += "end:\n  RET0\n.end\n";
    tqasm::AssemblyResult r = tqasm::assemble(source, "all.tqs");
    // Only the first diagnostic is shown; the empty check keeps the index valid if the assembler
    // refused the source without giving a reason.
    ASSERT_TRUE(r.ok) << (r.diagnostics.empty() ? "" : r.diagnostics[0].text());
    expectRoundTrip(r.bytes, "every opcode");
}

// The base library (and every other script source of the asset folder)
// assembles without warnings, round-trips, sits at the path its class name
// maps to, and matches what the build assembled.
TEST(TQAsm, AssetScriptsAssembleCleanAndMatchTheBuild)
{
    namespace fs = std::filesystem;
    fs::path root = fs::path(TQ_SOURCE_DIR) / "assets" / "scripts";
    int count = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        // The extension is what follows the last dot of the file name, so a name with dots inside
        // braces, such as Array{tqlang.Short}.tqs, is still recognised.
        if (e.path().extension() != ".tqs") continue;
        count++;
        std::ifstream in(e.path(), std::ios::binary);
        std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The path below scripts with the extension swapped, always with forward slashes:
        // tqlang/Object.tqs becomes tqlang/Object.tqclass. It serves as the name in messages, as
        // the expected class path and as the place of the built file.
        std::string rel = fs::relative(e.path(), root).replace_extension(".tqclass").generic_string();
        tqasm::AssemblyResult r = tqasm::assemble(source, rel);
        for (const tqasm::Diagnostic& d : r.diagnostics) ADD_FAILURE() << d.text();
        // Stops the whole test at the first refused script, since the checks that follow need its
        // class name and bytes.
        ASSERT_TRUE(r.ok) << rel;
        EXPECT_EQ(tqasm::classFilePath(r.className), rel);
        expectRoundTrip(r.bytes, rel);

        std::ifstream built(fs::path(TQ_BINARY_DIR) / "assets" / "scripts" / rel, std::ios::binary);
        ASSERT_TRUE(built.good()) << rel << " was not assembled by the build";
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(built)), std::istreambuf_iterator<char>());
        // Fails when the build tree holds class files from older scripts or from an older
        // assembler, as well as when the command and the library give different output.
        EXPECT_EQ(bytes, r.bytes) << rel;
    }
    // Without a lower bound an empty scripts folder would pass, because the loop would check
    // nothing. Thirteen is the number of base library classes that the VM loading test lists.
    EXPECT_GE(count, 13);
}

// The names the VM binds natives to and calls by name: a typo in the base
// library would only show when the VM starts, so check the built classes.
TEST(TQAsm, BaseLibraryDeclaresWhatTheVMBinds)
{
    struct Need {
        // File name below tqlang without its extension, so generic classes appear with braces
        // instead of angle brackets.
        const char* file;
        // Compared as a prefix, so an entry may stop as soon as it has said what matters. Ending
        // at a newline, as in the entry for Error's toString, keeps a longer function name from
        // matching.
        const char* declaration; // as the disassembler prints the function's head
        // Has to agree in both directions: a script body where a native is expected fails, and so
        // does a native where a script body is expected.
        bool native;
    } needs[] = {
        {"Object", "member toString\n  .args 1 1\n  .params 1\n  .locals 1\n  .returns", true},
        {"Object", "member hashCode\n  .args 1 1\n  .params 1\n  .locals 1\n  .returns", true},
        {"Object", "static trace\n  .args 1 1", true},
        {"Error", "static __tq_debugObject\n  .args 1 1", true},
        {"Error", "static __tq_debugConfig\n  .args 1 1\n  .params 1\n  .locals 1\n  .returns", true},
        {"Error", "member toString\n", false},
        {"Error", "static __tq_nullPointerError\n  .args 0 0", false},
        {"Error", "static __tq_typeCastError\n  .args 0 0", false},
        {"Error", "static __tq_divideByZeroError\n  .args 0 0", false},
        {"Error", "static __tq_arrayBoundsError\n  .args 2 2", false},
        {"Error", "static __tq_nativeError\n  .args 0 1\n  .params 1", false},
        {"String", "static __tq_shortArrayToStringNoCopy\n  .args 1 1", false},
        {"ByteArray", "static __tq_createWithCapacity\n  .args 1 1", false},
        {"ByteArray", "member ensureCapacity\n  .args 2 2", false},
        {"Math", "static atan2\n  .args 2 2\n  .params 2\n  .locals 2\n  .returns", true},
        {"Math", "static random\n  .args 0 0\n  .params 0\n  .locals 0\n  .returns", true},
        {"Double", "static intPairToDouble\n  .args 2 2\n  .params 2\n  .locals 2\n  .returns", true},
        {"StringBuilder", "static doubleToByteArray\n  .args 3 3\n  .params 3\n  .locals 3\n  .returns", true},
        {"StringBuilder", "static intToByteArray\n  .args 3 3\n  .params 3\n  .locals 3\n  .returns", true},
        {"Vector{tqlang.Object}", "member push\n  .args 2 2", false},
        // newObject (and scripts' instantiate) need a constructor the class
        // itself declares, taking no arguments but the receiver.
        {"Vector{tqlang.Object}", "member <constructor>\n  .args 1 1", false},
        {"StringBuilder", "member <constructor>\n  .args 1 1", false},
        {"ByteArray", "member <constructor>\n  .args 1 1", false},
        {"String", "member <constructor>\n  .args 1 1", false},
        {"Error", "member <constructor>\n  .args 1 2", false},
    };
    // Reads the class file the build made, not the script source, and returns its disassembly. The
    // result's ok is not looked at, so trouble with the file shows through the searches made in
    // the text.
    auto text = [](const std::string& file) {
        std::ifstream in(std::string(TQ_BINARY_DIR) + "/assets/scripts/tqlang/" + file + ".tqclass", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return tqasm::disassemble(bytes).text;
    };
    auto check = [&](const std::string& file, const std::string& declaration, bool native) {
        std::string t = text(file);
        // The leading newline ties the match to the start of a line. The search for .end starts
        // from this point, so the text examined for .native is that of this one function.
        size_t at = t.find("\n.function " + declaration);
        // Inside a lambda a failed ASSERT returns from the lambda only, so the remaining
        // declarations are still checked and one run lists all that are missing.
        ASSERT_NE(at, std::string::npos) << file << ": " << declaration;
        size_t end = t.find("\n.end\n", at);
        EXPECT_EQ(t.substr(at, end - at).find(".native") != std::string::npos, native) << file << ": " << declaration;
    };
    for (const Need& n : needs) check(n.file, n.declaration, n.native);
    // These share one shape, one argument held in one parameter and one local, so they are built
    // from the name alone instead of filling the table above.
    for (const char* name : {"sqrt", "tan", "sin", "cos", "abs", "asin", "acos", "atan", "floor", "ceil", "round"})
        check("Math", std::string("static ") + name + "\n  .args 1 1\n  .params 1\n  .locals 1\n  .returns", true);
    for (const char* name : {"min", "max", "pow"})
        check("Math", std::string("static ") + name + "\n  .args 2 2\n  .params 2\n  .locals 2\n  .returns", true);
    for (const char* name : {"doubleToIntBits", "intBitsToDouble"})
        check("Double", std::string("static ") + name + "\n  .args 1 1\n  .params 1\n  .locals 1\n  .returns", true);
    EXPECT_NE(text("String").find(".member m_data tqlang.Array<tqlang.Short> obj\n"), std::string::npos);
    // The three declarations are searched as one string, so their order and the lack of anything
    // between them count too. The VM loading test expects these members at offsets 8, 12 and 16 in
    // this order.
    EXPECT_NE(text("ByteArray").find(".member m_data tqlang.Array<tqlang.Byte> obj\n"
                                     ".member m_length int i32\n.member m_position int i32\n"),
              std::string::npos);
}

// Dots outside angle brackets separate folders, while dots inside them belong to a type argument
// and stay. The brackets turn into braces at every depth, as the nested Map case shows, and a name
// without a package maps to a file at the top.
TEST(TQAsm, ClassFilePaths)
{
    EXPECT_EQ(tqasm::classFilePath("tqlang.Object"), "tqlang/Object.tqclass");
    EXPECT_EQ(tqasm::classFilePath("tqlang.Array<tqlang.Short>"), "tqlang/Array{tqlang.Short}.tqclass");
    EXPECT_EQ(tqasm::classFilePath("tqlang.Map<tqlang.String,tqlang.Array<tqeng.X>>"),
              "tqlang/Map{tqlang.String,tqlang.Array{tqeng.X}}.tqclass");
    EXPECT_EQ(tqasm::classFilePath("Top"), "Top.tqclass");
}

// Each bad source gives one clear message with file and line.
TEST(TQAsm, BadSourcesGiveLocatedMessages)
{
    struct Case {
        const char* body; // after ".class t.Bad" on line 1
        // The complete text of all diagnostics. An empty one means the source has to be accepted,
        // as with the two member functions named v, the second of which has .args 2.
        const char* message;
    } cases[] = {
        {".function static f\n  PUSHX 1\n.end\n", "bad.tqs:3: error: unknown mnemonic 'PUSHX'\n"},
        {".function static f\n  LL0 1\n.end\n", "bad.tqs:3: error: LL0 takes 0 operand(s), got 1\n"},
        {".function static f\n  PUSH_STRING hello\n  POP\n  RET0\n.end\n",
         "bad.tqs:3: error: expected a string literal in double quotes, got 'hello'\n"},
        {".function member f\n  THIS_LOAD m_x\n  POP\n  RET0\n.end\n",
         "bad.tqs:3: error: expected Class::name, got 'm_x'\n"},
        {".function static f\n  PUSH_I8 300\n  POP\n  RET0\n.end\n",
         "bad.tqs:3: error: 8-bit value 300 out of range -128..255\n"},
        {".function static f\n  JMP nowhere\n.end\n", "bad.tqs:3: error: undefined label 'nowhere'\n"},
        {".function static f\n  .locals 1\n  LOCAL_LOAD 3\n  POP\n  RET0\n.end\n",
         "bad.tqs:4: error: local 3 is not below the local count 1\n"},
        {".function static f\n  .locals 1 a\n  LOCAL_LOAD b\n  POP\n  RET0\n.end\n",
         "bad.tqs:4: error: expected local index, got 'b'\n"},
        {".function static f\n  .locals 40000\n  LOCAL_CLEAR 33000\n  RET0\n.end\n",
         "bad.tqs:4: error: local index 33000 out of range 0..32767\n"},
        {".static s int i32\n.static s int i32\n", "bad.tqs:3: error: static variable 's' defined twice\n"},
        {".member m int i32\n.member m int i32\n", "bad.tqs:3: error: member variable 'm' defined twice\n"},
        {".static v int i32\n.function static v\n  RET0\n.end\n",
         "bad.tqs:3: error: 'v' is both a static variable (line 2) and a static function; a class has one member "
         "per name\n"},
        {".function member v\n  RET0\n.end\n.member v int i32\n",
         "bad.tqs:5: error: 'v' is both a member function (line 2) and a member variable; a class has one member "
         "per name\n"},
        {".function member v\n  RET0\n.end\n.function member v\n  .args 2\n  RET0\n.end\n", ""},
        {".static s int i33\n", "bad.tqs:2: error: unknown storage class 'i33' (i8 i16 i32 f64 obj fnptr ref)\n"},
        {".version 5\n", "bad.tqs:2: error: .version is only allowed after .raw\n"},
        {"  RET0\n", "bad.tqs:2: error: instruction 'RET0' outside a function\n"},
        {".function static f\n  RET0\n", "bad.tqs:2: error: function 'f' has no .end\n"},
        {".function static f\n.end\n", "bad.tqs:2: error: function 'f' has no body (add .native?)\n"},
        {".function static f\n  PUSH_STRING \"open\n.end\n", "bad.tqs:3: error: unterminated string\n"},
        {".function static f\nx:\nx:\n  RET0\n.end\n", "bad.tqs:4: error: label 'x' defined twice\n"},
        // The verifier only reports stack heights; so does the assembler.
        {".function static f\n  PUSH_I32_1\n  RET0\n.end\n",
         "bad.tqs:2: warning: in 'f': final stack height 1, expected 0\n"},
        // What the VM refuses at load.
        {".function static f\n  PUSH_I32_1\n  POP\n.end\n",
         "bad.tqs:2: error: in 'f': execution runs off the end of the code; end it with a return, THROW or JMP\n"},
        {".function static f\n  NOP\n  NOP_TERM\n.end\n",
         "bad.tqs:4: error: in 'f': execution runs into the end marker NOP_TERM; end the code before it with a return, "
         "THROW or JMP\n"},
        {".function static f\n  .args 1\n  LL0\n  J0_I32 out\n  RET0\nout:\n.end\n",
         "bad.tqs:2: error: in 'f': a jump leads to the end of the code\n"},
        {".function static f\n  .try a b\na:\n  RET0\nb:\n  NOP_TERM\n.end\n",
         "bad.tqs:7: error: in 'f': an exception handler starts at the end of the code\n"},
        {".function static f\n  .args 2\n  LL2\n  RET1\n.end\n",
         "bad.tqs:4: error: in 'f': LL2 reads local 2 of a function with 2 locals\n"},
        {".function static f\n  THIS_LOAD t.Bad::m\n  RET1\n.end\n",
         "bad.tqs:3: error: in 'f': THIS_LOAD uses the receiver in local 0 of a function without locals\n"},
        {".function static f\n  .args 1\n  LL0\n  J0_I32 end\n  PUSH_I32_1\nend:\n  RET0\n.end\n",
         "bad.tqs:8: warning: in 'f': conflicting stack heights at a jump target: 0 by jump, 1 falling through\n"
         "bad.tqs:2: warning: in 'f': final stack height 1, expected 0\n"},
        {".function static f\n  RET0\n  RET0\n  RET0\n.end\n",
         "bad.tqs:4: warning: in 'f': RET0 follows a flow terminator but is not a jump target\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(diagnosticsOf(std::string(".class t.Bad\n") + c.body), c.message) << c.body;
}

// Linking turns a jump into a 16-bit distance; a longer one is refused
// rather than written to wrap around.
TEST(TQAsm, RefusesJumpsTheLinkerCannotReach)
{
    // PUSH_I32_0 takes byte 0 and J0_I32 byte 1, so the 2-byte operand starts at 2 and the first
    // NOP at 4. The distance is counted from the operand: 32769 - 2 = 32767, the largest that a
    // signed 16-bit value holds.
    std::string near = ".class t.Far\n.function static f\n  PUSH_I32_0\n  J0_I32 end\n";
    for (int i = 0; i < 32765; i++) near += "  NOP\n"; // the operand at 2, the target at 32769
    // Has to be copied before near receives its own ending. The one extra NOP moves the target to
    // 32770 and the distance to 32768, just past the limit.
    std::string far = near + "  NOP\nend:\n  RET0\n.end\n";
    near += "end:\n  RET0\n.end\n";
    EXPECT_EQ(diagnosticsOf(near), "");
    EXPECT_EQ(diagnosticsOf(far), "bad.tqs:4: error: jump to 'end' spans 32768 bytes; linked jumps reach -32768..32767\n");
}

// Raw mode writes the malformed files that the loader's error paths need,
// and the disassembler prints them back in raw form.
TEST(TQAsm, RawModeWritesMalformedClasses)
{
    // Each oddity here is one that the ordinary mode has no way to write or refuses: a version
    // other than the usual one, a static defined twice, a local beyond the count, a jump operand
    // given as a number, and bytes placed straight into the code.
    tqasm::AssemblyResult r = assembleOk(R"(
.raw
.class t.Wrong
.version 5
.static s int i32
.static s int i32
.function static f
  .locals 1
  LOCAL_LOAD 9
  JMP #7
  .byte 200 0
.end
.patch 20 u8 0x5a
)");
    // The checks below index into the header, so its full length has to be established first.
    ASSERT_GE(r.bytes.size(), 124u);
    EXPECT_EQ(r.bytes[4], 5);     // version
    // The counts begin at 124 - 8 * 4 = 92 with the static variables. Reading the low byte is
    // enough for a number this small.
    EXPECT_EQ(r.bytes[92], 2);    // two statics of one name
    EXPECT_EQ(r.bytes[20], 0x5a); // an uninterpreted header byte
    EXPECT_TRUE(r.raw);
    tqasm::DisassemblyResult d = tqasm::disassemble(r.bytes);
    ASSERT_TRUE(d.ok) << d.error;
    // The patch comes back as 90 because the disassembler prints the byte in decimal, while the
    // source gave it as 0x5a.
    for (const char* part : {".raw\n", ".version 5\n", "LOCAL_LOAD 9\n", "JMP #7\n", ".byte 200 0\n", ".patch 20 u8 90\n"})
        EXPECT_NE(d.text.find(part), std::string::npos) << part << " not in\n" << d.text;
    expectRoundTrip(r.bytes, "raw class");

    // What only raw mode writes must disassemble in raw mode again.
    const char* rawOnly[] = {
        ".raw\n.class \"\"\n",                                                    // the loader's "null path const"
        ".raw\n.class t.C\n.member x int i32\n.static x int i32\n",
        ".raw\n.class t.C\n.function static f\n  LL3\n  POP\n.end\n", // runs off its end, a local it lacks
        ".raw\n.class t.C\n.static s int i32\n.function member f\n  THIS_LOAD ::s\n  RET1\n.end\n", // static as member
        ".raw\n.class t.C\n.function static f\n  .locals 40000\n  LOCAL_CLEAR 33000\n  RET0\n.end\n",
        ".raw\n.class t.C\n.function static \"line\\nbreak\"\n  .args 1 0\n  .native\n.end\n",
    };
    for (const char* source : rawOnly) {
        tqasm::AssemblyResult raw = assembleOk(source);
        tqasm::DisassemblyResult text = tqasm::disassemble(raw.bytes);
        // Without this line at the top, the printed text would be read in ordinary mode, where
        // duplicate names or a missing local are errors. Checking for it here names the cause
        // before the round trip fails.
        EXPECT_NE(text.text.find(".raw\n"), std::string::npos) << text.text;
        expectRoundTrip(raw.bytes, source);
    }

    // The cut leaves the 124-byte header and 6 of the 16 bytes of the single variable record, so
    // the disassembler has to stop at the start of that record and say how much it needed.
    tqasm::AssemblyResult cut = assembleOk(".raw\n.class t.Cut\n.static s int i32\n.truncate 130\n");
    EXPECT_EQ(cut.bytes.size(), 130u);
    EXPECT_EQ(tqasm::disassemble(cut.bytes).error, "truncated variable records: need 16 bytes at offset 124 of 130");
}

// The disassembler reads untrusted bytes: every truncation of a real class
// and every single-byte corruption of it is refused or printed, never read
// out of bounds.
TEST(TQAsm, DisassemblerSurvivesDamagedFiles)
{
    std::ifstream in(std::string(TQ_SOURCE_DIR) + "/assets/scripts/tqlang/Error.tqs", std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tqasm::AssemblyResult r = assembleOk(source);
    for (size_t n = 0; n < r.bytes.size(); n++) {
        // A new vector with just n bytes, so that the data really ends at the cut instead of being
        // followed by the rest of the class.
        std::vector<uint8_t> cut(r.bytes.begin(), r.bytes.begin() + n);
        tqasm::DisassemblyResult d = tqasm::disassemble(cut);
        // No proper prefix may be accepted, starting with the empty file at n = 0, and each
        // refusal has to give a reason.
        EXPECT_FALSE(d.ok) << n;
        EXPECT_FALSE(d.error.empty()) << n;
    }
    for (size_t i = 0; i < r.bytes.size(); i++) {
        // The first value inverts the whole byte and the second flips only its top bit, so a count
        // byte of 4 becomes 251 or 132. In the last byte of a 32-bit field, either one changes the
        // sign bit.
        for (uint8_t v : {(uint8_t)0xff, (uint8_t)0x80}) {
            std::vector<uint8_t> bad = r.bytes;
            bad[i] ^= v;
            tqasm::DisassemblyResult d = tqasm::disassemble(bad);
            // Some damage still gives a readable class. Its text then has to assemble, but the
            // bytes are not compared with the damaged ones.
            if (d.ok) {
                tqasm::AssemblyResult again = tqasm::assemble(d.text, "damaged");
                EXPECT_TRUE(again.ok) << "offset " << i << ": "
                                      << (again.diagnostics.empty() ? "" : again.diagnostics[0].text());
            }
        }
    }
}

// The command the build runs: a class whose name does not match its place
// under scripts/ is refused (raw sources excepted, for the loader's mismatch
// tests), and a refused source leaves no class file behind.
TEST(TQAsmCommand, ChecksTheClassPathAndWritesOnlyOnSuccess)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(TQ_BINARY_DIR) / "tests" / "tools" / "tqasm-command";
    // Files left by an earlier run would upset the checks on which outputs exist, so each run
    // starts from an empty folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto write = [&](const char* name, const std::string& text) {
        // The stream is a temporary, so it is closed at the end of the statement and the file is
        // complete before the command reads it.
        std::ofstream((dir / name).string(), std::ios::binary) << text;
    };
    // Runs the built program through the shell and returns its exit code, or -1 if it did not exit
    // normally. Error output is merged into the same file, so messages end up in output, which is
    // replaced on every call.
    auto run = [&](const std::string& args, std::string& output) {
        std::string command = std::string(TQ_BINARY_DIR) + "/tools/tqasm/tqasm " + args + " > " +
                              (dir / "output").string() + " 2>&1";
        int status = std::system(command.c_str());
        std::ifstream in((dir / "output").string());
        output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string body = ".class t.A\n.function static f\n  RET0\n.end\n";
    write("a.tqs", body);
    write("raw.tqs", ".raw\n" + body);
    std::string out;
    std::string in = (dir / "a.tqs").string(), raw = (dir / "raw.tqs").string(), cls = (dir / "B.tqclass").string();

    // The --path value is the place the class would have under scripts, separate from where -o
    // writes. The class t.A maps to t/A.tqclass, hence the refusal.
    EXPECT_EQ(run("--path t/B.tqclass -o " + cls + " " + in, out), 1);
    EXPECT_NE(out.find("error: class 't.A' belongs in 't/A.tqclass', not 't/B.tqclass'"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(cls));

    // The same class in a raw source passes. This has to follow the refused run, whose check needs
    // cls to be absent, and come before the -d run, which reads the file written here.
    EXPECT_EQ(run("--path t/B.tqclass -o " + cls + " " + raw, out), 0) << out;
    EXPECT_TRUE(fs::exists(cls));
    EXPECT_EQ(run("-d " + cls, out), 0);
    // Searching backwards from position 0 tests whether the output starts with this text. No .raw
    // line comes first, since the class itself is well formed even though its source was raw.
    EXPECT_EQ(out.rfind(".class t.A\n", 0), 0u) << out;

    write("warn.tqs", ".class t.A\n.function static f\n  PUSH_I32_1\n  RET0\n.end\n");
    // Uses an output name of its own, because cls exists by now and could not show whether this
    // run wrote anything.
    EXPECT_EQ(run("--werror -o " + cls + ".w " + (dir / "warn.tqs").string(), out), 1);
    EXPECT_NE(out.find("warn.tqs:2: warning: in 'f': final stack height 1, expected 0"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(cls + ".w"));
}
