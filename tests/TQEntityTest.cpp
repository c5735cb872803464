#include "TQEntity.h"
#include "TQTimeline.h"
#include "support/TQTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include <cmath>
#include <functional>

namespace {

class TQEntityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tqWorldInit();
        TQTimeline::init();
        root = TQEntity::getRoot();
    }

    static uint8_t dirty(TQHandle h) { return TQEntity::s_dirty[*h]; }
    static int slot(TQHandle h) { return *h; }

    TQHandle root;
};

void expectNear(const vec3& want, const vec3& got, float eps = 1e-5f)
{
    EXPECT_NEAR(want.x, got.x, eps);
    EXPECT_NEAR(want.y, got.y, eps);
    EXPECT_NEAR(want.z, got.z, eps);
}

void expectSameRotation(const quat4& want, const quat4& got)
{
    // q and -q are the same rotation.
    float sign = dot(want, got) < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(want.x, sign * got.x, 1e-5f);
    EXPECT_NEAR(want.y, sign * got.y, 1e-5f);
    EXPECT_NEAR(want.z, sign * got.z, 1e-5f);
    EXPECT_NEAR(want.w, sign * got.w, 1e-5f);
}

const float HALF_PI = 1.5707963f;

// ---------------------------------------------------------------- update

// A chain root -> a -> b -> c, settled by one update, then one edit and two
// more updates.
struct UpdateCase {
    const char* name;
    std::function<void(TQHandle a, TQHandle b, TQHandle c)> edit;
    TQUpdateCounts first;
    uint8_t dirtyA, dirtyB, dirtyC; // after the first update
    TQUpdateCounts second;
};

TEST_F(TQEntityTest, UpdateRecomputesExactlyWhatChanged)
{
    const UpdateCase cases[] = {
        {"no edit", [](TQHandle, TQHandle, TQHandle) {}, {0, 0, 3}, 0, 0, 0, {0, 0, 3}},
        {"move the top", [](TQHandle a, TQHandle, TQHandle) { TQEntity(a).setTranslation(vec3(1, 2, 3)); },
         {1, 3, 3}, 2, 2, 2, {0, 0, 3}},
        {"scale the middle", [](TQHandle, TQHandle b, TQHandle) { TQEntity(b).setScale(vec3(2, 2, 2)); },
         {1, 2, 3}, 0, 2, 2, {0, 0, 3}},
        {"equal values", [](TQHandle a, TQHandle b, TQHandle c) {
             TQEntity(a).setTranslation(vec3(0, 0, 0));
             TQEntity(b).setRotation(quat4(0, 0, 0, 1));
             TQEntity(c).setScale(vec3(1, 1, 1));
         }, {0, 0, 3}, 0, 0, 0, {0, 0, 3}},
        {"NaN always differs", [](TQHandle, TQHandle, TQHandle c) {
             TQEntity(c).setTranslation(vec3(NAN, 0, 0));
         }, {1, 1, 3}, 0, 0, 2, {0, 0, 3}},
        // A disabled entity passes it on: its children hold PA and nothing is
        // recomputed or counted.
        {"disable the top", [](TQHandle a, TQHandle, TQHandle) {
             a.setStateSafe(TQHandle::D);
             TQEntity(a).setTranslation(vec3(5, 0, 0));
         }, {0, 0, 0}, 1, 0, 0, {0, 0, 0}},
        // An inactive entity keeps its change to itself; its active children
        // are recomputed at every update against its unchanged world matrix.
        {"inactive top moved", [](TQHandle a, TQHandle, TQHandle) {
             a.setStateSafe(TQHandle::I);
             TQEntity(a).setTranslation(vec3(5, 0, 0));
         }, {0, 2, 2}, 1, 2, 2, {0, 2, 2}},
    };
    for (const UpdateCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        tqWorldInit();
        TQHandle a = TQEntity::create(root);
        TQHandle b = TQEntity::create(a);
        TQHandle c = TQEntity::create(b);
        // Newborn entities are dirty and are all recomputed when they settle.
        EXPECT_EQ((TQUpdateCounts{3, 3, 3}), tqEntityUpdate());
        EXPECT_EQ((TQUpdateCounts{0, 0, 3}), tqEntityUpdate());
        tc.edit(a, b, c);
        EXPECT_EQ(tc.first, tqEntityUpdate());
        EXPECT_EQ(tc.dirtyA, dirty(a));
        EXPECT_EQ(tc.dirtyB, dirty(b));
        EXPECT_EQ(tc.dirtyC, dirty(c));
        EXPECT_EQ(tc.second, tqEntityUpdate());
    }
}

TEST_F(TQEntityTest, DisabledParentHoldsChildAndReleasesIt)
{
    TQHandle a = TQEntity::create(root);
    TQHandle b = TQEntity::create(a);
    tqEntityUpdate();
    a.setStateSafe(TQHandle::D);
    tqEntityUpdate();
    EXPECT_EQ(TQHandle::D, a.getState());
    EXPECT_EQ(TQHandle::PA, b.getState());
    a.setStateSafe(TQHandle::A);
    EXPECT_EQ((TQUpdateCounts{0, 0, 2}), tqEntityUpdate());
    EXPECT_EQ(TQHandle::A, b.getState());
}

TEST_F(TQEntityTest, WorldMatricesComposeDownTheTree)
{
    TQHandle a = TQEntity::create(root);
    TQHandle b = TQEntity::create(a);
    TQEntity(a).setTranslation(vec3(10, 0, 0));
    TQEntity(a).setRotation(quat4::axisAngle(vec3(0, 1, 0), HALF_PI));
    TQEntity(b).setTranslation(vec3(0, 0, -2));
    TQEntity(b).setScale(vec3(3, 3, 3));
    tqEntityUpdate();
    const mat4a& w = *TQEntity(b).getWorldMatrix();
    // b's origin: a's rotation takes (0, 0, -2) to (-2, 0, 0), then + (10, 0, 0).
    expectNear(vec3(8, 0, 0), vec3(w.m[12], w.m[13], w.m[14]));
    expectNear(vec3(0, 0, -3), TQEntity(b).getXVector());
    expectNear(vec3(0, 3, 0), TQEntity(b).getYVector());
    expectNear(vec3(3, 0, 0), TQEntity(b).getZVector());
    EXPECT_TRUE(TQEntity(b).didLocalMatrixChange());
    tqEntityUpdate();
    EXPECT_FALSE(TQEntity(b).didLocalMatrixChange());
}

// Entities created or moved since the last update settle behind the settled
// ones in young-pool order, and empty young slots are dropped.
TEST_F(TQEntityTest, UpdateCompactsInOrderAndDropsEmptySlots)
{
    TQHandle a = TQEntity::create(root);
    TQHandle b = TQEntity::create(root);
    TQHandle c = TQEntity::create(a);
    EXPECT_EQ(TQEntity::YOUNG_POOL_START + 2, slot(c));
    TQEntity::reparent(c, b);
    EXPECT_EQ(TQEntity::YOUNG_POOL_START + 3, slot(c));
    EXPECT_EQ(4, TQEntity::s_counts[1]);
    EXPECT_EQ(TQHandle::null, TQEntity::s_handles[TQEntity::YOUNG_POOL_START + 2]);
    EXPECT_EQ(nullptr, TQEntity::check());

    EXPECT_EQ((TQUpdateCounts{3, 3, 3}), tqEntityUpdate());
    EXPECT_EQ(4, TQEntity::s_counts[0]);
    EXPECT_EQ(0, TQEntity::s_counts[1]);
    EXPECT_EQ(1, slot(a));
    EXPECT_EQ(2, slot(b));
    EXPECT_EQ(3, slot(c));
    EXPECT_EQ(b, TQEntity(c).getDependency());
    EXPECT_EQ(std::vector<TQHandle>{c}, tqListOf(b));
    EXPECT_TRUE(tqListOf(a).empty());

    // A new entity under a settled parent lands after everything settled.
    TQHandle d = TQEntity::create(a);
    tqEntityUpdate();
    EXPECT_EQ(4, slot(d));
    EXPECT_EQ(3, slot(c));
}

// ---------------------------------------------------------------- reparent

TEST_F(TQEntityTest, ReparentMovesTheSubtreeDepthFirst)
{
    TQHandle q = TQEntity::create(root);
    TQHandle p = TQEntity::create(root);
    TQHandle x = TQEntity::create(p);
    TQHandle x1 = TQEntity::create(x);
    TQHandle y = TQEntity::create(p);
    tqEntityUpdate();
    TQEntity(x1).setName(77);
    TQEntity(x1).setTranslation(vec3(1, 2, 3));

    TQEntity::reparent(p, q);
    const int y0 = TQEntity::YOUNG_POOL_START;
    EXPECT_EQ(4, TQEntity::s_counts[1]);
    EXPECT_EQ(y0, slot(p));
    EXPECT_EQ(y0 + 1, slot(x));
    EXPECT_EQ(y0 + 2, slot(x1));
    EXPECT_EQ(y0 + 3, slot(y));
    // Moved records keep everything but the dirty byte, which asks for a
    // rebuild.
    EXPECT_EQ(77, TQEntity(x1).getName());
    expectNear(vec3(1, 2, 3), TQEntity(x1).getTranslation());
    EXPECT_EQ(TQEntity::DIRTY_LOCAL_CHANGED, dirty(x1));
    EXPECT_EQ((std::vector<TQHandle>{x, y}), tqListOf(p));
    EXPECT_EQ(std::vector<TQHandle>{p}, tqListOf(q));
    EXPECT_EQ(std::vector<TQHandle>{q}, tqListOf(root));
    EXPECT_EQ(nullptr, TQEntity::check());

    EXPECT_EQ((TQUpdateCounts{4, 4, 5}), tqEntityUpdate());
    EXPECT_EQ(2, slot(p));
    EXPECT_EQ(5, slot(y));
}

// Scenes may nest far deeper than a thread's stack holds frames.
TEST_F(TQEntityTest, DeepSubtreesMoveInOrder)
{
    const int depth = TQEntity::YOUNG_POOL_SIZE - 3;
    TQHandle other = TQEntity::create(root);
    TQHandle top = TQEntity::create(root);
    TQHandle leaf = top;
    for (int i = 1; i < depth; ++i) leaf = TQEntity::create(leaf);
    tqEntityUpdate();
    TQEntity::reparent(top, other);
    EXPECT_EQ(depth, TQEntity::s_counts[1]);
    EXPECT_EQ(TQEntity::YOUNG_POOL_START, slot(top));
    EXPECT_EQ(TQEntity::YOUNG_POOL_START + depth - 1, slot(leaf));
    EXPECT_EQ(nullptr, TQEntity::check());
    // Moving it again would not fit what is left of the pool.
    TQHandle x = TQEntity::create(root);
    testing::internal::CaptureStdout();
    std::string error = TQ_NATIVE_ERROR_TEXT(TQEntity::reparent(top, x));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("Exceeded entity count", error);
    EXPECT_EQ(other, TQEntity(top).getDependency());
    tqEntityUpdate();
    EXPECT_EQ(2, slot(top));
    EXPECT_EQ(depth + 1, slot(leaf));
    EXPECT_EQ(depth + 2, slot(x));
}

TEST_F(TQEntityTest, ReparentToTheSameParentDoesNothing)
{
    TQHandle p = TQEntity::create(root);
    TQHandle c = TQEntity::create(p);
    TQHandleDependencyPair k = TQRecorder::attach(p);
    tqEntityUpdate();
    TQRecorder::log().clear();
    TQEntity::reparent(c, p);
    EXPECT_EQ(0, TQEntity::s_counts[1]);
    EXPECT_TRUE(TQRecorder::log().empty());
    EXPECT_EQ(2, slot(c));
    (void)k;
}

// A cycle would make every upward walk (world queries, update order) endless.
TEST_F(TQEntityTest, ReparentRefusesWhatWouldBreakTheTree)
{
    TQHandle a = TQEntity::create(root);
    TQHandle b = TQEntity::create(a);
    TQHandle c = TQEntity::create(b);
    TQHandleDependencyPair k = TQRecorder::attach(a);
    tqEntityUpdate();
    struct Case {
        TQHandle child, parent;
        const char* error;
    } cases[] = {
        {root, a, "TQEntity::reparent Cannot move the root entity"},
        {a, a, "TQEntity::reparent Cannot parent an entity to itself or its descendant"},
        {a, c, "TQEntity::reparent Cannot parent an entity to itself or its descendant"},
        {a, b, "TQEntity::reparent Cannot parent an entity to itself or its descendant"},
        {a, k.self, "Both parent and child must be entities"},
        {k.self, root, "Both parent and child must be entities"},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(tc.error, TQ_NATIVE_ERROR_TEXT(TQEntity::reparent(tc.child, tc.parent)));
        EXPECT_EQ(0, TQEntity::s_counts[1]);
        EXPECT_EQ(root, TQEntity(a).getDependency());
        EXPECT_EQ(nullptr, TQEntity::check());
    }
    // Moving a descendant up above its ancestor is fine.
    TQEntity::reparent(c, root);
    tqEntityUpdate();
    EXPECT_EQ(root, TQEntity(c).getDependency());
}

// ---------------------------------------------------------------- pools

TEST_F(TQEntityTest, CreateRefusesOnceTheSurvivorsWouldNotFitTheSettledPool)
{
    // The root plus every entity created since the last update must fit the
    // settled slots, or the next update would run them into the young pool.
    // A chain keeps every parent's list short, so the fill stays cheap.
    const int room = TQEntity::SETTLED_POOL_SIZE - 1;
    TQHandle parent = root;
    for (int i = 0; i < room; ++i) parent = TQEntity::create(parent);
    EXPECT_EQ("Exceeded entity count", TQ_NATIVE_ERROR_TEXT(TQEntity::create(root)));
    EXPECT_EQ(room, TQEntity::s_counts[1]);
    tqEntityUpdate();
    EXPECT_EQ(TQEntity::SETTLED_POOL_SIZE, TQEntity::s_counts[0]);
    EXPECT_EQ(0, TQEntity::s_counts[1]);
    EXPECT_EQ("Exceeded entity count", TQ_NATIVE_ERROR_TEXT(TQEntity::create(root)));

    // Deleting one makes room again once its record is gone.
    TQHandle last = TQEntity::s_handles[TQEntity::SETTLED_POOL_SIZE - 1];
    last.setStateSafe(TQHandle::DE1);
    tqEntityUpdate();
    tqEntityUpdate();
    TQHandle again = TQEntity::create(root);
    tqEntityUpdate();
    EXPECT_EQ(TQEntity::SETTLED_POOL_SIZE - 1, slot(again));
}

TEST_F(TQEntityTest, MovesRefuseWhenTheYoungPoolIsFull)
{
    TQHandle a = TQEntity::create(root);
    TQHandle b = TQEntity::create(root);
    TQHandle c = TQEntity::create(a);
    tqEntityUpdate();
    // Every move takes one young slot, even back and forth.
    for (int i = 0; i < TQEntity::YOUNG_POOL_SIZE / 2; ++i) {
        TQEntity::reparent(c, b);
        TQEntity::reparent(c, a);
    }
    EXPECT_EQ(TQEntity::YOUNG_POOL_SIZE, TQEntity::s_counts[1]);
    testing::internal::CaptureStdout();
    EXPECT_EQ("Exceeded entity count", TQ_NATIVE_ERROR_TEXT(TQEntity::reparent(c, b)));
    EXPECT_EQ("bombed out the young pool.. increase YOUNG_POOL_SIZE\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(a, TQEntity(c).getDependency());
    EXPECT_EQ(std::vector<TQHandle>{c}, tqListOf(a));
    EXPECT_EQ("Exceeded entity count", TQ_NATIVE_ERROR_TEXT(TQEntity::create(root)));
    testing::internal::CaptureStdout();
    EXPECT_EQ("Exceeded entity count", TQ_NATIVE_ERROR_TEXT(TQEntity::moveUp(slot(a))));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, TQEntity::check());

    EXPECT_EQ((TQUpdateCounts{1, 1, 3}), tqEntityUpdate());
    EXPECT_EQ(0, TQEntity::s_counts[1]);
    EXPECT_EQ(3, slot(c));
    TQEntity::reparent(c, b);
}

// ---------------------------------------------------------------- lists and notifications

TEST_F(TQEntityTest, MembersOfAListLearnOfEachOther)
{
    using N = TQRecordedNotification;
    TQHandle p = TQEntity::create(root);
    TQHandleDependencyPair k1 = TQRecorder::attach(p);
    TQHandleDependencyPair k2 = TQRecorder::attach(p);
    EXPECT_EQ((std::vector<N>{{k1.self, 3, k2.self}, {k2.self, 3, k1.self}}), TQRecorder::log());

    // A new child entity is announced to each member; what the members tell
    // the child means nothing to it.
    TQRecorder::log().clear();
    TQHandle c = TQEntity::create(p);
    EXPECT_EQ((std::vector<N>{{k1.self, 3, c}, {k2.self, 3, c}}), TQRecorder::log());
    EXPECT_EQ((std::vector<TQHandle>{k1.self, k2.self, c}), tqListOf(p));

    // Leaving is announced to those that stay.
    TQRecorder::log().clear();
    k1.setDependency(TQHandle::null);
    EXPECT_EQ((std::vector<N>{{k2.self, 4, k1.self}}), TQRecorder::log());
    EXPECT_EQ((std::vector<TQHandle>{k2.self, c}), tqListOf(p));

    // Re-parenting the child: the old parent's members see it leave, the
    // new parent's members see it come.
    TQHandle q = TQEntity::create(root);
    TQHandleDependencyPair k3 = TQRecorder::attach(q);
    TQRecorder::log().clear();
    TQEntity::reparent(c, q);
    EXPECT_EQ((std::vector<N>{{k2.self, 4, c}, {k3.self, 3, c}}), TQRecorder::log());

    // A handle announced twice is listed twice and removed with one detach.
    p.notify(TQEntity::NOTIFY_ATTACHED, k2.self);
    EXPECT_EQ((std::vector<TQHandle>{k2.self, k2.self}), tqListOf(p));
    p.notify(TQEntity::NOTIFY_DETACHED, k2.self);
    EXPECT_TRUE(tqListOf(p).empty());
}

TEST_F(TQEntityTest, CreateRefusesBadParentsBeforeAnythingChanges)
{
    TQHandle gone = TQEntity::create(root);
    tqEntityUpdate();
    gone.setStateSafe(TQHandle::DE1);
    tqEntityUpdate();
    tqEntityUpdate();
    TQHandleDependencyPair k = TQRecorder::attach(root);
    EXPECT_EQ("TQEntity::create Expecting an entity", TQ_NATIVE_ERROR_TEXT(TQEntity::create(k.self)));
    EXPECT_EQ("Failed to resolve handle. type: 2", TQ_NATIVE_ERROR_TEXT(TQEntity::create(gone)));
    EXPECT_EQ(0, TQEntity::s_counts[1]);
    EXPECT_EQ(nullptr, TQEntity::check());
}

// ---------------------------------------------------------------- deletion

TEST_F(TQEntityTest, RemoveAllChildrenDeletesOverTwoUpdates)
{
    TQHandle kept = TQEntity::create(root);
    TQEntity(kept).setPermanent(true);
    TQHandle editorKept = TQEntity::create(root);
    TQEntity(editorKept).setEditorPermanent(true);
    TQHandle z = TQEntity::create(root);
    TQHandle z1 = TQEntity::create(z);
    TQHandle onRoot = TQTimeline::create(root);
    TQHandle onZ1 = TQTimeline::create(z1);
    tqEntityUpdate();
    TQTimeline::update();

    auto frame = [] {
        tqEntityUpdate();
        TQTimeline::update();
    };
    TQEntity(root).removeAllChildren(false);
    EXPECT_EQ(TQHandle::DE1, z.getState());
    EXPECT_EQ(TQHandle::A, z1.getState());
    EXPECT_EQ(TQHandle::DE1, onRoot.getState());
    EXPECT_EQ(TQHandle::A, kept.getState());

    // First update: the removed entity is deleted and cuts its children
    // loose; they and the components follow in the same frame.
    frame();
    EXPECT_EQ(TQHandle::DE2, z.getState());
    EXPECT_EQ(TQHandle::DE2, z1.getState());
    EXPECT_EQ(TQHandle::null, TQEntity(z1).getDependency());
    EXPECT_EQ(TQHandle::DE2, onZ1.getState());
    EXPECT_EQ(TQHandle::DE2, onRoot.getState());
    EXPECT_EQ(2, TQTimeline::s_count);

    // Second update: every record in DE2 is released.
    frame();
    EXPECT_FALSE(z.isValid());
    EXPECT_FALSE(z1.isValid());
    EXPECT_FALSE(onRoot.isValid());
    EXPECT_FALSE(onZ1.isValid());
    EXPECT_EQ(0, TQTimeline::s_count);
    EXPECT_EQ(3, TQEntity::s_counts[0]);
    EXPECT_EQ((std::vector<TQHandle>{kept, editorKept}), tqListOf(root));

    // Including the permanent ones still spares the editor-permanent one.
    TQEntity(root).removeAllChildren(true);
    frame();
    frame();
    EXPECT_EQ((std::vector<TQHandle>{editorKept}), tqListOf(root));
    EXPECT_EQ(2, TQEntity::s_counts[0]);
}

TEST_F(TQEntityTest, DeletionWaitsForScriptReferences)
{
    TQHandle a = TQEntity::create(root);
    tqEntityUpdate();
    a.ref();
    a.setStateSafe(TQHandle::DE1);
    tqEntityUpdate();
    tqEntityUpdate();
    EXPECT_EQ(TQHandle::DE1, a.getState());
    EXPECT_TRUE(a.isValid());
    a.unref();
    tqEntityUpdate();
    tqEntityUpdate();
    EXPECT_FALSE(a.isValid());
    EXPECT_TRUE(tqListOf(root).empty());
}

// ---------------------------------------------------------------- transforms

TEST_F(TQEntityTest, WorldRotationAndTranslationComposeFromTheLocalValues)
{
    TQHandle p = TQEntity::create(root);
    TQHandle c = TQEntity::create(p);
    quat4 rp = quat4::axisAngle(vec3(0, 1, 0), HALF_PI);
    quat4 rc = quat4::axisAngle(vec3(1, 0, 0), HALF_PI);
    TQEntity(p).setRotation(rp);
    TQEntity(p).setTranslation(vec3(0, 5, 0));
    TQEntity(p).setScale(vec3(2, 2, 2));
    TQEntity(c).setRotation(rc);
    TQEntity(c).setTranslation(vec3(1, 0, 0));

    // Current before any update: p's scale and rotation take (1, 0, 0) to
    // (0, 0, -2).
    expectNear(vec3(0, 5, -2), TQEntity(c).getWorldTranslation());
    quat4 world = TQEntity(c).getWorldRotation();
    expectSameRotation(rp * rc, world);

    tqEntityUpdate();
    const mat4a& m = *TQEntity(c).getWorldMatrix();
    vec3 x = TQEntity(c).getXVector(), y = TQEntity(c).getYVector(), z = TQEntity(c).getZVector();
    expectSameRotation(world, normalize(quat4::createFromRotationMat3(normalize(x), normalize(y), normalize(z))));
    expectNear(vec3(0, 5, -2), vec3(m.m[12], m.m[13], m.m[14]));

    // The world setters read back what they were given.
    quat4 target = normalize(quat4(0.3f, -0.2f, 0.5f, 0.8f));
    TQEntity(c).setWorldRotation(target);
    expectSameRotation(target, TQEntity(c).getWorldRotation());
    TQEntity(c).setWorldTranslation(vec3(4, -1, 7));
    expectNear(vec3(4, -1, 7), TQEntity(c).getWorldTranslation());
    TQEntity(root).setWorldTranslation(vec3(0, 0, 0));
    expectNear(vec3(0, 0, 0), TQEntity(root).getWorldTranslation());
}

TEST_F(TQEntityTest, CurrentWorldMatrixFollowsAMovedParentForEverySibling)
{
    TQHandle p = TQEntity::create(root);
    TQHandle a = TQEntity::create(p);
    TQHandle b = TQEntity::create(p);
    TQEntity(a).setTranslation(vec3(1, 0, 0));
    TQEntity(b).setTranslation(vec3(0, 1, 0));
    tqEntityUpdate();
    tqEntityUpdate();
    EXPECT_EQ(0, dirty(p));

    TQEntity(p).setTranslation(vec3(10, 0, 0));
    mat4a wa = TQEntity(a).getCurrentWorldMatrix();
    EXPECT_EQ(11.0f, wa.m[12]);
    // The sibling shares the moved parent: it must not get its stale matrix.
    mat4a wb = TQEntity(b).getCurrentWorldMatrix();
    EXPECT_EQ(10.0f, wb.m[12]);
    EXPECT_EQ(1.0f, wb.m[13]);
    EXPECT_EQ(10.0f, TQEntity(b).getCurrentWorldMatrix().m[12]);
    // The parent's own cached matrix is left for the update.
    EXPECT_EQ(0.0f, TQEntity(p).getWorldMatrix()->m[12]);
    EXPECT_EQ(TQEntity::DIRTY_LOCAL_REBUILT, dirty(p));

    // The update still recomputes all three, then all is quiet again.
    EXPECT_EQ((TQUpdateCounts{0, 3, 3}), tqEntityUpdate());
    EXPECT_EQ(10.0f, TQEntity(p).getWorldMatrix()->m[12]);
    EXPECT_EQ(10.0f, TQEntity(b).getWorldMatrix()->m[12]);
    // With nothing changed it hands back the cached matrix.
    EXPECT_EQ(11.0f, TQEntity(a).getCurrentWorldMatrix().m[12]);
    EXPECT_EQ(0, dirty(a) & TQEntity::DIRTY_LOCAL_REBUILT);
}

TEST_F(TQEntityTest, LocatorTransformDropsTheScale)
{
    TQHandle e = TQEntity::create(root);
    tqEntityUpdate();
    mat4a rotation;
    rotation.rotation(quat4::axisAngle(vec3(0, 0, 1), HALF_PI));
    mat4a scale;
    scale.scale(vec3(2, 2, 2));
    mat4a m = rotation * scale;
    m.m[12] = 3;
    m.m[13] = 4;
    m.m[14] = 5;
    TQEntity(e).setLocatorTransform(m);
    expectNear(vec3(3, 4, 5), TQEntity(e).getTranslation());
    expectNear(vec3(1, 1, 1), TQEntity(e).getScale());
    quat4 r = TQEntity(e).getRotation();
    EXPECT_NEAR(1.0f, dot(r, r), 1e-5f);
    expectSameRotation(quat4::axisAngle(vec3(0, 0, 1), HALF_PI), r);
    EXPECT_EQ(TQEntity::DIRTY_LOCAL_CHANGED, dirty(e));
}

TEST_F(TQEntityTest, EditorFlags)
{
    TQHandle e = TQEntity::create(root);
    TQEntity entity(e);
    entity.setEditorIgnore(true);
    entity.setEditorDeferToParent(true);
    entity.setEditorPermanent(true);
    entity.setPermanent(true);
    EXPECT_TRUE(entity.getEditorIgnore());
    EXPECT_EQ(1 | 2 | 16 | 32, TQEntity::s_flags[*e]);
    const struct {
        int priority, bits;
    } priorities[] = {{-5, 0}, {0, 0}, {1, 4}, {2, 8}, {3, 12}, {9, 12}};
    for (const auto& p : priorities) {
        entity.setEditorPriority(p.priority);
        EXPECT_EQ(p.bits, TQEntity::s_flags[*e] & 12) << p.priority;
    }
    entity.setEditorIgnore(false);
    entity.setPermanent(false);
    EXPECT_EQ(2 | 12 | 16, TQEntity::s_flags[*e]);
}

TEST_F(TQEntityTest, ViewsRefuseOtherTypesAndStaleHandles)
{
    TQHandle e = TQEntity::create(root);
    TQHandleDependencyPair k = TQRecorder::attach(e);
    EXPECT_NE("<no error>", TQ_NATIVE_ERROR_TEXT(TQEntity view(k.self)));
    e.setStateSafe(TQHandle::DE1);
    tqEntityUpdate();
    tqEntityUpdate();
    EXPECT_EQ("attempting to dereference invalid handle (a) (" +
                  [&] { char b[16]; snprintf(b, sizeof b, "%x", (unsigned)e.raw_handle()); return std::string(b); }() + ")",
              TQ_NATIVE_ERROR_TEXT(TQEntity view(e)));
}

} // namespace
