// The worker script runs on a job thread from the render's start until the
// next update's stop. Its slice ("invokeWorker") is bound here to a native,
// so each rule is seen from the job thread's side.

#include "TQJobQueue.h"
#include "TQMemory.h"
#include "TQMessageQueue.h"
#include "TQScript.h"

#include "support/TQScriptTestSupport.h"
#include "support/TQTestSupport.h"

#include <atomic>
#include <thread>

namespace {

std::atomic<int> s_slices{0};
std::atomic<bool> s_slice_finished{false};

int foreverTrue(const tqvm::Box*, tqvm::Box& result)
{
    s_slices++;
    result.i32 = 1;
    return 0;
}

int falseOnce(const tqvm::Box*, tqvm::Box& result)
{
    s_slices++;
    result.i32 = 0;
    return 0;
}

int fails(const tqvm::Box*, tqvm::Box&)
{
    s_slices++;
    return 1;
}

// A long slice that polls the stop request and ends its work after seeing it.
int longSlice(const tqvm::Box*, tqvm::Box& result)
{
    s_slices++;
    while (!TQScript::getWorkerTerminate()) std::this_thread::yield();
    for (volatile int i = 0; i < 100000; i = i + 1) {
    }
    s_slice_finished = true;
    result.i32 = 1;
    return 0;
}

class TQScriptWorkerThreads : public TQScriptWorldTest {
public:
    void SetUp() override
    {
        TQScriptWorldTest::SetUp();
        TQJobQueue::init(2);
        s_slices = 0;
        s_slice_finished = false;
    }
    void TearDown() override
    {
        TQScript::stopWorkerThread();
        TQJobQueue::terminate();
        TQScriptWorldTest::TearDown();
    }
    static void useSlice(tqvm::NativeFunction fn)
    {
        ASSERT_EQ(0, tqvm::VM::setNativeFunction("tqeng.TQEngine", "invokeWorker", fn));
    }
    // One frame as the driver runs it: the render starts the worker, the
    // next update stops it.
    static void frameUntil(int slices)
    {
        TQScript::startWorkerThread();
        while (s_slices < slices && TQScript::hasWorkerScript()) std::this_thread::yield();
        TQScript::stopWorkerThread();
    }
};

TEST_F(TQScriptWorkerThreads, StopRules)
{
    struct Case {
        const char* name;
        tqvm::NativeFunction slice;
        bool stillAssigned; // after the frame
        const char* error;  // ending of the reported error, or null
    };
    const Case cases[] = {
        {"a slice that always has more", foreverTrue, true, nullptr},
        {"a slice that is done", falseOnce, false, nullptr},
        {"a slice that fails", fails, false, "\nTQEngine_worker_jobCallback job failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useSlice(c.slice);
        s_slices = 0;
        TQScript::addWorkerScript(tqvm::VM::nullBox());
        frameUntil(3);
        EXPECT_EQ(TQScript::hasWorkerScript(), c.stillAssigned);
        std::vector<std::string> messages = tqDrainMessages();
        if (c.error) {
            ASSERT_EQ(messages.size(), 1u);
            const std::string& m = messages[0];
            EXPECT_EQ(m.compare(0, 20, "src/TQScript_vm.cpp:"), 0) << m;
            EXPECT_EQ(m.substr(m.size() - strlen(c.error)), c.error);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        if (c.stillAssigned) {
            // Nothing runs between the stop and the next start; the next
            // render carries on with the same worker.
            int seen = s_slices;
            TQJobQueue::waitTillAllCompleted();
            EXPECT_EQ(s_slices, seen);
            frameUntil(seen + 3);
            EXPECT_GE(s_slices, seen + 3);
            EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScript::addWorkerScript(tqvm::VM::nullBox())),
                      "Work script is already assigned");
            TQScript::reinit();
            EXPECT_FALSE(TQScript::hasWorkerScript());
            useSlice(foreverTrue);
        }
        // Whatever ended it, a new worker can be assigned.
        EXPECT_FALSE(TQScript::hasWorkerScript());
    }
}

TEST_F(TQScriptWorkerThreads, StopWaitsForTheRunningSlice)
{
    useSlice(longSlice);
    TQScript::addWorkerScript(tqvm::VM::nullBox());
    TQScript::startWorkerThread();
    while (s_slices == 0) std::this_thread::yield();
    EXPECT_FALSE(TQScript::getWorkerTerminate());
    TQScript::stopWorkerThread();
    EXPECT_TRUE(s_slice_finished);
    EXPECT_TRUE(TQScript::getWorkerTerminate());
    EXPECT_TRUE(TQScript::hasWorkerScript());
}

// The collection job frees dead objects on a job thread: their memory goes
// back through the counted allocator and the texture references they held are
// dropped there, while the main thread counts, allocates and queues messages.
TEST_F(TQScriptWorkerThreads, CollectionJobRunsBesideTheMainThread)
{
    TQHandle texture = TQHandle::alloc(1, 0);
    for (int i = 0; i < 100; i++) {
        tqvm::Box holder = TQScript::instantiateObject("test.script.Holder");
        tqvm::Box args[2] = {holder, tqvm::VM::i32Box(texture.raw_handle())};
        tqvm::Box ignored;
        ASSERT_EQ(0, tqvm::VM::callNamed("hold", args, 2, ignored)) << tqvm::VM::getErrorMessage();
    }
    ASSERT_EQ(TQHandle::userRefCount(texture.getSlot()), 100);

    for (int step = 0; step < 1000 && TQHandle::userRefCount(texture.getSlot()) > 0; step++) {
        // One job at a time, as the frame queues it: the VM has no lock.
        TQScript::update2(false);
        texture.ref();
        void* block = TQ_MALLOC(64);
        TQMessageQueue_addError("main thread");
        TQ_FREE(block);
        texture.unref();
        TQJobQueue::waitTillAllCompleted();
    }
    EXPECT_EQ(TQHandle::userRefCount(texture.getSlot()), 0);
    tqDrainMessages();
}

// Without worker threads a job would run on the caller's thread, and a
// worker that always has more to do would never give the frame back.
TEST_F(TQScriptWorkerThreads, NoWorkerRunsWithoutWorkerThreads)
{
    TQJobQueue::terminate();
    useSlice(foreverTrue);
    TQScript::addWorkerScript(tqvm::VM::nullBox());
    TQScript::startWorkerThread();
    TQScript::stopWorkerThread();
    EXPECT_EQ(s_slices, 0);
    EXPECT_TRUE(TQScript::hasWorkerScript());
}

} // namespace
