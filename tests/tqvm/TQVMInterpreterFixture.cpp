/*
 * Assembles small bytecode functions and registers them with hand-filled classes and member
 * variables, so a test can run them through invoke. TQCode collects bytes and label fixups; define
 * resolves them and copies code, defaults and tables into one block that the Function points into.
 * Classes, functions and variables are registered by address and live in deques, whose elements do
 * not move as more are added. A class must exist before its subclasses and functions, because
 * parent and module are looked up when those are defined.
 */
#include "tqvm/TQVMInterpreterFixture.h"

#include <cstring>

using namespace tqvm;

// ---------------------------------------------------------------------------
// TQCode

TQCode& TQCode::op(int opcode)
{
    return u8(opcode);
}

TQCode& TQCode::u8(int value)
{
    m_bytes.push_back((uint8_t)value);
    return *this;
}

TQCode& TQCode::i16(int value)
{
    // Operands are stored low byte first and only the low 16 bits are kept, so -1 becomes FF FF.
    u8(value & 0xFF);
    return u8((value >> 8) & 0xFF);
}

TQCode& TQCode::i32(int value)
{
    i16(value & 0xFFFF);
    return i16((int)((uint32_t)value >> 16));
}

TQCode& TQCode::i64(uint64_t value)
{
    i32((int)(uint32_t)value);
    return i32((int)(uint32_t)(value >> 32));
}

TQCode& TQCode::to(const std::string& label)
{
    // The fixup records where the operand starts, so it must be taken before the two placeholder
    // bytes are appended.
    m_fixups.push_back({size(), label});
    return i16(0);
}

TQCode& TQCode::label(const std::string& name)
{
    m_labels[name] = size();
    return *this;
}

std::vector<uint8_t> TQCode::bytes() const
{
    std::vector<uint8_t> out = m_bytes;
    for (const auto& fixup : m_fixups) {
        // Jumps count from the operand's first byte, not from the opcode: an operand at 2 and a
        // label at 6 give 4. A label that was never placed makes at() throw.
        int offset = m_labels.at(fixup.second) - fixup.first;
        out[fixup.first] = (uint8_t)(offset & 0xFF);
        out[fixup.first + 1] = (uint8_t)((offset >> 8) & 0xFF);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Classes and functions

uint32_t TQVMInterpreterTest::str(const char* text)
{
    return imp()->constantString(text, (int)strlen(text), true);
}

uint32_t TQVMInterpreterTest::pairOf(const char* className, const char* member)
{
    return imp()->constantPair(str(className), str(member), true);
}

Module* TQVMInterpreterTest::defineClass(const char* name, const char* parent, int instanceSize)
{
    m_classes.emplace_back();
    OwnedClass& owned = m_classes.back();
    Module* m = &owned.module;
    memset((void*)m, 0, sizeof(*m));
    m->kind = ITEM_MODULE;
    // The pair of the class name and an empty member stands for the class itself; tests pass the
    // same pair to OP_NEW and OP_CAST_TO.
    m->classPair = pairOf(name, "");
    m->parent = parent ? imp()->findModule(str(parent)) : nullptr;
    m->instanceSize = instanceSize;
    // The image needs room for at least one pointer, since setVirtuals writes the table's address
    // at its start.
    owned.image.assign((size_t)instanceSize, 0);
    m->defaultImage = owned.image.data();
    imp()->setItem(m->classPair, m);
    setVirtuals(m, {});
    return m;
}

void TQVMInterpreterTest::setVirtuals(Module* module, const std::vector<Function*>& functions)
{
    for (OwnedClass& owned : m_classes) {
        if (&owned.module != module) continue;
        owned.vtable.assign(2, nullptr);
        // Table layout: the parent's table, the module, the functions, then a null. Slot 0 is
        // therefore entry 2. The parent's address is copied now, so fill the parent's table before
        // its subclasses'.
        owned.vtable[0] = module->parent ? module->parent->vtable : nullptr;
        owned.vtable[1] = module;
        for (size_t i = 0; i < functions.size(); i++) {
            functions[i]->slot = (int32_t)i;
            owned.vtable.push_back(functions[i]);
        }
        owned.vtable.push_back(nullptr);
        // Read the address only after the last push_back, which may move the storage. The image
        // gets the new address on each call for the same reason.
        module->vtable = owned.vtable.data();
        module->slotCount = (int32_t)functions.size();
        void** table = module->vtable;
        memcpy(module->defaultImage, &table, sizeof(table));
    }
}

void TQVMInterpreterTest::defineMember(const char* className, const char* name, int offset, int storageClass)
{
    m_variables.emplace_back();
    Variable* v = &m_variables.back();
    memset((void*)v, 0, sizeof(*v));
    v->kind = ITEM_MEMBER_VARIABLE;
    v->record.storageClass = (uint16_t)storageClass;
    v->pair = pairOf(className, name);
    v->nameId = str(name);
    v->location = offset;
    imp()->setItem(v->pair, v);
}

Function* TQVMInterpreterTest::define(const char* className, const char* name, const TQCode& code,
                                      const TQFnSpec& spec)
{
    m_functions.emplace_back();
    OwnedFunction& owned = m_functions.back();
    Function* f = &owned.fn;
    memset((void*)f, 0, sizeof(*f));
    f->kind = spec.member ? ITEM_MEMBER_FUNCTION : ITEM_STATIC_FUNCTION;
    // Locals include the parameters: one parameter and withLocals(2) leave one further local.
    const int locals = spec.locals < 0 ? spec.params : spec.locals;
    std::vector<uint8_t> bytecode = code.bytes();
    f->header.parameterCount = spec.params;
    f->header.localCount = locals;
    f->header.minArguments = 0;
    f->header.maxArguments = (uint16_t)spec.params;
    f->header.returnsValue = spec.returns ? 1 : 0;
    f->header.codeLength = (int32_t)bytecode.size();
    f->header.exceptionCount = (int32_t)spec.tries.size();
    f->header.debugCount = (int32_t)spec.lines.size();
    // Room for an operand stack of 32 values.
    f->frameSize = 8 * (locals + 32);
    f->nameId = str(name);
    f->pair = pairOf(className, name);
    f->module = imp()->findModule(str(className));
    f->native = spec.native;

    std::vector<uint8_t>& data = owned.data;
    // Each local takes 8 bytes, low byte first, and is zero where the spec has no default. With
    // two parameters and withDefault(1, 7), byte 8 holds the 7.
    for (int i = 0; i < locals; i++) {
        uint64_t value = i < (int)spec.defaults.size() ? spec.defaults[i] : 0;
        for (int b = 0; b < 8; b++) data.push_back((uint8_t)(value >> (8 * b)));
    }
    // Table positions are kept as offsets while the vector grows, and become pointers only after
    // the last byte is in.
    const size_t codeAt = data.size();
    data.insert(data.end(), bytecode.begin(), bytecode.end());
    const size_t exceptionsAt = data.size();
    for (auto& range : spec.tries)
        for (int v : {range.first, range.second}) {
            data.push_back((uint8_t)v);
            data.push_back((uint8_t)(v >> 8));
        }
    const size_t debugAt = data.size();
    for (auto& line : spec.lines)
        for (int v : {line.first, line.second, 0, 0}) {
            data.push_back((uint8_t)v);
            data.push_back((uint8_t)(v >> 8));
        }
    data.push_back(0); // keeps every pointer inside the block
    f->localDefaults = data.data();
    f->code = data.data() + codeAt;
    f->exceptionTable = data.data() + exceptionsAt;
    f->debugTable = data.data() + debugAt;
    // Defining a name again puts the new function under the same pair; the older one stays
    // allocated, so pointers to it remain valid.
    imp()->setItem(f->pair, f);
    return f;
}

// ---------------------------------------------------------------------------
// The miniature base library

void TQVMInterpreterTest::SetUp()
{
    TQVMTest::SetUp();
    // Nothing is to come from class files.
    imp()->m_toLoad.clear();
    m_object = defineClass("tqlang.Object", nullptr, 8);
    defineClass("tqlang.Array<tqlang.Short>", "tqlang.Object", 8);
    defineClass("tqlang.String", "tqlang.Object", 12);
    defineMember("tqlang.String", "m_data", 8, STORAGE_OBJECT);
    // DUP keeps one reference to the new string for the return, as the store uses up the other
    // together with the array.
    define("tqlang.String", "__tq_shortArrayToStringNoCopy",
           TQCode()
               .op(OP_NEW).i16((int)pairOf("tqlang.String", ""))
               .op(OP_DUP)
               .op(OP_LL0)
               .op(OP_MEMBER_STORE_OBJ).i16(8)
               .op(OP_RET_OBJ),
           TQFnSpec().withParams(1).returning());

    defineClass("tqlang.Error", "tqlang.Object", 8);
    const std::pair<const char*, int> simple[] = {
        {"__tq_nullPointerError", kNullPointer},
        {"__tq_typeCastError", kTypeCast},
        {"__tq_divideByZeroError", kDivideByZero},
    };
    for (const auto& error : simple)
        define("tqlang.Error", error.first, TQCode().op(OP_PUSH_32).i32(error.second).op(OP_THROW));
    // Index 5 in an array of 5 throws 5005; index -1 with length 3 throws -997.
    define("tqlang.Error", "__tq_arrayBoundsError",
           TQCode().op(OP_LL0).op(OP_PUSH_I16).i16(1000).op(OP_MUL_I32).op(OP_LL1).op(OP_ADD_I32).op(OP_THROW),
           TQFnSpec().withParams(2));
    define("tqlang.Error", "__tq_nativeError", TQCode().op(OP_LL0).op(OP_THROW), TQFnSpec().withParams(1));
}

int TQVMInterpreterTest::run(Function* fn, std::vector<Box> args, Box* result)
{
    Box ignored;
    if (!result) result = &ignored;
    // The count is passed as a signed char, which limits a run to 127 arguments.
    return imp()->invoke(nullptr, fn, (signed char)args.size(), args.data(), result);
}

std::string TQVMInterpreterTest::text(uint32_t handle)
{
    char buffer[1024];
    Box b;
    b.u64 = handle;
    if (VM::UTF8BytesFromString(b, buffer, (int)sizeof(buffer))) return "<not a string>";
    return buffer;
}

uint32_t TQVMInterpreterTest::makeString(const char* utf8)
{
    Box b;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(VM::stringFromUTF8Bytes(utf8, b, false), 0);
    return b.u32;
}

int TQVMInterpreterTest::activeStacks()
{
    int n = 0;
    for (Stack* s = imp()->m_stackHead; s; s = s->older) n++;
    return n;
}
