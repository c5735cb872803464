/*
 * Captures the scene around probe positions and lights the g-buffer from the results. update
 * follows the entities and marks probes dirty; render then recaptures the dirty ones, a specular
 * probe into a cube map of its own, a diffuse one into its strip of a shared atlas, and collects
 * the diffuse volumes. regenerateSHCoeffs folds the atlas into the SH texture, one row per slot,
 * which renderProbes reads while drawing the collected volumes, so render must come first. autoGen
 * borrows the same atlas and SH texture for a bake and marks all probes dirty because it
 * overwrites them.
 */
#include "TQLightProbe.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCameraSettings.h"
#include "TQComponentTable.h"
#include "TQConvexHull.h"
#include "TQEngine.h"
#include "TQEntity.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQShader.h"
#include "TQSphericalHarmonics.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kBlurShader = "/tqengine/pipeline/lightprobe.blur.shader";
const char* const kMakeSHShader = "/tqengine/pipeline/deferred.makediffusesh.shader";
const char* const kDiffuseProbeShader = "/tqengine/pipeline/deferred.diffuseprobe.shader";
const char* const kSkyGroundShader = "/tqengine/pipeline/forward.probe.skyground.shader";
const char* const kBoundingBoxMesh = "/tqengine/pipeline/boundingbox.obj";

// Surface types: a depth renderbuffer with a colour target attached by the
// caller, both cleared on bind; the atlas with a float depth texture and an
// RGBA16F colour texture, never cleared on bind; the SH target with a float
// depth texture and an RGB32F colour texture, both cleared on bind.
const int kSpecularSurfaceType = 0x631;
const int kAtlasSurfaceType = 0x210022;
const int kSHSurfaceType = 0x810622;
// A slot takes a strip 6 x 8 = 48 texels wide and 8 high, so the atlas holds 4096 / 8 = 512 slots,
// as many as the SH texture has rows.
const int kAtlasWidth = 64, kAtlasHeight = 4096;
// One float per texel, nearest filtering.
const int kWeightTextureFlags = 276;
const int kWeightWidth = 64, kWeightHeight = 128;
// The whole SH texture read back: 16 x 512 RGB floats.
const int kSHReadBackBytes = TQLightProbe::SH_COLUMNS * TQLightProbe::SH_ROWS * 3 * 4;

const float kSHColumnU = 0.03125f;

// Aims at the centre of the slot's row, so that neighbouring rows do not blend in: slot 0 gives
// 0.5 / 512, about 0.00098. The result is above 0 for any valid slot, which lets
// getDiffuseLightProbe use -1 for none.
float slotV(int slot)
{
    return (slot + 0.5f) / (float)TQLightProbe::SH_ROWS;
}

mat4 captureProjection()
{
    // A half-width of 0.25 at a near distance of 0.25 is a tangent of 1, so the view spans 90
    // degrees and six of them close the cube.
    return mat4::createPerspective(0.25f, 0.25f, 0.25f, 1000.0f);
}

// A state with depth, culling and blending off, for passes that overwrite.
void applyOverwriteState()
{
    TQGLState state;
    state.init();
    state.depthTest = false;
    state.depthMask = false;
    state.cull = false;
    state.blend = false;
    state.blendFunc(GL_ONE, GL_ZERO);
    state.apply();
}

// A capture's settings: zeroed, with the capture's matrices and viewport.
// Captures leave the shadow maps alone: the frame has drawn them for the
// main view, which reads them after the captures.
TQCameraSettings captureSettings(const mat4a& camera, float x, float y, float w, float h)
{
    TQCameraSettings settings;
    settings.init();
    settings.view = invert(camera);
    settings.projection = captureProjection();
    settings.viewportOrigin = vec2(x, y);
    settings.viewportSize = vec2(w, h);
    settings.skipShadowJobs = 1;
    return settings;
}

bool isDiffuse(const TQLightProbeImp& e)
{
    return e.mode == TQLightProbe::MODE_DIFFUSE || e.mode == TQLightProbe::MODE_DIFFUSE_SKYBOX;
}

// The weight of coefficient i for texel (x, y) of face f lies at column
// 8f + x, row 8i + y; the rest stays 0.
void buildWeights(float* weights)
{
    const int tile = TQLightProbe::TILE;
    for (int i = 0; i < TQSphericalHarmonics::COEFFICIENTS; i++) {
        int l = TQSphericalHarmonics::BAND_TO_LM[i][0], m = TQSphericalHarmonics::BAND_TO_LM[i][1];
        for (int f = 0; f < 6; f++) {
            for (int y = 0; y < tile; y++) {
                for (int x = 0; x < tile; x++) {
                    vec3 d = TQSphericalHarmonics::cubeMapTexelToNormal(tile, f, x, y);
                    float basis = (float)(TQSphericalHarmonics::COEFFICIENT_SCALE[i] *
                                          TQSphericalHarmonics::sample(l, m, d));
                    double w = basis * TQSphericalHarmonics::cubeMapTexelSolidAngle(tile, x, y) * 100.0;
                    // Coefficient 2, face 3, texel (1, 5) lands in row 8 x 2 + 5 = 21 and column 8
                    // x 3 + 1 = 25, which is index 21 x 64 + 25 = 1369.
                    weights[(tile * i + y) * kWeightWidth + tile * f + x] = (float)w;
                }
            }
        }
    }
}

} // namespace

// ---------------------------------------------------------------- TQSequence

void TQSequence::reset()
{
    // Chains the free slots in rising order: a count of 4 gives links 1, 2, 3, -1 with the head at
    // 0. The count must be at least 1, as the last link is written at m_count - 1.
    for (int i = 0; i < m_count; i++)
        m_next[i] = i + 1;
    m_next[m_count - 1] = -1;
    m_head = 0;
}

// Takes the head of the free list, or returns -1 and changes nothing when it is empty. The slot
// released last comes out first.
int TQSequence::alloc()
{
    int slot = m_head;
    if (slot != -1)
        m_head = m_next[slot];
    return slot;
}

void TQSequence::release(int slot)
{
    // A probe that never held a slot passes -1 here. A slot must be released once per alloc: a
    // second release would link the list into a loop, and alloc would hand the slot out twice.
    if (slot == -1)
        return;
    m_next[slot] = m_head;
    m_head = slot;
}

// ---------------------------------------------------------------- table

TQLightProbeImp TQLightProbe::s_entries[MAX_LIGHT_PROBES];
int TQLightProbe::s_count = 0;
// As many slots as there can be probes; a record holds at most one, so alloc does not run dry in
// captureDiffuse.
TQSequence TQLightProbe::s_sh_sequence(MAX_LIGHT_PROBES);
TQHandle TQLightProbe::s_dynamic_specular[SPECULAR_SIZE_LOG2 + 1];
TQHandle TQLightProbe::s_black_specular_h;
TQHandle TQLightProbe::s_cubemap_surface_h;
TQHandle TQLightProbe::s_sh_surface_h;
TQHandle TQLightProbe::s_sh_gen_texture_h;
TQHandle TQLightProbe::s_mesh_cube_h;
TQHandle TQLightProbe::s_shader_skyground_h;
bool TQLightProbe::s_initialised = false;
TQLightProbeDiffuseVertex TQLightProbe::s_diffuse_cube_verticies[MAX_DIFFUSE_VERTICIES];
int TQLightProbe::s_diffuse_vertex_count = 0;

// Points straight at the record in the fixed array. The handle's value is the record's index, and
// update may move records, so do not keep this object across one.
TQLightProbe::TQLightProbe(TQHandle handle)
    : m_imp(&s_entries[handle.resolveAs(TYPE, "Expecting a light probe handle")])
{
}

// ---------------------------------------------------------------- init

void TQLightProbe::init()
{
    TQShader::load(kBlurShader);
    TQShader::load(kMakeSHShader);
    s_mesh_cube_h = TQMesh::load(kBoundingBoxMesh);
    TQMesh(s_mesh_cube_h).ref();
    s_shader_skyground_h = TQShader::load(kSkyGroundShader);
    s_count = 0;
    s_sh_sequence.reset();
    s_diffuse_vertex_count = 0;

    s_dynamic_specular[0] = TQHandle::null;
    for (int i = 1; i <= SPECULAR_SIZE_LOG2; i++) {
        s_dynamic_specular[i] = TQ3DSurface::create(1 << i, 1 << i, kSpecularSurfaceType);
        TQ3DSurface(s_dynamic_specular[i]).setClearColor(vec3(0.0f));
    }
    s_black_specular_h = TQ3DTexture::createColoredCubeMap(64, 1, 0);
    TQ3DTexture(s_black_specular_h).ref();

    // The atlas, the SH target and the weights do not depend on the probes, so a second init keeps
    // them instead of making them again.
    if (!s_initialised) {
        s_cubemap_surface_h = TQ3DSurface::create(kAtlasWidth, kAtlasHeight, kAtlasSurfaceType);
        TQ3DSurface atlas(s_cubemap_surface_h);
        atlas.setClearColor(vec3(0.0f));
        atlas.clear();
        s_sh_surface_h = TQ3DSurface::create(SH_COLUMNS, SH_ROWS, kSHSurfaceType);
        TQ3DSurface sh(s_sh_surface_h);
        sh.setClearColor(vec3(0.0f));
        sh.bind(true);

        float* weights = (float*)TQ_MALLOC(sizeof(float) * kWeightWidth * kWeightHeight);
        std::memset(weights, 0, sizeof(float) * kWeightWidth * kWeightHeight);
        buildWeights(weights);
        s_sh_gen_texture_h = TQ3DTexture::create2DWithData(kWeightWidth, kWeightHeight,
                                                           kWeightTextureFlags, weights);
        TQ3DTexture(s_sh_gen_texture_h).ref();
        TQ_FREE(weights);
    }
    s_initialised = true;
}

// ---------------------------------------------------------------- update

// A probe whose entity is inactive (or on its way out) is not ready and
// will be captured again when it comes back: what it saw may have changed.
void TQLightProbe::update()
{
    TQComponentTable_update(
        s_entries, s_count, &TQLightProbeImp::pair,
        [](TQLightProbeImp& e) {
            // A deleted probe hands back what it owns. Setting shSlot to -1 and cubeMap to null
            // keeps a leftover record from giving them back twice.
            e.ready = 0;
            e.dirty = 0;
            s_sh_sequence.release(e.shSlot);
            e.shSlot = -1;
            if (e.cubeMap != TQHandle::null) {
                TQ3DTexture(e.cubeMap).unref();
                e.cubeMap = TQHandle::null;
            }
        },
        [](TQLightProbeImp& e, int) {
            vec3 position = TQEntity(e.pair.dependency).getWorldTranslation();
            // An exact comparison: the smallest move asks for a new capture, while turning or
            // scaling the entity in place does not.
            if (position != e.position)
                e.dirty = 1;
            e.position = position;
            e.alive = 1;
        },
        [](TQLightProbeImp& e, int) {
            // The SH slot and the cube map stay with the probe, so the capture after its return
            // fills them again without a new allocation.
            e.alive = 0;
            e.dirty = 1;
            e.ready = 0;
        });
}

// ---------------------------------------------------------------- operations

TQHandle TQLightProbe::create(TQHandle entity)
{
    if (entity.getType() != TQHandle::TYPE_ENTITY)
        TQ_RAISE("LightProbes can only be attached to entities");
    if (s_count >= MAX_LIGHT_PROBES)
        TQ_RAISE("Exceeded max LightProbe count");
    // A stale entity would stay in the pair and make every later update
    // raise; refuse it before anything changes.
    entity.refresh();

    int index = s_count++;
    TQLightProbeImp& e = s_entries[index];
    e = TQLightProbeImp();
    e.pair.init(TYPE, index);
    e.sizeLog2 = SPECULAR_SIZE_LOG2;
    e.dirty = 1;
    e.maxMipLevel = 4;
    // 0 is a valid slot, so having none must be written as -1, or check and release would take the
    // new probe for the owner of slot 0.
    e.shSlot = -1;
    e.radius = 1.0f;
    e.intensity = 1.0f;
    e.pair.setDependency(entity);
    return e.pair.self;
}

mat4a TQLightProbe::faceCamera(int face, const vec3& position, bool flipped)
{
    // Right and up of the camera for each cube face; it looks along minus their cross product.
    // Face 0 has right (0, 0, 1) and up (0, 1, 0), so back is (-1, 0, 0) and the view goes along
    // +x. The faces follow in the order +x, -x, +y, -y, +z, -z, as GL numbers them.
    static const float kAxes[6][2][3] = {
        {{0, 0, 1}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}}, {{1, 0, 0}, {0, 0, 1}},
        {{1, 0, 0}, {0, 0, -1}}, {{-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}},
    };
    vec3 right(kAxes[face][0][0], kAxes[face][0][1], kAxes[face][0][2]);
    vec3 up(kAxes[face][1][0], kAxes[face][1][1], kAxes[face][1][2]);
    vec3 back = cross(right, up);
    // Negating both vectors turns the image by half a turn and leaves their cross product as it
    // was, so back needs no change. The specular captures ask for this, the atlas captures do not.
    if (flipped && face != 2 && face != 3) {
        right = -right;
        up = -up;
    }
    return mat4a(right, up, back, position);
}

// ---------------------------------------------------------------- render

namespace {

void captureSpecular(TQLightProbeImp& e)
{
    // Cleared until all faces are drawn, so nearest does not offer the half-drawn cube map. If a
    // capture raises, dirty is still 1 and a later render tries again.
    e.ready = 0;
    if (e.cubeMap == TQHandle::null) {
        e.cubeMap = TQ3DTexture::createCubeMap(64, e.maxMipLevel);
        TQ3DTexture(e.cubeMap).ref();
    }
    TQHandle target = TQLightProbe::s_dynamic_specular[e.sizeLog2];
    TQ3DSurface surface(target);
    for (int f = 0; f < 6; f++) {
        surface.bindCubeMapFace(e.cubeMap, f, 0);
        TQCameraSettings settings =
            captureSettings(TQLightProbe::faceCamera(f, e.position, true), 0.0f, 0.0f,
                            (float)surface.getWidth(), (float)surface.getHeight());
        TQEngine_renderToSurface(target, 2, settings, nullptr);
    }
    applyOverwriteState();
    // Has to follow all six faces, as the smaller levels are made from level 0.
    TQ3DTexture(e.cubeMap).generateMipMaps();
    e.ready = 1;
    e.dirty = 0;
}

void drawSkyGround(const TQLightProbeImp& e, const TQCameraSettings& settings)
{
    TQ3DSurface(TQLightProbe::s_cubemap_surface_h).bind(false);
    // Confines the drawing to one face's tile: face 2 of slot 3 starts at (16, 24) and is 8 x 8.
    // Without it the sky would cover other probes' strips.
    TQ_GL(glViewport((int)settings.viewportOrigin.x, (int)settings.viewportOrigin.y,
                     (int)settings.viewportSize.x, (int)settings.viewportSize.y));
    TQGLState state;
    state.init();
    state.cull = false;
    state.blend = false;
    state.apply();
    TQShader shader(TQLightProbe::s_shader_skyground_h);
    glstate.shader(shader, 0);
    shader.setMat4Uniform(TQStringMap::fetchId("u_proj"), settings.projection);
    shader.setMat4Uniform(TQStringMap::fetchId("u_view"), settings.view);
    shader.setMat4Uniform(TQStringMap::fetchId("u_model"), mat4a::createIdentity());
    shader.setVec3Uniform(TQStringMap::fetchId("u_color_ground"), e.groundColor);
    shader.setVec3Uniform(TQStringMap::fetchId("u_color_sky"), e.skyColor);
    TQMesh(TQLightProbe::s_mesh_cube_h).debugRender(shader, nullptr, 0, 0, 0);
}

void captureDiffuse(TQLightProbeImp& e)
{
    const int tile = TQLightProbe::TILE;
    e.ready = 0;
    // A slot once taken is kept through later captures, so the probe's row in the SH texture does
    // not change.
    if (e.shSlot == -1)
        e.shSlot = TQLightProbe::s_sh_sequence.alloc();
    // The atlas is not cleared on bind, so the old strip is wiped here: slot 3 covers x 0 to 47
    // and y 24 to 31.
    TQ3DSurface(TQLightProbe::s_cubemap_surface_h).clearRegion(0, tile * e.shSlot, 6 * tile, tile);
    e.uv = vec2(kSHColumnU, slotV(e.shSlot));
    // The sky-ground sky is drawn around the origin: only directions matter.
    vec3 eye = e.sampleMode == TQLightProbe::SAMPLE_DEFAULT ? e.position : vec3(0.0f);
    for (int f = 0; f < 6; f++) {
        TQCameraSettings settings = captureSettings(TQLightProbe::faceCamera(f, eye, false),
                                                    (float)(tile * f), (float)(tile * e.shSlot),
                                                    (float)tile, (float)tile);
        if (e.sampleMode == TQLightProbe::SAMPLE_DEFAULT)
            TQEngine_renderToSurface(TQLightProbe::s_cubemap_surface_h,
                                     e.mode == TQLightProbe::MODE_DIFFUSE ? 2 : 1, settings, nullptr);
        else if (e.sampleMode == TQLightProbe::SAMPLE_SKY_GROUND)
            drawSkyGround(e, settings);
    }
    // Marked ready although the SH row is not yet made: render calls regenerateSHCoeffs once its
    // loop is done, before renderProbes reads the row.
    e.dirty = 0;
    e.ready = 1;
}

void appendVolume(const TQLightProbeImp& e, const mat4a& view, float near)
{
    TQConvexHull hull;
    hull.setNear((float)(-(double)near * 1.001));
    mat4a world;
    world.translation(e.position);
    vec3 vertices[TQLightProbe::VOLUME_CAPACITY];
    int n = hull.clipUnitCube(view * world, vec3(e.radius), vertices, TQLightProbe::VOLUME_CAPACITY);
    // A volume that does not fit is left out whole, since cutting it short would leave an open
    // hull. A smaller one later in the table may still fit.
    if (TQLightProbe::s_diffuse_vertex_count + n > TQLightProbe::MAX_DIFFUSE_VERTICIES)
        return;
    float v = slotV(e.shSlot);
    for (int i = 0; i < n; i++) {
        TQLightProbeDiffuseVertex& out =
            TQLightProbe::s_diffuse_cube_verticies[TQLightProbe::s_diffuse_vertex_count++];
        out.position = vertices[i];
        out.v = v;
        out.center = e.position;
        out.invRadius = 1.0f / e.radius;
        out.intensity = e.intensity;
    }
}

} // namespace

// Runs after update, which sets alive, and before renderProbes, which draws what is collected
// here. A diffuse probe captured in this pass is ready at once, so its volume can join the same
// frame.
void TQLightProbe::render(const mat4a& view, float near)
{
    s_diffuse_vertex_count = 0;
    bool regenerate = false;
    for (int i = 0; i < s_count; i++) {
        TQLightProbeImp& e = s_entries[i];
        if (!e.alive)
            continue;
        if (e.dirty && e.mode == MODE_SPECULAR) {
            captureSpecular(e);
        } else if (e.dirty && isDiffuse(e)) {
            captureDiffuse(e);
            regenerate = true;
        }
        if (isDiffuse(e) && e.ready && e.shSlot != -1)
            appendVolume(e, view, near);
    }
    if (regenerate)
        regenerateSHCoeffs();
}

void TQLightProbe::renderProbes(TQHandle gbuffer, vec3& eye, const mat4& reverseMatrix,
                                const mat4& projection, const mat4a& view)
{
    if (s_diffuse_vertex_count == 0)
        return;
    TQGLState state;
    state.init();
    state.depthMask = false;
    state.blend = true;
    state.blendFunc(GL_ONE, GL_ONE);
    state.apply();
    TQShader shader(TQShader::load(kDiffuseProbeShader));
    glstate.shader(shader, 0);
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    const int stride = sizeof(TQLightProbeDiffuseVertex);
    const TQLightProbeDiffuseVertex* v = s_diffuse_cube_verticies;
    // Four floats per read: v has to follow position directly in the vertex, and invRadius has to
    // follow center, or the shader gets the wrong fourth component.
    shader.setFloatAttribute(TQStringMap::fetchId("a_pos"), 4, 0, stride, &v->position);
    shader.setFloatAttribute(TQStringMap::fetchId("a_center"), 4, 0, stride, &v->center);
    shader.setFloatAttribute(TQStringMap::fetchId("a_intensity"), 1, 0, stride, &v->intensity);
    TQ3DSurface g(gbuffer);
    shader.setTexture(TQStringMap::fetchId("t_sh_coeff"), getSHTexture());
    shader.setTexture(TQStringMap::fetchId("t_gbuffer_depth"), g.getDepthTexture());
    shader.setTexture(TQStringMap::fetchId("t_gbuffer_normals"), g.getColorTexture(0));
    shader.setTexture(TQStringMap::fetchId("t_gbuffer_albedo"), g.getColorTexture(1));
    shader.setTexture(TQStringMap::fetchId("t_gbuffer_substance"), g.getColorTexture(2));
    shader.setMat4Uniform(TQStringMap::fetchId("u_view"), view);
    shader.setMat4Uniform(TQStringMap::fetchId("u_proj"), projection);
    shader.setMat4Uniform(TQStringMap::fetchId("u_reverse_matrix"), reverseMatrix);
    shader.setVec3Uniform(TQStringMap::fetchId("u_eye"), eye);
    TQ_GL(glDrawArrays(GL_TRIANGLES, 0, s_diffuse_vertex_count));
}

// Output texel (column i, row s) becomes the sum over slot s's 384 atlas
// texels of radiance times coefficient i's weight at the same face and texel.
void TQLightProbe::regenerateSHCoeffs()
{
    static const float kPositions[] = {-1, 1, 0, 1, 1, 0, 1, -1, 0, -1, -1, 0};
    static const float kUVs[] = {0, 1, 1, 1, 1, 0, 0, 0};
    static const uint16_t kIndices[] = {3, 2, 0, 2, 1, 0};
    applyOverwriteState();
    TQ3DSurface(s_sh_surface_h).bind(true);
    // Enabled after the bind, because a scissor also limits a clear. The drawing touches the
    // columns that hold coefficients; the others keep the clear colour.
    TQ_GL(glEnable(GL_SCISSOR_TEST));
    TQ_GL(glScissor(0, 0, TQSphericalHarmonics::COEFFICIENTS, SH_ROWS));
    TQShader shader(TQShader::load(kMakeSHShader));
    glstate.shader(shader, 0);
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    shader.setFloatAttribute(TQStringMap::fetchId("a_pos"), 3, 0, 12, kPositions);
    shader.setFloatAttribute(TQStringMap::fetchId("a_uv"), 2, 0, 8, kUVs);
    shader.setTexture(TQStringMap::fetchId("t_texture"), getCubeMapTexture());
    shader.setTexture(TQStringMap::fetchId("t_coeff"), s_sh_gen_texture_h);
    // One tile as a fraction of the atlas: 8 / 64 = 0.125 across and 8 / 4096, about 0.00195,
    // along its height.
    shader.setVec2Uniform(TQStringMap::fetchId("u_size"),
                          vec2((float)TILE / kAtlasWidth, (float)TILE / kAtlasHeight));
    TQ_GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
    TQ_GL(glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, kIndices));
    TQ_GL(glDisable(GL_SCISSOR_TEST));
}

// ---------------------------------------------------------------- queries

namespace {

// The earlier record wins a tie: the comparison is strict.
int nearest(const vec3& position, bool (*accepts)(const TQLightProbeImp&))
{
    // Stays -1 when no ready probe is accepted. Distances stay squared, which keeps their order,
    // and a probe's radius plays no part.
    int best = -1;
    float bestDistance = 0.0f;
    for (int i = 0; i < TQLightProbe::s_count; i++) {
        const TQLightProbeImp& e = TQLightProbe::s_entries[i];
        if (!e.ready || !accepts(e))
            continue;
        float d = (e.position - position).magnitudeSquared();
        if (best == -1 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace

// Gives the v coordinate of the nearest probe's row in the SH texture, or -1. A ready diffuse
// probe holds a slot, so slotV gets a valid one.
float TQLightProbe::getDiffuseLightProbe(const vec3& position)
{
    int i = nearest(position, isDiffuse);
    return i == -1 ? -1.0f : slotV(s_entries[i].shSlot);
}

int TQLightProbe::getSpecularLightProbe(TQLightProbeProfile& profile, const vec3& position)
{
    int i = nearest(position, [](const TQLightProbeImp& e) { return e.mode == MODE_SPECULAR; });
    if (i == -1) {
        // A black cube map stands in, so the caller has a texture to bind in either case; the
        // return value tells the two apart.
        profile.cubeMap = s_black_specular_h;
        return 0;
    }
    profile.cubeMap = s_entries[i].cubeMap;
    return 1;
}

TQHandle TQLightProbe::getSHTexture()
{
    return TQ3DSurface(s_sh_surface_h).getColorTexture(0);
}

TQHandle TQLightProbe::getCubeMapTexture()
{
    return TQ3DSurface(s_cubemap_surface_h).getColorTexture(0);
}

TQHandle TQLightProbe::getSHCoefficientTexture()
{
    return s_sh_gen_texture_h;
}

// ---------------------------------------------------------------- autoGen

// Every position sees the static scene from its own place, so the bake can
// tell positions apart. The first capture of the call renders the shadow
// maps; the others reuse them.
void TQLightProbe::autoGen(int count, const vec3* positions, TQLightProbeCoeffs* out)
{
    const int tile = TILE;
    printf("autoGen %d\n", count);
    // The batches overwrite atlas tiles and SH rows that live probes use.
    for (int i = 0; i < s_count; i++)
        s_entries[i].dirty = 1;
    // Borrowed for the scope: a capture that raises gives the buffer back.
    TQLinearBuffer buffer(kSHReadBackBytes);
    const float* texels = (const float*)buffer.data();
    bool firstCapture = true;
    int done = 0;
    TQ3DSurface atlas(s_cubemap_surface_h);
    while (count > 0) {
        // The entries of a batch use slots 0, 1, 2 and so on without asking s_sh_sequence. out
        // needs room for count elements; a count of 0 or less writes none.
        int batch = count < MAX_LIGHT_PROBES ? count : MAX_LIGHT_PROBES;
        count -= batch;
        printf("running %d autoGen entries\n", batch);
        atlas.clearRegion(0, 0, 6 * tile, tile * batch);
        for (int e = 0; e < batch; e++) {
            for (int f = 0; f < 6; f++) {
                TQCameraSettings settings = captureSettings(faceCamera(f, positions[done + e], false),
                                                            (float)(tile * f), (float)(tile * e),
                                                            (float)tile, (float)tile);
                settings.skipShadowJobs = firstCapture ? 0 : 1;
                TQEngine_renderToSurface(s_cubemap_surface_h, 2, settings, nullptr);
                firstCapture = false;
            }
        }
        // Made and read back within the batch, because the next batch draws over the same tiles
        // and rows.
        regenerateSHCoeffs();
        TQ3DTexture sh(getSHTexture());
        TQ_GL(glBindTexture(GL_TEXTURE_2D, sh.getGLHandle()));
        TQ_GL(glPixelStorei(GL_PACK_ALIGNMENT, 4));
        // Fetches the whole texture, however small the batch: 16 x 512 texels of 12 bytes are
        // 98304 bytes, the size of the buffer. The call waits for the GPU to finish the pass.
        TQ_GL(glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_FLOAT, buffer.data()));
        TQ_GL(glBindTexture(GL_TEXTURE_2D, 0));
        for (int j = 0; j < batch; j++) {
            const float* row = texels + j * SH_COLUMNS * 3;
            std::memcpy(out[done + j].rgb, row, sizeof(TQLightProbeCoeffs));
            printf("%d) ", j);
            // 27 floats are nine RGB texels; the other seven texels of the row are not printed.
            for (int k = 0; k < 27; k++)
                printf("%0.3f ", row[k]);
            printf("\n");
        }
        done += batch;
    }
}

// ---------------------------------------------------------------- accessors

// A different mode also clears ready: a ready probe keeps what its old mode
// made (a cube map or an SH row, not both), and until the new capture the
// queries must not offer it in the new mode.
void TQLightProbe::setMode(int mode)
{
    if (m_imp->mode != (uint8_t)mode) {
        m_imp->dirty = 1;
        m_imp->ready = 0;
    }
    m_imp->mode = (uint8_t)mode;
}

void TQLightProbe::setSampleMode(int sampleMode)
{
    // ready is left alone: the old result stays in use until render has captured anew.
    if (m_imp->sampleMode != (uint8_t)sampleMode)
        m_imp->dirty = 1;
    m_imp->sampleMode = (uint8_t)sampleMode;
}

void TQLightProbe::setSkyColor(const vec3& colour)
{
    if (colour != m_imp->skyColor) {
        m_imp->dirty = 1;
        m_imp->skyColor = colour;
    }
}

void TQLightProbe::setGroundColor(const vec3& colour)
{
    if (colour != m_imp->groundColor) {
        m_imp->dirty = 1;
        m_imp->groundColor = colour;
    }
}

TQHandle TQLightProbe::getTexture() const
{
    // Diffuse probes share one texture, so a caller also needs the row; a specular probe gives its
    // own cube map, which is null before the first capture.
    return m_imp->mode == MODE_SPECULAR ? m_imp->cubeMap : getSHTexture();
}

// ---------------------------------------------------------------- check

const char* TQLightProbe::check()
{
    if (const char* broken = TQComponentTable_check(s_entries, s_count, &TQLightProbeImp::pair))
        return broken;
    bool taken[MAX_LIGHT_PROBES] = {};
    for (int i = 0; i < s_count; i++) {
        const TQLightProbeImp& e = s_entries[i];
        if (e.shSlot < -1 || e.shSlot >= MAX_LIGHT_PROBES)
            return "SH slot out of range";
        if (e.shSlot != -1) {
            if (taken[e.shSlot])
                return "SH slot held twice";
            taken[e.shSlot] = true;
        }
        // getDiffuseLightProbe turns the slot of a ready probe into a row without testing it, so a
        // ready diffuse probe must have one.
        if (e.ready && isDiffuse(e) && e.shSlot == -1)
            return "ready diffuse probe without an SH slot";
        if (e.ready && e.mode == MODE_SPECULAR && e.cubeMap == TQHandle::null)
            return "ready specular probe without a cube map";
    }
    return nullptr;
}
