// Mesh pass drawing: the frame's sorted tags drawn for one pass of one view,
// and the skeletons of skinned renderers as debug lines.
//
// A call works in two phases. The accepting phase walks the pass's tags in
// sorted order, rejects those the pass or the view does not draw (each with
// its code) and works out the shader variant of the others once, into the
// accepted copies of s_batch. The drawing phase groups neighbouring copies
// that share mesh, variant and an identical material into runs, sets the
// stencil, GL state, textures and view uniforms once per run and then only
// the model matrices per tag.

#include "TQMeshRenderer.h"

#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQCameraSettings.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQGL.h"
#include "TQGLState.h"
#include "TQLightProbe.h"
#include "TQMaterial.h"
#include "TQMemory.h"
#include "TQMeshAnimator.h"
#include "TQShader.h"
#include "TQSplat.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

const char* const TQMeshRenderer::s_rejection_strings[RC_COUNT] = {
    "NONE",          "IMPROPER_LAYER", "RC_NO_SHADER", "RC_SHADER_NOT_DEFERRED", "RC_SHADER_NOT_FORWARD",
    "RC_NO_SHADOWS", "RC_NO_DEPTH",    "RC_OTHER",     "RC_FRUSTUM",             "RC_SKINNED_MESH_ERROR",
};
TQMeshRendererTag TQMeshRenderer::s_batch[MAX_TAGS];
int TQMeshRenderer::s_batch_count = 0;
uint8_t TQMeshRenderer::s_rejections[MAX_TAGS];

namespace {

// Rejections are printed only while this is switched on by hand.
bool s_print_rejections = false;

// The probe lookup of each accepted copy: every tag is lit by the probe
// nearest to it, also within a run.
float s_batch_sh_offset[TQMeshRenderer::MAX_TAGS];
// Model matrices of an instanced run, one instance per tag.
mat4a s_instance_models[TQMeshRenderer::MAX_TAGS];

// String-map ids of the names the drawing uses, fetched once per call.
struct Names {
    int deferred, shadow, stipple, shProbe, softParticles, prePassDepth, distortion, editor, splatNormal,
        splatSh, batch, smallDepth;
    int tSplat, tDepth, tColor, tShCoeff;
    int uShOffset, uScreenSize, uNearFar, uTime, uProj, uView, uProjViewInv, uEye, uProjViewModelInv, uModel,
        uModelPrev;
    int aBatchModel[4];

    void fetch()
    {
        auto id = [](const char* name) { return TQStringMap::fetchId(name); };
        deferred = id("f_deferred");
        shadow = id("f_shadow");
        stipple = id("f_stipple_alpha");
        shProbe = id("f_sh_diffuse_probe");
        softParticles = id("f_soft_particles");
        prePassDepth = id("f_pre_pass_depth");
        distortion = id("f_distortion");
        editor = id("f_editor");
        splatNormal = id("f_splat_normal");
        splatSh = id("f_splat_sh");
        batch = id("f_batch");
        smallDepth = id("f_tqeng_small_depth");
        tSplat = id("t_splat");
        tDepth = id("t_gbuffer_depth");
        tColor = id("t_color");
        tShCoeff = id("t_sh_coeff");
        uShOffset = id("u_sh_offset");
        uScreenSize = id("u_screen_size");
        uNearFar = id("u_near_far");
        uTime = id("u_tqeng_simulation_time");
        uProj = id("u_proj");
        uView = id("u_view");
        uProjViewInv = id("u_proj_view_inv");
        uEye = id("u_eye");
        uProjViewModelInv = id("u_proj_view_model_inv");
        uModel = id("u_model");
        uModelPrev = id("u_model_prev");
        aBatchModel[0] = id("a_batch_model0");
        aBatchModel[1] = id("a_batch_model1");
        aBatchModel[2] = id("a_batch_model2");
        aBatchModel[3] = id("a_batch_model3");
    }
};

// What one call draws for.
struct Pass {
    int kind;                 // the pass code without the scene bits
    bool ignoreMaterialBits;  // static-only and skybox-only calls
    int bits;                 // PASS_STATIC_ONLY | PASS_SKYBOX_ONLY
    bool editor;
    const TQCameraSettings* settings;
    Names names;

    bool depthOnly() const { return kind == TQMeshRenderer::PASS_SHADOW || kind == TQMeshRenderer::PASS_PREPASS; }

    bool layerAllowed(int layer) const
    {
        // The pre-pass draws terrain, static meshes and meshes, whatever
        // part of the scene the call asks for.
        if (kind == TQMeshRenderer::PASS_PREPASS) return layer == 1 || layer == 2 || layer == 4;
        if (bits & TQMeshRenderer::PASS_SKYBOX_ONLY) return layer == 0;
        if (bits & TQMeshRenderer::PASS_STATIC_ONLY) return layer >= 0 && layer <= 3;
        return true;
    }
};

vec3 translationOf(const mat4a& m)
{
    return vec3(m.m[12], m.m[13], m.m[14]);
}

bool isDecalLayer(int layer)
{
    return layer == 3 || layer == 5;
}

// ---------------------------------------------------------------------------
// Accepting

uint8_t accept(const Pass& pass, const TQMeshRendererTag& tag, TQMeshRendererTag* copy, float* shOffset)
{
    const TQCameraSettings& s = *pass.settings;
    const Names& n = pass.names;
    if (s.frustumCull && tag.culled) return TQMeshRenderer::RC_FRUSTUM;
    if (s.cullMask & tag.shadowCullMask) return TQMeshRenderer::RC_FRUSTUM;
    if (tag.slot && TQMeshRenderer::s_skinned_mesh[tag.slot].error) return TQMeshRenderer::RC_SKINNED_MESH_ERROR;
    if (!pass.layerAllowed(tag.layerKey / 256)) return TQMeshRenderer::RC_IMPROPER_LAYER;
    TQMaterial material(tag.material);
    if (material.getShader() == TQHandle::null) return TQMeshRenderer::RC_NO_SHADER;
    TQShader shader(material.getShader());

    int layer = material.getLayer();
    int flags = material.getFlags();
    uint32_t disabled = pass.ignoreMaterialBits ? 0 : material.getDisabledFeatureBits();
    uint32_t active = pass.ignoreMaterialBits ? 0 : material.getActiveFeatureBits();
    bool splat = tag.splat != 0;

    // Later overrides were set after earlier ones: walked last to first,
    // as the renderer keeps them.
    if (tag.slot) {
        const TQMeshRendererFeatures& f = TQMeshRenderer::s_features[tag.slot];
        for (int k = f.count - 1; k >= 0; --k) {
            uint32_t bit = (uint32_t)shader.getFeatureBit(f.nameId[k]);
            if (!bit) continue;
            if (f.enabled[k]) {
                active |= bit;
                if (f.nameId[k] == n.splatNormal || f.nameId[k] == n.splatSh) splat = true;
            } else {
                disabled |= bit;
            }
        }
    }
    auto usable = [&](int nameId) { return (uint32_t)shader.getFeatureBit(nameId) & ~disabled; };

    uint32_t deferred = usable(n.deferred);
    if (pass.kind == TQMeshRenderer::PASS_DEFERRED && !deferred) return TQMeshRenderer::RC_SHADER_NOT_DEFERRED;
    if (!pass.depthOnly() && pass.kind != TQMeshRenderer::PASS_DEFERRED && deferred)
        return TQMeshRenderer::RC_SHADER_NOT_FORWARD;
    if (pass.depthOnly() && isDecalLayer(layer)) return TQMeshRenderer::RC_OTHER;
    if (pass.kind == TQMeshRenderer::PASS_SHADOW && !(flags & TQMaterialImp::FLAG_CASTS_SHADOWS))
        return TQMeshRenderer::RC_NO_SHADOWS;

    uint32_t shadow = usable(n.shadow);
    uint32_t soft = usable(n.softParticles);
    uint32_t prePass = usable(n.prePassDepth);
    uint32_t stipple = usable(n.stipple);
    uint32_t shProbe = usable(n.shProbe);
    uint32_t distortion = usable(n.distortion);
    if (pass.editor) active |= (uint32_t)shader.getFeatureBit(n.editor);
    if (!(flags & TQMaterialImp::FLAG_STIPPLE_ALPHA)) stipple = 0;

    if (pass.depthOnly()) {
        if (!shadow) return TQMeshRenderer::RC_OTHER;
    } else {
        shadow = 0;
    }

    *shOffset = -1.0f;
    if (shProbe) {
        *shOffset = TQLightProbe::getDiffuseLightProbe(translationOf(tag.world));
        if (*shOffset < 0) shProbe = 0;
    }
    if ((soft || prePass) && s.depthTexture == TQHandle::null) soft = prePass = 0;
    if (distortion && s.sceneCopyTexture == TQHandle::null) distortion = 0;

    uint32_t mask = shadow | stipple | deferred | shProbe | soft | prePass | distortion | active;
    // Soft particles fade against the depth they test: a material that does
    // not test depth has nothing to fade against.
    if (soft && material.getDepthMode() != 0 && material.getDepthMode() != 1) mask &= ~soft;

    *copy = tag;
    copy->featureMask = mask;
    copy->splat = splat ? 1 : 0;
    copy->softParticles = soft ? 1 : 0;
    copy->prePassDepth = prePass ? 1 : 0;
    copy->distortion = distortion ? 1 : 0;
    copy->shProbe = shProbe ? 1 : 0;
    copy->skinned = tag.slot && TQMeshRenderer::s_skinned_mesh[tag.slot].gpu ? 1 : 0;
    return TQMeshRenderer::RC_NONE;
}

// ---------------------------------------------------------------------------
// Drawing

bool sameRun(const TQMeshRendererTag& first, const TQMeshRendererTag& next)
{
    if (next.mesh != first.mesh || next.featureMask != first.featureMask) return false;
    if (first.skinned || next.skinned) return false;
    if (next.material == first.material) return true;
    return TQMaterial(first.material).identical(TQMaterial(next.material));
}

// The g-buffer's stencil holds 0 under static geometry and 2 under dynamic
// meshes, for the lighting passes that treat the two apart. A run of the same
// layer as the one before leaves it as it is; a material's own stencil is set
// every time, as the next run must undo it.
constexpr int kNoLayer = INT_MIN;

void setStencil(const TQMaterial& material, int layer, int* previousLayer)
{
    unsigned function, mask, fail, depthFail, depthPass;
    int reference;
    material.getStencil(&function, &reference, &mask, &fail, &depthFail, &depthPass);
    if (layer == *previousLayer && !function) return;
    if (function) {
        TQ_GL(glEnable(GL_STENCIL_TEST));
        TQ_GL(glStencilFunc(function, reference, mask));
        TQ_GL(glStencilOp(fail, depthFail, depthPass));
        TQ_GL(glStencilMask(0xFF));
        *previousLayer = kNoLayer;
        return;
    }
    *previousLayer = layer;
    if ((layer >= 0 && layer <= 2) || layer == 4) {
        TQ_GL(glEnable(GL_STENCIL_TEST));
        TQ_GL(glStencilFunc(GL_ALWAYS, layer == 4 ? 2 : 0, 0xFF));
        TQ_GL(glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE));
        TQ_GL(glStencilMask(0xFF));
    } else {
        TQ_GL(glDisable(GL_STENCIL_TEST));
    }
}

void setRunState(const Pass& pass, const TQMaterial& material)
{
    int flags = material.getFlags();
    if (pass.depthOnly()) {
        glstate.PolygonOffset(0, 0);
        glstate.DepthMask(1);
        glstate.DepthTest(true);
        glstate.Blend(false);
        glstate.BlendFunc(GL_ONE, GL_ZERO);
    } else {
        int blend = material.getBlendMode();
        if (blend == 1) {
            glstate.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glstate.Blend(true);
        } else if (blend == 0) {
            glstate.BlendFunc(GL_ONE, GL_ZERO);
            glstate.Blend(false);
        }
        int depth = material.getDepthMode();
        glstate.DepthTest(depth == 0 || depth == 1);
        glstate.DepthMask(depth == 0 || depth == 2);
    }
    glstate.FrontFace(flags & TQMaterialImp::FLAG_CLOCKWISE ? GL_CW : GL_CCW);
    glstate.CullFace(!(flags & TQMaterialImp::FLAG_TWO_SIDED));
    glstate.apply(nullptr);
}

void setParameter(TQShader& shader, const TQMaterialImp_Parameter& p)
{
    switch (p.type) {
    case TQSHADER_SAMPLER_2D:
        if (p.texture() != TQHandle::null) shader.setTexture(p.name, p.texture());
        break;
    case TQSHADER_FLOAT: shader.setFloatUniform(p.name, p.value.floats[0]); break;
    case TQSHADER_VEC2: shader.setVec2Uniform(p.name, vec2(p.value.floats[0], p.value.floats[1])); break;
    case TQSHADER_VEC3:
        shader.setVec3Uniform(p.name, vec3(p.value.floats[0], p.value.floats[1], p.value.floats[2]));
        break;
    case TQSHADER_VEC4:
        shader.setVec4Uniform(p.name,
                              vec4(p.value.floats[0], p.value.floats[1], p.value.floats[2], p.value.floats[3]));
        break;
    case TQSHADER_MAT4: {
        mat4 m;
        memcpy(m.data(), p.value.floats, sizeof(float) * 16);
        shader.setMat4Uniform(p.name, m);
        break;
    }
    default: break;
    }
}

bool isRanged(const TQMaterialImp_Parameter& p)
{
    return p.start != 0 || p.end != 0;
}

// Issues the draws of one mesh: the first binds it, later ones repeat it.
struct Draw {
    TQMesh mesh;
    TQShader& shader;
    TQMeshAux* aux;
    int auxCount;
    bool bound;
    int instances;

    void operator()(int first, int last)
    {
        if (bound) {
            mesh.reRender(first, last, instances);
        } else {
            mesh.debugRender(shader, aux, auxCount, first, last);
            bound = true;
        }
    }
};

// Elements a whole draw of the mesh covers: indices, or vertices when it has
// none.
int elementCount(const TQMesh& mesh)
{
    const TQMeshImp& e = mesh.record();
    return e.clientIndices || e.glIndexBuffer ? e.indexCount : e.vertexCount;
}

// The material's parameters for the whole mesh, then its ranged ones in
// order of their starts, each range drawn with the values set up to it. The
// starts come from property text and scripts: each is held between the
// previous start and the end of the mesh, and empty ranges are not drawn.
void drawWithParameters(Draw& draw, const TQMaterial& material)
{
    TQMaterialImp_Parameter* params = nullptr;
    int count = 0;
    material.getParameters(&params, &count);
    for (int k = 0; k < count; ++k)
        if (!isRanged(params[k])) setParameter(draw.shader, params[k]);
    int total = elementCount(draw.mesh);
    int start = 0;
    for (int k = 0; k < count; ++k) {
        const TQMaterialImp_Parameter& p = params[k];
        if (!isRanged(p)) continue;
        int rangeStart = std::min(std::max(p.start, start), total);
        if (rangeStart != start) {
            draw.shader.applyDefaults();
            draw(start, rangeStart);
            start = rangeStart;
        }
        setParameter(draw.shader, p);
    }
    draw.shader.applyDefaults();
    if (start < total || start == 0) draw(start, total);
}

bool materialHasRanges(const TQMaterial& material)
{
    TQMaterialImp_Parameter* params = nullptr;
    int count = 0;
    material.getParameters(&params, &count);
    for (int k = 0; k < count; ++k)
        if (isRanged(params[k])) return true;
    return false;
}

mat4a modelOf(const TQMeshRendererTag& tag, const mat4a& world, const mat4a& internal)
{
    return tag.worldSpace ? internal : world * internal;
}

// Location of a vertex attribute in the shader's current variant; -1 when
// the program does not read it.
int attributeLocation(TQShader& shader, int nameId)
{
    const TQShaderImp& imp = *shader.imp();
    const TQShaderVariant& v = imp.variants[imp.currentVariant];
    for (int i = 0; i < v.paramCount; ++i)
        if ((int)v.params[i].name == nameId && TQShaderFile::kind(v.params[i].type) == TQSHADER_ATTRIBUTE)
            return v.params[i].location;
    return -1;
}

// One instance per tag, the columns of its model matrix in the four batch
// attributes.
void drawInstanced(const Pass& pass, Draw& draw, const TQMaterial& material, int first, int end)
{
    const mat4a& internal = *draw.mesh.getInternalMatrix();
    int n = end - first;
    for (int t = 0; t < n; ++t) {
        const TQMeshRendererTag& tag = TQMeshRenderer::s_batch[first + t];
        s_instance_models[t] = modelOf(tag, tag.world, internal);
    }
    draw.mesh.bind(draw.shader, draw.aux, draw.auxCount);
    draw.bound = true;
    draw.instances = n;
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    int locations[4];
    for (int c = 0; c < 4; ++c) {
        draw.shader.setFloatAttribute(pass.names.aBatchModel[c], 4, 0, (int)sizeof(mat4a),
                                      s_instance_models[0].m + 4 * c);
        locations[c] = attributeLocation(draw.shader, pass.names.aBatchModel[c]);
        if (locations[c] >= 0) TQ_GL(glVertexAttribDivisorARB((GLuint)locations[c], 1));
    }
    drawWithParameters(draw, material);
    // Every other draw reads its arrays per vertex.
    for (int c = 0; c < 4; ++c)
        if (locations[c] >= 0) TQ_GL(glVertexAttribDivisorARB((GLuint)locations[c], 0));
}

struct View {
    mat4 projection;
    mat4a view;
    mat4 projectionView;
};

void drawRun(const Pass& pass, const View& view, int first, int end, int* previousLayer)
{
    const Names& n = pass.names;
    const TQCameraSettings& s = *pass.settings;
    const TQMeshRendererTag& head = TQMeshRenderer::s_batch[first];
    TQMaterial material(head.material);
    TQShader shader(material.getShader());
    TQMesh mesh(head.mesh);

    if (pass.kind == TQMeshRenderer::PASS_DEFERRED) setStencil(material, material.getLayer(), previousLayer);

    // A material that switches batching off is drawn tag by tag.
    uint32_t batchBit = (uint32_t)shader.getFeatureBit(n.batch) & ~material.getDisabledFeatureBits();
    // Instances share the uniforms: a run lit by probes is drawn tag by tag,
    // each with its own probe row.
    bool instanced = end - first > 1 && batchBit && !head.shProbe && glVertexAttribDivisorARB != nullptr;
    glstate.shader(shader, (int)(head.featureMask | (instanced ? batchBit : 0)));
    setRunState(pass, material);

    if (head.splat) shader.setTexture(n.tSplat, TQSplat::getSplatTexture());
    shader.setVec2Uniform(n.uScreenSize, s.viewportSize);
    shader.setVec2Uniform(n.uNearFar, vec2(s.nearPlane, s.farPlane));
    if (head.softParticles) {
        bool small = shader.getFeatureBit(n.smallDepth) && s.halfLinearDepthTexture != TQHandle::null;
        shader.setTexture(n.tDepth, small ? s.halfLinearDepthTexture : s.depthTexture);
    } else if (head.prePassDepth) {
        shader.setTexture(n.tDepth, s.depthTexture);
    }
    if (head.distortion) shader.setTexture(n.tColor, s.sceneCopyTexture);
    if (head.shProbe) shader.setTexture(n.tShCoeff, TQLightProbe::getSHTexture());
    shader.setFloatUniform(n.uTime, (float)TQMeshRenderer::s_render_time);
    shader.setMat4Uniform(n.uProj, view.projection);
    shader.setMat4Uniform(n.uView, view.view);
    shader.setMat4Uniform(n.uProjViewInv, invert(view.projectionView));
    shader.setVec3Uniform(n.uEye, translationOf(invert(view.view)));

    TQMeshAux aux;
    int auxCount = 0;
    TQMeshRenderer::generateMeshAuxForSlot(head.slot, &aux, &auxCount);
    Draw draw{mesh, shader, &aux, auxCount, false, 1};
    const mat4a& internal = *mesh.getInternalMatrix();
    bool ranged = materialHasRanges(material);

    for (int t = first; t < end; ++t) {
        const TQMeshRendererTag& tag = TQMeshRenderer::s_batch[t];
        mat4a model = modelOf(tag, tag.world, internal);
        shader.setMat4Uniform(n.uProjViewModelInv, invert(view.projectionView * model));
        shader.setMat4Uniform(n.uModel, model);
        shader.setMat4Uniform(n.uModelPrev, modelOf(tag, tag.previousWorld, internal));
        if (tag.shProbe) shader.setFloatUniform(n.uShOffset, s_batch_sh_offset[t]);
        if (instanced) {
            drawInstanced(pass, draw, material, first, end);
            return;
        }
        if (t == first || ranged) drawWithParameters(draw, material);
        else mesh.reRender(0, elementCount(mesh));
    }
}

} // namespace

// ---------------------------------------------------------------------------

void TQMeshRenderer::printRejectionCode(int code)
{
    if (code < 0 || code >= RC_COUNT) return;
    printf("rejection-code: %s\n", s_rejection_strings[code]);
}

void TQMeshRenderer::debugRender(int passCode, TQCameraSettings* settings)
{
    if (!settings) TQ_RAISE("Wtf I seriously call this without a set of overrides?");
    Pass pass;
    pass.kind = passCode & ~(PASS_STATIC_ONLY | PASS_SKYBOX_ONLY);
    pass.bits = passCode & (PASS_STATIC_ONLY | PASS_SKYBOX_ONLY);
    pass.ignoreMaterialBits = pass.bits != 0;
    pass.editor = TQEngine_getFlag(TQENGINE_IS_EDITOR);
    pass.settings = settings;
    pass.names.fetch();

    View view;
    view.projection = settings->projection;
    view.view = settings->view;
    view.projectionView = view.projection * view.view;
    TQ_GL(glViewport((int)settings->viewportOrigin.x, (int)settings->viewportOrigin.y,
                     (int)settings->viewportSize.x, (int)settings->viewportSize.y));

    int begin = 0, end = s_counts[0];
    if (pass.kind == PASS_SCREENSPACE) {
        begin = s_counts[0];
        end = s_counts[0] + s_counts[1];
        glstate.PolygonOffset(0, 0);
        glstate.FrontFace(GL_CCW);
        glstate.DepthMask(1);
        glstate.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glstate.Blend(false);
        glstate.DepthTest(true);
        glstate.CullFace(true);
        glstate.apply(nullptr);
    }
    end = std::min(end, s_tag_count);

    s_batch_count = 0;
    for (int t = begin; t < end; ++t) {
        uint8_t code = accept(pass, s_tags[t], &s_batch[s_batch_count], &s_batch_sh_offset[s_batch_count]);
        s_rejections[t] = code;
        if (code == RC_NONE) s_batch_count++;
        else if (s_print_rejections) printRejectionCode(code);
    }

    int previousLayer = kNoLayer;
    for (int b = 0, e; b < s_batch_count; b = e) {
        e = b + 1;
        while (e < s_batch_count && sameRun(s_batch[b], s_batch[e])) e++;
        drawRun(pass, view, b, e, &previousLayer);
    }
    TQ_GL(glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE));
}

// ---------------------------------------------------------------------------
// Skeletons

void TQMeshRenderer::boneDebug()
{
    glstate.PolygonOffset(0, 0);
    glstate.FrontFace(GL_CCW);
    glstate.DepthMask(0);
    glstate.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glstate.Blend(true);
    glstate.DepthTest(false);
    glstate.CullFace(false);
    glstate.apply(nullptr);

    TQCamera camera(TQCamera::getActive());
    mat4 projection = camera.getProjectionMatrix();
    mat4a view = camera.getViewMatrix();
    TQShader shader(TQShader::load("/tqengine/pipeline/bone.debug.shader"));
    glstate.shader(shader, 0);
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    int aPos = TQStringMap::fetchId("a_pos");
    int uProj = TQStringMap::fetchId("u_proj");
    int uView = TQStringMap::fetchId("u_view");
    int uModel = TQStringMap::fetchId("u_model");
    int uColor = TQStringMap::fetchId("u_color");

    for (int i = 1; i < s_count; ++i) {
        const TQSkinnedStream& stream = s_skinned_mesh[i];
        if (stream.error || !stream.gpu) continue;
        if (s_mesh_animators[i] == TQHandle::null || s_meshes[i] == TQHandle::null) continue;
        TQMeshAnimator animator(s_mesh_animators[i]);
        TQMesh mesh(s_meshes[i]);
        const mat4a* bones = animator.getBones();
        const mat4a* bindPose = mesh.getBindPose();
        const uint8_t* parents = mesh.getBoneParents();
        // The mesh and the animator may disagree on the bone count (a mesh
        // swapped under the animator): only bones both know are drawn.
        int count = std::min(animator.getBoneCount(), mesh.getBoneCount());
        if (count <= 0 || !bones || !bindPose || !parents) continue;

        TQLinearBuffer buffer((uint64_t)count * 2 * sizeof(vec3));
        vec3* lines = (vec3*)buffer.data();
        vec3 colour(0, 0, 1);
        for (int j = 0; j < count; ++j) {
            int p = parents[j] == 255 || parents[j] >= count ? j : parents[j];
            if (j < p) colour = vec3(1, 0, 0);
            lines[2 * j] = translationOf(bones[p] * bindPose[p]);
            lines[2 * j + 1] = translationOf(bones[j] * bindPose[j]);
        }
        TQEntity entity(s_pairs[i].dependency);
        shader.setFloatAttribute(aPos, 3, 0, (int)sizeof(vec3), lines);
        shader.setMat4Uniform(uProj, projection);
        shader.setMat4Uniform(uView, view);
        shader.setMat4Uniform(uModel, *entity.getWorldMatrix() * *mesh.getInternalMatrix());
        shader.setVec3Uniform(uColor, colour);
        TQ_GL(glDrawArrays(GL_LINES, 0, 2 * count));
    }
}
