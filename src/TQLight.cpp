/*
 * Keeps the table of light components and turns it into each frame's additive lighting. update
 * drops deleted lights and has list copy the bright, well-placed active ones into s_alt, the array
 * the later steps share. calcShadowFrustums then hands out shadow slots with their culling planes,
 * and runShadowJobs draws a depth map per slot and puts its texture in the entry.
 * renderDynamicLights picks a shader variant for each entry and draws its volume or a full-screen
 * triangle. The order matters: a light drawn before runShadowJobs has no shadow.
 */
#include "TQLight.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCameraSettings.h"
#include "TQComponentTable.h"
#include "TQConvexHull.h"
#include "TQEntity.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQMemory.h"
#include "TQMeshRenderer.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstring>

namespace {

const char* const kPointShader = "/tqengine/pipeline/deferred.pointlight.shader";
const char* const kSpotShader = "/tqengine/pipeline/deferred.spotlight.shader";
const char* const kKeyShader = "/tqengine/pipeline/deferred.keylight.shader";

// A spot light with no range still draws this far (its volume would be a
// point otherwise); its shadow projection reaches kUnrangedShadowFar.
const float kUnrangedSpotReach = 32.0f;
const float kUnrangedShadowFar = 1000.0f;

bool finite(const mat4a& m)
{
    for (int i = 0; i < 16; i++)
        if (!std::isfinite(m.m[i])) return false;
    return true;
}

// The tangent of a spot's half-angle, or 0 when the angle opens no cone
// (0 or less, a right angle or more): such a cone has no finite projection.
float spotTangent(float angle)
{
    // The negated test also turns away NaN. An angle of 45 degrees (0.785) gives about 1; 0 and
    // 1.6 both give 0, on which list drops the spot.
    if (!(angle > 0.0f && angle < (float)(M_PI / 2))) return 0.0f;
    float t = std::tan(angle);
    return std::isfinite(t) && t > 0.0f ? t : 0.0f;
}

// Maps clip space [-1, 1] to texture space [0, 1] on every axis.
mat4a biasMatrix()
{
    // Three columns halve the axes and the fourth adds one half: -1 becomes 0, 0 becomes 0.5 and 1
    // stays 1.
    return mat4a(vec3(0.5f, 0.0f, 0.0f), vec3(0.0f, 0.5f, 0.0f), vec3(0.0f, 0.0f, 0.5f), vec3(0.5f));
}

// 1 / inverse range, or `fallback` for a light without range.
float reach(const TQAltLight& e, float fallback)
{
    return e.invRange != 0.0f ? 1.0f / e.invRange : fallback;
}

} // namespace

// ---------------------------------------------------------------- table

TQLightImp* TQLight::s_entries = nullptr;
int TQLight::s_count = 1;
int TQLight::s_capacity = 0;
TQAltLight TQLight::s_alt[MAX_ALT_LIGHT_COUNT];
int TQLight::s_alt_light_count = 0;
TQHandle TQLight::s_shadow_surfaces_h[MAX_SHADOW_SLOTS];
plane3 TQLight::s_shadow_planes[MAX_SHADOW_SLOTS * 6];

namespace {
TQHandle s_shaders_h[3]; // by light type: key, point, spot
} // namespace

void (*TQLight::s_draw_casters)(int pass, TQCameraSettings* settings) = TQMeshRenderer::debugRender;

// Keeps the index rather than a pointer, as create may move the table. The index holds until an
// update compacts the table, so wrap the handle again after one.
TQLight::TQLight(TQHandle handle) : m_index(handle.resolveAs(TYPE, "Expecting a light handle"))
{
}

void TQLight::init()
{
    s_count = 1;
    s_alt_light_count = 0;
    for (int i = 0; i < MAX_SHADOW_SLOTS; i++) {
        s_shadow_surfaces_h[i] = TQ3DSurface::create(SHADOW_MAP_SIZE, SHADOW_MAP_SIZE, SHADOW_SURFACE_TYPE);
        TQ3DSurface(s_shadow_surfaces_h[i]).setClearColor(vec3(1.0f));
    }
    s_shaders_h[SPOT] = TQShader::load(kSpotShader);
    s_shaders_h[DIRECTIONAL] = TQShader::load(kKeyShader);
    s_shaders_h[POINT] = TQShader::load(kPointShader);
    TQ_FREE(s_entries);
    s_capacity = INITIAL_CAPACITY;
    s_entries = (TQLightImp*)TQ_MALLOC(sizeof(TQLightImp) * s_capacity);
    std::memset((void*)s_entries, 0, sizeof(TQLightImp) * s_capacity);
}

TQHandle TQLight::create(TQHandle entity)
{
    if (entity.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("Can only add a Light to an Entity");
    // A stale entity would stay in the pair and make every later update
    // raise; refuse it before anything changes.
    entity.refresh();
    // The count includes record 0, so 255 lights fill the first table and the 256th makes it grow
    // to 256 x 3 / 2 = 384. References to records taken before this point are left dangling.
    if (s_count >= s_capacity) {
        int capacity = s_capacity * 3 / 2;
        TQLightImp* grown = (TQLightImp*)TQ_MALLOC(sizeof(TQLightImp) * capacity);
        // A byte copy is enough: a handle names its record by index and no index changes, and the
        // texture references move along with their record.
        std::memcpy((void*)grown, s_entries, sizeof(TQLightImp) * s_capacity);
        TQ_FREE(s_entries);
        s_entries = grown;
        s_capacity = capacity;
    }
    int index = s_count++;
    TQLightImp& e = s_entries[index];
    // Memory gained by growth is not cleared. After zeroing, the light is directional with an
    // intensity of 0, so list passes it over until an intensity is set: white at 0.02 gives 3 x
    // 0.0004 = 0.0012, just above LIST_THRESHOLD.
    std::memset((void*)&e, 0, sizeof e);
    e.pair.init(TYPE, index);
    e.color = vec3(1.0f);
    e.pair.setDependency(entity);
    return e.pair.self;
}

TQHandle TQLight::createKey(TQHandle entity)
{
    TQHandle light = create(entity);
    TQLightImp& e = s_entries[light.getValue()];
    e.key = 1;
    e.type = DIRECTIONAL;
    return light;
}

void TQLight::setCookieTexture(TQHandle texture)
{
    TQ3DTexture::assign(&imp().cookie, texture);
}

void TQLight::setIESTexture(TQHandle texture)
{
    TQ3DTexture::assign(&imp().ies, texture);
}

// ---------------------------------------------------------------- update

namespace {

// Copies an active light into the render list, unless it is too dim, of no
// known type, or placed where its volume and projection would not be finite.
void list(TQLightImp& e)
{
    if (TQLight::s_alt_light_count >= TQLight::MAX_ALT_LIGHT_COUNT) return;
    if ((e.color * e.intensity).magnitudeSquared() <= TQLight::LIST_THRESHOLD) return;
    if (e.type != TQLight::DIRECTIONAL && e.type != TQLight::POINT && e.type != TQLight::SPOT) return;

    const mat4a& world = *TQEntity(e.pair.dependency).getWorldMatrix();
    float scale = vec3(world.m[0], world.m[1], world.m[2]).magnitude();
    mat4a inverseWorld = invert(world);
    // Written as a negation so that a NaN scale is refused too. Nothing has been stored yet, so a
    // refused light keeps the record values of its last listing.
    if (!(scale > 0.0f) || !std::isfinite(scale) || !finite(inverseWorld)) return;
    float t = e.type == TQLight::SPOT ? spotTangent(e.spotAngle) : 0.0f;
    if (e.type == TQLight::SPOT && t == 0.0f) return;

    e.world = world;
    e.position = vec3(world.m[12], world.m[13], world.m[14]);
    // The light shines along its local negative z axis, where its shadow box or cone lies, so this
    // world z axis points back against the beam.
    e.direction = normalize(vec3(world.m[8], world.m[9], world.m[10]));
    // A radius of 5 under a scale of 2 reaches 10 world units and gives an invRange of 0.1. A
    // radius of 0 stays 0 and stands for no range.
    float scaledRange = e.radius * scale;

    // The array is reused every frame without being cleared, so each field has to be written here:
    // a shadowTexture left from the last frame could make the draw sample another light's map.
    TQAltLight& a = TQLight::s_alt[TQLight::s_alt_light_count];
    a.type = (uint8_t)e.type;
    a.color = e.color * e.intensity;
    a.invRange = scaledRange != 0.0f ? 1.0f / scaledRange : 0.0f;
    a.inverseWorld = inverseWorld;
    a.scale = scale;
    a.shadowSlot = -1;
    a.castsShadow = -1;
    a.shadowTexture = TQHandle::null;
    a.cookie = e.cookie;
    a.ies = e.ies;
    a.shadowMatrix = mat4::createIdentity();
    if (e.type == TQLight::DIRECTIONAL) {
        a.spotAngle = 0.0f;
        a.center = e.direction;
        a.ies = TQHandle::null;
        // The light's box x, y in [-1, 1], z in [-1, 0] onto clip space.
        a.shadowMatrix = mat4(mat4a::createOrthographic(-1, 1, 1, -1, 0, 1) * inverseWorld);
        if (e.key) a.castsShadow = 0;
    } else {
        a.spotAngle = e.spotAngle;
        a.center = e.position;
        if (e.type == TQLight::SPOT) {
            float far = scaledRange != 0.0f ? scaledRange : kUnrangedShadowFar;
            // With the near plane at 1, the cone's half-width there is its tangent, so t serves
            // directly as the frustum's half-extent. Multiplying by inverseWorld lets the matrix
            // take world positions.
            a.shadowMatrix = mat4::createPerspective(t, t, 1.0f, far) * inverseWorld;
            if (e.key) a.castsShadow = 0;
        }
    }
    TQLight::s_alt_light_count++;
}

} // namespace

void TQLight::update()
{
    s_alt_light_count = 0;
    // The 1 starts the walk at the first used record. Deleted lights give up their textures,
    // active ones are offered to list, and inactive ones keep their record but are not listed.
    TQComponentTable_update(
        s_entries, s_count, &TQLightImp::pair, 1,
        [](TQLightImp& e) {
            TQ3DTexture::assign(&e.cookie, TQHandle::null);
            TQ3DTexture::assign(&e.ies, TQHandle::null);
        },
        [](TQLightImp& e, int) { list(e); }, TQComponentTable_nothing());
}

const char* TQLight::check()
{
    if (s_count < 1 || s_count > s_capacity) return "count out of range";
    if (s_entries[0].pair.self != TQHandle::null) return "record 0 names a light";
    for (int i = 1; i < s_count; i++) {
        TQHandle self = s_entries[i].pair.self;
        if (self == TQHandle::null) return "record without a handle";
        if (!self.isValid()) return "record with a released handle";
        if (self.getType() != TYPE) return "record with a handle of another type";
        if (self.getValue() != i) return "handle does not resolve to its record";
    }
    if (s_alt_light_count < 0 || s_alt_light_count > MAX_ALT_LIGHT_COUNT) return "list count out of range";
    bool taken[MAX_SHADOW_SLOTS] = {};
    for (int i = 0; i < s_alt_light_count; i++) {
        const TQAltLight& a = s_alt[i];
        if (a.type > SPOT) return "listed light of no known type";
        if (a.castsShadow != -1 && a.type == POINT) return "point light casting shadows";
        if (a.shadowSlot < -1 || a.shadowSlot >= MAX_SHADOW_SLOTS) return "shadow slot out of range";
        if (a.shadowSlot != -1) {
            if (a.castsShadow == -1) return "shadow slot of a light casting none";
            if (taken[a.shadowSlot]) return "shadow slot held twice";
            taken[a.shadowSlot] = true;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- shadows

plane3* TQLight::calcShadowFrustums(int* count)
{
    // Pairs of a point and an inward normal for the box that list projects for a directional
    // light. The second pair, for instance, is the far face at z = -1 looking towards +z.
    static const vec3 kBoxPoints[6] = {{0, 0, 0}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    static const vec3 kBoxNormals[6] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    // Cleared for the whole list first: the loop below may stop early, and runShadowJobs draws a
    // map for any entry that still shows a slot.
    for (int i = 0; i < s_alt_light_count; i++) s_alt[i].shadowSlot = -1;
    int slots = 0;
    for (int i = 0; i < s_alt_light_count && slots < MAX_SHADOW_SLOTS; i++) {
        TQAltLight& a = s_alt[i];
        if ((a.type != DIRECTIONAL && a.type != SPOT) || a.castsShadow == -1) continue;
        vec3 points[6], normals[6];
        if (a.type == DIRECTIONAL) {
            for (int k = 0; k < 6; k++) {
                points[k] = kBoxPoints[k];
                normals[k] = kBoxNormals[k];
            }
        } else {
            // Near plane at 0.1, far plane at the reach, and the four sides of
            // the cone's square frustum through the apex.
            float r = reach(a, 1.0f);
            float d = 0.1f, t = d * std::tan(a.spotAngle);
            // u and v run down the cone's -x and -y sides, and turning them a quarter gives
            // normals into the cone. At 45 degrees u is (-0.71, 0, -0.71), so normals[2] is (0.71,
            // 0, -0.71): perpendicular to u and leaning towards the axis -z.
            vec3 u = normalize(vec3(-t, 0.0f, -d)), v = normalize(vec3(0.0f, -t, -d));
            points[0] = vec3(0.0f, 0.0f, -0.1f);
            points[1] = vec3(0.0f, 0.0f, -r);
            for (int k = 2; k < 6; k++) points[k] = vec3(0.0f);
            normals[0] = vec3(0.0f, 0.0f, -1.0f);
            normals[1] = vec3(0.0f, 0.0f, 1.0f);
            normals[2] = vec3(-u.z, 0.0f, u.x);
            normals[3] = vec3(u.z, 0.0f, u.x);
            normals[4] = vec3(0.0f, -v.z, v.y);
            normals[5] = vec3(0.0f, v.z, v.y);
        }
        // Points move with the world matrix; normals with its inverse
        // transpose, so a non-uniform scale keeps them perpendicular to the
        // planes (turned as directions they would tilt the cone's sides and
        // cull casters inside the shadow).
        mat4a world = invert(a.inverseWorld);
        const float* w = a.inverseWorld.m;
        for (int k = 0; k < 6; k++) {
            const vec3& n = normals[k];
            // Each component is the dot product with one column of the inverse, which multiplies
            // by its transpose. An x scale of 2 without rotation halves the normal's x.
            vec3 normal(w[0] * n.x + w[1] * n.y + w[2] * n.z, w[4] * n.x + w[5] * n.y + w[6] * n.z,
                        w[8] * n.x + w[9] * n.y + w[10] * n.z);
            s_shadow_planes[slots * 6 + k].initFromNormalAndPosition(normal, world * points[k]);
        }
        // The slot number ties together the six planes, the shadow surface and the cull mask bit
        // in runShadowJobs. Slot 2 owns planes 12 to 17.
        a.shadowSlot = slots++;
    }
    *count = slots;
    return s_shadow_planes;
}

void TQLight::runShadowJobs(int pass, int* lastSlot)
{
    for (int i = 0; i < s_alt_light_count; i++) {
        TQAltLight& a = s_alt[i];
        if (a.shadowSlot == -1) continue;
        *lastSlot = a.shadowSlot;
        TQ3DSurface surface(s_shadow_surfaces_h[a.shadowSlot]);
        TQCameraSettings settings;
        settings.init();
        // The view is the identity because shadowMatrix already goes from world space straight to
        // the light's clip space.
        settings.view = mat4a::createIdentity();
        settings.projection = a.shadowMatrix;
        settings.viewportOrigin = vec2(0.0f, 0.0f);
        settings.viewportSize = vec2((float)surface.getWidth(), (float)surface.getHeight());
        // One bit per slot, so slot 3 gives mask 8. The numbering must match the plane sets from
        // calcShadowFrustums.
        settings.cullMask = 1u << a.shadowSlot;
        surface.bind(true);
        s_draw_casters(pass, &settings);
        // renderDynamicLights takes a non-null texture as the sign that the light has a shadow, so
        // it is stored after the draw.
        a.shadowTexture = surface.getDepthTexture();
    }
}

TQHandle TQLight::getShadowSurfaceDepthTexture(int slot)
{
    return TQ3DSurface(s_shadow_surfaces_h[slot]).getDepthTexture();
}

// ---------------------------------------------------------------- drawing

namespace {

struct LightNames {
    int fCookie, fCastsShadow, fIES, fSplat;
    int tTexture, tIES, tShadow, tPosition, tDepth, tNormals, tAlbedo, tSubstance, tEmissive;
    int uShadowMatrix, uReverse, uEye, uProj;
    int aPos, aColor, aCenter, aViewX, aViewY, aViewZ, aViewW;

    LightNames()
        : fCookie(TQStringMap::fetchId("f_cookie")), fCastsShadow(TQStringMap::fetchId("f_casts_shadow")),
          fIES(TQStringMap::fetchId("f_ies_1d")), fSplat(TQStringMap::fetchId("f_splat")),
          tTexture(TQStringMap::fetchId("t_texture")), tIES(TQStringMap::fetchId("t_ies_1d_texture")),
          tShadow(TQStringMap::fetchId("t_shadow_texture")),
          tPosition(TQStringMap::fetchId("t_gbuffer_position")),
          tDepth(TQStringMap::fetchId("t_gbuffer_depth")), tNormals(TQStringMap::fetchId("t_gbuffer_normals")),
          tAlbedo(TQStringMap::fetchId("t_gbuffer_albedo")),
          tSubstance(TQStringMap::fetchId("t_gbuffer_substance")),
          tEmissive(TQStringMap::fetchId("t_gbuffer_emissive")),
          uShadowMatrix(TQStringMap::fetchId("u_shadow_matrix")),
          uReverse(TQStringMap::fetchId("u_reverse_matrix")), uEye(TQStringMap::fetchId("u_eye")),
          uProj(TQStringMap::fetchId("u_proj")), aPos(TQStringMap::fetchId("a_pos")),
          aColor(TQStringMap::fetchId("a_color")), aCenter(TQStringMap::fetchId("a_center")),
          aViewX(TQStringMap::fetchId("a_view_x")), aViewY(TQStringMap::fetchId("a_view_y")),
          aViewZ(TQStringMap::fetchId("a_view_z")), aViewW(TQStringMap::fetchId("a_view_w"))
    {
    }
};

// The feature bits of one light shader.
struct LightFeatures {
    int cookie, castsShadow, ies, splat;
};

// The light's clipped volume in view space (mode 0) or the full-screen
// triangle in clip space (mode 1), into out; 0 when nothing is left to draw.
int lightVolume(const TQAltLight& a, int mode, TQConvexHull& hull, const mat4a& view, vec3* out)
{
    // The triangle overshoots the screen: its long edge runs from (-1, 3) to (3, -1) through the
    // corner (1, 1), so the whole square from -1 to 1 is covered. Its corners run
    // counter-clockwise, as the cull state of renderDynamicLights requires.
    static const vec3 kFullScreen[3] = {{-1, 3, 0}, {-1, -1, 0}, {3, -1, 0}};
    if (mode == 1) {
        for (int i = 0; i < 3; i++) out[i] = kFullScreen[i];
        return 3;
    }
    mat4a toView = view * invert(a.inverseWorld);
    switch (a.type) {
    case TQLight::POINT: {
        // toView already contains the entity's scale, so the world range is divided by it. Radius
        // 5 under scale 2 is a range of 10, and 10 / 2 hands the hull 5 again.
        float r = reach(a, 1.0f) / a.scale;
        return hull.clipUnitCube(toView, vec3(r), out, TQLight::VOLUME_CAPACITY);
    }
    case TQLight::SPOT: {
        // At depth r the cone reaches t x r to each side. With 45 degrees, a range of 10 and a
        // scale of 2 the extents are (10, 10, 10) x 0.5 = (5, 5, 5) in local units.
        float r = reach(a, kUnrangedSpotReach), t = std::tan(a.spotAngle);
        return hull.clipUnitPyramid(toView, vec3(t * r, t * r, r) * (1.0f / a.scale), out,
                                    TQLight::VOLUME_CAPACITY);
    }
    default:
        return hull.clipNegZCube(toView, vec3(1.0f), out, TQLight::VOLUME_CAPACITY);
    }
}

} // namespace

void TQLight::renderDynamicLights(int mode, TQHandle surface, const vec3& eye, const mat4& reverseMatrix,
                                  const mat4a& view, const mat4& projection, float near)
{
    // Added over what the view has drawn, tested against its depth, never
    // writing it; volumes are closed and wound outwards, so culling keeps one
    // layer of each.
    TQGLState state;
    state.init();
    state.depthTest = true;
    state.depthMask = false;
    state.blend = true;
    state.blendFunc(GL_ONE, GL_ONE);
    state.cull = true;
    state.frontFace = GL_CCW;
    state.offsetFactor = 0.0f;
    state.offsetUnits = 0.0f;
    state.apply();

    TQConvexHull hull;
    // The camera looks along -z, so the clip plane has a negative z. The factor 1.001 puts it just
    // beyond the near plane (0.1 becomes -0.1001), so that the GPU's own near clipping does not
    // cut the volume open.
    hull.setNear((float)(-(double)near * 1.001));
    vec3 volume[VOLUME_CAPACITY];
    TQAltVertex vertices[VOLUME_CAPACITY];

    const LightNames names;
    TQShader shaders[3] = {TQShader(s_shaders_h[0]), TQShader(s_shaders_h[1]), TQShader(s_shaders_h[2])};
    LightFeatures features[3];
    for (int i = 0; i < 3; i++) {
        features[i].cookie = i != POINT ? shaders[i].getFeatureBit(names.fCookie) : 0;
        features[i].castsShadow = i != POINT ? shaders[i].getFeatureBit(names.fCastsShadow) : 0;
        features[i].ies = i != DIRECTIONAL ? shaders[i].getFeatureBit(names.fIES) : 0;
        features[i].splat = shaders[i].getFeatureBit(names.fSplat);
    }
    TQ3DSurface source(surface);
    const mat4a bias = biasMatrix();

    // With no buffer bound, GL reads the attribute pointers below as client memory; with one bound
    // it would take them for offsets.
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    for (int i = 0; i < s_alt_light_count; i++) {
        const TQAltLight& a = s_alt[i];
        int n = lightVolume(a, mode, hull, view, volume);
        if (n == 0) continue;
        bool hasCookie = a.cookie != TQHandle::null && a.type != POINT;
        bool hasShadow = a.shadowTexture != TQHandle::null && a.type != POINT;
        bool hasIES = a.ies != TQHandle::null && a.type != DIRECTIONAL;
        const LightFeatures& f = features[a.type];
        // Each feature has its own bit and is added at most once, so the sum acts as a bitwise or.
        // A spot with a cookie and a shadow in mode 0 gets f.cookie + f.castsShadow.
        int variant = (hasCookie ? f.cookie : 0) + (hasShadow ? f.castsShadow : 0) + (hasIES ? f.ies : 0) +
                      (mode == 1 ? f.splat : 0);
        TQShader& shader = shaders[a.type];
        glstate.shader(shader, variant);

        if (hasCookie) shader.setTexture(names.tTexture, a.cookie);
        if (hasIES) shader.setTexture(names.tIES, a.ies);
        if (hasShadow) shader.setTexture(names.tShadow, a.shadowTexture);
        if (a.type != POINT) shader.setMat4Uniform(names.uShadowMatrix, bias * a.shadowMatrix);
        if (mode == 1) {
            shader.setTexture(names.tPosition, source.getColorTexture(0));
            shader.setTexture(names.tNormals, source.getColorTexture(1));
        } else {
            shader.setTexture(names.tDepth, source.getDepthTexture());
            shader.setTexture(names.tNormals, source.getColorTexture(0));
            shader.setTexture(names.tAlbedo, source.getColorTexture(1));
            shader.setTexture(names.tSubstance, source.getColorTexture(2));
            shader.setTexture(names.tEmissive, source.getColorTexture(3));
        }
        shader.setMat4Uniform(names.uReverse, reverseMatrix);
        shader.setVec3Uniform(names.uEye, eye);
        shader.setMat4Uniform(names.uProj, projection);

        for (int v = 0; v < n; v++) {
            TQAltVertex& out = vertices[v];
            out.position = volume[v];
            out.color = a.color;
            out.spotAngle = a.spotAngle;
            out.center = a.center;
            out.invRange = a.invRange;
            std::memcpy(out.inverseWorld, a.inverseWorld.m, sizeof out.inverseWorld);
        }
        const int stride = (int)sizeof(TQAltVertex);
        shader.setFloatAttribute(names.aPos, 3, 0, stride, &vertices[0].position);
        // Four floats from a three-float colour take in the spotAngle behind it, and the centre
        // takes in invRange the same way. This rests on the field order and tight packing of
        // TQAltVertex: 12 + 12 + 4 + 12 + 4 + 64 = 108 bytes.
        shader.setFloatAttribute(names.aColor, 4, 0, stride, &vertices[0].color);
        shader.setFloatAttribute(names.aCenter, 4, 0, stride, &vertices[0].center);
        shader.setFloatAttribute(names.aViewX, 4, 0, stride, &vertices[0].inverseWorld[0]);
        shader.setFloatAttribute(names.aViewY, 4, 0, stride, &vertices[0].inverseWorld[4]);
        shader.setFloatAttribute(names.aViewZ, 4, 0, stride, &vertices[0].inverseWorld[8]);
        shader.setFloatAttribute(names.aViewW, 4, 0, stride, &vertices[0].inverseWorld[12]);
        // Drawn inside the loop because the next light overwrites the vertex array.
        TQ_GL(glDrawArrays(GL_TRIANGLES, 0, n));
    }
}
