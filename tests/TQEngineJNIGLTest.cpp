// Material keys that reach a real shader (llvmpipe under Xvfb): the shader
// by path, features by the shader's names, and each parameter type of the
// shader's uniforms read from text.

#include "TQ3DSurface.h"
#include "TQEngineJNI.h"
#include "TQEngineState.h"
#include "TQGizmo.h"
#include "TQGraphics.h"
#include "TQLight.h"
#include "TQLightProbe.h"
#include "TQMaterial.h"
#include "TQMeshRenderer.h"
#include "TQCamera.h"
#include "TQMesh.h"
#include "TQScene.h"
#include "TQSceneWriter.h"
#include "TQShader.h"
#include "lpv/TQLPVAsset.h"
#include "lpv/TQLightingVolume.h"

#include "support/TQRenderWorld.h"
#include "support/TQTextureTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include <fstream>
#include <functional>
#include <iterator>

namespace {

// Builds one material on a fresh entity; set() drives the text setter and parameter() reads back
// what the material stored.
class TQMaterialKeysGLTest : public TQTextureTest {
protected:
    void SetUp() override
    {
        TQTextureTest::SetUp();
        if (HasFatalFailure()) return;
        TQEntity::init();
        TQMaterial::init();
        TQShader::init();
        // The writer's test shader, served beside the test's own folder.
        std::ifstream in(TQ_BINARY_DIR "/tests/assets/shaders/variants.shader", std::ios::binary);
        ASSERT_TRUE(in);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        TQResourceFile::override("/variants.shader", bytes.data(), (int)bytes.size());
        material = TQMaterial::create(TQEntity::create(TQEntity::getRoot()));
    }
    void TearDown() override
    {
        EXPECT_EQ(nullptr, TQMaterial::check());
        TQTextureTest::TearDown();
    }
    const TQMaterialImp_Parameter* parameter(const char* name)
    {
        // Fetched anew for each lookup, since a set() in between may have added parameters. Names
        // are compared by their interned ids, and an unset name gives null.
        TQMaterialImp_Parameter* array = nullptr;
        int count = 0;
        TQMaterial(material).getParameters(&array, &count);
        for (int i = 0; i < count; i++)
            if (array[i].name == TQStringMap::fetchId(name)) return &array[i];
        return nullptr;
    }
    std::string set(const char* key, const char* value)
    {
        // What the setter printed is the return value, so an empty string means that the key was
        // accepted or passed over in silence.
        testing::internal::CaptureStdout();
        TQEngineJNI_setProperty(material, key, value, nullptr);
        return testing::internal::GetCapturedStdout();
    }

    TQHandle material;
};

} // namespace

TEST_F(TQMaterialKeysGLTest, ParametersAreReadByTheShadersTypes)
{
    writeTexture("/albedo.png", tqSolidSource(2, 2, "10203040", 0x438));
    EXPECT_EQ(set("shader", "/variants.shader"), "");
    // Loading the path again gives the same handle, so this compares the asset itself.
    EXPECT_EQ(TQMaterial(material).getShader(), TQShader::load("/variants.shader"));

    set("f_textured", "1");
    set("f_color", "2");
    // f_color owns bit 1 and f_textured bit 2: both on give 1 + 2 = 3, and f_color off leaves 2.
    // The text "2" only switches f_color on and does not reach another bit.
    EXPECT_EQ(TQMaterial(material).getActiveFeatureBits(), 3u);
    set("f_color", "0");
    EXPECT_EQ(TQMaterial(material).getActiveFeatureBits(), 2u);

    EXPECT_EQ(set("u_tint", "0.5,0.25,1,1"), "");
    ASSERT_NE(parameter("u_tint"), nullptr);
    // The stored type follows the shader's uniform and not the text: the four floats here become
    // type 7, the sixteen of u_mvp type 8.
    EXPECT_EQ(parameter("u_tint")->type, 7);
    EXPECT_EQ(parameter("u_tint")->value.floats[1], 0.25f);

    set("u_mvp", "2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,1");
    ASSERT_NE(parameter("u_mvp"), nullptr);
    EXPECT_EQ(parameter("u_mvp")->type, 8);
    EXPECT_EQ(parameter("u_mvp")->value.floats[0], 2.0f);

    set("t_albedo", "/albedo.png");
    ASSERT_NE(parameter("t_albedo"), nullptr);
    EXPECT_EQ(parameter("t_albedo")->texture(), TQ3DTexture::load("/albedo.png"));
    set("t_albedo", "none");
    // The parameter is still present and holds the null handle; "none" does not remove it.
    EXPECT_EQ(parameter("t_albedo")->texture(), TQHandle::null);

    // A vertex attribute changes nothing and prints nothing; a name the
    // shader lacks prints.
    EXPECT_EQ(set("a_pos", "1"), "");
    EXPECT_EQ(parameter("a_pos"), nullptr);
    EXPECT_EQ(set("u_missing", "1"), "Material::undefined shader parameter used to set property u_missing => 1\n");
}

// ---------------------------------------------------------------------------
// Light probes: their start-up makes surfaces and loads the pipeline's
// shaders, so their keys are tested here.

TEST_F(TQMaterialKeysGLTest, LightProbeKeys)
{
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
    TQ3DSurface::init();
    TQMesh::init();
    TQLightProbe::init();
    TQHandle probe = TQEngineJNI_create("LightProbe", TQEntity::create(TQEntity::getRoot()));
    ASSERT_EQ(probe.getType(), TQHandle::TYPE_LIGHT_PROBE);
    // Looks the entry up in the table at each use, so the checks read the state after the latest
    // set.
    auto imp = [&]() -> TQLightProbeImp& { return TQLightProbe::s_entries[*probe]; };
    // The rows run in order on one probe, and some rely on the row before: mode goes 1, 2 and back
    // to 0 with "diffuse", and sampleMode returns from 1 to 0 with "?". The last row uses a name
    // that is a mode value and not a key, and mode stays 0.
    struct {
        const char* key;
        const char* value;
        std::function<bool()> holds;
    } rows[] = {
        {"radius", "4.5", [&] { return imp().radius == 4.5f; }},
        {"mode", "SPECULAR", [&] { return imp().mode == 1; }},
        {"mode", "DIFFUSE_SKYBOX", [&] { return imp().mode == 2; }},
        {"mode", "diffuse", [&] { return imp().mode == 0; }},
        {"color_sky", "0.1,0.2,0.3", [&] { return imp().skyColor.z == 0.3f; }},
        {"color_ground", "1,0.5,0", [&] { return imp().groundColor.y == 0.5f; }},
        {"intensity", "2", [&] { return imp().intensity == 2.0f; }},
        {"sample_mode", "SKY_GROUND", [&] { return imp().sampleMode == 1; }},
        {"sample_mode", "?", [&] { return imp().sampleMode == 0; }},
        {"specular", "1", [&] { return imp().mode == 0; }},
    };
    for (const auto& r : rows) {
        TQEngineJNI_setProperty(probe, r.key, r.value, nullptr);
        // EXPECT lets the remaining rows run after a failure, and the message names the row that
        // failed.
        EXPECT_TRUE(r.holds()) << r.key << " = " << r.value;
    }
    EXPECT_EQ(TQLightProbe::check(), nullptr);
}

TEST_F(TQMaterialKeysGLTest, LightKeys)
{
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
    TQ3DSurface::init();
    TQLight::init();
    std::vector<uint8_t> cookie = tqTextureBytes(tqSolidSource(2, 2, "10203040", 0x438));
    // Served from memory under a path, so the setter and the load inside the checks reach the same
    // cached texture.
    TQResourceFile::override("/cookie.png", (char*)cookie.data(), (int)cookie.size());
    TQHandle light = TQEngineJNI_create("Light", TQEntity::create(TQEntity::getRoot()));
    ASSERT_EQ(light.getType(), TQHandle::TYPE_LIGHT);
    auto imp = [&]() -> TQLightImp& { return TQLight::s_entries[*light]; };
    // Order matters here too: AREA brings type back from 2 to 0, and key "2" turns off what "1"
    // turned on, because only "1" counts as on. cookie_texture is set to a path before "none"
    // clears it, so the clearing row would fail if nothing happened.
    struct {
        const char* key;
        const char* value;
        std::function<bool()> holds;
    } rows[] = {
        {"type", "SPOT", [&] { return imp().type == 2; }},
        {"type", "AREA", [&] { return imp().type == 0; }},
        {"color", "1,0.5,0.25", [&] { return imp().color.z == 0.25f; }},
        {"intensity", "3", [&] { return imp().intensity == 3.0f; }},
        {"ambient_color", "0.1,0.1,0.1", [&] { return imp().ambientColor.x == 0.1f; }},
        {"key", "1", [&] { return imp().key == 1; }},
        {"key", "2", [&] { return imp().key == 0; }},
        {"shadow_priority", "7", [&] { return imp().shadowPriority == 7; }},
        {"point_radius", "12", [&] { return imp().radius == 12.0f; }},
        {"spot_angle", "0.5", [&] { return imp().spotAngle == 0.5f; }},
        {"cookie_texture", "/cookie.png", [&] { return imp().cookie == TQ3DTexture::load("/cookie.png"); }},
        {"ies_texture", "/cookie.png", [&] { return imp().ies == TQ3DTexture::load("/cookie.png"); }},
        {"cookie_texture", "none", [&] { return imp().cookie == TQHandle::null; }},
        {"ies_texture", "", [&] { return imp().ies == TQHandle::null; }},
    };
    for (const auto& r : rows) {
        TQEngineJNI_setProperty(light, r.key, r.value, nullptr);
        EXPECT_TRUE(r.holds()) << r.key << " = " << r.value;
    }
}

// Gizmos exist only in the editor; the entity's "selected" reaches its own
// gizmo only.
TEST_F(TQMaterialKeysGLTest, GizmoKeysAndTheEntitysSelection)
{
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
    // Set before the gizmo table and the gizmo are made, and cleared at the end because the whole
    // engine shares the flag.
    TQEngine_setFlag(TQENGINE_IS_EDITOR, true);
    TQCamera::init(TQEntity::getRoot());
    TQMesh::init();
    TQMeshRenderer::init();
    TQGizmo::init();
    TQHandle owner = TQEntity::create(TQEntity::getRoot());
    TQHandle child = TQEntity::create(owner);
    // The gizmo hangs on the child, so setting "selected" on the owner and then on the child tells
    // apart an entity's own gizmo and one further down.
    TQHandle g = TQEngineJNI_create("Gizmo", child);
    ASSERT_EQ(g.getType(), TQHandle::TYPE_GIZMO);

    // On an entity whose gizmo sits on a child: nothing.
    TQEngineJNI_setProperty(owner, "selected", "1", nullptr);
    EXPECT_FALSE(TQGizmo(g).getFlag(TQGizmo::FLAG_SELECTED));
    TQEngineJNI_setProperty(child, "selected", "3", nullptr);
    // The text "3" selects as well, so the key is not limited to "1".
    EXPECT_TRUE(TQGizmo(g).getFlag(TQGizmo::FLAG_SELECTED));
    TQEngineJNI_setProperty(g, "selected", "0", nullptr);
    // The gizmo takes the same key directly, without going through its entity.
    EXPECT_FALSE(TQGizmo(g).getFlag(TQGizmo::FLAG_SELECTED));
    TQEngineJNI_setProperty(g, "color", "1,0.5,0", nullptr);
    EXPECT_EQ(TQGizmo::s_color[*g].y, 0.5f);
    TQEngineJNI_setProperty(g, "priority", "2", nullptr);
    EXPECT_EQ(TQGizmo::s_state[*g].editorPriority, 2);
    TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
    EXPECT_EQ(TQGizmo::check(), nullptr);
}

// Scene files naming the components whose creation needs GL: a 2D graphic
// makes its mesh renderer, material and mutable mesh, a lighting volume
// takes its asset by path.
class TQSceneGLTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        if (HasFatalFailure()) return;
        tqInitRenderWorld(TQ_BINARY_DIR "/assets");
        TQMesh::init();
        TQMaterial::init();
        TQMeshRenderer::init();
        TQGraphics::init();
        // The volume table and its assets; the volume surfaces are not needed.
        TQLightingVolume::s_count = 0;
        TQLPVAsset::init();
        // A scene that names further component types needs their tables set up here as well.
        TQScene::init();
    }
    void TearDown() override
    {
        // Checked before the base class tears down GL, while the tables still hold what the scene
        // created.
        EXPECT_EQ(nullptr, TQGraphics::check());
        EXPECT_EQ(nullptr, TQLightingVolume::check());
        // The asset folder is static state that outlives the test, so it is put back to none.
        TQResourceFile::setAssetFolder(nullptr);
        TQGLTest::TearDown();
    }
    static void serve(const char* path, std::string bytes)
    {
        // The length goes along with the bytes, so a compiled scene with zero bytes inside is
        // served whole.
        TQResourceFile::override(path, bytes.data(), (int)bytes.size());
    }
};

TEST_F(TQSceneGLTest, GraphicsAndLightingVolumesComeFromSceneFiles)
{
    std::ifstream in(TQ_BINARY_DIR "/fixtures/lpv/cells.lpv", std::ios::binary);
    ASSERT_TRUE(in);
    serve("/cells.lpv", std::string((std::istreambuf_iterator<char>(in)), {}));
    std::string scene, error;
    // Turns the text form into the bytes that TQScene loads. The pop returns from the graphic to
    // the entity, so the volume becomes a component of the entity. Neither tint nor colour is
    // taken by these two types, and the empty output below shows that they are passed over in
    // silence.
    ASSERT_TRUE(tqscene::compile(R"(version 1
create Entity ""
create Graphics g
property tint 1,0,0
property state Inactive
pop
create LightingVolume v
property colour 1,1,1
property volume /cells.lpv
)",
                                 scene, error))
        << error;
    serve("/components.scene", scene);
    testing::internal::CaptureStdout();
    TQHandle entity = TQScene::load("/components.scene", TQEntity::getRoot());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");

    TQEntity e(entity);
    TQHandle graphic = e.getFirstComponent(TQHandle::TYPE_GRAPHICS, false);
    ASSERT_NE(graphic, TQHandle::null);
    // The graphic's dependency is the entity it was created under, here the one the scene load
    // returned.
    EXPECT_EQ(TQGraphics(graphic).getDependency(), entity);
    EXPECT_EQ(graphic.getState(), TQHandle::I) << "only \"state\" reaches a graphic";
    TQHandle volume = e.getFirstComponent(TQHandle::TYPE_LIGHTING_VOLUME, false);
    ASSERT_NE(volume, TQHandle::null);
    // The asset is cached by path, so this load returns the handle that the scene's property
    // stored.
    EXPECT_EQ(TQLightingVolume(volume).getVolume(), TQLPVAsset::load("/cells.lpv"));
    // The count comes from the fixture file and has to change with it.
    EXPECT_EQ(TQLPVAsset(TQLightingVolume(volume).getVolume()).getCount(), 4);
}
