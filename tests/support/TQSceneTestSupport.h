#pragma once

// A script world for the scene and property tests: the script fixture's
// world plus the component tables scenes create into, the scene table, a
// parent entity to build under, scene files written in-process by the
// scene writer (or read from the damaged fixtures written at build time)
// and served as the editor's overrides, and the script log of
// test.script.Log.event.

#include "TQCollider.h"
#include "TQEngineState.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshAnimator.h"
#include "TQScene.h"
#include "TQSceneWriter.h"

#include "support/TQScriptTestSupport.h"
#include "support/TQTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

typedef std::pair<int, int> TQLoggedCall; // (code, value)

inline std::vector<TQLoggedCall>& tqSceneLog()
{
    static std::vector<TQLoggedCall> s_log;
    return s_log;
}

inline int logEvent(const tqvm::Box* args, tqvm::Box&)
{
    tqSceneLog().push_back({args[0].i32, args[1].i32});
    return 0;
}

inline std::vector<TQLoggedCall> takeLog()
{
    std::vector<TQLoggedCall> out;
    out.swap(tqSceneLog());
    return out;
}

inline std::string tqCallsText(const std::vector<TQLoggedCall>& calls)
{
    std::string out;
    for (const TQLoggedCall& c : calls) out += "(" + std::to_string(c.first) + "," + std::to_string(c.second) + ")";
    return out;
}
#define EXPECT_CALLS(actual, ...) EXPECT_EQ(tqCallsText(actual), tqCallsText(std::vector<TQLoggedCall>{__VA_ARGS__}))

class TQSceneWorldTest : public TQScriptWorldTest {
public:
    void SetUp() override
    {
        TQScriptWorldTest::SetUp();
        TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
        TQMesh::init();
        TQMaterial::init();
        TQCollider::init();
        TQMeshAnimator::init();
        TQScene::init();
        ASSERT_EQ(0, tqvm::VM::setNativeFunction("test.script.Log", "event", logEvent));
        takeLog();
        m_parent = TQEntity::create(TQEntity::getRoot());
    }

    // Writes the scene of the text form and serves it under `path`.
    static void serve(const char* path, const std::string& text)
    {
        std::string bytes, error;
        ASSERT_TRUE(tqscene::compile(text, bytes, error)) << error;
        TQResourceFile::override(path, bytes.data(), (int)bytes.size());
    }
    // Serves build/fixtures/scenes/<name> as "/<name>".
    static void serveFixture(const char* name)
    {
        std::ifstream in(std::string(TQ_BINARY_DIR "/fixtures/scenes/") + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::string path = std::string("/") + name;
        TQResourceFile::override(path.c_str(), bytes.data(), (int)bytes.size());
    }
    // Runs fn with standard output captured into *out.
    template <typename F>
    static auto captureStdout(F&& fn, std::string* out) -> decltype(fn())
    {
        testing::internal::CaptureStdout();
        struct Restore {
            std::string* out;
            ~Restore() { *out = testing::internal::GetCapturedStdout(); }
        } restore{out};
        return fn();
    }
    // test.script.PreloadHook's callback, a static function pointer.
    static tqvm::Box preloadCallback()
    {
        tqvm::Box fn = tqvm::VM::nullBox();
        EXPECT_EQ(0, tqvm::VM::call("test.script.PreloadHook", "callback", nullptr, 0, fn));
        return fn;
    }

protected:
    TQHandle m_parent;
};
