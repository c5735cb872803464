// The interpreter: one run of a function on a stack of its own, script calls
// on that stack with pooled frames, natives called in place, and exceptions
// unwound through the frames of the run.
//
// Registers (locals of invoke):
//   pc        the next byte of the current function's linked bytecode
//   sp        the top slot; push = advance one slot and store
//   bp        local 0 of the current function
//   frame     the current call in the stack's frame array: the function
//             running (frame->function) and where its caller goes on. The
//             floor (frames[0]) is current only before the entry function
//             starts and after it returns.
// A function with L locals has them in bp[0 .. L-1]; on entry sp = bp + L,
// which holds no value, so the first push lands in bp[L + 1]. A call leaves
// its caller's sp at the callee's bp - 1, so a frame does not save it.
//
// A return only restores its caller's position and bp: the entry call's
// caller position is the stub RETURN_TO_HOST, which ends the run, and a
// fault's error call has THROW_RETURNED, which throws what the error function
// returned (it should have thrown) from the faulting instruction.

#include "tqvm/TQVMInterpreter.h"

#include "TQAssert.h"
#include "tqvm/TQVMHeap.h"
#include "tqvm/TQVMInstructions.h"
#include "tqvm/TQVMOpcodes.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tqvm {

// ---------------------------------------------------------------------------
// Stacks: pooled 64 KiB blocks, the active ones in a list from the newest
// (head) to the oldest (tail). The emergency collection walks the list and
// scans each stack up to its published top.

Stack* VMImp::allocStack()
{
    Stack* stack = m_stackPool.alloc();
    stack->newer = nullptr;
    stack->older = m_stackHead;
    stack->unused = 0;
    stack->slots[0].u64 = 0;
    stack->top = stack->slots;
    if (m_stackHead) m_stackHead->newer = stack;
    m_stackHead = stack;
    if (!m_stackTail) m_stackTail = stack;
    return stack;
}

void VMImp::deallocStack(Stack* stack)
{
    if (stack->newer) stack->newer->older = stack->older;
    if (stack->older) stack->older->newer = stack->newer;
    if (m_stackHead == stack) m_stackHead = stack->older;
    if (m_stackTail == stack) m_stackTail = stack->newer;
    stack->newer = stack->older = nullptr;
    m_stackPool.dealloc(stack);
}

namespace {

inline Box boxU32(uint32_t v)
{
    Box b;
    b.u64 = v;
    return b;
}
inline Box boxI32(int32_t v)
{
    return boxU32((uint32_t)v);
}
inline Box boxF64(double v)
{
    Box b;
    b.f64 = v;
    return b;
}
inline Box load64(const uint8_t* p)
{
    Box v;
    memcpy(&v, p, 8);
    return v;
}

// LOCAL_INC_I8. The whole slot is written, its high half kept: a loop reads
// its counter back as a whole slot straight after, and a load wider than the
// store before it waits for the store to retire instead of taking the value
// from it.
inline void incrementLocal(Box* local, int8_t by)
{
    const uint64_t old = local->u64;
    const uint32_t low = (uint32_t)addI32((int32_t)old, by);
    local->u64 = (old & 0xFFFFFFFF00000000u) | low;
}

// The low half of a slot, its high half kept, as LOCAL_INC_I8 leaves it.
inline void setLow32(Box* local, int32_t value)
{
    local->u64 = (local->u64 & 0xFFFFFFFF00000000u) | (uint32_t)value;
}

// Whether a script call of `fn` fits below the stack's limit.
inline bool frameFits(const Box* sp, const Function* fn, const Box* limit)
{
    return (const uint8_t*)sp + fn->frameSize < (const uint8_t*)limit;
}

// The text of STACK_TRACE: "Error: \n", then the saved frames from `frame`
// outward (the caller of the running function first). Printed, and made a
// script string rooted for the life of the VM.
__attribute__((noinline)) bool traceString(VMImp* imp, const StackFrame* frame, const Box* bp, Box* out)
{
    char buffer[8192] = "Error: \n";
    imp->stackTrace(frame, bp, buffer, (int)sizeof(buffer));
    printf("tqvm-stack-trace\n%s", buffer);
    return VM::stringFromUTF8Bytes(buffer, *out, true) == 0;
}

// Runs `step`; false, with the failure filled in, when it threw.
template <typename F> inline bool hostCall(F&& step, NativeFailure& failure)
{
    try {
        step();
        return true;
    } catch (...) {
        catchNativeFailure(failure);
        return false;
    }
}

// Set while a native error's message string is being made.
int s_makingMessage = 0;

} // namespace

const uint8_t s_returnToHost[1] = {OP_RETURN_TO_HOST};
const uint8_t s_throwReturned[1] = {OP_THROW_RETURNED};

int VMImp::run(Function* fn, const Box* args, int argc, Box* result)
{
    if (argc < 0 || argc > 127) return 1;
    return invoke(nullptr, fn, (signed char)argc, args, result);
}

// ---------------------------------------------------------------------------
// Dispatch: one table jump per instruction, through the label addresses that
// GCC and Clang provide.

#ifndef __GNUC__
#error "the interpreter dispatches through label addresses (GCC or Clang)"
#endif
#define TQVM_CASE(name) L_##name:
// The table is a static one, reached from the instruction address: a table
// pointer held in a local is one more value GCC keeps on the stack in a
// function this size, and reloads before every jump. While profiling, every
// entry of the table counts the instruction first (profiled_step), so the
// plain path tests nothing.
#define TQVM_NEXT() goto* s_dispatch[*pc++]
// Makes the table match the VM's profiling flag, which only the host between
// runs or a native (__tq_debugConfig) changes. The VM is one per process and
// its runs take turns, so one table serves every run.
#define TQVM_SYNC_DISPATCH()                                                      \
    do {                                                                          \
        if (__builtin_expect(s_dispatchProfiling != profiling, 0)) {              \
            for (int op_ = 0; op_ < 256; op_++)                                   \
                s_dispatch[op_] = profiling ? &&profiled_step : s_handlers[op_];  \
            s_dispatchProfiling = profiling;                                      \
        }                                                                         \
    } while (0)

// Publishes the stack top before anything that may allocate a handle, so an
// emergency collection sees every live slot.
#define TQVM_PUBLISH() (stack->top = sp)
// A fault calls the base library's error function instead of completing the
// instruction.
#define TQVM_RAISE(fault)          \
    do {                           \
        raised = (fault);          \
        goto raise_runtime_error;  \
    } while (0)
#define TQVM_CHECK(expr)                      \
    do {                                      \
        const Fault checked_ = (expr);        \
        if (checked_) TQVM_RAISE(checked_);   \
    } while (0)
// A step that calls into the host (its allocator or its swap hook), which may
// throw like a native does: what it throws is the instruction's native error.
#define TQVM_HOST(...)                                                         \
    do {                                                                       \
        if (__builtin_expect(!hostCall([&]() { __VA_ARGS__; }, failure), 0))   \
            goto native_failed;                                                \
    } while (0)
// Enters `target` (a script function with code) with its n arguments above
// sp: the next frame saves where the caller goes on.
#define TQVM_ENTER(target)                    \
    do {                                      \
        StackFrame* const next_ = frame + 1;  \
        next_->position = pc;                 \
        next_->bp = bp;                       \
        next_->function = (target);           \
        frame = next_;                        \
        bp = sp + 1;                          \
        sp = bp + (target)->getLocalCount();  \
        pc = (target)->code;                  \
    } while (0)
// Saves the running function's position as a frame of its own, so that a
// trace starts with it.
#define TQVM_PUSH_TRACE_FRAME()              \
    do {                                     \
        StackFrame* const next_ = frame + 1; \
        next_->position = pc;                \
        next_->bp = bp;                      \
        next_->function = nullptr;           \
        frame = next_;                       \
    } while (0)
// Returns the value on top (each return with a jump of its own to where its
// caller goes on).
#define TQVM_RETURN_VALUE()     \
    do {                        \
        *bp = *sp;              \
        sp = bp;                \
        TQVM_LEAVE();           \
        TQVM_NEXT();            \
    } while (0)
// Leaves the running function for its caller.
#define TQVM_LEAVE()            \
    do {                        \
        pc = frame->position;   \
        bp = frame->bp;         \
        frame--;                \
    } while (0)

// Starts on a cache line: how the handlers fall across lines changes every
// dispatch's cost (by a fifth, measured on script calls), so code added or
// removed elsewhere in the program must not move them within a line.
__attribute__((aligned(64))) int VMImp::invoke(Stack*, Function* fn, signed char argc, const Box* args, Box* result)
{
    // Filled on the first run (label addresses exist only in here); runs on
    // other threads come after it in the frame schedule.
    // s_handlers: each opcode's handler; s_dispatch: the table the loop
    // jumps through, the handlers or (profiling) profiled_step throughout.
    static void* s_handlers[256];
    static void* s_dispatch[256];
    static int64_t s_dispatchProfiling = 0;
    static std::atomic<bool> s_dispatchFilled{false};
    if (!s_dispatchFilled.load(std::memory_order_acquire)) {
        for (void*& entry : s_handlers) entry = &&unknown_opcode;
#define TQVM_FILL(name, number, format, effect) s_handlers[number] = &&L_##name;
        TQVM_OPCODES(TQVM_FILL)
#undef TQVM_FILL
#define TQVM_FILL_FUSED(name, number, count) s_handlers[number] = &&L_##name;
        TQVM_FUSED_OPCODES(TQVM_FILL_FUSED)
#undef TQVM_FILL_FUSED
        memcpy(s_dispatch, s_handlers, sizeof(s_dispatch));
        s_dispatchProfiling = 0;
        s_dispatchFilled.store(true, std::memory_order_release);
    }

    Stack* stack = allocStack();
    for (int i = 0; i < argc; i++) stack->slots[1 + i] = args[i];
    Box* const limit = (Box*)((uint8_t*)(stack->slots + TQVM_STACK_SLOTS) - 128);
    Box* sp = stack->slots;
    // The floor: its position stops traces and unwinding like the entry
    // call's, and its function is the one profiling charges the stub to.
    StackFrame* frame = stack->frames;
    frame->position = s_returnToHost;
    frame->bp = nullptr;
    frame->function = fn;
    // GCC keeps the instruction position and the frame base on the stack in
    // a function this size, which puts a load and a store on the path of
    // every dispatch; two callee-saved registers hold them instead.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    register Box* bp asm("r12") = stack->slots;
    register const uint8_t* pc asm("r13") = s_returnToHost;
#else
    Box* bp = stack->slots;
    const uint8_t* pc = s_returnToHost;
#endif
    Function* callee = fn;
    int nargs = argc;
    int64_t profiling = m_profiling;
    TQVM_SYNC_DISPATCH();
    // The position DEBUG_BLOCK_START remembered, shared by the whole run.
    Box* debugBlock = nullptr;
    Box thrown;
    Fault raised = FAULT_NONE;
    NativeFailure failure;

    try {
        goto call;

        {
            // --- Stack
            TQVM_CASE(NOP)
            TQVM_CASE(CATCH_ENTRY)
            TQVM_NEXT();
            TQVM_CASE(POP)
            sp--;
            TQVM_NEXT();
            TQVM_CASE(DUP)
            sp[1] = sp[0];
            sp++;
            TQVM_NEXT();
            TQVM_CASE(DUP2)
            sp[1] = sp[-1];
            sp[2] = sp[0];
            sp += 2;
            TQVM_NEXT();
            TQVM_CASE(DUP1X)
            dup1x(sp);
            TQVM_NEXT();
            TQVM_CASE(DUP2X)
            dup2x(sp);
            TQVM_NEXT();

            // --- Constants
            TQVM_CASE(PUSH_I8)
            *++sp = boxI32((int8_t)pc[0]);
            pc += 1;
            TQVM_NEXT();
            TQVM_CASE(PUSH_I16)
            *++sp = boxI32(operandI16(pc));
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(PUSH_32)
            *++sp = boxI32(operandI32(pc));
            pc += 4;
            TQVM_NEXT();
            TQVM_CASE(PUSH_64)
            (++sp)->u64 = operandU64(pc);
            pc += 8;
            TQVM_NEXT();
            TQVM_CASE(PUSH_I32_0)
            *++sp = boxU32(0);
            TQVM_NEXT();
            TQVM_CASE(PUSH_I32_1)
            *++sp = boxU32(1);
            TQVM_NEXT();

            // --- 32-bit integers
#define TQVM_BINARY_I32(name, expr)                  \
    TQVM_CASE(name)                                  \
    {                                                \
        int32_t a = sp[-1].i32, b = sp[0].i32;       \
        sp--;                                        \
        *sp = boxI32(expr);                          \
    }                                                \
    TQVM_NEXT();
            TQVM_BINARY_I32(ADD_I32, addI32(a, b))
            TQVM_BINARY_I32(SUB_I32, subI32(a, b))
            TQVM_BINARY_I32(MUL_I32, mulI32(a, b))
            TQVM_BINARY_I32(AND_I32, a & b)
            TQVM_BINARY_I32(OR_I32, a | b)
            TQVM_BINARY_I32(XOR_I32, a ^ b)
            TQVM_BINARY_I32(ASR_I32, asrI32(a, b))
            TQVM_BINARY_I32(LSR_I32, lsrI32(a, b))
            TQVM_BINARY_I32(LSL_I32, lslI32(a, b))
            TQVM_BINARY_I32(CMP_EQ_I32, a == b)
            TQVM_BINARY_I32(CMP_LT_I32, a < b)
            TQVM_BINARY_I32(CMP_LE_I32, a <= b)
#undef TQVM_BINARY_I32
            TQVM_CASE(DIV_I32)
            {
                int32_t q;
                TQVM_CHECK(divI32(sp[-1].i32, sp[0].i32, &q));
                *--sp = boxI32(q);
            }
            TQVM_NEXT();
            TQVM_CASE(MOD_I32)
            {
                int32_t r;
                TQVM_CHECK(modI32(sp[-1].i32, sp[0].i32, &r));
                *--sp = boxI32(r);
            }
            TQVM_NEXT();
            TQVM_CASE(MLA_I32)
            sp -= 2;
            *sp = boxI32(mlaI32(sp[0].i32, sp[1].i32, sp[2].i32));
            TQVM_NEXT();
            TQVM_CASE(BIT_NOT_I32)
            *sp = boxU32(~sp->u32);
            TQVM_NEXT();
            TQVM_CASE(NOT)
            *sp = boxU32(sp->u32 ^ 1u);
            TQVM_NEXT();
            TQVM_CASE(ASR_I32_CONST)
            *sp = boxI32(asrI32(sp->i32, (int8_t)pc[0]));
            pc += 1;
            TQVM_NEXT();
            TQVM_CASE(LSR_I32_CONST)
            *sp = boxI32(lsrI32(sp->i32, (int8_t)pc[0]));
            pc += 1;
            TQVM_NEXT();
            TQVM_CASE(LSL_I32_CONST)
            *sp = boxI32(lslI32(sp->i32, (int8_t)pc[0]));
            pc += 1;
            TQVM_NEXT();
            TQVM_CASE(LSL_ASR_I32_CONST)
            *sp = boxI32(lslAsrI32(sp->i32, (int8_t)pc[0], (int8_t)pc[1]));
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(STACK_INC_I8)
            *sp = boxI32(addI32(sp->i32, (int8_t)pc[0]));
            pc += 1;
            TQVM_NEXT();

            // --- Doubles
#define TQVM_BINARY_F64(name, expr)                  \
    TQVM_CASE(name)                                  \
    {                                                \
        double a = sp[-1].f64, b = sp[0].f64;        \
        sp--;                                        \
        *sp = (expr);                                \
    }                                                \
    TQVM_NEXT();
            TQVM_BINARY_F64(ADD_F64, boxF64(a + b))
            TQVM_BINARY_F64(SUB_F64, boxF64(a - b))
            TQVM_BINARY_F64(MUL_F64, boxF64(a * b))
            TQVM_BINARY_F64(DIV_F64, boxF64(a / b))
            TQVM_BINARY_F64(CMP_EQ_F64, boxI32(cmpEqF64(a, b)))
            TQVM_BINARY_F64(CMP_LT_F64, boxI32(cmpLtF64(a, b)))
            TQVM_BINARY_F64(CMP_LE_F64, boxI32(cmpLeF64(a, b)))
#undef TQVM_BINARY_F64
            TQVM_CASE(MOD_F64)
            {
                double r;
                TQVM_CHECK(modF64(sp[-1].f64, sp[0].f64, &r));
                *--sp = boxF64(r);
            }
            TQVM_NEXT();
            TQVM_CASE(MLA_F64)
            sp -= 2;
            *sp = boxF64(mlaF64(sp[0].f64, sp[1].f64, sp[2].f64));
            TQVM_NEXT();
            TQVM_CASE(CMP_EQ_I64)
            sp--;
            *sp = boxI32(cmpEqI64(sp[0], sp[1]));
            TQVM_NEXT();
            TQVM_CASE(I32_TO_F64)
            *sp = boxF64((double)sp->i32);
            TQVM_NEXT();
            TQVM_CASE(F64_TO_I32)
            *sp = boxI32(f64ToI32(sp->f64));
            TQVM_NEXT();

            // --- Locals
            TQVM_CASE(LL0)
            *++sp = bp[0];
            TQVM_NEXT();
            TQVM_CASE(LL1)
            *++sp = bp[1];
            TQVM_NEXT();
            TQVM_CASE(LL2)
            *++sp = bp[2];
            TQVM_NEXT();
            TQVM_CASE(LL3)
            *++sp = bp[3];
            TQVM_NEXT();
            TQVM_CASE(LL4)
            *++sp = bp[4];
            TQVM_NEXT();
            TQVM_CASE(LOCAL_LOAD)
            *++sp = bp[operandI16(pc)];
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(LOCAL_LOAD_LO)
            *++sp = bp[pc[0]];
            pc += 1;
            TQVM_NEXT();
            // Fused and plain forms have handlers of their own throughout, so
            // that each ends in a jump of its own for the branch predictor.
#define TQVM_LOCAL_LOAD_2(name)  \
    TQVM_CASE(name)              \
    sp[1] = bp[pc[0]];           \
    sp[2] = bp[pc[1]];           \
    sp += 2;                     \
    pc += 2;                     \
    TQVM_NEXT();
            TQVM_LOCAL_LOAD_2(LOCAL_LOAD_2)
            TQVM_LOCAL_LOAD_2(LL_LOAD) // LLn and LOCAL_LOAD_LO, laid out as LOCAL_LOAD_2
#undef TQVM_LOCAL_LOAD_2
            TQVM_CASE(LOCAL_STORE)
            bp[operandI16(pc)] = *sp--;
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(LOCAL_STORE_LO)
            bp[pc[0]] = *sp--;
            pc += 1;
            TQVM_NEXT();
            TQVM_CASE(LOCAL_STORE_KEEP)
            bp[pc[0]] = *sp;
            pc += 1;
            TQVM_NEXT();
            TQVM_CASE(LOCAL_CLEAR)
            bp[operandI16(pc)].u64 = 0;
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(LOCAL_INC_I8)
            incrementLocal(&bp[pc[0]], (int8_t)pc[1]);
            pc += 2;
            TQVM_NEXT();

            // --- Member fields. The THIS_ forms take the receiver from local
            // 0; a null one raises the null-pointer error like every other
            // member access instead of reading through no memory.
#define TQVM_LOAD_FIELD(name, slot, load, push)                     \
    TQVM_CASE(name)                                                 \
    {                                                               \
        const int offset = operandI16(pc);                          \
        pc += 2;                                                    \
        Box value;                                                  \
        TQVM_CHECK(load(m_heap.getObject((slot).u32), offset, &value)); \
        push;                                                       \
    }                                                               \
    TQVM_NEXT();
            TQVM_LOAD_FIELD(MEMBER_LOAD, *sp, loadField64, *sp = value)
            TQVM_LOAD_FIELD(MEMBER_LOAD_32, *sp, loadField32, *sp = value)
            TQVM_LOAD_FIELD(THIS_LOAD, bp[0], loadField64, *++sp = value)
            TQVM_LOAD_FIELD(THIS_LOAD_32, bp[0], loadField32, *++sp = value)
#undef TQVM_LOAD_FIELD
            // Stores: the object below the value (MEMBER_) or the receiver
            // (THIS_); both pop what they take once the store is done.
#define TQVM_STORE_FIELD(name, slot, popped, ...)                   \
    TQVM_CASE(name)                                                 \
    {                                                               \
        const int offset = operandI16(pc);                          \
        pc += 2;                                                    \
        const uint32_t handle = (slot).u32;                         \
        uint8_t* object = m_heap.getObject(handle);                 \
        const Box value = *sp;                                      \
        (void)handle;                                               \
        TQVM_CHECK(__VA_ARGS__);                                    \
        sp -= (popped);                                             \
    }                                                               \
    TQVM_NEXT();
            TQVM_STORE_FIELD(MEMBER_STORE, sp[-1], 2, storeField64(object, offset, value))
            TQVM_STORE_FIELD(MEMBER_STORE_32, sp[-1], 2, storeField32(object, offset, value))
            TQVM_STORE_FIELD(MEMBER_STORE_OBJ, sp[-1], 2, storeFieldObject(*this, handle, object, offset, value))
            TQVM_STORE_FIELD(MEMBER_STORE_FUNCPTR, sp[-1], 2, storeFieldFuncptr(*this, handle, object, offset, value))
            TQVM_STORE_FIELD(THIS_STORE, bp[0], 1, storeField64(object, offset, value))
            TQVM_STORE_FIELD(THIS_STORE_32, bp[0], 1, storeField32(object, offset, value))
            TQVM_STORE_FIELD(THIS_STORE_OBJ, bp[0], 1, storeFieldObject(*this, handle, object, offset, value))
            TQVM_STORE_FIELD(THIS_STORE_FUNCPTR, bp[0], 1, storeFieldFuncptr(*this, handle, object, offset, value))
#undef TQVM_STORE_FIELD
            // The reference stores call the host's swap hook, which may throw
            // like a native: that is a native error of the instruction.
            TQVM_CASE(MEMBER_STORE_32_REF)
            TQVM_CASE(THIS_STORE_32_REF)
            {
                const bool member = pc[-1] == OP_MEMBER_STORE_32_REF;
                const int offset = operandI16(pc);
                pc += 2;
                uint8_t* object = m_heap.getObject(member ? sp[-1].u32 : bp[0].u32);
                const Box value = *sp;
                Fault fault = FAULT_NONE;
                TQVM_HOST(fault = storeFieldRef(*this, object, offset, value));
                TQVM_CHECK(fault);
                sp -= member ? 2 : 1;
            }
            TQVM_NEXT();

            // --- Statics
            TQVM_CASE(STATIC_LOAD)
            *++sp = *staticSlot(*this, operandI16(pc));
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(STATIC_STORE)
            *staticSlot(*this, operandI16(pc)) = *sp--;
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(STATIC_STORE_32_REF)
            {
                const int index = operandI16(pc);
                pc += 2;
                const Box value = *sp;
                TQVM_HOST(storeStaticRef(*this, index, value));
                sp--;
            }
            TQVM_NEXT();
            TQVM_CASE(STATIC_LOAD_OBJ)
            TQVM_CASE(STATIC_LOAD_FUNCPTR)
            *++sp = *staticRoot(*this, operandI16(pc));
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(STATIC_STORE_OBJ)
            TQVM_CASE(STATIC_STORE_FUNCPTR)
            storeStaticRoot(*this, operandI16(pc), *sp--);
            pc += 2;
            TQVM_NEXT();

            // --- Strings and function pointers
            TQVM_CASE(PUSH_STRING)
            {
                const uint32_t stringId = operandU16(pc);
                pc += 2;
                TQVM_PUBLISH();
                Box string;
                if (pushString(*this, stringId, &string)) goto string_failed;
                *++sp = string;
            }
            TQVM_NEXT();
            TQVM_CASE(FUNCPTR_MEMBER)
            sp->fn.pair = (uint32_t)(int32_t)operandI16(pc);
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(FUNCPTR_STATIC)
            ++sp;
            sp->fn.handle = 0;
            sp->fn.pair = (uint32_t)(int32_t)operandI16(pc);
            pc += 2;
            TQVM_NEXT();

            // --- Calls. Each steps sp back over its arguments, finds the
            // callee and enters the call sequence; whether a value comes back
            // is the callee's affair, so the RET1 forms run the same way.
            TQVM_CASE(CALL_STATIC)
            TQVM_CASE(CALL_RET1_STATIC)
            nargs = pc[0];
            callee = pairCallee(*this, operandI16(pc + 1));
            pc += 3;
            sp -= nargs;
            if (!callee) TQVM_RAISE(FAULT_NULL_POINTER);
            goto call;
            // The linker resolved the callee: a script function with code
            // that takes no more arguments than the call passes. It may have
            // become a native since; that and an overflow take the call
            // sequence.
            TQVM_CASE(CALL_STATIC_DIRECT)
            {
                Function* const target = (Function*)m_items.data[operandU16(pc + 1)];
                Box* const args = sp - pc[0];
                if (__builtin_expect(target->native || !target->code || args < bp || !frameFits(args, target, limit), 0))
                    goto L_CALL_STATIC;
                pc += 3;
                sp = args;
                TQVM_ENTER(target);
            }
            TQVM_NEXT();
            TQVM_CASE(CALL_STATIC_VTABLE)
            TQVM_CASE(CALL_RET1_STATIC_VTABLE)
            nargs = pc[0];
            callee = pairCallee(*this, operandI16(pc + 1));
            pc += 3;
            sp -= nargs;
            if (!callee || nargs < 1 || !m_heap.getObject(sp[1].u32)) TQVM_RAISE(FAULT_NULL_POINTER);
            goto call;
            // A script callee that needs no defaults is entered here, each
            // form with its own jump to the callee's first instruction; the
            // rest takes the call sequence.
#define TQVM_CALL_VTABLE(name)                                                                         \
    TQVM_CASE(name)                                                                                    \
    nargs = pc[0];                                                                                     \
    pc += 3;                                                                                           \
    sp -= nargs;                                                                                       \
    if (nargs < 1) TQVM_RAISE(FAULT_NULL_POINTER);                                                     \
    TQVM_CHECK(virtualCallee(m_heap.getObject(sp[1].u32), operandI16(pc - 2), &callee));               \
    if (__builtin_expect(!profiling && !callee->native && callee->code && callee->header.codeLength > 0 && \
                             nargs >= callee->getParameterCount() && sp >= bp && frameFits(sp, callee, limit), \
                         1)) {                                                                         \
        TQVM_ENTER(callee);                                                                            \
        TQVM_NEXT();                                                                                   \
    }                                                                                                  \
    goto call;
            TQVM_CALL_VTABLE(CALL_VTABLE)
            TQVM_CALL_VTABLE(CALL_RET1_VTABLE)
#undef TQVM_CALL_VTABLE
            TQVM_CASE(CALL_INTERFACE)
            TQVM_CASE(CALL_RET1_INTERFACE)
            nargs = pc[0];
            pc += 3;
            sp -= nargs;
            if (nargs < 1) TQVM_RAISE(FAULT_NULL_POINTER);
            TQVM_CHECK(interfaceCallee(*this, m_heap.getObject(sp[1].u32), operandU16(pc - 2), &callee));
            goto call;
            TQVM_CASE(CALL_DYNAMIC)
            TQVM_CASE(CALL_RET1_DYNAMIC)
            {
                const int n = pc[0];
                pc += 1;
                Box* pointer = sp - n;
                TQVM_CHECK(dynamicCallee(*this, pointer, n, &callee, &nargs));
                sp = pointer - 1;
            }
            goto call;

            // --- Returns: the caller's sp is the callee's bp - 1, and the
            // value goes on above it.
            TQVM_CASE(RET0)
            sp = bp - 1;
            TQVM_LEAVE();
            TQVM_NEXT();
            TQVM_CASE(RET1)
            TQVM_RETURN_VALUE();
            TQVM_CASE(RET_OBJ)
            TQVM_CASE(RET_FUNCPTR)
            // The host has not stored the run's result yet: keep it through
            // the collection under way.
            if (frame->position == s_returnToHost) m_heap.whiteToGreyIfValid(sp->u32);
            TQVM_RETURN_VALUE();
            // The entry function returned: sp is the floor, or the value
            // just above it.
            TQVM_CASE(RETURN_TO_HOST)
            result->u64 = sp > stack->slots ? sp->u64 : 0;
            deallocStack(stack);
            return 0;
            // A fault's error function returned instead of throwing: what it
            // returned (0 for nothing) is thrown from the faulting
            // instruction, whose operands are gone with the frame's.
            TQVM_CASE(THROW_RETURNED)
            {
                const StackFrame* returned = frame + 1;
                thrown.u64 = sp > returned->faultSp ? sp->u64 : 0;
                pc = returned->faultPosition;
                sp = bp + frame->function->getLocalCount() - 1;
            }
            goto search;

            // --- Objects and types
            TQVM_CASE(NEW)
            {
                const int pair = operandI16(pc);
                pc += 2;
                TQVM_PUBLISH();
                Box object;
                if (newObject(*this, pair, &object)) {
                    // No object could be made: a native error without text.
                    failure.code = 1;
                    failure.hasText = false;
                    goto native_failed;
                }
                frame->function->allocationCount += profiling;
                *++sp = object;
            }
            TQVM_NEXT();
            TQVM_CASE(CAST_TO)
            TQVM_CHECK(castTo(m_heap.getObject(sp->u32), (uint32_t)(int32_t)operandI16(pc)));
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(INSTANCE_OF)
            {
                int32_t yes;
                TQVM_CHECK(instanceOf(m_heap.getObject(sp->u32), (uint32_t)(int32_t)operandI16(pc), &yes));
                *sp = boxI32(yes);
                pc += 2;
            }
            TQVM_NEXT();

            // --- Jumps: the offset counts from the operand's own position.
            TQVM_CASE(JMP)
            pc = jumpTarget(pc);
            TQVM_NEXT();
            TQVM_CASE(J0_I32)
            pc = (sp--)->u32 == 0 ? jumpTarget(pc) : pc + 2;
            TQVM_NEXT();
            TQVM_CASE(JN0_I32)
            pc = (sp--)->u32 != 0 ? jumpTarget(pc) : pc + 2;
            TQVM_NEXT();
            TQVM_CASE(JEQ_I32)
            sp -= 2;
            pc = sp[1].i32 == sp[2].i32 ? jumpTarget(pc) : pc + 2;
            TQVM_NEXT();
            TQVM_CASE(JMP_IN_I32_0RANGE)
            sp -= 2;
            pc = inRange0(sp[1].i32, sp[2].i32) ? jumpTarget(pc) : pc + 2;
            TQVM_NEXT();
            TQVM_CASE(AND)
            if (sp->u32 == 0) {
                pc = jumpTarget(pc);
            } else {
                sp--;
                pc += 2;
            }
            TQVM_NEXT();
            TQVM_CASE(OR)
            if (sp->u32 != 0) {
                pc = jumpTarget(pc);
            } else {
                sp--;
                pc += 2;
            }
            TQVM_NEXT();
            TQVM_CASE(SWITCH_I32_JMP)
            pc = switchRun(pc - 1, sp->i32);
            TQVM_NEXT();
            TQVM_CASE(NEXT_IT)
            {
                const uint32_t iterator = bp[operandI16(pc)].u32;
                const int offset = operandI16(pc + 2), slot = operandI16(pc + 4);
                const uint8_t* done = jumpTarget(pc + 6);
                pc += 8;
                TQVM_CHECK(nextIterator(m_heap.getObject(iterator), offset, slot, &callee));
                if (!callee) {
                    pc = done;
                    TQVM_NEXT();
                }
                // The iterator is the call's only argument; its result is
                // the next element.
                sp[1] = boxU32(iterator);
                nargs = 1;
            }
            goto call;

            // --- Arrays. A faulting index leaves sp at the array's slot with
            // the index and the length above it: the error's arguments.
#define TQVM_ARRAY_INDEX_FAULT(fault, arraySlot, index, length) \
    if (fault) {                                                \
        if ((fault) == FAULT_ARRAY_BOUNDS) {                    \
            sp = (arraySlot);                                   \
            sp[1] = boxI32(index);                              \
            sp[2] = boxI32(length);                             \
        }                                                       \
        TQVM_RAISE(fault);                                      \
    }
#define TQVM_ARRAY_LOAD(name)                                                                      \
    TQVM_CASE(name)                                                                                \
    {                                                                                              \
        const uint32_t handle = sp[-1].u32;                                                        \
        const int32_t index = sp[0].i32;                                                           \
        const int width = arrayElementWidth(OP_##name);                                            \
        if (const uint8_t* element = arrayElementFast(handle, index, (uint32_t)width)) {           \
            arrayElementRead(element, width, --sp);                                                \
        } else {                                                                                   \
            /* Out of line, with nothing held across the call but the stack. */                    \
            int32_t length = 0;                                                                    \
            Box value;                                                                             \
            Fault fault = arrayLoadChecked(handle, index, OP_##name, &value, &length);             \
            const int32_t at = sp[0].i32;                                                          \
            TQVM_ARRAY_INDEX_FAULT(fault, sp - 1, at, length);                                     \
            *--sp = value;                                                                         \
        }                                                                                          \
    }                                                                                              \
    TQVM_NEXT();
            TQVM_ARRAY_LOAD(ARRAY_LOAD_8)
            TQVM_ARRAY_LOAD(ARRAY_LOAD_16)
            TQVM_ARRAY_LOAD(ARRAY_LOAD_32)
            TQVM_ARRAY_LOAD(ARRAY_LOAD_64)
            TQVM_ARRAY_LOAD(ARRAY_LOAD_OBJ)
            TQVM_ARRAY_LOAD(ARRAY_LOAD_FUNCPTR)
#undef TQVM_ARRAY_LOAD
#define TQVM_ARRAY_STORE(name, barriered)                                                                    \
    TQVM_CASE(name)                                                                                \
    {                                                                                              \
        const uint32_t handle = sp[-2].u32;                                                        \
        const int32_t index = sp[-1].i32;                                                          \
        const int width = arrayElementWidth(OP_##name);                                            \
        uint8_t* element = barriered ? nullptr : arrayElementFast(handle, index, (uint32_t)width); \
        if (element) {                                                                             \
            memcpy(element, &sp[0].u64, (size_t)width);                                            \
        } else {                                                                                   \
            int32_t length = 0;                                                                    \
            Fault fault = arrayStore(*this, handle, m_heap.getObject(handle), isArrayHandle(handle), \
                                     index, OP_##name, sp[0], &length);                            \
            const int32_t at = sp[-1].i32;                                                         \
            TQVM_ARRAY_INDEX_FAULT(fault, sp - 2, at, length);                                     \
        }                                                                                          \
        sp -= 3;                                                                                   \
    }                                                                                              \
    TQVM_NEXT();
            // Object and function stores keep the collector's barrier in arrayStore.
            TQVM_ARRAY_STORE(ARRAY_STORE_8, false)
            TQVM_ARRAY_STORE(ARRAY_STORE_16, false)
            TQVM_ARRAY_STORE(ARRAY_STORE_32, false)
            TQVM_ARRAY_STORE(ARRAY_STORE_64, false)
            TQVM_ARRAY_STORE(ARRAY_STORE_OBJ, true)
            TQVM_ARRAY_STORE(ARRAY_STORE_FUNCPTR, true)
#undef TQVM_ARRAY_STORE
            TQVM_CASE(ARRAY_STORE_32_REF)
            {
                const uint32_t handle = sp[-2].u32;
                const int32_t index = sp[-1].i32;
                const Box value = sp[0];
                int32_t length = 0;
                Fault fault = FAULT_NONE;
                TQVM_HOST(fault = arrayStore(*this, handle, m_heap.getObject(handle), isArrayHandle(handle), index,
                                             OP_ARRAY_STORE_32_REF, value, &length));
                TQVM_ARRAY_INDEX_FAULT(fault, sp - 2, index, length);
                sp -= 3;
            }
            TQVM_NEXT();
            TQVM_CASE(ARRAY_LENGTH)
            {
                int32_t length;
                TQVM_CHECK(arrayLength(m_heap.getObject(sp->u32), isArrayHandle(sp->u32), &length));
                *sp = boxI32(length);
            }
            TQVM_NEXT();
            TQVM_CASE(ARRAY_NEW)
            {
                Item* item = getItem((uint32_t)(int32_t)operandI16(pc));
                const int storageClass = pc[2];
                const int32_t length = sp->i32;
                pc += 3;
                if (!item || item->kind != ITEM_MODULE) TQVM_RAISE(FAULT_TYPE_CAST);
                const Fault fault = arrayNewCheck((Module*)item, storageClass, length);
                TQVM_ARRAY_INDEX_FAULT(fault, sp, length, 0);
                TQVM_PUBLISH();
                uint32_t handle = 0;
                TQVM_HOST(handle = createModuleArrayInstance((Module*)item, length, storageClass));
                frame->function->allocationCount += profiling;
                *sp = boxU32(handle);
            }
            TQVM_NEXT();
            // Resize, fill and copy: the heap lays the elements out by the
            // operand's storage class, which the array must hold.
#define TQVM_WHOLE_ARRAY(var, slot)                                                  \
    const uint32_t var##Handle = (slot).u32;                                         \
    uint8_t* var = m_heap.getObject(var##Handle);                                    \
    TQVM_CHECK(arrayOperand(var, isArrayHandle(var##Handle), pc[0]));
            TQVM_CASE(ARRAY_RESIZE)
            {
                TQVM_WHOLE_ARRAY(array, sp[-1]);
                const int32_t length = sp->i32;
                const Fault fault = arrayLengthCheck(length);
                TQVM_ARRAY_INDEX_FAULT(fault, sp - 1, length, 0);
                const int storageClass = pc[0];
                pc += 1;
                TQVM_PUBLISH();
                TQVM_HOST(reallocArrayInstance(arrayHandle, array, length, storageClass));
                sp--;
            }
            TQVM_NEXT();
            TQVM_CASE(ARRAY_FILL)
            {
                TQVM_WHOLE_ARRAY(array, sp[-1]);
                const int storageClass = pc[0];
                const Box value = sp[0];
                TQVM_HOST(fillArray(arrayHandle, array, storageClass, value));
                pc += 1;
                sp -= 2;
            }
            TQVM_NEXT();
            TQVM_CASE(ARRAY_COPY)
            {
                TQVM_WHOLE_ARRAY(destination, sp[-1]);
                TQVM_WHOLE_ARRAY(source, sp[0]);
                const int storageClass = pc[0];
                TQVM_HOST(copyArray(destinationHandle, destination, storageClass, sourceHandle, source));
                pc += 1;
                sp -= 2;
            }
            TQVM_NEXT();
#undef TQVM_WHOLE_ARRAY
#undef TQVM_ARRAY_INDEX_FAULT

            // --- Fused instructions, made by the linker from runs of the
            // ones above (see the linker for the runs and their layouts).
            TQVM_CASE(LOCAL_I8_CMP_JUMP)
            {
                const int32_t a = bp[pc[0]].i32, k = (int8_t)pc[1];
                const uint8_t mode = pc[2];
                const int cmp = mode & 3;
                const bool holds = cmp == FUSED_CMP_LT ? a < k : cmp == FUSED_CMP_LE ? a <= k : a == k;
                const uint8_t* operand = pc + pc[3];
                pc = holds == ((mode & FUSED_JUMP_IF_TRUE) != 0) ? jumpTarget(operand) : operand + 2;
            }
            TQVM_NEXT();
            TQVM_CASE(INC_LOAD2_RANGE_JUMP)
            incrementLocal(&bp[pc[0]], (int8_t)pc[1]);
            pc = inRange0(bp[pc[3]].i32, bp[pc[4]].i32) ? jumpTarget(pc + 6) : pc + 8;
            TQVM_NEXT();
            // The same step when the counter is the local it increments: the
            // new value is compared as it is, not read back.
            TQVM_CASE(INC_RANGE_JUMP)
            {
                Box* const counter = &bp[pc[0]];
                const uint64_t old = counter->u64;
                const int32_t value = addI32((int32_t)old, (int8_t)pc[1]);
                counter->u64 = (old & 0xFFFFFFFF00000000u) | (uint32_t)value;
                pc = inRange0(value, bp[pc[4]].i32) ? jumpTarget(pc + 6) : pc + 8;
            }
            TQVM_NEXT();
            // A local added to the top: LLn (the local's index where the add
            // was) or LOCAL_LOAD_LO (the add's byte after it).
            TQVM_CASE(LL_ADD_I32)
            *sp = boxI32(addI32(sp->i32, bp[pc[0]].i32));
            pc += 1;
            TQVM_NEXT();
            TQVM_CASE(LOCAL_ADD_I32)
            *sp = boxI32(addI32(sp->i32, bp[pc[0]].i32));
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(LOCAL_ADD_I8)
            *++sp = boxI32(addI32(bp[pc[0]].i32, (int8_t)pc[1]));
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(LL0_RET)
            *++sp = bp[0];
            if (*pc++ != OP_RET1) goto L_RET_OBJ;
            TQVM_RETURN_VALUE();
            TQVM_CASE(DIV_I32_BY)
            *sp = boxI32(divI32By(sp->i32, pc[0]));
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(MOD_I32_BY)
            *sp = boxI32(modI32By(sp->i32, pc[0]));
            pc += 2;
            TQVM_NEXT();
            // A sum or a multiply-add into a local, the store's own byte
            // between the fused one and the local's index.
            TQVM_CASE(ADD_I32_STORE_LO)
            bp[pc[1]] = boxI32(addI32(sp[-1].i32, sp[0].i32));
            sp -= 2;
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(ADD_I32_STORE)
            bp[operandI16(pc + 1)] = boxI32(addI32(sp[-1].i32, sp[0].i32));
            sp -= 2;
            pc += 3;
            TQVM_NEXT();
            TQVM_CASE(MLA_F64_STORE_LO)
            bp[pc[1]] = boxF64(mlaF64(sp[-2].f64, sp[-1].f64, sp[0].f64));
            sp -= 3;
            pc += 2;
            TQVM_NEXT();
            TQVM_CASE(DIV_I32_BY16)
            *sp = boxI32(divI32By(sp->i32, operandU16(pc)));
            pc += 3;
            TQVM_NEXT();
            TQVM_CASE(MOD_I32_BY16)
            *sp = boxI32(modI32By(sp->i32, operandU16(pc)));
            pc += 3;
            TQVM_NEXT();
            // An element load from a local array by a local index, the two
            // locals at pc[0] and pc[1] and the element load's byte at pc[2].
            // Anything but a live array of that width with the index inside
            // pushes the two locals and runs the element load's own handler
            // from the position past it, faults and all.
#define TQVM_LOCALS_ARRAY_LOAD(fused, name, width)                                           \
    TQVM_CASE(fused)                                                                         \
    {                                                                                        \
        const Box array = bp[pc[0]], index = bp[pc[1]];                                      \
        pc += 3;                                                                             \
        if (const uint8_t* element = arrayElementFast(array.u32, index.i32, (width))) {       \
            arrayElementRead(element, (width), ++sp);                                        \
            TQVM_NEXT();                                                                     \
        }                                                                                    \
        sp[1] = array;                                                                       \
        sp[2] = index;                                                                       \
        sp += 2;                                                                             \
    }                                                                                        \
    goto L_##name;
            TQVM_LOCALS_ARRAY_LOAD(LOAD2_ARRAY_LOAD_8, ARRAY_LOAD_8, 1)
            TQVM_LOCALS_ARRAY_LOAD(LOAD2_ARRAY_LOAD_16, ARRAY_LOAD_16, 2)
            TQVM_LOCALS_ARRAY_LOAD(LOAD2_ARRAY_LOAD_32, ARRAY_LOAD_32, 4)
            TQVM_LOCALS_ARRAY_LOAD(LOAD2_ARRAY_LOAD_64, ARRAY_LOAD_64, 8)
            TQVM_LOCALS_ARRAY_LOAD(LL_LOAD_ARRAY_LOAD_8, ARRAY_LOAD_8, 1)
            TQVM_LOCALS_ARRAY_LOAD(LL_LOAD_ARRAY_LOAD_16, ARRAY_LOAD_16, 2)
            TQVM_LOCALS_ARRAY_LOAD(LL_LOAD_ARRAY_LOAD_32, ARRAY_LOAD_32, 4)
            TQVM_LOCALS_ARRAY_LOAD(LL_LOAD_ARRAY_LOAD_64, ARRAY_LOAD_64, 8)
#undef TQVM_LOCALS_ARRAY_LOAD
            // An element-copy loop (the linker's layout: LOCAL_LOAD_2 dst at,
            // LOCAL_LOAD_2 src i, the element load and store, the two
            // increments, LOCAL_LOAD_2 i n, the range jump back). When every
            // element it would copy lies inside both arrays it copies them
            // all, in the loop's order, and leaves at and i where the loop
            // would; otherwise it runs as its first instruction, and the loop
            // runs as read up to where it faults.
#define TQVM_COPY_LOOP(name, width)                                                                    \
    TQVM_CASE(name)                                                                                    \
    {                                                                                                  \
        const int32_t at = bp[pc[1]].i32, i = bp[pc[4]].i32, n = bp[pc[15]].i32;                        \
        if (i >= 0 && i < n && at >= 0 && (int64_t)at + (n - i) <= INT32_MAX) {                        \
            const int32_t count = n - i;                                                               \
            uint8_t* to = arrayElementFast(bp[pc[0]].u32, at, (width));                                \
            const uint8_t* from = arrayElementFast(bp[pc[3]].u32, i, (width));                         \
            if (to && from && arrayElementFast(bp[pc[0]].u32, at + count - 1, (width)) &&              \
                arrayElementFast(bp[pc[3]].u32, n - 1, (width))) {                                     \
                for (int32_t k = 0; k < count; k++)                                                    \
                    memmove(to + (size_t)k * (width), from + (size_t)k * (width), (width));            \
                setLow32(&bp[pc[1]], at + count);                                                      \
                setLow32(&bp[pc[4]], n);                                                               \
                pc += 19;                                                                              \
                TQVM_NEXT();                                                                           \
            }                                                                                          \
        }                                                                                              \
    }                                                                                                  \
    goto L_LOCAL_LOAD_2;
            TQVM_COPY_LOOP(COPY_LOOP_8, 1)
            TQVM_COPY_LOOP(COPY_LOOP_16, 2)
            TQVM_COPY_LOOP(COPY_LOOP_32, 4)
            TQVM_COPY_LOOP(COPY_LOOP_64, 8)
#undef TQVM_COPY_LOOP

            // --- Exceptions and debugging
            TQVM_CASE(THROW)
            thrown = *sp--;
            goto search;
            TQVM_CASE(STACK_TRACE)
            {
                TQVM_PUBLISH();
                Box string;
                if (!traceString(this, frame, bp, &string)) goto string_failed;
                *++sp = string;
            }
            TQVM_NEXT();
            TQVM_CASE(DEBUG_BLOCK_START)
            debugBlock = sp;
            TQVM_NEXT();
            TQVM_CASE(DEBUG_BLOCK_END)
            if (sp != debugBlock) {
                // Saved as a frame so the trace starts with this function.
                TQVM_PUSH_TRACE_FRAME();
                printFailureTrace(this, "Block failure", frame, sp + 1);
                goto overflow_exit;
            }
            TQVM_NEXT();

            // --- Opcodes that only class files carry, and invalid ones
            TQVM_CASE(CALL_SUPER)
            TQVM_CASE(CALL_RET1_SUPER)
            TQVM_CASE(NOP_TERM)
        profiled_step:
        {
            // A direct call runs as the call it was made from, which counts
            // the call, and a copy loop as the loop it was made from.
            const uint8_t op = pc[-1];
            frame->function->instructionCount += s_op_weight[op];
            const uint8_t plain = op == OP_CALL_STATIC_DIRECT                      ? (uint8_t)OP_CALL_STATIC
                                  : op >= OP_COPY_LOOP_8 && op <= OP_COPY_LOOP_64 ? (uint8_t)OP_LOCAL_LOAD_2
                                                                                  : op;
            goto* s_handlers[plain];
        }
        unknown_opcode:
            printf("Unknown opcode in stream: %d\n", pc[-1]);
            dieAPainfullDeath("Unknown opcode");
        }

    // -----------------------------------------------------------------------
    // The call sequence: the callee's nargs arguments lie just above sp.
    call:
        // Tested rather than added as 0: a store into the callee on every call
        // is a cost on the call path even when nothing is being profiled.
        if (__builtin_expect(profiling != 0, 0)) callee->callCount++;
        if (callee->native) {
            Box* args0 = sp + 1;
            const int locals = callee->getLocalCount();
            // Defaults of omitted trailing arguments go above the arguments;
            // they must still lie inside the stack block.
            const int width = locals > nargs ? locals : nargs;
            if (args0 + width + 1 > stack->slots + TQVM_STACK_SLOTS) {
                TQVM_PUSH_TRACE_FRAME();
                goto overflow;
            }
            if (callee->localDefaults)
                for (int i = nargs; i < locals; i++) args0[i] = load64(callee->localDefaults + 8 * (int64_t)i);
            stack->top = args0 + nargs;
            Box value;
            value.u64 = 0;
            int rc = callNative(callee->native, args0, value, failure);
            profiling = m_profiling;
            TQVM_SYNC_DISPATCH();
            if (rc && pc == s_returnToHost) {
                // A native entry function has no script code to throw into:
                // the run fails with 1, and what it threw is printed.
                if (failure.hasText) printf("NATIVE-EXCEPTION %s\n", failure.text);
                deallocStack(stack);
                return 1;
            }
            if (rc) goto native_failed;
            if (callee->header.returnsValue) *++sp = value;
            if (pc == s_returnToHost) {
                // A native entry function: the run is over.
                result->u64 = callee->header.returnsValue ? value.u64 : 0;
                deallocStack(stack);
                return 0;
            }
            TQVM_NEXT();
        }
        if (!callee->code || callee->header.codeLength <= 0) {
            // No code to run: a native not bound yet (hosts bind natives
            // after loading, and loading runs static initialisers) or a class
            // never linked. It does nothing, and yields 0 if it returns a value.
            if (callee->header.returnsValue) *++sp = boxU32(0);
            if (pc == s_returnToHost) {
                result->u64 = 0;
                deallocStack(stack);
                return 0;
            }
            TQVM_NEXT();
        }
        {
            // A call that does not fit overflows, and so does one that would
            // not enter above its caller's bp (its caller's stack ran below
            // its locals, as when a value the code expects does not come
            // back): bp rising with every frame is what bounds the frames by
            // the slots. The frame saved for it starts the trace.
            const bool fits = frameFits(sp, callee, limit) && sp >= bp;
            if (!fits) {
                TQVM_PUSH_TRACE_FRAME();
                goto overflow;
            }
            TQVM_ENTER(callee);
            const int params = callee->getParameterCount();
            for (int i = nargs; i < params; i++) bp[i] = load64(callee->localDefaults + 8 * (int64_t)i);
        }
        TQVM_NEXT();

    // The call of a fault's error function. A script one returns to
    // THROW_RETURNED instead of the faulting function, whose position and sp
    // its frame keeps.
    fault_call:
        if (!callee->native && callee->code && callee->header.codeLength > 0) {
            StackFrame* const next = frame + 1;
            next->faultPosition = pc;
            next->faultSp = sp;
            pc = s_throwReturned;
        }
        goto call;

    // -----------------------------------------------------------------------
    // A fault: call the base library's function for it from the state at the
    // fault, so its exception is searched for from the faulting function.
    raise_runtime_error:
        if (raised == FAULT_NULL_POINTER) printf("Null Pointer\n");
        callee = runtimeErrorFunction(this, raised);
        nargs = raised == FAULT_ARRAY_BOUNDS ? 2 : 0;
        goto fault_call;

    // A failed native (or a failed allocation): its text becomes the message
    // of "__tq_nativeError", which overwrites the native's arguments.
    native_failed:
        {
            Box message;
            message.u64 = 0;
            bool hasMessage = false;
            if (failure.hasText) {
                printf("NATIVE-EXCEPTION %s\n", failure.text);
                failure.code = 1;
                TQVM_PUBLISH();
                // Making the message runs script code; if that fails the same
                // way, its own message is not attempted again.
                if (s_makingMessage == 0) {
                    s_makingMessage++;
                    int rc = 1;
                    try {
                        rc = VM::stringFromUTF8Bytes(failure.text, message, false);
                    } catch (...) {
                        s_makingMessage--;
                        throw;
                    }
                    s_makingMessage--;
                    hasMessage = rc == 0;
                }
                if (!hasMessage) printf("TQVM Failed to decode error\n");
            }
            printf("NATIVE EC: %d\n", failure.code);
            callee = runtimeErrorFunction(this, FAULT_NATIVE_ERROR);
            sp[1] = message;
            nargs = hasMessage ? 1 : 0;
        }
        goto fault_call;

    // -----------------------------------------------------------------------
    // Throwing: search the current function's table from the last entry to
    // the first at the position just past the running instruction; without a
    // handler, leave the function (its operand stack emptied) and search its
    // caller at its saved position.
    search:
        {
            const Function* const function = frame->function;
            const int64_t p = pc - function->code;
            const uint8_t* table = function->exceptionTable;
            for (int i = function->header.exceptionCount - 1; i >= 0; i--) {
                const uint16_t start = operandU16(table + 4 * i), end = operandU16(table + 4 * i + 2);
                // A handler must start inside the function's code.
                if (start <= p && p < end && end < function->header.codeLength) {
                    pc = function->code + end;
                    *++sp = thrown;
                    TQVM_NEXT();
                }
            }
        }
        if (frame->position != s_returnToHost) {
            pc = frame->position == s_throwReturned ? frame->faultPosition : frame->position;
            bp = frame->bp;
            frame--;
            sp = bp + frame->function->getLocalCount() - 1;
            goto search;
        }
        // Uncaught: the exception stays in the error root for the host.
        m_heap.setStaticRoot(m_errorRoot, thrown);
        result->u64 = 0;
        deallocStack(stack);
        return errorOccurred(ERR_UNCAUGHT_EXCEPTION);

    // -----------------------------------------------------------------------
    overflow:
        printFailureTrace(this, "Stack Overflow", frame, sp + 1);
    overflow_exit:
        deallocStack(stack);
        return errorOccurred(ERR_STACK_OVERFLOW);

    string_failed:
        deallocStack(stack);
        return 1;
    } catch (...) {
        // Whatever passes through (a fatal stop under a test hook) still
        // leaves the pool and the stack list as they were.
        deallocStack(stack);
        throw;
    }
}

} // namespace tqvm
