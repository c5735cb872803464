// The component factory and the text property setter: the factory's names,
// the setter's common steps, a (key, value, result) table per component
// type, the conversion codes, and script members of every kind on real
// script objects.

#include "TQCamera.h"
#include "TQDecal.h"
#include "TQEngineJNI.h"
#include "TQParticleEmitter.h"
#include "TQParticleSystem.h"
#include "TQMeshRenderer.h"
#include "audio/TQAudioSource.h"
#include "lpv/TQLPVAsset.h"
#include "lpv/TQLightingVolume.h"

#include "support/TQAudioTestSupport.h"
#include "support/TQSceneTestSupport.h"

#include <cmath>
#include <functional>

namespace {

// Adds the tables that the component tests need to the scene world. The tests set properties as
// text and read the result from the component's own table or getters.
class TQPropertyTest : public TQSceneWorldTest {
public:
    void SetUp() override
    {
        TQSceneWorldTest::SetUp();
        // Switched off before any mesh is loaded, because this fixture has no GL to upload to.
        TQMesh::setUploadEnabled(false);
        TQMeshRenderer::init();
        // The volume table and its assets; the volume surfaces need GL.
        TQLightingVolume::s_count = 0;
        TQLPVAsset::init();
        tqAudioInit();
    }
    // Serves a written LPV fixture of the build under a short path.
    static void serveLpv(const char* path, const char* fixture)
    {
        std::ifstream in(std::string(TQ_BINARY_DIR "/fixtures/lpv/") + fixture, std::ios::binary);
        // ASSERT returns only from this helper, so the calling test goes on after the failure is
        // recorded.
        ASSERT_TRUE(in) << fixture;
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        TQResourceFile::override(path, bytes.data(), (int)bytes.size());
    }
    // Serves a fixture mesh file of the build under a short path.
    static void serveMesh(const char* path, const char* fixture)
    {
        std::ifstream in(std::string(TQ_BINARY_DIR "/fixtures/meshes/") + fixture, std::ios::binary);
        ASSERT_TRUE(in) << fixture;
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        TQResourceFile::override(path, bytes.data(), (int)bytes.size());
    }
};

void set(TQHandle h, const char* key, const char* value)
{
    TQEngineJNI_setProperty(h, key, value, nullptr);
}

// Runs fn and returns what it wrote to standard output; text sent to standard error is not part of
// it.
std::string printed(const std::function<void()>& fn)
{
    std::string out;
    TQSceneWorldTest::captureStdout(
        [&] {
            fn();
            return 0;
        },
        &out);
    return out;
}

// One row of a component table: a key and value, and what must read back.
struct Row {
    // Rows share one component, so holds may also check that a key left an earlier row's value
    // alone.
    const char* key;
    const char* value;
    std::function<bool(TQHandle)> holds;
    const char* what;
};

void runRows(TQHandle h, const std::vector<Row>& rows)
{
    for (const Row& r : rows) {
        set(h, r.key, r.value);
        // A failed row is reported with its key, value and reason, and the rows after it still
        // run.
        EXPECT_TRUE(r.holds(h)) << r.key << " = " << r.value << ": " << r.what;
    }
}

bool near(float a, float b)
{
    // An absolute tolerance, suited to values around 1 such as the 0.7 angle it is used for.
    return std::fabs(a - b) < 1e-5f;
}

} // namespace

// ---------------------------------------------------------------------------
// The factory

TEST_F(TQPropertyTest, TheFactoryCreatesEachNamedTypeUnderTheParent)
{
    struct {
        const char* name;
        int type;
    } rows[] = {
        {"AudioSource", TQHandle::TYPE_AUDIO_SOURCE}, {"Entity", TQHandle::TYPE_ENTITY},
        {"Camera", TQHandle::TYPE_CAMERA},            {"MeshRenderer", TQHandle::TYPE_MESH_RENDERER},
        {"MeshAnimator", TQHandle::TYPE_MESH_ANIMATOR}, {"Material", TQHandle::TYPE_MATERIAL},
        {"Script", TQHandle::TYPE_SCRIPT},            {"Collider", TQHandle::TYPE_COLLIDER},
        {"LightingVolume", TQHandle::TYPE_LIGHTING_VOLUME},
    };
    for (const auto& r : rows) {
        TQHandle h = TQEngineJNI_create(r.name, m_parent);
        EXPECT_EQ(h.getType(), r.type) << r.name;
        // The type alone would not show where the component went, so the parent's own list is
        // searched for the new handle.
        std::vector<TQHandle> members = tqListOf(m_parent);
        EXPECT_NE(std::find(members.begin(), members.end(), h), members.end()) << r.name;
    }
    // Names are matched exactly: a lower-case first letter or a trailing space is enough to make a
    // type unknown.
    for (const char* unknown : {"Sprite", "entity", "Entity ", ""}) {
        TQHandle h;
        // h is assigned inside the captured call, so both the returned handle and the printed line
        // can be checked.
        std::string out = printed([&] { h = TQEngineJNI_create(unknown, m_parent); });
        EXPECT_EQ(h, TQHandle::null) << unknown;
        EXPECT_EQ(out, std::string("Unknown component type: ") + unknown + "\n");
    }
    // A scene path in place of a type name loads that scene. It holds two top-level entities, and
    // the handle returned is the first one's.
    serve("/levels/a.scene", "version 1\ncreate Entity x\nproperty name first\ncreate Entity y\n");
    TQHandle first = TQEngineJNI_create("/levels/a.scene", m_parent);
    EXPECT_STREQ(TQStringMap::keyToString(TQEntity(first).getName()), "first");
}

TEST_F(TQPropertyTest, LightingVolumeKeys)
{
    serveLpv("/cells.lpv", "cells.lpv");
    serveLpv("/magic.lpv", "bad/magic.lpv");
    TQHandle v = TQEngineJNI_create("LightingVolume", m_parent);
    ASSERT_NE(v, TQHandle::null);
    // Loading the asset up front gives the cached handle that the rows compare with.
    TQHandle cells = TQLPVAsset::load("/cells.lpv");
    auto holds = [](TQHandle asset) {
        // The asset is captured by value, because the predicate is called after this lambda has
        // returned and its parameter is gone.
        return [asset](TQHandle h) { return TQLightingVolume(h).getVolume() == asset; };
    };
    // The ignored keys come while cells is set, so they would show up if they cleared or replaced
    // it. Setting the path again after "none" checks that a cleared volume can take an asset once
    // more.
    runRows(v, {
                   {"volume", "/cells.lpv", holds(cells), "the asset by path, cached"},
                   {"Volume", "none", holds(cells), "other keys are ignored"},
                   {"colour", "1,1,1", holds(cells), "other keys are ignored"},
                   {"volume", "none", holds(TQHandle::null), "none: no asset"},
                   {"volume", "/cells.lpv", holds(cells), "set again"},
                   {"volume", "", holds(TQHandle::null), "empty: no asset"},
               });

    // A damaged file, and a path already loaded as another kind of asset,
    // raise and leave the volume's asset as it was.
    set(v, "volume", "/cells.lpv");
    // The file is found but rejected while it is read, so the error has to be raised before the
    // volume's asset is replaced.
    std::string damaged = TQ_NATIVE_ERROR_TEXT(set(v, "volume", "/magic.lpv"));
    EXPECT_NE(damaged.find("Invalid version of the LPVAsset."), std::string::npos) << damaged;
    serve("/level.scene", "version 1\n");
    // Loading the scene first registers the path as a scene, which makes the next set meet an
    // asset of the wrong kind instead of a file it cannot read.
    TQScene::load("/level.scene", m_parent);
    std::string other = TQ_NATIVE_ERROR_TEXT(set(v, "volume", "/level.scene"));
    EXPECT_NE(other.find("Expecting an LPV asset handle"), std::string::npos) << other;
    // Both failed sets came after cells was stored, so this one check covers the two of them.
    EXPECT_EQ(TQLightingVolume(v).getVolume(), cells);
}

// ---------------------------------------------------------------------------
// The setter's common steps

TEST_F(TQPropertyTest, DollarKeysNullHandlesAndStates)
{
    set(TQHandle::null, "$anything", "x");
    // The leading $ has to end the call before the handle or the value is used, as both are null
    // here.
    TQEngineJNI_setProperty(TQHandle::null, "$", nullptr, nullptr);
    set(TQHandle::null, "name", "x");
    set(TQHandle::null, "state", "Disabled");

    TQHandle e = TQEntity::create(m_parent);
    set(e, "$name", "hidden");
    // 0 is the name of an entity that was never named, so the $name key stored nothing.
    EXPECT_EQ(TQEntity(e).getName(), 0);

    // The order matters: "active" in lower case must leave the Disabled of the row before, and
    // "Deleted" must leave Active. Text can therefore not delete an object through this key.
    struct {
        const char* value;
        int state;
    } states[] = {{"Disabled", TQHandle::D}, {"active", TQHandle::D}, {"Inactive", TQHandle::I},
                  {"Active", TQHandle::A},   {"Deleted", TQHandle::A}, {"", TQHandle::A}};
    // Any type takes "state", the camera as the entity.
    TQHandle c = TQCamera::create(e);
    // Run on the camera, whose own keys do not include "state"; the setter handles it before
    // looking at the type.
    for (const auto& s : states) {
        set(c, "state", s.value);
        EXPECT_EQ(c.getState(), s.state) << s.value;
    }

    // A stale handle raises instead of reaching whatever holds its slot now.
    TQHandle gone = TQEntity::create(m_parent);
    gone.setStateSafe(TQHandle::DE1);
    // Deletion takes several updates, and the handle becomes invalid only once they have run.
    for (int i = 0; i < 3; i++) tqEntityUpdate();
    ASSERT_FALSE(gone.isValid());
    // The macro yields "<no error>" when nothing was raised, so any other text means that the set
    // failed as it should.
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(set(gone, "state", "Disabled")), "<no error>");
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(set(gone, "name", "x")), "<no error>");
}

// ---------------------------------------------------------------------------
// Component keys

TEST_F(TQPropertyTest, EntityKeys)
{
    TQHandle e = TQEntity::create(m_parent);
    auto entity = [](TQHandle h) { return TQEntity(h); };
    // The four rotation numbers are read in the order x, y, z, w, so "0,0,1,0" puts 1 into z. The
    // NAME row checks that the earlier "door" is still there, which shows that the upper-case key
    // was not taken.
    runRows(e, {
                   {"editor_ignore", "2", [&](TQHandle h) { return entity(h).getEditorIgnore(); }, "flag: 2 is on"},
                   {"editor_ignore", "0", [&](TQHandle h) { return !entity(h).getEditorIgnore(); }, "off"},
                   {"name", "door", [&](TQHandle h) { return entity(h).getName() == TQStringMap::fetchId("door"); },
                    "interned"},
                   {"translation", "1,2,3",
                    [&](TQHandle h) { return entity(h).getTranslation().z == 3.0f; }, "vec3"},
                   {"scale", "2,2,2", [&](TQHandle h) { return entity(h).getScale().x == 2.0f; }, "vec3"},
                   {"rotation", "0,0,1,0", [&](TQHandle h) { return entity(h).getRotation().z == 1.0f; }, "quat"},
                   {"NAME", "x", [&](TQHandle h) { return entity(h).getName() == TQStringMap::fetchId("door"); },
                    "keys are case-sensitive"},
               });
}

TEST_F(TQPropertyTest, CameraKeys)
{
    TQHandle c = TQCamera::create(m_parent);
    // Returns a reference into the camera table, for fields that are read here without a getter.
    auto imp = [](TQHandle h) -> TQCameraImp& { return TQCamera::s_entries[*h]; };
    // The last rows follow one flag: editor_camera leaves it off outside the editor, is_active "1"
    // turns it on and "2" turns it off again. The on/off keys here take only "1" as on, unlike the
    // entity's editor_ignore, where "2" is on as well.
    runRows(c, {
                   {"near", "0.5", [&](TQHandle h) { return TQCamera(h).getNear() == 0.5f; }, "float"},
                   {"far", "900", [&](TQHandle h) { return TQCamera(h).getFar() == 900.0f; }, "float"},
                   {"exposure", "1.5", [&](TQHandle h) { return TQCamera(h).getExposure() == 1.5f; }, "float"},
                   {"auto_fov", "0.25", [&](TQHandle h) { return imp(h).autoFov == 0.25f; }, "float"},
                   {"auto_ortho_size", "7", [&](TQHandle h) { return imp(h).autoOrthoSize == 7.0f; }, "float"},
                   {"bloom_intensity", "0.3",
                    [&](TQHandle h) { return TQCamera(h).getBloomIntensity() == 0.3f; }, "float"},
                   {"is_orthographic", "1", [&](TQHandle h) { return TQCamera(h).getOrthographic(); }, "1 is on"},
                   {"is_orthographic", "2", [&](TQHandle h) { return !TQCamera(h).getOrthographic(); },
                    "only 1 is on"},
                   {"aspect_angle", "1.5,0.7",
                    [&](TQHandle h) { return imp(h).requestedAspect == 1.5f && near(imp(h).requestedAngle, 0.7f); },
                    "pair"},
                   {"width_height", "4,3",
                    [&](TQHandle h) { return imp(h).requestedWidth == 4.0f && imp(h).requestedHeight == 3.0f; },
                    "pair"},
                   {"editor_camera", "1", [&](TQHandle h) { return !imp(h).activeFlag; }, "game: editor key ignored"},
                   {"is_active", "1", [&](TQHandle h) { return imp(h).activeFlag; }, "game: is_active applies"},
                   {"is_active", "2", [&](TQHandle h) { return !imp(h).activeFlag; }, "only 1 activates"},
               });
    // The table above left the active flag off, so the first row shows that is_active is ignored
    // in the editor and the second that editor_camera takes its place.
    TQEngine_setFlag(TQENGINE_IS_EDITOR, true);
    runRows(c, {
                   {"is_active", "1", [&](TQHandle h) { return !imp(h).activeFlag; }, "editor: is_active ignored"},
                   {"editor_camera", "1", [&](TQHandle h) { return imp(h).activeFlag; }, "editor key applies"},
               });
    TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
}

TEST_F(TQPropertyTest, MaterialKeysWithoutAShader)
{
    TQHandle m = TQMaterial::create(m_parent);
    // Culling, shadow casting and stipple share one flag word, so the rows compare the whole word
    // and would notice a key that touches another key's bit.
    auto flags = [](TQHandle h) { return TQMaterial(h).getFlags(); };
    auto stencil = [](TQHandle h) {
        unsigned f, mask, a, b, c;
        int ref;
        TQMaterial(h).getStencil(&f, &ref, &mask, &a, &b, &c);
        // Puts the six values in the order of the setter's text: function, reference, mask and the
        // three operations.
        return std::vector<unsigned>{f, (unsigned)ref, mask, a, b, c};
    };
    // Each row starts from what the row before left. The flag word goes 2, 2, 0, then 0x10 and
    // 0x20 for culling, and back to 0 with an unknown name. "EQUAL,1" has 7 characters and is
    // read, its last token standing in for the missing mask; "KEEP,1" has 6 and leaves the
    // function at 0x202.
    runRows(m, {
                   {"flag_casts_shadows", "1", [&](TQHandle h) { return flags(h) == 2; }, "bit 2"},
                   {"flag_casts_shadows", "2", [&](TQHandle h) { return flags(h) == 2; }, "2 sets bit 2 only"},
                   {"flag_casts_shadows", "0", [&](TQHandle h) { return flags(h) == 0; }, "cleared"},
                   {"combo_culling", "FRONT_FACE", [&](TQHandle h) { return flags(h) == 0x10; }, "front"},
                   {"combo_culling", "NONE", [&](TQHandle h) { return flags(h) == 0x20; }, "none"},
                   {"combo_culling", "bogus", [&](TQHandle h) { return flags(h) == 0; }, "unknown clears both"},
                   {"layer", "SCREENSPACE", [&](TQHandle h) { return TQMaterial(h).getLayer() == 8; }, "option"},
                   {"layer", "sky", [&](TQHandle h) { return TQMaterial(h).getLayer() == 0; }, "unknown is 0"},
                   {"layer_priority", "-5", [&](TQHandle h) { return TQMaterial(h).getLayerPriority() == -5; }, "int"},
                   {"blend_mode", "STIPPLE_ALPHA",
                    [&](TQHandle h) { return TQMaterial(h).getBlendMode() == 0 && flags(h) == 1; }, "opaque + flag 1"},
                   {"blend_mode", "TRANSPARENT",
                    [&](TQHandle h) { return TQMaterial(h).getBlendMode() == 1 && flags(h) == 0; }, "clears flag 1"},
                   {"depth_mode", "NONE", [&](TQHandle h) { return TQMaterial(h).getDepthMode() == 3; }, "option"},
                   {"stencil", "EQUAL,1",
                    [&](TQHandle h) { return stencil(h) == std::vector<unsigned>{0x202, 1, 1, 0, 0, 0}; },
                    "the last token read again"},
                   {"stencil", "KEEP,1", [&](TQHandle h) { return stencil(h)[0] == 0x202; }, "6 characters: ignored"},
                   {"stencil", "ALWAYS,3,255,KEEP,REPLACE,KEEP",
                    [&](TQHandle h) {
                        // With six tokens given, each one lands in its own place. The words become
                        // the GL constants: ALWAYS is 0x207, KEEP 0x1E00 and REPLACE 0x1E01.
                        return stencil(h) == std::vector<unsigned>{0x207, 3, 255, 0x1E00, 0x1E01, 0x1E00};
                    },
                    "six tokens"},
                   {"flag_transparency", "1", [&](TQHandle h) { return flags(h) == 0; }, "ignored"},
               });
    // No shader: every other key is an undefined parameter.
    EXPECT_EQ(printed([&] { set(m, "u_color", "1,0,0"); }),
              "Material::undefined shader parameter used to set property u_color => 1,0,0\n");
}

TEST_F(TQPropertyTest, ColliderMeshRendererAnimatorAndAudioSourceKeys)
{
    serveMesh("/cube.obj", "colliders/cube.obj");
    TQHandle col = TQCollider::create(m_parent);
    auto mask = [](TQHandle h) { return TQCollider::s_types[*h]; };
    // Four keys share one mask, with the values 1, 2, 4 and 8. It grows 1, 3, 7, 15 as they are
    // switched on, and clearing flag_gui takes 2 away, leaving 13. The number in the text only
    // decides between on and off: "2" for flag_gui sets its own bit and "-1" counts as on.
    runRows(col, {
                     {"flag_decal", "1", [&](TQHandle h) { return mask(h) == 1; }, "bit 1"},
                     {"flag_gui", "2", [&](TQHandle h) { return mask(h) == 3; }, "2 sets bit 2 only"},
                     {"flag_level_editor", "-1", [&](TQHandle h) { return mask(h) == 7; }, "any non-zero"},
                     {"flag_level_editor_geometry", "1", [&](TQHandle h) { return mask(h) == 15; }, "bit 8"},
                     {"flag_gui", "0", [&](TQHandle h) { return mask(h) == 13; }, "cleared"},
                     {"mesh", "/cube.obj",
                      [&](TQHandle h) { return TQCollider::s_meshes[*h] == TQMesh::load("/cube.obj"); }, "loaded"},
                     {"mesh", "none", [&](TQHandle h) { return TQCollider::s_meshes[*h] == TQHandle::null; }, "none"},
                 });

    TQHandle r = TQMeshRenderer::create(m_parent);
    // The "other" row runs while a mesh is set and checks that an unknown key does not drop it.
    runRows(r, {
                   {"mesh", "/cube.obj", [&](TQHandle h) { return TQMeshRenderer(h).getMesh() != TQHandle::null; },
                    "loaded"},
                   {"other", "x", [&](TQHandle h) { return TQMeshRenderer(h).getMesh() != TQHandle::null; },
                    "ignored"},
                   {"mesh", "", [&](TQHandle h) { return TQMeshRenderer(h).getMesh() == TQHandle::null; }, "empty"},
               });

    TQHandle a = TQMeshAnimator::create(m_parent);
    auto state = [](TQHandle h) -> TQMeshAnimatorState& { return TQMeshAnimator::s_entries[*h].state; };
    // The default clip is stored as the interned id of its name; the cube holds no check on
    // whether such a clip exists. default_looped takes "3" as on.
    runRows(a, {
                   {"mesh", "/cube.obj",
                    [&](TQHandle h) { return TQMeshAnimator::s_entries[*h].mesh != TQHandle::null; }, "loaded"},
                   {"default", "walk",
                    [&](TQHandle h) { return state(h).defaultClipId == TQStringMap::fetchId("walk"); }, "clip name"},
                   {"default_looped", "3", [&](TQHandle h) { return state(h).defaultLooped != 0; }, "flag"},
               });

    TQHandle s = TQAudioSource::create(m_parent);
    // loop accepts only "1", so "2" switches off what the row before switched on. This differs
    // from default_looped above.
    runRows(s, {
                   {"volume", "0.5", [&](TQHandle h) { return TQAudioSource(h).getVolume() == 0.5f; }, "float"},
                   {"pitch", "2", [&](TQHandle h) { return TQAudioSource(h).getPitch() == 2.0f; }, "float"},
                   {"loop", "1", [&](TQHandle h) { return TQAudioSource(h).getLoop(); }, "one"},
                   {"loop", "2", [&](TQHandle h) { return !TQAudioSource(h).getLoop(); }, "only 1"},
                   {"mixer", "3", [&](TQHandle h) { return TQAudioSource::s_pool[*h].mixer == 3; }, "int"},
                   {"sample", "none", [&](TQHandle h) { return TQAudioSource(h).getSample() == TQHandle::null; },
                    "none"},
               });
    // The audio source reports unknown keys on standard error, which printed() does not capture.
    testing::internal::CaptureStderr();
    set(s, "gain", "1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid property set for audio source: gain\n");
}

// ---------------------------------------------------------------------------
// Conversion codes and handle lists

TEST_F(TQPropertyTest, ExtractValueCodes)
{
    TQHandle e = TQEntity::create(m_parent);
    TQHandle cam = TQCamera::create(e);
    // The text form of a handle is its raw value in decimal.
    const std::string entity = std::to_string(e.raw_handle()), camera = std::to_string(cam.raw_handle());
    // The high flag bits go with the kind of value: 0x200 an asset, 0x400 an engine handle, 0x800
    // a script object, 0x1000 a plain value. Failures return 2, 3, 4 and 1 in that order, and
    // "none" returns the digit doubled for the first three: 22, 33 and 44. With no kind bit the
    // call returns 0 and stores nothing.
    struct {
        const char* type;
        int flags;
        std::string text;
        int code;
        uint32_t low; // what out's low half holds afterwards (it starts at 7)
    } rows[] = {
        {"tqeng.TQTexture", 0x201, "none", 22, 7},
        {"tqeng.TQSomething", 0x201, "/x", 2, 7},
        {"tqeng.TQEntity", 0x402, "none", 33, 7},
        {"tqeng.TQEntity", 0x402, "0", 0, 7},
        {"tqeng.TQEntity", 0x402, entity, 0, (uint32_t)e.raw_handle()},
        {"tqeng.TQEntity", 0x402, camera, 3, 7},
        {"int", 0x1000, "42", 0, 42},
        {"bool", 0x1000, "1", 0, 1},
        {"float", 0x1000, "1", 1, 7},
        {"test.script.Props", 0x800, "none", 44, 7},
        {"test.script.Props", 0x800, "0", 4, 7},
        {"test.script.Props", 0x800, entity, 4, 7},
        {"int", 0, "5", 0, 7},
    };
    for (const auto& r : rows) {
        tqvm::Box out;
        // 7 marks the box as untouched, so a row that expects 7 checks that nothing was written,
        // even where the code is 0, as for the entity text "0".
        out.u64 = 7;
        std::string log = printed([&] { EXPECT_EQ(TQEngineJNI_extractValue(r.type, r.flags, r.text.c_str(), &out, nullptr), r.code) << r.type << " " << r.text; });
        EXPECT_EQ(out.u32, r.low) << r.type << " " << r.text;
        if (r.code == 3) {
            // Code 3 is the one that explains itself: the handle was live but a camera, type 4,
            // where an entity was asked for.
            EXPECT_NE(log.find("mapped handle id: " + camera + " type: 4\n"), std::string::npos) << log;
            EXPECT_NE(log.find("HAS_UUID_OR_HANDLE Unsupported type: 'tqeng.TQEntity'\n"), std::string::npos) << log;
        }
    }
    // Kept out of the table because a double fills the whole box, while the rows compare only the
    // low 32 bits.
    tqvm::Box d;
    ASSERT_EQ(TQEngineJNI_extractValue("double", 0x1000, "2.5", &d, nullptr), 0);
    EXPECT_EQ(d.f64, 2.5);
}

// ---------------------------------------------------------------------------
// Script members

namespace {

tqvm::Box member(TQHandle script, const char* name)
{
    // Starts as null, so a read that fails reports its error and returns a null box instead of an
    // undefined one.
    tqvm::Box v = tqvm::VM::nullBox();
    EXPECT_EQ(tqvm::VM::getField("test.script.Props", name, TQScript(script).getObjectHandle(), &v), 0) << name;
    return v;
}

double vecX(tqvm::Box object, const char* className)
{
    tqvm::Box x;
    // Works for the three vector classes alike, as long as className is the object's own class and
    // its x is a double.
    EXPECT_EQ(tqvm::VM::getField(className, "x", object, &x), 0);
    return x.f64;
}

// The elements of a tqlang.Vector<tqlang.Object>, as their low halves.
std::vector<uint32_t> elements(tqvm::Box vector)
{
    tqvm::Box data, length;
    EXPECT_EQ(tqvm::VM::getField("tqlang.Vector<tqlang.Object>", "m_data", vector, &data), 0);
    EXPECT_EQ(tqvm::VM::getField("tqlang.Vector<tqlang.Object>", "m_length", vector, &length), 0);
    tqvm::Array view{0, nullptr};
    // A vector without storage keeps the empty view; reading it stays within bounds as long as its
    // length is 0.
    if (data.handle) tqvm::VM::getArray(data, &view);
    std::vector<uint32_t> out;
    // Goes by m_length and not by the size of the array, which may have room for more elements
    // than are in use.
    for (int i = 0; i < length.i32; i++) out.push_back(((const uint32_t*)view.data)[i]);
    return out;
}

} // namespace

TEST_F(TQPropertyTest, ScriptMembersOfEveryKind)
{
    TQHandle e = TQEntity::create(m_parent);
    TQHandle cam = TQCamera::create(e);
    // Given by file path here and by class name for the next one; the type check at the end of
    // this test shows that the path leads to the same class.
    TQHandle s = TQScript::create(e);
    set(s, "script", "/scripts/test/script/Props.tqclass");
    TQHandle other = TQScript::create(e);
    set(other, "script", "test.script.Props");
    // A script of an unrelated class, used below as a reference that the Props member must refuse.
    TQHandle notProps = TQScript::create(e);
    set(notProps, "script", "test.script.Recorder");
    const std::string entity = std::to_string(e.raw_handle());

    set(s, "m_i", "12");
    EXPECT_EQ(member(s, "m_i").i32, 12);
    set(s, "m_b", "1");
    EXPECT_EQ(member(s, "m_b").i32, 1);
    set(s, "m_d", "0.25");
    EXPECT_EQ(member(s, "m_d").f64, 0.25);
    set(s, "m_s", "héllo");
    tqvm::Box str = member(s, "m_s");
    char text[32] = "";
    // Asserted before the text is read, because a zero handle means that no string was stored.
    ASSERT_NE(str.handle, 0u);
    tqvm::VM::UTF8BytesFromString(str, text, sizeof text);
    EXPECT_STREQ(text, "héllo");
    set(s, "m_v2", "4,5");
    EXPECT_EQ(vecX(member(s, "m_v2"), "tqeng.math.TQVec2"), 4.0);
    set(s, "m_v3", "1.5,2,3");
    EXPECT_EQ(vecX(member(s, "m_v3"), "tqeng.math.TQVec3"), 1.5);
    set(s, "m_v4", "-1,0,0,1");
    EXPECT_EQ(vecX(member(s, "m_v4"), "tqeng.math.TQVec4"), -1.0);

    set(s, "m_ent", entity.c_str());
    // An entity member holds the raw handle itself, not a reference to a script object.
    EXPECT_EQ(member(s, "m_ent").u32, (uint32_t)e.raw_handle());
    set(s, "m_ent", "none");
    // "none" writes zero over the handle just stored. The entity is then set again, so that the
    // camera case below also starts from a non-zero member.
    EXPECT_EQ(member(s, "m_ent").u32, 0u);
    set(s, "m_ent", entity.c_str());
    // A live camera where an entity is expected: the two lines, and zero.
    std::string log = printed([&] { set(s, "m_ent", std::to_string(cam.raw_handle()).c_str()); });
    EXPECT_NE(log.find("mapped handle id: "), std::string::npos) << log;
    // A handle of the wrong type clears the member; it does not leave the entity that was there.
    EXPECT_EQ(member(s, "m_ent").u32, 0u);
    set(s, "m_cam", std::to_string(cam.raw_handle()).c_str());
    // The same camera handle is accepted here, so it was the member's declared type that turned it
    // down above.
    EXPECT_EQ(member(s, "m_cam").u32, (uint32_t)cam.raw_handle());

    // Script references: a component whose object extends the member type.
    set(s, "m_other", std::to_string(other.raw_handle()).c_str());
    // The text names the script component, but what is stored is the component's script object.
    EXPECT_EQ(member(s, "m_other").handle, TQScript(other).getObjectHandle().handle);
    set(s, "m_other", std::to_string(notProps.raw_handle()).c_str());
    // The component exists but its object is no Props, so the reference stored just before is
    // replaced by null.
    EXPECT_EQ(member(s, "m_other").handle, 0u);

    // Vectors: one element per token; one that cannot be read stays zero.
    set(s, "m_ints", "1,,3");
    // The empty token between the commas still makes an element, which keeps 3 at index 2.
    EXPECT_EQ(elements(member(s, "m_ints")), (std::vector<uint32_t>{1, 0, 3}));
    set(s, "m_ents", (entity + ",none," + entity).c_str());
    EXPECT_EQ(elements(member(s, "m_ents")),
              (std::vector<uint32_t>{(uint32_t)e.raw_handle(), 0, (uint32_t)e.raw_handle()}));
    // A token over 259 characters is not cut down to a shorter one.
    set(s, "m_ints", ("7," + std::string(260, '8') + ",9").c_str());
    // The middle token has 260 characters, one over the limit. It becomes 0 and the 9 after it is
    // still read, so the length error stays within its own element.
    EXPECT_EQ(elements(member(s, "m_ints")), (std::vector<uint32_t>{7, 0, 9}));
    set(s, "m_ints", (std::string(258, '0') + "5").c_str());
    // 258 zeros and the 5 make 259 characters, exactly the limit, so the token is read whole and
    // the last digit counts.
    EXPECT_EQ(elements(member(s, "m_ints")), (std::vector<uint32_t>{5}));

    // A vector that cannot be made stores null, with no push.
    std::string failed = printed([&] { set(s, "m_badvec", "1,2"); });
    // rfind with position 0 matches only at the start, so this tests that the output begins with
    // the text.
    EXPECT_EQ(failed.rfind("NEW VECTOR FAILED WITH EC: ", 0), 0u) << failed;
    EXPECT_EQ(failed.find("PUSH PARAM FAILED"), std::string::npos) << failed;
    EXPECT_EQ(member(s, "m_badvec").u64, 0u);

    // Handle lists go through the default mapper as one text.
    TQHandle list[3] = {e, TQHandle::null, e};
    // The null handle in the middle comes back as a zero element, so positions in the list are
    // kept.
    TQEngineJNI_setHandleListProperty(s, "m_ents", list, 3);
    EXPECT_EQ(elements(member(s, "m_ents")),
              (std::vector<uint32_t>{(uint32_t)e.raw_handle(), 0, (uint32_t)e.raw_handle()}));
    // The count decides and not the array: with 0 the member becomes an empty vector, replacing
    // the three elements.
    TQEngineJNI_setHandleListProperty(s, "m_ents", list, 0);
    EXPECT_TRUE(elements(member(s, "m_ents")).empty());
    TQEngineJNI_setHandleListProperty(e, "name", list, 1); // other types: nothing
    EXPECT_EQ(TQEntity(e).getName(), 0);

    // Failures print and leave the member alone.
    EXPECT_EQ(printed([&] { set(s, "m_missing", "1"); }).rfind("A. Failed to find member variable: 0x", 0), 0u);
    // m_any has no conversion from text, and the failure is reported with the member's name and
    // the value.
    EXPECT_EQ(printed([&] { set(s, "m_any", "1"); }), "script failed to set data m_any => 1\n");
    // This component never gets a "script" key, so it has no object whose member could be set.
    TQHandle empty = TQScript::create(e);
    EXPECT_EQ(printed([&] { set(empty, "m_i", "1"); }),
              "TQEngineJNI object doesn't exist on script. handle-type: \n");

    // In the editor scripts are data: nothing changes.
    TQEngine_setFlag(TQENGINE_IS_EDITOR, true);
    set(s, "m_i", "99");
    set(s, "script", "test.script.Recorder");
    TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
    // Still the 12 from the start of the test: in the editor neither the member nor the script
    // class was changed.
    EXPECT_EQ(member(s, "m_i").i32, 12);
    EXPECT_STREQ(TQScript(s).getObjectType(), "test.script.Props");
}

TEST_F(TQPropertyTest, HandleListTextsAreJoinedByCommas)
{
    // Raw values 5, 6 and 7 are read back as the text the setter was given:
    // a member of type int takes the first number of "5,6,7".
    TQHandle e = TQEntity::create(m_parent);
    TQHandle s = TQScript::create(e);
    set(s, "script", "test.script.Props");
    // Raw numbers that are not taken from live objects. They only pass through the text, which an
    // int vector reads back as plain numbers.
    TQHandle raws[3] = {TQHandle(5), TQHandle(6), TQHandle(7)};
    TQEngineJNI_setHandleListProperty(s, "m_ints", raws, 3);
    // Three separate elements show that the handles were joined as "5,6,7" in list order and split
    // again at the commas.
    EXPECT_EQ(elements(member(s, "m_ints")), (std::vector<uint32_t>{5, 6, 7}));
}

TEST_F(TQPropertyTest, DecalKeys)
{
    TQDecal::init();
    TQDecal::setProjectedSettable(true);
    TQHandle d = TQEngineJNI_create("Decal", m_parent);
    ASSERT_EQ(d.getType(), TQHandle::TYPE_DECAL);
    // Masks out the one flag, so other bits in the decal's flags do not affect the checks.
    auto projected = [&] { return (TQDecal::s_flags[*d] & TQDecal::FLAG_PROJECTED) != 0; };
    set(d, "projected", "0");
    EXPECT_FALSE(projected());
    set(d, "projected", "2");
    // "2" counts as on here. It follows "0", so the flag really has to change.
    EXPECT_TRUE(projected());
    EXPECT_EQ(printed([&] { set(d, "size", "1"); }), "TYPE_DECAL::unknown size\n");
    // The unknown key printed its line and left the flag from the set before it.
    EXPECT_TRUE(projected());
}

TEST_F(TQPropertyTest, ParticleEmitterKeys)
{
    // Captures what init() prints and drops the text, so that it does not end up in the test's
    // output.
    testing::internal::CaptureStdout();
    TQParticleEmitter::init();
    testing::internal::GetCapturedStdout();
    TQHandle p = TQEngineJNI_create("ParticleEmitter", m_parent);
    ASSERT_EQ(p.getType(), TQHandle::TYPE_PARTICLE_EMITTER);
    auto imp = [&]() -> TQParticleEmitterImp& { return TQParticleEmitter::s_emitters[*p]; };
    // Words are matched exactly, and one that does not match still changes the field: "sphere"
    // gives shape 1 where "SPHERE" gives 0, and "NONE " with a trailing space turns lighting_type
    // from 256 back to 0. venting takes "2" as on, but inherit_rotation does not. gravity stores
    // its pair as given, without sorting, so -1 is the minimum and -2 the maximum.
    struct {
        const char* key;
        const char* value;
        std::function<bool()> holds;
    } rows[] = {
        {"venting", "2", [&] { return imp().venting != 0; }},
        {"initial_burst", "12", [&] { return imp().initialBurst == 12; }},
        {"initial_delay", "0.5", [&] { return imp().initialDelay == 0.5f; }},
        {"rate", "30", [&] { return imp().rate == 30.0f; }},
        {"shape", "SPHERE", [&] { return imp().shape == 0; }},
        {"shape", "sphere", [&] { return imp().shape == 1; }},
        {"dir_value", "0,1,0", [&] { return imp().direction.y == 1.0f; }},
        {"speed_value", "4", [&] { return imp().speed == 4.0f; }},
        {"mass_var", "0.25", [&] { return imp().massVariance == 0.25f; }},
        {"y_axis", "VELOCITY", [&] { return imp().yAxis == 3; }},
        {"x_axis", "ENTITY", [&] { return imp().xAxis == 2; }},
        {"lighting_type", "PARTICLE_SH", [&] { return imp().lightingType == 513; }},
        {"lighting_type", "NONE", [&] { return imp().lightingType == 0; }},
        {"lighting_type", "EMITTER_NORMAL", [&] { return imp().lightingType == 256; }},
        {"lighting_type", "NONE ", [&] { return imp().lightingType == 0; }},
        {"relative", "World", [&] { return imp().relative == 1; }},
        {"relative", "WORLD", [&] { return imp().relative == 0; }},
        {"size", "1,2,3", [&] { return imp().size.z == 3.0f; }},
        {"inherit_rotation", "2", [&] { return imp().inheritRotation == 0; }},
        {"orient_to_direction", "1", [&] { return imp().orientToDirection != 0; }},
        {"gravity", "-1,-2", [&] { return imp().gravityMinimum == -1.0f && imp().gravityMaximum == -2.0f; }},
        {"force_1", "0,0,9", [&] { return imp().forces[1].z == 9.0f; }},
        {"attractor_mass", "3", [&] { return imp().attractorMass == 3.0f; }},
        {"min_acceleration", "5", [&] { return imp().acceleration == 0.0f; }},
    };
    for (const auto& r : rows) {
        set(p, r.key, r.value);
        EXPECT_TRUE(r.holds()) << r.key << " = " << r.value;
    }
    // The message does not name the key, unlike those of the decal and the audio source.
    EXPECT_EQ(printed([&] { set(p, "colour", "1"); }), "Received unimplemented property for particle emitter\n");

    // A particle system takes its keys itself; "state" stays the setter's.
    TQParticleSystem::init();
    TQHandle system = TQEngineJNI_create("ParticleSystem", m_parent);
    ASSERT_EQ(system.getType(), TQHandle::TYPE_PARTICLE_SYSTEM);
    set(system, "state", "Disabled");
    // The system's own handling of keys does not get in the way: "state" is applied to the handle
    // before the type's keys are looked at.
    EXPECT_EQ(system.getState(), TQHandle::D);
}
