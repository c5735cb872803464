// The script component run end to end: real assembled classes (the test
// classes of tests/tqvm/scripts/test/script, served to the engine's class
// reader as editor overrides) on entities, through the VM with the engine's
// own host hooks.

#include "TQColliderResult.h"
#include "TQEngine.h"
#include "TQJobQueue.h"
#include "TQScript.h"
#include "tqvm/TQVMHeap.h"

#include "support/TQScriptTestSupport.h"
#include "support/TQTestSupport.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// What the scripts record (test.script.Log.event), possibly from the worker
// thread.

typedef std::pair<int, int> Call; // (code, value)
// These codes are the first argument the test scripts pass to Log.event. HITS and FIRST_HIT follow
// an EVENT that came with a ray cast result.
enum { INIT = 1, AWAKE = 2, UPDATE = 3, DESTROY = 4, EVENT = 5, HITS = 6, FIRST_HIT = 7, SLICE = 8 };

// Guards s_log only, because a worker script's slices append to it from a job thread while the
// test may be reading it.
std::mutex s_log_lock;
std::vector<Call> s_log;
TQHandle s_poke_target;

int logEvent(const tqvm::Box* args, tqvm::Box&)
{
    std::lock_guard<std::mutex> hold(s_log_lock);
    s_log.push_back({args[0].i32, args[1].i32});
    return 0;
}

// Called from the Poker script inside TQScript::update, which is how a test changes another
// component in the middle of a pass. Clearing the target makes it a single change: later updates
// find null and do nothing.
int logPoke(const tqvm::Box*, tqvm::Box&)
{
    if (s_poke_target != TQHandle::null) TQScript(s_poke_target).setScript("test.script.Recorder");
    s_poke_target = TQHandle::null;
    return 0;
}

std::vector<Call> takeLog()
{
    std::lock_guard<std::mutex> hold(s_log_lock);
    std::vector<Call> out;
    // The swap empties the shared log under the same lock, so no call is lost or seen twice
    // between reading and clearing.
    out.swap(s_log);
    return out;
}

class TQScriptLifecycle : public TQScriptWorldTest {
public:
    void SetUp() override
    {
        TQScriptWorldTest::SetUp();
        // The editor runs only onInit, so the flag has to be off for the other callbacks to be
        // seen.
        TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
        ASSERT_EQ(0, tqvm::VM::setNativeFunction("test.script.Log", "event", logEvent));
        ASSERT_EQ(0, tqvm::VM::setNativeFunction("test.script.Log", "poke", logPoke));
        // The log and the poke target are globals that outlive a test, so whatever the last one
        // left is dropped here.
        takeLog();
        s_poke_target = TQHandle::null;
    }

    // A component of that class on a new child of the root.
    static TQHandle scripted(const char* className, TQHandle* entity = nullptr)
    {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        if (entity) *entity = e;
        TQHandle h = TQScript::create(e);
        // Setting the class creates the object but calls none of its callbacks; onInit waits for
        // the next update or runToInit.
        TQScript(h).setScript(className);
        return h;
    }
    static void update()
    {
        TQScript::update();
        // check() returns null while the component records are consistent, so every update in
        // these tests also verifies them.
        EXPECT_EQ(nullptr, TQScript::check());
    }
};

std::string callsText(const std::vector<Call>& calls)
{
    std::string out;
    for (const Call& c : calls) out += "(" + std::to_string(c.first) + "," + std::to_string(c.second) + ")";
    return out;
}
// Both sides are compared as text, so a failure prints the whole sequence. With no calls given it
// expects an empty log.
#define EXPECT_CALLS(actual, ...) EXPECT_EQ(callsText(actual), callsText(std::vector<Call>{__VA_ARGS__}))

// ---------------------------------------------------------------------------
// Lifecycle order

TEST_F(TQScriptLifecycle, LifecycleRunsInOrderOverSeveralUpdates)
{
    TQHandle a, b;
    TQHandle ha = scripted("test.script.Recorder", &a);
    scripted("test.script.Recorder", &b);
    EXPECT_CALLS(takeLog());

    update(); // onInit for all, then onAwake and the first onUpdate
    // All pending onInit calls come before the first onAwake, so a script can rely on the others
    // being initialised. After that, each component gets its onAwake and first onUpdate together.
    EXPECT_CALLS(takeLog(), {INIT, a.raw_handle()}, {INIT, b.raw_handle()}, {AWAKE, a.raw_handle()},
                 {UPDATE, a.raw_handle()}, {AWAKE, b.raw_handle()}, {UPDATE, b.raw_handle()});
    update();
    EXPECT_CALLS(takeLog(), {UPDATE, a.raw_handle()}, {UPDATE, b.raw_handle()});

    // Deleting a component: no more updates, and onDestroy at the update
    // that releases it.
    ha.setStateSafe(TQHandle::DE1);
    std::vector<Call> calls;
    // The calls of both updates are pooled, so the test does not depend on which of them releases
    // the component.
    for (int i = 0; i < 2; i++) {
        update();
        std::vector<Call> step = takeLog();
        calls.insert(calls.end(), step.begin(), step.end());
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call{UPDATE, a.raw_handle()}), 0) << callsText(calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call{DESTROY, a.raw_handle()}), 1) << callsText(calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call{UPDATE, b.raw_handle()}), 2) << callsText(calls);
    // Only the component on b is left.
    EXPECT_EQ(TQScript::s_count, 1);
}

// The components are created on entities 5, 2 and 9 in that order, but have to run in the order of
// the entities' handle values.
TEST_F(TQScriptLifecycle, ScriptsRunInTheOrderOfTheirEntitiesRecords)
{
    std::vector<TQHandle> entities;
    for (int i = 0; i < 10; i++) entities.push_back(TQEntity::create(TQEntity::getRoot()));
    for (int i : {5, 2, 9}) TQScript(TQScript::create(entities[i])).setScript("test.script.Recorder");
    update();
    // The first update also logs onInit and onAwake; dropping it leaves just the onUpdate order to
    // compare.
    takeLog();
    update();
    std::vector<Call> calls = takeLog();
    std::vector<TQHandle> expected = {entities[5], entities[2], entities[9]};
    std::sort(expected.begin(), expected.end(), [](TQHandle x, TQHandle y) { return x.getValue() < y.getValue(); });
    EXPECT_CALLS(calls, {UPDATE, expected[0].raw_handle()}, {UPDATE, expected[1].raw_handle()},
                 {UPDATE, expected[2].raw_handle()});
}

TEST_F(TQScriptLifecycle, TheEditorRunsOnInitOnly)
{
    TQEngine_setFlag(TQENGINE_IS_EDITOR, true);
    TQHandle e;
    TQHandle h = scripted("test.script.Recorder", &e);
    update();
    update();
    EXPECT_CALLS(takeLog(), {INIT, e.raw_handle()});
    // The object never got past onInit, so it takes no events.
    EXPECT_FALSE(TQScript(h).call_onEvent(256, 0, 0, 1, nullptr));
    TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
}

// ---------------------------------------------------------------------------
// Failures switch a script off with the VM's error text

// "src/TQScript.cpp:<line> <VM error text>\n<what>", the VM's text read right
// after the failure.
void expectReport(const std::string& message, const std::string& what)
{
    const std::string prefix = "src/TQScript.cpp:";
    ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
    size_t space = message.find(' ');
    ASSERT_NE(space, std::string::npos);
    // Only the form of the line number is checked, so edits to the source that move the report do
    // not break the test.
    for (size_t i = prefix.size(); i < space; i++) EXPECT_TRUE(isdigit((unsigned char)message[i])) << message;
    // The VM's message is read at this point, so no other VM failure may come between the script's
    // failure and this call.
    EXPECT_EQ(message.substr(space + 1), std::string(tqvm::VM::getErrorMessage()) + "\n" + what);
    EXPECT_NE(message.find("boom"), std::string::npos) << message;
}

TEST_F(TQScriptLifecycle, AFailingOnUpdateIsSwitchedOffWithTheExactErrorText)
{
    TQHandle parent = TQEntity::create(TQEntity::getRoot());
    TQHandle e = TQEntity::create(parent);
    TQHandle h = TQScript::create(e);
    TQScript(h).setScript("test.script.FailingUpdate");
    // Read before the update, because the failure switches the component off and the report is
    // expected to name the root it had until then.
    int rootId = (int)TQScript(h).imp().root.index;
    update();
    int object = 0;
    // onUpdate logs its call before it fails, so UPDATE is still recorded.
    EXPECT_CALLS(takeLog(), {INIT, e.raw_handle()}, {AWAKE, e.raw_handle()}, {UPDATE, e.raw_handle()});
    std::vector<std::string> messages = tqDrainMessages();
    ASSERT_EQ(messages.size(), 1u);
    size_t at = messages[0].rfind(" handle: ");
    ASSERT_NE(at, std::string::npos);
    // The object's handle cannot be known beforehand, so it is taken from the message itself; 9 is
    // the length of " handle: ". The whole text is then rebuilt around it and compared.
    object = atoi(messages[0].c_str() + at + 9);
    EXPECT_NE(object, 0);
    expectReport(messages[0], "TQScript::update onUpdate failed. root-id: " + std::to_string(rootId) +
                                  " handle: " + std::to_string(object));

    // Off for good: no further calls, and events pass on.
    EXPECT_FALSE(TQScript(h).imp().active);
    update();
    EXPECT_CALLS(takeLog());
    EXPECT_FALSE(TQScript(h).call_onEvent(256, 0, 0, 1, nullptr));
}

// A script whose onInit fails gets neither onAwake nor onUpdate, even in the same update.
TEST_F(TQScriptLifecycle, AFailingOnInitIsSwitchedOff)
{
    TQHandle e;
    TQHandle h = scripted("test.script.FailingInit", &e);
    update();
    EXPECT_CALLS(takeLog(), {INIT, e.raw_handle()});
    std::vector<std::string> messages = tqDrainMessages();
    ASSERT_EQ(messages.size(), 1u);
    expectReport(messages[0], "TQScript::runToInit onInit failed.");
    EXPECT_FALSE(TQScript(h).imp().active);
}

// ---------------------------------------------------------------------------
// setScript

TEST_F(TQScriptLifecycle, SetScriptBeforeOnInitGivesOneOnInitOnTheLastObject)
{
    // Each case sets several classes before any update. Only the object in place when the update
    // comes may be called, however many were made before it.
    struct Case {
        const char* name;
        std::vector<const char*> classes;
        bool runs;
    };
    const Case cases[] = {
        {"set twice", {"test.script.FailingInit", "test.script.Recorder"}, true},
        {"set, then none", {"test.script.Recorder", "none"}, false},
        {"set, none, set", {"test.script.Recorder", "", "test.script.Recorder"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQHandle h = TQScript::create(e);
        for (const char* className : c.classes) TQScript(h).setScript(className);
        update();
        std::vector<Call> calls = takeLog();
        if (c.runs) {
            EXPECT_CALLS(calls, {INIT, e.raw_handle()}, {AWAKE, e.raw_handle()}, {UPDATE, e.raw_handle()});
        } else {
            EXPECT_CALLS(calls);
        }
        // In the first case this shows that the replaced FailingInit object never ran, since its
        // onInit would have queued a report.
        EXPECT_TRUE(tqDrainMessages().empty());
        EXPECT_EQ(TQScript(h).imp().active, c.runs);
        // The component is deleted and given two updates to go, and its onDestroy is dropped from
        // the log, so the next case starts with nothing left over.
        h.setStateSafe(TQHandle::DE1);
        update();
        update();
        takeLog();
    }
}

TEST_F(TQScriptLifecycle, SetScriptDuringAnotherUpdateWaitsForItsOnInit)
{
    // The poker runs first (its entity's record is lower) and sets a new
    // object on a running component that comes later in this very pass.
    TQHandle pokerEntity;
    scripted("test.script.Poker", &pokerEntity);
    TQHandle e;
    TQHandle later = scripted("test.script.Recorder", &e);
    update();
    takeLog();

    // Its old object is destroyed at once; the new one gets nothing in this
    // pass, though the component is still in its order.
    s_poke_target = later;
    // The poker logs its UPDATE before it pokes, so the other component's DESTROY comes second.
    // That component was due later in this pass, yet its new object gets no call, because it has
    // not had its onInit.
    update();
    EXPECT_CALLS(takeLog(), {UPDATE, pokerEntity.raw_handle()}, {DESTROY, e.raw_handle()});
    update();
    // The next update starts with the new object's onInit, ahead of the poker's onUpdate; onAwake
    // waits for the component's own turn.
    EXPECT_CALLS(takeLog(), {INIT, e.raw_handle()}, {UPDATE, pokerEntity.raw_handle()}, {AWAKE, e.raw_handle()},
                 {UPDATE, e.raw_handle()});
}

TEST_F(TQScriptLifecycle, SettingNoneOrAnUnknownClassOnARunningComponent)
{
    TQHandle e;
    TQHandle h = scripted("test.script.Recorder", &e);
    update();
    takeLog();

    // A class that cannot be created (no constructor), or has no class
    // file: onDestroy has run, the old object stays and runs on.
    std::string text = TQ_NATIVE_ERROR_TEXT(TQScript(h).setScript("test.script.Log"));
    // Only the end of the text is compared, because the VM's own message comes in front of it.
    EXPECT_EQ(text.substr(text.size() - strlen("\nTQScript::setScript newObject failed.")),
              "\nTQScript::setScript newObject failed.");
    EXPECT_CALLS(takeLog(), {DESTROY, e.raw_handle()});
    update();
    // The old object goes on with onUpdate alone and does not get onInit or onAwake again.
    EXPECT_CALLS(takeLog(), {UPDATE, e.raw_handle()});
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScript(h).setScript("test.script.NoSuchClass")),
              "TQResourceFile File not found: '" TQ_BINARY_DIR "/assets/scripts/test/script/NoSuchClass.tqclass'");
    // onDestroy runs before the new class is tried, so each failed attempt calls it again on the
    // same object.
    EXPECT_CALLS(takeLog(), {DESTROY, e.raw_handle()});
    update();
    EXPECT_CALLS(takeLog(), {UPDATE, e.raw_handle()});

    TQScript(h).setScript("none");
    EXPECT_CALLS(takeLog(), {DESTROY, e.raw_handle()});
    EXPECT_FALSE(TQScript(h).imp().active);
    update();
    EXPECT_CALLS(takeLog());
}

// ---------------------------------------------------------------------------
// Events, the 2D hit test and the services

TEST_F(TQScriptLifecycle, EventsReachRunningScriptsWithTheRayCastResult)
{
    TQHandle e;
    TQHandle h = scripted("test.script.Recorder", &e);
    // Before its first update the script is not running, so the event is not delivered.
    EXPECT_FALSE(TQScript(h).call_onEvent(352, 1, 2, 0, nullptr));
    update();
    takeLog();

    TQColliderResult result;
    result.init(vec3(0, 0, 0), vec3(0, 0, -1));
    // The farther hit, at 2.0, is added first. The script has to see the one at 1.0 as its first
    // hit, 0x30000004, so the order goes by distance and not by insertion.
    result.add(TQHandle(0x30000005), 2.0f, vec3(0, 0, 1));
    result.add(TQHandle(0x30000004), 1.0f, vec3(0, 1, 0));
    EXPECT_TRUE(TQScript(h).call_onEvent(256, 1, 2, 1, &result));
    EXPECT_CALLS(takeLog(), {EVENT, 256}, {HITS, 2}, {FIRST_HIT, 0x30000004});

    // Without a result, only the EVENT entry is logged, with no hit count after it.
    TQScript::callAll_onEvent(1025, 65, 0, 1);
    EXPECT_CALLS(takeLog(), {EVENT, 1025});

    EXPECT_TRUE(TQScript(h).call_isWithin(TQHandle::null, 1, 0));
    EXPECT_FALSE(TQScript(h).call_isWithin(TQHandle::null, -1, 0));
    EXPECT_TRUE(TQScript(h).hasActiveObjectThatExtends("test.script.Recorder"));
    // The check follows the base classes up to tqlang.Object, while Poker is unrelated and gives
    // false.
    EXPECT_TRUE(TQScript(h).isObjectInstanceOf("tqlang.Object"));
    EXPECT_FALSE(TQScript(h).isObjectInstanceOf("test.script.Poker"));
    EXPECT_STREQ(TQScript(h).getObjectType(), "test.script.Recorder");
}

void twoHits(int mask, const vec3& origin, const vec3& ray, TQColliderResult* result)
{
    result->init(origin, ray);
    result->add(TQHandle(0x30000000 + mask), 3.0f, vec3(1, 0, 0));
    result->add(TQHandle(0x30000001), 1.0f, vec3(0, 1, 0));
}

TEST_F(TQScriptLifecycle, ScriptRayCastsAppendHitsToTheScriptResult)
{
    TQScript::setRayCaster(twoHits);
    tqvm::Box result = TQScript::instantiateObject("tqeng.TQColliderResult");
    // The root keeps the result object alive, as a local Box alone is not a reference the
    // collector knows of.
    tqvm::Root keep = tqvm::VM::allocRoot();
    tqvm::VM::setRoot(keep, result);
    auto count = [&] {
        tqvm::Box n;
        tqvm::VM::getField("tqeng.TQColliderResult", "m_count", result, &n);
        return n.i32;
    };
    // The return value is 1 for a cast that found something, not the number of hits; that is in
    // m_count.
    EXPECT_EQ(TQScript::script_rayCast(2, result), 1);
    EXPECT_EQ(count(), 2);
    // Appended, not replaced.
    EXPECT_EQ(TQScript::script_rayCast(2, result), 1);
    EXPECT_EQ(count(), 4);
    // The screen cast starts again from 0, with the camera's ray written in.
    EXPECT_EQ(TQScript::script_screenRayCast(2, 1, 1, result), 1);
    EXPECT_EQ(count(), 2);
    TQScript::setRayCaster(nullptr);
    // With no ray caster set the call still returns 1 and adds nothing, so the count stays at 2.
    EXPECT_EQ(TQScript::script_rayCast(2, result), 1);
    EXPECT_EQ(count(), 2);
    tqvm::VM::freeRoot(keep);
}

// Each service adds its own line after the VM's text, so only that line is searched for.
TEST_F(TQScriptLifecycle, ServiceFailuresRaiseWithTheVMText)
{
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQScript::instantiateObject("test.script.Log"))
                  .find("\nTQEngine.instantiateObject failed."),
              std::string::npos);
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQScript::invokeStatic0("tqlang.Object", "noSuchFunction"))
                  .find("\nTQEngine. invokeStatic0 failed."),
              std::string::npos);
    // "<no error>" is what the macro gives when nothing was raised, so this is the case that
    // succeeds.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScript::invokeStatic0("tqlang.Math", "random")), "<no error>");
    TQScript::preload("/scripts/test/script/Poker.tqclass");
    EXPECT_EQ(0, tqvm::VM::loadModule("test.script.Poker"));
}

// One trace call goes to two places: stdout gets the text with a newline, the message queue gets
// it with "[TRACE]" in front and no newline.
TEST_F(TQScriptLifecycle, TraceIsLoggedAndQueued)
{
    testing::internal::CaptureStdout();
    scripted("test.script.Tracer");
    update();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("hello from onInit\n"), std::string::npos) << out;
    std::vector<std::string> messages = tqDrainMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "[TRACE]hello from onInit");

    // A null text is the native's failure, which the script sees as an error.
    tqvm::Box null = tqvm::VM::nullBox();
    EXPECT_NE(0, tqvm::VM::call("tqlang.Object", "trace", &null, 1));
    // The call failed before anything was queued.
    EXPECT_TRUE(tqDrainMessages().empty());
}

TEST_F(TQScriptLifecycle, OnInitWaitsUntilItsSceneExists)
{
    // As the scene loader does: the position before the scene, its scripts
    // set, then runToInit from that position.
    TQHandle before;
    scripted("test.script.Recorder", &before);
    // Taken after the first component's script was set, so that one lies before the position and
    // the two below lie after it.
    int position = TQScript::getInitPosition();
    TQHandle a, b;
    scripted("test.script.Recorder", &a);
    scripted("test.script.Recorder", &b);
    EXPECT_CALLS(takeLog());
    TQScript::runToInit(position);
    EXPECT_CALLS(takeLog(), {INIT, a.raw_handle()}, {INIT, b.raw_handle()});
    // A second run from the same position finds nothing left to initialise, so no onInit is
    // repeated.
    TQScript::runToInit(position);
    EXPECT_CALLS(takeLog());
    update();
    // The component that was passed over gets its onInit now. The other two go straight to
    // onAwake, as theirs has already run.
    EXPECT_CALLS(takeLog(), {INIT, before.raw_handle()}, {AWAKE, before.raw_handle()}, {UPDATE, before.raw_handle()},
                 {AWAKE, a.raw_handle()}, {UPDATE, a.raw_handle()}, {AWAKE, b.raw_handle()}, {UPDATE, b.raw_handle()});
}

// A script field of the reference-counted storage class holds references on
// the textures and meshes stored in it.
TEST_F(TQScriptLifecycle, ScriptFieldsCountTextureAndMeshReferences)
{
    // Type 1 is the texture here and type 11 the mesh, the two kinds of handle whose references
    // are counted.
    TQHandle texture = TQHandle::alloc(1, 0);
    TQHandle mesh = TQHandle::alloc(11, 0);
    tqvm::Box holder = TQScript::instantiateObject("test.script.Holder");
    tqvm::Root keep = tqvm::VM::allocRoot();
    tqvm::VM::setRoot(keep, holder);
    struct Step {
        TQHandle stored;
        int texture, mesh;
    };
    // Each step gives the counts after storing. Replacing the mesh by the texture moves the count
    // from one to the other, storing the same texture again keeps it at 1 rather than 2, and null
    // releases it.
    const Step steps[] = {{mesh, 0, 1}, {texture, 1, 0}, {texture, 1, 0}, {TQHandle::null, 0, 0}};
    for (const Step& s : steps) {
        tqvm::Box args[2] = {holder, tqvm::VM::i32Box(s.stored.raw_handle())};
        tqvm::Box ignored;
        // The holder is box 0, the object whose "hold" method is looked up by name, and the handle
        // to store is box 1.
        ASSERT_EQ(0, tqvm::VM::callNamed("hold", args, 2, ignored)) << tqvm::VM::getErrorMessage();
        EXPECT_EQ(TQHandle::userRefCount(texture.getSlot()), s.texture);
        EXPECT_EQ(TQHandle::userRefCount(mesh.getSlot()), s.mesh);
    }
    tqvm::VM::freeRoot(keep);
}

// ---------------------------------------------------------------------------
// Restart

TEST_F(TQScriptLifecycle, AfterReinitOldComponentsGoWithinTwoUpdatesWithoutOnDestroy)
{
    TQHandle h = scripted("test.script.Recorder");
    // A live script object holding a texture: the restart drops it and its
    // reference.
    TQHandle texture = TQHandle::alloc(1, 0);
    tqvm::Box holder = TQScript::instantiateObject("test.script.Holder");
    tqvm::Box args[2] = {holder, tqvm::VM::i32Box(texture.raw_handle())};
    tqvm::Box ignored;
    ASSERT_EQ(0, tqvm::VM::callNamed("hold", args, 2, ignored));
    // The root is never freed by the test, so the object is still alive when the restart comes and
    // only the restart can drop it.
    tqvm::VM::setRoot(tqvm::VM::allocRoot(), holder);
    update();
    takeLog();
    TQScript::reinit();
    EXPECT_EQ(TQHandle::userRefCount(texture.getSlot()), 0);
    // The native is registered again after the restart, so that a wrongly called onDestroy would
    // be logged and the empty log below means something.
    ASSERT_EQ(0, tqvm::VM::setNativeFunction("test.script.Log", "event", logEvent));
    update();
    update();
    EXPECT_CALLS(takeLog());
    EXPECT_EQ(TQScript::s_count, 0);
    EXPECT_FALSE(h.isValid());
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Frames with the collection job and the worker script on the job threads

class TQScriptFrameThreads : public TQScriptLifecycle {
public:
    void SetUp() override
    {
        // The job threads have to exist before the world is set up. TearDown goes the other way
        // round: worker first, then the queue, then the world.
        TQJobQueue::init(2);
        TQScriptLifecycle::SetUp();
    }
    void TearDown() override
    {
        TQScript::stopWorkerThread();
        TQJobQueue::terminate();
        TQScriptLifecycle::TearDown();
    }
    // One frame in the driver's order: stop the worker, the script update,
    // the collection job, then the render's job wait and the worker's start.
    static void frame()
    {
        // The worker is stopped before the scripts update, so the two do not run script code at
        // the same time.
        TQScript::stopWorkerThread();
        update();
        TQScript::update2(false);
        TQScript::startWorkerThread();
    }
};

TEST_F(TQScriptFrameThreads, GarbageMadeEveryFrameIsCollected)
{
    scripted("test.script.Garbage");
    // Without the collection job the garbage stays.
    update();
    int start = tqvm::s_handle_count;
    for (int i = 0; i < 10; i++) update();
    // Ten updates leave at least 1,000 more handles, about 100 arrays per update. This shows that
    // the script really makes garbage before its collection is tested.
    EXPECT_GE(tqvm::s_handle_count, start + 1000);

    std::vector<int> live;
    for (int i = 0; i < 300; i++) {
        frame();
        // Waiting for the jobs makes sure the count is read after this frame's collection job has
        // ended.
        TQJobQueue::waitTillAllCompleted();
        live.push_back(tqvm::s_handle_count);
    }
    // 30,000 arrays were made; the live count levels off far below that.
    int early = *std::max_element(live.begin() + 100, live.begin() + 200);
    int late = *std::max_element(live.begin() + 200, live.end());
    EXPECT_LE(late, early) << "early " << early << " late " << late;
    EXPECT_LT(late, 10000);
}

TEST_F(TQScriptFrameThreads, AWorkerAssignedDuringAnUpdateRunsFromThatFramesRender)
{
    scripted("test.script.Spawner");
    // The update in this frame makes the worker script and the end of the same frame starts it, so
    // no second frame is needed.
    frame();
    // Three slices, each recorded from the job thread, then it is dropped.
    for (long i = 0; i < 100000000L && TQScript::hasWorkerScript(); i++) std::this_thread::yield();
    TQScript::stopWorkerThread();
    std::vector<Call> calls = takeLog();
    // The spawner's other callbacks may be in the log as well, so only the SLICE entries are kept.
    calls.erase(std::remove_if(calls.begin(), calls.end(), [](const Call& c) { return c.first != SLICE; }),
                calls.end());
    // The value counts down the slices still to come, so 2, 1, 0 shows that each of the three ran
    // once and in order.
    EXPECT_CALLS(calls, {SLICE, 2}, {SLICE, 1}, {SLICE, 0});
    EXPECT_FALSE(TQScript::hasWorkerScript());
    EXPECT_TRUE(tqDrainMessages().empty());
}

} // namespace
