/*
 * Exercises the VM's public interface against a test host that supplies the hooks and counts
 * blocks and module opens. The lifecycle tests set up the VM step by step, while the others start
 * from an instance prepared by the fixture and look inside it through imp(). Many calls report
 * failure as a number that nests one code per byte and leave matching text in a shared message
 * buffer, so the order of calls decides what that buffer holds.
 */
#include "support/TQTestSupport.h"
#include "tqvm/TQVMTestHost.h"

#include <cstring>
#include <string>

using namespace tqvm;

using TQVMInterface = TQVMTest;

TEST(TQVMLifecycle, InitWithoutHooksFails)
{
    TQVMTestHost host;
    EXPECT_EQ(VM::init(nullptr, LOAD_BUILTINS), 1);
    EXPECT_EQ(VM::globalInit(nullptr, 0), 1);
    // A globalInit that fails must leave this flag at 0, as if it had not been called.
    EXPECT_EQ(s_global_init, 0);
}

TEST(TQVMLifecycle, GlobalInitMakesAnInstanceUnlessAskedNotTo)
{
    TQVMTestHost host;
    Config config = host.config();
    ASSERT_EQ(VM::globalInit(&config, NO_DEFAULT_INSTANCE), 0);
    EXPECT_EQ(VM::getActiveInstance(), nullptr);
    VMInstance* made = VM::allocInstance();
    ASSERT_NE(made, nullptr);
    // Allocating an instance does not make it current. It has to be activated before init, which
    // works on the active instance.
    EXPECT_EQ(VM::getActiveInstance(), nullptr);
    VM::setActiveInstance(made);
    // A null config falls back to the global hooks.
    EXPECT_EQ(VM::init(nullptr, 0), 0);
    EXPECT_EQ(reinterpret_cast<VMImp*>(made)->m_config.open, config.open);
    // Ids are handed out in order, so 2 shows that init has already entered its fixed names, even
    // without LOAD_BUILTINS.
    EXPECT_EQ(reinterpret_cast<VMImp*>(made)->constantString("int", 3, false), 2u);
}

TEST(TQVMLifecycle, FreeInstanceIsAFatalStop)
{
    TQVMTestHost host;
    Config config = host.config();
    ASSERT_EQ(VM::init(&config, 0), 0);
    VMInstance* instance = VM::getActiveInstance();
    // Counted beforehand because freeInstance releases one block before it stops.
    uint64_t live = host.liveBlocks();
    EXPECT_EQ(TQ_FATAL_REPORT(VM::freeInstance(instance)), "Haven't properly implemented freeInstance\n");
    EXPECT_EQ(host.liveBlocks(), live - 1);
}

TEST_F(TQVMInterface, ErrorLinesNestInnermostFirst)
{
    // A code below 256 starts the buffer afresh; a nested one appends.
    EXPECT_EQ(imp()->errorOccurred(66), 66);
    EXPECT_STREQ(message(), "VM::call Too few parameters\n");
    EXPECT_EQ(imp()->errorOccurred(19), 19);
    EXPECT_STREQ(message(), "VM::validatePair type mismatch\n");
    // The inner code 19 sits above the outer 65. Only the low byte's line is added, since the line
    // for 19 was written when that error occurred.
    EXPECT_EQ(imp()->errorOccurred(19 * 256 + 65), 19 * 256 + 65);
    EXPECT_STREQ(message(), "VM::validatePair type mismatch\nVM::call Function doesn't exist\n");
    // A low byte without a row adds nothing; 529 is looked up as 17.
    imp()->errorOccurred(3);
    EXPECT_STREQ(message(), "");
    imp()->setMessage("earlier line\n");
    // 2 * 256 + 17 is 529, whose low byte is 17. It is not below 256, so the text from setMessage
    // is kept.
    imp()->errorOccurred(2 * 256 + 17);
    EXPECT_STREQ(message(), "earlier line\nVM::validatePair couldn't load module\n");
}

TEST_F(TQVMInterface, ErrorBufferStaysTerminatedWhenFull)
{
    imp()->errorOccurred(36);
    // Appends more text than fits. The result stops at 1023 characters with the terminator in the
    // last of 1024 bytes, while setMessage below stops one character earlier.
    for (int i = 0; i < 30; i++) imp()->errorOccurred(36 * 256 + 36);
    EXPECT_EQ(strlen(message()), 1023u);
    EXPECT_EQ(message()[1023], 0);
    std::string longName(3000, 'n');
    imp()->setMessage("error: could not open module: %s", longName.c_str());
    EXPECT_EQ(strlen(message()), 1022u);
}

TEST_F(TQVMInterface, CallOnAnUnopenableClassGivesNestedCode)
{
    Box result = VM::i32Box(5);
    // 135489 is (2 * 256 + 17) * 256 + 65: the module could not be loaded, therefore the pair was
    // invalid, therefore the function does not exist. The first message has no newline of its own,
    // so the next one follows directly.
    EXPECT_EQ(VM::call("missing.Klass", "run", nullptr, 0, result), 135489);
    EXPECT_STREQ(message(), "error: could not open module: missing.Klass"
                            "VM::validatePair couldn't load module\n"
                            "VM::call Function doesn't exist\n");
    EXPECT_EQ(VM::call("missing.Klass", "run", nullptr, 0), 135489);
    // A failed open is not remembered, so each of the two calls asks the host again.
    EXPECT_EQ(host.opens("missing.Klass"), 2);
    EXPECT_STREQ(VM::getErrorMessage(), message());
}

TEST_F(TQVMInterface, LookupsOfUnknownNamesReportTheirCodes)
{
    Box args[1] = {VM::nullBox()};
    Box out;
    EXPECT_EQ(VM::newObject("missing.Klass", args, 0, out), (2 * 256 + 17) * 256 + 33);
    EXPECT_TRUE(VM::isNull(out));
    // This call returns its own code alone and replaces the message, unlike newObject above, which
    // nests the codes of the steps below it.
    EXPECT_EQ(VM::setNativeFunction("missing.Klass", "f", nullptr), 97);
    EXPECT_STREQ(message(), "VM:setNativeFunction failed\n");
    EXPECT_EQ(VM::setNativeDestructor("missing.Klass", nullptr), 106);
    // A name that is not in the string table gives 49. The name int is in the table but has no
    // callee, which gives 50.
    EXPECT_EQ(VM::callNamed("never interned", args, 1, out), 49);
    EXPECT_EQ(VM::callNamed("int", args, 1, out), 50);
    EXPECT_STREQ(message(), "VM::callNamed Callee is null\n");
    int offset = -7;
    EXPECT_EQ(VM::getMemberVariableOffset("missing.Klass", "x", &offset), (2 * 256 + 17) * 256 + 113);
    EXPECT_EQ(offset, -7);
}

TEST_F(TQVMInterface, NullObjectQueries)
{
    Box null = VM::nullBox();
    bool flag = true;
    // The call fails, yet it still sets the flag to false, so a caller that ignores the return
    // code does not read an old true.
    EXPECT_EQ(VM::objectInstanceOf("int", null, &flag), 1);
    EXPECT_FALSE(flag);
    flag = true;
    EXPECT_EQ(VM::typeExtends("never.Seen", "int", &flag), 1);
    EXPECT_FALSE(flag);
    char name[8] = "xxxxxxx";
    EXPECT_EQ(VM::getClassName(null, name, sizeof(name)), 0);
    EXPECT_STREQ(name, "null");
    // One byte has room only for the terminator, and that counts as success. With size 0 nothing
    // may be written, so the call fails instead.
    EXPECT_EQ(VM::getClassName(null, name, 1), 0);
    EXPECT_STREQ(name, "");
    name[0] = 'x';
    EXPECT_EQ(VM::getClassName(null, name, 0), 1);
    EXPECT_EQ(name[0], 'x');
}

TEST_F(TQVMInterface, BoxHelpers)
{
    Box b = VM::i32Box(-1);
    // The value is zero-extended: the high half is 0 rather than a copy of the sign.
    EXPECT_EQ(b.u64, 0xFFFFFFFFull);
    EXPECT_FALSE(VM::isNull(b));
    b.u64 = 0xABCD00000000ull; // a static function pointer: no object
    // Only the low 32 bits, the object's handle, decide whether a box is null.
    EXPECT_TRUE(VM::isNull(b));
    EXPECT_EQ(VM::nullBox().u64, 0u);
    int offset = 0;
    VM::getArrayDataOffset(&offset);
    EXPECT_EQ(offset, 16);
}

TEST_F(TQVMInterface, RootsAreNeverZeroAndReuseTheLastFreed)
{
    Root a = VM::allocRoot(), b = VM::allocRoot(), c = VM::allocRoot();
    EXPECT_NE(a.index, 0u);
    EXPECT_NE(a.index, b.index);
    Box v = VM::i32Box(0);
    // The low half is 0, so a root that stored only 32 bits would read back as 0.
    v.u64 = 0x1234567800000000ull;
    EXPECT_EQ(VM::setRoot(b, v), 0);
    EXPECT_EQ(VM::getRoot(b).u64, v.u64);
    EXPECT_EQ(VM::clearRoot(b), 0);
    EXPECT_EQ(VM::getRoot(b).u64, 0u);
    VM::setRoot(c, v);
    // freeRoot sets the caller's index to 0, so the numbers are copied first. Freed roots return
    // last in, first out: c comes back before b.
    Root freedB = b, freedC = c;
    EXPECT_EQ(VM::freeRoot(b), 0);
    EXPECT_EQ(b.index, 0u);
    VM::freeRoot(c);
    Root again = VM::allocRoot();
    EXPECT_EQ(again.index, freedC.index);
    EXPECT_EQ(VM::getRoot(again).u64, 0u); // handed out cleared
    EXPECT_EQ(VM::allocRoot().index, freedB.index);
}

TEST_F(TQVMInterface, RootZeroOrUnknownChangesNothing)
{
    Box error = VM::i32Box(0);
    // The error root has index 0, the same as an unset Root. Without a check, setting root zero
    // would overwrite the pending error, so 77 has to survive every call below.
    error.u64 = 77;
    *imp()->m_heap.getRoot(imp()->m_errorRoot) = error;
    Root zero{0};
    Root beyond{1000000};
    testing::internal::CaptureStdout();
    EXPECT_EQ(VM::setRoot(zero, VM::i32Box(5)), 1);
    EXPECT_EQ(VM::getRoot(zero).u64, 0u);
    EXPECT_EQ(VM::clearRoot(zero), 1);
    EXPECT_EQ(VM::freeRoot(zero), 1);
    EXPECT_EQ(VM::setRoot(beyond, VM::i32Box(5)), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "FAILED VMImp::setRoot\nFAILED VMImp::getRoot\nFAILED VMImp::clearRoot\nFAILED VMImp::freeRoot\n"
              "FAILED VMImp::setRoot\n");
    EXPECT_EQ(imp()->m_heap.getRoot(imp()->m_errorRoot)->u64, 77u);
    EXPECT_EQ(imp()->m_errorRoot, 0u);
}

TEST_F(TQVMInterface, ReinitReturnsToTheFreshState)
{
    // Adds a string, a pair and a root, so that a reinit which forgot one of these tables would
    // show in the counts below.
    imp()->constantString("scratch", 7, true);
    imp()->constantPair(5, 6, true);
    Root r = VM::allocRoot();
    int32_t strings = imp()->getStringCount();
    EXPECT_GT(r.index, 0u);
    EXPECT_EQ(VM::reinit(0), 0);
    EXPECT_EQ(s_reinit_count, 1);
    EXPECT_EQ(imp()->constantString("scratch", 7, false), 0u);
    // The fixed names get their old ids back, so double is 3 again.
    EXPECT_EQ(imp()->constantString("double", 6, false), 3u);
    EXPECT_LT(imp()->getStringCount(), strings);
    EXPECT_EQ(imp()->m_items.count, 4);
    EXPECT_EQ(imp()->m_heap.roots.count, 1u); // only the error root
    // A reinit that starts while one is marked in progress is reported.
    s_reinit_occupied = 1;
    testing::internal::CaptureStderr();
    // The mark leads only to a message: the reinit still runs to the end, returns 0 and clears the
    // mark.
    EXPECT_EQ(VM::reinit(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VM::reinit() WTF?");
    EXPECT_EQ(s_reinit_occupied, 0);
}
