// Verification (mode 0) and linking (mode 1) of a class's code.
//
// Both modes walk every function's bytecode in the code area as read, one
// instruction at a time, by the operand formats of the instruction table.
//
// Verification runs while the class is read, before anything of it is
// registered. It computes operand stack heights along the code with the help
// of the jump table (which it marks with the heights it records), sets each
// function's frame size, prints what does not add up and dumps the function.
// A class file is outside input, so everything the interpreter would
// otherwise read out of bounds is refused here: invalid opcodes, instructions
// cut by the end of the bytecode, pair, string, local and jump-table indexes
// outside the class's tables, jump and handler targets that are not the start
// of an instruction, code that runs off its end or into its end marker,
// functions whose data regions overlap, and stack heights that go below zero
// or disagree where paths meet (the frame size would not cover them).
//
// Linking runs once every class the load request reaches is registered. It
// copies each function's data region into the linked copy of the code area
// and rewrites it there: file indexes become global ids, member and static
// operands become offsets and storage indexes (and the generic field
// instructions become the forms of the variable's storage class), virtual
// operands become slots, jump indexes become relative offsets. A class whose
// names do not resolve, or whose rewritten operands do not fit the 16 bits the
// interpreter reads, is withdrawn instead of linked: it never reports itself
// loaded again and each of its functions fails when called.

#include "tqvm/TQVMImp.h"
#include "tqvm/TQVMOpcodes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tqvm {

namespace {

// --- Little-endian access to code bytes.
uint32_t readLE(const uint8_t* p, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

void writeLE16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

// One 8-byte jump table entry: {i16 mark, i16 height, i32 target}.
struct JumpEntry {
    uint8_t* bytes;
    int16_t mark() const { return (int16_t)readLE(bytes, 2); }
    int16_t height() const { return (int16_t)readLE(bytes + 2, 2); }
    int32_t target() const { return (int32_t)readLE(bytes + 4, 4); }
    void record(int height)
    {
        writeLE16(bytes, (uint16_t)-1);
        writeLE16(bytes + 2, (uint16_t)height);
    }
};

bool isFlowTerminator(int op)
{
    return op == OP_JMP || op == OP_THROW || op == OP_RET0 || op == OP_RET1 || op == OP_RET_FUNCPTR ||
           op == OP_RET_OBJ;
}

bool validStorageClass(uint32_t sc)
{
    return sc == STORAGE_I8 || sc == STORAGE_I16 || sc == STORAGE_I32 || sc == STORAGE_F64 ||
           sc == STORAGE_OBJECT || sc == STORAGE_FUNCPTR || sc == STORAGE_ENGINE_REF;
}

// Whether an operand of `format` at operand number `index` of `op` is an
// element storage class.
bool isElementClassOperand(int op, int index)
{
    return (op == OP_ARRAY_NEW && index == 1) || op == OP_ARRAY_RESIZE || op == OP_ARRAY_FILL ||
           op == OP_ARRAY_COPY;
}

// The form a generic field instruction takes for the variable's storage
// class; already specialised forms keep their opcode.
int fieldOpcodeFor(int op, int sc)
{
    const bool small = sc <= STORAGE_I32;
    switch (op) {
    case OP_MEMBER_STORE:
        return sc == STORAGE_OBJECT ? OP_MEMBER_STORE_OBJ : sc == STORAGE_FUNCPTR ? OP_MEMBER_STORE_FUNCPTR
             : sc == STORAGE_ENGINE_REF ? OP_MEMBER_STORE_32_REF : small ? OP_MEMBER_STORE_32 : op;
    case OP_THIS_STORE:
        return sc == STORAGE_OBJECT ? OP_THIS_STORE_OBJ : sc == STORAGE_FUNCPTR ? OP_THIS_STORE_FUNCPTR
             : sc == STORAGE_ENGINE_REF ? OP_THIS_STORE_32_REF : small ? OP_THIS_STORE_32 : op;
    case OP_MEMBER_LOAD:
        return (sc == STORAGE_OBJECT || sc == STORAGE_ENGINE_REF || small) ? OP_MEMBER_LOAD_32 : op;
    case OP_THIS_LOAD:
        return (sc == STORAGE_OBJECT || sc == STORAGE_ENGINE_REF || small) ? OP_THIS_LOAD_32 : op;
    case OP_STATIC_STORE:
        return sc == STORAGE_OBJECT ? OP_STATIC_STORE_OBJ : sc == STORAGE_FUNCPTR ? OP_STATIC_STORE_FUNCPTR
             : sc == STORAGE_ENGINE_REF ? OP_STATIC_STORE_32_REF : op;
    case OP_STATIC_LOAD:
        return sc == STORAGE_OBJECT ? OP_STATIC_LOAD_OBJ : sc == STORAGE_FUNCPTR ? OP_STATIC_LOAD_FUNCPTR : op;
    default:
        return op;
    }
}

// The generic form of a specialised field instruction (itself for the
// generic forms and NEXT_IT).
int genericFieldOpcode(int op)
{
    switch (op) {
    case OP_MEMBER_STORE_OBJ: case OP_MEMBER_STORE_FUNCPTR: case OP_MEMBER_STORE_32_REF: case OP_MEMBER_STORE_32:
        return OP_MEMBER_STORE;
    case OP_THIS_STORE_OBJ: case OP_THIS_STORE_FUNCPTR: case OP_THIS_STORE_32_REF: case OP_THIS_STORE_32:
        return OP_THIS_STORE;
    case OP_MEMBER_LOAD_32: return OP_MEMBER_LOAD;
    case OP_THIS_LOAD_32: return OP_THIS_LOAD;
    case OP_STATIC_STORE_OBJ: case OP_STATIC_STORE_FUNCPTR: case OP_STATIC_STORE_32_REF: return OP_STATIC_STORE;
    case OP_STATIC_LOAD_OBJ: case OP_STATIC_LOAD_FUNCPTR: return OP_STATIC_LOAD;
    default: return op;
    }
}

// The THIS_ forms work on the object in local 0.
bool usesReceiver(int op)
{
    switch (op) {
    case OP_THIS_LOAD: case OP_THIS_STORE: case OP_THIS_STORE_FUNCPTR: case OP_THIS_STORE_OBJ:
    case OP_THIS_STORE_32_REF: case OP_THIS_LOAD_32: case OP_THIS_STORE_32:
        return true;
    default:
        return false;
    }
}

// Thrown out of a pass to refuse the class; the reason is in the VM's
// refusal buffer.
struct Refused {};

// Called in place of every function of a class that failed to link.
int unlinkedFunction(const Box*, Box&)
{
    TQ_RAISE("called a function of a class that failed to link");
}

// The state of one pass over one function.
class CodePass {
public:
    CodePass(VMImp& vm, Module& m, Function& f, int mode) : vm(vm), m(m), f(f), mode(mode)
    {
        const FunctionHeader& h = f.header;
        code = h.getCodePointer(m.code);
        jumps = h.getJumpTablePointer(m.code);
        out = h.getCodePointer(m.linkedCode);
        length = h.codeLength;
    }

    void run()
    {
        if (mode == 1) memcpy(m.linkedCode + f.header.dataOffset, m.code + f.header.dataOffset,
                              (size_t)f.header.dataLength);
        stackTracePair = vm.constantPair(vm.constantString("tqlang.Object", 13, true),
                                         vm.constantString("stackTrace", 10, true), true);
        if (mode == 0) {
            // Positions where an instruction starts (jump and handler targets
            // must be one of them), and the first jump table entry per
            // position.
            const int64_t positions = length > 0 ? length : 1;
            starts = (uint8_t*)TQVM_MALLOC(positions);
            memset(starts, 0, (size_t)positions);
            firstEntry = (int32_t*)TQVM_MALLOC(positions * sizeof(int32_t));
            for (int64_t i = 0; i < positions; i++) firstEntry[i] = -1;
            for (int i = f.header.jumpCount - 1; i >= 0; i--) {
                // Marks and heights are the verifier's own: whatever the file
                // holds there is not trusted.
                memset(jumpEntry(i).bytes, 0, 4);
                int32_t t = jumpEntry(i).target();
                if (t >= 0 && t < length) firstEntry[t] = i;
            }
        }
        int last = -1;
        for (int p = 0; p < length;) {
            if (starts) starts[p] = 1;
            last = code[p];
            p = instruction(p);
        }
        if (mode == 0) {
            checkTargets(last);
            finish();
        }
        if (mode == 1 && s_fuse_code) fuse();
        release();
    }

    ~CodePass() { release(); }

private:
    void release()
    {
        TQVM_FREE(starts);
        TQVM_FREE(firstEntry);
        starts = nullptr;
        firstEntry = nullptr;
    }

    // --- Messages and refusals
    const char* className() { return vm.getStringForId(m.stringIds[m.getNameIndex()]); }
    const char* functionName() { return vm.getStringForId(m.stringIds[f.header.nameIndex]); }

    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        printf("\t'%s' '%s'\n", className(), functionName());
        va_list ap;
        va_start(ap, fmt);
        vprintf(fmt, ap);
        va_end(ap);
        errorFlag = true;
    }

    [[noreturn]] void refuse(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char reason[200];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(reason, sizeof(reason), fmt, ap);
        va_end(ap);
        snprintf(vm.m_codeRefusal, sizeof(vm.m_codeRefusal), "%s::%s: %s", className(), functionName(), reason);
        throw Refused{};
    }

    // Linked operands are read as signed 16 bits (string ids unsigned).
    void write16(int at, int64_t value, const char* what)
    {
        if (value < INT16_MIN || value > INT16_MAX)
            refuse("%s %lld at %d does not fit a 16-bit operand", what, (long long)value, at);
        writeLE16(out + at, (uint32_t)value);
    }

    // --- The walk
    int instruction(int p)
    {
        const int op = code[p];
        if (!s_op_valid[op]) {
            printf("TQVM Invalid op found in bytecode: %d\n", op);
            printf("\tBad code in. '%s' '%s'\n", className(), functionName());
            refuse("TQVM Invalid op found in bytecode");
        }
        if (mode == 1) {
            if (op == OP_CALL_SUPER) out[p] = OP_CALL_STATIC_VTABLE;
            if (op == OP_CALL_RET1_SUPER) out[p] = OP_CALL_RET1_STATIC_VTABLE;
        } else {
            // The end marker is never executed: code must not run into it.
            if (op == OP_NOP_TERM && (p == 0 || (!isFlowTerminator(prevOp) && prevOp != OP_NOP_TERM)))
                refuse("the bytecode runs into the end marker at %d", p);
            heightCheck(p, op);
            height += s_op_effect[op];
            if (height > maxHeight) maxHeight = height;
            if (op >= OP_LL0 && op <= OP_LL4) checkLocal(op - OP_LL0, p);
            if (usesReceiver(op)) checkLocal(0, p);
        }
        prevOp = op;

        int at = p + 1;
        int argc = -1;
        uint32_t format = s_op_format[op];
        for (int index = 0; format & 0xFF; format >>= 8, index++) {
            const int kind = format & 0xFF, width = kind & 0xF;
            if (at + width > length) refuse("instruction %s at %d is cut by the end of the bytecode", s_op_name[op], p);
            const uint32_t value = readLE(code + at, width);
            operand(op, p, at, kind, index, value, argc);
            if (kind == 0x11) argc = (int)value;
            at += width;
        }

        if (mode == 1 && op == OP_ARRAY_NEW) linkArrayClass(p);
        if (mode == 0) {
            // NEXT_IT's element is pushed after its jump; the frame must
            // hold it too.
            if (op == OP_NEXT_IT) height += 1;
            if (op == OP_AND || op == OP_OR) height -= 1;
            if (height > maxHeight) maxHeight = height;
            if (height < 0) {
                error("TQVM stack height below zero at %d: %d\n", p, height);
                refuse("stack height below zero at %d", p);
            }
        }
        return at;
    }

    JumpEntry jumpEntry(int index) { return JumpEntry{jumps + 8 * (int64_t)index}; }

    void heightCheck(int p, int op)
    {
        bool reached = false;
        if (firstEntry[p] >= 0) {
            JumpEntry e = jumpEntry(firstEntry[p]);
            if (op == OP_CATCH_ENTRY) {
                if (height != 0) error("TQVM Stack bleeding into start of catch: %d\n", op);
            } else if (op == OP_NOP_TERM) {
                if (height != 0) error("TQVM Stack bleeding function termination: %d\n", op);
            } else if (isFlowTerminator(prevOp)) {
                if (e.mark()) {
                    height = e.height();
                    reached = true;
                } else {
                    error("A. TQVM expected a jump table entry following a flow terminator: %d\n", op);
                }
            } else if (e.mark()) {
                if (e.height() != height) {
                    error("1. (offset: %d) TQVM conflicting stack heights found at jump target %d vs %d\n", p,
                          e.height(), height);
                    refuse("conflicting stack heights at %d", p);
                }
            } else {
                e.record(height);
            }
        }
        if (!isFlowTerminator(prevOp) || reached || op == OP_CATCH_ENTRY || op == OP_NOP_TERM) return;
        if (op == OP_RET0 && (p + 1 >= length || code[p + 1] == OP_NOP_TERM)) return;
        error("\tB. TQVM expected a jump table entry a flow terminator: %d posn: %d\n", op, p);
        if (op == OP_RET0) printf("\t\tnext-op: %d\n", code[p + 1]);
    }

    void checkLocal(uint32_t index, int p)
    {
        if (index < (uint32_t)f.header.localCount) return;
        refuse("exceeded declared local count (local %u at %d)", index, p);
    }

    uint32_t pairIndex(uint32_t index, int p)
    {
        if (index < (uint32_t)m.getPairCount()) return index;
        refuse("pair index %u at %d outside the %d pairs", index, p, m.getPairCount());
    }

    void operand(int op, int p, int at, int kind, int index, uint32_t value, int argc)
    {
        switch (kind) {
        case 0x71:
        case 0x72:
            if (mode == 0) checkLocal(value, p);
            break;
        case 0x11:
            if (mode == 0) height -= (int)value;
            break;
        case 0x12:
            pairIndex(value, p);
            if (mode == 1) linkPair(op, p, at, m.pairIds[value], argc);
            break;
        case 0x22:
            stringOperand(at, value, p);
            break;
        case 0x52:
            pairIndex(value, p);
            if (mode == 1) linkVariable(op, p, at, m.pairIds[value], false);
            break;
        case 0x62:
            if (value >= (uint32_t)m.getPairCount()) {
                printf("\t\texceeded pair pool");
                pairIndex(value, p);
            }
            if (mode == 1) linkVariable(op, p, at, m.pairIds[value], true);
            break;
        case 0x42:
            pairIndex(value, p);
            if (mode == 1) linkVirtual(op, at, m.pairIds[value]);
            break;
        case 0x32:
            jumpOperand(p, at, (int16_t)value);
            break;
        default:
            if (mode == 0 && isElementClassOperand(op, index) && !validStorageClass(value))
                refuse("%s at %d names element storage class %u", s_op_name[op], p, value);
            break;
        }
    }

    void stringOperand(int at, uint32_t index, int p)
    {
        if (index >= (uint32_t)m.getStringCount())
            refuse("string index %u at %d outside the %d strings", index, p, m.getStringCount());
        const uint32_t id = m.stringIds[index];
        if (id > 65535) {
            fprintf(stderr, "\t(%d) %s\n", (int)id, vm.getStringForId(id));
            fprintf(stderr, "processModuleCode(mode=%d) Exceeded string capacity. String idx: 0x%x\n", mode, id);
            refuse("Exceeded string capacity");
        }
        if (mode == 1) writeLE16(out + at, id);
    }

    void jumpOperand(int p, int at, int16_t index)
    {
        if (index < 0 || index >= f.header.jumpCount) {
            printf("jump-table-size: 0 => %d\n", index);
            refuse("Invalid jump table position (%d at %d)", index, p);
        }
        JumpEntry e = jumpEntry(index);
        if (mode == 1) {
            write16(at, (int64_t)e.target() - at, "jump offset");
            return;
        }
        if (!e.mark()) {
            e.record(height);
        } else if (e.height() != height) {
            error("2. TQVM conflicting stack heights found at jump target %d vs %d\n", e.height(), height);
            refuse("conflicting stack heights at the jump at %d", p);
        }
    }

    // --- Linking of name operands
    void explode(uint32_t pair, uint32_t out2[2]) { vm.explodeConstantPair(pair, out2); }

    void linkPair(int op, int p, int at, uint32_t pair, int argc)
    {
        // A call of the stack-trace function becomes the instruction that
        // builds the trace. It reads no operands, so the bytes after it run
        // as instructions and must be NOPs; a receiver passed to the
        // non-virtual form is popped first, so the trace string is left
        // where the call's result would be.
        if (pair == stackTracePair && op == OP_CALL_RET1_STATIC && argc == 0) {
            out[p] = OP_STACK_TRACE;
            out[p + 1] = OP_NOP;
            writeLE16(out + at, 0);
            return;
        }
        if (pair == stackTracePair && op == OP_CALL_RET1_STATIC_VTABLE && argc == 1) {
            out[p] = OP_POP;
            out[p + 1] = OP_STACK_TRACE;
            writeLE16(out + at, 0);
            return;
        }
        if (op == OP_STACK_TRACE) {
            writeLE16(out + at, 0);
            return;
        }
        Item* item = vm.getItem(pair);
        switch (op) {
        case OP_NEW:
        case OP_ARRAY_NEW:
            if (!item || item->kind != ITEM_MODULE) refuse("%s at %d names no class", s_op_name[op], p);
            break;
        case OP_CALL_STATIC:
        case OP_CALL_RET1_STATIC:
        case OP_CALL_STATIC_VTABLE:
        case OP_CALL_RET1_STATIC_VTABLE:
        case OP_FUNCPTR_STATIC:
        case OP_FUNCPTR_MEMBER:
            if (!item || (item->kind != ITEM_STATIC_FUNCTION && item->kind != ITEM_MEMBER_FUNCTION))
                refuse("%s at %d names no function", s_op_name[op], p);
            break;
        default:
            break;
        }
        write16(at, pair, "pair id");
    }

    // An array class holds one kind of element: its class record says which,
    // and element access is bounded by it, so two ARRAY_NEW of one class with
    // different storage classes would make arrays that are read past their
    // end.
    void linkArrayClass(int p)
    {
        Module* array = (Module*)vm.getItem(m.pairIds[readLE(code + p + 1, 2)]);
        const uint8_t sc = code[p + 3], held = array->getElementStorageClass();
        if (held && held != sc)
            refuse("ARRAY_NEW at %d makes arrays of storage class %d of a class whose arrays hold %d", p, sc, held);
        array->setElementStorageClass(sc);
    }

    // Member (or static) resolution: the pair's own record, or the first
    // variable of that name in its class or an ancestor.
    Variable* resolveVariable(uint32_t pair, bool isStatic)
    {
        const uint8_t kind = isStatic ? ITEM_STATIC_VARIABLE : ITEM_MEMBER_VARIABLE;
        Item* item = vm.getItem(pair);
        if (item && item->kind == kind) return (Variable*)item;
        if (!item) {
            uint32_t names[2];
            explode(pair, names);
            for (Module* c = vm.findModule(names[0]); c; c = c->parent) {
                Variable* vars = isStatic ? c->staticVariables : c->memberVariables;
                int32_t count = isStatic ? c->getStaticVariableCount() : c->getMemberVariableCount();
                for (int32_t i = 0; i < count; i++)
                    if (vars[i].nameId == names[1]) return &vars[i];
            }
        }
        vm.constantPairDebug(pair, 0);
        refuse("Failed to identify pair");
    }

    void linkVariable(int op, int p, int at, uint32_t pair, bool isStatic)
    {
        Variable* v = resolveVariable(pair, isStatic);
        const int sc = v->getStorageClass();
        const int linked = fieldOpcodeFor(op, sc);
        // A specialised form in the file must be the one linking would choose:
        // another would move the wrong width, address a root as a slot, or
        // bypass the barrier or the host's reference counts.
        if (fieldOpcodeFor(genericFieldOpcode(op), sc) != linked)
            refuse("%s at %d does not fit a %s of storage class %d", s_op_name[op], p, isStatic ? "static" : "member",
                   sc);
        out[p] = (uint8_t)linked;
        write16(at, v->location, isStatic ? "static index" : "member offset");
    }

    // Virtual operands: the slot of the named member function; for the super
    // calls, the pair of the parent's implementation.
    void linkVirtual(int op, int at, uint32_t pair)
    {
        Item* item = vm.getItem(pair);
        uint32_t names[2];
        explode(pair, names);
        if (op == OP_CALL_SUPER || op == OP_CALL_RET1_SUPER) {
            write16(at, superFunction(item, names)->pair, "pair id");
            return;
        }
        if (item && item->kind == ITEM_MEMBER_FUNCTION) {
            write16(at, ((Function*)item)->slot, "virtual slot");
            return;
        }
        if (!item) {
            Module* c = vm.findModule(names[0]);
            for (int32_t s = 0; c && s < c->slotCount; s++) {
                Function* fn = (Function*)c->vtable[2 + s];
                if (fn && fn->nameId == names[1]) {
                    write16(at, s, "virtual slot");
                    return;
                }
            }
        }
        vm.constantPairDebug(pair, 0);
        refuse("Failed to identity pair.");
    }

    Function* superFunction(Item* item, const uint32_t names[2])
    {
        if (item) {
            if (item->kind != ITEM_MEMBER_FUNCTION) refuse("Failed to find item in extends vtable");
            Function* named = (Function*)item;
            Module* x = named->module;
            if (!x->parent) refuse("Invalid parent");
            if (x->parent != m.parent) refuse("Invalid super call");
            Function* fn = named->slot < x->parent->slotCount ? (Function*)x->parent->vtable[2 + named->slot] : nullptr;
            if (!fn || fn->nameId != named->nameId) refuse("Failed to find item in extends vtable");
            return fn;
        }
        fprintf(stderr, "'%s' '%s'\n", vm.getStringForId(names[0]), vm.getStringForId(names[1]));
        for (int32_t s = 0; m.parent && s < m.parent->slotCount; s++) {
            Function* fn = (Function*)m.parent->vtable[2 + s];
            if (fn && fn->nameId == names[1]) return fn;
        }
        fprintf(stderr, "'%s' '%s'\n", vm.getStringForId(names[0]), vm.getStringForId(names[1]));
        refuse("Failed to find super function to call");
    }

    // --- Fusion (linking): a run of common instructions becomes one fused
    // instruction in the linked copy, laid out over the run's own bytes. A
    // run is fused only where nothing enters it past its first instruction:
    // no jump target, handler or exception range bound lies inside it. The
    // fused forms cannot fault, or fault as the run's last instruction does,
    // from the same state and position.
    int next(int p) const
    {
        int at = p + 1;
        for (uint32_t format = s_op_format[code[p]]; format & 0xFF; format >>= 8) at += format & 0xF;
        return at;
    }

    void fuse()
    {
        if (length <= 0) return;
        uint8_t* entered = (uint8_t*)TQVM_MALLOC(length);
        memset(entered, 0, (size_t)length);
        for (int i = 0; i < f.header.jumpCount; i++) {
            const int32_t t = jumpEntry(i).target();
            if (t >= 0 && t < length) entered[t] = 1;
        }
        const uint8_t* ex = f.header.getExceptionPointer(m.code);
        for (int i = 0; i < f.header.exceptionCount; i++) {
            for (uint32_t bound : {readLE(ex + 4 * i, 2), readLE(ex + 4 * i + 2, 2)})
                if (bound < (uint32_t)length) entered[bound] = 1;
        }
        for (int p = 0; p < length;) {
            int at[8];
            int n = 0;
            for (int q = p; n < 8 && q < length; q = next(q)) at[n++] = q;
            const int end = fuseAt(at, n, entered);
            p = end ? end : next(p);
        }
        TQVM_FREE(entered);
    }

    static bool isShortLocalLoad(int op) { return op >= OP_LL0 && op <= OP_LL4; }
    static bool isNarrowElementLoad(int op) { return op >= OP_ARRAY_LOAD_8 && op <= OP_ARRAY_LOAD_64; }
    static bool isReturn(int op) { return op == OP_RET0 || op == OP_RET1 || op == OP_RET_OBJ || op == OP_RET_FUNCPTR; }

    static int compareMode(int op)
    {
        return op == OP_CMP_LT_I32 ? FUSED_CMP_LT : op == OP_CMP_LE_I32 ? FUSED_CMP_LE : op == OP_CMP_EQ_I32 ? FUSED_CMP_EQ : -1;
    }

    // The end of the run fused at at[0], or 0 when none starts there.
    int fuseAt(const int* at, int n, const uint8_t* entered)
    {
        auto op = [&](int i) { return (int)code[at[i]]; };
        auto enteredInside = [&](int count) {
            for (int i = 1; i < count; i++)
                if (entered[at[i]]) return true;
            return false;
        };
        const int p = at[0];
        // A local against a small constant, and a conditional jump on it.
        if (n >= 4 && ((op(0) >= OP_LL0 && op(0) <= OP_LL4) || op(0) == OP_LOCAL_LOAD_LO) && op(1) == OP_PUSH_I8 &&
            compareMode(op(2)) >= 0 && (op(3) == OP_J0_I32 || op(3) == OP_JN0_I32) && !enteredInside(4)) {
            const uint8_t local = op(0) == OP_LOCAL_LOAD_LO ? code[p + 1] : (uint8_t)(op(0) - OP_LL0);
            const uint8_t constant = code[at[1] + 1];
            const int jumpOperand = at[3] + 1;
            out[p] = OP_LOCAL_I8_CMP_JUMP;
            out[p + 1] = local;
            out[p + 2] = constant;
            out[p + 3] = (uint8_t)(compareMode(op(2)) | (op(3) == OP_JN0_I32 ? FUSED_JUMP_IF_TRUE : 0));
            out[p + 4] = (uint8_t)(jumpOperand - (p + 1));
            return jumpOperand + 2;
        }
        // A local plus a small constant (a recursion's argument).
        if (n >= 2 && op(0) >= OP_LL0 && op(0) <= OP_LL4 && op(1) == OP_STACK_INC_I8 && !enteredInside(2)) {
            out[p] = OP_LOCAL_ADD_I8;
            out[p + 1] = (uint8_t)(op(0) - OP_LL0);
            return at[1] + 2;
        }
        // Returning the first local (a leaf's result); the return keeps its
        // own byte, which tells the value's kind.
        if (n >= 2 && op(0) == OP_LL0 && (op(1) == OP_RET1 || op(1) == OP_RET_OBJ || op(1) == OP_RET_FUNCPTR) &&
            !enteredInside(2)) {
            out[p] = OP_LL0_RET;
            return at[1] + 1;
        }
        // A loop's step: increment, load the counter and its bound, jump back.
        if (n >= 3 && op(0) == OP_LOCAL_INC_I8 && op(1) == OP_LOCAL_LOAD_2 && op(2) == OP_JMP_IN_I32_0RANGE &&
            !enteredInside(3)) {
            out[p] = code[p + 1] == code[at[1] + 1] ? OP_INC_RANGE_JUMP : OP_INC_LOAD2_RANGE_JUMP;
            return at[2] + 3;
        }
        // Division and remainder by a constant the code names.
        if (n >= 2 && op(0) == OP_PUSH_I8 && (op(1) == OP_DIV_I32 || op(1) == OP_MOD_I32) && (int8_t)code[p + 1] >= 2 &&
            !enteredInside(2)) {
            out[p] = op(1) == OP_DIV_I32 ? OP_DIV_I32_BY : OP_MOD_I32_BY;
            return at[1] + 1;
        }
        if (n >= 2 && op(0) == OP_PUSH_I16 && (op(1) == OP_DIV_I32 || op(1) == OP_MOD_I32) &&
            (int16_t)readLE(code + p + 1, 2) >= 2 && !enteredInside(2)) {
            divisorMultiplier((int16_t)readLE(code + p + 1, 2));
            out[p] = op(1) == OP_DIV_I32 ? OP_DIV_I32_BY16 : OP_MOD_I32_BY16;
            return at[1] + 1;
        }
        // A local added to the value below it, unless the sum is stored
        // into a local (the sum and the store are one then).
        if (n >= 2 && (isShortLocalLoad(op(0)) || op(0) == OP_LOCAL_LOAD_LO) && op(1) == OP_ADD_I32 &&
            !enteredInside(2) && !(n >= 3 && (op(2) == OP_LOCAL_STORE_LO || op(2) == OP_LOCAL_STORE))) {
            if (op(0) == OP_LOCAL_LOAD_LO) {
                out[p] = OP_LOCAL_ADD_I32;
                return at[1] + 1;
            }
            out[p] = OP_LL_ADD_I32;
            out[p + 1] = (uint8_t)(op(0) - OP_LL0);
            return at[1] + 1;
        }
        // A sum or a multiply-add stored into a local.
        if (n >= 2 && (op(0) == OP_ADD_I32 || op(0) == OP_MLA_F64) &&
            (op(1) == OP_LOCAL_STORE_LO || (op(0) == OP_ADD_I32 && op(1) == OP_LOCAL_STORE)) && !enteredInside(2)) {
            out[p] = op(0) == OP_MLA_F64      ? OP_MLA_F64_STORE_LO
                     : op(1) == OP_LOCAL_STORE ? OP_ADD_I32_STORE
                                               : OP_ADD_I32_STORE_LO;
            return next(at[1]);
        }
        // Two locals, then an element load from the first by the second:
        // LOCAL_LOAD_2, or a short local load and LOCAL_LOAD_LO laid out as
        // one.
        if (n >= 2 && op(0) == OP_LOCAL_LOAD_2 && isNarrowElementLoad(op(1)) && !enteredInside(2)) {
            out[p] = (uint8_t)(OP_LOAD2_ARRAY_LOAD_8 + (op(1) - OP_ARRAY_LOAD_8));
            return at[1] + 1;
        }
        if (n >= 3 && isShortLocalLoad(op(0)) && op(1) == OP_LOCAL_LOAD_LO && isNarrowElementLoad(op(2)) &&
            !enteredInside(3)) {
            out[p] = (uint8_t)(OP_LL_LOAD_ARRAY_LOAD_8 + (op(2) - OP_ARRAY_LOAD_8));
            out[p + 1] = (uint8_t)(op(0) - OP_LL0);
            out[p + 2] = code[at[1] + 1];
            return at[2] + 1;
        }
        // Two locals, one by LLn and one by LOCAL_LOAD_LO in either order,
        // unless the second starts a run of its own (a comparison with a
        // constant, a local plus a constant, a return, an element load).
        if (n >= 2 && !enteredInside(2) &&
            ((isShortLocalLoad(op(0)) && op(1) == OP_LOCAL_LOAD_LO) ||
             (op(0) == OP_LOCAL_LOAD_LO && isShortLocalLoad(op(1)))) &&
            !(n >= 3 && (op(2) == OP_PUSH_I8 || op(2) == OP_STACK_INC_I8 || op(2) == OP_LOCAL_LOAD_LO ||
                         isReturn(op(2))))) {
            const bool shortFirst = isShortLocalLoad(op(0));
            const uint8_t first = shortFirst ? (uint8_t)(op(0) - OP_LL0) : code[p + 1];
            const uint8_t second = shortFirst ? code[at[1] + 1] : (uint8_t)(op(1) - OP_LL0);
            out[p] = OP_LL_LOAD;
            out[p + 1] = first;
            out[p + 2] = second;
            return at[1] + (shortFirst ? 2 : 1);
        }
        // An element-copy loop, dst[at++] = src[i++] while 0 <= i < n,
        // entered only at its first instruction and jumping back there:
        // only the first byte changes, the loop's own bytes stay for the
        // element-by-element run.
        if (n >= 8 && op(0) == OP_LOCAL_LOAD_2 && op(1) == OP_LOCAL_LOAD_2 && isNarrowElementLoad(op(2)) &&
            op(3) == op(2) + (OP_ARRAY_STORE_8 - OP_ARRAY_LOAD_8) && op(4) == OP_LOCAL_INC_I8 &&
            op(5) == OP_LOCAL_INC_I8 && op(6) == OP_LOCAL_LOAD_2 && op(7) == OP_JMP_IN_I32_0RANGE &&
            !enteredInside(8) && at[7] + 1 + (int16_t)readLE(out + at[7] + 1, 2) == p) {
            const int dst = code[p + 1], to = code[p + 2], src = code[at[1] + 1], from = code[at[1] + 2];
            const int inc1 = code[at[4] + 1], inc2 = code[at[5] + 1], bound = code[at[6] + 2];
            const bool steps = (int8_t)code[at[4] + 2] == 1 && (int8_t)code[at[5] + 2] == 1 &&
                               ((inc1 == to && inc2 == from) || (inc1 == from && inc2 == to));
            const bool fixed = to != from && dst != to && dst != from && src != to && src != from &&
                               bound != to && bound != from;
            if (steps && fixed && code[at[6] + 1] == from) {
                out[p] = (uint8_t)(OP_COPY_LOOP_8 + (op(2) - OP_ARRAY_LOAD_8));
                return at[7] + 3;
            }
        }
        // A static call of a script function that needs no defaults (linking
        // made sure the pair names a function; a call of the stack-trace
        // function is already another instruction here).
        if ((out[p] == OP_CALL_STATIC || out[p] == OP_CALL_RET1_STATIC)) {
            const Item* item = vm.getItem(readLE(out + p + 2, 2));
            const Function* callee = (const Function*)item;
            if (item && (item->kind == ITEM_STATIC_FUNCTION || item->kind == ITEM_MEMBER_FUNCTION) &&
                callee->header.codeLength > 0 && out[p + 1] >= callee->header.parameterCount) {
                out[p] = OP_CALL_STATIC_DIRECT;
                return at[0] + 4;
            }
        }
        return 0;
    }

    // --- End of a function (verification)
    void checkTargets(int last)
    {
        if (length > 0 && !isFlowTerminator(last) && last != OP_NOP_TERM)
            refuse("the bytecode runs off its end");
        for (int i = 0; i < f.header.jumpCount; i++) {
            int32_t t = jumpEntry(i).target();
            if (t < 0 || t >= length || !starts[t]) refuse("jump table entry %d targets %d, not an instruction", i, t);
            // Marked entries are the ones a jump leads to.
            if (jumpEntry(i).mark() && code[t] == OP_NOP_TERM) refuse("a jump leads to the end marker at %d", t);
        }
        const uint8_t* ex = f.header.getExceptionPointer(m.code);
        for (int i = 0; i < f.header.exceptionCount; i++) {
            uint32_t start = readLE(ex + 4 * i, 2), end = readLE(ex + 4 * i + 2, 2);
            if (start > end || end >= (uint32_t)length || !starts[end] || code[end] == OP_NOP_TERM)
                refuse("exception range %d [%u, %u) has no handler instruction at its end", i, start, end);
        }
    }

    void finish()
    {
        // A call leaves sp one slot above the locals, so a frame holds at
        // least that slot even when the code pushes nothing.
        f.frameSize = 8 * (f.header.localCount + (maxHeight > 0 ? maxHeight : 1));
        if (height != 0) errorFlag = true;
        if (!errorFlag) return;
        if (height != 0) printf("final stack height != 0. failed to rudamentarily calculate stack height\n");
        printf("\t'%s' '%s'\n", className(), functionName());
        printf("stack_height: %d\n", height);
        printf("stack_height_max: %d\n", maxHeight);
        printf("CODE-DUMP:\n");
        for (int p = 0; p < length;) {
            const int op = code[p];
            printf("\t%d %s ", p, s_op_name[op]);
            int at = p + 1;
            for (uint32_t format = s_op_format[op]; format & 0xFF; format >>= 8) {
                const int kind = format & 0xFF, width = kind & 0xF;
                const uint32_t value = readLE(code + at, width);
                if (kind == 0x32) printf(" <jump:%d> ", jumpEntry((int16_t)value).target());
                else if (kind == 0x72) printf(" <local:%d> ", (int)value);
                else printf(" <?:%d> ", (int)value);
                at += width;
            }
            printf("\n");
            p = at;
        }
    }

    VMImp& vm;
    Module& m;
    Function& f;
    const int mode;
    uint8_t* code;
    uint8_t* jumps;
    uint8_t* out;
    int length;
    uint8_t* starts = nullptr;
    int32_t* firstEntry = nullptr;
    uint32_t stackTracePair = 0;
    int height = 0;
    int maxHeight = 0;
    int prevOp = OP_NOP;
    bool errorFlag = false;
};

} // namespace

namespace {
// Functions' data regions must not overlap: verification writes the jump
// table marks into the code as read and linking rewrites each region in the
// linked copy, so a shared byte would change code already checked.
bool regionsOverlap(const Module& module, int32_t* first, int32_t* second)
{
    const int32_t n = module.getFunctionCount();
    int32_t* order = (int32_t*)TQVM_MALLOC((uint64_t)(n > 0 ? n : 1) * sizeof(int32_t));
    for (int32_t i = 0; i < n; i++) order[i] = i;
    const Function* fns = module.functions;
    std::sort(order, order + n, [fns](int32_t a, int32_t b) {
        return fns[a].header.dataOffset < fns[b].header.dataOffset;
    });
    bool overlap = false;
    int64_t end = 0;
    int32_t last = -1;
    for (int32_t k = 0; k < n && !overlap; k++) {
        const FunctionHeader& h = fns[order[k]].header;
        if (h.dataLength == 0) continue;
        if (last >= 0 && h.dataOffset < end) {
            overlap = true;
            *first = last;
            *second = order[k];
        }
        end = (int64_t)h.dataOffset + h.dataLength;
        last = order[k];
    }
    TQVM_FREE(order);
    return overlap;
}
} // namespace

int VMImp::processModuleCode(Module& module, int mode)
{
    m_codeRefusal[0] = 0;
    int32_t a = 0, b = 0;
    if (mode == 0 && regionsOverlap(module, &a, &b)) {
        snprintf(m_codeRefusal, sizeof(m_codeRefusal), "functions %d and %d share bytes of the code area", a, b);
        return LOAD_MALFORMED;
    }
    try {
        for (int32_t i = 0; i < module.getFunctionCount(); i++) {
            CodePass pass(*this, module, module.functions[i], mode);
            pass.run();
        }
    } catch (const Refused&) {
        if (mode == 0) return LOAD_MALFORMED;
        const char* name = getStringForId(module.stringIds[module.getNameIndex()]);
        printf("tqvm: could not link %s: %s\n", name, m_codeRefusal);
        setMessage("error: could not link module %s: %s", name, m_codeRefusal);
        // Withdrawn: never reported loaded, never initialised, and every
        // function fails as a native error. The defaults stay readable for
        // the call sequence.
        module.staticsFailure = LOAD_MALFORMED;
        for (int32_t i = 0; i < module.getFunctionCount(); i++) {
            Function& f = module.functions[i];
            f.native = unlinkedFunction;
            f.code = nullptr;
            f.localDefaults = f.header.getLocalPointer(module.code);
            f.exceptionTable = nullptr;
            f.debugTable = nullptr;
        }
        return LOAD_MALFORMED;
    }
    if (mode == 1) {
        for (int32_t i = 0; i < module.getFunctionCount(); i++) {
            Function& f = module.functions[i];
            f.localDefaults = f.header.getLocalPointer(module.linkedCode);
            f.code = f.header.getCodePointer(module.linkedCode);
            f.exceptionTable = f.header.getExceptionPointer(module.linkedCode);
            f.debugTable = f.header.getDebugPointer(module.linkedCode);
        }
    }
    return 0;
}

} // namespace tqvm
