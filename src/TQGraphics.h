#pragma once

// 2D graphics (handle type 16): a component on an entity that draws flat,
// textured and tinted polygons given in window pixels (origin top left, y
// down), the shapes of the user interface that scripts build. Each graphic
// owns a growable mutable mesh drawn by a mesh renderer on a child entity of
// its own, with a material on layer 8 and the 2D shader. A graphic is placed
// in screen space (at the window's top-left corner, or anchored to where its
// entity projects) or left in its child entity's world space, and the
// pointer hover asks screenSpaceIntersect which graphic lies under a point.
//
// Table: parallel arrays of MAX_GRAPHICS records, dense from index 0 in
// creation order, each own handle's value its index. A record is taken only
// once its child entity, renderer, material and mesh all exist, so every
// record below s_count has all four. The child entity holds the renderer and
// material; the renderer holds the mesh's one reference; the graphic holds
// one reference on its current texture.
//
// Texture ranges: polygons added since the current texture was set form the
// open range; changing the texture (or commit) closes it into a ranged
// "t_texture" parameter of the material over those indices.
//
// Main thread only.

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

struct TQMeshImp;

struct TQGraphicsState {
    int32_t rangeStart;   // index count when the current texture was set
    TQHandle texture;     // the current texture, one reference held; null: none
    vec4 tint;            // stored into every vertex added from now on
    bool rangeOpen;       // polygons were added since the range began
    int32_t initialIndexCapacity;
    int32_t initialVertexCapacity;
    bool clipOn;
    double clip[4];       // x, y, width, height in the polygons' pixels
    double clipFar[2];    // x + width, y + height
    bool clipFinite;      // all four edges are finite numbers
    // The update's last writes of the three matrices into the material: the
    // window size of the top-left projection, and the material's parameter
    // writes just after. Anchored graphics write theirs every frame.
    bool placedTopLeft;
    uint32_t placedWrites;
    double placedWidth, placedHeight;
};

// One vertex as the mesh stores it: "a_pos", "a_uv", "a_mult".
struct TQGraphicsVertex {
    float x, y;
    float u, v;
    vec4 mult;
};
static_assert(sizeof(TQGraphicsVertex) == 32, "graphics vertices are 32 bytes");

class TQGraphics {
public:
    static constexpr int TYPE = TQHandle::TYPE_GRAPHICS;
    static constexpr int MAX_GRAPHICS = 1024;
    static constexpr int MAX_POLYGON = 4;
    // Clip work buffers: a convex polygon of at most 4 vertices gains at most
    // one per pass and ends with at most 8.
    static constexpr int CLIP_BUFFER = 16;

    // Mode flags.
    enum : int {
        MODE_SCREEN_SPACE = 2,
        MODE_ANCHORED = 4,
        MODE_HIT_TESTABLE = 8,
    };

    static TQHandleDependencyPair s_pairs[MAX_GRAPHICS]; // own handle, entity
    static TQHandle s_materials[MAX_GRAPHICS];
    static TQHandle s_meshes[MAX_GRAPHICS];
    static TQHandle s_entities[MAX_GRAPHICS];            // the child entity
    static TQHandle s_mesh_renderers[MAX_GRAPHICS];
    static int32_t s_flags[MAX_GRAPHICS];
    static TQGraphicsState s_states[MAX_GRAPHICS];
    // Screen placement: the translation is the origin in window pixels and a
    // depth.
    static mat4a s_matricies[MAX_GRAPHICS];
    // An anchored graphic whose entity is behind the camera (w <= 0 after
    // projection) is neither drawn nor hit until it comes back in front.
    static bool s_behind[MAX_GRAPHICS];
    static int s_count;

    // Empties the table, registers the notification callback of type 16 and
    // caches the 2D shader.
    static void init();
    // A graphic on `entity`: mode 10, placement identity, tint 0. Refused for
    // a handle that is not an entity and when the table is full; a failure
    // of any child leaves no record and no child behind.
    static TQHandle create(TQHandle entity, int unused = 0);
    static void notifyCallback(TQHandle graphic, int msg, TQHandle other);
    // Follows the entities, drops deleted graphics (deleting their child
    // entity and giving back their texture) and places every active one.
    static void update();
    // The first hit-testable screen-space graphic (of `restriction` only,
    // unless null) whose mesh bounds contain the window point, with the
    // point relative to it and the verdict of its entity's script: 0 it
    // accepts, 1 no script, 2 it refuses. Null and nothing written on a miss.
    static TQHandle screenSpaceIntersect(TQHandle restriction, float x, float y, float* localX, float* localY,
                                         int* verdict);
    // Null when the table keeps its invariants, else the broken rule. For
    // tests.
    static const char* check();

    // Resolves a graphic; stale or of another type raises.
    explicit TQGraphics(TQHandle handle);

    // Empties the mesh and the texture ranges, drops the texture, tint
    // (1, 1, 1, 1), placement identity. Clip settings and mode stay.
    void clear();
    // Closes the open range with the current texture when `texture` differs
    // from it, then makes `texture` (null allowed) current.
    void setTexture(TQHandle texture);
    // Closes the open texture range.
    void commit(bool unused);
    // tint = (r a, g a, b a, (1 - additive) a): premultiplied, with the
    // additive share taken out of the alpha.
    void setTint(float r, float g, float b, float a, float additive);
    void setClip(bool on, double x, double y, double width, double height);
    // One polygon of 0 to 4 vertices of 4 doubles (x, y, u, v), clipped to
    // the clip rectangle when clipping is on.
    void addDoublePolygon(const double* vertices, int count);
    // One polygon of 0 to 4 vertices of 4 floats, never clipped.
    void addFloatPolygon(const float* vertices, int count);
    void setMode(int flags);
    TQHandle getDependency() const { return s_pairs[m_index].dependency; }
    int getIndex() const { return m_index; }

private:
    // One polygon of count vertices, which fill(out) writes: straight into
    // the mesh when it has room, so the vertices are built only once.
    template <typename Fill>
    void addFilled(int count, Fill&& fill);
    // A quad wholly inside a finite clip rectangle, written straight into
    // the mesh; false (nothing changed) when it is not wholly inside or the
    // mesh has no room on its in-line path, and the general way takes it.
    bool addInsideQuad(const double* vertices);

    int m_index;
    TQGraphicsState* m_state; // s_states[m_index]
    // The mesh's record, resolved on first use: it stays the graphic's own
    // for as long as m_index is this graphic's record.
    TQMeshImp* m_mesh = nullptr;
};

// The half-plane clip: keeps the part of the polygon (n vertices of x, y, u,
// v) on the inner side of the edge through `edge` along `direction` (side
// <= 0; a NaN side is outside), interpolating all four values where an edge
// crosses. Writes at most `capacity` vertices to `out`; returns how many.
int TQGraphics_clipAgainst(const double* edge, const double* direction, const double* in, int n, double* out,
                           int capacity);
