/*
 * Makes the volume textures and draws the passes that fill, spread and show their light. init
 * comes first. Each frame perFrameUpdate rebuilds the point lists and, with a volume active,
 * perFrameUpdateB draws them: geometry into its own surface, then light points and one step of
 * spread into the volume surface that is not active. It reads the active one and switches
 * s_active_buffer at the end, so render and the next step see the finished result. Vertex data
 * comes straight from static arrays, which needs array buffer 0 bound before the attributes are
 * set.
 */
#include "lpv/TQLightingVolume.h"

#include "TQ3DSurface.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQShader.h"
#include "TQSplat.h"
#include "TQStringMap.h"
#include "lpv/TQLPVAsset.h"

#include <GL/glew.h>

#include <initializer_list>

TQHandle TQLightingVolume::s_buffers[2];
TQHandle TQLightingVolume::s_geometry_buffer;
int TQLightingVolume::s_active_buffer;
TQHandle TQLightingVolume::s_shaders[4];

namespace {

// Colour textures, 16-bit float RGBA, three targets, no depth, cleared
// when bound with defaults.
constexpr int kVolumeSurfaceType = 2111011;
// One colour target of the geometry format, cleared when bound.
constexpr int kGeometrySurfaceType = 12583971;

const char* const kShaders[4] = {
    "/tqengine/pipeline/deferred.lpv.render.shader",
    "/tqengine/pipeline/deferred.lpv.inject.shader",
    "/tqengine/pipeline/deferred.lpv.update.shader",
    "/tqengine/pipeline/deferred.lpv.geometry.shader",
};
// Indexes into s_shaders; the order has to match kShaders, which init loads by position.
enum { RENDER, INJECT, UPDATE, GEOMETRY };

// One triangle larger than the screen: its corners (-1, 3), (-1, -1) and (3, -1) enclose the -1 to
// 1 square. The UVs run to 2, so the visible part spans 0 to 1.
const float kFullscreenPos[9] = {-1, 3, 0, -1, -1, 0, 3, -1, 0};
const float kFullscreenUVs[6] = {0, 2, 0, 0, 2, 0};

struct Names {
    int aPos = TQStringMap::fetchId("a_pos"), aColor = TQStringMap::fetchId("a_color"),
        aNorm = TQStringMap::fetchId("a_norm"), aUV = TQStringMap::fetchId("a_uv");
    int tTexture = TQStringMap::fetchId("t_texture"), tGeometry = TQStringMap::fetchId("t_geometry");
    int tVolume[3] = {TQStringMap::fetchId("t_light_volume0"), TQStringMap::fetchId("t_light_volume1"),
                      TQStringMap::fetchId("t_light_volume2")};
    int tDepth = TQStringMap::fetchId("t_gbuffer_depth"), tNormals = TQStringMap::fetchId("t_gbuffer_normals"),
        tAlbedo = TQStringMap::fetchId("t_gbuffer_albedo"), tSubstance = TQStringMap::fetchId("t_gbuffer_substance");
    int uOldOrig = TQStringMap::fetchId("u_old_light_volume_orig"), uOrig = TQStringMap::fetchId("u_light_volume_orig"),
        uExtents = TQStringMap::fetchId("u_light_volume_extents"),
        uPixCenter = TQStringMap::fetchId("u_light_volume_pix_center"),
        uScale = TQStringMap::fetchId("u_light_volume_scale"), uReverse = TQStringMap::fetchId("u_reverse_matrix"),
        uEye = TQStringMap::fetchId("u_eye"), uProj = TQStringMap::fetchId("u_proj");
};

// Blending as given, no depth test, depth writes or culling.
void passState(bool additive)
{
    TQGLState state;
    state.init();
    state.depthTest = false;
    state.depthMask = false;
    state.cull = false;
    state.blend = additive;
    // Source and destination are summed unscaled, so overlapping points add up.
    if (additive) state.blendFunc(GL_ONE, GL_ONE);
    state.apply();
}

vec3 extents()
{
    return vec3((float)TQLightingVolume::s_width, (float)TQLightingVolume::s_height,
                (float)TQLightingVolume::s_depth);
}

} // namespace

TQHandle (*TQLightingVolume::s_splatTexture)() = TQSplat::getSplatTexture;

void TQLightingVolume::init()
{
    s_count = 0;
    s_geometry_inject_count = 0;
    s_inject_count = 0;
    s_active_buffer = 0;
    for (TQHandle& b : s_buffers) b = TQ3DSurface::create(s_width, s_height * s_depth, kVolumeSurfaceType);
    // Four blocks of 128 columns, of which the list pass uses three, starting at u = 0, 0.25 and
    // 0.5.
    s_geometry_buffer = TQ3DSurface::create(4 * s_width, s_height * s_depth, kGeometrySurfaceType);
    for (TQHandle h : {s_buffers[0], s_buffers[1], s_geometry_buffer}) {
        TQ3DSurface s(h);
        s.setClearColor(vec4(0, 0, 0, 0));
        // Clears the new surface to zero, so that the first spread step starts from darkness.
        s.bind(true);
    }
    for (int i = 0; i < 4; i++) s_shaders[i] = TQShader::load(kShaders[i]);
    TQLPVAsset::init();
}

TQHandle TQLightingVolume::getBackingTexture(int i)
{
    // i = 4 gives surface 1, texture 1.
    return TQ3DSurface(s_buffers[(i / 3) & 1]).getColorTexture(i % 3);
}

int TQLightingVolume::perFrameUpdateB()
{
    const Names names;
    TQ3DSurface geometry(s_geometry_buffer);
    // Bound even with no points, as binding clears what the last frame left.
    geometry.bind(true);
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    if (s_geometry_inject_count > 0) {
        passState(false);
        TQShader shader(s_shaders[GEOMETRY]);
        glstate.shader(shader, 0);
        const int stride = (int)sizeof(TQLPVGeometryPoint);
        shader.setFloatAttribute(names.aPos, 2, 0, stride, &s_geometry_injects[0].u);
        shader.setUnsignedByteAttribute(names.aColor, 4, 1, stride, &s_geometry_injects[0].r);
        TQ_GL(glDrawArrays(GL_POINTS, 0, s_geometry_inject_count));
    }

    passState(true);
    // A texture cannot be read reliably while it is being drawn to, hence the pair: with surface 0
    // active, 1 is written.
    int source = s_active_buffer, destination = 1 - s_active_buffer;
    TQ3DSurface from(s_buffers[source]);
    // Cleared by the bind; additive drawing would otherwise pile onto the light of two steps ago.
    TQ3DSurface(s_buffers[destination]).bind(true);
    if (s_inject_count > 0) {
        TQShader shader(s_shaders[INJECT]);
        glstate.shader(shader, 0);
        shader.setTexture(names.tTexture, s_splatTexture());
        const int stride = (int)sizeof(TQLPVInjectPoint);
        // Three floats from u on take in v and splat, so the splat address travels as the third
        // coordinate.
        shader.setFloatAttribute(names.aPos, 3, 0, stride, &s_injects[0].u);
        shader.setByteAttribute(names.aNorm, 4, 1, stride, &s_injects[0].nx);
        shader.setUnsignedByteAttribute(names.aColor, 4, 1, stride, &s_injects[0].r);
        TQ_GL(glDrawArrays(GL_POINTS, 0, s_inject_count));
    }

    // Runs without light points too, so light already in the volume goes on spreading. It blends
    // on top of the points just injected.
    TQShader update(s_shaders[UPDATE]);
    glstate.shader(update, 0);
    for (int i = 0; i < 3; i++) update.setTexture(names.tVolume[i], from.getColorTexture(i));
    update.setTexture(names.tGeometry, geometry.getColorTexture(0));
    update.setVec3Uniform(names.uOldOrig, vec3(0, 0, 0));
    update.setVec3Uniform(names.uOrig, vec3(0, 0, 0));
    update.setVec3Uniform(names.uExtents, extents());
    // Half a texel: 1/256 across and 1/16384 down. render writes the same two values as literals,
    // so a change of grid size has to reach both.
    update.setVec2Uniform(names.uPixCenter, vec2(0.5f / (float)s_width, 0.5f / (float)(s_height * s_depth)));
    update.setFloatAttribute(names.aPos, 3, 0, 0, kFullscreenPos);
    update.setFloatAttribute(names.aUV, 2, 0, 0, kFullscreenUVs);
    TQ_GL(glDrawArrays(GL_TRIANGLES, 0, 3));

    s_active_buffer = destination;
    return s_active_buffer;
}

bool TQLightingVolume::render(int mode, TQHandle gbuffer, const vec3& eye, const mat4& reverse, const mat4a&,
                              const mat4& projection, float)
{
    if (mode == 1) return true;
    const Names names;
    // No surface is bound here: the light is added to the one the caller has bound.
    passState(true);
    TQShader shader(s_shaders[RENDER]);
    glstate.shader(shader, 0);
    TQ3DSurface g(gbuffer);
    shader.setTexture(names.tDepth, g.getDepthTexture());
    shader.setTexture(names.tNormals, g.getColorTexture(0));
    shader.setTexture(names.tAlbedo, g.getColorTexture(1));
    shader.setTexture(names.tSubstance, g.getColorTexture(2));
    TQ3DSurface volume(s_buffers[s_active_buffer]);
    for (int i = 0; i < 3; i++) shader.setTexture(names.tVolume[i], volume.getColorTexture(i));
    shader.setFloatUniform(names.uScale, s_scale);
    shader.setVec3Uniform(names.uOrig, vec3(s_x, s_y, s_z));
    shader.setVec3Uniform(names.uExtents, extents());
    shader.setVec2Uniform(names.uPixCenter, vec2(1.0f / 256.0f, 1.0f / 16384.0f));
    shader.setMat4Uniform(names.uReverse, reverse);
    shader.setVec3Uniform(names.uEye, eye);
    shader.setMat4Uniform(names.uProj, projection);
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    shader.setFloatAttribute(names.aPos, 3, 0, 0, kFullscreenPos);
    TQ_GL(glDrawArrays(GL_TRIANGLES, 0, 3));
    return false;
}

bool TQLightingVolume::anyActive()
{
    for (int i = 0; i < s_count; i++)
        if (s_entries[i].active) return true;
    return false;
}

void TQLightingVolume::perFrameUpdate()
{
    int geometry, light;
    // Called with no volume active too, which empties the lists. The counts returned are not
    // needed, as perFrameUpdateB reads the static ones.
    perFrameUpdateA(&geometry, &light);
    // With none active the volume surfaces keep their last light, and the next active volume
    // starts from it.
    if (anyActive()) perFrameUpdateB();
}

void TQLightingVolume::renderVolumes(TQHandle gbuffer, const vec3& eye, const mat4& projViewInverse,
                                     const mat4& projection, const mat4a& view)
{
    if (anyActive()) render(0, gbuffer, eye, projViewInverse, view, projection, 0.0f);
}
