#include "TQScript.h"
#include "TQScriptBindings.h"

#include "support/TQScriptTestSupport.h"
#include "support/TQTestSupport.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Class names to asset paths, and asset paths to class names

TEST(TQScriptPaths, ClassFilePaths)
{
    struct Case {
        const char* className;
        const char* path; // null: refused
    };
    const Case cases[] = {
        {"tqlang.Object", "scripts/tqlang/Object.tqclass"},
        {"Top", "scripts/Top.tqclass"},
        {"tqlang.Array<tqlang.Short>", "scripts/tqlang/Array{tqlang.Short}.tqclass"},
        {"a.B<c.D<e.F>>", "scripts/a/B{c.D{e.F}}.tqclass"},
        // Dots before "<" become folders, so ".." there is harmless.
        {"a..b", "scripts/a//b.tqclass"},
        // After "<" dots stay: these would climb out of scripts/.
        {"tqlang.Array<../../etc/passwd>", nullptr},
        {"x<..>", nullptr},
        {"x<a/b>", nullptr},
        {"x<a>/b", nullptr},
    };
    for (const Case& c : cases) {
        char out[1024];
        bool ok = TQScript_classFilePath(c.className, out, (int)sizeof(out));
        EXPECT_EQ(ok, c.path != nullptr) << c.className;
        if (ok && c.path) {
            EXPECT_STREQ(out, c.path) << c.className;
        }
    }
    // A name whose path does not fit is refused rather than cut, which
    // would open some other file.
    std::string longName(1024 - 16, 'a');
    char out[1024];
    EXPECT_TRUE(TQScript_classFilePath(std::string(1024 - 17, 'a').c_str(), out, (int)sizeof(out)));
    EXPECT_FALSE(TQScript_classFilePath(longName.c_str(), out, (int)sizeof(out)));
}

TEST(TQScriptPaths, PreloadPathsToClassNames)
{
    struct Case {
        const char* path;
        const char* className;
    };
    const Case cases[] = {
        {"/scripts/game/Player.tqclass", "game.Player"},
        {"/scripts/Top.tqclass", "Top"},
        {"/scripts/a/b.c.d", "a.b"},
        {"game.Player", "game.Player"},
        {"scripts/game/Player.tqclass", "scripts/game/Player.tqclass"},
    };
    for (const Case& c : cases) {
        char out[256];
        ASSERT_TRUE(TQScript_classNameForPath(c.path, out, (int)sizeof(out))) << c.path;
        EXPECT_STREQ(out, c.className) << c.path;
    }
}

// ---------------------------------------------------------------------------
// Host hooks

class TQScriptHooks : public testing::Test {
public:
    void SetUp() override
    {
        TQHandle::init();
        TQResourceFile::setAssetFolder("/nonexistent");
        hooks = TQScript_hostHooks();
    }
    void TearDown() override
    {
        TQResourceFile::override("scripts/t/A.tqclass", nullptr, -1);
        TQResourceFile::setAssetFolder(nullptr);
    }
    tqvm::Config hooks;
};

TEST_F(TQScriptHooks, ReadsClassFilesThroughTheResourceReaderWithShortCountsAtTheEnd)
{
    char bytes[] = "abcde";
    TQResourceFile::override("scripts/t/A.tqclass", bytes, 5);
    void* stream = hooks.open(nullptr, "t.A");
    ASSERT_NE(stream, nullptr);
    char got[16] = {};
    EXPECT_EQ(hooks.read(nullptr, stream, got, 3), 3u);
    EXPECT_EQ(std::string(got, 3), "abc");
    // The loader refuses a file that ends early when it is told so.
    EXPECT_EQ(hooks.read(nullptr, stream, got, 10), 2u);
    EXPECT_EQ(std::string(got, 2), "de");
    EXPECT_EQ(hooks.read(nullptr, stream, got, 10), 0u);
    hooks.close(nullptr, stream);
}

TEST_F(TQScriptHooks, MissingAndRefusedClassesRaise)
{
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(hooks.open(nullptr, "t.Missing")),
              "TQResourceFile File not found: '/nonexistent/scripts/t/Missing.tqclass'");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(hooks.open(nullptr, "x<../../etc/passwd>")),
              "Refused script class name: 'x<../../etc/passwd>'");
}

TEST_F(TQScriptHooks, MemoryIsCounted)
{
    uint64_t before[8] = {}, after[8] = {};
    TQ_MALLOC_STATS(before);
    void* block = hooks.malloc(nullptr, 100);
    TQ_MALLOC_STATS(after);
    EXPECT_NE(before[0], after[0]);
    hooks.free(nullptr, block);
}

// Script fields that hold textures and meshes count references on them; no
// other handle is counted, and a stale one is only logged.
TEST_F(TQScriptHooks, SwapCountsTextureAndMeshReferences)
{
    TQHandle texture = TQHandle::alloc(1, 0);
    TQHandle mesh = TQHandle::alloc(11, 0);
    TQHandle entity = TQHandle::alloc(2, 0);
    TQHandle stale = TQHandle::alloc(1, 0);
    TQHandle staleCopy = stale;
    stale.dealloc();
    auto refs = [](TQHandle h) { return TQHandle::userRefCount(h.getSlot()); };

    struct Step {
        TQHandle oldValue, newValue;
        int texture, mesh, entity;
        const char* log;
    };
    const Step steps[] = {
        {TQHandle::null, texture, 1, 0, 0, ""},
        // The same value stored again: taken before it is dropped.
        {texture, texture, 1, 0, 0, ""},
        {texture, mesh, 0, 1, 0, ""},
        {mesh, TQHandle::null, 0, 0, 0, ""},
        {TQHandle::null, entity, 0, 0, 0, ""},
        {entity, TQHandle::null, 0, 0, 0, ""},
        {TQHandle::null, staleCopy, 0, 0, 0, "retaining: %x\n\tinvalid\n"},
        {staleCopy, TQHandle::null, 0, 0, 0, "releasing: %x\n\tinvalid\n"},
    };
    for (const Step& s : steps) {
        testing::internal::CaptureStdout();
        hooks.swap_ref_32(nullptr, s.oldValue.raw_handle(), s.newValue.raw_handle(), true);
        std::string log = testing::internal::GetCapturedStdout();
        char expected[64];
        snprintf(expected, sizeof(expected), s.log, (unsigned)staleCopy.raw_handle());
        EXPECT_EQ(log, expected);
        EXPECT_EQ(refs(texture), s.texture);
        EXPECT_EQ(refs(mesh), s.mesh);
        EXPECT_EQ(refs(entity), s.entity);
    }

    // A count at its limit is logged, not thrown through the VM's store.
    for (int i = 0; i < TQHandle::MAX_USER_REFS; i++) texture.ref();
    testing::internal::CaptureStdout();
    hooks.swap_ref_32(nullptr, 0, texture.raw_handle(), true);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("exceeded ref count capacity"), std::string::npos);
    EXPECT_EQ(refs(texture), TQHandle::MAX_USER_REFS);
}

// ---------------------------------------------------------------------------
// The component table

using TQScriptTable = TQScriptWorldTest;

TEST_F(TQScriptTable, CreateRefusesThe1025thAndKeepsTheTable)
{
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    for (int i = 0; i < TQScript::MAX_COMPONENTS; i++) TQScript::create(entity);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScript::create(entity)), "Exceeded script component count");
    EXPECT_EQ(TQScript::s_count, TQScript::MAX_COMPONENTS);
    EXPECT_EQ(nullptr, TQScript::check());
}

TEST_F(TQScriptTable, NewComponentHasNoObjectAndGetsNoEvents)
{
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    TQHandle h = TQScript::create(entity);
    EXPECT_EQ(h.getType(), 13);
    TQScript s(h);
    EXPECT_TRUE(tqvm::VM::isNull(s.getObjectHandle()));
    EXPECT_EQ(s.getDependency(), entity);
    EXPECT_FALSE(s.call_onEvent(256, 1, 2, 1, nullptr));
    EXPECT_FALSE(s.call_isWithin(TQHandle::null, 1, 2));
    EXPECT_FALSE(s.hasActiveObjectThatExtends("tqlang.Object"));
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(s.setScript(nullptr)), "Null script");
}

// An entity handle's value indexes the entity table (up to 32,767), far past
// the 1,024 script records; the view must refuse it, not index with it.
TEST_F(TQScriptTable, ViewRefusesAHandleOfAnotherTypeAndAStaleOne)
{
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    char expected[64];
    snprintf(expected, sizeof(expected), "Expecting a script handle (%x)", (unsigned)entity.raw_handle());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScript s(entity)), expected);

    TQHandle gone = TQHandle::alloc(TQHandle::TYPE_SCRIPT, 0);
    TQHandle copy = gone;
    gone.dealloc();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScript s(copy)).substr(0, 44), "attempting to dereference invalid handle (a)");
}

TEST_F(TQScriptTable, RayCastsRefuseANullResultObject)
{
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScript::script_rayCast(255, tqvm::VM::nullBox())),
              "TQScript ray cast: null result object");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScript::script_screenRayCast(255, 1, 1, tqvm::VM::nullBox())),
              "TQScript ray cast: null result object");
}

} // namespace

namespace {

// Without the script classes the engine still starts: the VM loads nothing,
// the failure is logged, and components can be made.
TEST(TQScriptStart, AFolderWithoutScriptClassesIsReportedNotThrown)
{
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQResourceFile::setAssetFolder("/nonexistent");
    testing::internal::CaptureStdout();
    TQScript::init();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("TQScript: VM start failed: "), std::string::npos) << log;
    EXPECT_NE(log.find("File not found"), std::string::npos) << log;
    TQScript::create(TQEntity::getRoot());
    TQScript::update();
    EXPECT_EQ(nullptr, TQScript::check());
    TQResourceFile::setAssetFolder(nullptr);
}

// A base class the VM refuses: the VM's message ends its line, so the next
// log line stands on its own.
TEST(TQScriptStart, ARefusedBaseClassIsReportedOnWholeLines)
{
    char folder[] = "/tmp/tqscript-start-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string scripts = std::string(folder) + "/scripts/tqlang";
    ASSERT_EQ(system(("mkdir -p '" + scripts + "'").c_str()), 0);
    std::ofstream(scripts + "/Object.tqclass") << "TQ";
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQResourceFile::setAssetFolder(folder);
    testing::internal::CaptureStdout();
    TQScript::init();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("\nTQScript: VM start failed 4\nerror: malformed module tqlang.Object: truncated header\n"),
              std::string::npos)
        << log;
    TQResourceFile::setAssetFolder(nullptr);
    (void)system(("rm -rf '" + std::string(folder) + "'").c_str());
}

} // namespace

namespace {

// The registration binds every row of the table in order; a row whose class
// is there is callable through the VM.
TEST_F(TQScriptTable, RegistrationBindsEveryRowInOrder)
{
    int count = 0;
    const tqvm::NativeBinding* rows = tqvm::tqvm_wrapper_bindings(&count);
    testing::internal::CaptureStdout();
    tqvm::tqvm_wrapper_init(true);
    std::string out = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int i = 0; i < count; i++)
        expected += std::string("loading-native: '") + rows[i].className + "' '" + rows[i].method + "'\n";
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(tqvm::s_mvo_found[0]);
    EXPECT_TRUE(tqvm::s_mvo_found[1]);

    // The stop request is up until a render starts the worker.
    tqvm::Box stop;
    stop.u64 = 0;
    ASSERT_EQ(0, tqvm::VM::call("tqeng.TQEngine", "worker_terminate__get", nullptr, 0, stop));
    EXPECT_EQ(stop.i32, 1);
}

// Every native the engine's and the game's classes declare, read from their
// sources, as "class.method" (the tqlang classes' natives are the VM's own).
std::set<std::string> declaredNatives()
{
    std::set<std::string> natives;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TQ_SOURCE_DIR "/assets/scripts")) {
        if (entry.path().extension() != ".tqs") continue;
        std::ifstream in(entry.path());
        std::string line, cls, function;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string first, word;
            words >> first;
            if (first == ".class") words >> cls;
            if (first == ".function")
                while (words >> word) function = word;
            if (first == ".native" && cls.rfind("tqlang.", 0) != 0) natives.insert(cls + "." + function);
        }
    }
    return natives;
}

// The whole table: one row for each native the classes declare and no other,
// 281 from the first sound native to the game's path finder, each bound.
TEST_F(TQScriptTable, EveryDeclaredNativeHasOneRow)
{
    testing::internal::CaptureStdout();
    tqvm::tqvm_wrapper_init(true);
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 281u);
    EXPECT_EQ(lines.front(), "loading-native: 'tqeng.TQAudio' 'play'");
    EXPECT_EQ(lines.back(), "loading-native: 'wexly.game.model.WXPathFinder' 'calculateColumnNative'");

    int count = 0;
    const tqvm::NativeBinding* rows = tqvm::tqvm_wrapper_bindings(&count);
    std::set<std::string> declared = declaredNatives(), seen;
    for (int i = 0; i < count; i++) {
        std::string name = std::string(rows[i].className) + "." + rows[i].method;
        EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
        EXPECT_EQ(declared.count(name), 1u) << "not declared: " << name;
        EXPECT_EQ(tqvm::VM::setNativeFunction(rows[i].className, rows[i].method, rows[i].native), 0) << name;
    }
    for (const std::string& name : declared) EXPECT_EQ(seen.count(name), 1u) << "no row: " << name;
}

} // namespace
