#pragma once

// Splats: points lit by the scene's dynamic lights outside the g-buffer
// (particles, the lighting volume). During a frame, code that needs the light
// at a point reserves a texel of a 256 x 256 atlas and queues the point's
// position, normal and a value; once per frame, before the camera's passes,
// every queued point is written into the atlas's position and normal targets
// and every dynamic light is applied to the whole atlas in one pass. The
// reserving code then samples the lit atlas (getSplatTexture) at its address.
//
// An address is one float: the row as its integer part, the column as its
// fraction (column / 256). Row 0 is never used, so the address 0 means no
// texel. Single texels are taken from row 1 downward, runs from row 255
// upward, so the two kinds meet only when the atlas is nearly full. At most
// 255 x 256 texels are taken per frame, which the queue always holds.
//
// Main (GL) thread only.

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

// One queued sample: two 4-float vertex attributes, "a_splat0" (position,
// address) and "a_splat1" (normal, value).
struct TQSplatBacking {
    vec3 position;
    float address;
    vec3 normal;
    float value;
};
static_assert(sizeof(TQSplatBacking) == 32, "a sample is two 4-float attributes");

// The dynamic-light pass the splats are lit by, in the lights' signature:
// mode (1 splat), the surface read, eye, inverse matrix, view, projection,
// near plane.
using TQSplatLightPass = void (*)(int mode, TQHandle surface, const vec3& eye, const mat4& inverse,
                                  const mat4a& view, const mat4& projection, float near);

class TQSplat {
public:
    static constexpr int SIZE = 256;
    static constexpr int QUEUE = 65536;
    static constexpr int SRC_TYPE = 0xA01623;
    static constexpr int DST_TYPE = 0x400623;

    static TQSplatBacking s_backing[QUEUE];
    static int32_t s_backing_count;
    static int32_t s_rendered_backing_count;
    static int16_t s_occupancy[SIZE];
    // Every row above this one is full: single texels fill rows in order and
    // nothing empties a row within a frame, so alloc starts its scan here.
    static int32_t s_first_open_row;
    static TQHandle s_splat_src_surface_h;
    static TQHandle s_splat_dst_surface_h;

    // Empties the queue and the occupancy, creates both surfaces and caches
    // the generating shader.
    static void init();
    // One texel and one sample; 0 when the atlas is full.
    static float alloc(const vec3& position, const vec3& normal, float value);
    // `count` consecutive texels of one row, sharing position and value, with
    // normals[0 .. count - 1]; the first texel's address, the others following
    // at steps of 1/256. 0 when no row has room, and for a count outside
    // 1 .. 255, which would run the row counters backwards.
    static float allocContiguous(int count, const vec3& position, const vec3* normals, float value);
    // Writes the queue into the source surface, lights it into the
    // destination surface and starts the next frame's queue.
    static void perFrameUpdate();
    // The lit atlas: colour texture 0 of the destination surface.
    static TQHandle getSplatTexture();
    // The last frame's samples as points, for debugging.
    static void renderDebugSplats(const mat4& projection, const mat4a& view);

    // The light pass perFrameUpdate calls: the dynamic lights' own (null
    // restores it); tests light the atlas with one of their own.
    static void setLightPass(TQSplatLightPass pass);
};
