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
#include "TQScene.h"
#include "TQSceneWriter.h"
#include "TQStringMap.h"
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

void serveScene(const char* path, const std::string& text)
{
    std::string bytes, error;
    ASSERT_TRUE(tqscene::compile(text, bytes, error)) << error;
    TQResourceFile::override(path, bytes.data(), (int)bytes.size());
}

std::vector<std::pair<int, int>> withCode(const std::vector<std::pair<int, int>>& log, int code)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& entry : log)
        if (entry.first == code) out.push_back(entry);
    return out;
}

// Each update the script moves its entity, reads the pointer and a key, and
// casts a ray that finds the collider; it instances a scene under its entity
// and then switches to another, which the engine's own loader brings in on
// the fourth update after.
TEST_F(TQScriptBindingsRun, ComponentScriptsDriveTheWorldOverSeveralUpdates)
{
    TQEngine_setSceneLoader(nullptr);
    TQScene::init();
    serveScene("/bindings/child.scene", "version 1\ncreate Entity a\nproperty name spawned\n");
    serveScene("/bindings/next.scene", "version 1\ncreate Entity n\nproperty name next\n");
    TQHandle mover = TQEntity::create(TQEntity::getRoot());
    TQHandle component = TQScript::create(mover);
    TQScript(component).setScript("test.script.Mover");
    TQInput::keyEvent(65, 1);
    TQInput::setMousePosition(7, 9);

    std::vector<std::pair<int, int>> log;
    for (int update = 1; update <= 3; update++) {
        TQEngine_update(0.1);
        EXPECT_EQ(TQEntity(mover).getTranslation().x, (float)update) << update;
        std::vector<std::pair<int, int>> frame = takeLog();
        EXPECT_EQ(withCode(frame, 10), (std::vector<std::pair<int, int>>{{10, 1}})) << update;
        EXPECT_EQ(withCode(frame, 11), (std::vector<std::pair<int, int>>{{11, m_collider.raw_handle()}}));
        ASSERT_EQ(withCode(frame, 12).size(), 1u);
        EXPECT_GT(withCode(frame, 12)[0].second, 0) << "key 65 is held";
        log.insert(log.end(), frame.begin(), frame.end());
        if (update == 2) {
            // The scene is under the mover, whole.
            ASSERT_EQ(withCode(frame, 13).size(), 1u);
            TQHandle first(withCode(frame, 13)[0].second);
            ASSERT_TRUE(first.isValid());
            EXPECT_EQ(TQEntity(first).getDependency(), mover);
            EXPECT_EQ(TQEntity(mover).findFirstNamed(TQStringMap::fetchId("spawned")), first);
        }
    }
    EXPECT_EQ(TQEntity(mover).getTranslation().y, 7.0f);
    std::vector<std::pair<int, int>> instanced = withCode(log, 13);
    ASSERT_EQ(instanced.size(), 1u);
    TQHandle spawned(instanced[0].second);
    EXPECT_EQ(withCode(log, 14), (std::vector<std::pair<int, int>>{{14, 0}}));

    EXPECT_TRUE(TQEngine_isSwapPending());
    for (int update = 4; update <= 7; update++) TQEngine_update(0.1);
    EXPECT_FALSE(TQEngine_isSwapPending());
    EXPECT_FALSE(mover.isValid());
    EXPECT_FALSE(spawned.isValid());
    EXPECT_NE(TQEntity(TQEntity::getRoot()).findFirstNamed(TQStringMap::fetchId("next")), TQHandle::null);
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
