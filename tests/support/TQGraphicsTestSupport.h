#pragma once

// Drawing 2D graphics in tests as the frame does: one frame's updates of
// everything graphics live among, and one graphic drawn the way the
// user-interface pass draws it, over a cleared 64 x 64 window, read back.

#include "TQCamera.h"
#include "TQEntity.h"
#include "TQGLState.h"
#include "TQGraphics.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "support/TQGLTestSupport.h"

#include <cstring>
#include <functional>

inline void tqGraphicsFrame()
{
    int rebuilt, concatenated, active;
    TQEntity::update(&rebuilt, &concatenated, &active);
    TQCamera::update();
    TQGraphics::update();
    TQMaterial::update();
    TQMeshRenderer::update();
}

// What the user-interface pass does for one graphic: its material's shader
// with the whole-draw matrices, blending (ONE, ONE_MINUS_SRC_ALPHA), and each
// texture range drawn with its texture.
inline void tqDrawGraphic(TQHandle g)
{
    int i = TQGraphics(g).getIndex();
    TQMaterial m(TQGraphics::s_materials[i]);
    TQShader shader(m.getShader());
    glstate.shader(shader, 0);
    TQGLState state;
    state.init();
    state.depthTest = false;
    state.cull = false;
    state.blend = true;
    state.blendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    state.apply();
    TQMesh mesh(TQGraphics::s_meshes[i]);
    mesh.bind(shader, nullptr, 0);
    TQMaterialImp_Parameter* params;
    int count;
    m.getParameters(&params, &count);
    const int texture = TQStringMap::fetchId("t_texture");
    for (int k = 0; k < count; ++k) {
        const TQMaterialImp_Parameter& p = params[k];
        if (p.type != TQSHADER_MAT4) continue;
        mat4 matrix;
        memcpy(&matrix, p.value.floats, sizeof(matrix));
        shader.setMat4Uniform(p.name, matrix);
    }
    for (int k = 0; k < count; ++k) {
        const TQMaterialImp_Parameter& p = params[k];
        if (p.name != texture || p.start == p.end) continue;
        if (p.texture() != TQHandle::null) shader.setTexture(texture, p.texture());
        shader.applyDefaults();
        mesh.reRender(p.start, p.end);
    }
}

// The 64 x 64 window cleared to `background`, what `under` draws (what the
// frame drew before the interface), then the graphic, read back.
inline TQImage tqDrawGraphicOver(TQHandle g, const vec4& background, const std::function<void()>& under = {})
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 64, 64);
    glClearColor(background.x, background.y, background.z, background.w);
    glClear(GL_COLOR_BUFFER_BIT);
    if (under) under();
    tqDrawGraphic(g);
    TQShader::preRenderCleanUp();
    return tqReadFramebuffer(0, 0, 64, 64);
}
