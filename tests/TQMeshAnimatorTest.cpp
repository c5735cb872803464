// Clip sampling on the mesh and the mesh animator, with no worker threads
// (pose jobs run at once on the calling thread), on meshes written by
// tools/meshfile from tests/fixtures/meshes/animation/ and loaded without GL.
// The keyframes of the fixtures are chosen so that bone 0's x names the
// frame a pose came from (see parts/anim_clips.part).

#include "TQMeshAnimator.h"

#include "TQComponentTable.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQJobQueue.h"
#include "TQMesh.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "support/TQTestSupport.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

namespace {

const std::string kFixtures = std::string(TQ_BINARY_DIR) + "/fixtures/meshes";
const char* const kClipFiles[] = {"/animation/clips_v2.obj", "/animation/clips_v0.obj"};
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

int id(const char* name) { return TQStringMap::fetchId(name); }

// The angle about z, in degrees, of a unit quaternion turning about z only.
float zDegrees(const quat4& q) { return (float)(2.0 * std::atan2((double)q.z, (double)q.w) * 180.0 / M_PI); }

// The angles compared on the circle.
void expectDegrees(float got, float want, const std::string& what)
{
    float d = std::fmod(got - want + 540.0f, 360.0f) - 180.0f;
    EXPECT_NEAR(d, 0.0f, 1e-3) << what << ": " << got << " against " << want;
}

// The fixture's two bones at keyframe k, composed: bone 0 at (k, 0, 0) turned
// 5k degrees, bone 1 one unit up in bone 0's frame.
vec3 boneAt(int bone, float k)
{
    float rad = 5.0f * k * (float)M_PI / 180.0f;
    return bone == 0 ? vec3(k, 0, 0) : vec3(k - std::sin(rad), std::cos(rad), 0);
}

// A pose between composed keyframes f0 and f1 at frac: translations mixed,
// turns interpolated.
void expectFixturePose(const TRS* pose, int f0, int f1, float frac, const std::string& what)
{
    for (int b = 0; b < 2; ++b) {
        vec3 t = mix(boneAt(b, (float)f0), boneAt(b, (float)f1), frac);
        EXPECT_NEAR(pose[b].t.x, t.x, 1e-4) << what << " bone " << b;
        EXPECT_NEAR(pose[b].t.y, t.y, 1e-4) << what << " bone " << b;
        expectDegrees(zDegrees(pose[b].r), 5.0f * ((float)f0 * (1 - frac) + (float)f1 * frac), what);
        EXPECT_NEAR(pose[b].s.x, 1.0f, 1e-5) << what;
    }
}

class TQMeshAnimatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQResourceFile::setAssetFolder(kFixtures.c_str());
        TQHandle::init();
        TQStringMap::init();
        TQEntity::init();
        TQMesh::init();
        TQMesh::setUploadEnabled(false);
        TQMeshAnimator::init();
        TQJobQueue::init(0);
        TQEngine_setFlag(TQENGINE_DISABLE_INTERPOLATION, false);
        step(0.0f);
    }
    void TearDown() override
    {
        EXPECT_EQ(TQComponentTable_check(TQMeshAnimator::s_entries, TQMeshAnimator::s_count, &TQMeshAnimatorImp::pair),
                  nullptr);
        EXPECT_EQ(TQMesh::check(), nullptr);
        TQResourceFile::setAssetFolder(nullptr);
    }

    static void step(float dt)
    {
        TQEngineState_setDeltaTimes(dt, dt, 0.0f);
        TQMeshAnimator::update();
    }
    // An animator on a new entity with the mesh of `path` set.
    static TQMeshAnimator animated(const char* path, TQHandle* mesh = nullptr)
    {
        TQHandle m = TQMesh::load(path);
        EXPECT_NE(m, TQHandle::null) << path;
        if (mesh) *mesh = m;
        TQMeshAnimator a(TQMeshAnimator::create(TQEntity::create(TQEntity::getRoot())));
        a.setMesh(m);
        return a;
    }
    static TQMeshAnimatorClipState& entry(TQMeshAnimator& a, const char* clip)
    {
        int i = TQMeshAnimator::getClipIndex(a.getIndex(), id(clip), false);
        EXPECT_GE(i, 0) << clip;
        return a.record().state.entries[i < 0 ? 0 : i];
    }
    static const TRS* lastPose(TQMeshAnimator& a) { return a.record().bonesLastTrs; }
};

} // namespace

// ---------------------------------------------------------------------------
// Sampling

TEST_F(TQMeshAnimatorTest, SamplingComposesThenInterpolatesAndStaysInsideTheClip)
{
    struct Row {
        const char* clip;
        float time;
        bool looped;
        bool stepping; // engine flag 1024
        int f0, f1; // the keyframes mixed
        float frac;
    };
    const Row rows[] = {
        {"walk", 0.0f, false, false, 0, 0, 0},
        {"walk", 0.25f, false, false, 2, 3, 0.5f},  // 10 fps: frames 2 and 3 at 0.5
        {"walk", 0.35f, true, false, 3, 0, 0.5f},   // frame 3 back to frame 0
        {"walk", 0.35f, false, false, 3, 3, 0},     // held on the last frame
        {"walk", 0.25f, false, true, 2, 2, 0},      // stepping: frame 2
        {"walk", -1.0f, true, false, 0, 0, 0},      // a negative time samples frame 0
        {"idle", 0.5f, false, false, 15, 15, 0},
        // Times and rates scripts can set that once left the clip's frames.
        {"walk", kInf, false, false, 3, 3, 0},
        {"walk", kInf, true, false, 0, 0, 0},
        {"walk", -kInf, true, false, 0, 0, 0},
        {"walk", kNaN, false, false, 0, 0, 0},
        {"walk", kNaN, true, false, 0, 0, 0},
        {"walk", 1e30f, false, false, 3, 3, 0},
        {"walk", 1e30f, true, false, 0, 0, 0},
        {"walk", 3e8f, false, false, 3, 3, 0},
        {"backwards", 0.5f, true, false, 0, 0, 0},  // -30 fps
        {"backwards", 0.5f, false, false, 0, 0, 0},
        {"frozen", 10.0f, true, false, 0, 0, 0},    // 0 fps
    };
    for (const char* file : kClipFiles) {
        TQMesh mesh(TQMesh::load(file));
        for (const Row& row : rows) {
            TRS pose[2], next[2];
            TQEngine_setFlag(TQENGINE_DISABLE_INTERPOLATION, row.stepping);
            mesh.getBonesPreMultiplied(id(row.clip), row.time, row.looped, pose, next);
            expectFixturePose(pose, row.f0, row.f1, row.frac,
                              std::string(file) + " " + row.clip + " at " + std::to_string(row.time) +
                                  (row.looped ? " looped" : ""));
        }
        TQEngine_setFlag(TQENGINE_DISABLE_INTERPOLATION, false);
    }
}

// Stored with each child before its parent, the chain still composes from the
// root down.
TEST_F(TQMeshAnimatorTest, AChainStoredChildrenFirstComposesParentFirst)
{
    TQMesh mesh(TQMesh::load("/animation/unordered.obj"));
    TRS pose[3], next[3];
    mesh.getBonesPreMultiplied(id("idle"), 0.0f, false, pose, next);
    struct Want {
        int bone;
        float x, y, degrees;
    };
    const Want want[] = {{1, 1, 0, 90}, {2, 1, 1, 180}, {0, 0, 1, -90}};
    for (const Want& w : want) {
        EXPECT_NEAR(pose[w.bone].t.x, w.x, 1e-5) << w.bone;
        EXPECT_NEAR(pose[w.bone].t.y, w.y, 1e-5) << w.bone;
        expectDegrees(zDegrees(pose[w.bone].r), w.degrees, std::to_string(w.bone));
    }
    // A skeleton stored in order keeps the plain index order.
    EXPECT_EQ(TQMesh(TQMesh::load(kClipFiles[0])).record().boneOrder, nullptr);
}

TEST_F(TQMeshAnimatorTest, ClipQueriesOnTheMesh)
{
    TQMesh mesh(TQMesh::load(kClipFiles[0]));
    EXPECT_TRUE(mesh.hasClip(id("long")));
    EXPECT_FALSE(mesh.hasClip(id("run")));
    EXPECT_EQ(mesh.getClipFPS(id("walk")), 10);
    EXPECT_EQ(mesh.getClipFrameCount(id("long")), 31);
    TRS pose[2], next[2];
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(mesh.getClipFPS(id("run"))), "Couldn't find clip.");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(mesh.getClipFrameCount(id("run"))), "Couldn't find clip.");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(mesh.getBonesPreMultiplied(id("run"), 0, false, pose, next)),
              "Couldn't find appropriate clip.");
}

// ---------------------------------------------------------------------------
// The table and the properties

TEST_F(TQMeshAnimatorTest, CreateSetMeshAndHandlesRefuseWhatTheyCannotTake)
{
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMeshAnimator::create(TQHandle::null)), "Can only add mesh animators to entities");
    TQHandle mesh = TQMesh::load(kClipFiles[0]);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMeshAnimator::create(mesh)), "Can only add mesh animators to entities");

    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    TQHandle h = TQMeshAnimator::create(entity);
    TQMeshAnimator a(h);
    EXPECT_EQ(a.getDependency(), entity);
    EXPECT_EQ(a.getRevision(), -1);
    EXPECT_EQ(a.getBones(), nullptr);

    TQHandle texture = TQHandle::alloc(TQHandle::TYPE_TEXTURE, 0);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(a.setMesh(texture)), "Expecting a mesh");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMeshAnimator{texture}),
              "Expecting a mesh animator handle (" + [&] {
                  char t[16];
                  snprintf(t, sizeof(t), "%x", (unsigned)texture.raw_handle());
                  return std::string(t);
              }() + ")");

    a.setMesh(mesh);
    EXPECT_EQ(TQMesh(mesh).record().refCount, 1);
    step(0.1f);
    EXPECT_EQ(a.getRevision(), 0);
    EXPECT_EQ(a.getBoneCount(), 2);
    a.setMesh(TQHandle::null);
    EXPECT_EQ(TQMesh(mesh).record().refCount, 0);
    EXPECT_EQ(a.record().state.entryCount, 0);
    EXPECT_EQ(a.getRevision(), -1);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(a.nativeCallback(TQMeshAnimator::OP_PLAY, "walk", 0, 0, 0)),
              "TQMeshAnimator No mesh assigned");

    // Deleting the entity releases the animator and its mesh reference.
    a.setMesh(mesh);
    entity.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 2; ++i) {
        int rebuilt, concatenated, active;
        TQEntity::update(&rebuilt, &concatenated, &active);
        step(0.0f);
    }
    EXPECT_EQ(TQMeshAnimator::s_count, 0);
    EXPECT_EQ(TQMesh(mesh).record().refCount, 0);
}

TEST_F(TQMeshAnimatorTest, TheTableHoldsAThousandAndTwentyFourAnimators)
{
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    for (int i = 0; i < TQMeshAnimator::MAX_MESH_ANIMATORS; ++i) TQMeshAnimator::create(entity);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMeshAnimator::create(entity)), "Exceeded max mesh animators");
}

TEST_F(TQMeshAnimatorTest, TheClipListJoinsTheNamesInClipOrder)
{
    TQMeshAnimator a = animated(kClipFiles[0]);
    EXPECT_STREQ(a.getClips(), "walk,idle,long,flipA,flipB,backwards,frozen");
    TQMeshAnimator none = animated("/plain.obj");
    EXPECT_STREQ(none.getClips(), "");
    // A name that fills its 64-byte field leaves no room for a terminator in
    // 64 bytes per clip: the list is sized from the names.
    TQMeshAnimator full = animated("/full_names.obj");
    EXPECT_EQ(std::string(full.getClips()),
              std::string("clip_with_a_name_of_seventy_characters_that_does_not_fit_in_its_field_64").substr(0, 64));
}

// ---------------------------------------------------------------------------
// The default clip

TEST_F(TQMeshAnimatorTest, TheDefaultClipStartsAtTheFirstUpdate)
{
    struct Row {
        const char* defaultName; // null: none set
        bool looped;
        const char* started;
        bool startedLooped;
    };
    const Row rows[] = {
        {nullptr, true, "idle", false},  // idle when no default is set
        {"run", true, "walk", false},    // absent: the first clip, not looped
        {"long", true, "long", true},
        {"long", false, "long", false},
    };
    for (const Row& row : rows) {
        TQMeshAnimator a = animated(kClipFiles[0]);
        if (row.defaultName) a.setDefaultAnimation(row.defaultName);
        a.setDefaultAnimationLooped(row.looped);
        EXPECT_EQ(a.record().state.entryCount, 0);
        step(0.0f);
        ASSERT_EQ(a.record().state.entryCount, 1) << row.started;
        const TQMeshAnimatorClipState& c = a.record().state.entries[0];
        EXPECT_EQ(c.clipId, id(row.started));
        EXPECT_TRUE(c.active);
        EXPECT_EQ(c.looped != 0, row.startedLooped) << row.started;
        EXPECT_EQ(a.getRevision(), 0);
    }
}

// ---------------------------------------------------------------------------
// The script operations

TEST_F(TQMeshAnimatorTest, OperationResults)
{
    TQMeshAnimator a = animated(kClipFiles[0]);
    auto op = [&](int code, const char* clip, int flag = 0, double x = 0, double y = 0) {
        return a.nativeCallback(code, clip, flag, x, y);
    };
    op(TQMeshAnimator::OP_SET_LOOPED, "long", 1);
    EXPECT_EQ(op(TQMeshAnimator::OP_FRAME_COUNT, "long"), 30);
    EXPECT_EQ(op(TQMeshAnimator::OP_FRAME_COUNT, "idle"), 30);
    EXPECT_EQ(op(TQMeshAnimator::OP_FRAME_COUNT, "walk"), 4);
    EXPECT_EQ(op(TQMeshAnimator::OP_FPS, "walk"), 10);
    EXPECT_EQ(op(TQMeshAnimator::OP_HAS_CLIP, "walk"), 1);
    EXPECT_EQ(op(TQMeshAnimator::OP_HAS_CLIP, "run"), 0);
    EXPECT_EQ(op(TQMeshAnimator::OP_NOTHING, "walk"), 0);

    // Is playing, on idle (30 frames at 30 fps, started by default).
    struct Row {
        float time;
        bool looped;
        int playing;
    };
    const Row rows[] = {{0.0f, false, 1}, {0.999f, false, 1}, {1.0f, false, 0}, {5.0f, false, 0}, {1.0f, true, 1},
                        {500.0f, true, 1}};
    for (const Row& row : rows) {
        op(TQMeshAnimator::OP_SET_TIME, "idle", 0, row.time);
        op(TQMeshAnimator::OP_SET_LOOPED, "idle", row.looped);
        EXPECT_EQ(op(TQMeshAnimator::OP_IS_PLAYING, "idle"), row.playing) << row.time;
    }
    EXPECT_EQ(op(TQMeshAnimator::OP_IS_PLAYING, "walk"), 0); // an entry, never played

    const struct {
        int code;
        const char* clip;
        const char* error;
    } errors[] = {
        {TQMeshAnimator::OP_PLAY, "", "Can't pass null clip"},
        {TQMeshAnimator::OP_PLAY, "run", "TQMeshAnimator Clip not found: 'run'"},
        {13, "walk", "Invalid op: 13\n"},
        {-1, "walk", "Invalid op: -1\n"},
        {13, "run", "TQMeshAnimator Clip not found: 'run'"},
    };
    for (const auto& e : errors) EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(op(e.code, e.clip)), e.error) << e.code;
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(a.play(id("run"), true)), "TQMeshAnimator Clip not found 'run'");

    // The queue fills to 32 and ops 0, 2 and 4 empty it.
    for (int i = 0; i < 40; ++i) op(TQMeshAnimator::OP_QUEUE, "walk", 0, 0.5);
    EXPECT_EQ(a.record().state.queueCount, 32);
    EXPECT_EQ(a.record().state.queue[31].time, 0.5f);
    op(TQMeshAnimator::OP_PLAY, "walk", 1);
    EXPECT_EQ(a.record().state.queueCount, 0);

    // Stop with no name stops every entry.
    op(TQMeshAnimator::OP_STOP, "");
    for (int i = 0; i < a.record().state.entryCount; ++i) {
        EXPECT_FALSE(a.record().state.entries[i].active);
        EXPECT_EQ(a.record().state.entries[i].weight, 0.0f);
    }
}

TEST_F(TQMeshAnimatorTest, PlayExclusiveOrAlongside)
{
    TQMeshAnimator a = animated(kClipFiles[0]);
    step(0.5f); // idle starts, and moves in the same update
    EXPECT_FLOAT_EQ(entry(a, "idle").time, 0.5f);
    a.nativeCallback(TQMeshAnimator::OP_PLAY, "walk", 1, 0, 0);
    EXPECT_TRUE(entry(a, "idle").active);
    EXPECT_FLOAT_EQ(entry(a, "idle").time, 0.5f);
    EXPECT_TRUE(entry(a, "walk").active);
    a.nativeCallback(TQMeshAnimator::OP_PLAY, "walk", 1, 0, 0); // already active: unchanged
    a.nativeCallback(TQMeshAnimator::OP_PLAY, "long", 0, 0, 0);
    EXPECT_FALSE(entry(a, "idle").active);
    EXPECT_EQ(entry(a, "idle").time, 0.0f);
    EXPECT_FALSE(entry(a, "walk").active);
    EXPECT_TRUE(entry(a, "long").active);
}

TEST_F(TQMeshAnimatorTest, TheThirtyThirdClipIsRefused)
{
    TQMeshAnimator a = animated(kClipFiles[0]);
    for (int i = 0; i < TQMeshAnimatorState::MAX_ENTRIES; ++i)
        EXPECT_EQ(TQMeshAnimator::getClipIndex(a.getIndex(), 1000 + i, true), i);
    EXPECT_EQ(TQMeshAnimator::getClipIndex(a.getIndex(), 1005, true), 5);
    EXPECT_EQ(TQMeshAnimator::getClipIndex(a.getIndex(), 2000, false), -1);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMeshAnimator::getClipIndex(a.getIndex(), 2000, true)),
              "TQMeshAnimator Too many active clips");
    EXPECT_EQ(a.record().state.entryCount, 32);
}

// Idle plays; a cross-fade to walk over 0.5 s restarts walk from weight 0 and
// fades idle out to a stop; a second cross-fade half-way leaves idle's fade
// as it was.
TEST_F(TQMeshAnimatorTest, CrossFadeOverHalfASecond)
{
    TQMeshAnimator a = animated(kClipFiles[0]);
    step(0.0f);
    step(0.1f);
    a.nativeCallback(TQMeshAnimator::OP_PLAY, "walk", 1, 0, 0);
    a.nativeCallback(TQMeshAnimator::OP_SET_TIME, "walk", 0, 0.3, 0);
    a.nativeCallback(TQMeshAnimator::OP_STOP, "walk", 0, 0, 0);
    a.nativeCallback(TQMeshAnimator::OP_CROSS_FADE, "walk", 0, 0.5, 0);
    EXPECT_TRUE(entry(a, "walk").active);
    EXPECT_EQ(entry(a, "walk").weight, 0.0f);
    EXPECT_EQ(entry(a, "walk").time, 0.0f);
    EXPECT_EQ(entry(a, "idle").fadeMode, TQMeshAnimator::FADE_AND_STOP);

    step(0.25f);
    EXPECT_FLOAT_EQ(entry(a, "walk").weight, 0.5f);
    EXPECT_FLOAT_EQ(entry(a, "idle").weight, 0.5f);
    EXPECT_TRUE(entry(a, "idle").active);

    a.nativeCallback(TQMeshAnimator::OP_CROSS_FADE, "long", 0, 2.0, 0);
    EXPECT_FLOAT_EQ(entry(a, "idle").fadeDuration, 0.5f);
    EXPECT_FLOAT_EQ(entry(a, "idle").fadeElapsed, 0.25f);
    EXPECT_FLOAT_EQ(entry(a, "walk").fadeDuration, 2.0f);

    step(0.25f);
    const TQMeshAnimatorClipState& idle = entry(a, "idle");
    EXPECT_FALSE(idle.active);
    EXPECT_EQ(idle.time, 0.0f);
    EXPECT_EQ(idle.fadeMode, TQMeshAnimator::FADE_NONE);
    EXPECT_FLOAT_EQ(idle.weight, 0.0f);
}

// Weights 2 and 2 blend half and half; a lone weight of 0.3 gives its clip's
// full pose; the matrices are the pose times the inverse bind pose.
TEST_F(TQMeshAnimatorTest, WeightsBlendNormalised)
{
    for (const char* file : kClipFiles) {
        TQMeshAnimator a = animated(file);
        step(0.0f); // idle at frame 0
        a.nativeCallback(TQMeshAnimator::OP_PLAY, "walk", 1, 0, 0);
        a.nativeCallback(TQMeshAnimator::OP_SET_TIME, "walk", 0, 0.5, 0); // held at frame 3
        entry(a, "idle").weight = 2.0f;
        entry(a, "walk").weight = 2.0f;
        step(0.0f);
        expectFixturePose(lastPose(a), 0, 3, 0.5f, std::string(file) + " 2 and 2");
        const mat4a* bones = a.getBones();
        EXPECT_NEAR(bones[0].m[12], 1.5f, 1e-4);
        // Bone 1 is bound one unit up, so its matrix takes the bind pose's
        // (0, 1, 0) to where the pose puts the bone.
        vec3 bound = bones[1] * vec3(0, 1, 0);
        vec3 posed = lastPose(a)[1].t;
        EXPECT_NEAR(bound.x, posed.x, 1e-5);
        EXPECT_NEAR(bound.y, posed.y, 1e-5);
        EXPECT_NEAR(bones[1].m[0], std::cos(7.5f * (float)M_PI / 180.0f), 1e-4);

        a.nativeCallback(TQMeshAnimator::OP_STOP, "idle", 0, 0, 0);
        entry(a, "walk").weight = 0.3f;
        step(0.0f);
        expectFixturePose(lastPose(a), 3, 3, 0, std::string(file) + " lone 0.3");
    }
}

TEST_F(TQMeshAnimatorTest, ARotationInTheOtherHemisphereIsAddedNegated)
{
    TQMeshAnimator a = animated(kClipFiles[0]);
    a.nativeCallback(TQMeshAnimator::OP_PLAY, "flipA", 0, 0, 0);
    a.nativeCallback(TQMeshAnimator::OP_PLAY, "flipB", 1, 0, 0);
    step(0.0f);
    // Unturned and a quarter turn written as -q: half way is an eighth turn.
    EXPECT_NEAR(zDegrees(lastPose(a)[0].r), 45.0f, 1e-3);
}

TEST_F(TQMeshAnimatorTest, TheRevisionMovesOnlyWhenThePoseChanges)
{
    TQMeshAnimator a = animated(kClipFiles[0]);
    step(0.0f);
    EXPECT_EQ(a.getRevision(), 0);
    a.nativeCallback(TQMeshAnimator::OP_SET_SPEED, "idle", 0, 0.0, 0);
    step(0.1f);
    step(0.1f);
    EXPECT_EQ(a.getRevision(), 0);
    a.nativeCallback(TQMeshAnimator::OP_SET_TIME, "idle", 0, 0.5, 0);
    step(0.1f);
    EXPECT_EQ(a.getRevision(), 1);
    a.nativeCallback(TQMeshAnimator::OP_SET_SPEED, "idle", 0, 1.0, 0);
    step(0.1f);
    EXPECT_EQ(a.getRevision(), 2);
}

// ---------------------------------------------------------------------------
// Inputs that once broke the pose

TEST_F(TQMeshAnimatorTest, AFadeWithoutDurationEndsAtOnceAtItsTarget)
{
    for (float duration : {0.0f, -1.0f, kNaN}) {
        for (float dt : {0.0f, 0.1f}) {
            TQMeshAnimator a = animated(kClipFiles[0]);
            step(0.0f);
            a.nativeCallback(TQMeshAnimator::OP_PLAY, "walk", 1, 0, 0);
            a.nativeCallback(TQMeshAnimator::OP_FADE, "walk", 0, 0.4, duration);
            a.nativeCallback(TQMeshAnimator::OP_CROSS_FADE, "long", 0, duration, 0);
            step(dt);
            std::string what = "duration " + std::to_string(duration) + " dt " + std::to_string(dt);
            EXPECT_EQ(entry(a, "long").weight, 1.0f) << what;
            EXPECT_TRUE(entry(a, "long").active) << what;
            EXPECT_EQ(entry(a, "long").fadeMode, TQMeshAnimator::FADE_NONE) << what;
            for (const char* out : {"walk", "idle"}) {
                EXPECT_EQ(entry(a, out).weight, 0.0f) << what << " " << out;
                EXPECT_FALSE(entry(a, out).active) << what << " " << out;
                EXPECT_EQ(entry(a, out).time, 0.0f) << what << " " << out;
            }
            EXPECT_FALSE(std::isnan(lastPose(a)[0].r.w)) << what;
        }
    }
}

// With no active entry (or weights summing to nothing) the bind pose is
// published once, then nothing until a clip plays again.
TEST_F(TQMeshAnimatorTest, NothingToBlendPublishesTheBindPoseOnce)
{
    for (bool zeroWeights : {false, true}) {
        TQMeshAnimator a = animated(kClipFiles[0]);
        step(0.1f);
        step(0.1f);
        int before = a.getRevision();
        if (zeroWeights) entry(a, "idle").weight = 0.0f;
        else a.nativeCallback(TQMeshAnimator::OP_STOP, "", 0, 0, 0);
        step(0.1f);
        EXPECT_EQ(a.getRevision(), before + 1);
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < 16; ++i) EXPECT_EQ(a.getBones()[b].m[i], (i % 5 == 0) ? 1.0f : 0.0f);
        step(0.1f);
        step(0.1f);
        EXPECT_EQ(a.getRevision(), before + 1);
        a.nativeCallback(TQMeshAnimator::OP_PLAY, "walk", 0, 0, 0);
        step(0.0f);
        EXPECT_EQ(a.getRevision(), before + 2);
        EXPECT_EQ(a.getBones()[0].m[12], 0.0f);
        a.nativeCallback(TQMeshAnimator::OP_SET_TIME, "walk", 0, 0.2, 0);
        step(0.0f);
        EXPECT_EQ(a.getRevision(), before + 3);
        EXPECT_NEAR(a.getBones()[0].m[12], 2.0f, 1e-5);
    }
}

// A reload that drops the clip an entry plays retires the entry before any
// job could sample it.
TEST_F(TQMeshAnimatorTest, AReloadThatDropsAPlayingClipRetiresItsEntry)
{
    const std::string folder = std::string(TQ_BINARY_DIR) + "/tests/animator_reload";
    std::filesystem::create_directories(folder);
    auto copy = [&](const char* from) {
        std::filesystem::copy_file(kFixtures + from, folder + "/m.obj", std::filesystem::copy_options::overwrite_existing);
    };
    copy(kClipFiles[0]);
    TQResourceFile::setAssetFolder(folder.c_str());
    TQHandle mesh;
    TQMeshAnimator a = animated("/m.obj", &mesh);
    a.nativeCallback(TQMeshAnimator::OP_PLAY, "walk", 1, 0, 0);
    step(0.1f);
    copy("/animation/unordered.obj");
    TQMesh::reloadCallback(mesh, "/m.obj");
    step(0.1f);
    EXPECT_FALSE(entry(a, "walk").active);
    EXPECT_TRUE(entry(a, "idle").active); // the reloaded mesh has idle
    EXPECT_EQ(a.getBoneCount(), 3);
    EXPECT_EQ(a.getRevision(), 0);
    EXPECT_NEAR(lastPose(a)[0].t.y, 1.0f, 1e-5);
}
