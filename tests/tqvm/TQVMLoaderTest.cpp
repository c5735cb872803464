/*
 * Loads small class files through a test host and checks what the loader makes of them: layout,
 * slots, tables, static initialisers, return codes and error text. Some tests load a class by name
 * and inspect its Module, Variable and Function records; others supply a broken file, a short
 * read, a raising hook or a failing allocation and check that nothing half-loaded remains. Native
 * functions bound to classes report through the file-level s_ran, which outlives a test, so tests
 * that read it clear it first. Return codes nest: the outer layer's code is the low byte, with the
 * inner layer's code multiplied by 256 above it.
 */
#include "support/TQTestSupport.h"
#include "tqvm/TQVMTestHost.h"

#include <cstring>
#include <string>
#include <vector>

using namespace tqvm;

namespace {
// Fixture that finds class members by name. The casts in its first two helpers are unchecked, so a
// caller must pick the helper that matches the kind of item the name stands for.
class TQVMLoader : public TQVMTest {
protected:
    Variable* variable(const char* cls, const char* name) { return (Variable*)member(cls, name); }
    Function* function(const char* cls, const char* name) { return (Function*)member(cls, name); }
    // Copies an offset table up to its -1 terminator, which is left out: 12, 32, -1 becomes {12,
    // 32}. A list without the terminator would be read past its end.
    std::vector<int> offsets(const int16_t* list)
    {
        std::vector<int> out;
        while (*list != -1) out.push_back(*list++);
        return out;
    }
};

// Order in which bound static initialisers ran.
std::vector<std::string> s_ran;
// The running test, for use inside native functions. A native is a plain function pointer, so a
// lambda bound as one cannot capture this.
TQVMTest* s_test = nullptr;

// Returns 0, the code for success, after noting its name, so the order of entries in s_ran is the
// order in which the initialisers ran.
int recordBase(const Box*, Box&)
{
    s_ran.push_back("Base");
    return 0;
}
int recordDerived(const Box*, Box&)
{
    s_ran.push_back("Derived");
    return 0;
}
int recordLeaf(const Box*, Box&)
{
    s_ran.push_back("Leaf");
    return 0;
}
// A nonzero result is how a native reports failure. The entry is pushed before returning, so a
// test can tell that it ran and how many times.
int failing(const Box*, Box&)
{
    s_ran.push_back("failing");
    return 1;
}
} // namespace

// The second load has to be answered from the class already registered, so the host's open count
// must stay at 1.
TEST_F(TQVMLoader, LoadingTwiceOpensOnce)
{
    ASSERT_EQ(VM::loadModule("tqlang.Object"), 0);
    ASSERT_NE(module("tqlang.Object"), nullptr);
    EXPECT_EQ(host.opens("tqlang.Object"), 1);
    EXPECT_EQ(VM::loadModule("tqlang.Object"), 0);
    EXPECT_EQ(host.opens("tqlang.Object"), 1);
    // The queued 16-bit array class came along with the first load.
    EXPECT_NE(module("tqlang.Array<tqlang.Short>"), nullptr);
    EXPECT_EQ(host.openStreams(), 0);
}

// Offsets begin at 8 because an instance starts with its 8-byte table pointer. With the int first,
// a takes bytes 8 to 12, b is rounded up from 12 to 16, and the size is 24. With the double first,
// b takes 8 to 16 and a takes 16 to 20. The size then stays 20: the end is not padded to a
// multiple of 8.
TEST_F(TQVMLoader, RootMembersAlignToTheirSize)
{
    ASSERT_EQ(VM::loadModule("test.layout.IntThenDouble"), 0);
    ASSERT_EQ(VM::loadModule("test.layout.DoubleThenInt"), 0);
    EXPECT_EQ(variable("test.layout.IntThenDouble", "a")->location, 8);
    EXPECT_EQ(variable("test.layout.IntThenDouble", "b")->location, 16);
    EXPECT_EQ(module("test.layout.IntThenDouble")->instanceSize, 24);
    EXPECT_EQ(variable("test.layout.DoubleThenInt", "b")->location, 8);
    EXPECT_EQ(variable("test.layout.DoubleThenInt", "a")->location, 16);
    EXPECT_EQ(module("test.layout.DoubleThenInt")->instanceSize, 20);
    EXPECT_EQ(module("test.layout.DoubleThenInt")->parent, nullptr);
}

TEST_F(TQVMLoader, ClassTreeLayoutSlotsAndTables)
{
    ASSERT_EQ(VM::loadModule("test.tree.Leaf"), 0);
    Module* base = module("test.tree.Base");
    Module* derived = module("test.tree.Derived");
    Module* leaf = module("test.tree.Leaf");
    // Asserted rather than expected, because the checks below dereference all three records.
    ASSERT_TRUE(base && derived && leaf);
    EXPECT_EQ(leaf->parent, derived);
    EXPECT_EQ(derived->parent, base);

    // Members continue after the parent's instance.
    EXPECT_EQ(variable("test.tree.Base", "count")->location, 8);
    EXPECT_EQ(variable("test.tree.Base", "target")->location, 12);
    EXPECT_EQ(variable("test.tree.Base", "handle")->location, 16);
    EXPECT_EQ(base->instanceSize, 20);
    // Base ends at 20, which is no multiple of 8, so the double moves up to 24 and bytes 20 to 24
    // stay unused. child then takes 32 to 36, and Leaf's tag starts right there.
    EXPECT_EQ(variable("test.tree.Derived", "scale")->location, 24);
    EXPECT_EQ(variable("test.tree.Derived", "child")->location, 32);
    EXPECT_EQ(derived->instanceSize, 36);
    EXPECT_EQ(variable("test.tree.Leaf", "tag")->location, 36);
    EXPECT_EQ(leaf->instanceSize, 40);
    // A class's list includes what it inherits: 12 is target from Base and 32 is child from
    // Derived. The engine handle at 16 is kept in a list of its own, apart from the references to
    // script objects.
    EXPECT_EQ(offsets(base->tracedOffsets), (std::vector<int>{12}));
    EXPECT_EQ(offsets(leaf->tracedOffsets), (std::vector<int>{12, 32}));
    EXPECT_EQ(leaf->tracedCount, 2);
    EXPECT_EQ(offsets(leaf->engineRefOffsets), (std::vector<int>{16}));
    EXPECT_EQ(leaf->engineRefCount, 1);

    // Overrides keep the parent's slot; new functions follow the parent's last.
    EXPECT_EQ(base->slotCount, 3);
    EXPECT_EQ(function("test.tree.Derived", "update")->slot, function("test.tree.Base", "update")->slot);
    EXPECT_EQ(function("test.tree.Derived", "extra")->slot, 3);
    EXPECT_EQ(function("test.tree.Leaf", "extra")->slot, 3);
    EXPECT_EQ(function("test.tree.Leaf", "more")->slot, 4);
    EXPECT_EQ(leaf->slotCount, 5);
    // Entry 0 is the parent's table and entry 1 the class record, so the function in slot n sits
    // at entry n + 2. Each entry holds the most derived version: update comes from Derived, extra
    // from Leaf. A null follows the last slot, and a class without a parent has null in entry 0.
    void** vt = leaf->vtable;
    EXPECT_EQ(vt[0], derived->vtable);
    EXPECT_EQ(vt[1], leaf);
    EXPECT_EQ(vt[2], function("test.tree.Base", "<constructor>"));
    EXPECT_EQ(vt[2 + 1], function("test.tree.Base", "describe"));
    EXPECT_EQ(vt[2 + 2], function("test.tree.Derived", "update"));
    EXPECT_EQ(vt[2 + 3], function("test.tree.Leaf", "extra"));
    EXPECT_EQ(vt[2 + 4], function("test.tree.Leaf", "more"));
    EXPECT_EQ(vt[2 + 5], nullptr);
    EXPECT_EQ(base->vtable[0], nullptr);

    // A new object starts as the table pointer and zeros.
    void* image0;
    // The image is an array of bytes, so the pointer is copied out instead of being read through a
    // cast.
    memcpy(&image0, leaf->defaultImage, sizeof(image0));
    EXPECT_EQ(image0, (void*)leaf->vtable);
    for (int i = 8; i < leaf->instanceSize; i++) ASSERT_EQ(leaf->defaultImage[i], 0) << i;

    EXPECT_TRUE(leaf->isInstanceOf(base->classPair));
    EXPECT_FALSE(base->isInstanceOf(leaf->classPair));
    bool extends = false;
    // The return value tells whether the question could be answered; the answer itself goes to the
    // out parameter. A plain "no" still returns 0. The second call starts with extends at true, so
    // it also shows that the flag is overwritten.
    EXPECT_EQ(VM::typeExtends("test.tree.Leaf", "test.tree.Base", &extends), 0);
    EXPECT_TRUE(extends);
    EXPECT_EQ(VM::typeExtends("test.tree.Base", "test.tree.Leaf", &extends), 0);
    EXPECT_FALSE(extends);
}

TEST_F(TQVMLoader, MemberRecordsCarryTheirNames)
{
    ASSERT_EQ(VM::loadModule("test.tree.Base"), 0);
    Variable* handle = variable("test.tree.Base", "handle");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->kind, ITEM_MEMBER_VARIABLE);
    EXPECT_EQ(handle->getStorageClass(), STORAGE_ENGINE_REF);
    EXPECT_STREQ(imp()->getStringForId(handle->declaredTypeId), "TQHandle");
    // An engine handle is held as an int, while the type name it was declared with is kept
    // separately. It has no handle offset, hence the -1 below, whereas target, a reference to a
    // script object, reports its location.
    EXPECT_EQ(handle->typePair, imp()->m_intPair);
    EXPECT_EQ(handle->getHandleOffset(), -1);
    EXPECT_EQ(variable("test.tree.Base", "target")->getHandleOffset(), 12);
    Function* ctor = function("test.tree.Base", "<constructor>");
    EXPECT_EQ(ctor->kind, ITEM_MEMBER_FUNCTION);
    EXPECT_EQ(ctor->module, module("test.tree.Base"));
    EXPECT_STREQ(imp()->getStringForId(ctor->nameId), "<constructor>");
    int offset = 0;
    EXPECT_EQ(VM::getMemberVariableOffset("test.tree.Base", "count", &offset), 0);
    EXPECT_EQ(offset, 8);
    Item* item = nullptr;
    // The same name passes with 2 and 4 and fails with 1 and 0, so the second result is about the
    // kind of item asked for, not about a failed lookup.
    EXPECT_EQ(imp()->validatePair("tqlang.Object", "toString", 2, 4, &item), 0);
    EXPECT_EQ(item->kind, ITEM_MEMBER_FUNCTION);
    EXPECT_EQ(imp()->validatePair("tqlang.Object", "toString", 1, 0, &item), 19);
    EXPECT_STREQ(message(), "VM::validatePair type mismatch\n");
}

// The location of a static has two meanings. For a number or an engine handle it is an offset into
// m_staticData; for an object reference it is the index of a heap root, which keeps the object
// reachable for the collector.
TEST_F(TQVMLoader, StaticsGetSlotsOrRoots)
{
    ASSERT_EQ(VM::loadModule("test.tree.Base"), 0);
    Variable* total = variable("test.tree.Base", "s_total");
    Variable* last = variable("test.tree.Base", "s_last");
    Variable* ref = variable("test.tree.Base", "s_ref");
    EXPECT_EQ(total->kind, ITEM_STATIC_VARIABLE);
    EXPECT_EQ(total->location % 8, 0);
    EXPECT_EQ(ref->location, total->location + 8);
    EXPECT_GT(last->location, 0); // a root; 0 is the error object's
    EXPECT_TRUE(imp()->m_heap.isRoot((uint32_t)last->location));
    // Re-initialising hands the static's engine handle back to the host.
    *imp()->m_staticData.i32(ref->location) = 42;
    // The slot was set to 42 by hand, so the release must appear as a single swap from 42 to 0. If
    // reinit dropped the static data without it, the host would keep a handle nobody owns.
    ASSERT_EQ(VM::reinit(0), 0);
    ASSERT_EQ(host.swaps().size(), 1u);
    EXPECT_EQ(host.swaps()[0].oldValue, 42);
    EXPECT_EQ(host.swaps()[0].newValue, 0);
    EXPECT_FALSE(host.swaps()[0].stored);
    EXPECT_EQ(module("test.tree.Base"), nullptr);
    // Everything loads again afterwards.
    EXPECT_EQ(VM::loadModule("test.tree.Base"), 0);
}

TEST_F(TQVMLoader, ReinitReleasesEveryClass)
{
    ASSERT_EQ(VM::loadModule("test.tree.Leaf"), 0);
    ASSERT_EQ(VM::reinit(0), 0);
    // The baseline is taken after one full round, so blocks that the VM keeps from its first load
    // do not count as leaks. After that a single block left over in a round fails the test at
    // once.
    uint64_t live = host.liveBlocks();
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(VM::loadModule("test.tree.Leaf"), 0);
        ASSERT_EQ(VM::reinit(0), 0);
        ASSERT_EQ(host.liveBlocks(), live) << "after round " << i;
        imp()->checkConstants();
    }
}

// loadModuleInternal registers the classes without running their initialisers. That leaves a gap
// in which recorders can be bound before VM::loadModule runs them.
TEST_F(TQVMLoader, InitialisersRunParentFirstThenReferencedClasses)
{
    s_ran.clear();
    s_test = this;
    // Read the tree without running anything, then bind recorders.
    ASSERT_EQ(imp()->loadModuleInternal("test.tree.Leaf", 0), 0);
    function("test.tree.Base", "<static>")->native = recordBase;
    function("test.tree.Derived", "<static>")->native = recordDerived;
    function("test.tree.Leaf", "<static>")->native = [](const Box*, Box&) {
        s_ran.push_back("Leaf");
        // The class only a pair names is loaded and initialised afterwards.
        Module* helper = ((TQVMLoader*)s_test)->module("test.tree.Helper");
        s_ran.push_back(helper && helper->staticsInitialised ? "Helper ready" : "Helper pending");
        return 0;
    };
    EXPECT_EQ(module("test.tree.Leaf")->staticsInitialised, false);
    ASSERT_EQ(VM::loadModule("test.tree.Leaf"), 0);
    // "Helper pending" is recorded when Helper is absent or not yet initialised at the moment
    // Leaf's initialiser runs. The flag checked below shows that it was ready by the time
    // loadModule returned.
    EXPECT_EQ(s_ran, (std::vector<std::string>{"Base", "Derived", "Leaf", "Helper pending"}));
    EXPECT_TRUE(module("test.tree.Leaf")->staticsInitialised);
    EXPECT_TRUE(module("test.tree.Helper")->staticsInitialised);
    // A class without "<static>" simply counts as initialised.
    ASSERT_EQ(VM::loadModule("test.NoStatic"), 0);
    EXPECT_TRUE(module("test.NoStatic")->staticsInitialised);
    EXPECT_EQ(s_ran.size(), 4u);
}

// Base keeps its own initialiser, which succeeds and leaves no entry in s_ran. Derived then fails,
// which must stop Leaf as well.
TEST_F(TQVMLoader, FailedInitialiserIsNeverReportedLoaded)
{
    s_ran.clear();
    ASSERT_EQ(imp()->loadModuleInternal("test.tree.Leaf", 0), 0);
    function("test.tree.Derived", "<static>")->native = failing;
    function("test.tree.Leaf", "<static>")->native = recordLeaf;
    testing::internal::CaptureStdout();
    EXPECT_NE(VM::loadModule("test.tree.Leaf"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load statics for module: test.tree.Derived\n");
    EXPECT_FALSE(module("test.tree.Derived")->staticsInitialised);
    // Neither the failed class nor its child (still queued) count as loaded,
    // and the child's initialiser never runs.
    EXPECT_EQ(VM::loadModule("test.tree.Derived"), 1);
    EXPECT_STREQ(message(), "error: static initialiser failed for module: test.tree.Derived");
    EXPECT_EQ(VM::loadModule("test.tree.Leaf"), 1);
    EXPECT_EQ(VM::loadModule("test.tree.Base"), 0);
    // One entry after several further loads: the failed initialiser is not tried again, and
    // recordLeaf was not reached.
    EXPECT_EQ(s_ran, (std::vector<std::string>{"failing"}));
    Box result;
    // From the inside out, the loader gives 1, the lookup 17 and the call 65: 1 * 256 + 17 = 273,
    // and 273 * 256 + 65 = 69953.
    EXPECT_EQ(VM::call("test.tree.Leaf", "make", nullptr, 0, result), (1 * 256 + 17) * 256 + 65);
}

TEST_F(TQVMLoader, CallChecksTheArgumentCount)
{
    ASSERT_EQ(VM::loadModule("test.tree.Helper"), 0);
    // Reads args[0] without checking, which relies on VM::call refusing a call with too few
    // arguments before the native is entered.
    function("test.tree.Helper", "run")->native = [](const Box* args, Box& result) {
        result = VM::i32Box(args[0].i32 * 2);
        return 0;
    };
    Box args[3] = {VM::i32Box(21), VM::i32Box(0), VM::i32Box(0)};
    Box result;
    // run accepts one or two arguments. None gives 66 and three give 67, while one succeeds here
    // and two get past the count check further down.
    EXPECT_EQ(VM::call("test.tree.Helper", "run", args, 0, result), 66);
    EXPECT_STREQ(message(), "VM::call Too few parameters\n");
    EXPECT_EQ(VM::call("test.tree.Helper", "run", args, 3, result), 67);
    EXPECT_EQ(VM::call("test.tree.Helper", "run", args, 1, result), 0);
    EXPECT_EQ(result.i32, 42);
    EXPECT_EQ(VM::call("test.tree.Helper", "nothing", args, 1, result), 18 * 256 + 65);
    EXPECT_EQ(VM::call("test.tree.Helper", "<static>", args, 0, result), 0);
    // A failing run nests the run's code; its lines follow what the buffer held.
    function("test.tree.Helper", "run")->native = failing;
    // The native's 1 is nested under the call's own 69, giving 1 * 256 + 69 = 325.
    EXPECT_EQ(VM::call("test.tree.Helper", "run", args, 2), 1 * 256 + 69);
    EXPECT_STREQ(message(), "VM::validatePair module wasn't loaded\nVM::call Function doesn't exist\n"
                            "VM::call Invoke failed\n");
}

TEST_F(TQVMLoader, NewObjectChecksItsConstructor)
{
    // One element more than the largest accepted count, so the refused call with 33 still points
    // at real values.
    Box args[33];
    for (Box& b : args) b = VM::i32Box(1);
    Box out;
    // The constructor must be the class's own, and takes the receiver too.
    EXPECT_EQ(VM::newObject("test.NoStatic", args, 0, out), 18 * 256 + 34);
    // Leaf's table does contain Base's constructor, yet creating a Leaf with it is refused: 19
    // comes from the lookup and 34 from newObject. NoStatic fails with 18 instead.
    EXPECT_EQ(VM::newObject("test.tree.Leaf", args, 0, out), 19 * 256 + 34);
    EXPECT_STREQ(message(), "VM::validatePair type mismatch\nVM::newObject failed to find constructor\n");
    EXPECT_EQ(VM::newObject("test.tree.Base", args, 1, out), 36);
    EXPECT_EQ(VM::newObject("test.Wide", args, 33, out), 36);
    EXPECT_STREQ(message(), "VM::newObject too many arguments provided to constructor\n");
    // 32 arguments plus the receiver pass the count check. The assertion rules out that one code
    // and leaves open how the constructor call itself ends.
    EXPECT_NE(VM::newObject("test.Wide", args, 32, out), 36);
    EXPECT_EQ(VM::newObject("test.Wide", args, -1, out), 35);
}

TEST_F(TQVMLoader, NativesBindByClassAndName)
{
    EXPECT_EQ(VM::setNativeFunction("test.tree.Helper", "run", failing), 0);
    EXPECT_EQ(function("test.tree.Helper", "run")->native, failing);
    // Three separate refusals: 98 for a name that is not in the string table, 99 for a known name
    // that the class has no function for, and 100 for a member that is a variable.
    EXPECT_EQ(VM::setNativeFunction("test.tree.Helper", "never interned name", failing), 98);
    EXPECT_EQ(VM::setNativeFunction("test.tree.Helper", "toString", failing), 99);
    EXPECT_EQ(VM::setNativeFunction("test.tree.Base", "s_total", failing), 100);
    EXPECT_STREQ(message(), "VM:setNativeFunction failed\n");
    NativeDestructor dtor = [](Box) {};
    EXPECT_EQ(VM::setNativeDestructor("test.tree.Base", dtor), 0);
    EXPECT_EQ(module("test.tree.Base")->nativeDestructor, dtor);
}

// The codes tell the causes apart: 1 for a parent or referenced class that cannot be used, 2 for a
// file that cannot be opened, 4 for malformed contents and 5 for a file that holds a different
// class.
TEST_F(TQVMLoader, RefusedClassFiles)
{
    struct Case {
        const char* name;
        int code;
        const char* message; // start of the buffer
    };
    const Case cases[] = {
        {"test.bad.WrongName", 5, "error: module test.bad.WrongName holds another class: test.bad.Impostor"},
        {"test.bad.Self", 1, "error: module extends itself: test.bad.Self"},
        {"test.bad.LoopA", 1, "error: module extends itself: test.bad.LoopA"},
        {"test.bad.NoParent", 1, "error: could not open module: test.bad.Nowhere"},
        {"test.bad.MissingReference", 1, "error: could not open module: test.bad.Nowhere"},
        {"test.bad.StaticTwice", 4, "error: malformed module test.bad.StaticTwice: a static variable or function is defined twice"},
        {"test.bad.StaticLikeMember", 4, "error: malformed module test.bad.StaticLikeMember: a static variable or function is defined twice"},
        {"test.bad.Missing", 2, "error: could not open module: test.bad.Missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because files refused with code 1 may already have added
        // strings by the time their parent or reference fails.
        int32_t strings = imp()->getStringCount();
        EXPECT_EQ(VM::loadModule(c.name), c.code);
        EXPECT_EQ(std::string(message()).substr(0, strlen(c.message)), c.message);
        // A malformed or misnamed file is refused before any of it is interned.
        if (c.code == 4 || c.code == 5) {
            EXPECT_EQ(imp()->getStringCount(), strings);
        }
    }
    // None of them got registered under the name asked for, nor the impostor's.
    for (const char* name : {"test.bad.WrongName", "test.bad.Impostor", "test.bad.Self", "test.bad.LoopA",
                             "test.bad.LoopB", "test.bad.NoParent", "test.bad.StaticTwice"})
        EXPECT_EQ(module(name), nullptr) << name;
    EXPECT_EQ(host.openStreams(), 0);
    // The loader's codes nest under the lookup's.
    Box result;
    // Loader 5, lookup 17, call 65: 5 * 256 + 17 = 1297, and 1297 * 256 + 65 = 332097.
    EXPECT_EQ(VM::call("test.bad.WrongName", "f", nullptr, 0, result), (5 * 256 + 17) * 256 + 65);
}

// A class is registered under the pair of its name's id and 0. Here that place is taken by an item
// that is no class, so the loader must refuse it and not treat it as a Module, and it must do so
// before opening a file.
TEST_F(TQVMLoader, AClassNameNamingSomethingElseIsNotLoaded)
{
    uint32_t id = imp()->constantString("test.tree.Helper", 16, true);
    Item notAClass{ITEM_STRING_CONSTANT};
    uint32_t pair = imp()->constantPair(id, 0, true);
    imp()->setItem(pair, &notAClass);
    EXPECT_EQ(VM::loadModule("test.tree.Helper"), 1);
    EXPECT_EQ(host.opens("test.tree.Helper"), 0);
    // notAClass lives on this test's stack, so the table must let go of it before the function
    // returns.
    imp()->setItem(pair, nullptr);
}

// The version is checked before anything is interned or kept, so string count and live blocks must
// match their values from before the load.
TEST_F(TQVMLoader, Version5IsRefusedAndRegistersNothing)
{
    int32_t strings = imp()->getStringCount();
    uint64_t live = host.liveBlocks();
    testing::internal::CaptureStdout();
    EXPECT_EQ(VM::loadModule("test.bad.Version5"), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tqvm: refused class file test.bad.Version5: improper version found: 5 expected: 6\n");
    EXPECT_EQ(imp()->getStringCount(), strings);
    EXPECT_EQ(host.liveBlocks(), live);
    EXPECT_EQ(host.openStreams(), 0);
}

TEST_F(TQVMLoader, OverlongNamesAreRefused)
{
    // 4,095 characters, one too many. The refusal comes before the host is asked to open anything,
    // whereas the name shortened below reaches the host and fails there with 2.
    std::string name(TQVM_MAX_PATH - 1, 'n');
    testing::internal::CaptureStdout();
    EXPECT_EQ(VM::loadModule(name.c_str()), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "exceeded max path 4096\n");
    EXPECT_EQ(host.opens(name), 0);
    name.pop_back(); // 4,094 characters still fit
    EXPECT_EQ(VM::loadModule(name.c_str()), 2);
}

// ---------------------------------------------------------------------------
// Damaged copies of a real class file. Offsets follow the file's layout.

namespace {
// A class file as raw bytes, with the start of each section computed from the counts in its
// header. Variable records begin at 124 and take 16 bytes each, function records 44. The string
// table has a 4-byte length per string followed by the characters, pairs take 8 bytes each, and
// the code area comes last. Four variables would put the functions at 124 + 64 = 188.
struct ClassBytes {
    std::vector<uint8_t> bytes;
    // Copies through memcpy because an offset into the bytes need not be aligned for an int.
    // Neither at nor put checks the range.
    int32_t at(int offset) const
    {
        int32_t v;
        memcpy(&v, &bytes[offset], 4);
        return v;
    }
    void put(int offset, int32_t v) { memcpy(&bytes[offset], &v, 4); }
    // These read the counts afresh on each call, so damage to a count also moves the sections
    // computed after it.
    int functions() const { return 124 + 16 * (at(92) + at(96)); }
    int strings() const { return functions() + 44 * (at(100) + at(104)); }
    int pairs() const { return strings() + 4 * at(112) + at(116); }
    int code() const { return pairs() + 8 * at(108); }
};
} // namespace

TEST_F(TQVMLoader, DamagedClassFilesAreRefusedWhole)
{
    const ClassBytes good{TQVMTestHost::assembled("test.tree.Leaf")};
    ASSERT_FALSE(good.bytes.empty());
    // The damage to a pair needs at least one pair to overwrite.
    ASSERT_GT(good.at(108), 0);
    // Function 1 ("make") has bytecode; function 0 is a native.
    ASSERT_GT(good.at(good.functions() + 44 + 16), 0);
    struct Case {
        const char* what;
        void (*damage)(ClassBytes&);
        const char* reason;
    };
    // Each case changes one thing in an otherwise valid file, so the reason reported can be traced
    // to it. Several values sit just past a limit: a pair index equal to the string count is one
    // beyond the last string, and function data that starts at the code length begins where the
    // code area ends. The last case writes the storage class byte of the first variable record.
    const Case cases[] = {
        {"header cut short", [](ClassBytes& c) { c.bytes.resize(100); }, "truncated header"},
        {"body cut short", [](ClassBytes& c) { c.bytes.pop_back(); }, "file ends before the sections its header counts"},
        {"negative string count", [](ClassBytes& c) { c.put(112, -1); }, "negative count in header"},
        {"negative code length", [](ClassBytes& c) { c.put(120, -5); }, "negative count in header"},
        {"huge member count", [](ClassBytes& c) { c.put(96, 0x7fffffff); }, "header counts exceed the largest class file"},
        {"string bytes disagree", [](ClassBytes& c) { c.put(c.strings(), c.at(c.strings()) + 1); },
         "string lengths do not add up to the string table's size"},
        {"pair index out of range", [](ClassBytes& c) { c.put(c.pairs(), c.at(112)); },
         "pair string index"},
        {"class name index out of range", [](ClassBytes& c) { c.put(8, 1000); }, "class name string index 1000"},
        {"function data outside the code area", [](ClassBytes& c) { c.put(c.functions() + 44 + 12, c.at(120)); },
         "function 1: its sections do not fit"},
        {"function sections longer than its region", [](ClassBytes& c) { c.put(c.functions() + 44 + 28, 1 << 20); },
         "function 1: its sections do not fit"},
        {"negative local count", [](ClassBytes& c) { c.put(c.functions() + 24, -1); },
         "function 0: its sections do not fit"},
        {"unknown storage class", [](ClassBytes& c) { c.bytes[124 + 14] = 3; }, "variable 0 has storage class 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClassBytes damaged = good;
        c.damage(damaged);
        host.addClass("test.tree.Leaf", damaged.bytes);
        // Both baselines are read again in every round, after the damaged file has been handed
        // over, so a round is measured against its own start.
        int32_t strings = imp()->getStringCount();
        uint64_t live = host.liveBlocks();
        EXPECT_EQ(VM::loadModule("test.tree.Leaf"), 4);
        EXPECT_EQ(host.liveBlocks(), live); // nothing of it was kept
        std::string expected = std::string("error: malformed module test.tree.Leaf: ") + c.reason;
        EXPECT_EQ(std::string(message()).substr(0, expected.size()), expected);
        EXPECT_EQ(module("test.tree.Leaf"), nullptr);
        EXPECT_EQ(imp()->getStringCount(), strings);
        EXPECT_EQ(host.openStreams(), 0);
    }
    // The undamaged file still loads.
    host.addClass("test.tree.Leaf", good.bytes);
    EXPECT_EQ(VM::loadModule("test.tree.Leaf"), 0);
}

// The file itself is intact and the host delivers less of it. With 134 bytes the header arrives
// whole and the body stops after ten bytes; with 60 the header itself is cut. The messages must
// match those for files that really are too short.
TEST_F(TQVMLoader, ShortReadsAreDetected)
{
    host.limitReads(124 + 10);
    EXPECT_EQ(VM::loadModule("test.tree.Helper"), 4);
    EXPECT_STREQ(message(), "error: malformed module test.tree.Helper: file ends before the sections its header counts");
    host.limitReads(60);
    EXPECT_EQ(VM::loadModule("test.tree.Helper"), 4);
    EXPECT_STREQ(message(), "error: malformed module test.tree.Helper: truncated header");
}

TEST_F(TQVMLoader, HooksThatRaiseLeaveTheLoaderConsistent)
{
    // The parent's open raises half-way through reading the child.
    host.raiseOnOpen("test.tree.Base");
    // Class records are recognised by their block size, which lets the test count them without
    // reaching into the loader.
    const uint64_t records = host.liveBlocksOfSize(sizeof(Module));
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(VM::loadModule("test.tree.Derived")),
              "TQResourceFile File not found: 'test.tree.Base'");
    // The error leaves the loader by a jump past its normal returns, so the class being loaded,
    // its stream and its record all need cleaning up on that path too.
    EXPECT_EQ(imp()->m_loading, nullptr);
    EXPECT_EQ(host.openStreams(), 0);
    EXPECT_EQ(host.liveBlocksOfSize(sizeof(Module)), records);
    EXPECT_EQ(module("test.tree.Derived"), nullptr);
    host.raiseOnOpen("");
    host.raiseOnReadAfter(124);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(VM::loadModule("test.tree.Derived")), "read past 124");
    EXPECT_EQ(host.openStreams(), 0);
    EXPECT_EQ(host.liveBlocksOfSize(sizeof(Module)), records); // no class record left behind
    // Lifts the limit. The load that follows shows that the two failed attempts left nothing that
    // blocks the same class.
    host.raiseOnReadAfter(UINT64_MAX);
    EXPECT_EQ(VM::loadModule("test.tree.Derived"), 0);
    EXPECT_EQ(module("test.tree.Derived")->parent, module("test.tree.Base"));
}

// A host out of memory for the class record or the body: the load raises
// the host's error instead of writing through a null block, and leaves no
// class record or stream behind.
TEST_F(TQVMLoader, AHostOutOfMemoryFailsTheLoadCleanly)
{
    // The body is read into a block as large as the file without its header, and that size is how
    // the test picks the allocation to fail.
    const uint64_t bodySize = TQVMTestHost::assembled("test.tree.Helper").size() - TQVM_CLASS_HEADER_SIZE;
    const uint64_t records = host.liveBlocksOfSize(sizeof(Module));
    // The cast gives both list elements the same type, which the braced list needs.
    for (uint64_t size : {(uint64_t)sizeof(Module), bodySize}) {
        host.failNextMallocOfSize(size);
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(VM::loadModule("test.tree.Helper")),
                  "script heap: the host could not provide " + std::to_string(size) + " bytes");
        EXPECT_EQ(host.openStreams(), 0);
        EXPECT_EQ(host.liveBlocksOfSize(sizeof(Module)), records);
        EXPECT_EQ(module("test.tree.Helper"), nullptr);
    }
    EXPECT_EQ(VM::loadModule("test.tree.Helper"), 0);
}
