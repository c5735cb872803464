// The mesh store on the CPU side: meshes written by tools/meshfile from
// tests/fixtures/meshes/ loaded without the GL upload, the version rules,
// sharing by path, references, mark and sweep, reloads, and the damaged
// files the read refuses.

#include "TQMesh.h"

#include "TQEngine.h"
#include "TQMemory.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "support/TQAudioTestSupport.h"
#include "support/TQTestSupport.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string kFixtures = std::string(TQ_BINARY_DIR) + "/fixtures/meshes";

std::vector<char> fixtureBytes(const std::string& name)
{
    std::ifstream in(kFixtures + name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int liveHandles()
{
    int n = 0;
    for (const TQHandle::Record& r : TQHandle::s_records) n += ((uint32_t)r.handle >> 26) != 0;
    return n;
}

std::string hex(TQHandle h)
{
    char text[16];
    snprintf(text, sizeof(text), "%x", (unsigned)h.raw_handle());
    return text;
}

uint64_t allocatedBytes()
{
    uint64_t n = 0;
    TQ_MALLOC_STATS(&n);
    return n;
}

void expectNear(const vec3& got, const vec3& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-5) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5) << what;
}

// Handles, the string map and the mesh pool as new over the fixture folder;
// loads skip the GL upload.
class TQMeshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQResourceFile::setAssetFolder(kFixtures.c_str());
        TQHandle::init();
        TQStringMap::init();
        TQMesh::init();
        TQMesh::setUploadEnabled(false);
    }
    void TearDown() override
    {
        EXPECT_EQ(TQMesh::check(), nullptr);
        EXPECT_EQ(TQHandle::check(), nullptr);
        TQResourceFile::setAssetFolder(nullptr);
    }

    static const TQMeshImp& rec(TQHandle h) { return TQMesh(h).record(); }
    static int used() { return TQMesh::s_slots.used; }
    static std::string text(int id) { return TQStringMap::keyToString(id); }

    // A generated mesh as mutable and decal meshes make theirs: a record, a
    // handle, the current mark as its stamp, no path.
    static TQHandle generated()
    {
        int index = TQMesh::allocSlot();
        TQHandle h = TQHandle::alloc(TQMesh::TYPE, index);
        TQMesh::s_entries[index].handle = h;
        TQMesh::s_entries[index].stamp = TQMesh::s_mark;
        TQMesh::s_entries[index].kind = TQMesh::KIND_MUTABLE;
        return h;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// The version rules, on the same quad, skeleton and clips written in each
// version: v1_matrix carries translate(10, 0, 0) and applies it; v2 carries
// it without applying it, and stores bone 0's inverse bind pose as scale 3.

TEST_F(TQMeshTest, EachVersionLoadsToTheValuesItsRulesGive)
{
    struct Row {
        const char* path;
        float matrixX;   // the internal matrix's translation
        float dataShift; // what bounds and triangles were moved by
        bool storedInverse;
        vec3 locator;    // translation of the locator matrix
    };
    const Row rows[] = {
        {"/v0.obj", 0, 0, false, vec3(0, 2, 3)},
        {"/v1.obj", 0, 0, false, vec3(0, 2, 3)},
        {"/v1_matrix.obj", 10, 10, false, vec3(0, 2, 3)},
        {"/v2.obj", 10, 0, true, vec3(0, 0, 3)},
        {"/version_above.obj", 10, 0, true, vec3(0, 0, 3)},
        {"/version_below.obj", 0, 0, false, vec3(0, 2, 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        TQHandle h = TQMesh::load(row.path);
        ASSERT_NE(h, TQHandle::null);
        const TQMeshImp& e = rec(h);
        TQMesh mesh(h);
        EXPECT_EQ(e.internalMatrix.m[12], row.matrixX);
        EXPECT_EQ(e.internalMatrix.m[0], 1.0f);
        expectNear(*mesh.getMins(), vec3(row.dataShift, 0, 0), "mins");
        expectNear(*mesh.getMaxs(), vec3(2 + row.dataShift, 2, 0), "maxs");
        ASSERT_EQ(mesh.getTriangleCount(), 2);
        expectNear(mesh.getTriangleData()[1], vec3(2 + row.dataShift, 0, 0), "triangle 0, corner 1");
        expectNear(mesh.getTriangleData()[5], vec3(row.dataShift, 2, 0), "triangle 1, corner 2");

        ASSERT_EQ(mesh.getBoneCount(), 2);
        EXPECT_EQ(mesh.getBoneParents()[0], 255);
        EXPECT_EQ(mesh.getBoneParents()[1], 0);
        EXPECT_EQ(mesh.getBindPose()[1].m[13], 2.0f);
        const mat4a& inv0 = mesh.getBindPoseInv()[0];
        EXPECT_EQ(inv0.m[0], row.storedInverse ? 3.0f : 1.0f);
        EXPECT_EQ(inv0.m[12], row.storedInverse ? 0.0f : -1.0f);
        EXPECT_EQ(mesh.getBindPoseInv()[1].m[13], -2.0f);

        ASSERT_EQ(mesh.getLocatorCount(), 1);
        const TQMeshLocator& l = mesh.getLocators()[0];
        EXPECT_EQ(l.bone, 1);
        EXPECT_EQ(text(l.nameId), "hand");
        expectNear(vec3(l.matrix.m[12], l.matrix.m[13], l.matrix.m[14]), row.locator, "locator");

        const TQMeshInfluence& in = mesh.getInfluences()[1];
        EXPECT_EQ(std::vector<int>(in.bone, in.bone + 4), (std::vector<int>{0, 1, 255, 0}));
        EXPECT_EQ(in.weight[1], 0.5f);

        ASSERT_EQ(mesh.getClipCount(), 2);
        const TQMeshClip* clips = mesh.getClips();
        EXPECT_EQ(text(clips[0].nameId), "idle");
        EXPECT_EQ(clips[0].fps, 30);
        EXPECT_EQ(clips[0].frames, 2);
        EXPECT_EQ(clips[0].keyframes, e.keyframes);
        EXPECT_EQ(text(clips[1].nameId), "walk");
        EXPECT_EQ(clips[1].keyframes, e.keyframes + 2 * 2) << "frame 2, two bones per frame";
        // Frame 1 and 2 keyframes: matrices of versions 0 and 1 decompose
        // back to the TRS written (uniform scales only).
        const TRS& turn = e.keyframes[2];
        expectNear(turn.t, vec3(1, 0, 0), "frame 1 bone 0 translation");
        EXPECT_NEAR(turn.r.z, 0.70710678f, 1e-5);
        EXPECT_NEAR(turn.r.w, 0.70710678f, 1e-5);
        expectNear(turn.s, vec3(1, 1, 1), "frame 1 bone 0 scale");
        expectNear(e.keyframes[3].s, vec3(2, 2, 2), "frame 1 bone 1 scale");
        expectNear(e.keyframes[5].s, vec3(0.5f, 0.5f, 0.5f), "frame 2 bone 1 scale");
        EXPECT_NEAR(e.keyframes[5].r.y, 0.70710678f, 1e-5);
    }
}

TEST_F(TQMeshTest, AMirroringMatrixMovesTheBoundsCornersWithoutSortingThem)
{
    TQMesh mesh(TQMesh::load("/v1_mirror.obj"));
    EXPECT_EQ(mesh.getMins()->x, -0.0f);
    EXPECT_EQ(mesh.getMaxs()->x, -2.0f);
    EXPECT_GT(mesh.getMins()->x, mesh.getMaxs()->x);
    expectNear(mesh.getTriangleData()[1], vec3(-2, 0, 0), "mirrored corner");
}

TEST_F(TQMeshTest, FieldsBlocksAndCountsAsTheFileLaysThemOut)
{
    TQHandle h = TQMesh::load("/plain.obj");
    const TQMeshImp& e = rec(h);
    EXPECT_EQ(e.kind, TQMesh::KIND_FILE);
    EXPECT_EQ(e.drawMode, (uint32_t)0x0004) << "GL_TRIANGLES";
    EXPECT_EQ(e.vertexCount, 4);
    EXPECT_EQ(e.indexSize, 2);
    EXPECT_EQ(e.indexCount, 6);
    EXPECT_EQ(e.gpuStride, 16);
    EXPECT_EQ(e.cpuStride, 12);
    ASSERT_EQ(e.fieldCount, 3);
    const int pos = TQStringMap::fetchId("a_pos"), norm = TQStringMap::fetchId("a_norm");
    const TQMeshField want[] = {{0, 0, 'f', 3, pos}, {0, 12, 'b', 3, norm}, {1, 0, 'f', 3, pos}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e.fields[i].location, want[i].location);
        EXPECT_EQ(e.fields[i].offset, want[i].offset);
        EXPECT_EQ(e.fields[i].type, want[i].type);
        EXPECT_EQ(e.fields[i].count, want[i].count);
        EXPECT_EQ(e.fields[i].nameId, want[i].nameId);
    }
    EXPECT_EQ(e.boneCount, 0);
    EXPECT_EQ(e.bindPose, nullptr);
    EXPECT_EQ(e.influences, nullptr);
    EXPECT_EQ(e.clipCount, 0);
    EXPECT_EQ(e.keyframes, nullptr);

    // The CPU attribute skinning reads: positions, in the CPU block only.
    int stride = 0;
    const float* p = (const float*)TQMesh(h).getRamData(pos, 'f', 3, stride);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((const uint8_t*)p, e.cpuVertices);
    EXPECT_EQ(stride, 12);
    EXPECT_EQ(p[2 * 3 + 0], 2.0f);
    EXPECT_EQ(p[2 * 3 + 1], 2.0f);
    EXPECT_EQ(TQMesh(h).getRamData(norm, 'b', 3, stride), nullptr) << "a GPU-block attribute";
    EXPECT_EQ(TQMesh(h).getRamData(pos, 'f', 2, stride), nullptr) << "another component count";

    EXPECT_EQ(rec(TQMesh::load("/index32.obj")).indexSize, 4);
    EXPECT_EQ(rec(TQMesh::load("/index32.obj")).indexCount, 6);
    EXPECT_EQ(rec(TQMesh::load("/no_indices.obj")).indexCount, 0);
    const TQMeshImp& unskinned = rec(TQMesh::load("/locators_without_bones.obj"));
    EXPECT_EQ(unskinned.locatorCount, 0);
    EXPECT_EQ(unskinned.locators, nullptr);
    const TQMeshImp& bones = rec(TQMesh::load("/bones_only.obj"));
    EXPECT_EQ(bones.boneCount, 2);
    EXPECT_EQ(bones.locatorCount, 0);
    EXPECT_EQ(bones.clipCount, 0);
}

// A load reads the CPU vertex block and the triangle data from the file
// straight into the record after the rest has passed the parse; they must
// come out as a fill from the whole file's bytes lays them out, in every
// version's layout (with and without the matrix section, applied or not).
TEST_F(TQMeshTest, TheBlocksReadFromTheFileMatchAFillFromTheWholeBytes)
{
    for (const char* path : {"/plain.obj", "/cpu_first.obj", "/v0.obj", "/v1.obj", "/v1_matrix.obj", "/v1_mirror.obj",
                             "/v2.obj", "/version_above.obj"}) {
        SCOPED_TRACE(path);
        const TQMeshImp& loaded = rec(TQMesh::load(path));
        std::vector<char> bytes = fixtureBytes(path);
        TQMeshFile f;
        TQMesh::parseFile(bytes.data(), bytes.size(), path, &f);
        int index = TQMesh::allocSlot();
        TQMeshImp& filled = TQMesh::s_entries[index];
        TQMesh::fillRecord(filled, f);
        filled.handle = TQHandle::alloc(TQMesh::TYPE, index);
        ASSERT_EQ(loaded.triangleCount, f.triangleCount);
        if (f.triangleCount > 0) {
            EXPECT_EQ(memcmp(loaded.triangleData, filled.triangleData, (size_t)f.triangleCount * 3 * sizeof(vec3)), 0);
        }
        ASSERT_EQ(loaded.cpuVertices != nullptr, f.cpuBytes > 0);
        if (f.cpuBytes > 0) {
            EXPECT_EQ(memcmp(loaded.cpuVertices, filled.cpuVertices, (size_t)f.cpuBytes), 0);
        }
        TQMesh(filled.handle).kill();
    }
}

TEST_F(TQMeshTest, NamesWithoutANulAreCutToTheirField)
{
    const TQMeshImp& e = rec(TQMesh::load("/full_names.obj"));
    EXPECT_EQ(text(e.fields[0].nameId), std::string("a_position_with_a_name_of_seventy_characters_that_does_not_fit_in_60").substr(0, 60));
    EXPECT_EQ(text(e.locators[0].nameId), std::string("locator_with_a_name_of_seventy_characters_that_does_not_fit_in_its_64").substr(0, 64));
    EXPECT_EQ(text(e.clips[0].nameId), std::string("clip_with_a_name_of_seventy_characters_that_does_not_fit_in_its_field_64").substr(0, 64));
}

// ---------------------------------------------------------------------------
// Sharing by path

TEST_F(TQMeshTest, APathIsReadOnceAndItsMeshIsKeptUnreferenced)
{
    EXPECT_EQ(TQMesh::load(""), TQHandle::null);
    EXPECT_EQ(TQMesh::load("none"), TQHandle::null);
    EXPECT_EQ(TQMesh::load(nullptr), TQHandle::null);
    EXPECT_EQ(used(), 1) << "only the reserved record";
    EXPECT_EQ(TQStringMap::fetch("none", false), nullptr);

    // Read from an override, which is then spoilt: a second load must not
    // read it again.
    std::vector<char> bytes = fixtureBytes("/plain.obj");
    TQResourceFile::override("/shared.obj", bytes.data(), (int)bytes.size());
    TQHandle h = TQMesh::load("/shared.obj");
    ASSERT_NE(h, TQHandle::null);
    EXPECT_EQ(h.getType(), TQMesh::TYPE);
    EXPECT_EQ(rec(h).refCount, 1) << "overridden meshes hold a reference of their own";
    EXPECT_EQ(TQMesh::s_unique_index, 1);
    TQResourceFile::override("/shared.obj", bytes.data(), 10);
    EXPECT_EQ(TQMesh::load("/shared.obj"), h);
    EXPECT_EQ(TQMesh::s_unique_index, 1);
    EXPECT_EQ(TQStringMap::fetch("/shared.obj", false)->handle, h);
    EXPECT_EQ(rec(h).pathKey, TQStringMap::fetchId("/shared.obj"));
    EXPECT_EQ(TQMesh(h).getPath(), rec(h).pathKey);
    EXPECT_EQ(rec(h).stamp, TQMesh::s_mark);

    TQHandle file = TQMesh::load("/plain.obj");
    EXPECT_EQ(rec(file).refCount, 0);
    for (int i = 0; i < 3; ++i) {
        TQMesh::mark();
        TQMesh::sweep();
    }
    EXPECT_TRUE(file.isValid()) << "loaded meshes are never swept";
    EXPECT_EQ(TQMesh::load("/plain.obj"), file);
    TQHandle held;
    TQMesh::assign(&held, file);
    TQMesh::assign(&held, TQHandle::null);
    EXPECT_TRUE(file.isValid()) << "nor freed by their last unref";
    EXPECT_EQ(used(), 3);

    // A path cached with an asset of another type is not taken for a mesh.
    TQStringMap::fetch("/texture.png", true)->handle = TQHandle::alloc(1, 0);
    TQHandle texture = TQStringMap::fetch("/texture.png", false)->handle;
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::load("/texture.png")), "TQMesh::load '/texture.png' is loaded as a TEXTURE asset");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh{texture}), "Expecting a mesh handle (" + hex(texture) + ")");
    TQStringMap::fetch("/texture.png", false)->handle = TQHandle::null;
    texture.dealloc();
}

// ---------------------------------------------------------------------------
// References, mark and sweep of generated meshes

TEST_F(TQMeshTest, GeneratedMeshesLiveWhileHeldOrUntilASweepAfterAMark)
{
    // The last reference going frees at once.
    TQHandle field;
    TQHandle a = generated();
    TQMesh::assign(&field, a);
    EXPECT_EQ(rec(a).refCount, 1);
    TQMesh::assign(&field, a);
    EXPECT_EQ(rec(a).refCount, 1) << "assigning the held mesh changes nothing";
    TQMesh::assign(&field, TQHandle::null);
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(field, TQHandle::null);

    // Assigning another mesh releases the one held.
    TQHandle b = generated(), c = generated();
    TQMesh::assign(&field, b);
    TQMesh::assign(&field, c);
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(field, c);
    EXPECT_EQ(rec(c).refCount, 1);

    // Never referenced: survives sweeps until one comes after a mark.
    TQHandle loose = generated();
    TQMesh::sweep();
    EXPECT_TRUE(loose.isValid()) << "made in the current generation";
    TQMesh::mark();
    TQHandle young = generated();
    TQHandle scripted = generated();
    TQMesh::mark();
    scripted.ref(); // a script holds the handle
    TQHandle fresh = generated();
    TQMesh::sweep();
    EXPECT_FALSE(loose.isValid());
    EXPECT_FALSE(young.isValid()) << "made before the latest mark";
    EXPECT_TRUE(scripted.isValid()) << "a script's reference spares it";
    EXPECT_TRUE(fresh.isValid()) << "made after the latest mark";
    EXPECT_TRUE(c.isValid()) << "held";
    scripted.unref();
    TQMesh::sweep();
    EXPECT_FALSE(scripted.isValid());

    // An unref below zero would make the mesh immortal.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh(fresh).unref()), "TQMesh::unref of a mesh without references (" + hex(fresh) + ")");
    EXPECT_TRUE(fresh.isValid());

    // A stale handle in either place raises with every count unchanged.
    TQHandle stale = generated();
    TQMesh(stale).kill();
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQMesh::assign(&field, stale)), "<no error>");
    EXPECT_EQ(rec(c).refCount, 1);
    TQHandle staleField = stale;
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQMesh::assign(&staleField, fresh)), "<no error>");
    EXPECT_EQ(rec(fresh).refCount, 0);
    EXPECT_EQ(used(), 3) << "reserved, c and fresh";
}

TEST_F(TQMeshTest, TheSceneSwapSweepsUnheldGeneratedMeshes)
{
    TQHandle old = generated(), held = generated(), holder;
    TQMesh::assign(&holder, held);
    TQHandle loaded = TQMesh::load("/plain.obj");
    TQMesh::mark();
    TQHandle fresh = generated();
    TQEngine_swap("/next.scene");
    EXPECT_FALSE(old.isValid());
    EXPECT_TRUE(held.isValid());
    EXPECT_TRUE(loaded.isValid());
    EXPECT_TRUE(fresh.isValid());
}

// ---------------------------------------------------------------------------
// Reloads

TEST_F(TQMeshTest, AReloadKeepsHandleCountStampAndPathKey)
{
    std::vector<char> plain = fixtureBytes("/plain.obj"), skinned = fixtureBytes("/v2.obj");
    TQResourceFile::override("/r.obj", plain.data(), (int)plain.size());
    TQHandle h = TQMesh::load("/r.obj");
    TQHandle holder;
    TQMesh::assign(&holder, h);
    TQMesh::mark();
    const int oldIndex = *h, stamp = rec(h).stamp, key = rec(h).pathKey;
    EXPECT_NE(stamp, TQMesh::s_mark);
    EXPECT_EQ(rec(h).boneCount, 0);

    TQResourceFile::override("/r.obj", skinned.data(), (int)skinned.size());
    TQHandle::reload("/r.obj");
    EXPECT_TRUE(h.isValid());
    EXPECT_NE(*h, oldIndex);
    EXPECT_EQ(rec(h).handle, h);
    EXPECT_EQ(rec(h).boneCount, 2) << "the new data";
    EXPECT_EQ(rec(h).stamp, stamp);
    EXPECT_EQ(rec(h).pathKey, key);
    EXPECT_EQ(rec(h).pathId, key);
    EXPECT_EQ(rec(h).refCount, 3) << "the holder, the first override and the second";
    EXPECT_FALSE(TQMesh::s_slots.isOccupied(oldIndex));
    EXPECT_EQ(used(), 2);
    EXPECT_EQ(TQMesh::load("/r.obj"), h);

    // Through the frame driver's reload queue, from the asset folder; the
    // update runs the audio rows too.
    tqAudioInit();
    TQHandle file = TQMesh::load("/plain.obj");
    const int fileIndex = *file;
    ASSERT_EQ(TQEngine_reloadAsset("/plain.obj"), 0);
    TQEngine_update(0.1);
    EXPECT_NE(*file, fileIndex);
    EXPECT_EQ(rec(file).vertexCount, 4);
    EXPECT_EQ(rec(file).refCount, 0);
    EXPECT_EQ(used(), 3);
}

TEST_F(TQMeshTest, AFailedReloadLeavesTheOldMeshIntact)
{
    std::vector<char> plain = fixtureBytes("/plain.obj");
    TQResourceFile::override("/r.obj", plain.data(), (int)plain.size());
    TQHandle h = TQMesh::load("/r.obj");
    const int index = *h;

    auto expectIntact = [&](const char* after) {
        SCOPED_TRACE(after);
        EXPECT_TRUE(h.isValid());
        EXPECT_EQ(*h, index);
        EXPECT_EQ(rec(h).vertexCount, 4);
        EXPECT_EQ(rec(h).refCount, 1);
        EXPECT_EQ(TQMesh::check(), nullptr);
    };
    TQResourceFile::override("/r.obj", plain.data(), 100);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::reloadCallback(h, "/r.obj")), "TQMesh load truncated internal matrix: '/r.obj'");
    expectIntact("a damaged file");
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQMesh::reloadCallback(h, "/gone.obj")), "<no error>");
    expectIntact("a missing file");

    TQResourceFile::override("/r.obj", plain.data(), (int)plain.size());
    std::vector<TQHandle> filler;
    while (!TQMesh::s_slots.isFull()) filler.push_back(generated());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::reloadCallback(h, "/r.obj")), "Exceeded element count TQMesh");
    expectIntact("a full pool");
    for (TQHandle f : filler) TQMesh(f).kill();
    TQMesh::reloadCallback(h, "/r.obj");
    EXPECT_NE(*h, index);
}

// ---------------------------------------------------------------------------
// Damaged files: one row per check. Each is refused with a message naming
// the path, and leaves the pool, the handles, the allocation count and the
// path's cache as they were.

TEST_F(TQMeshTest, DamagedFilesAreRefusedWithNothingChanged)
{
    struct Row {
        const char* file;
        const char* reason;
    };
    const Row rows[] = {
        {"header_cut", "truncated header"},
        {"field_count_7", "exceeded field count"},
        {"field_count_negative", "negative field count -1"},
        {"index_size_0", "index size 0 is neither 2 nor 4"},
        {"index_size_3", "index size 3 is neither 2 nor 4"},
        {"gpu_stride_above_127", "GPU stride 200 above 127"},
        {"cpu_stride_above_127", "CPU stride 128 above 127"},
        {"vertex_count_negative", "negative vertex count -1"},
        {"index_bytes_negative", "negative index block size -2"},
        {"clip_count_negative", "negative clip count -1"},
        {"triangle_count_oversized", "truncated triangle data"},
        {"keyframes_cut", "truncated keyframes"},
        {"gpu_block_short", "GPU vertex block of 64 bytes is smaller than 5 vertices x stride 16"},
        {"cpu_block_short", "CPU vertex block of 36 bytes is smaller than 4 vertices x stride 12"},
        {"field_past_stride", "field 'a_norm' passes its block's stride 12"},
        {"field_location", "field 'a_elsewhere' location 2 is neither 0 nor 1"},
        {"field_type", "field 'a_strange' type 120 is not f, b or B"},
        {"field_count_components", "field 'a_nothing' component count 0 is not 1 to 4"},
        {"index_past_vertices", "index 4 at 8 is at or past the vertex count 4"},
        {"parent_past_bones", "bone 1 parent 7 past the bone count 2"},
        {"parent_cycle", "bone parents form a cycle through bone 1"},
        {"locator_past_bones", "locator 1 bone 2 past the bone count 2"},
        {"influence_past_bones", "vertex 1 influence bone 2 past the bone count 2"},
        {"influence_first_255", "vertex 0 influence bone 255 past the bone count 1"},
        {"clip_no_frames", "clip 2 has no frames"},
        {"clip_past_keyframes", "clip 2 frames 2..3 reach past the 3 keyframes"},
    };
    TQMesh::load("/plain.obj"); // names interned, so a refusal allocates nothing
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        std::string path = std::string("/bad/") + row.file + ".obj";
        const int usedBefore = used(), handlesBefore = liveHandles();
        const uint64_t bytesBefore = allocatedBytes();
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::load(path.c_str())),
                  std::string("TQMesh load ") + row.reason + ": '" + path + "'");
        EXPECT_EQ(used(), usedBefore);
        EXPECT_EQ(liveHandles(), handlesBefore);
        EXPECT_EQ(allocatedBytes(), bytesBefore);
        EXPECT_EQ(TQStringMap::fetch(path.c_str(), false), nullptr) << "the path stays uncached";
        EXPECT_EQ(TQMesh::check(), nullptr);
    }
}

TEST_F(TQMeshTest, AFailedLoadGivesEverythingBack)
{
    // A short override, a missing file and a full pool.
    std::vector<char> bytes = fixtureBytes("/v2.obj");
    TQResourceFile::override("/short.obj", bytes.data(), (int)bytes.size() - 30);
    const int handlesBefore = liveHandles();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::load("/short.obj")), "TQMesh load truncated keyframes: '/short.obj'");
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQMesh::load("/missing.obj")), "<no error>");
    EXPECT_EQ(used(), 1);
    EXPECT_EQ(liveHandles(), handlesBefore);
    EXPECT_EQ(TQStringMap::getHandle(TQStringMap::fetchId("/short.obj")), TQHandle::null);

    std::vector<TQHandle> filler;
    while (!TQMesh::s_slots.isFull()) filler.push_back(generated());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::load("/plain.obj")), "Exceeded max mesh count");
    EXPECT_EQ(TQStringMap::fetch("/plain.obj", false), nullptr);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::allocSlot()), "Exceeded element count TQMesh");
    for (TQHandle f : filler) TQMesh(f).kill();
    EXPECT_EQ(used(), 1);

    // Out of memory half-way through the record's arrays.
    TQMesh::load("/plain.obj"); // names interned
    const int usedBefore = used();
    TQMemory_failAfter(3);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::load("/v2.obj")), "Out of memory");
    TQMemory_failAfter(-1);
    EXPECT_EQ(used(), usedBefore);
    EXPECT_EQ(TQStringMap::getHandle(TQStringMap::fetchId("/v2.obj")), TQHandle::null);
    EXPECT_NE(TQMesh::load("/v2.obj"), TQHandle::null);
}

// The logo's whirligig, a hub and four vanes placed by the writer's
// transforms: every part closed and facing outwards, so the signed volume
// of its triangles is the sum of the parts' volumes (a part wound inwards
// would count negative), and each vane's face seen along z faces the viewer.
TEST_F(TQMeshTest, TheLogoMeshIsClosedAndFacesOutwards)
{
    const std::string assets = std::string(TQ_BINARY_DIR) + "/assets";
    TQResourceFile::setAssetFolder(assets.c_str());
    TQMesh mesh(TQMesh::load("/logo/whirligig.obj"));
    // A 10 x 20 sphere of radius 0.75 inscribed in the true one, and four
    // boxes of 2.2 x 0.84 x 0.1.
    const double hub = 1.6957, vanes = 4 * 2.2 * 0.84 * 0.1;
    double volume = 0;
    for (int i = 0; i < mesh.getTriangleCount(); ++i) {
        const vec3* p = mesh.getTriangleData() + 3 * i;
        volume += dot(p[0], cross(p[1], p[2])) / 6.0;
    }
    EXPECT_NEAR(volume, hub + vanes, 0.01 * (hub + vanes));
    expectNear(*mesh.getMins(), vec3(-2.85f, -2.85f, -0.75f), "mins");
    expectNear(*mesh.getMaxs(), vec3(2.85f, 2.85f, 0.75f), "maxs");
    // Rays towards -z through the hub and the middle of each vane.
    for (vec3 at : {vec3(0.11f, 0.13f, 0), vec3(1.75f, 0.05f, 0), vec3(0.05f, 1.75f, 0), vec3(-1.75f, 0.05f, 0),
                    vec3(0.05f, -1.75f, 0)}) {
        float t = FLT_MAX;
        vec3 n;
        ASSERT_TRUE(mesh.collide(at + vec3(0, 0, 5), vec3(0, 0, -1), &t, &n)) << at.x << ", " << at.y;
        EXPECT_GT(n.z, 0.5f * std::sqrt(dot(n, n))) << at.x << ", " << at.y;
    }
}

// ---------------------------------------------------------------------------
// The engine's pipeline meshes in the demo asset folder.

TEST_F(TQMeshTest, PipelineMeshesAreClosedAndFaceOutwards)
{
    const std::string assets = std::string(TQ_BINARY_DIR) + "/assets";
    TQResourceFile::setAssetFolder(assets.c_str());
    struct Row {
        const char* path;
        int triangles;
    };
    for (const Row& row : {Row{"/tqengine/pipeline/boundingbox.obj", 12}, Row{"/tqengine/pipeline/sphere.obj", 720}}) {
        SCOPED_TRACE(row.path);
        TQMesh mesh(TQMesh::load(row.path));
        ASSERT_EQ(mesh.getTriangleCount(), row.triangles);
        EXPECT_EQ(mesh.getIndexCount(), 3 * row.triangles);
        expectNear(*mesh.getMins(), vec3(-1, -1, -1), "mins");
        expectNear(*mesh.getMaxs(), vec3(1, 1, 1), "maxs");
        for (int i = 0; i < row.triangles; ++i) {
            const vec3* p = mesh.getTriangleData() + 3 * i;
            vec3 centre = (p[0] + p[1] + p[2]) / 3.0f;
            EXPECT_GT(dot(cross(p[1] - p[0], p[2] - p[0]), centre), 0) << "triangle " << i;
        }
        // Rays from outside along each axis hit the surface at distance 1.
        for (int axis = 0; axis < 3; ++axis) {
            vec3 origin(0.01f, 0.02f, 0.03f), dir(0, 0, 0);
            (&origin.x)[axis] = 2;
            (&dir.x)[axis] = -1;
            float t = FLT_MAX;
            vec3 n;
            ASSERT_TRUE(mesh.collide(origin, dir, &t, &n)) << "axis " << axis;
            EXPECT_NEAR(t, 1.0f, 0.02f);
            EXPECT_GT((&n.x)[axis], 0) << "the hit face faces the ray's origin";
        }
    }
}
