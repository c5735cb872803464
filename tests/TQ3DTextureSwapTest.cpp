// The scene swap sweeps textures, whose script reference counts the worker
// script's job changes while it runs: the swap stops the worker first, so
// the sweep sees the counts the worker left. Run under ThreadSanitizer.

#include "TQ3DTexture.h"
#include "TQEngine.h"
#include "TQGL.h"
#include "TQJobQueue.h"
#include "TQScript.h"

#include "support/TQScriptTestSupport.h"

#include <atomic>
#include <thread>

namespace {

std::atomic<int> s_slices{0};
TQHandle s_texture;

// Holds a script reference on the texture for as long as it runs, taking
// and dropping more on the way, and lets go when asked to stop.
int holdWhileRunning(const tqvm::Box*, tqvm::Box& result)
{
    s_texture.ref();
    s_slices++;
    while (!TQScript::getWorkerTerminate()) {
        s_texture.ref();
        s_texture.unref();
        std::this_thread::yield();
    }
    s_texture.unref();
    result.i32 = 1;
    return 0;
}

void noScene(const char*) {}

class TQ3DTextureSwapThreads : public TQScriptWorldTest {
public:
    void SetUp() override
    {
        TQScriptWorldTest::SetUp();
        TQ3DTexture::init();
        TQJobQueue::init(2);
        TQEngine_setSceneLoader(noScene);
        s_slices = 0;
    }
    void TearDown() override
    {
        TQScript::stopWorkerThread();
        TQJobQueue::terminate();
        TQEngine_setSceneLoader(nullptr);
        TQScriptWorldTest::TearDown();
    }
};

// No GL context here: the pool's GL name is a stand-in, and deleting it is
// a call GL ignores without a context.
TEST_F(TQ3DTextureSwapThreads, SwapStopsTheWorkerBeforeSweeping)
{
    s_texture = TQ3DTexture::create2D(1, GL_TEXTURE_2D, 1, 1);
    TQ3DTexture::mark();
    ASSERT_EQ(0, tqvm::VM::setNativeFunction("tqeng.TQEngine", "invokeWorker", holdWhileRunning));
    TQScript::addWorkerScript(tqvm::VM::nullBox());
    TQScript::startWorkerThread();
    while (s_slices == 0) std::this_thread::yield();
    EXPECT_TRUE(s_texture.hasUserRefUnsafe());

    TQEngine_swap("/next.scene");
    EXPECT_FALSE(s_texture.isValid()) << "the worker's last reference was gone before the sweep";
    EXPECT_EQ(TQ3DTexture::check(), nullptr);
}

} // namespace

namespace {

class TQ3DTextureScripts : public TQScriptWorldTest {
public:
    void SetUp() override
    {
        TQScriptWorldTest::SetUp();
        TQ3DTexture::init();
    }
};

// A script object that holds a texture in a reference-counted field keeps it
// through any number of marks and sweeps; once the object is collected the
// next sweep kills the texture.
TEST_F(TQ3DTextureScripts, AScriptObjectsTextureLivesUntilTheObjectIsCollected)
{
    TQHandle texture = TQ3DTexture::create2D(1, GL_TEXTURE_2D, 1, 1);
    {
        tqvm::Box holder = TQScript::instantiateObject("test.script.Holder");
        tqvm::Box args[2] = {holder, tqvm::VM::i32Box(texture.raw_handle())};
        tqvm::Box ignored;
        ASSERT_EQ(0, tqvm::VM::callNamed("hold", args, 2, ignored)) << tqvm::VM::getErrorMessage();
        tqvm::Root root = tqvm::VM::allocRoot();
        tqvm::VM::setRoot(root, holder);
        for (int i = 0; i < 3; i++) {
            TQ3DTexture::mark();
            TQ3DTexture::sweep();
            ASSERT_EQ(0, tqvm::VM::forceGC(true));
        }
        EXPECT_TRUE(texture.isValid());
        tqvm::VM::freeRoot(root);
    }
    // Collection steps as the frames run them (on this thread: no workers).
    for (int step = 0; step < 1000 && texture.hasUserRefUnsafe(); step++) TQScript::update2(false);
    EXPECT_FALSE(texture.hasUserRefUnsafe());
    TQ3DTexture::sweep();
    EXPECT_FALSE(texture.isValid());
}

} // namespace
