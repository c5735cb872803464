#pragma once

// Whole-frame tests: the engine started on the test window with the demo
// folder's engine assets, a camera looking down at the origin, and lit
// squares drawn by mesh renderers with the standard material.

#include "support/TQAudioTestSupport.h"
#include "support/TQGLTestSupport.h"

#include "TQCamera.h"
#include "TQEngine.h"
#include "TQEntity.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQShader.h"
#include "TQStringMap.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

// The demo folder's engine assets and fonts in a folder of the test's own,
// named `name` and the process: the engine's start-up rewrites
// engine.config where it runs. Empty when it could not be made.
inline std::string tqEngineAssetFolder(const std::string& name)
{
    std::string dir = std::string(TQ_BINARY_DIR) + "/" + name + "-" + std::to_string(getpid());
    std::string assets = std::string(TQ_BINARY_DIR) + "/assets";
    std::string cmd = "mkdir -p '" + dir + "' && ln -sfn '" + assets + "/tqengine' '" + dir + "/tqengine' && ln -sfn '" +
                      assets + "/fonts' '" + dir + "/fonts' && cp '" + assets + "/asset.db' '" + dir + "/'";
    if (system(cmd.c_str()) != 0) return std::string();
    return dir;
}

// Starts the engine on the test window in the asset folder `name` with an
// active camera at (0, 6, 6) looking down at the origin at 45 degrees,
// without bloom (nothing spills across the pixels compared). Returns the
// camera.
inline TQHandle tqStartFrameWorld(const std::string& name)
{
    TQDriverLeakScope driver;
    tqAudioInit();
    std::string assets = tqEngineAssetFolder(name);
    EXPECT_FALSE(assets.empty());
    TQEngine_init(TQGLWindow::kWidth, TQGLWindow::kHeight, 0, assets.c_str());
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQEntity(e).setTranslation(vec3(0.0f, 6.0f, 6.0f));
    TQEntity(e).setRotation(quat4::axisAngle(vec3(1.0f, 0.0f, 0.0f), (float)(-M_PI / 4)));
    TQHandle camera = TQCamera::create(e);
    TQCamera c(camera);
    c.setNear(0.5f);
    c.setFar(60.0f);
    c.setPerspectiveFrustum2(1.0f, 1.2f);
    c.setActive(true);
    c.setBloomIntensity(0.0f);
    return camera;
}

// A horizontal square of half-size `half` at height y, facing up, drawn by
// a mesh renderer with the standard material, two-sided and casting
// shadows. Returns its entity.
inline TQHandle tqLitSquare(float half, float y, vec3 albedo)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQMeshField fields[2] = {{TQMeshField::GPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")},
                             {TQMeshField::GPU, 12, 'f', 3, TQStringMap::fetchId("a_norm")}};
    TQHandle mesh = TQMesh::createMutableMesh(6, 4, 24, 2, fields, 0);
    const float corners[24] = {-half, y, half, 0, 1, 0, half, y, half, 0, 1, 0,
                               half, y, -half, 0, 1, 0, -half, y, -half, 0, 1, 0};
    TQMesh(mesh).addPolygon(corners, 4);
    TQMeshRenderer(TQMeshRenderer::create(e)).setMesh(mesh);
    TQMaterial m(TQMaterial::create(e));
    m.setShader(TQShader::load("/tqengine/pipeline/standard.shader"));
    m.setLayer(4);
    m.setFlag(2 | 0x20, 1); // casts shadows, two-sided
    m.setVec4Uniform(TQStringMap::fetchId("u_albedo_color"), vec4(albedo.x, albedo.y, albedo.z, 1.0f), 0, 0);
    return e;
}
