#include "TQCamera.h"
#include "TQEngine.h"
#include "TQTimeline.h"
#include "support/TQTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include <cmath>

namespace {

const float PI = 3.14159265f;

void expectNear(const vec3& want, const vec3& got, float eps = 1e-4f)
{
    EXPECT_NEAR(want.x, got.x, eps);
    EXPECT_NEAR(want.y, got.y, eps);
    EXPECT_NEAR(want.z, got.z, eps);
}

class TQCameraTest : public ::testing::Test {
protected:
    void SetUp() override { world(1280, 720); }

    // A fresh world whose render size is w x h, with the root camera.
    void world(int w, int h)
    {
        TQEngine_configure(w, h, 0, ".");
        tqWorldInit();
        TQTimeline::init();
        root = TQEntity::getRoot();
        TQCamera::init(root);
        rootCamera = TQCamera::getActive();
    }

    // A camera on a new entity under the root, settled.
    TQHandle sceneCamera(TQHandle* entity = nullptr)
    {
        TQHandle e = TQEntity::create(root);
        if (entity) *entity = e;
        TQHandle c = TQCamera::create(e);
        frame();
        return c;
    }

    // Entities, then cameras, as the frame driver orders them.
    static void frame()
    {
        tqEntityUpdate();
        TQCamera::update();
        EXPECT_EQ(nullptr, TQCamera::check());
    }

    TQHandle root;
    TQHandle rootCamera;
};

// ---------------------------------------------------------------- frustum values

TEST_F(TQCameraTest, NewCameraTakesItsDefaultsFromTheWindow)
{
    const struct {
        int w, h;
        float aspect;
    } sizes[] = {{1280, 720, 1280.0f / 720.0f}, {720, 1280, 720.0f / 1280.0f}, {800, 800, 1.0f}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.w);
        world(s.w, s.h);
        TQCamera c(TQCamera::create(root));
        const TQCameraImp& e = *c.imp();
        EXPECT_NEAR(0.41421356f, e.nearHalfHeight, 1e-6f);
        EXPECT_NEAR(0.41421356f * s.aspect, e.nearHalfWidth, 1e-6f);
        EXPECT_FLOAT_EQ(s.w / 32.0f, e.orthoHalfWidth);
        EXPECT_FLOAT_EQ(s.h / 32.0f, e.orthoHalfHeight);
        EXPECT_EQ(1.0f, e.near);
        EXPECT_EQ(1000.0f, e.far);
        EXPECT_TRUE(c.isPerspective());
        EXPECT_EQ(1.0f, c.getExposure());
        EXPECT_EQ(0.5f, c.getBloomThreshold());
        EXPECT_EQ(0.125f, c.getBloomIntensity());
        EXPECT_EQ(4, TQCamera::getActive().getType());
    }
}

TEST_F(TQCameraTest, RootCameraReportsUnsetDistancesButProjectsWithItsDefaults)
{
    TQCamera c(rootCamera);
    EXPECT_EQ(0.0f, c.getNear());
    EXPECT_EQ(0.0f, c.getFar());
    mat4 want = mat4::createPerspective(c.getNearX(), c.getNearY(), 1.0f, 1000.0f);
    mat4 got = c.getProjectionMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(want[i], got[i]) << i;
    EXPECT_FLOAT_EQ(1000.0f * c.getNearX(), c.getFarX());
    EXPECT_FLOAT_EQ(1000.0f * c.getNearY(), c.getFarY());
    // Its own requests are never applied: the update does not visit it.
    c.setAutoFov(1.0f);
    TQCamera::update();
    EXPECT_FALSE(c.imp()->updated);
}

TEST_F(TQCameraTest, AutomaticSizesSpanTheShorterSide)
{
    const struct {
        int w, h;
        float nearX, nearY;     // auto field of view 1.0, near 2
        float orthoX, orthoY;   // auto orthographic size 10
    } cases[] = {
        {1280, 720, 2 * 0.54630249f * 1280 / 720, 2 * 0.54630249f, 5.0f * 1280 / 720, 5.0f},
        {720, 1280, 2 * 0.54630249f, 2 * 0.54630249f * 1280 / 720, 5.0f, 5.0f * 1280 / 720},
        {800, 800, 2 * 0.54630249f, 2 * 0.54630249f, 5.0f, 5.0f},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.w);
        world(tc.w, tc.h);
        TQCamera c(sceneCamera());
        c.setNear(2.0f);
        c.setFar(50.0f);
        c.setAutoFov(1.0f);
        float fov = c.imp()->fov;
        frame();
        EXPECT_NEAR(tc.nearX, c.getNearX(), 1e-5f);
        EXPECT_NEAR(tc.nearY, c.getNearY(), 1e-5f);
        // The automatic field of view leaves the requested angle alone.
        EXPECT_EQ(fov, c.imp()->fov);

        c.setOrthographic(true);
        c.setAutoOrthoSize(10.0f);
        frame();
        EXPECT_NEAR(tc.orthoX, c.getNearX(), 1e-5f);
        EXPECT_NEAR(tc.orthoY, c.getNearY(), 1e-5f);
        EXPECT_EQ(2.0f, c.imp()->orthoNear);
        EXPECT_EQ(50.0f, c.imp()->orthoFar);
    }
}

TEST_F(TQCameraTest, RequestedValuesDriveTheFrustum)
{
    TQCamera c(sceneCamera());
    c.setNear(0.5f);
    c.setFar(200.0f);
    c.setPerspectiveFrustum2(2.0f, PI / 2);
    frame();
    EXPECT_NEAR(0.5f, c.getNearY(), 1e-6f);
    EXPECT_NEAR(1.0f, c.getNearX(), 1e-6f);
    EXPECT_NEAR(400.0f, c.getFarX(), 1e-3f);
    EXPECT_EQ(0.5f, c.getNear());
    EXPECT_EQ(200.0f, c.getFar());

    c.setOrthographic(true);
    c.setOrthographicFrustum2(30.0f, 10.0f);
    frame();
    EXPECT_EQ(15.0f, c.getNearX());
    EXPECT_EQ(5.0f, c.getFarY());
    EXPECT_TRUE(c.getOrthographic());
    mat4 want = mat4::createOrthographic(-15.0f, 15.0f, 5.0f, -5.0f, 0.5f, 200.0f);
    mat4 got = c.getProjectionMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(want[i], got[i]) << i;
}

// A scene that sets only some of the values must not get a projection
// divided by zero: what was never set keeps create's default.
TEST_F(TQCameraTest, UnsetRequestsKeepTheDefaults)
{
    const struct {
        const char* name;
        bool nearFar, angle;
        float near, far;
    } cases[] = {
        {"nothing set", false, false, 1.0f, 1000.0f},
        {"near and far only", true, false, 0.25f, 90.0f},
        {"angle only", false, true, 1.0f, 1000.0f},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        world(1280, 720);
        TQCamera c(sceneCamera());
        if (tc.nearFar) {
            c.setNear(0.25f);
            c.setFar(90.0f);
        }
        if (tc.angle) c.setPerspectiveFrustum2(1.5f, 1.0f);
        frame();
        const TQCameraImp& e = *c.imp();
        EXPECT_EQ(tc.near, e.near);
        EXPECT_EQ(tc.far, e.far);
        EXPECT_GT(e.nearHalfHeight, 0.0f);
        EXPECT_GT(e.nearHalfWidth, 0.0f);
        mat4 p = c.getProjectionMatrix();
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(p[i])) << i;
        for (bool ortho : {true, false}) {
            c.setOrthographic(ortho);
            frame();
            p = c.getProjectionMatrix();
            for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(p[i])) << ortho << " " << i;
        }
    }
}

// ---------------------------------------------------------------- activation

TEST_F(TQCameraTest, DeactivationHandsTheRoleToTheHighestFlaggedCamera)
{
    TQHandle a = sceneCamera();
    TQHandle b = sceneCamera();
    TQCamera(a).setActive(true);
    EXPECT_EQ(a, TQCamera::getActive());
    TQCamera(a).setActive(false);
    EXPECT_EQ(rootCamera, TQCamera::getActive());

    TQCamera(a).setActive(true);
    TQCamera(b).setActive(true);
    EXPECT_EQ(b, TQCamera::getActive());
    // Deactivating a flagged camera that is not active still moves the role.
    TQCamera(a).setActive(true);
    EXPECT_EQ(a, TQCamera::getActive());
    TQCamera(b).setActive(false);
    EXPECT_EQ(a, TQCamera::getActive());
    TQCamera(b).setActive(true);
    TQCamera(a).setActive(true);
    TQCamera(a).setActive(false);
    EXPECT_EQ(b, TQCamera::getActive());
    // Unflagged: nothing happens.
    TQCamera(a).setActive(false);
    EXPECT_EQ(b, TQCamera::getActive());
}

TEST_F(TQCameraTest, UpdateReplacesAnActiveCameraThatStoppedBeingLive)
{
    TQHandle ea, eb;
    TQHandle a = sceneCamera(&ea);
    TQHandle b = sceneCamera(&eb);
    TQCamera(a).setActive(true);
    TQCamera(b).setActive(true);

    // b's entity disabled: the highest flagged camera updated this frame is a.
    eb.setStateSafe(TQHandle::D);
    frame();
    EXPECT_EQ(a, TQCamera::getActive());
    // b coming back does not take the role back by itself.
    eb.setStateSafe(TQHandle::A);
    frame();
    EXPECT_EQ(a, TQCamera::getActive());

    // a's entity deleted: a is dropped, b moves down and takes over.
    ea.setStateSafe(TQHandle::DE1);
    frame();
    frame();
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(2, TQCamera::s_count);
    EXPECT_EQ(1, *b);
    EXPECT_EQ(b, TQCamera::getActive());

    // No flagged camera was live: none is active and the root one serves.
    // (An inactive entity would not do: state I does not pass to components.)
    eb.setStateSafe(TQHandle::D);
    frame();
    EXPECT_EQ(TQHandle::null, TQCamera::s_active);
    EXPECT_EQ(rootCamera, TQCamera::getActive());
}

TEST_F(TQCameraTest, RootCameraOutlivesTheRemovalOfTheRootsChildren)
{
    TQHandle a = sceneCamera();
    TQCamera(a).setActive(true);
    TQEntity(root).removeAllChildren(false);
    frame();
    frame();
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(1, TQCamera::s_count);
    EXPECT_EQ(rootCamera, TQCamera::getActive());
    EXPECT_TRUE(rootCamera.isValid());
}

TEST_F(TQCameraTest, CreateRefusesBeforeAnythingChanges)
{
    EXPECT_EQ("Camera must be parented to an entity", TQ_NATIVE_ERROR_TEXT(TQCamera::create(rootCamera)));
    EXPECT_EQ(1, TQCamera::s_count);
    TQHandle e = TQEntity::create(root);
    while (TQCamera::s_count < TQCamera::MAX_CAMERAS) TQCamera::create(e);
    EXPECT_EQ("Exceeded camera count", TQ_NATIVE_ERROR_TEXT(TQCamera::create(e)));
    EXPECT_EQ(TQCamera::MAX_CAMERAS, TQCamera::s_count);
    frame();
}

// ---------------------------------------------------------------- rays and planes

TEST_F(TQCameraTest, PixelRaysGoThroughTheNearPlane)
{
    TQHandle e;
    TQCamera c(sceneCamera(&e));
    TQCamera(c.getHandle()).setActive(true);
    // Placed at (1, 2, 3), turned 90 degrees about y: it looks down -x.
    TQEntity(e).setTranslation(vec3(1, 2, 3));
    TQEntity(e).setRotation(quat4::axisAngle(vec3(0, 1, 0), PI / 2));
    frame();
    float hw = c.getNearX(), hh = c.getNearY();
    const struct {
        int px, py;
        vec3 local; // the near-plane point in camera space
    } cases[] = {
        {640, 360, vec3(0, 0, -1)},
        {0, 0, vec3(-hw, hh, -1)},
        {1280, 0, vec3(hw, hh, -1)},
        {0, 720, vec3(-hw, -hh, -1)},
        {1280, 720, vec3(hw, -hh, -1)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.px * 10000 + tc.py);
        vec3 origin, direction;
        ASSERT_TRUE(TQCamera::screenToRay(tc.px, tc.py, &origin, &direction));
        expectNear(vec3(1, 2, 3), origin);
        // Camera space to world: rotation about y by 90 degrees takes
        // (x, y, z) to (z, y, -x).
        vec3 want = normalize(vec3(tc.local.z, tc.local.y, -tc.local.x));
        expectNear(want, direction);
    }

    // Orthographic: origins spread over the view, directions all forward.
    c.setOrthographic(true);
    c.setOrthographicFrustum2(8.0f, 4.0f);
    vec3 origin, direction;
    c.normalizedToRay(1.0f, -1.0f, &origin, &direction);
    expectNear(vec3(1, 0, -1), origin);
    expectNear(vec3(-1, 0, 0), direction);
    c.normalizedToRay(0.0f, 0.0f, &origin, &direction);
    expectNear(vec3(1, 2, 3), origin);
    expectNear(vec3(-1, 0, 0), direction);
}

TEST_F(TQCameraTest, ScreenRayNeedsACamera)
{
    TQCamera::s_count = 0;
    TQCamera::s_active = TQHandle::null;
    vec3 origin(7, 7, 7), direction(7, 7, 7);
    EXPECT_FALSE(TQCamera::screenToRay(10, 10, &origin, &direction));
    expectNear(vec3(7, 7, 7), origin);
}

// Whether p lies inside all six planes.
bool inside(const plane3* planes, const vec3& p)
{
    for (int i = 0; i < 6; ++i)
        if (planes[i].distance(p) < 0.0f) return false;
    return true;
}

TEST_F(TQCameraTest, PerspectivePlanesEncloseTheViewVolume)
{
    TQHandle e;
    TQCamera c(sceneCamera(&e));
    c.setNear(1.0f);
    c.setFar(100.0f);
    c.setPerspectiveFrustum2(2.0f, PI / 2); // half sizes at distance d: 2d x d
    TQEntity(e).setTranslation(vec3(0, 0, 10));
    frame();
    plane3 planes[6];
    c.generateFrustumPlanes(planes);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(1.0f, length(planes[i].n), 1e-5f);
    const struct {
        vec3 p;
        bool in;
        int outsidePlane; // one plane the point is outside of, -1 for none
    } cases[] = {
        {vec3(0, 0, 5), true, -1},       // on the axis, 5 ahead
        {vec3(0, 0, -80), true, -1},     // 90 ahead
        {vec3(0, 0, 10.5f), false, 0},   // before the near plane
        {vec3(0, 0, 20), false, 0},      // behind the camera
        {vec3(0, 0, -95), false, 1},     // past the far plane
        {vec3(-21, 0, 0), false, 2},     // 10 ahead: the view is 20 either side
        {vec3(19, 0, 0), true, -1},
        {vec3(21, 0, 0), false, 3},
        {vec3(0, -11, 0), false, 4},
        {vec3(0, 11, 0), false, 5},
        {vec3(0, 9, 0), true, -1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.p.x * 1000 + tc.p.y * 100 + tc.p.z);
        EXPECT_EQ(tc.in, inside(planes, tc.p));
        if (tc.outsidePlane >= 0) {
            EXPECT_LT(planes[tc.outsidePlane].distance(tc.p), 0.0f);
        }
    }
}

TEST_F(TQCameraTest, OrthographicPlanesMatchTheProjection)
{
    TQHandle e;
    TQCamera c(sceneCamera(&e));
    c.setNear(2.0f);
    c.setFar(40.0f);
    c.setOrthographic(true);
    c.setOrthographicFrustum2(12.0f, 6.0f);
    TQEntity(e).setTranslation(vec3(50, -20, 5));
    TQEntity(e).setRotation(quat4::axisAngle(vec3(1, 0, 0), 0.3f));
    frame();
    plane3 planes[6];
    c.generateFrustumPlanes(planes);
    mat4 clip = c.getProjectionMatrix() * c.getViewMatrix();
    mat4a world = invert(c.getViewMatrix());
    // Points given in normalised device coordinates: the corners and face
    // centres of the clip volume lie on the planes, a little beyond them
    // outside, a little within inside.
    for (float x : {-1.0f, 0.0f, 1.0f})
        for (float y : {-1.0f, 0.0f, 1.0f})
            for (float z : {-1.0f, 0.0f, 1.0f}) {
                // Back from clip space to world: the orthographic projection is
                // affine, so solve through the camera frame directly.
                vec3 local(x * 6.0f, y * 3.0f, -(2.0f + (z + 1.0f) * 19.0f));
                vec3 p = world * local;
                vec4 q = clip * vec4(p.x, p.y, p.z, 1.0f);
                EXPECT_NEAR(x, q.x, 1e-4f);
                EXPECT_NEAR(y, q.y, 1e-4f);
                EXPECT_NEAR(z, q.z, 1e-4f);
                for (int i = 0; i < 6; ++i) EXPECT_GT(planes[i].distance(p), -1e-3f) << i;
                EXPECT_TRUE(inside(planes, world * (local * 0.999f + vec3(0, 0, -0.01f))));
                if (x != 0.0f) {
                    EXPECT_FALSE(inside(planes, world * (local + vec3(x * 0.01f, 0, 0))));
                }
                if (z != 0.0f) {
                    EXPECT_FALSE(inside(planes, world * (local + vec3(0, 0, -z * 0.01f))));
                }
            }
    // Every ray of an orthographic camera goes forward.
    vec3 forward = normalize((world * vec4(0, 0, -1, 0)).xyz());
    for (int px : {0, 333, 1280}) {
        TQCamera(c.getHandle()).setActive(true);
        vec3 origin, direction;
        TQCamera::screenToRay(px, 100, &origin, &direction);
        expectNear(forward, direction);
    }
}

TEST_F(TQCameraTest, ViewMatricesInvertTheEntityTransform)
{
    TQHandle e;
    TQCamera c(sceneCamera(&e));
    TQEntity(e).setTranslation(vec3(3, 0, 0));
    frame();
    EXPECT_NEAR(-3.0f, c.getViewMatrix().m[12], 1e-6f);
    expectNear(vec3(3, 0, 0), c.getPosition());
    TQEntity(e).setTranslation(vec3(5, 0, 0));
    EXPECT_NEAR(-3.0f, c.getViewMatrix().m[12], 1e-6f);
    EXPECT_NEAR(-5.0f, c.getCurrentViewMatrix().m[12], 1e-6f);
}

} // namespace
