#include "support/TQTestSupport.h"

#include "TQEngine.h"
#include "TQHandle.h"
#include "TQStringMap.h"
#include "support/TQAudioTestSupport.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> s_loaded;
std::vector<int> s_delivered; // event kinds in delivery order

void recordLoad(const char* path)
{
    s_loaded.push_back(path);
}

void failLoad(const char* path)
{
    s_loaded.push_back(path);
    TQ_RAISE("broken scene");
}

void recordEvent(int kind, int, int, int)
{
    s_delivered.push_back(kind);
}

struct UpdateSeen {
    size_t loads;
    size_t events;
    float simulation, system;
    bool rendered;
};

} // namespace

// The engine tests configure the engine without a GL context; the stages
// that need one are not part of the frame driver's own decisions.
class Engine : public testing::Test {
protected:
    void SetUp() override
    {
        TQEngine_configure(320, 240, 0, TQ_BINARY_DIR);
        tqAudioInit();
        TQEngine_setSceneLoader(recordLoad);
        TQEngine_setEventSink(recordEvent);
        s_loaded.clear();
        s_delivered.clear();
    }
    void TearDown() override
    {
        TQEngine_setSceneLoader(nullptr);
        TQEngine_setEventSink(nullptr);
    }

    UpdateSeen updateWithEvent(double dt)
    {
        TQEngine_event(0, 1, 2, 0);
        TQEngine_update(dt);
        return UpdateSeen{s_loaded.size(), s_delivered.size(), TQEngine_getSimulationDeltaTime(),
                          TQEngine_getSystemDeltaTime(), TQEngine_takeRender()};
    }
};

TEST_F(Engine, SwapLoadsOnTheFourthUpdateAndRendersFromTheFifth)
{
    TQEngine_swap("/a.scene");
    // update: loads, events delivered so far, sim dt, sys dt, render allowed
    const UpdateSeen expected[] = {
        {0, 0, 0, 0, false}, {0, 0, 0, 0, false}, {0, 0, 0, 0, false},
        // The fourth update loads, then delivers its events (the path is
        // already cleared), but its times are still 0 and it renders nothing.
        {1, 1, 0, 0, false},
        {1, 2, 0.05f, 0.1f, true},
    };
    TQEngine_setSimulationRate(0.5f);
    for (size_t i = 0; i < std::size(expected); i++) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(TQEngine_isSwapPending(), i < 4);
        UpdateSeen seen = updateWithEvent(0.1);
        EXPECT_EQ(seen.loads, expected[i].loads);
        EXPECT_EQ(seen.events, expected[i].events);
        EXPECT_FLOAT_EQ(seen.simulation, expected[i].simulation);
        EXPECT_FLOAT_EQ(seen.system, expected[i].system);
        EXPECT_EQ(seen.rendered, expected[i].rendered);
    }
    EXPECT_EQ(s_loaded, std::vector<std::string>{"/a.scene"});
    EXPECT_FALSE(TQEngine_isSwapPending());
}

TEST_F(Engine, SecondSwapReplacesThePathAndRestartsTheCount)
{
    TQEngine_swap("/first.scene");
    TQEngine_update(0.1);
    TQEngine_update(0.1);
    TQEngine_swap("/second.scene");
    for (int i = 0; i < 3; i++) TQEngine_update(0.1);
    EXPECT_TRUE(s_loaded.empty());
    TQEngine_update(0.1);
    EXPECT_EQ(s_loaded, std::vector<std::string>{"/second.scene"});
}

TEST_F(Engine, FailedSceneLoadIsReportedAndDoesNotStayPending)
{
    TQEngine_setSceneLoader(failLoad);
    TQEngine_swap("/broken.scene");
    for (int i = 0; i < 3; i++) TQEngine_update(0.1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQEngine_update(0.1)), "broken scene");
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Loading scene '/broken.scene' failed: "), std::string::npos) << out;
    EXPECT_FALSE(TQEngine_isSwapPending());
    // Later updates neither retry the load nor keep the frame suppressed.
    TQEngine_update(0.1);
    TQEngine_update(0.1);
    EXPECT_EQ(s_loaded.size(), 1u);
    EXPECT_FLOAT_EQ(TQEngine_getSystemDeltaTime(), 0.1f);
    EXPECT_TRUE(TQEngine_takeRender());
}

TEST_F(Engine, DeltaTimeRules)
{
    struct Case {
        float rate;
        double dt;
        float simulation, system, editor;
    };
    const Case cases[] = {
        {1.0f, -0.5, 0, 0, 0.5f},    // a negative step advances editor time only
        {0.5f, 0.02, 0.01f, 0.02f, 0}, // the rate scales simulation time only
        {1.0f, 5.0, 5.0f, 5.0f, 0},    // a long stall is not clamped
        {2.0f, 5.0, 10.0f, 5.0f, 0},
        {1.0f, 0.0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        TQEngine_setSimulationRate(c.rate);
        TQEngine_update(c.dt);
        EXPECT_FLOAT_EQ(TQEngine_getSimulationDeltaTime(), c.simulation);
        EXPECT_FLOAT_EQ(TQEngine_getSystemDeltaTime(), c.system);
        EXPECT_FLOAT_EQ(TQEngine_getEditorDeltaTime(), c.editor);
    }
}

TEST_F(Engine, EachCompletedUpdateAllowsOneRender)
{
    EXPECT_FALSE(TQEngine_takeRender()); // nothing updated yet
    TQEngine_update(0.1);
    TQEngine_update(0.1);
    EXPECT_TRUE(TQEngine_takeRender());
    EXPECT_FALSE(TQEngine_takeRender());
    TQEngine_update(0.1);
    TQEngine_swap("/b.scene"); // a swap withdraws the permission
    EXPECT_FALSE(TQEngine_takeRender());
}

TEST_F(Engine, EventsAreDeliveredInQueueOrder)
{
    TQEngine_event(1, 0, 0, 1);
    TQEngine_event(2, 0, 0, 0);
    TQEngine_event(0, 0, 0, 0);
    TQEngine_update(0.1);
    EXPECT_EQ(s_delivered, (std::vector<int>{1, 2, 0}));
    TQEngine_update(0.1);
    EXPECT_EQ(s_delivered.size(), 3u);
}

TEST(EngineState, FlagsStartWithOnlyTheGroundPlane)
{
    for (int bit = 1; bit <= 8192; bit <<= 1) {
        EXPECT_EQ(TQEngine_getFlag(bit), bit == TQENGINE_DEBUG_GROUNDPLANE) << bit;
    }
    TQEngine_setFlag(TQENGINE_IS_EDITOR | TQENGINE_DEBUG_FLS, true);
    EXPECT_TRUE(TQEngine_getFlag(TQENGINE_IS_EDITOR));
    EXPECT_TRUE(TQEngine_getFlag(TQENGINE_DEBUG_FLS | TQENGINE_DEBUG_BONES)); // any bit of the mask
    TQEngine_setFlag(TQENGINE_DEBUG_GROUNDPLANE | TQENGINE_IS_EDITOR, false);
    EXPECT_FALSE(TQEngine_getFlag(TQENGINE_DEBUG_GROUNDPLANE));
    EXPECT_FALSE(TQEngine_getFlag(TQENGINE_IS_EDITOR));
    EXPECT_TRUE(TQEngine_getFlag(TQENGINE_DEBUG_FLS));
}

TEST(EngineState, TimeSources)
{
    EXPECT_EQ(TQEngine_getTime(), 0);
    EXPECT_EQ(TQEngine_getDoubleTime(), 0.0);
    EXPECT_GE(TQEngine_getDoubleTime(), 0.0);
}

TEST(EngineState, ExitOnlyEndsAProgramStartedFromACommandLine)
{
    testing::internal::CaptureStdout();
    TQEngine_exit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Would have exited if not in the editor\n");
    static char arg0[] = "wexly";
    static char* argv[] = {arg0, nullptr};
    EXPECT_EXIT(
        {
            TQEngine_setArgs(1, argv);
            TQEngine_exit();
        },
        testing::ExitedWithCode(0), "");
}

namespace {

std::vector<std::string> s_reloads;

void recordReload(TQHandle, const char* path)
{
    s_reloads.push_back(std::string("whole ") + path);
}

int recordReloadRange(TQHandle, const char* path, int offset, int length)
{
    if (std::string(path) == "/bad.png") TQ_RAISE("cannot reload");
    s_reloads.push_back(std::string("range ") + path + " " + std::to_string(offset) + " " +
                        std::to_string(length));
    return 0;
}

} // namespace

// Reload requests for loaded assets: texture handles cached in the string map.
class EngineReload : public Engine {
protected:
    void SetUp() override
    {
        Engine::SetUp();
        TQHandle::init();
        TQStringMap::init();
        TQHandle::setReloadCallback(1, recordReload);
        TQHandle::setReloadRangeCallback(1, recordReloadRange);
        for (const char* path : {"/a.png", "/b.png", "/bad.png"}) {
            TQStringMap::fetch(path, true)->handle = TQHandle::alloc(1, 0);
        }
        TQStringMap::fetch("/named-only.png", true); // known string, nothing loaded
        s_reloads.clear();
    }
};

TEST_F(EngineReload, OnlyLoadedAssetsAreQueuedAndTheUpdateReloadsThemInOrder)
{
    EXPECT_EQ(TQEngine_reloadAsset("/b.png"), 0);
    EXPECT_EQ(TQEngine_reloadAssetRange("/a.png", 4, 8), 0);
    EXPECT_EQ(TQEngine_reloadAsset("/a.png"), 0);
    // Nothing loaded these: refused, nothing queued, no entry made.
    EXPECT_EQ(TQEngine_reloadAsset("/never.png"), -1);
    EXPECT_EQ(TQEngine_reloadAssetRange("/named-only.png", 0, 1), -1);
    EXPECT_EQ(TQEngine_reloadAsset(nullptr), -1);
    EXPECT_EQ(TQStringMap::fetch("/never.png", false), nullptr);
    EXPECT_TRUE(s_reloads.empty()); // nothing happens before the update

    testing::internal::CaptureStdout();
    TQEngine_update(0.1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(s_reloads, (std::vector<std::string>{"whole /b.png", "range /a.png 4 8", "whole /a.png"}));
    TQEngine_update(0.1);
    EXPECT_EQ(s_reloads.size(), 3u);
}

// A reload that raises reaches the caller; the requests behind it wait for
// the next update, and no path copy is lost (the leak check sees it).
TEST_F(EngineReload, AFailingReloadLeavesTheRestForTheNextUpdate)
{
    TQEngine_reloadAssetRange("/bad.png", 0, 4);
    TQEngine_reloadAsset("/a.png");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQEngine_update(0.1)), "cannot reload");
    EXPECT_TRUE(s_reloads.empty());
    TQEngine_update(0.1);
    EXPECT_EQ(s_reloads, std::vector<std::string>{"whole /a.png"});
}
