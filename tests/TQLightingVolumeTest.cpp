#include "lpv/TQLightingVolume.h"

#include "TQEntity.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "lpv/TQLPVAsset.h"
#include "support/TQTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include <gmock/gmock.h>

#include <vector>

using ::testing::HasSubstr;

namespace {

struct SplatRequest {
    vec3 position, normal;
    float value;
};
std::vector<SplatRequest> g_splats;

float recordSplat(const vec3& position, const vec3& normal, float value)
{
    g_splats.push_back({position, normal, value});
    return 100.0f + (float)g_splats.size();
}

// Entities, the volume table and the asset table over the written LPV
// fixtures (the table emptied by hand: init makes GL surfaces); splat
// requests recorded.
class TQLightingVolumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/fixtures/lpv");
        tqWorldInit();
        TQStringMap::init();
        empty();
        g_splats.clear();
        TQLightingVolume::s_splatAlloc = recordSplat;
    }
    static void empty()
    {
        TQLightingVolume::s_count = 0;
        TQLPVAsset::init();
    }
    void TearDown() override
    {
        EXPECT_EQ(TQLightingVolume::check(), nullptr);
        TQResourceFile::setAssetFolder(nullptr);
    }
    // A volume of `asset` on a new entity at `at`, settled by one update.
    TQHandle volumeAt(const vec3& at, const char* asset)
    {
        TQHandle entity = TQEntity::create(TQEntity::getRoot());
        TQEntity(entity).setTranslation(at);
        TQHandle volume = TQLightingVolume::create(entity);
        TQLightingVolume(volume).setVolume(TQLPVAsset::load(asset));
        return volume;
    }
    static void settle()
    {
        tqEntityUpdate();
        TQLightingVolume::update();
    }
    static void lists(int* geometry, int* light)
    {
        TQLightingVolume::perFrameUpdateA(geometry, light);
    }
};

} // namespace

TEST_F(TQLightingVolumeTest, ListPassPlacesCellsInTheVolumeTextures)
{
    volumeAt(vec3(0, 0, 0), "/cells.lpv");
    settle();
    int geometry = -1, light = -1;
    lists(&geometry, &light);
    // Cell (1, 2, 3), (0, 0, 0) facing -x and the last cell give geometry
    // points; cell 128 lies on the grid's upper face, outside. Only the
    // first light point stays: the second's cell shift leaves the grid.
    ASSERT_EQ(geometry, 3);
    ASSERT_EQ(light, 1);
    const TQLPVGeometryPoint& g = TQLightingVolume::s_geometry_injects[0];
    EXPECT_EQ(g.u, 0.001953125f);
    EXPECT_EQ(g.v, 0.023681640625f);
    EXPECT_EQ(std::vector<int>({g.r, g.g, g.b, g.a}), std::vector<int>({10, 20, 30, 255}));
    const TQLPVGeometryPoint& last = TQLightingVolume::s_geometry_injects[2];
    EXPECT_EQ(last.u, 0.25f * (127.0f / 128.0f) + 0.5f) << "z-facing geometry column";

    const TQLPVInjectPoint& l = TQLightingVolume::s_injects[0];
    EXPECT_EQ(l.u, 0.0078125f);
    EXPECT_EQ(l.v, 0.023681640625f);
    EXPECT_EQ(l.splat, 101.0f);
    EXPECT_EQ(std::vector<int>({l.nx, l.ny, l.nz, l.pad0}), std::vector<int>({127, 0, 0, 0}));
    EXPECT_EQ(std::vector<int>({l.r, l.g, l.b, l.pad1}), std::vector<int>({10, 20, 30, 0}));
    ASSERT_EQ(g_splats.size(), 1u);
    // Half a cell back along x, a hundredth out along the normal.
    EXPECT_FLOAT_EQ(g_splats[0].position.x, -1.25f - 0.25f + 0.01f);
    EXPECT_EQ(g_splats[0].position.y, -0.75f);
    EXPECT_EQ(g_splats[0].position.z, -0.25f);
    EXPECT_EQ(g_splats[0].normal.x, 1.0f);
    EXPECT_EQ(g_splats[0].value, 0.0f);
}

TEST_F(TQLightingVolumeTest, VolumesMoveInWholeCellsAndOnlyHalfUnitCellsCount)
{
    struct Case {
        float x;
        const char* asset;
        int geometry;
        float firstU; // of cell (1, 2, 3)
    } cases[] = {
        {0.2f, "/cells.lpv", 3, 0.001953125f},       // as at 0
        {0.3f, "/cells.lpv", 2, 0.25f * (1.0f / 64.0f)}, // as at 0.5: the last cell reaches the upper face
        {-0.3f, "/cells.lpv", 3, 0.0f},              // as at -0.5: cell (0, 0, 0) goes, cell 128 comes in
        {0.0f, "/scale.lpv", 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        SCOPED_TRACE(c.asset);
        empty();
        tqWorldInit();
        volumeAt(vec3(c.x, 0, 0), c.asset);
        settle();
        int geometry, light;
        lists(&geometry, &light);
        EXPECT_EQ(geometry, c.geometry);
        if (c.geometry > 0) {
            EXPECT_EQ(TQLightingVolume::s_geometry_injects[0].u, c.firstU);
        }
    }
}

TEST_F(TQLightingVolumeTest, UpdateDropsVolumesOfDeletedEntitiesAndNeedsAnAsset)
{
    TQHandle a = volumeAt(vec3(0, 0, 0), "/cells.lpv");
    TQHandle b = volumeAt(vec3(0, 0, 0), "/cells.lpv");
    TQHandle c = volumeAt(vec3(0, 0, 0), "/other.lpv");
    TQHandle bare = TQLightingVolume::create(TQEntity::create(TQEntity::getRoot()));
    settle();
    EXPECT_EQ(TQLightingVolume::s_count, 4);
    EXPECT_FALSE(TQLightingVolume::s_entries[*bare].active) << "no asset";
    EXPECT_TRUE(TQLightingVolume::s_entries[*a].active);

    TQLightingVolume::s_entries[*b].link.dependency.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 3; i++) settle();
    ASSERT_EQ(TQLightingVolume::s_count, 3);
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(*a, 0);
    EXPECT_EQ(*c, 1) << "survivors keep their order and handles";
    EXPECT_EQ(*bare, 2);
    EXPECT_EQ(TQLightingVolume(c).getVolume(), TQLPVAsset::load("/other.lpv"));

    EXPECT_THAT(TQ_NATIVE_ERROR_TEXT(TQLightingVolume::create(a)), HasSubstr("Can only add lighting volumes to entities"));
    EXPECT_EQ(TQLightingVolume::s_count, 3);
}
