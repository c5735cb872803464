// Assembled scripts that reach the engine through the natives while the
// frame driver runs: component scripts over several updates, and a worker
// script beside the main thread.

#include "TQCollider.h"
#include "TQColliderResult.h"
#include "TQEngine.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQInput.h"
#include "TQJobQueue.h"
#include "TQMesh.h"
#include "TQScript.h"
#include "TQTimeline.h"
#include "support/TQAudioTestSupport.h"
#include "support/TQBindingsTestSupport.h"
#include "support/TQScriptTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::mutex s_log_lock;
std::vector<std::pair<int, int>> s_log;

int logEvent(const tqvm::Box* args, tqvm::Box&)
{
    std::lock_guard<std::mutex> hold(s_log_lock);
    s_log.emplace_back(args[0].i32, args[1].i32);
    return 0;
}

std::vector<std::pair<int, int>> takeLog()
{
    std::lock_guard<std::mutex> hold(s_log_lock);
    std::vector<std::pair<int, int>> out;
    out.swap(s_log);
    return out;
}

void noScene(const char*) {}

// The script world with colliders, a cube collider under (0.5, 0.5) and the
// recording native bound.
class TQScriptBindingsWorldWithCollider : public TQScriptWorldTest {
protected:
    void SetUp() override
    {
        TQScriptWorldTest::SetUp();
        TQInput::init();
        TQHandle cube = tqCollidersWithFixtureCube();
        TQHandle ground = TQEntity::create(TQEntity::getRoot());
        m_collider = TQCollider::create(ground);
        TQCollider(m_collider).setMesh(cube, false);
        TQCollider(m_collider).setType(1);
        int counts[3];
        TQEntity::update(&counts[0], &counts[1], &counts[2]);
        TQCollider::update();
        ASSERT_EQ(0, tqvm::VM::setNativeFunction("test.script.Log", "event", logEvent));
        takeLog();
    }
    TQHandle m_collider;
};

// The same under the frame driver, which also updates the sound.
class TQScriptBindingsRun : public TQScriptBindingsWorldWithCollider {
protected:
    void SetUp() override
    {
        TQEngine_configure(320, 240, 0, TQ_BINARY_DIR "/assets");
        TQEngine_setSceneLoader(noScene);
        TQScriptBindingsWorldWithCollider::SetUp();
        TQTimeline::init();
        tqAudioInit();
    }
    void TearDown() override
    {
        TQEngine_setSceneLoader(nullptr);
        TQScriptBindingsWorldWithCollider::TearDown();
    }
};

// Each update the script moves its entity, reads the pointer and a key, and
// casts a ray that finds the collider.
TEST_F(TQScriptBindingsRun, ComponentScriptsDriveTheWorldOverSeveralUpdates)
{
    TQHandle mover = TQEntity::create(TQEntity::getRoot());
    TQHandle component = TQScript::create(mover);
    TQScript(component).setScript("test.script.Mover");
    TQInput::keyEvent(65, 1);
    TQInput::setMousePosition(7, 9);

    for (int update = 1; update <= 3; update++) {
        TQEngine_update(0.1);
        EXPECT_EQ(TQEntity(mover).getTranslation().x, (float)update) << update;
        std::vector<std::pair<int, int>> log = takeLog();
        ASSERT_EQ(log.size(), 3u) << update;
        EXPECT_EQ(log[0], std::make_pair(10, 1));
        EXPECT_EQ(log[1], std::make_pair(11, m_collider.raw_handle()));
        EXPECT_EQ(log[2].first, 12);
        EXPECT_GT(log[2].second, 0) << "key 65 is held";
    }
    EXPECT_EQ(TQEntity(mover).getTranslation().y, 7.0f);
}

// A worker script calls the natives allowed on its thread while the main
// thread does what a render does beside it: reads input and casts rays. A
// native the main thread owns fails the worker's slice, by name.
class TQScriptBindingsThreads : public TQScriptBindingsWorldWithCollider {
protected:
    void SetUp() override
    {
        TQScriptBindingsWorldWithCollider::SetUp();
        TQEngineState_setRenderSize(320, 240);
        TQJobQueue::init(2);
    }
    void TearDown() override
    {
        TQScript::stopWorkerThread();
        TQJobQueue::terminate();
        TQScriptBindingsWorldWithCollider::TearDown();
    }
};

TEST_F(TQScriptBindingsThreads, AWorkerScriptRunsItsNativesBesideTheMainThread)
{
    TQInput::setMousePosition(5, 6);
    tqvm::Box worker;
    ASSERT_EQ(0, tqvm::VM::newObject("test.script.NativeWorker", nullptr, 0, worker));
    TQScript::addWorkerScript(worker);

    TQScript::startWorkerThread();
    int mainCasts = 0, mainMisses = 0;
    do {
        TQColliderResult r;
        TQCollider::rayCast(127, vec3(0.5f, 0.5f, 10), vec3(0, 0, -1), &r, nullptr, nullptr);
        mainMisses += r.m_count != 1 || TQInput::getMouseX() != 5;
        mainCasts++;
        std::this_thread::yield();
    } while (TQScript::hasWorkerScript());
    TQScript::stopWorkerThread();

    std::vector<std::pair<int, int>> log = takeLog();
    ASSERT_EQ(log.size(), 2u * 19) << "19 whole slices, then the refused one";
    for (size_t i = 0; i < log.size(); i += 2) {
        EXPECT_EQ(log[i], std::make_pair(20, 5 + 320));
        EXPECT_EQ(log[i + 1], std::make_pair(21, 1));
    }
    EXPECT_GT(mainCasts, 0);
    EXPECT_EQ(mainMisses, 0);
    std::vector<std::string> messages = tqDrainMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("tqeng.TQEntity.root__get may not run on the worker thread"), std::string::npos)
        << messages[0];
}

} // namespace
