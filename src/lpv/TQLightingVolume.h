#pragma once

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

// Lighting volumes (handle type 28): the entity component that places one
// LPV asset at its entity's position, snapped to whole cells, in a fixed
// world-space grid of 128 x 64 x 128 cells of 0.5 from (-1.75, -1.75,
// -1.75). Each frame the list pass turns the active volumes' entries into
// geometry points and light points, the propagation pass injects the light
// points (lit from the splat texture) into a pair of volume textures and
// spreads the light one step, and the screen pass adds the light to the
// frame from the g-buffer.
//
// A volume texture is 2D, 128 x 8,192: x across, the z slices stacked
// vertically, s_height rows of y each; a grid fraction (fx, fy, fz) lies at
// u = fx, v = fz + fy / s_depth.
//
// The table is dense: s_entries[0 .. s_count), handle value = index. Main
// thread only.

struct TQLightingVolumeImp {
    TQHandleDependencyPair link; // own handle, the entity
    TQHandle asset;              // the LPV asset, no reference taken
    bool active;                 // link active and an asset set, as of the last update
};

// A point of the geometry list: where in the geometry texture, and the
// cell's colour.
struct TQLPVGeometryPoint {
    float u, v;
    uint8_t r, g, b, a;
};
static_assert(sizeof(TQLPVGeometryPoint) == 12, "12-byte geometry points");

// A point of the light list: where in the volume texture, the splat texel
// that lights it, its facing and its colour.
struct TQLPVInjectPoint {
    float u, v;
    float splat;
    int8_t nx, ny, nz, pad0;
    uint8_t r, g, b, pad1;
};
static_assert(sizeof(TQLPVInjectPoint) == 20, "20-byte light points");

class TQLightingVolume {
public:
    static constexpr int TYPE = TQHandle::TYPE_LIGHTING_VOLUME;
    static constexpr int CAPACITY = 32768;
    static constexpr int MAX_POINTS = 65536;

    static const float s_x, s_y, s_z, s_scale;
    static const int s_width, s_height, s_depth;

    static TQLightingVolumeImp s_entries[CAPACITY];
    static int s_count;

    static TQLPVGeometryPoint s_geometry_injects[MAX_POINTS];
    static int s_geometry_inject_count;
    static TQLPVInjectPoint s_injects[MAX_POINTS];
    static int s_inject_count;


    static TQHandle s_buffers[2];   // the volume surfaces, three targets each
    static TQHandle s_geometry_buffer;
    static int s_active_buffer;     // the volume surface holding the current light
    static TQHandle s_shaders[4];   // render, inject, update, geometry

    // Reserves a splat sample and gives its texel address (TQSplat::alloc).
    // The list pass runs after the frame's splat pass, so its samples are
    // lit by the next frame's; they are the first of that frame's queue, so
    // an unchanged list gets the same addresses every frame and the light
    // points read the atlas the splat pass has just lit.
    static float (*s_splatAlloc)(const vec3& position, const vec3& normal, float value);
    // The lit splat atlas the light points read (TQSplat::getSplatTexture).
    static TQHandle (*s_splatTexture)();

    // The facade of a volume's record; raises for a handle that is not a
    // live lighting volume.
    explicit TQLightingVolume(TQHandle handle);

    // Empties the table, makes the two volume surfaces and the geometry
    // surface and loads the four shaders; then TQLPVAsset::init.
    static void init();
    // A volume without an asset on `entity`. Refused for a full table and
    // for a handle that is not a live entity; nothing changes then.
    static TQHandle create(TQHandle entity);
    // Drops the volumes whose entity is gone, keeping the others in order,
    // and marks active those whose entity is active and that have an asset.
    static void update();
    // Colour texture i mod 3 of volume surface i div 3 (i from 0 to 5).
    static TQHandle getBackingTexture(int i);

    // The list pass: both point lists from the active volumes, from scratch.
    static void perFrameUpdateA(int* geometryCount, int* lightCount);
    // The propagation pass: the geometry points into the geometry surface,
    // then into the volume surface other than the active one the light
    // points and one step of light spread from the active one; the other
    // becomes the active one, which is returned.
    static int perFrameUpdateB();
    // The screen pass: the active volume's light over the g-buffer surface,
    // added to the bound surface. Mode 1 draws nothing and gives true; the
    // affine matrix and the float are not used.
    static bool render(int mode, TQHandle gbuffer, const vec3& eye, const mat4& reverse, const mat4a& affine,
                       const mat4& projection, float unused);
    // The frame's calls: the list pass and, while a volume is active, the
    // propagation pass; the screen pass while a volume is active.
    static void perFrameUpdate();
    static void renderVolumes(TQHandle gbuffer, const vec3& eye, const mat4& projViewInverse,
                              const mat4& projection, const mat4a& view);
    static bool anyActive();

    // Null when the table keeps its invariants, else the broken rule.
    static const char* check();

    // The LPV asset the volume places (null for none). Another kind of
    // handle is refused here, not by every later frame's list pass.
    void setVolume(TQHandle asset);
    TQHandle getVolume() const { return s_entries[m_index].asset; }
    int getIndex() const { return m_index; }

private:
    int m_index;
};
