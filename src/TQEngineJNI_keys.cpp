// The property keys of each component type: which text a key takes and the
// operation it reaches. Keys are compared in table order and the first equal
// one wins; unknown keys are ignored unless a type's table says otherwise.
//
// Value forms: flag (atoi, true when not 0), one (true only for the text
// "1"), integer (atoi), float (atof), vectors and quaternions by their text
// constructors, paths through the asset's cached load ("" and "none" give
// the null handle), options through parseOptions (an unknown name gives 0).

#include "TQEngineJNI.h"

#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQCollider.h"
#include "TQDecal.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQGizmo.h"
#include "TQLight.h"
#include "TQLightProbe.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshAnimator.h"
#include "TQMeshRenderer.h"
#include "TQParticleEmitter.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "audio/TQAudio.h"
#include "audio/TQAudioSource.h"
#include "lpv/TQLPVAsset.h"
#include "lpv/TQLightingVolume.h"
#include "math/matrix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Matches the whole text, case included: "Rate" or "rate " does not reach the key "rate". Neither
// pointer may be null, since strcmp reads both.
bool is(const char* key, const char* name)
{
    return strcmp(key, name) == 0;
}

// Only a leading number counts, so "1", "2" and "-1" are true, while "true", "yes" and the empty
// text are false because atoi finds no digits and gives 0. The result is a real bool, which is
// what lets callers pass it to a setFlag that scales bits by its value.
bool flag(const char* value)
{
    return atoi(value) != 0;
}

// Stricter than flag: "2", "01" and "1 " are true there but false here. Swapping one helper for
// the other changes how existing values load.
bool one(const char* value)
{
    return strcmp(value, "1") == 0;
}

// Text with no leading number gives 0, with no error reported, so a malformed value looks the same
// as a written "0".
float number(const char* value)
{
    return (float)atof(value);
}

// The row count comes from sizeof, so the table must be an actual array in scope. A pointer or an
// array parameter would compile but give a wrong count.
#define TQ_OPTIONS(table, value) parseOptions(table, (int)(sizeof(table) / sizeof(table[0])), value)

} // namespace

namespace TQEngineJNI_keys {

// Keys that match nothing fall off the end of the chain without a message. The name is stored as a
// string map id, not as text.
void entity(TQHandle handle, const char* key, const char* value)
{
    TQEntity e(handle);
    if (is(key, "editor_ignore")) e.setEditorIgnore(flag(value));
    else if (is(key, "name")) e.setName(TQStringMap::fetchId(value));
    else if (is(key, "permanent")) e.setEditorPermanent(flag(value));
    else if (is(key, "rotation")) e.setRotation(quat4(value));
    else if (is(key, "scale")) e.setScale(vec3(value));
    else if (is(key, "selected")) {
        // Only the entity's own gizmo, not one on a child entity.
        TQHandle gizmo = e.getFirstComponent(TQHandle::TYPE_GIZMO, false);
        // An entity without a gizmo ignores the key. With one, this sets the same flag as the
        // "selected" key of the gizmo component itself, so the later of the two writes wins.
        if (gizmo != TQHandle::null) TQGizmo(gizmo).setFlag(TQGizmo::FLAG_SELECTED, flag(value));
    }
    else if (is(key, "translation")) e.setTranslation(vec3(value));
}

// The switches here compare atoi with 1, so "2" is false, unlike in flag, while "01" is true,
// unlike in one.
void camera(TQHandle handle, const char* key, const char* value)
{
    TQCamera c(handle);
    if (is(key, "near")) c.setNear(number(value));
    else if (is(key, "far")) c.setFar(number(value));
    else if (is(key, "exposure")) c.setExposure(number(value));
    else if (is(key, "auto_fov")) c.setAutoFov(number(value));
    else if (is(key, "auto_ortho_size")) c.setAutoOrthoSize(number(value));
    else if (is(key, "is_orthographic")) c.setOrthographic(atoi(value) == 1);
    else if (is(key, "bloom_intensity")) c.setBloomIntensity(number(value));
    else if (is(key, "aspect_angle")) {
        vec2 v(value);
        c.setPerspectiveFrustum2(v.x, v.y);
    } else if (is(key, "width_height")) {
        // One value carries both numbers, width first and height second, so the two are always set
        // together.
        vec2 v(value);
        c.setOrthographicFrustum2(v.x, v.y);
    }
    // A scene may hold one camera active in the game and another active in
    // the editor: each key applies only on its side.
    else if (is(key, "editor_camera")) {
        // On the matching side a "0" is applied too and calls setActive(false). On the other side
        // the key is consumed with no effect, whatever its value.
        if (TQEngine_getFlag(TQENGINE_IS_EDITOR)) c.setActive(atoi(value) == 1);
    } else if (is(key, "is_active")) {
        if (!TQEngine_getFlag(TQENGINE_IS_EDITOR)) c.setActive(atoi(value) == 1);
    }
}

namespace {

// The numbers are tested one by one in the "combo_culling" branch of material, so a change here
// must be made there as well. An unknown name gives 0 and acts as "BACK_FACE".
const TQJNIOptions kCulling[] = {{"BACK_FACE", 0}, {"FRONT_FACE", 1}, {"NONE", 2}};
// The numbers are not row positions: "SCREENSPACE" is the eighth row, index 7, but gives 8, and no
// name gives 7. An unknown name lands in layer 0, the same as "SKYBOX".
const TQJNIOptions kLayers[] = {{"SKYBOX", 0},       {"TERRAIN", 1}, {"STATIC_MESH", 2},  {"STATIC_DECAL", 3},
                                {"MESH", 4},         {"DECAL", 5},   {"TRANSPARENCY", 6}, {"SCREENSPACE", 8}};
// "STIPPLE_ALPHA" blends as opaque; material flag 1 tells it apart.
const TQJNIOptions kBlendModes[] = {{"OPAQUE", 0}, {"TRANSPARENT", 1}, {"STIPPLE_ALPHA", 0}};
const TQJNIOptions kDepthModes[] = {{"RW", 0}, {"READ", 1}, {"WRITE", 2}, {"NONE", 3}};

// Takes the keys that material does not know itself. The type the material reports for the
// parameter decides how the text is parsed, so the same value may be read as a path, a float or a
// matrix.
void materialParameter(TQMaterial& m, const char* key, const char* value)
{
    // The same id serves the type lookup and the setter. A parameter has to be known to the
    // material when its key arrives: otherwise the value is printed and dropped, not kept for
    // later.
    const int id = TQStringMap::fetchId(key);
    switch (m.getUniformType(id)) {
    case 0: // no such parameter
        printf("Material::undefined shader parameter used to set property %s => %s\n", key, value);
        break;
    case TQSHADER_SAMPLER_2D:
    case TQSHADER_SAMPLER_CUBE:
    // All three sampler kinds load by path in the same way. "none" still calls setTexture, with
    // the null handle.
    case TQSHADER_SAMPLER_3D: m.setTexture(id, TQ3DTexture::load(value), 0, 0); break;
    case TQSHADER_FLOAT: m.setFloatUniform(id, number(value), 0, 0); break;
    case TQSHADER_VEC2: m.setVec2Uniform(id, vec2(value), 0, 0); break;
    case TQSHADER_VEC3: m.setVec3Uniform(id, vec3(value), 0, 0); break;
    case TQSHADER_VEC4: m.setVec4Uniform(id, vec4(value), 0, 0); break;
    case TQSHADER_MAT4: m.setMat4Uniform(id, mat4(value), 0, 0); break;
    // A known parameter of a type with no text form is skipped silently, unlike an undefined one,
    // which is printed.
    default: break; // vertex attributes, 2D array samplers
    }
}

} // namespace

// Fixed keys come first, then the "f_" prefix, then shader parameters, so a shader parameter named
// like a fixed key, or starting with "f_", can't be reached from here. A feature's id is made from
// the full key, prefix included. The keys that just return are listed so that they don't fall
// through to materialParameter and get reported as undefined.
void material(TQHandle handle, const char* key, const char* value)
{
    TQMaterial m(handle);
    if (is(key, "shader")) m.setShader(TQShader::load(value));
    else if (is(key, "flag_transparency")) return;
    else if (is(key, "stencil")) m.setStencil2(value);
    // setFlag scales the bits by its value: anything but 0 or 1 would set
    // other bits.
    else if (is(key, "flag_casts_shadows")) m.setFlag(TQMaterialImp::FLAG_CASTS_SHADOWS, atoi(value) != 0);
    else if (is(key, "flag_wet_decal") || is(key, "flag_depth") || is(key, "flag_reverse_winding") ||
             is(key, "flag_double_sided"))
        return;
    else if (is(key, "combo_culling")) {
        int culling = TQ_OPTIONS(kCulling, value);
        // Both flags are written every time, so a new choice clears the old one. "FRONT_FACE"
        // gives 1: clockwise on, two-sided off. "NONE" gives 2: clockwise off, two-sided on.
        // "BACK_FACE" gives 0 and clears both.
        m.setFlag(TQMaterialImp::FLAG_CLOCKWISE, culling == 1);
        m.setFlag(TQMaterialImp::FLAG_TWO_SIDED, culling == 2);
    } else if (is(key, "layer")) m.setLayer(TQ_OPTIONS(kLayers, value));
    else if (is(key, "layer_priority")) m.setLayerPriority(atoi(value));
    else if (is(key, "blend_mode")) {
        m.setBlendMode(TQ_OPTIONS(kBlendModes, value));
        // Written for every blend mode, so going from "STIPPLE_ALPHA" to "TRANSPARENT" also clears
        // the flag.
        m.setFlag(TQMaterialImp::FLAG_STIPPLE_ALPHA, is(value, "STIPPLE_ALPHA"));
    } else if (is(key, "depth_mode")) m.setDepthMode(TQ_OPTIONS(kDepthModes, value));
    else if (key[0] == 'f' && key[1] == '_') m.setFeatureEnabled(TQStringMap::fetchId(key), flag(value));
    else materialParameter(m, key, value);
}

void meshRenderer(TQHandle handle, const char* key, const char* value)
{
    if (is(key, "mesh")) TQMeshRenderer(handle).setMesh(TQMesh::load(value), false);
}

void light(TQHandle handle, const char* key, const char* value)
{
    // An unknown type name gives 0, so the light becomes directional.
    static const TQJNIOptions kTypes[] = {{"DIRECTIONAL", 0}, {"POINT", 1}, {"SPOT", 2}};
    TQLight l(handle);
    if (is(key, "type")) l.setType(TQ_OPTIONS(kTypes, value));
    else if (is(key, "color")) l.setColor(vec3(value));
    else if (is(key, "intensity")) l.setIntensity(number(value));
    else if (is(key, "ambient_color")) l.setAmbientColor(vec3(value));
    else if (is(key, "key")) l.setKey(one(value));
    else if (is(key, "shadow_priority")) l.setShadowPriority(atoi(value));
    else if (is(key, "point_radius")) l.setRadius(number(value));
    else if (is(key, "spot_angle")) l.setSpotAngle(number(value));
    else if (is(key, "cookie_texture")) l.setCookieTexture(TQ3DTexture::load(value));
    else if (is(key, "ies_texture")) l.setIESTexture(TQ3DTexture::load(value));
}

void lightProbe(TQHandle handle, const char* key, const char* value)
{
    // The rows are not in number order: "DIFFUSE_SKYBOX" is second but gives 2, and "SPECULAR" is
    // third but gives 1. The name decides, not the position.
    static const TQJNIOptions kModes[] = {{"DIFFUSE", 0}, {"DIFFUSE_SKYBOX", 2}, {"SPECULAR", 1}};
    static const TQJNIOptions kSampleModes[] = {{"DEFAULT", 0}, {"SKY_GROUND", 1}};
    TQLightProbe p(handle);
    if (is(key, "radius")) p.setRadius(number(value));
    else if (is(key, "specular")) return;
    else if (is(key, "mode")) p.setMode(TQ_OPTIONS(kModes, value));
    else if (is(key, "color_sky")) p.setSkyColor(vec3(value));
    else if (is(key, "intensity")) p.setIntensity(number(value));
    else if (is(key, "color_ground")) p.setGroundColor(vec3(value));
    else if (is(key, "sample_mode")) p.setSampleMode(TQ_OPTIONS(kSampleModes, value));
}

void collider(TQHandle handle, const char* key, const char* value)
{
    // The category bits ray casts filter by. setFlag scales the bits by its
    // value, so the value is narrowed to 0 or 1.
    static const TQJNIOptions kCategories[] = {
        {"flag_decal", 1}, {"flag_gui", 2}, {"flag_level_editor", 4}, {"flag_level_editor_geometry", 8}};
    if (is(key, "mesh")) {
        TQCollider(handle).setMesh(TQMesh::load(value), false);
        return;
    }
    // Here the key, not the value, is looked up in the table. The 0 for an unknown name doubles as
    // "not a category key", so no row may use 0.
    int bits = TQ_OPTIONS(kCategories, key);
    // For "flag_gui" with the value "5", this passes bits 2 and true. Unnarrowed, 2 times 5 would
    // be 10, which is bits 2 and 8, and would mark the collider as level editor geometry too.
    if (bits) TQCollider(handle).setFlag(bits, atoi(value) != 0);
}

void decal(TQHandle handle, const char* key, const char* value)
{
    if (is(key, "projected")) TQDecal(handle).setProjected(atoi(value));
    else printf("TYPE_DECAL::unknown %s\n", key);
}

// The mesh path goes to the gizmo as text, where the other component types load the mesh first and
// pass a handle.
void gizmo(TQHandle handle, const char* key, const char* value)
{
    TQGizmo g(handle);
    if (is(key, "selected")) g.setFlag(TQGizmo::FLAG_SELECTED, flag(value));
    else if (is(key, "color")) g.setColor(vec3(value));
    else if (is(key, "mesh")) g.setMeshFromPath(value);
    else if (is(key, "priority")) g.setPriority(atoi(value));
}

void meshAnimator(TQHandle handle, const char* key, const char* value)
{
    if (is(key, "mesh")) TQMeshAnimator(handle).setMesh(TQMesh::load(value));
    else if (is(key, "default")) TQMeshAnimator(handle).setDefaultAnimation(value);
    else if (is(key, "default_looped")) TQMeshAnimator(handle).setDefaultAnimationLooped(flag(value));
}

// "shape" and "relative" are two-way tests, not tables: any text but "SPHERE" or "WORLD" gives 1,
// so a misspelt name falls to the other choice and not to 0. "min_acceleration" and
// "max_acceleration" return early to avoid the message for unknown keys.
void particleEmitter(TQHandle handle, const char* key, const char* value)
{
    // Shared by "x_axis" and "y_axis"; an unknown name gives "CAMERA" for either.
    static const TQJNIOptions kAxes[] = {{"CAMERA", 0}, {"WORLD", 1}, {"ENTITY", 2}, {"VELOCITY", 3}};
    // "NONE " ends in a space as the editor writes it; "NONE" gives 0 all
    // the same, being in no row.
    static const TQJNIOptions kLighting[] = {
        {"NONE ", 0}, {"EMITTER_NORMAL", 256}, {"EMITTER_SH", 257}, {"PARTICLE_NORMAL", 512}, {"PARTICLE_SH", 513}};
    TQParticleEmitter p(handle);
    // Parsed before the key is known, so the vec2 constructor sees every value, even names such as
    // "SPHERE". Only keys that take two numbers, such as "life" or "gravity", use the result.
    const vec2 pair(value);
    if (is(key, "venting")) p.setVenting(flag(value));
    else if (is(key, "initial_burst")) p.setInitialBurst(atoi(value));
    else if (is(key, "initial_delay")) p.setInitialDelay(number(value));
    else if (is(key, "rate")) p.setRate(number(value));
    else if (is(key, "shape")) p.setShape(is(value, "SPHERE") ? 0 : 1);
    else if (is(key, "dir_value")) p.setDirection(vec3(value));
    else if (is(key, "dir_var")) p.setDirectionVariance(number(value));
    else if (is(key, "rot_value")) p.setRotation(number(value));
    else if (is(key, "rot_var")) p.setRotationVariance(number(value));
    else if (is(key, "speed_value")) p.setSpeed(number(value));
    else if (is(key, "speed_var")) p.setSpeedVariance(number(value));
    else if (is(key, "acc_value")) p.setAcceleration(number(value));
    else if (is(key, "acc_var")) p.setAccelerationVariance(number(value));
    else if (is(key, "mass_value")) p.setMass(number(value));
    else if (is(key, "mass_var")) p.setMassVariance(number(value));
    else if (is(key, "y_axis")) p.setYAxis(TQ_OPTIONS(kAxes, value));
    else if (is(key, "x_axis")) p.setXAxis(TQ_OPTIONS(kAxes, value));
    else if (is(key, "lighting_type")) p.setLightingType(TQ_OPTIONS(kLighting, value));
    else if (is(key, "lighting_factor")) p.setLightingFactor(number(value));
    else if (is(key, "relative")) p.setRelative(is(value, "WORLD") ? 0 : 1);
    else if (is(key, "size")) p.setSize(vec3(value));
    else if (is(key, "inherit_rotation")) p.setInheritRotation(one(value));
    else if (is(key, "orient_to_direction")) p.setOrientToDirection(one(value));
    else if (is(key, "life")) p.setLife(pair.x, pair.y);
    else if (is(key, "min_acceleration") || is(key, "max_acceleration")) return;
    else if (is(key, "force_0")) p.setWorldSpaceForce(0, vec3(value));
    else if (is(key, "force_1")) p.setWorldSpaceForce(1, vec3(value));
    else if (is(key, "gravity")) p.setGravity(pair.x, pair.y);
    else if (is(key, "friction")) p.setFriction(pair.x, pair.y);
    else if (is(key, "rotation")) p.setStartingRotation(pair.x, pair.y);
    else if (is(key, "start_scale")) p.setStartScale(pair.x, pair.y);
    else if (is(key, "end_scale")) p.setEndScale(pair.x, pair.y);
    else if (is(key, "min_start_color")) p.setMinStartColor(vec3(value));
    else if (is(key, "max_start_color")) p.setMaxStartColor(vec3(value));
    else if (is(key, "min_end_color")) p.setMinEndColor(vec3(value));
    else if (is(key, "max_end_color")) p.setMaxEndColor(vec3(value));
    else if (is(key, "start_alpha")) p.setStartAlpha(pair.x, pair.y);
    else if (is(key, "end_alpha")) p.setEndAlpha(pair.x, pair.y);
    else if (is(key, "prewarm")) p.setPrewarm(number(value));
    else if (is(key, "attractor_posn")) p.setAttractorPosition(vec3(value));
    else if (is(key, "attractor_mass")) p.setAttractorMass(number(value));
    else puts("Received unimplemented property for particle emitter");
}

// Unknown keys are reported on stderr, while the material, decal and emitter messages go to
// stdout. "loop" needs exactly "1"; "true" or "2" turns looping off.
void audioSource(TQHandle handle, const char* key, const char* value)
{
    TQAudioSource s(handle);
    if (is(key, "sample")) s.setSample(TQAudioSample::load(value));
    else if (is(key, "volume")) s.setVolume(number(value));
    else if (is(key, "pitch")) s.setPitch(number(value));
    else if (is(key, "loop")) s.setLoop(one(value));
    else if (is(key, "mixer")) s.setMixer(atoi(value));
    else fprintf(stderr, "Invalid property set for audio source: %s\n", key);
}

void lightingVolume(TQHandle handle, const char* key, const char* value)
{
    TQLightingVolume v(handle);
    // "none" or an empty value hands setVolume the null handle.
    if (is(key, "volume")) v.setVolume(TQLPVAsset::load(value));
}

} // namespace TQEngineJNI_keys
