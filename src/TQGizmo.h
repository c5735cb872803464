#pragma once

// Editor gizmos (handle type 18): what makes objects visible and pickable in
// the editor. They exist only while the engine runs as the editor (engine
// flag 1); elsewhere create gives the null handle. Each update every active
// gizmo looks at the active components of its entity, puts a camera-facing
// icon for cameras, lights, decals, light probes and particles into one
// shared icon mesh, and works out a guide shape; while the editor has it
// selected (flag 4) a guide child entity shows that shape as a wire box, a
// view volume or, for light probes, a debug sphere. A gizmo may show a mesh
// of the editor's choice instead (flag 8), for good.
//
// Tables: parallel arrays of MAX_GIZMOS entries, dense: entries 0 ..
// s_count - 1 are in use, in creation order, each own handle's value its
// entry index. The guide entity belongs to the gizmo: it goes when the gizmo
// goes or is deselected. The icon mesh and its renderer (on an editor-
// permanent entity under the root) are shared by all gizmos and refilled
// each update.
//
// Main thread only.

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

// A guide's shape. The low 4 bits of the type choose the guide: 0 and 1 a
// wire box over the bounds, 2 a view volume (near, far, x and y its half
// extents at the near plane).
struct TQGizmoShape {
    int32_t type;
    float near;
    float far;
    float x;
    float y;
    box3 bounds;

    bool equals(const TQGizmoShape& other) const;
};

struct TQGizmoState {
    TQGizmoShape shape;   // the shape of the guide last built
    mat4a world;          // the entity's world matrix as of the last update
    uint8_t iconShown;
    uint8_t editorPriority;
    vec3 iconCorners[4];  // world positions, in the icon quad's order
};

// What gizmos ask of components other parts of the engine own, one query
// per kind, there from the start (gizmo init leaves them alone). While one
// is null, components of that type add nothing to a gizmo; tests put
// stand-ins here.
struct TQGizmoSources {
    // Lights (type 9): type (0 directional, 1 point, 2 spot), radius and
    // spot half-angle in radians.
    void (*light)(TQHandle light, int* type, float* radius, float* spotAngle);
    // Light probes (type 10): the probe's texture, its SH coordinate and
    // mode (1 specular).
    void (*probe)(TQHandle probe, TQHandle* texture, vec2* shCoord, int* mode);
    // Particle emitters (type 19) and particle systems (type 30): the
    // half-size of the volume they emit into.
    vec3 (*emitterSize)(TQHandle emitter);
    vec3 (*systemSize)(TQHandle system);
};

class TQGizmo {
public:
    static constexpr int TYPE = TQHandle::TYPE_GIZMO;
    static constexpr int MAX_GIZMOS = 8192;

    enum : uint32_t {
        FLAG_BUILT = 1,     // guide built, or a custom mesh set
        FLAG_DIRTY = 2,     // rebuild the guide
        FLAG_SELECTED = 4,  // set by the editor
        FLAG_CUSTOM_MESH = 8,
    };
    // Shape types by source.
    enum : int32_t {
        SHAPE_NONE = 0,
        SHAPE_SPECULAR_PROBE = 16,
        SHAPE_DIFFUSE_PROBE = 32,
        SHAPE_PERSPECTIVE_CAMERA = 50,
        SHAPE_DIRECTIONAL_LIGHT = 64,
        SHAPE_POINT_LIGHT = 81,
        SHAPE_SPOT_LIGHT = 98,
    };
    // Icon numbers in the atlas's top row of eighths (0: no icon).
    enum : int {
        ICON_CAMERA = 1,
        ICON_LIGHT = 2,
        ICON_DECAL = 3,
        ICON_LIGHT_PROBE = 4,
        ICON_PARTICLES = 5,
    };
    // Icon half-size in world units, times the distance to a perspective
    // camera.
    static constexpr float ICON_SIZE = 0.0234375f;

    // ---- tables
    static int32_t s_count;
    static TQHandleDependencyPair s_pairs[MAX_GIZMOS]; // own handle, entity
    static TQHandle s_entities[MAX_GIZMOS];            // the guide; null: none
    static uint32_t s_flags[MAX_GIZMOS];
    static TQGizmoState s_state[MAX_GIZMOS];
    static vec3 s_color[MAX_GIZMOS];
    static TQHandle s_mutable_mesh;    // the icon mesh
    static TQHandle s_mesh_renderer_h; // draws it
    static TQGizmoSources s_sources;

    // Empties the table, loads the icon shader and atlas and makes the icon
    // mesh with its entity, material and renderer. Fills the entity lookups
    // of editor picking and selection.
    static void init();
    // Marks the gizmo dirty when a component is attached to or detached
    // from its entity.
    static void notifyCallback(TQHandle self, int message, TQHandle other);
    // A gizmo on `entity`; outside the editor the null handle. Another type,
    // a stale entity or a full table raise before anything changes.
    static TQHandle create(TQHandle entity);
    // The per-frame pass: the icons, and the guides of selected gizmos.
    static void update();
    // Walks the table: null when sound, else the broken rule. For tests.
    static const char* check();

    // Resolves a gizmo handle; stale or of another type raises.
    explicit TQGizmo(TQHandle handle);

    // Shows the mesh of `path` on a child entity in place of the icon.
    void setMeshFromPath(const char* path);
    void setColor(const vec3& color) { s_color[m_index] = color; }
    void setPriority(int priority) { s_state[m_index].editorPriority = (uint8_t)priority; }
    // Flags := (flags without mask) + mask when on.
    void setFlag(int mask, bool on);
    // Whether any bit of mask is set.
    bool getFlag(int mask) const { return (s_flags[m_index] & (uint32_t)mask) != 0; }
    TQHandle getDependency() const { return s_pairs[m_index].dependency; }
    // The four icon corners when the icon is shown, else null.
    const vec3* getIconBounds() const;
    // The guide's centre and radius in the world as of the last update;
    // false until a guide with valid bounds has been built. Cameras, spot
    // and directional lights answer their position and radius 10.
    bool getWorldPositionAndRadius(vec3* position, float* radius) const;

private:
    static void moveEntry(int from, int to);
    static void releaseEntry(int index);
    static void updateEntry(int index, const mat4a& R, const vec3& P, bool perspective);
    static void buildGuide(int index, const TQGizmoShape& shape, TQHandle probeTexture, const vec2& shCoord,
                           int probeMode);

    int32_t m_index;
};
