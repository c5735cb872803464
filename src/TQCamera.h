#pragma once

// Cameras (handle type 4): a component on an entity, whose world matrix
// places it; a camera looks down its entity's local -z axis with +y up, in a
// perspective or an orthographic projection.
//
// A camera keeps what scenes, the editor and scripts ask for (the requested*
// fields, the automatic field of view and orthographic size that follow the
// window) apart from the derived frustum that rendering uses (near-plane and
// orthographic half sizes); the camera update re-derives the second from the
// first every frame for each camera in state A.
//
// Table: s_entries[0 .. s_count - 1] in use, dense, in creation order, each
// own handle's value being its index. Entry 0 is the root camera, made on the
// root entity at start-up: the update never visits, moves or removes it, so it
// keeps the frustum create gave it and is always there as the fallback.
// s_active is the camera the frame renders from and pixel rays go through;
// null means "the root camera" (getActive).

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

struct TQCameraImp {
    TQHandleDependencyPair pair; // own handle (type 4, value = index), entity
    float near, far;             // perspective distances in use
    float autoFov;               // radians, spanning the window's shorter side; 0 = off
    float autoOrthoSize;         // world units, spanning the shorter side; 0 = off
    float near2, far2;           // copies of near and far, written with them
    float fov;                   // vertical, radians
    float aspect;                // width / height of the perspective frustum
    float nearHalfWidth, nearHalfHeight;
    float exposure;
    float bloomThreshold;
    float bloomIntensity;
    float orthoNear, orthoFar;
    float orthoHalfWidth, orthoHalfHeight;
    bool orthographic;
    bool changed;    // set whenever derived values are written
    bool activeFlag; // made active by setActive(true) and not deactivated since
    bool updated;    // the last camera update found it in state A and re-derived it
    float requestedNear, requestedFar;
    float requestedAspect, requestedAngle;
    float requestedWidth, requestedHeight;
    // Which requested values were ever set (REQUESTED_* bits). Until one is,
    // the frustum keeps create's default for it: zero distances or a zero
    // angle would give a projection divided by zero.
    uint8_t requestedSet;
};

class TQCamera {
public:
    static constexpr int MAX_CAMERAS = 64;

    enum : uint8_t {
        REQUESTED_NEAR = 1,
        REQUESTED_FAR = 2,
        REQUESTED_PERSPECTIVE = 4, // aspect and angle
        REQUESTED_ORTHO_SIZE = 8,  // width and height
    };

    static TQCameraImp s_entries[MAX_CAMERAS];
    static int s_count;
    static TQHandle s_active;

    // Creates the root camera on `root` and makes it active.
    static void init(TQHandle root);
    // A camera on `entity`, with the default frustum for the current render
    // size. Another type, a stale entity or a full table raise before
    // anything changes.
    static TQHandle create(TQHandle entity);
    // Re-derives every active camera but the root one, drops deleted ones,
    // keeps the table dense and hands the active role on when the active
    // camera stopped being active.
    static void update();
    // The active camera, or the root camera when none is; null before init.
    static TQHandle getActive();
    static void resizeOccurred();
    // The world ray through a window pixel (origin top-left, y down) of the
    // active camera; false, with nothing written, before init.
    static bool screenToRay(int x, int y, vec3* origin, vec3* direction);

    // Walks the table against the rules above: null when they hold, else
    // the broken rule. For tests.
    static const char* check();

    // Resolves a camera handle; stale or of another type raises. Valid until
    // the next camera update compacts the table.
    explicit TQCamera(TQHandle handle);

    void setActive(bool active);
    void setNear(float near);
    void setFar(float far);
    void setPerspectiveFrustum2(float aspect, float angle);
    void setOrthographicFrustum2(float width, float height);
    void setAutoFov(float radians);
    void setAutoOrthoSize(float size);
    void setOrthographic(bool orthographic);
    // Write the derived frustum directly.
    void setPerspectiveFrustum(float aspect, float near, float far, float angle);
    void setOrthographicFrustum(float near, float far, float width, float height);
    // Derives the frustum from the requested values and the render size.
    void updateSettings();

    void setExposure(float exposure) { m_imp->exposure = exposure; }
    float getExposure() const { return m_imp->exposure; }
    void setBloomIntensity(float intensity) { m_imp->bloomIntensity = intensity; }
    float getBloomIntensity() const { return m_imp->bloomIntensity; }
    float getBloomThreshold() const { return m_imp->bloomThreshold; }

    // The requested distances, not the ones in use.
    float getNear() const { return m_imp->requestedNear; }
    float getFar() const { return m_imp->requestedFar; }
    // Half extents of the view at the near and the far plane.
    float getNearX() const;
    float getNearY() const;
    float getFarX() const;
    float getFarY() const;
    bool isPerspective() const { return !m_imp->orthographic; }
    bool getOrthographic() const { return m_imp->orthographic; }
    TQHandle getDependency() const { return m_imp->pair.dependency; }
    TQHandle getHandle() const { return m_imp->pair.self; }

    mat4 getProjectionMatrix() const;
    // Inverse of the entity's world matrix as of the last entity update.
    mat4a getViewMatrix() const;
    // Inverse of the entity's world matrix brought up to date now.
    mat4a getCurrentViewMatrix() const;
    vec3 getPosition() const;
    // Near, far, left, right, bottom, top in world space, unit normals
    // pointing inwards: x is inside when n . x + d >= 0 for all six.
    void generateFrustumPlanes(plane3* planes) const;
    // The world ray through normalised coordinates (-1..1, x right, y up).
    void normalizedToRay(float x, float y, vec3* origin, vec3* direction) const;

    TQCameraImp* imp() const { return m_imp; }

private:
    explicit TQCamera(TQCameraImp* imp) : m_imp(imp) {}

    TQCameraImp* m_imp;
};
