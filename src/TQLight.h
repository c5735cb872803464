#pragma once

// Lights (handle type 9): a component that gives its entity a dynamic light,
// directional ("key"), point or spot, drawn additively over the g-buffer.
//
// Each update compacts the table and copies every light worth drawing into
// the frame's render list, s_alt. During the render the first
// MAX_SHADOW_SLOTS key directional or spot lights of the list get a shadow
// slot each: six culling planes for the mesh renderer (calcShadowFrustums)
// and a depth map drawn into the slot's shadow surface (runShadowJobs). Then
// every listed light is drawn: a near-clipped volume over the main view's
// g-buffer (mode 0), or a full-screen triangle over the splat surface
// (mode 1).
//
// Table: s_entries, a heap array of s_capacity records (256 at start, grown
// to capacity x 3 / 2 when full, with no maximum). Record 0 is never used:
// records 1 .. s_count - 1 are in use, dense and in creation order, each own
// handle's value being its index. Cookie and IES textures are referenced by
// the record and released when the light is deleted.
//
// Render list: s_alt[0 .. s_alt_light_count - 1], rebuilt by every update in
// table order from the active lights whose colour x intensity has a squared
// length above LIST_THRESHOLD, whose type is 0-2 and whose placement is
// finite (a world scale of 0, or a spot angle without a positive finite
// tangent, would put infinities into the volume and the projection). At most
// MAX_ALT_LIGHT_COUNT are listed; the rest wait for a frame with room.
//
// Invariants (walked by TQLight::check): the component table's from record
// 1; record 0 holds no handle; a listed entry's type is 0-2, its shadow slot
// -1 or 0..4 and held by no other entry, and only key directional and spot
// entries cast shadows.
//
// Main thread only.

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

struct TQCameraSettings;

struct TQLightImp {
    TQHandleDependencyPair pair; // own handle (type 9), entity
    uint8_t key;                 // 1: casts shadows (directional and spot only)
    int32_t type;                // TQLight::DIRECTIONAL, POINT or SPOT; others never listed
    float spotAngle;             // half-angle of the cone, radians
    TQHandle cookie;             // texture, referenced; null for none
    TQHandle ies;                // texture, referenced; null for none
    float intensity;
    float radius;                // range in the entity's local units
    int32_t shadowPriority;      // kept for scripts only
    vec3 color;
    vec3 ambientColor;           // kept only
    vec3 position;               // world translation   } refreshed when listed
    vec3 direction;              // unit world z axis   }
    mat4a world;                 // the entity's world  }
};

// One entry of the frame's render list.
struct TQAltLight {
    uint8_t type;
    vec3 color;          // colour x intensity
    float spotAngle;     // 0 for directional lights
    vec3 center;         // direction (directional) or world position
    float invRange;      // 1 / (radius x scale); 0 when that is 0
    mat4a inverseWorld;
    TQHandle cookie;     // null for none
    TQHandle ies;        // null for none; never set for directional lights
    float scale;         // length of the world x axis
    int32_t shadowSlot;  // 0..4 or -1, from calcShadowFrustums
    int32_t castsShadow; // 0: a key directional or spot light; -1 otherwise
    TQHandle shadowTexture; // the slot's depth map once runShadowJobs drew it
    mat4 shadowMatrix;   // world to light clip space (directional, spot)
};

// One vertex of a drawn light: the volume's position and the light's fields,
// interleaved for client-memory attributes.
struct TQAltVertex {
    vec3 position;       // "a_pos": view space (mode 0) or clip space (mode 1)
    vec3 color;          // "a_color" .xyz
    float spotAngle;     //           .w
    vec3 center;         // "a_center" .xyz
    float invRange;      //            .w
    float inverseWorld[16]; // "a_view_x", "a_view_y", "a_view_z", "a_view_w": its columns
};
static_assert(sizeof(TQAltVertex) == 108, "the light vertex stride is 108 bytes");

class TQLight {
public:
    static constexpr int TYPE = TQHandle::TYPE_LIGHT;
    enum : int { DIRECTIONAL = 0, POINT = 1, SPOT = 2 };
    static constexpr int INITIAL_CAPACITY = 256;
    static constexpr int MAX_ALT_LIGHT_COUNT = 256;
    static constexpr int MAX_SHADOW_SLOTS = 5;
    static constexpr int SHADOW_MAP_SIZE = 1024;
    static constexpr int SHADOW_SURFACE_TYPE = 0xB00622;
    static constexpr int VOLUME_CAPACITY = 60;
    // Lights no brighter than this (squared length of colour x intensity)
    // are not drawn.
    static constexpr float LIST_THRESHOLD = 0.001f;

    static TQLightImp* s_entries;
    static int s_count;
    static int s_capacity;
    static TQAltLight s_alt[MAX_ALT_LIGHT_COUNT];
    static int s_alt_light_count;
    static TQHandle s_shadow_surfaces_h[MAX_SHADOW_SLOTS];
    static plane3 s_shadow_planes[MAX_SHADOW_SLOTS * 6];
    // Draws the casters of one shadow map into the bound shadow surface:
    // pass `pass` of the mesh renderer with the slot's settings. A seam for
    // tests, which paint casters of their own.
    static void (*s_draw_casters)(int pass, TQCameraSettings* settings);

    // A stale handle, or a live one of another type, raises.
    explicit TQLight(TQHandle handle);

    // ---- the table
    // An empty table of INITIAL_CAPACITY records, an empty list, the five
    // shadow surfaces cleared to white and the three light shaders loaded.
    static void init();
    // "Can only add a Light to an Entity" for a handle of another type.
    static TQHandle create(TQHandle entity);
    // create, as a key directional light.
    static TQHandle createKey(TQHandle entity);
    // Follows the entities, drops deleted lights and rebuilds the list.
    static void update();
    // Null when the table and the list keep their invariants, else the
    // broken rule. For tests.
    static const char* check();

    // ---- the render
    // Gives the first MAX_SHADOW_SLOTS qualifying entries their slots and
    // returns their planes, six per slot, normals pointing inwards; count
    // receives the number of slots.
    static plane3* calcShadowFrustums(int* count);
    // Draws each slot's casters into its shadow surface with the mesh
    // renderer's pass `pass`; lastSlot receives the last slot drawn and is
    // untouched when there is none.
    static void runShadowJobs(int pass, int* lastSlot);
    // Draws every listed light into the bound target. Mode 0: surface is the
    // g-buffer, reverseMatrix the inverse of projection x view. Mode 1:
    // surface is the splat surface (positions in colour 0, normals in 1), one
    // full-screen triangle per light.
    static void renderDynamicLights(int mode, TQHandle surface, const vec3& eye, const mat4& reverseMatrix,
                                    const mat4a& view, const mat4& projection, float near);
    static TQHandle getShadowSurfaceDepthTexture(int slot);

    // ---- one light
    int getType() const { return imp().type; }
    void setType(int type) { imp().type = type; }
    bool isKey() const { return imp().key != 0; }
    void setKey(bool key) { imp().key = key ? 1 : 0; }
    const vec3* getColor() const { return &imp().color; }
    void setColor(const vec3& color) { imp().color = color; }
    float getIntensity() const { return imp().intensity; }
    void setIntensity(float intensity) { imp().intensity = intensity; }
    float getRadius() const { return imp().radius; }
    void setRadius(float radius) { imp().radius = radius; }
    float getSpotAngle() const { return imp().spotAngle; }
    void setSpotAngle(float radians) { imp().spotAngle = radians; }
    int getShadowPriority() const { return imp().shadowPriority; }
    void setShadowPriority(int priority) { imp().shadowPriority = priority; }
    void setAmbientColor(const vec3& color) { imp().ambientColor = color; }
    void setCookieTexture(TQHandle texture);
    void setIESTexture(TQHandle texture);
    TQHandle getDependency() const { return imp().pair.dependency; }
    int getIndex() const { return m_index; }

private:
    // The record moves when the table grows: always reached by index.
    TQLightImp& imp() const { return s_entries[m_index]; }

    int32_t m_index;
};
