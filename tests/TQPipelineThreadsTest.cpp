// Frames rendered while the worker script allocates on its job thread: the
// render starts the worker and goes on drawing, the next update stops it and
// queues the collection job, which traces the heap beside the update's
// stages. Under ThreadSanitizer llvmpipe runs without threads of its own
// (LP_NUM_THREADS=0), so what is reported is the engine's.

#include "support/TQAudioTestSupport.h"
#include "support/TQGLTestSupport.h"

#include "TQEngine.h"
#include "TQScript.h"
#include "tqvm/TQVM.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

std::atomic<int> s_slices{0};

// One slice: garbage strings for the next collection to trace and free.
int allocatingSlice(const tqvm::Box*, tqvm::Box& result)
{
    for (int i = 0; i < 64; i++) {
        tqvm::Box text;
        if (tqvm::VM::stringFromUTF8Bytes("a string nothing keeps", text, false)) return 1;
    }
    s_slices++;
    result.i32 = 1;
    return 0;
}

} // namespace

class PipelineThreads : public TQGLTest {
protected:
    void SetUp() override
    {
        setenv("LP_NUM_THREADS", "0", 1);
        TQGLTest::SetUp();
        std::string dir = tqEngineScratchFolder("pipeline-threads");
        TQDriverLeakScope driver;
        tqAudioInit();
        TQEngine_init(TQGLWindow::kWidth, TQGLWindow::kHeight, 0, dir.c_str());
    }
};

TEST_F(PipelineThreads, FramesRenderWhileTheWorkerScriptAllocates)
{
    ASSERT_EQ(0, tqvm::VM::setNativeFunction("tqeng.TQEngine", "invokeWorker", allocatingSlice));
    TQScript::addWorkerScript(tqvm::VM::nullBox());
    for (int frame = 0; frame < 12; frame++) {
        TQEngine_update(1.0 / 60.0);
        TQEngine_render();
        m_window.swap();
    }
    TQScript::stopWorkerThread();
    EXPECT_GT(s_slices.load(), 0);
    EXPECT_TRUE(TQScript::hasWorkerScript());
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
