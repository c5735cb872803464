/*
 * Collects point samples during a frame, gives each a texel of a shared atlas, and lights them all
 * together. The allocators claim texels through the row counters and append matching samples to
 * one client-memory queue. The per-frame update draws that queue into the source surface, runs the
 * light pass into the destination surface, then resets the counters for new claims. Surfaces must
 * exist before that update, so init comes first. The debug draw reads the same queue afterwards,
 * using the count saved at the update.
 */
#include "TQSplat.h"

#include "TQ3DSurface.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQLight.h"
#include "TQShader.h"
#include "TQStringMap.h"

#include <cstring>

TQSplatBacking TQSplat::s_backing[QUEUE];
int32_t TQSplat::s_backing_count = 0;
int32_t TQSplat::s_rendered_backing_count = 0;
int16_t TQSplat::s_occupancy[SIZE];
int32_t TQSplat::s_first_open_row = 1;
TQHandle TQSplat::s_splat_src_surface_h;
TQHandle TQSplat::s_splat_dst_surface_h;

namespace {

const char* const kGenShader = "/tqengine/pipeline/splat.gen.shader";
const char* const kDebugShader = "/tqengine/pipeline/deferred.splat.debug.shader";

// Kept outside init, so a pass installed earlier survives a call to it.
TQSplatLightPass s_light_pass = TQLight::renderDynamicLights;

// Every state the splat draws rely on, so none is inherited from the pass
// before them.
void applyPointState(bool depthTest)
{
    TQGLState state;
    state.init();
    state.depthTest = depthTest;
    state.depthMask = false;
    state.cull = false;
    state.blend = false;
    state.blendFunc(GL_ONE, GL_ZERO);
    state.apply();
}

// Points the two sample attributes at the queue in client memory.
void pointAtQueue(TQShader& shader)
{
    // With no buffer bound, GL takes the attribute pointers as client addresses; with one bound it
    // would read them as offsets into that buffer.
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    const int stride = (int)sizeof(TQSplatBacking);
    shader.setFloatAttribute(TQStringMap::fetchId("a_splat0"), 4, 0, stride, &TQSplat::s_backing[0].position);
    shader.setFloatAttribute(TQStringMap::fetchId("a_splat1"), 4, 0, stride, &TQSplat::s_backing[0].normal);
}

// The index is not checked here. Callers claim a texel first, and rows 1 to 255 hold 65280 texels,
// below the queue's 65536 entries.
void queue(int index, const vec3& position, float address, const vec3& normal, float value)
{
    TQSplatBacking& b = TQSplat::s_backing[index];
    b.position = position;
    b.address = address;
    b.normal = normal;
    b.value = value;
}

} // namespace

void TQSplat::init()
{
    memset(s_occupancy, 0, sizeof(s_occupancy));
    s_first_open_row = 1;
    s_backing_count = 0;
    s_rendered_backing_count = 0;
    s_splat_src_surface_h = TQ3DSurface::create(SIZE, SIZE, SRC_TYPE);
    s_splat_dst_surface_h = TQ3DSurface::create(SIZE, SIZE, DST_TYPE);
    TQShader::preload(kGenShader);
}

float TQSplat::alloc(const vec3& position, const vec3& normal, float value)
{
    for (int r = s_first_open_row; r < SIZE; ++r) {
        if (s_occupancy[r] >= SIZE) {
            s_first_open_row = r + 1;
            continue;
        }
        int c = s_occupancy[r]++;
        // Column 64 of row 3 gives 3.25. Row and column need 8 bits each, so a float holds every
        // address exactly.
        float address = (float)c / 256.0f + (float)r;
        queue(s_backing_count++, position, address, normal, value);
        return address;
    }
    return 0.0f;
}

float TQSplat::allocContiguous(int count, const vec3& position, const vec3* normals, float value)
{
    if (count < 1 || count >= SIZE) return 0.0f;
    // Every row is tried again on each call, because a row too full for a long run may still take
    // a shorter one.
    for (int r = SIZE - 1; r >= 1; --r) {
        // Strict: a run always leaves at least one texel of its row free.
        if (s_occupancy[r] >= SIZE - count) continue;
        // The run starts at the old counter: 4 texels in row 255 with 10 taken use columns 10 to
        // 13 and leave the counter at 14.
        int c = s_occupancy[r];
        s_occupancy[r] = (int16_t)(c + count);
        for (int j = 0; j < count; ++j)
            queue(s_backing_count + j, position, (float)(c + j) / 256.0f + (float)r, normals[j], value);
        s_backing_count += count;
        return (float)c / 256.0f + (float)r;
    }
    return 0.0f;
}

void TQSplat::perFrameUpdate()
{
    TQ3DSurface(s_splat_src_surface_h).bind(true);
    applyPointState(false);
    TQShader gen(TQShader::load(kGenShader));
    glstate.shader(gen, 0);
    pointAtQueue(gen);
    TQ_GL(glDrawArrays(GL_POINTS, 0, s_backing_count));

    // The destination is bound only after the points are drawn, because the light pass reads the
    // source surface they were written to.
    TQ3DSurface(s_splat_dst_surface_h).bind(true);
    mat4 identity = mat4::createIdentity();
    s_light_pass(1, s_splat_src_surface_h, vec3(0.0f), identity, mat4a::createIdentity(), identity, 1.0f);

    memset(s_occupancy, 0, sizeof(s_occupancy));
    s_first_open_row = 1;
    // Save the count before clearing it. The samples themselves stay in the queue, where the debug
    // draw can read them until new claims overwrite them.
    s_rendered_backing_count = s_backing_count;
    s_backing_count = 0;
}

TQHandle TQSplat::getSplatTexture()
{
    return TQ3DSurface(s_splat_dst_surface_h).getColorTexture(0);
}

void TQSplat::renderDebugSplats(const mat4& projection, const mat4a& view)
{
    mat4 matrix = projection * view;
    applyPointState(true);
    TQShader debug(TQShader::load(kDebugShader));
    glstate.shader(debug, 0);
    debug.setMat4Uniform(TQStringMap::fetchId("u_matrix"), matrix);
    debug.setTexture(TQStringMap::fetchId("t_texture"), getSplatTexture());
    pointAtQueue(debug);
    int scale = TQStringMap::fetchId("u_norm_scale");
    for (int i = 0; i < 8; ++i) {
        // Draws the whole set eight times, with the scale rising evenly from 0 at i = 0 to 0.125
        // at i = 7.
        debug.setFloatUniform(scale, (float)i / 7.0f * 0.125f);
        TQ_GL(glDrawArrays(GL_POINTS, 0, s_rendered_backing_count));
    }
}

void TQSplat::setLightPass(TQSplatLightPass pass)
{
    s_light_pass = pass ? pass : TQLight::renderDynamicLights;
}
