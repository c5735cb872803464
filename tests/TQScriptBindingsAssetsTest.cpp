// The natives of sound, materials, meshes, decals and particles called as
// scripts call them, through VM::call, in the script world over the demo
// asset folder: audio on the silent simulation, meshes loaded without GL.

#include "TQDecal.h"
#include "TQJobQueue.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshAnimator.h"
#include "TQMeshRenderer.h"
#include "TQParticleEmitter.h"
#include "TQParticleSystem.h"
#include "TQScriptBindings.h"
#include "audio/TQAudio.h"
#include "audio/TQAudioSource.h"
#include "audio/TQAudioStream.h"
#include "support/TQAudioTestSupport.h"
#include "support/TQNativeCallSupport.h"
#include "support/TQScriptTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace tqn;

// Brings up the native systems behind the asset classes on top of the script world, so that a test
// can make an entity, create a component on it through call() and pass the returned handle to
// further calls. Each Called result carries either a value or an error text, and the tests compare
// both: an empty error means the native accepted its arguments. Where a script getter could hide a
// wrong value, the tests read the native object behind the same handle instead.
class TQScriptBindingsAssets : public TQScriptWorldTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, so the script world stands before the systems whose natives
        // it will call. The mesh system is set up before the animator and the renderer, which take
        // meshes.
        TQScriptWorldTest::SetUp();
        tqAudioInit();
        TQMaterial::init();
        TQMesh::init();
        // Has to come before the first mesh load in a test, since there is no GL context for a
        // mesh to be uploaded to.
        TQMesh::setUploadEnabled(false);
        TQJobQueue::init(0);
        TQMeshAnimator::init();
        TQMeshRenderer::init();
        TQDecal::init();
    }

    // Each call makes a fresh entity directly under the root, so components created on two results
    // never share an owner.
    static TQHandle entity() { return TQEntity::create(TQEntity::getRoot()); }

    // Serves a built fixture file under an asset path.
    static void serve(const char* path, const std::string& file)
    {
        // Opened as binary so that the bytes reach the override unchanged. A file that can't be
        // opened reads as no bytes, so the one emptiness check below catches a missing fixture as
        // well as an empty one.
        std::ifstream in(std::string(TQ_BINARY_DIR) + "/" + file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        // A fatal assertion here returns from serve alone. The calling test is marked failed but
        // runs on, and its later load of the path then fails too.
        ASSERT_FALSE(bytes.empty()) << file;
        TQResourceFile::override(path, bytes.data(), (int)bytes.size());
    }
};

// "" and "none" name no asset; null arrives as "".
TEST_F(TQScriptBindingsAssets, LoadersGiveTheNullHandleForNullEmptyAndNone)
{
    // Each class in the table has a static load that takes one path, which lets the same three
    // paths run against all five, 15 calls in total.
    const char* loaders[] = {"tqeng.TQAudioSample", "tqeng.TQTexture", "tqeng.TQFontStyle", "tqeng.TQShader",
                             "tqeng.TQMesh"};
    for (const char* cls : loaders)
        for (const char* path : {(const char*)nullptr, "", "none"}) {
            // Two things are checked for each path: the call raises no error, and the handle it
            // returns has the raw value 0. Naming no asset is thus a normal result for a loader,
            // not a fault the script has to catch.
            Called c = call(cls, "load", {S(path)});
            EXPECT_EQ(c.error, "") << cls;
            EXPECT_EQ(c.i32(), 0) << cls << " " << (path ? path : "null");
        }
    // A path that would be cut could name another asset.
    std::string longPath = "/sounds/click.wav" + std::string(300, 'x');
    // The path is 17 + 300 = 317 bytes, beyond the limit of 255. It begins with the name of a real
    // sample, so the error shows that the text was refused whole.
    EXPECT_EQ(call("tqeng.TQAudioSample", "load", {S(longPath.c_str())}).error, "Text longer than 255 bytes");
}

TEST_F(TQScriptBindingsAssets, SourcesAndStreamsSetAndRefuseSamples)
{
    // The entity serves twice: as the owner of the source, and later as a live handle of the wrong
    // type for the refusals.
    TQHandle owner = entity();
    TQHandle source = call("tqeng.TQAudioSource", "create", {H(owner)}).handle();
    ASSERT_EQ(source.getType(), TQHandle::TYPE_AUDIO_SOURCE);
    // A stream is allocated without an owner, unlike the source, which is why the test deallocates
    // it itself at the end.
    TQHandle stream = call("tqeng.TQAudioStream", "alloc").handle();
    ASSERT_EQ(stream.getType(), TQHandle::TYPE_AUDIO_STREAM);
    TQHandle sample = call("tqeng.TQAudioSample", "load", {S("/sounds/click.wav")}).handle();
    ASSERT_EQ(sample.getType(), TQHandle::TYPE_AUDIO_SAMPLE);

    // Sources and streams offer the same script methods, so one body runs over both. SCOPED_TRACE
    // adds the class name to a failure, as the assertions inside are otherwise identical for the
    // two.
    std::pair<const char*, TQHandle> players[] = {{"tqeng.TQAudioSource", source}, {"tqeng.TQAudioStream", stream}};
    for (const auto& player : players) {
        const char* cls = player.first;
        TQHandle self = player.second;
        SCOPED_TRACE(cls);
        ASSERT_EQ(call(cls, "setSample", {H(self), H(sample)}).error, "");
        EXPECT_EQ(call(cls, "getSample", {H(self)}).i32(), sample.raw_handle());
        // The null sample and a live handle of another type are refused,
        // the sample kept.
        EXPECT_EQ(call(cls, "setSample", {H(self), I(0)}).error, "Null handle");
        // find() returning 0 means that the message starts with this text. The rest of the message
        // is left open, and a missing text would give npos and fail.
        EXPECT_EQ(call(cls, "setSample", {H(self), H(owner)}).error.find("Expecting an audio sample handle"), 0u);
        EXPECT_EQ(call(cls, "getSample", {H(self)}).i32(), sample.raw_handle());
        // Self of another type never reaches the table.
        EXPECT_NE(call(cls, "getVolume", {H(owner)}).error.find("Expecting"), std::string::npos);

        // Each row is written through the setter and read back through the getter. A volume of 3.0
        // comes back as 1.0, the upper limit, without an error. The other values, 0.25 and 1.5,
        // are exact in binary floating point, so plain equality holds even after a pass through
        // float.
        struct Setting {
            const char* set;
            const char* get;
            tqvm::Box value;
            double wanted;
        } settings[] = {
            {"setVolume", "getVolume", D(0.25), 0.25},
            {"setVolume", "getVolume", D(3.0), 1.0},
            {"setPitch", "getPitch", D(1.5), 1.5},
        };
        for (const Setting& s : settings) {
            EXPECT_EQ(call(cls, s.set, {H(self), s.value}).error, "") << s.set;
            EXPECT_EQ(call(cls, s.get, {H(self)}).f64(), s.wanted) << s.get;
        }
        // The loop flag is a truth value: 2 goes in and 1 comes out.
        EXPECT_EQ(call(cls, "setLoop", {H(self), I(2)}).error, "");
        EXPECT_EQ(call(cls, "getLoop", {H(self)}).i32(), 1);
        EXPECT_EQ(call(cls, "play", {H(self)}).error, "");
        EXPECT_EQ(call(cls, "playOneShot", {H(self)}).error, "");
        EXPECT_EQ(call(cls, "stop", {H(self)}).error, "");
        // Asked after stop, so neither the play nor the one-shot before it may leave the player
        // reporting itself as playing.
        EXPECT_EQ(call(cls, "isPlaying", {H(self)}).i32(), 0);
    }
    // The first argument must be a real sample, while the second may be the null handle: the next
    // call passes 0 there again and succeeds.
    EXPECT_EQ(call("tqeng.TQAudio", "play", {I(0), I(0), D(1), D(1)}).error, "Null handle");
    EXPECT_EQ(call("tqeng.TQAudio", "play", {H(sample), I(0), D(1), D(1)}).error, "");
    EXPECT_EQ(call("tqeng.TQAudioStream", "dealloc", {H(stream)}).error, "");
    // After dealloc the handle still has a stream's type and isn't null, so it gets past those two
    // checks and is refused as stale. Hence the third wording, "Invalid handle".
    EXPECT_EQ(call("tqeng.TQAudioStream", "getVolume", {H(stream)}).error, "Invalid handle");
}

// A source's mixer outside 0-4 is refused at once, the source unchanged,
// instead of failing at the next play once its sound has started.
TEST_F(TQScriptBindingsAssets, MixersRefuseNumbersOutsideTheirRange)
{
    TQHandle source = call("tqeng.TQAudioSource", "create", {H(entity())}).handle();
    // A valid value goes in first, so that the check in the loop has something to compare with: a
    // refused call that still wrote its argument would show as a value other than 3.
    ASSERT_EQ(call("tqeng.TQAudioSource", "mixer__set", {H(source), I(3)}).error, "");
    // The two numbers lie just outside the range at either end, 5 above 4 and -1 below 0.
    for (int bad : {5, -1}) {
        EXPECT_EQ(call("tqeng.TQAudioSource", "mixer__set", {H(source), I(bad)}).error,
                  "Invalid mixer id: " + std::to_string(bad));
        // Read from the native object, not through a script getter, so the check covers the value
        // that playback would use.
        EXPECT_EQ(TQAudioSource(source).m_imp->mixer, 3);
        EXPECT_EQ(call("tqeng.TQMixer", "volume__get", {I(bad)}).error, "Invalid mixer id: " + std::to_string(bad));
    }
    // Mixer volume is limited like that of a source: 2.0 is accepted without an error and reads
    // back as 1.0.
    EXPECT_EQ(call("tqeng.TQMixer", "volume__set", {I(1), D(2.0)}).error, "");
    EXPECT_EQ(call("tqeng.TQMixer", "volume__get", {I(1)}).f64(), 1.0);
    EXPECT_EQ(call("tqeng.TQMixer", "enabled__set", {I(2), I(0)}).error, "");
    EXPECT_EQ(call("tqeng.TQMixer", "enabled__get", {I(2)}).i32(), 0);
}

// Runs the audio natives on a real OpenAL device with no audible output, for behaviour that
// depends on a device's own playing state. Everything else comes from the base fixture.
class TQScriptBindingsAudioDevice : public TQScriptBindingsAssets {
protected:
    void SetUp() override
    {
        // The variable makes OpenAL Soft use its null backend. It is read when the library starts,
        // so it has to be set before the base SetUp calls tqAudioInit.
        setenv("ALSOFT_DRIVERS", "null", 1);
        TQScriptBindingsAssets::SetUp();
        // If the simulation were active, the test would not be exercising a device at all. A fatal
        // failure in SetUp makes googletest skip the test body, while TearDown still runs.
        ASSERT_FALSE(walIsSimulated());
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the variable is removed again for the
        // tests that follow in the same run.
        unsetenv("ALSOFT_DRIVERS");
        TQScriptBindingsAssets::TearDown();
    }
};

TEST_F(TQScriptBindingsAudioDevice, ASourceReportsItselfPlaying)
{
    TQHandle source = call("tqeng.TQAudioSource", "create", {H(entity())}).handle();
    TQHandle sample = call("tqeng.TQAudioSample", "load", {S("/sounds/click.wav")}).handle();
    ASSERT_EQ(call("tqeng.TQAudioSource", "setSample", {H(source), H(sample)}).error, "");
    ASSERT_EQ(call("tqeng.TQAudioSource", "play", {H(source)}).error, "");
    // No engine loop runs in a test, so one frame of audio is stepped by hand between play and the
    // query: the sources first, then the audio system.
    TQAudioSource::update();
    TQAudio::update();
    EXPECT_EQ(call("tqeng.TQAudioSource", "isPlaying", {H(source)}).i32(), 1);
    // Pausing is enough to end the playing state; no further update is needed before isPlaying
    // gives 0.
    EXPECT_EQ(call("tqeng.TQAudioSource", "pause", {H(source)}).error, "");
    EXPECT_EQ(call("tqeng.TQAudioSource", "isPlaying", {H(source)}).i32(), 0);
}

// Materials: the values scripts see, the flag fault, vectors refused when
// null, and handles of another type.
TEST_F(TQScriptBindingsAssets, MaterialsSetWhatScriptsAskAndRefuseBadArguments)
{
    TQHandle owner = entity();
    TQHandle material = call("tqeng.TQMaterial", "create", {H(owner)}).handle();
    ASSERT_EQ(material.getType(), TQHandle::TYPE_MATERIAL);
    // Handles cross into scripts as 32-bit integers, so the parent is compared by its raw value.
    EXPECT_EQ(call("tqeng.TQMaterial", "getParent", {H(material)}).i32(), owner.raw_handle());
    const char* M = "tqeng.TQMaterial";

    // Most rows read back what was set. The exception is blend mode 2, which raises no error but
    // reads back as 0. The row before it leaves the mode at 1, so a call that was merely ignored
    // would show.
    struct IntCase {
        const char* set;
        int value;
        const char* get;
        int wanted;
    } ints[] = {
        {"blend_mode__set", 1, "blend_mode__get", 1}, {"blend_mode__set", 2, "blend_mode__get", 0},
        {"blend_mode__set", 0, "blend_mode__get", 0}, {"layer__set", 5, "layer__get", 5},
        {"layer_priority__set", 7, "layer_priority__get", 7}, {"depth_mode__set", 3, "depth_mode__get", 3},
    };
    for (const IntCase& c : ints) {
        EXPECT_EQ(call(M, c.set, {H(material), I(c.value)}).error, "") << c.set;
        EXPECT_EQ(call(M, c.get, {H(material)}).i32(), c.wanted) << c.set << " " << c.value;
    }

    // on is a truth value: 2 or -1 set the bits asked and no others.
    struct FlagCase {
        int bits, on, wanted;
    } flags[] = {{4, 1, 4}, {4, 0, 0}, {4, 2, 4}, {8, -1, 12}, {4, 0, 8}};
    // Clears all flags natively first, because the rows below build on each other. From 0: setting
    // 4 gives 4, clearing it gives 0, setting it with 2 gives 4, setting 8 with -1 gives 4 + 8 =
    // 12, and clearing 4 leaves 8. Reordering the rows changes the wanted values.
    TQMaterial(material).setFlag(~0, 0);
    for (const FlagCase& f : flags) {
        ASSERT_EQ(call(M, "setFlag", {H(material), I(f.bits), I(f.on)}).error, "");
        EXPECT_EQ(TQMaterial(material).getFlags(), f.wanted) << f.bits << " x " << f.on;
    }

    // Uniforms by name, in and out through the vector classes.
    tqvm::Box v2 = object("tqeng.math.TQVec2"), v3 = object("tqeng.math.TQVec3"), v4 = object("tqeng.math.TQVec4");
    // The fields are written directly at their offsets in the script object. The components used
    // here are exact as floats, so they can be compared for equality after the trip through the
    // material.
    setDoubles(v2, tqvm::s_mvo2, {1.5, -2});
    setDoubles(v3, tqvm::s_mvo0, {0.25, 0.5, 0.75});
    setDoubles(v4, tqvm::s_mvo3, {1, 2, 3, 4});
    ASSERT_EQ(call(M, "setVec2Uniform", {H(material), S("u_two"), v2}).error, "");
    ASSERT_EQ(call(M, "setVec3Uniform", {H(material), S("u_three"), v3}).error, "");
    ASSERT_EQ(call(M, "setVec4Uniform", {H(material), S("u_four"), v4}).error, "");
    ASSERT_EQ(call(M, "setFloatUniform", {H(material), S("u_one"), D(0.125)}).error, "");
    EXPECT_EQ(call(M, "getFloatUniform", {H(material), S("u_one")}).f64(), 0.125);
    // The name exists but holds a two-component uniform. Asking for it as a float gives 0, not its
    // first component 1.5.
    EXPECT_EQ(call(M, "getFloatUniform", {H(material), S("u_two")}).f64(), 0.0);
    // The vector getters return nothing and fill an object the caller passes in, so a row names
    // the class to create and the offset at which to read the result. The last row asks for a name
    // that was never set and gets zeros.
    struct VecCase {
        const char* get;
        const char* name;
        const char* cls;
        int offset;
        std::vector<double> wanted;
    } vecs[] = {
        {"_getVec2Uniform", "u_two", "tqeng.math.TQVec2", tqvm::s_mvo2, {1.5, -2}},
        {"_getVec3Uniform", "u_three", "tqeng.math.TQVec3", tqvm::s_mvo0, {0.25, 0.5, 0.75}},
        {"_getVec4Uniform", "u_four", "tqeng.math.TQVec4", tqvm::s_mvo3, {1, 2, 3, 4}},
        {"_getVec3Uniform", "u_missing", "tqeng.math.TQVec3", tqvm::s_mvo0, {0, 0, 0}},
    };
    for (const VecCase& c : vecs) {
        // A new object for each row, so a getter that wrote nothing can't pass on the values of
        // the row before.
        tqvm::Box out = object(c.cls);
        ASSERT_EQ(call(M, c.get, {H(material), S(c.name), out}).error, "") << c.get;
        EXPECT_EQ(doubles(out, c.offset, (int)c.wanted.size()), c.wanted) << c.get << " " << c.name;
        // A null out-object is left alone.
        EXPECT_EQ(call(M, c.get, {H(material), S(c.name), tqvm::VM::nullBox()}).error, "") << c.get;
    }
    // A null vector is refused and the uniform kept.
    for (const char* set : {"setVec2Uniform", "setVec3Uniform", "setVec4Uniform"})
        EXPECT_NE(call(M, set, {H(material), S("u_three"), tqvm::VM::nullBox()}).error.find("Null or dead"),
                  std::string::npos)
            << set;
    // All three refused setters above were aimed at u_three, so this one read shows that none of
    // them touched its value.
    tqvm::Box out = object("tqeng.math.TQVec3");
    call(M, "_getVec3Uniform", {H(material), S("u_three"), out});
    EXPECT_EQ(doubles(out, tqvm::s_mvo0, 3), (std::vector<double>{0.25, 0.5, 0.75}));

    // No shader: no feature.
    EXPECT_EQ(call(M, "setFeatureEnabled", {H(material), S("FOG"), I(1)}).i32(), 0);
    EXPECT_EQ(call(M, "hasFeature", {H(material), S("FOG")}).i32(), 0);
    // "none" is an accepted shader path, as it is for the loaders: it names no shader and raises
    // no error.
    EXPECT_EQ(call(M, "setShaderFromPath", {H(material), S("none")}).error, "");

    // Textures: the null one and one of another type are refused.
    EXPECT_EQ(call(M, "setTexture", {H(material), S("t_diffuse"), I(0)}).error, "Null handle");
    EXPECT_EQ(call(M, "setTexture", {H(material), S("t_diffuse"), H(owner)}).error.find("Expecting a texture handle"),
              0u);
    // Both refused calls used this slot, and it still holds no texture.
    EXPECT_EQ(call(M, "getTexture", {H(material), S("t_diffuse")}).i32(), 0);
    EXPECT_EQ(call(M, "layer__get", {H(owner)}).error.find("Expecting"), 0u);
    EXPECT_EQ(call(M, "create", {H(material)}).error.find("Expecting an entity handle"), 0u);

    // Stencil text in the property form; a short text changes nothing.
    ASSERT_EQ(call(M, "setStencil", {H(material), S("EQUAL,1,255,KEEP,KEEP,REPLACE")}).error, "");
    // The out-parameters follow the order of the text: function, reference, mask, fail, depth
    // fail, pass. Checking the first two and the last would show a parser that had slipped by a
    // field.
    unsigned function = 0, mask = 0, fail = 0, depthFail = 0, pass = 0;
    int reference = 0;
    TQMaterial(material).getStencil(&function, &reference, &mask, &fail, &depthFail, &pass);
    EXPECT_EQ(function, 0x0202u); // GL_EQUAL
    EXPECT_EQ(reference, 1);
    EXPECT_EQ(pass, 0x1E01u); // GL_REPLACE
}

// Mutable meshes from script arrays: the byte length the script gives is
// held to the array, and a null array or one of the wrong kind is refused.
TEST_F(TQScriptBindingsAssets, MutableMeshesReadOnlyInsideTheirArrays)
{
    // Describes one vertex field, a_pos, of three floats. That is 12 bytes, the vertex size passed
    // to createMutableMesh below.
    tqvm::Box fieldArgs[4] = {S("a_pos"), I(0), I('f'), I(3)};
    tqvm::Box field = tqvm::VM::nullBox();
    ASSERT_EQ(0, tqvm::VM::newObject("tqeng.TQMeshField", fieldArgs, 4, field));
    const char* A = "test.script.NativeArrays";
    // The arrays are built by a script class, so the natives receive real VM arrays with their own
    // lengths and element kinds.
    tqvm::Box fields = call(A, "makeOne", {field}).result;
    tqvm::Box withNull = call(A, "makePair", {field, tqvm::VM::nullBox()}).result;
    tqvm::Box ints = call(A, "makeInts", {I(2)}).result;
    tqvm::Box data = call(A, "makeDoubles", {I(9)}).result; // 72 bytes: six vertices
    const char* M = "tqeng.TQMesh";

    EXPECT_EQ(call(M, "createMutableMesh", {I(0), I(8), I(12), tqvm::VM::nullBox(), I(0)}).error, "Null array");
    EXPECT_EQ(call(M, "createMutableMesh", {I(0), I(8), I(12), ints, I(0)}).error,
              "Expecting an array of storage class 16");
    EXPECT_NE(call(M, "createMutableMesh", {I(0), I(8), I(12), withNull, I(0)}).error.find("field 1"),
              std::string::npos);
    // No indices, room for 8 vertices, 12 bytes for each vertex. The refusals above used the same
    // numbers, so the field array alone decided between an error and a mesh.
    Called made = call(M, "createMutableMesh", {I(0), I(8), I(12), fields, I(0)});
    ASSERT_EQ(made.error, "");
    tqvm::Box mesh = made.result;

    // The rows share one mesh, and only the first adds to it: 36 bytes are three vertices, and the
    // count stays at 3 through the refusals. 80 bytes go past the 72 of the array. In the last row
    // 72 bytes fit the array exactly, but 3 + 6 = 9 vertices exceed the capacity of 8, so the two
    // limits are checked separately.
    struct Add {
        tqvm::Box data;
        int byteLength, polygons;
        const char* error;
        int vertices;
    } adds[] = {
        {data, 36, 1, "", 3},
        {data, 80, 2, "byte length of 80 x 1 bytes beyond an array of 72 bytes", 3},
        {data, -1, 1, "Negative byte length: -1", 3},
        {tqvm::VM::nullBox(), 36, 1, "Null array", 3},
        {data, 72, 2, "Adding the data will exceed the meshes capacity", 3},
    };
    for (const Add& a : adds) {
        EXPECT_EQ(call(M, "addPolygons", {mesh, a.data, I(a.byteLength), I(3), I(a.polygons), I(0)}).error, a.error)
            << a.byteLength;
        EXPECT_EQ(call(M, "vertex_count__get", {mesh}).i32(), a.vertices) << a.byteLength;
    }
    // The index count comes before the vertex count, as in createMutableMesh, so this asks for
    // room for 16 vertices and no indices.
    ASSERT_EQ(call(M, "resizeMutableMesh", {mesh, I(0), I(16)}).error, "");
    EXPECT_EQ(call(M, "max_vertex_count__get", {mesh}).i32(), 16);
    EXPECT_EQ(call(M, "max_index_count__get", {mesh}).i32(), 0);
    EXPECT_EQ(call(M, "index_count__get", {mesh}).i32(), 0);
    ASSERT_EQ(call(M, "clear", {mesh}).error, "");
    EXPECT_EQ(call(M, "vertex_count__get", {mesh}).i32(), 0);

    // A mesh from a file is not mutable.
    TQHandle sphere = call(M, "load", {S("/tqengine/pipeline/sphere.obj")}).handle();
    ASSERT_EQ(sphere.getType(), TQHandle::TYPE_MESH);
    // Only the fact of an error is checked here, not its wording.
    EXPECT_NE(call(M, "clear", {H(sphere)}).error, "");
}

TEST_F(TQScriptBindingsAssets, RenderersAndAnimatorsTakeMeshesByPathAndHandle)
{
    TQHandle owner = entity();
    const char* R = "tqeng.TQMeshRenderer";
    TQHandle renderer = call(R, "create", {H(owner)}).handle();
    ASSERT_EQ(renderer.getType(), TQHandle::TYPE_MESH_RENDERER);
    EXPECT_EQ(call(R, "getParent", {H(renderer)}).i32(), owner.raw_handle());
    ASSERT_EQ(call(R, "setMeshFromPath", {H(renderer), S("/tqengine/pipeline/sphere.obj")}).error, "");
    // Setting a mesh by path gives the script no handle, so the test takes it from the renderer
    // and uses it for setMesh below.
    TQHandle sphere = TQMeshRenderer(renderer).getMesh();
    EXPECT_EQ(sphere.getType(), TQHandle::TYPE_MESH);
    // The path "none" is the way to take a mesh off a renderer. setMesh doesn't offer this: it
    // refuses the null handle.
    ASSERT_EQ(call(R, "setMeshFromPath", {H(renderer), S("none")}).error, "");
    EXPECT_EQ(TQMeshRenderer(renderer).getMesh(), TQHandle::null);
    EXPECT_EQ(call(R, "setMesh", {H(renderer), I(0), I(0)}).error, "Null handle");
    EXPECT_EQ(call(R, "setMesh", {H(renderer), H(owner), I(0)}).error.find("Expecting a mesh handle"), 0u);
    EXPECT_EQ(call(R, "setMesh", {H(renderer), H(sphere), I(1)}).error, "");
    EXPECT_EQ(TQMeshRenderer(renderer).getMesh(), sphere);
    EXPECT_EQ(call(R, "setAutoGenerateDecalCollider", {H(renderer), I(1)}).error, "No longer supported boyo");
    // The handle is checked before the method gives its own error, so a null handle is reported as
    // such even here.
    EXPECT_EQ(call(R, "setAutoGenerateDecalCollider", {I(0), I(1)}).error, "Null handle");

    // Has to precede setMeshFromPath, which finds the fixture under this asset path through the
    // override.
    serve("/clips.obj", "fixtures/meshes/animation/clips_v2.obj");
    const char* A = "tqeng.TQMeshAnimator";
    TQHandle animator = call(A, "create", {H(owner)}).handle();
    ASSERT_EQ(animator.getType(), TQHandle::TYPE_MESH_ANIMATOR);
    EXPECT_EQ(call(A, "getParent", {H(animator)}).i32(), owner.raw_handle());
    ASSERT_EQ(call(A, "setMeshFromPath", {H(animator), S("/clips.obj")}).error, "");
    // Op 11 tells whether the mesh has a clip of that name: 0 for "missing", 1 for "walk". The
    // other two rows are refused, one for its op number and one for its null clip name.
    struct Op {
        int op;
        const char* clip;
        int result;
        const char* error;
    } ops[] = {
        {11, "missing", 0, ""},
        {11, "walk", 1, ""},
        {13, "walk", 0, "Invalid op: 13"},
        {0, nullptr, 0, "Can't pass null clip"},
    };
    for (const Op& o : ops) {
        Called c = call(A, "nativeCallback", {H(animator), I(o.op), S(o.clip), I(0), D(0), D(0)});
        EXPECT_EQ(c.error, o.error) << o.op;
        // A refused call has no result worth reading, so the result column counts only in rows
        // with an empty error.
        if (!*o.error) {
            EXPECT_EQ(c.i32(), o.result) << o.op;
        }
    }
    Called clips = call(A, "getClips", {H(animator)});
    char text[256];
    // The clips come back as a script string, which has to be copied out as UTF-8 before it can be
    // searched. The function returns 0 on success.
    ASSERT_EQ(0, tqvm::VM::UTF8BytesFromString(clips.result, text, sizeof(text)));
    EXPECT_NE(std::string(text).find("walk"), std::string::npos) << text;
    EXPECT_EQ(call(A, "getClips", {H(renderer)}).error.find("Expecting a mesh animator handle"), 0u);
}

// The decal's projected flag takes the box's 32-bit value as it is.
TEST_F(TQScriptBindingsAssets, DecalsAreMadeAndSetProjected)
{
    TQHandle owner = entity();
    const char* D = "tqeng.TQDecal";
    TQHandle decal = call(D, "create", {H(owner)}).handle();
    ASSERT_EQ(decal.getType(), TQHandle::TYPE_DECAL);
    EXPECT_EQ(call(D, "getParent", {H(decal)}).i32(), owner.raw_handle());
    TQDecal::setProjectedSettable(true);
    // The loop goes back to 0 between the two non-zero values and ends on 1. The flag is read
    // once, after the loop, so it reflects that last value; for the others it is enough that the
    // call raises no error.
    for (int value : {0, -2, 0, 1})
        EXPECT_EQ(call(D, "projected__set", {H(decal), I(value)}).error, "") << value;
    EXPECT_NE(TQDecal::s_flags[*decal] & TQDecal::FLAG_PROJECTED, 0u);
    EXPECT_EQ(call(D, "projected__set", {H(owner), I(1)}).error.find("Expecting"), 0u);
    EXPECT_EQ(call(D, "create", {H(decal)}).error.find("Expecting an entity handle"), 0u);
}

// Emitters take loose numbers, degrees as radians with the true pi, and a
// force by index 0 or 1; emitAt emits while emit is discarded.
TEST_F(TQScriptBindingsAssets, EmittersConvertDegreesAndRefuseBadForces)
{
    // The fixture doesn't initialise emitters, so the test does. Whatever init prints is captured
    // and dropped, and the capture must be ended before the test goes on.
    testing::internal::CaptureStdout();
    TQParticleEmitter::init();
    testing::internal::GetCapturedStdout();
    TQHandle owner = entity();
    const char* E = "tqeng.TQParticleEmitter";
    TQHandle emitter = call(E, "create", {H(owner)}).handle();
    ASSERT_EQ(emitter.getType(), TQHandle::TYPE_PARTICLE_EMITTER);
    EXPECT_EQ(call(E, "getParent", {H(emitter)}).i32(), owner.raw_handle());
    // A pointer to member lets each row name the native field its setter should change, so one
    // loop can check different fields.
    struct Angle {
        const char* set;
        double degrees;
        float TQParticleEmitterImp::*field;
        float wanted;
    } angles[] = {
        {"setRotation", 180, &TQParticleEmitterImp::rotationSpeed, 3.1415927f},
        {"setRotation", 90, &TQParticleEmitterImp::rotationSpeed, (float)(M_PI / 2)},
        {"setRotationVariance", 45, &TQParticleEmitterImp::rotationVariance, (float)(M_PI / 4)},
    };
    for (const Angle& a : angles) {
        ASSERT_EQ(call(E, a.set, {H(emitter), D(a.degrees)}).error, "") << a.set;
        // Compared for exact equality: 180 degrees must give the float nearest to pi, and a
        // conversion with a rounded constant such as 3.14 would fail.
        EXPECT_EQ(TQParticleEmitter(emitter).imp().*a.field, a.wanted) << a.set << " " << a.degrees;
    }
    ASSERT_EQ(call(E, "setDirection", {H(emitter), D(0), D(1), D(0)}).error, "");
    EXPECT_EQ(TQParticleEmitter(emitter).imp().direction.y, 1.0f);
    ASSERT_EQ(call(E, "setRate", {H(emitter), D(12.5)}).error, "");
    EXPECT_EQ(call(E, "getRate", {H(emitter)}).f64(), 12.5);
    ASSERT_EQ(call(E, "setDoesEmit", {H(emitter), I(2)}).error, "");
    // The native field holds 1 after a script value of 2, so the flag is reduced to a truth value
    // on the way in.
    EXPECT_EQ(TQParticleEmitter(emitter).imp().venting, 1);

    // Venting off: emit's particles are discarded, emitAt's still come at
    // the next step.
    TQParticleEmitter(emitter).setLife(100, 100);
    ASSERT_EQ(call(E, "setDoesEmit", {H(emitter), I(0)}).error, "");
    ASSERT_EQ(call(E, "emit", {H(emitter), I(3)}).error, "");
    ASSERT_EQ(call(E, "emitAt", {H(emitter), I(3), D(0), D(0), D(0)}).error, "");
    // The updates require these out-parameters; the test doesn't look at them.
    int rebuilt, concatenated, active, emitted, live;
    // Entities are updated before emitters, as emitters are attached to them.
    TQEntity::update(&rebuilt, &concatenated, &active);
    TQParticleEmitter::update(&emitted, &live);
    // Three particles were asked of emit and three of emitAt. A count of 6 would mean that emit
    // ignored the switch, and 0 that emitAt obeyed it.
    EXPECT_EQ(TQParticleEmitter(emitter).imp().count, 3);

    tqvm::Box force = object("tqeng.math.TQVec3");
    setDoubles(force, tqvm::s_mvo0, {0, -9.5, 0});
    ASSERT_EQ(call(E, "setWorldSpaceForce", {H(emitter), I(1), force}).error, "");
    EXPECT_EQ(TQParticleEmitter(emitter).imp().forces[1].y, -9.5f);
    EXPECT_EQ(call(E, "setWorldSpaceForce", {H(emitter), I(-1), force}).error, "Invalid world space force index.");
    // The index 0 is valid here, so the null vector is the sole reason for the refusal.
    EXPECT_EQ(call(E, "setWorldSpaceForce", {H(emitter), I(0), tqvm::VM::nullBox()}).error,
              "Null or dead tqeng.math.TQVec3 argument");
    EXPECT_EQ(call(E, "setRate", {H(owner), D(1)}).error.find("Expecting"), 0u);
}

// Particle systems: the engine's refusals reach the script, the system left
// as it was.
TEST_F(TQScriptBindingsAssets, ParticleSystemsPlayAndRefuseBadSettings)
{
    TQParticleSystem::init();
    TQHandle owner = entity();
    // Created through the native class, so the script calls begin with a handle that already
    // exists.
    TQHandle system = TQParticleSystem::create(owner);
    const char* P = "tqeng.TQParticleSystem";
    EXPECT_EQ(call(P, "getParent", {H(system)}).i32(), owner.raw_handle());
    ASSERT_EQ(call(P, "duration__set", {H(system), D(2.5)}).error, "");
    EXPECT_EQ(call(P, "duration__set", {H(system), D(-1)}).error, "Invalid duration");
    // Read after the refused -1, so it shows that the earlier 2.5 was kept.
    EXPECT_EQ(call(P, "duration__get", {H(system)}).f64(), 2.5);
    ASSERT_EQ(call(P, "max_particles__set", {H(system), I(100)}).error, "");
    EXPECT_EQ(call(P, "max_particles__set", {H(system), I(-1)}).error, "Invalid number of max particles");
    // Compared with the native getter instead of a fixed 100: what matters is that the script sees
    // the number the system really holds.
    EXPECT_EQ(call(P, "max_particles__get", {H(system)}).i32(), TQParticleSystem(system).getMaxParticles());
    // Scripts get an error from pause, not a silent no-op. The null handle in the next call is
    // caught before that point and reported first.
    EXPECT_EQ(call(P, "pause", {H(system)}).error, "Not implemented");
    EXPECT_EQ(call(P, "pause", {I(0)}).error, "Null handle");

    struct Number {
        const char* set;
        const char* get;
        double value;
    } numbers[] = {{"rate__set", "rate__get", 30}, {"playback_speed__set", "playback_speed__get", 2}};
    for (const Number& n : numbers) {
        ASSERT_EQ(call(P, n.set, {H(system), D(n.value)}).error, "") << n.set;
        EXPECT_EQ(call(P, n.get, {H(system)}).f64(), n.value) << n.get;
    }
    ASSERT_EQ(call(P, "enable_emission__set", {H(system), I(2)}).error, "");
    EXPECT_EQ(call(P, "enable_emission__get", {H(system)}).i32(), 1);
    ASSERT_EQ(call(P, "play", {H(system)}).error, "");
    EXPECT_EQ(call(P, "isPlaying", {H(system)}).i32(), 1);
    // Time is set while the system plays. The check asks just for a time above zero, not for
    // exactly 0.5.
    ASSERT_EQ(call(P, "time__set", {H(system), D(0.5)}).error, "");
    EXPECT_GT(call(P, "time__get", {H(system)}).f64(), 0.0);
    // From here to num_particles__get the calls need only go through without an error; no
    // particular number of particles is required.
    EXPECT_EQ(call(P, "emitInWorldSpace", {H(system), I(3), D(1), D(2), D(3), D(0), D(0), D(0), D(1)}).error, "");
    EXPECT_EQ(call(P, "emit", {H(system), I(2)}).error, "");
    EXPECT_EQ(call(P, "simulate", {H(system), D(0.1)}).error, "");
    EXPECT_GE(call(P, "num_particles__get", {H(system)}).i32(), 0);
    ASSERT_EQ(call(P, "stop", {H(system)}).error, "");
    // The system was playing before stop, as checked above, so this 0 is a real change of state.
    EXPECT_EQ(call(P, "isPlaying", {H(system)}).i32(), 0);
    EXPECT_EQ(call(P, "isPlaying", {H(owner)}).error.find("Expecting"), 0u);
}

} // namespace
