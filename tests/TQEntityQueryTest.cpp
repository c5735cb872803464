// Queries over entity lists, editor picking with stand-in renderers and
// gizmos (test lookups in TQEntity::s_lookups), the selection tests and the
// hierarchy print; script objects through real assembled classes.

#include "TQEntity.h"

#include "TQMesh.h"
#include "TQResourceFile.h"
#include "TQScript.h"
#include "TQStringMap.h"
#include "support/TQScriptTestSupport.h"
#include "support/TQTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Folder in the build tree that holds the test meshes. cubeRenderer makes it the asset folder just
// for its load, so mesh paths stay relative to it, as in "/colliders/cube.obj".
const std::string kFixtures = std::string(TQ_BINARY_DIR) + "/fixtures/meshes";

// A member of `type` on `entity` that only exists in the handle table.
TQHandle member(TQHandle entity, int type)
{
    // init fills in the pair's handle and setDependency puts that handle on the entity's list. No
    // component record is made, so code that needs data for the member has to ask the lookups. The
    // index passed is 0 for each member, so the tests tell members apart by handle.
    TQHandleDependencyPair pair;
    pair.init(type, 0);
    pair.setDependency(entity);
    return pair.self;
}

// What the test lookups answer, per member.
std::map<int, TQHandle> s_meshes;
// Four corners of the icon quad, keyed by the gizmo's raw handle. iconOf hands out a pointer into
// the vector, so an entry must not be reassigned or cleared while a pick is using it.
std::map<int, std::vector<vec3>> s_icons;
std::map<int, bool> s_selected;

TQHandle meshOf(TQHandle renderer)
{
    // A renderer with no entry answers null, which is how a test gets a renderer without a mesh.
    auto it = s_meshes.find(renderer.raw_handle());
    return it == s_meshes.end() ? TQHandle::null : it->second;
}
const vec3* iconOf(TQHandle gizmo)
{
    auto it = s_icons.find(gizmo.raw_handle());
    return it == s_icons.end() ? nullptr : it->second.data();
}
bool selectedOf(TQHandle gizmo)
{
    // operator[] adds a false entry for a gizmo it has not seen, so unknown gizmos count as not
    // selected.
    return s_selected[gizmo.raw_handle()];
}

// Every test starts from a new world with empty lookup tables. A test builds entities with
// child(), hangs members on them and fills the tables by raw handle; the queries under test then
// reach those tables through TQEntity::s_lookups.
class TQEntityQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tqWorldInit();
        TQStringMap::init();
        TQMesh::init();
        TQMesh::setUploadEnabled(false);
        // The tables are globals and outlive a test. A raw handle that comes up again in a later
        // world must not find an earlier test's answer.
        s_meshes.clear();
        s_icons.clear();
        s_selected.clear();
        // Order matters here: mesh, icon, selected. The fourth lookup stays null.
        TQEntity::s_lookups = {meshOf, iconOf, selectedOf, nullptr};
    }
    void TearDown() override { TQEntity::s_lookups = {nullptr, nullptr, nullptr, nullptr}; }

    // Creates an entity with a local translation. It stays in the young pool until the next
    // tqEntityUpdate, so a test that picks or relies on slot numbers must update first.
    static TQHandle child(TQHandle parent, const vec3& at = vec3(0, 0, 0))
    {
        TQHandle e = TQEntity::create(parent);
        TQEntity(e).setTranslation(at);
        return e;
    }
    // A stand-in renderer drawing the cube [-1, 1]^3.
    TQHandle cubeRenderer(TQHandle entity)
    {
        // Loaded on first use and shared by the test's renderers. gtest builds a new fixture
        // object per test, so the handle never carries over into another world.
        if (m_cube == TQHandle::null) {
            TQResourceFile::setAssetFolder(kFixtures.c_str());
            m_cube = TQMesh::load("/colliders/cube.obj");
            TQResourceFile::setAssetFolder(nullptr);
        }
        TQHandle r = member(entity, TQHandle::TYPE_MESH_RENDERER);
        s_meshes[r.raw_handle()] = m_cube;
        return r;
    }

    TQHandle m_cube;
};

// With this origin and direction, a hit at height z lies at distance 10 - z: a cube centred at z =
// 4 has its top at 5 and is hit at distance 5.
const vec3 kAbove(0, 0, 10);
const vec3 kDown(0, 0, -1);

} // namespace

// ---------------------------------------------------------------- list queries

TEST_F(TQEntityQueryTest, ComponentQueriesWalkDepthFirstPastDeletedMembers)
{
    // The list of e ends up as deleted, first, sub, last, other. inSub hangs under sub, so a
    // depth-first walk meets it between first and last.
    TQHandle e = child(TQEntity::getRoot());
    TQHandle deleted = member(e, 14);
    TQHandle first = member(e, 14);
    TQHandle sub = child(e);
    TQHandle inSub = member(sub, 14);
    TQHandle last = member(e, 14);
    TQHandle other = member(e, 9);
    // No update runs after this, so the member is still on the list and the queries themselves
    // have to skip it.
    deleted.setStateSafe(TQHandle::DE1);

    EXPECT_EQ(TQEntity(e).getFirstComponent(14, false), first) << "the one in DE1 is passed over";
    EXPECT_EQ(TQEntity(e).getFirstComponent(9, false), other);
    EXPECT_EQ(TQEntity(e).getFirstComponent(2, false), sub) << "type 2: the first child entity";
    EXPECT_EQ(TQEntity(e).getFirstComponent(13, true), TQHandle::null);
    EXPECT_EQ(TQEntity(sub).getFirstComponent(14, false), inSub);

    struct Row {
        int max;
        bool recursive;
        std::vector<TQHandle> want;
    };
    // The row with max 2 shows the order: inSub is taken before last, although last is a direct
    // member. A max of 0 or -1 must give a count of 0 and write nothing.
    const Row rows[] = {
        {8, false, {first, last}},
        {8, true, {first, inSub, last}},
        {2, true, {first, inSub}},
        {1, true, {first}},
        {0, true, {}},
        {-1, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "max " << row.max << (row.recursive ? " recursive" : ""));
        // One slot more than the largest max, 8, so out[n] is a valid element even if the buffer
        // is filled to its limit.
        TQHandle out[9];
        const TQHandle untouched(0x7777);
        std::fill(out, out + 9, untouched);
        int n = TQEntity(e).getAllComponents(14, out, row.max, row.recursive);
        EXPECT_EQ(std::vector<TQHandle>(out, out + n), row.want);
        EXPECT_EQ(out[n], untouched) << "nothing written past the count";
    }

    // A deleted child entity hides its members.
    sub.setStateSafe(TQHandle::DE1);
    TQHandle out[4];
    // first and last remain; inSub is no longer counted although its own state was not changed.
    EXPECT_EQ(TQEntity(e).getAllComponents(14, out, 4, true), 2);
}

TEST_F(TQEntityQueryTest, QueriesSurviveDeepNesting)
{
    TQHandle top = child(TQEntity::getRoot());
    TQHandle at = top;
    for (int i = 0; i < 100; ++i) at = child(at); // past the walk's first 32 levels
    // Nothing else in the chain has a member of this type or the name set below, so a walk that
    // gave up early would answer null.
    TQHandle deepest = member(at, 14);
    TQEntity(at).setName(TQStringMap::fetchId("bottom"));
    EXPECT_EQ(TQEntity(top).getFirstComponent(14, true), deepest);
    EXPECT_EQ(TQEntity(top).findFirstNamed(TQStringMap::fetchId("bottom")), at);
}

TEST_F(TQEntityQueryTest, FindFirstNamedAnswersItselfFirst)
{
    int name = TQStringMap::fetchId("door");
    TQHandle e = child(TQEntity::getRoot());
    TQHandle a = child(e);
    TQHandle gone = child(a);
    TQHandle b = child(e);
    TQHandle grand = child(b);
    // A member that is not an entity and has no name; the search has to pass over it.
    member(e, 14);
    TQEntity(gone).setName(name);
    TQEntity(grand).setName(name);
    // gone lies under a, ahead of b's branch, so it would be the answer if its state were ignored.
    gone.setStateSafe(TQHandle::DE1);
    EXPECT_EQ(TQEntity(e).findFirstNamed(name), grand) << "depth first, past the one being deleted";
    TQEntity(b).setName(name);
    EXPECT_EQ(TQEntity(e).findFirstNamed(name), b);
    TQEntity(e).setName(name);
    e.setStateSafe(TQHandle::I);
    EXPECT_EQ(TQEntity(e).findFirstNamed(name), e) << "itself first, whatever its state";
    EXPECT_EQ(TQEntity(a).findFirstNamed(TQStringMap::fetchId("window")), TQHandle::null);
}

// ---------------------------------------------------------------- editor

TEST_F(TQEntityQueryTest, EditorPickingByPriorityThenDistance)
{
    struct Row {
        const char* why;
        int priorityNear, priorityFar;
        bool farFirst; // the far entity takes the lower slot
        bool wantNear;
    };
    // Priority decides first and distance only breaks ties; creation order must not matter, hence
    // the farFirst variants. The last row shows that priority 0 still leaves an entity pickable.
    const Row rows[] = {
        {"priority 2 at 10 over priority 1 at 5", 1, 2, false, false},
        {"the same, met first", 1, 2, true, false},
        {"equal priorities: the nearer", 1, 1, false, true},
        {"equal priorities, the far one met first", 1, 1, true, true},
        {"priority 0 everywhere", 0, 0, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Each row in a group of its own, deleted afterwards.
        TQHandle group = child(TQEntity::getRoot());
        // Top faces at z = 5 (distance 5) and z = 0 (distance 10).
        TQHandle nearE, farE;
        if (row.farFirst) {
            farE = child(group, vec3(0, 0, -1));
            nearE = child(group, vec3(0, 0, 4));
        } else {
            nearE = child(group, vec3(0, 0, 4));
            farE = child(group, vec3(0, 0, -1));
        }
        cubeRenderer(nearE);
        cubeRenderer(farE);
        TQEntity(nearE).setEditorPriority(row.priorityNear);
        TQEntity(farE).setEditorPriority(row.priorityFar);
        EXPECT_EQ(TQEntity::editorRayCast(kAbove, kDown), TQHandle::null) << "not settled yet";
        tqEntityUpdate();
        EXPECT_EQ(TQEntity::editorRayCast(kAbove, kDown), row.wantNear ? nearE : farE);
        // Deletion takes two updates: the first moves the group to DE2 and cuts its children
        // loose, the second releases the records. Otherwise this row's cubes would still lie under
        // the next row's ray.
        group.setStateSafe(TQHandle::DE1);
        tqEntityUpdate();
        tqEntityUpdate();
    }
}

TEST_F(TQEntityQueryTest, EditorPickingSkipsIgnoredAndDefersToTheParent)
{
    // The parent has no renderer and lies far below, so it can be the answer only through the
    // child that defers to it.
    TQHandle parent = child(TQEntity::getRoot(), vec3(0, 0, -20));
    TQHandle deferring = child(parent, vec3(0, 0, 24)); // world z = 4
    cubeRenderer(deferring);
    TQEntity(deferring).setEditorDeferToParent(true);
    // This cube and the next lie nearer than the deferring one: tops at z = 8 and 7, so distances
    // 2 and 3 against 5. If either were not skipped, it would win.
    TQHandle ignored = child(TQEntity::getRoot(), vec3(0, 0, 7));
    cubeRenderer(ignored);
    TQEntity(ignored).setEditorIgnore(true);
    TQHandle inactive = child(TQEntity::getRoot(), vec3(0, 0, 6));
    cubeRenderer(inactive);
    inactive.setStateSafe(TQHandle::I);
    TQHandle meshless = child(TQEntity::getRoot(), vec3(0, 0, 5));
    // No entry in s_meshes, so meshOf answers null and the pick has to cope with a renderer that
    // has nothing to hit.
    member(meshless, TQHandle::TYPE_MESH_RENDERER);
    tqEntityUpdate();
    EXPECT_EQ(TQEntity::editorRayCast(kAbove, kDown), parent) << "one level up";
    EXPECT_EQ(TQEntity::editorRayCast(kAbove, vec3(0, 0, 1)), TQHandle::null);

    // A gizmo's icon quad at z = 8, nearer than every mesh.
    TQHandle gizmoE = child(TQEntity::getRoot());
    TQHandle gizmo = member(gizmoE, TQHandle::TYPE_GIZMO);
    // Corners in order around the quad. The ray meets it at distance 2, ahead of the deferring
    // cube at 5.
    s_icons[gizmo.raw_handle()] = {vec3(-1, -1, 8), vec3(1, -1, 8), vec3(1, 1, 8), vec3(-1, 1, 8)};
    tqEntityUpdate();
    EXPECT_EQ(TQEntity::editorRayCast(kAbove, kDown), gizmoE);
    EXPECT_EQ(TQEntity::editorRayCast(vec3(3, 0, 10), kDown), TQHandle::null) << "beside the icon and the cubes";

    // Without the lookups (before those components exist) nothing is pickable.
    TQEntity::s_lookups = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(TQEntity::editorRayCast(kAbove, kDown), TQHandle::null);
}

TEST_F(TQEntityQueryTest, SelectionThroughTheFirstGizmo)
{
    TQHandle parent = child(TQEntity::getRoot());
    TQHandle e = child(parent);
    EXPECT_FALSE(TQEntity(e).isEditorSelected()) << "no gizmo";
    TQHandle gizmo = member(parent, TQHandle::TYPE_GIZMO);
    // A second gizmo that is never marked selected. If the last gizmo decided instead of the
    // first, the parent would not read as selected below.
    member(parent, TQHandle::TYPE_GIZMO);
    EXPECT_FALSE(TQEntity(e).isEditorHeirarchySelected());
    s_selected[gizmo.raw_handle()] = true;
    EXPECT_TRUE(TQEntity(parent).isEditorSelected());
    EXPECT_FALSE(TQEntity(e).isEditorSelected());
    EXPECT_TRUE(TQEntity(e).isEditorHeirarchySelected()) << "through its parent";
    // The walk goes upwards only: a selected child does not make the root selected.
    EXPECT_FALSE(TQEntity(TQEntity::getRoot()).isEditorHeirarchySelected());
}

// ---------------------------------------------------------------- debug output

namespace {

// getline drops the newline and adds no empty line after a final one, so the line counts in the
// tests are exact.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Eight hex digits padded with zeros, the form in which the hierarchy print shows a handle.
std::string hex8(TQHandle h)
{
    char text[16];
    snprintf(text, sizeof(text), "%08x", (unsigned)h.raw_handle());
    return text;
}

} // namespace

TEST_F(TQEntityQueryTest, PrintHeirarchyLineByLine)
{
    TQHandle e = child(TQEntity::getRoot(), vec3(1, 2, 3));
    TQEntity(e).setName(TQStringMap::fetchId("crate"));
    TQHandle c = child(e);
    TQEntity(c).setScale(vec3(2, 2, 2));
    TQHandle renderer = cubeRenderer(c);
    // Has no mesh entry, so its line in the output is not followed by a mesh line.
    TQHandle bare = member(c, TQHandle::TYPE_MESH_RENDERER);
    TQHandle light = member(e, TQHandle::TYPE_LIGHT);
    tqEntityUpdate();
    light.setStateSafe(TQHandle::I);

    testing::internal::CaptureStdout();
    // The slot is read after the update because settling moves entities: e is then in slot 1 and c
    // in slot 2, behind the root. The 0 is the starting indent.
    TQEntity::printHeirarchy(TQEntity(e).getSlot(), 0);
    std::vector<std::string> got = linesOf(testing::internal::GetCapturedStdout());
    const std::string identity = "R: 0.000000 0.000000 0.000000 1.000000";
    // Members are indented one tab deeper than their entity, transform and mesh lines two deeper
    // than the line they belong to. The values are local: c prints a zero translation although its
    // parent is at (1, 2, 3). c's whole subtree comes before the light, in list order.
    std::vector<std::string> want = {
        "slot: 1 h: " + hex8(e) + " ENTITY A n: 'crate'  ",
        "\t\tT: 1.000000 2.000000 3.000000 " + identity + " S: 1.000000 1.000000 1.000000",
        "\tslot: 2 h: " + hex8(c) + " ENTITY A n: ''  ",
        "\t\t\tT: 0.000000 0.000000 0.000000 " + identity + " S: 2.000000 2.000000 2.000000",
        "\t\th: " + hex8(renderer) + " MESH_RENDERER A",
        "\t\t\t\tmesh: '/colliders/cube.obj'",
        "\t\th: " + hex8(bare) + " MESH_RENDERER A",
        "\th: " + hex8(light) + " LIGHT I",
    };
    EXPECT_EQ(got, want);
}

TEST_F(TQEntityQueryTest, DebugTRSWalksToTheRoot)
{
    // Three entities get printed: the inner one at (0, 2, 0), its parent at (1, 0, 0) and the
    // root.
    TQHandle e = child(child(TQEntity::getRoot(), vec3(1, 0, 0)), vec3(0, 2, 0));
    tqEntityUpdate();
    testing::internal::CaptureStdout();
    TQEntity::debugTRS(e);
    std::vector<std::string> got = linesOf(testing::internal::GetCapturedStdout());
    // One heading, seven lines per entity (translation, rotation, scale, four matrix rows) and a
    // last "---". Each earlier "---" shares a line with the next entity's translation, so the
    // entities start at 1, 8 and 15 and the end is at 22. ASSERT keeps the indexing below within
    // range.
    ASSERT_EQ(got.size(), 1u + 3 * 7 + 1);
    EXPECT_EQ(got[0], "TQEntity::debugTRS");
    EXPECT_EQ(got[1], "\tvec3: 0.000000, 2.000000, 0.000000");
    EXPECT_EQ(got[2].substr(0, 14), "\tquat4: 0.0000");
    EXPECT_EQ(got[3], "\tvec3: 1.000000, 1.000000, 1.000000");
    EXPECT_EQ(got[4], "\t1.000000 0.000000 0.000000 0.000000");
    EXPECT_EQ(got[7], "0.000000 0.000000 0.000000 1.000000");
    EXPECT_EQ(got[8], "---\tvec3: 1.000000, 0.000000, 0.000000") << "no newline after ---";
    EXPECT_EQ(got[22], "---");
}

// ---------------------------------------------------------------- script objects

namespace {

// Helpers for script components and for reading a script vector from C++. Methods are called by
// name with the receiver as the first argument, and a call that worked returns 0.
class TQEntityScriptQueryTest : public TQScriptWorldTest {
protected:
    static TQHandle scripted(TQHandle entity, const char* className)
    {
        TQHandle h = TQScript::create(entity);
        TQScript(h).setScript(className);
        return h;
    }
    static int lengthOf(const tqvm::Box& vector)
    {
        tqvm::Box n;
        EXPECT_EQ(0, tqvm::VM::callNamed("length", &vector, 1, n));
        return n.i32;
    }
    static tqvm::Box at(const tqvm::Box& vector, int i)
    {
        tqvm::Box args[2] = {vector, tqvm::VM::i32Box(i)};
        tqvm::Box out;
        EXPECT_EQ(0, tqvm::VM::callNamed("get", args, 2, out));
        return out;
    }
    // Compares identity, not content: two boxes match when they refer to the same object.
    static bool same(const tqvm::Box& a, const tqvm::Box& b) { return a.handle == b.handle; }
};

} // namespace

TEST_F(TQEntityScriptQueryTest, ScriptObjectsUnderAnEntity)
{
    // The list of top is mid, poker, off, idle, in creation order, and deep sits two levels down
    // under mid. Depth first, the scripts therefore come as deep, poker, offScript, idle.
    TQHandle top = TQEntity::create(TQEntity::getRoot());
    TQHandle mid = TQEntity::create(top);
    TQHandle grand = TQEntity::create(mid);
    TQHandle poker = scripted(top, "test.script.Poker");
    TQHandle deep = scripted(grand, "test.script.Recorder");
    TQHandle off = TQEntity::create(top);
    TQHandle offScript = scripted(off, "test.script.Recorder");
    TQHandle idle = scripted(top, "test.script.Recorder");
    off.setStateSafe(TQHandle::I);
    idle.setStateSafe(TQHandle::I);
    tqvm::Box deepObject = TQScript(deep).getObjectHandle();

    TQEntity t(top);
    tqvm::Box pokerObject = TQScript(poker).getObjectHandle();
    EXPECT_TRUE(same(t.getFirstScriptObject("test.script.Recorder", false), pokerObject)) << "a subclass counts";
    EXPECT_TRUE(tqvm::VM::isNull(TQEntity(mid).getFirstScriptObject("test.script.Recorder", false)));
    EXPECT_TRUE(same(TQEntity(mid).getFirstScriptObject("test.script.Recorder", true), deepObject))
        << "a grandchild's";
    EXPECT_TRUE(tqvm::VM::isNull(t.getFirstScriptObject("test.script.Holder", true)));

    tqvm::Box vector = TQScript::instantiateObject("tqlang.Vector<tqlang.Object>");
    // No script component holds this vector, so a root keeps it across the calls below until
    // freeRoot at the end.
    tqvm::Root keep = tqvm::VM::allocRoot();
    tqvm::VM::setRoot(keep, vector);
    auto expectVector = [&](const std::vector<tqvm::Box>& want) {
        // A failed ASSERT leaves just this lambda, before get is called with an index past the
        // end; the test itself goes on.
        ASSERT_EQ(lengthOf(vector), (int)want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same(at(vector, (int)i), want[i])) << i;
    };
    tqvm::Box offObject = TQScript(offScript).getObjectHandle();
    tqvm::Box idleObject = TQScript(idle).getObjectHandle();
    t.getAllScriptObjects("test.script.Recorder", true, vector);
    expectVector({deepObject, pokerObject, offObject, idleObject});

    tqvm::Box ignored;
    // The queries append to the vector, so it has to be emptied before a fresh result can be
    // compared.
    tqvm::VM::callNamed("clear", &vector, 1, ignored);
    t.getAllActiveScriptObjects("test.script.Recorder", true, vector);
    // Not the inactive entity's nor the inactive component's.
    expectVector({deepObject, pokerObject});
    t.getAllScriptObjects("test.script.Recorder", false, vector);
    // Not cleared this time: the first two are left from the active query, then come the direct
    // members poker and idle. The scripts under mid and off are left out because the query is not
    // recursive.
    expectVector({deepObject, pokerObject, pokerObject, idleObject});

    // With a null vector there is nothing to add to, and the query raises a native error.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(t.getAllScriptObjects("test.script.Recorder", true, tqvm::VM::nullBox())),
              "Failed to add script");
    tqvm::VM::freeRoot(keep);
}
