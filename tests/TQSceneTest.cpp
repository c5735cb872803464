// Scenes end to end: files written by the scene writer (in-process, or the
// damaged fixtures of tests/fixtures/scenes written at build time) served
// through the resource reader, instantiated under entities with real script
// components, linked by GUID and preloaded on a fake clock.

#include "TQClock.h"
#include "TQEngineJNI.h"
#include "TQScene.h"
#include "TQScript.h"
#include "TQShader.h"
#include "TQ3DTexture.h"
#include "support/TQSceneTestSupport.h"

#include <algorithm>
#include <fstream>

namespace {

class TQSceneTest : public TQSceneWorldTest {};

// The children of an entity, in list order.
std::vector<TQHandle> childrenOf(TQHandle entity)
{
    std::vector<TQHandle> out;
    for (TQHandle h : tqListOf(entity))
        if (h.getType() == TQHandle::TYPE_ENTITY) out.push_back(h);
    return out;
}

std::string nameOf(TQHandle entity)
{
    return TQStringMap::keyToString(TQEntity(entity).getName());
}

} // namespace

// ---------------------------------------------------------------------------
// The interpreter

TEST_F(TQSceneTest, AVersionWordAloneCreatesNothing)
{
    serve("/empty.scene", "version 1\n");
    int position = TQScript::getInitPosition();
    EXPECT_EQ(TQScene::load("/empty.scene", m_parent), TQHandle::null);
    EXPECT_EQ(TQScript::getInitPosition(), position);
    EXPECT_TRUE(tqListOf(m_parent).empty());
}

TEST_F(TQSceneTest, CreatesNestUnderTheStackTopAndPopsBackToIt)
{
    serve("/tree.scene", R"(version 2
property name parent
create Entity a
property name a
create Entity b
property name b
pop
create Entity c
property name c
)");
    TQHandle first = TQScene::load("/tree.scene", m_parent);
    ASSERT_NE(first, TQHandle::null);
    EXPECT_EQ(nameOf(first), "a");
    EXPECT_EQ(nameOf(m_parent), "parent"); // a property before any create is the parent's
    ASSERT_EQ(childrenOf(m_parent), std::vector<TQHandle>{first});
    std::vector<TQHandle> kids = childrenOf(first);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(nameOf(kids[0]), "b");
    EXPECT_EQ(nameOf(kids[1]), "c");
}

TEST_F(TQSceneTest, TheStackRefusesPoppingTheParentAndA64thOpenObject)
{
    serve("/pop.scene", "version 1\npop\n");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScene::load("/pop.scene", m_parent)),
              "TQScene::addToHeirarchy stack size is too small");

    std::string deep = "version 1\n";
    for (int i = 0; i < 63; i++) deep += "create Entity \"\"\n";
    serve("/63.scene", deep);
    EXPECT_NE(TQScene::load("/63.scene", m_parent), TQHandle::null);
    serve("/64.scene", deep + "create Entity \"\"\n");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScene::load("/64.scene", m_parent)),
              "TQScene::addToHeirarchy exceeded stack size");
}

TEST_F(TQSceneTest, StringOperandsUpToTheBufferSize)
{
    std::string ok = "version 1\ncreate Entity \"\"\nop 3\nstr name\nfill 8191 n\n";
    serve("/8191.scene", ok);
    TQHandle e = TQScene::load("/8191.scene", m_parent);
    EXPECT_EQ(nameOf(e), std::string(8191, 'n'));
    serveFixture("long_string.scene");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScene::load("/long_string.scene", m_parent)),
              "Exceeded Capacity. Found: 8192 only have 8192");
}

TEST_F(TQSceneTest, UnknownOpCodeStopsWithWhatWasCreated)
{
    serve("/unknown.scene", "version 1\ncreate Entity a\nop 5\ncreate Entity b\n");
    std::string out;
    TQHandle first = captureStdout([&] { return TQScene::load("/unknown.scene", m_parent); }, &out);
    EXPECT_NE(first, TQHandle::null);
    EXPECT_EQ(childrenOf(m_parent).size(), 1u);
    EXPECT_TRUE(childrenOf(first).empty());
    // Offset just after the op code: version 4 + create 1 + "Entity" 8 + "a" 3 + op 1.
    EXPECT_NE(out.find("TQScene::addToHeirarchy Unknown opcode: 5 offset: 17\n"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// GUID linking

TEST_F(TQSceneTest, GuidPropertiesReachBoundObjectsByExactGuid)
{
    serve("/guids.scene", R"(version 2
remaps abc later
guid_property never name x
create Entity abc
guid_property abc name bound
guid_property later name early
pop
create Entity later
)");
    std::string out;
    TQHandle first = captureStdout([&] { return TQScene::load("/guids.scene", m_parent); }, &out);
    EXPECT_EQ(nameOf(first), "bound");
    // Never declared, and declared but not bound yet: the line, and the next
    // instruction runs.
    size_t at = out.find("TQScene Couldn't find target of guid.");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find("TQScene Couldn't find target of guid.", at + 1), std::string::npos) << out;
    std::vector<TQHandle> kids = childrenOf(m_parent);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(nameOf(kids[1]), "");
}

TEST_F(TQSceneTest, TheLinkerMatchesWholeGuidsOnly)
{
    TQSceneLinkerState* state = TQSceneLinkerState::create();
    TQSceneLinkerState::Remap* r = state->addRemaps(2);
    r[0].guid = TQJString{3, "abc"};
    r[1].guid = TQJString{3, "abc"};
    TQHandle e = TQEntity::create(m_parent);
    state->guidSpecified(e, TQJString{3, "abcd"}); // a view of "abc" of length 3 is "abc"
    EXPECT_EQ(state->map("abc"), e.raw_handle());
    EXPECT_EQ(state->map("abcd"), 0);
    EXPECT_EQ(state->map("ab"), 0);
    EXPECT_EQ(state->map(""), 0);
    EXPECT_EQ(state->lookup(TQJString{2, "ab"}), TQHandle::null);
    // Both entries of the GUID are bound.
    EXPECT_EQ(r[1].handle, e);
    state->destroy();
}

// A handle member set by a GUID property reaches the object bound to that
// whole GUID: "abc" and "abcd" are two objects, "ab" and "abcde" none (the
// member is then the null reference).
TEST_F(TQSceneTest, AGuidValuedPropertyNamesTheObjectOfTheWholeGuid)
{
    serve("/prefix.scene", R"(version 2
remaps abcd abc s1 s2 s3 s4
create Entity abcd
pop
create Entity abc
pop
create Script s1
property script test.script.Props
pop
create Script s2
property script test.script.Props
pop
create Script s3
property script test.script.Props
pop
create Script s4
property script test.script.Props
pop
guid_property s1 m_ent abc
guid_property s2 m_ent abcd
guid_property s3 m_ent ab
guid_property s4 m_ent abcde
)");
    ASSERT_NE(TQScene::load("/prefix.scene", m_parent), TQHandle::null);
    std::vector<TQHandle> kids = childrenOf(m_parent), scripts;
    for (TQHandle h : tqListOf(m_parent))
        if (h.getType() == TQHandle::TYPE_SCRIPT) scripts.push_back(h);
    ASSERT_EQ(kids.size(), 2u);
    ASSERT_EQ(scripts.size(), 4u);
    const TQHandle expected[4] = {kids[1], kids[0], TQHandle::null, TQHandle::null};
    for (int i = 0; i < 4; i++) {
        tqvm::Box member;
        ASSERT_EQ(tqvm::VM::getField("test.script.Props", "m_ent", TQScript(scripts[i]).getObjectHandle(), &member), 0);
        EXPECT_EQ(member.u32, (uint32_t)expected[i].raw_handle()) << i;
    }
}

TEST_F(TQSceneTest, LoadingTwiceMakesTwoSetsFromOneRead)
{
    serve("/twice.scene", "version 1\nremaps a\ncreate Entity a\nproperty name one\n");
    TQHandle other = TQEntity::create(m_parent);
    TQHandle x = TQScene::load("/twice.scene", m_parent);
    // Gone from disk and overrides: the second load works from the cache.
    TQResourceFile::override("/twice.scene", nullptr, -1);
    TQHandle y = TQScene::load("/twice.scene", other);
    EXPECT_NE(x, y);
    EXPECT_EQ(TQEntity(y).getDependency(), other);
    EXPECT_EQ(TQScene::s_count, 2);
}

// ---------------------------------------------------------------------------
// Scripts: "onInit" once the whole scene exists, in creation order

TEST_F(TQSceneTest, ScriptsInitialiseAfterTheSceneInCreationOrder)
{
    serve("/scripts.scene", R"(version 2
remaps s1 s2
create Entity ""
create Script s1
property script /scripts/test/script/Props.tqclass
property m_i 1
guid_property s2 m_i 99
pop
create Script s2
property script test.script.Props
property m_i 2
guid_property s1 m_other s2
)");
    TQHandle first = TQScene::load("/scripts.scene", m_parent);
    ASSERT_NE(first, TQHandle::null);
    // Inits ran after both were set, first created first; s1 reached s2 by
    // GUID only after s2 existed.
    EXPECT_CALLS(takeLog(), {1, 1}, {1, 2});
    TQHandle s1 = TQEntity(first).getFirstComponent(TQHandle::TYPE_SCRIPT, false);
    tqvm::Box other;
    ASSERT_EQ(tqvm::VM::getField("test.script.Props", "m_other", TQScript(s1).getObjectHandle(), &other), 0);
    EXPECT_NE(other.handle, 0u);
}

// ---------------------------------------------------------------------------
// Faults in the data

TEST_F(TQSceneTest, TheSizeWordIsBoundedBeforeItSizesABlock)
{
    struct {
        const char* fixture;
        const char* message;
    } cases[] = {
        {"negative_size.scene", "Scene '/negative_size.scene' has a negative size: -1"},
        {"past_end.scene", "Scene '/past_end.scene' claims 100 bytes but holds 4"},
        {"too_large.scene", "Scene '/too_large.scene' is too large: 2147483647 bytes"},
    };
    for (const auto& c : cases) {
        serveFixture(c.fixture);
        std::string path = std::string("/") + c.fixture;
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScene::load(path.c_str(), m_parent)), c.message);
        EXPECT_EQ(TQStringMap::fetch(path.c_str(), true)->handle, TQHandle::null) << "not cached: " << path;
    }
    EXPECT_EQ(TQScene::s_count, 1);
}

TEST_F(TQSceneTest, OperandsPastTheDataNameTheSceneAndOffset)
{
    struct {
        const char* fixture;
        const char* message;
    } cases[] = {
        {"truncated_operand.scene", "/truncated_operand.scene: truncated data (need 40 bytes at offset 15 of 18)"},
        {"remaps_count.scene", "/remaps_count.scene: remaps count past the end of the data"},
        {"remaps_negative.scene", "/remaps_negative.scene: remaps count past the end of the data"},
        {"version3.scene", "Scene version mismatch"},
    };
    for (const auto& c : cases) {
        serveFixture(c.fixture);
        std::string path = std::string("/") + c.fixture;
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScene::load(path.c_str(), m_parent)), c.message) << path;
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScene::preload(path.c_str())), c.message) << path;
    }
}

TEST_F(TQSceneTest, AFailedInstantiationDeletesWhatItCreated)
{
    serve("/broken.scene", R"(version 1
create Entity a
create Script ""
property script test.script.Props
pop
create Entity b
pop
pop
create Entity c
pop
pop
)");
    TQHandle before = TQEntity::create(m_parent);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScene::load("/broken.scene", m_parent)),
              "TQScene::addToHeirarchy stack size is too small");
    std::vector<TQHandle> kids = childrenOf(m_parent);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0], before);
    EXPECT_EQ(kids[0].getState(), TQHandle::A);
    EXPECT_EQ(kids[1].getState(), TQHandle::DE1);
    EXPECT_EQ(kids[2].getState(), TQHandle::DE1);
    // The deletion reaches the children and components the next updates.
    TQHandle b = childrenOf(kids[1])[0];
    for (int i = 0; i < 3; i++) {
        tqEntityUpdate();
        TQScript::update();
    }
    EXPECT_FALSE(b.isValid());
    EXPECT_TRUE(before.isValid());
}

TEST_F(TQSceneTest, AScenePathAlreadyInTheChainIsRefused)
{
    serve("/self.scene", "version 1\ncreate Entity \"\"\ncreate /self.scene x\n");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScene::load("/self.scene", m_parent)),
              "TQScene::load '/self.scene' instantiates itself");
    serve("/a.scene", "version 1\ncreate Entity \"\"\ncreate /b.scene x\n");
    serve("/b.scene", "version 1\ncreate Entity \"\"\ncreate /a.scene x\n");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScene::load("/a.scene", m_parent)), "TQScene::load '/a.scene' instantiates itself");
    for (TQHandle h : childrenOf(m_parent)) EXPECT_EQ(h.getState(), TQHandle::DE1);

    // The same scene twice side by side is no cycle; each nested load keeps
    // its own strings, so the outer one reads on where it was.
    serve("/leaf.scene", "version 1\ncreate Entity \"\"\nproperty name leaf\n");
    serve("/pair.scene", "version 1\ncreate /leaf.scene x\nproperty translation 1,2,3\npop\ncreate /leaf.scene y\n");
    TQHandle first = TQScene::load("/pair.scene", m_parent);
    EXPECT_EQ(nameOf(first), "leaf");
    EXPECT_EQ(TQEntity(first).getTranslation().y, 2.0f);
}

// Three scenes nested in one another, each read with its own strings and
// linker: the innermost fills the string buffers, and each outer scene
// still binds the GUID of its create to the nested instance, reaches it by
// that GUID and reads on.
TEST_F(TQSceneTest, NestedLoadsReadWithTheirOwnStrings)
{
    serve("/inner.scene", "version 1\ncreate Entity \"\"\nop 3\nstr name\nfill 8191 i\n"
                          "op 3\nstr label\nfill 8191 j\n");
    serve("/middle.scene", R"(version 1
remaps x y
create /inner.scene x
guid_property x name middle
pop
create Entity y
guid_property y name own
)");
    serve("/outer.scene", R"(version 1
remaps x
create Entity ""
create /middle.scene x
pop
guid_property x state Inactive
property name outer
)");
    TQHandle top = TQScene::load("/outer.scene", m_parent);
    ASSERT_NE(top, TQHandle::null);
    EXPECT_EQ(nameOf(top), "outer");
    std::vector<TQHandle> levels = childrenOf(top);
    ASSERT_EQ(levels.size(), 2u);
    // The middle scene's first object is the inner instance: its name set
    // by the middle scene after the inner one's 8,191-character name.
    EXPECT_EQ(nameOf(levels[0]), "middle");
    EXPECT_EQ(levels[0].getState(), TQHandle::I) << "the outer GUID x is the middle instance";
    EXPECT_EQ(nameOf(levels[1]), "own");
    EXPECT_EQ(levels[1].getState(), TQHandle::A);
}

TEST_F(TQSceneTest, AFailedReloadChangesNothing)
{
    serve("/r.scene", "version 1\ncreate Entity \"\"\nproperty name old\n");
    TQHandle scene = TQScene::load("/r.scene", m_parent) == TQHandle::null ? TQHandle::null
                                                                            : TQStringMap::fetch("/r.scene", true)->handle;
    ASSERT_NE(scene, TQHandle::null);
    const int index = *scene;

    // A file that no longer reads.
    TQResourceFile::override("/r.scene", nullptr, -1);
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQScene::reloadCallback(scene, "/r.scene")), "<no error>");
    EXPECT_EQ(*scene, index);
    EXPECT_EQ(TQScene(scene).imp().state, 0);

    // A full table: the plain text, and nothing moves.
    serve("/r.scene", "version 1\ncreate Entity \"\"\nproperty name new\n");
    const int count = TQScene::s_count;
    TQScene::s_count = TQScene::MAX_SCENES;
    const char* thrown = nullptr;
    try {
        TQScene::reloadCallback(scene, "/r.scene");
    } catch (const char* text) {
        thrown = text;
    }
    TQScene::s_count = count;
    EXPECT_STREQ(thrown, "Exceeeded count");
    EXPECT_EQ(*scene, index);

    // A reload that works: holders of the handle see the new data; the old
    // record keeps its own under a handle of its own.
    TQScene::reloadCallback(scene, "/r.scene");
    EXPECT_NE(*scene, index);
    EXPECT_EQ(TQScene::s_entries[index].state, 1);
    EXPECT_NE(TQScene::s_entries[index].handle, scene);
    EXPECT_EQ(nameOf(TQScene::load("/r.scene", m_parent)), "new");
}

// ---------------------------------------------------------------------------
// Preloading

namespace {

// Every reading of the fake clock moves it 6 ms on.
double s_now = 0;
double steppingClock()
{
    s_now += 0.006;
    return s_now;
}

} // namespace

TEST_F(TQSceneTest, PreloadQueuesEachAssetOnce)
{
    serve("/pre.scene", R"(version 1
typed_property t /a.png TEXTURE
typed_property t /a.png TEXTURE
guid_typed_property g t /b.png TEXTURE
typed_property t /c.png ""
typed_property t /d.png UNKNOWN
property t /e.png
typed_property s /s.shader SHADER
)");
    EXPECT_EQ(TQScene::preload("/pre.scene"), 3);
    EXPECT_EQ(TQScene::preload("/pre.scene"), 0); // all still queued
    EXPECT_EQ(TQScene::getPreloadProgress(), 3);
    struct {
        const char* path;
        int queued;
    } paths[] = {{"/x.ogg", 0}, {"wav", 0}, {"/s.wav", 1}, {"/s.wav", 0}, {"/a.png", 0}, {nullptr, 0}};
    for (const auto& p : paths) EXPECT_EQ(TQScene::preload(p.path), p.queued) << (p.path ? p.path : "(null)");
    EXPECT_EQ(TQScene::getPreloadProgress(), 4);
}

TEST_F(TQSceneTest, ThePumpLoadsUntilItsBudgetIsSpent)
{
    serve("/classes.scene", R"(version 1
typed_property script /scripts/test/script/Props.tqclass SCRIPT
typed_property script /scripts/test/script/Recorder.tqclass SCRIPT
typed_property script /scripts/test/script/Tracer.tqclass SCRIPT
typed_property script /scripts/test/script/Holder.tqclass SCRIPT
typed_property script test.script.Poker SCRIPT
)");
    ASSERT_EQ(TQScene::preload("/classes.scene"), 5);
    TQClockSource old = TQClock_setSource(steppingClock);
    TQEngine_getDoubleTime();
    // 6, 12 then 18 ms after the start: the third load passes 15 ms.
    std::vector<int> progress;
    for (int frame = 0; frame < 3; frame++) {
        TQScene::update();
        progress.push_back(TQScene::getPreloadProgress());
    }
    TQClock_setSource(old);
    EXPECT_EQ(progress, (std::vector<int>{2, 0, 0}));
}

TEST_F(TQSceneTest, ThePreloadScanStopsAtAnUnknownOpCode)
{
    serveFixture("unknown_op.scene");
    std::string out;
    int queued = captureStdout([&] { return TQScene::preload("/unknown_op.scene"); }, &out);
    EXPECT_EQ(queued, 1);
    EXPECT_NE(out.find("TQScene::addToPreloadQueue Unknown opcode: 5 offset: "), std::string::npos) << out;
}

TEST_F(TQSceneTest, ThePreloadCallbackRunsInVersion2ForMTypeOnly)
{
    ASSERT_EQ(0, tqvm::VM::setNativeFunction("test.script.Log", "event", logEvent));
    const char* body = R"(guid_typed_property g m_type Door ""
guid_typed_property g other Door ""
typed_property m_type Door ""
guid_typed_property g m_type Key ""
)";
    serve("/v1.scene", std::string("version 1\n") + body);
    serve("/v2.scene", std::string("version 2\n") + body);
    tqvm::Box callback = preloadCallback();
    TQScene::setPreloadCallback("a", "b", callback);
    tqvm::VM::forceGC(true);
    tqvm::VM::forceGC(true);
    TQScene::preload("/v1.scene");
    EXPECT_CALLS(takeLog());
    TQScene::preload("/v2.scene");
    // The callback logs (9, length of the text).
    EXPECT_CALLS(takeLog(), {9, 4}, {9, 3});

    // A VM restart drops it.
    TQScript::reinit();
    ASSERT_EQ(0, tqvm::VM::setNativeFunction("test.script.Log", "event", logEvent));
    EXPECT_EQ(TQScene::getPreloadCallback().u64, 0u);
    serve("/v2b.scene", std::string("version 2\n") + body);
    TQScene::preload("/v2b.scene");
    EXPECT_CALLS(takeLog());
}

// ---------------------------------------------------------------------------
// Swapping

TEST_F(TQSceneTest, SwapToAMissingSceneRaisesBeforeAnythingChanges)
{
    TQHandle kept = TQEntity::create(TQEntity::getRoot());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQScene::swap("/missing.scene")).rfind("TQResourceFile File not found", 0), 0u);
    EXPECT_EQ(kept.getState(), TQHandle::A);
}
