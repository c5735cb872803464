/*
 * Keeps cameras in a fixed table, with the root camera at entry 0, and turns their settings and
 * the render size into frustum half extents. Calls such as setNear store a request and run
 * updateSettings, which derives the extents; update runs it again each frame for active cameras
 * after entry 0. The projection, planes and rays are built from those extents, and the placement
 * comes from the world matrix of the entity each camera depends on. s_active names the camera in
 * use, and getActive falls back to entry 0 when it is null.
 */
#include "TQCamera.h"

#include "TQComponentTable.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "tqvm/TQNativeError.h"

#include <cmath>

namespace {

constexpr float DEFAULT_NEAR = 1.0f;
constexpr float DEFAULT_FAR = 1000.0f;
constexpr float DEFAULT_FOV = 0.7853982f; // pi / 4

float renderWidth() { return (float)TQEngine_getWidth(); }
float renderHeight() { return (float)TQEngine_getHeight(); }

// The near-plane half extent of a field of view; the tangent runs in double.
float halfExtent(float angle, float near) { return (float)std::tan((double)(angle / 2.0f)) * near; }

// The highest-index camera with activeFlag set and, when `updatedOnly`, found
// active by this frame's update; null for none.
TQHandle findFlaggedCamera(bool updatedOnly)
{
    for (int i = TQCamera::s_count - 1; i >= 0; --i) {
        const TQCameraImp& e = TQCamera::s_entries[i];
        if (e.activeFlag && (!updatedOnly || e.updated)) return e.pair.self;
    }
    return TQHandle::null;
}

} // namespace

// ---------------------------------------------------------------- table

TQCameraImp TQCamera::s_entries[MAX_CAMERAS];
int TQCamera::s_count = 0;
TQHandle TQCamera::s_active;

// ---------------------------------------------------------------- init

void TQCamera::init(TQHandle root)
{
    // Cleared first so that create places this camera at entry 0, the one update skips and
    // getActive falls back to.
    s_count = 0;
    s_active = TQHandle::null;
    TQHandle camera = create(root);
    s_active = camera;
    TQCamera(camera).setActive(true);
}

// ---------------------------------------------------------------- update

// The owner update walk from record 1: entry 0, the root camera, is never
// updated, moved or removed. `updated` records whether this frame's walk
// found a camera active, for the hand-over of the active role below.
void TQCamera::update()
{
    TQComponentTable_update(
        s_entries, s_count, &TQCameraImp::pair, 1, TQComponentTable_nothing(),
        [](TQCameraImp& e, int) {
            // Recomputed every frame, so a change of render size reaches the automatic sizes
            // without any setter being called.
            TQCamera(&e).updateSettings();
            e.updated = true;
        },
        [](TQCameraImp& e, int) { e.updated = false; });
    // The active camera was released (its handle is stale now) or found not
    // active. A camera that was switched off does not take the role back by
    // itself when it comes back; only one that is flagged and live this frame
    // can.
    if (s_active == TQHandle::null || s_count == 0 || s_active == s_entries[0].pair.self) return;
    // Validity is tested first, because only a live handle may be used as an index into the table.
    // If no camera qualifies, the role becomes null and getActive answers with the root camera.
    if (!s_active.isValid() || !s_entries[*s_active].updated) s_active = findFlaggedCamera(true);
}

// ---------------------------------------------------------------- operations

TQHandle TQCamera::create(TQHandle entity)
{
    if (entity.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("Camera must be parented to an entity");
    if (s_count >= MAX_CAMERAS) TQ_RAISE("Exceeded camera count");
    // A stale entity would stay in the pair and make every later update
    // raise; refuse it before anything changes.
    entity.refresh();

    // Counted only after the refusals above, so a create that raises leaves the table as it was.
    int index = s_count++;
    TQCameraImp& e = s_entries[index];
    // Wipes the requests and flags of a camera that used this entry earlier.
    e = TQCameraImp();
    e.pair.init(TQHandle::TYPE_CAMERA, index);
    e.exposure = 1.0f;
    e.bloomThreshold = 0.5f;
    e.bloomIntensity = 0.125f;
    TQCamera camera(&e);
    float w = renderWidth();
    float h = renderHeight();
    camera.setPerspectiveFrustum(w / h, DEFAULT_NEAR, DEFAULT_FAR, DEFAULT_FOV);
    // The default box is a sixteenth of the render size: 1920 by 1080 gives 120 by 67.5 units,
    // stored as halves of 60 and 33.75.
    camera.setOrthographicFrustum(DEFAULT_NEAR, DEFAULT_FAR, w * 0.25f * 0.25f, h * 0.25f * 0.25f);
    e.orthographic = false;
    e.pair.setDependency(entity);
    return e.pair.self;
}

TQHandle TQCamera::getActive()
{
    if (s_active != TQHandle::null) return s_active;
    return s_count > 0 ? s_entries[0].pair.self : TQHandle::null;
}

// Does nothing because update reads the render size afresh.
void TQCamera::resizeOccurred() {}

bool TQCamera::screenToRay(int x, int y, vec3* origin, vec3* direction)
{
    TQHandle active = getActive();
    if (active == TQHandle::null) return false;
    // Maps pixels to -1..1. At a width of 800, x = 0 gives -1, 400 gives 0 and 800 gives 1. The y
    // value is negated because rows count downwards: at a height of 600, y = 150 gives 0.5, above
    // the centre.
    float nx = (float)x / renderWidth() * 2.0f - 1.0f;
    float ny = -((float)y / renderHeight() * 2.0f - 1.0f);
    TQCamera(active).normalizedToRay(nx, ny, origin, direction);
    return true;
}

TQCamera::TQCamera(TQHandle handle)
    : m_imp(&s_entries[handle.resolveAs(TQHandle::TYPE_CAMERA, "Expecting a camera handle")])
{
}

void TQCamera::setActive(bool active)
{
    if (active) {
        s_active = m_imp->pair.self;
        m_imp->activeFlag = true;
        return;
    }
    if (!m_imp->activeFlag) return;
    // Cleared before the search, or this camera could be picked again. The search ignores
    // `updated`, which is known only from the last walk, so a camera flagged since then can take
    // the role at once. The root camera, flagged by init, comes last in the search.
    m_imp->activeFlag = false;
    s_active = findFlaggedCamera(false);
}

void TQCamera::setNear(float near)
{
    m_imp->requestedNear = near;
    // The bit marks the value as requested, so even a request of 0 is told apart from no request
    // at all.
    m_imp->requestedSet |= REQUESTED_NEAR;
    updateSettings();
}

void TQCamera::setFar(float far)
{
    m_imp->requestedFar = far;
    m_imp->requestedSet |= REQUESTED_FAR;
    updateSettings();
}

void TQCamera::setPerspectiveFrustum2(float aspect, float angle)
{
    m_imp->requestedAspect = aspect;
    m_imp->requestedAngle = angle;
    m_imp->requestedSet |= REQUESTED_PERSPECTIVE;
    updateSettings();
}

void TQCamera::setOrthographicFrustum2(float width, float height)
{
    m_imp->requestedWidth = width;
    m_imp->requestedHeight = height;
    m_imp->requestedSet |= REQUESTED_ORTHO_SIZE;
    updateSettings();
}

void TQCamera::setAutoFov(float radians)
{
    m_imp->autoFov = radians;
    updateSettings();
}

void TQCamera::setAutoOrthoSize(float size)
{
    m_imp->autoOrthoSize = size;
    updateSettings();
}

void TQCamera::setOrthographic(bool orthographic)
{
    m_imp->orthographic = orthographic;
    updateSettings();
}

void TQCamera::setPerspectiveFrustum(float aspect, float near, float far, float angle)
{
    // Writes the working values directly and records no request, so later requests and automatic
    // sizes override them in updateSettings. With an angle of pi/4, near 1 and aspect 16/9, the
    // half height is tan(pi/8) = 0.414 and the half width 0.736.
    TQCameraImp& e = *m_imp;
    e.near = e.near2 = near;
    e.far = e.far2 = far;
    e.fov = angle;
    e.aspect = aspect;
    e.changed = true;
    float h = halfExtent(angle, near);
    e.nearHalfWidth = aspect * h;
    e.nearHalfHeight = h;
}

void TQCamera::setOrthographicFrustum(float near, float far, float width, float height)
{
    TQCameraImp& e = *m_imp;
    e.orthoNear = near;
    e.orthoFar = far;
    // Callers pass full sizes; the table stores halves, measured from the view axis.
    e.orthoHalfWidth = width / 2.0f;
    e.orthoHalfHeight = height / 2.0f;
    e.changed = true;
}

// The automatic sizes span the window's shorter side; a NaN size counts as
// set. A requested value never set leaves create's default in place.
void TQCamera::updateSettings()
{
    TQCameraImp& e = *m_imp;
    float w = renderWidth();
    float h = renderHeight();
    bool setNear = (e.requestedSet & REQUESTED_NEAR) != 0;
    bool setFar = (e.requestedSet & REQUESTED_FAR) != 0;
    // Only the fields of the projection in use are refreshed. Requests for the other one wait in
    // the record until setOrthographic switches over and calls this again.
    if (e.orthographic) {
        if (setNear) e.orthoNear = e.requestedNear;
        if (setFar) e.orthoFar = e.requestedFar;
        if (e.autoOrthoSize != 0.0f) {
            // A size of 10 in a 1600 by 800 window gives a half height of 5 and a half width of
            // 10. A square window takes the other branch, where both halves come out equal.
            if (w > h) {
                e.orthoHalfHeight = e.autoOrthoSize / 2.0f;
                e.orthoHalfWidth = e.orthoHalfHeight * w / h;
            } else {
                e.orthoHalfWidth = e.autoOrthoSize / 2.0f;
                e.orthoHalfHeight = e.orthoHalfWidth * h / w;
            }
        } else if (e.requestedSet & REQUESTED_ORTHO_SIZE) {
            e.orthoHalfWidth = e.requestedWidth / 2.0f;
            e.orthoHalfHeight = e.requestedHeight / 2.0f;
        }
    } else {
        // Near must be settled before the extents below, which scale with it: the same angle at
        // twice the near distance spans twice the width.
        if (setNear) e.near = e.near2 = e.requestedNear;
        if (setFar) e.far = e.far2 = e.requestedFar;
        if (e.autoFov != 0.0f) {
            // An angle of pi/2 with near 1 at 1600 by 800 gives a half height of 1 and a half
            // width of 2. Fov and aspect are left alone, so setting the automatic angle back to 0
            // returns to them.
            if (w > h) {
                e.nearHalfHeight = halfExtent(e.autoFov, e.near);
                e.nearHalfWidth = w / h * e.nearHalfHeight;
            } else {
                e.nearHalfWidth = halfExtent(e.autoFov, e.near);
                e.nearHalfHeight = h / w * e.nearHalfWidth;
            }
        } else {
            if (e.requestedSet & REQUESTED_PERSPECTIVE) {
                e.fov = e.requestedAngle;
                e.aspect = e.requestedAspect;
            }
            // Derived again even without a perspective request, because near may have just
            // changed.
            e.nearHalfHeight = halfExtent(e.fov, e.near);
            e.nearHalfWidth = e.aspect * e.nearHalfHeight;
        }
    }
    e.changed = true;
}

float TQCamera::getNearX() const
{
    return m_imp->orthographic ? m_imp->orthoHalfWidth : m_imp->nearHalfWidth;
}

float TQCamera::getNearY() const
{
    return m_imp->orthographic ? m_imp->orthoHalfHeight : m_imp->nearHalfHeight;
}

float TQCamera::getFarX() const
{
    const TQCameraImp& e = *m_imp;
    // By similar triangles the width grows with distance: near 1, far 1000 and a near half width
    // of 0.5 give 500. An orthographic box is equally wide at both ends.
    return e.orthographic ? e.orthoHalfWidth : e.far * e.nearHalfWidth / e.near;
}

float TQCamera::getFarY() const
{
    const TQCameraImp& e = *m_imp;
    return e.orthographic ? e.orthoHalfHeight : e.far * e.nearHalfHeight / e.near;
}

mat4 TQCamera::getProjectionMatrix() const
{
    const TQCameraImp& e = *m_imp;
    if (e.orthographic)
        return mat4::createOrthographic(-e.orthoHalfWidth, e.orthoHalfWidth, e.orthoHalfHeight,
                                        -e.orthoHalfHeight, e.orthoNear, e.orthoFar);
    return mat4::createPerspective(e.nearHalfWidth, e.nearHalfHeight, e.near, e.far);
}

mat4a TQCamera::getViewMatrix() const
{
    // The entity's world matrix takes camera space to world space; the view needs the way back.
    return invert(*TQEntity(m_imp->pair.dependency).getWorldMatrix());
}

mat4a TQCamera::getCurrentViewMatrix() const
{
    return invert(TQEntity(m_imp->pair.dependency).getCurrentWorldMatrix());
}

vec3 TQCamera::getPosition() const
{
    const float* m = TQEntity(m_imp->pair.dependency).getWorldMatrix()->m;
    // Elements 12 to 14 hold the translation of the column-major matrix.
    return vec3(m[12], m[13], m[14]);
}

void TQCamera::generateFrustumPlanes(plane3* planes) const
{
    const TQCameraImp& e = *m_imp;
    const mat4a& world = *TQEntity(e.pair.dependency).getWorldMatrix();
    // Built in camera space, looking down -z, in the order near, far, left, right, bottom, top.
    // The normals point into the visible volume, so code that tests against the planes depends on
    // both the order and the direction.
    vec3 points[6];
    vec3 normals[6];
    if (e.orthographic) {
        points[0] = vec3(0.0f, 0.0f, -e.orthoNear);
        normals[0] = vec3(0.0f, 0.0f, -1.0f);
        points[1] = vec3(0.0f, 0.0f, -e.orthoFar);
        normals[1] = vec3(0.0f, 0.0f, 1.0f);
        points[2] = vec3(-e.orthoHalfWidth, 0.0f, 0.0f);
        normals[2] = vec3(1.0f, 0.0f, 0.0f);
        points[3] = vec3(e.orthoHalfWidth, 0.0f, 0.0f);
        normals[3] = vec3(-1.0f, 0.0f, 0.0f);
        points[4] = vec3(0.0f, -e.orthoHalfHeight, 0.0f);
        normals[4] = vec3(0.0f, 1.0f, 0.0f);
        points[5] = vec3(0.0f, e.orthoHalfHeight, 0.0f);
        normals[5] = vec3(0.0f, -1.0f, 0.0f);
    } else {
        // a runs from the eye along the left face and b along the bottom face. Turning each by 90
        // degrees within its plane gives the inward normals: for a half width and near of 1, a is
        // (-0.707, 0, -0.707) and the left normal (0.707, 0, -0.707). The right and top normals
        // are their mirror images.
        vec3 a = normalize(vec3(-e.nearHalfWidth, 0.0f, -e.near));
        vec3 b = normalize(vec3(0.0f, -e.nearHalfHeight, -e.near));
        vec3 origin(0.0f, 0.0f, 0.0f);
        points[0] = vec3(0.0f, 0.0f, -e.near);
        normals[0] = vec3(0.0f, 0.0f, -1.0f);
        points[1] = vec3(0.0f, 0.0f, -e.far);
        normals[1] = vec3(0.0f, 0.0f, 1.0f);
        // The four side planes meet at the eye, so the camera-space origin lies on each of them.
        points[2] = points[3] = points[4] = points[5] = origin;
        normals[2] = vec3(-a.z, 0.0f, a.x);
        normals[3] = vec3(a.z, 0.0f, a.x);
        normals[4] = vec3(0.0f, -b.z, b.y);
        normals[5] = vec3(0.0f, b.z, b.y);
    }
    for (int i = 0; i < 6; ++i) {
        vec3 point = world * points[i];
        // With w = 0 the translation is left out, as a normal is a direction; the point above does
        // need it.
        vec3 normal = (world * vec4(normals[i].x, normals[i].y, normals[i].z, 0.0f)).xyz();
        planes[i].initFromNormalAndPosition(normal, point);
    }
}

void TQCamera::normalizedToRay(float x, float y, vec3* origin, vec3* direction) const
{
    const TQCameraImp& e = *m_imp;
    const mat4a& world = *TQEntity(e.pair.dependency).getWorldMatrix();
    // Orthographic rays are parallel: x and y shift the start across the box, on the plane through
    // the camera's position, and the direction stays the camera's -z axis.
    if (e.orthographic) {
        *origin = world * vec3(e.orthoHalfWidth * x, e.orthoHalfHeight * y, 0.0f);
        *direction = normalize((world * vec4(0.0f, 0.0f, -1.0f, 0.0f)).xyz());
        return;
    }
    *origin = vec3(world.m[12], world.m[13], world.m[14]);
    // Perspective rays start at the eye and pass through the near plane, where x = 1 reaches its
    // right edge and x = 0, y = 0 its centre. The w of 0 keeps the camera's position out of the
    // direction.
    vec4 through(e.nearHalfWidth * x, e.nearHalfHeight * y, -e.near, 0.0f);
    *direction = normalize((world * through).xyz());
}

// ---------------------------------------------------------------- check

const char* TQCamera::check()
{
    if (s_count < 0 || s_count > MAX_CAMERAS) return "camera count out of range";
    if (const char* broken = TQComponentTable_check(s_entries, s_count, &TQCameraImp::pair)) return broken;
    if (s_active != TQHandle::null) {
        // Has to precede the index test below, which dereferences the handle.
        if (!s_active.isValid() || s_active.getType() != TQHandle::TYPE_CAMERA) return "active camera is stale";
        if (*s_active >= s_count) return "active camera outside the table";
    }
    return nullptr;
}
