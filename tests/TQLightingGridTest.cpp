/*
 * Drives a lighting grid from voxels to probe text and checks the result at each stage. A test
 * fills voxels by hand, with insertTriangles or with gather, floods the reached space from the
 * top, then has extractResults bake the candidates, search for a probe set and print it. The
 * search and the printer are also called directly, with a slow brute-force scorer as the
 * reference. The bake hook and the search budget are statics shared by all grids, so the fixture
 * installs a recording bake before each test and restores both afterwards.
 */
#include "TQLightingGrid.h"

#include "TQBuilder.h"
#include "TQEntity.h"
#include "TQJobQueue.h"
#include "TQLightProbe.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "support/TQWorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// The probe-set text's grammar: "x,y,z,r|" per probe with "%f" numbers and
// a radius of 1 to 3, then "END".
bool isProbeSet(const std::string& text)
{
    // Exactly six decimals are required after an optional minus, so a coordinate printed as "nan"
    // or "inf" fails the match. A bare "END", the set with no probes, passes.
    static const std::regex grammar(
        R"(((-?[0-9]+\.[0-9]{6},){3}[123]\.000000\|)*END)");
    return std::regex_match(text, grammar);
}

std::string probeSet(int n, const vec3* positions, const int8_t* digits)
{
    TQStringBuilder out;
    out.initWithCapacity(16);
    TQLightingGrid::appendProbeSet(&out, n, positions, digits);
    // The text is copied into the string before the builder that holds it is destroyed.
    std::string text = out.rawPointer();
    out.destroy();
    return text;
}

// What the bake scores, written again from its definition for the brute
// force: configurations as base-4 numbers 1 .. 4^n - 1 (digit k of
// candidate k, candidate 0 the lowest), 3 to 256 probes, float blends, the
// lowest score and the first of equals.
double referenceScore(int n, const vec3* pos, const TQLightProbeCoeffs* c, const int* digit)
{
    // Per candidate, 27 weighted sums (9 coefficients of 3 channels) and the sum of the weights
    // they are later divided by.
    std::vector<float> acc(n * 27, 0.0f), total(n, 0.0f);
    int count = 0;
    // Probes are added from the highest candidate down. Float sums depend on their order, and the
    // small-search test compares scores for exact equality, so turning this loop round could
    // change the last bits and fail it.
    for (int p = n - 1; p >= 0; p--) {
        if (digit[p] == 0) continue;
        count++;
        for (int q = 0; q < n; q++) {
            float dx = pos[p].x - pos[q].x, dy = pos[p].y - pos[q].y, dz = pos[p].z - pos[q].z;
            float d2 = dx * dx + dy * dy + dz * dz;
            // The digit is also the radius, compared squared here. A candidate exactly on the
            // radius gets through, but with weight 0.
            if (d2 > (float)(digit[p] * digit[p])) continue;
            // The weight falls linearly from 1 at the probe to 0 at its radius: at distance 1 from
            // a probe of radius 2 it is 1 - 1/2 = 0.5.
            float w = p == q ? 1.0f : (float)(1.0 - std::sqrt((double)d2) / digit[p]);
            for (int k = 0; k < 27; k++) acc[q * 27 + k] += w * (&c[p].rgb[0][0])[k];
            total[q] += w;
        }
    }
    // Every probe costs 5, so one more pays off only if it lowers the squared error by more than
    // that.
    double score = 5.0 * count;
    for (int q = 0; q < n; q++) {
        // Where no probe reaches, the weight sum is 0. Dividing by 1 instead avoids 0/0 and leaves
        // the candidate's whole light as its error.
        float t = total[q] == 0.0f ? 1.0f : total[q];
        float sum = 0.0f;
        for (int k = 0; k < 9; k++) {
            float r = c[q].rgb[k][0] - acc[q * 27 + k * 3] / t;
            float g = c[q].rgb[k][1] - acc[q * 27 + k * 3 + 1] / t;
            float b = c[q].rgb[k][2] - acc[q * 27 + k * 3 + 2] / t;
            sum += r * r + g * g + b * b;
        }
        score += sum;
    }
    return score;
}

std::vector<int8_t> bruteForce(int n, const vec3* pos, const TQLightProbeCoeffs* c, double* bestScore)
{
    std::vector<int8_t> best(n, 0);
    *bestScore = -1;
    std::vector<int> digit(n);
    // Two bits of i make one digit. With n = 3, i = 27 is 01 10 11 in binary: candidate 0 gets 3,
    // candidate 1 gets 2 and candidate 2 gets 1.
    for (long i = 1; i < (1L << (2 * n)); i++) {
        int count = 0;
        for (int k = 0; k < n; k++) count += (digit[k] = (int)((i >> (2 * k)) & 3)) > 0;
        if (count < 3) continue;
        double s = referenceScore(n, pos, c, digit.data());
        // A negative best means nothing has been scored yet, as real scores are at least 15. The
        // strict comparison keeps the first of equal scores.
        if (*bestScore < 0 || s < *bestScore) {
            *bestScore = s;
            for (int k = 0; k < n; k++) best[k] = (int8_t)digit[k];
        }
    }
    return best;
}

// Candidates on a small lattice, close enough for radii to matter, with
// seeded coefficients; `flat` gives them all the same light (every score a
// tie on the probe count).
void scene(int n, unsigned seed, bool flat, std::vector<vec3>& pos, std::vector<TQLightProbeCoeffs>& coeffs)
{
    std::mt19937 rng(seed);
    pos.clear();
    coeffs.assign(n, TQLightProbeCoeffs{});
    for (int i = 0; i < n; i++) {
        // There are only 4 x 2 x 4 = 32 places and repeats are not filtered out, so two candidates
        // may share a position, at distance 0 from each other.
        pos.emplace_back((float)(rng() % 4), (float)(rng() % 2), (float)(rng() % 4) - 0.5f);
        for (int k = 0; k < 27; k++)
            (&coeffs[i].rgb[0][0])[k] = flat ? 0.0f : (float)(rng() % 1000) / 250.0f;
    }
}

std::vector<vec3> g_baked;
// Stands in for the real bake: it keeps a copy of the positions for the tests to inspect and gives
// candidate i the value i in all 27 coefficients, so the results are predictable.
void recordBake(int count, const vec3* positions, TQLightProbeCoeffs* out)
{
    g_baked.assign(positions, positions + count);
    for (int i = 0; i < count; i++)
        for (int k = 0; k < 27; k++) (&out[i].rgb[0][0])[k] = (float)i;
}
void failingBake(int, const vec3*, TQLightProbeCoeffs*)
{
    throw "bake failed";
}

class TQLightingGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tqWorldInit();
        g_baked.clear();
        TQLightingGrid::s_autoGen = recordBake;
        m_out.initWithCapacity(16);
    }
    // Runs after failed tests too, so changed statics do not leak into the next one. The grid may
    // never have been initialised, or the test may have destroyed it already; destroy has to cope
    // with both.
    void TearDown() override
    {
        TQLightingGrid::s_autoGen = TQLightProbe::autoGen;
        TQLightingGrid::s_searchBudget = TQLightingGrid::SEARCH_BUDGET;
        m_grid.destroy();
        m_out.destroy();
    }
    std::string extract()
    {
        // Empties the builder by hand, length and terminator both, so that a second call within
        // one test does not return the first call's text as well.
        m_out.length = 0;
        m_out.data[0] = 0;
        m_grid.extractResults(&m_out);
        return m_out.rawPointer();
    }
    int count(uint16_t value)
    {
        int n = 0;
        for (int i = 0; i < m_grid.width * m_grid.height * m_grid.depth; i++) n += m_grid.voxels[i] == value;
        return n;
    }

    TQLightingGrid m_grid;
    TQStringBuilder m_out;
};

} // namespace

TEST_F(TQLightingGridTest, ScenesWithoutThreeCandidatesGiveEnd)
{
    // An empty scene: the fill reaches every voxel and none has a floor.
    m_grid.init(32, 16, 32, 0, vec3(2, 2, 2));
    m_grid.gather();
    EXPECT_EQ(count(TQLightingGrid::REACHED), 32 * 16 * 32);
    EXPECT_EQ(extract(), "END");
    EXPECT_TRUE(g_baked.empty()) << "nothing to bake";

    // A solid start voxel: nothing is reached.
    memset(m_grid.voxels, 0, 32 * 16 * 32 * 2);
    *m_grid.getVoxel(16, 15, 16) = TQLightingGrid::SOLID;
    // The fill starts at the middle of the top layer, (16, 15, 16) in this grid, and does not look
    // for another start when that voxel is solid.
    m_grid.fillFromTop();
    EXPECT_EQ(count(TQLightingGrid::REACHED), 0);
    EXPECT_EQ(extract(), "END");
    m_grid.destroy();

    // A row between two walls: only the two voxels beside them have a floor.
    m_grid.init(7, 1, 1, 0, vec3(2, 0, 0));
    *m_grid.getVoxel(0, 0, 0) = TQLightingGrid::SOLID;
    *m_grid.getVoxel(6, 0, 0) = TQLightingGrid::SOLID;
    m_grid.fillFromTop();
    EXPECT_EQ(extract(), "END");
    // The bake runs even for two candidates, although the search then finds too few for a set.
    ASSERT_EQ(g_baked.size(), 2u);
    // World position is voxel index minus the offset given to init: voxel 1 lies at 1 - 2 = -1 and
    // voxel 5 at 5 - 2 = 3.
    EXPECT_EQ(g_baked[0].x, -1.0f);
    EXPECT_EQ(g_baked[1].x, 3.0f);
    EXPECT_EQ(*m_grid.getVoxel(1, 0, 0), TQLightingGrid::CANDIDATE);
    EXPECT_EQ(*m_grid.getVoxel(3, 0, 0), TQLightingGrid::REACHED);
}

TEST_F(TQLightingGridTest, VoxeliserMarksWithinOneUnitOfThePlaneInsideTheRoundedBounds)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // `marks` says whether any voxel should turn solid. In the flat case y + 2 runs from 7.1 to
    // 7.3, both ends round to 7, and a range that excludes its upper end is then empty.
    struct Case {
        const char* what;
        vec3 a, b, c;
        bool marks;
    } cases[] = {
        {"flat, one rounded row", {1, 5.2f, 1}, {9, 5.3f, 1}, {1, 5.1f, 9}, false},
        {"tilted over three rows", {1, 4.6f, 1}, {9, 4.6f, 1}, {1, 7.4f, 9}, true},
        {"zero area", {1, 1, 1}, {5, 5, 5}, {9, 9, 9}, false},
        {"a corner at infinity", {1, 1, 1}, {inf, 5, 1}, {1, 5, 9}, false},
        {"a NaN corner", {1, 1, 1}, {nan, 5, 1}, {1, 5, 9}, false},
        {"huge, crossing the grid", {-1e6f, 5, -1e6f}, {1e6f, 5, -1e6f}, {-1e6f, 9, 1e6f}, true},
        {"overflowing its normal", {-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, -1e30f}, {-1e30f, 1e30f, 1e30f}, false},
    };
    mat4a identity;
    identity.identity();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_grid.init(32, 16, 32, 0, vec3(2, 2, 2));
        vec3 tri[3] = {c.a, c.b, c.c};
        m_grid.insertTriangles(tri, 1, identity);
        int marked = count(TQLightingGrid::SOLID);
        EXPECT_EQ(marked > 0, c.marks);
        // The bounds below are written for the tilted triangle. The huge one also marks voxels,
        // but its first corner is at x = -1e6, which keeps it out of this check.
        if (marked > 0 && c.a.x == 1) {
            // Every marked voxel lies within a unit of the plane (moved 0.01
            // back), inside the rounded bounds, x inclusive.
            vec3 a = c.a + vec3(2, 2, 2), b = c.b + vec3(2, 2, 2), d = c.c + vec3(2, 2, 2);
            vec3 n = normalize(cross(b - a, d - a));
            for (int z = 0; z < 32; z++)
                for (int y = 0; y < 16; y++)
                    for (int x = 0; x < 32; x++) {
                        if (*m_grid.getVoxel(x, y, z) != TQLightingGrid::SOLID) continue;
                        float s = dot(n, vec3((float)x, (float)y, (float)z) - (a - 0.01f * n));
                        EXPECT_LE(std::fabs(s), 1.0f) << x << " " << y << " " << z;
                        // The corners plus the offset, rounded: y 6.6 to 9.4 gives 7 to 9, and x
                        // and z give 3 to 11. The upper end is excluded for y and z but included
                        // for x.
                        EXPECT_TRUE(y >= 7 && y < 9 && z >= 3 && z < 11 && x >= 3 && x <= 11) << x << " " << y << " " << z;
                    }
        }
        m_grid.destroy();
    }
}

TEST_F(TQLightingGridTest, FillStopsAtSolidAndFloorLooksTwoRowsDown)
{
    // A closed box of solid voxels below the top: its inside stays unreached.
    m_grid.init(8, 8, 8, 0, vec3(0, 0, 0));
    for (int z = 1; z <= 5; z++)
        for (int y = 1; y <= 5; y++)
            for (int x = 1; x <= 5; x++)
                if (x == 1 || x == 5 || y == 1 || y == 5 || z == 1 || z == 5) *m_grid.getVoxel(x, y, z) = TQLightingGrid::SOLID;
    m_grid.fillFromTop();
    EXPECT_EQ(*m_grid.getVoxel(3, 3, 3), TQLightingGrid::EMPTY);
    EXPECT_EQ(*m_grid.getVoxel(0, 0, 0), TQLightingGrid::REACHED);
    // The shell is 5 voxels wide, so its hollow is 3 x 3 x 3 = 27. A leak in the fill would lower
    // this count.
    EXPECT_EQ(count(TQLightingGrid::EMPTY), 27);

    // The last two arguments are the sideways reach and the rows to look down. The lid is at y 5,
    // and the box ends at x 5 and z 5, so from x 7 or z 7 a reach of 1 gets to 6 and misses it.
    EXPECT_TRUE(m_grid.hasFloor(3, 6, 3, 1, 2)) << "the lid one row down";
    EXPECT_TRUE(m_grid.hasFloor(3, 7, 3, 1, 2)) << "the lid two rows down";
    EXPECT_FALSE(m_grid.hasFloor(3, 7, 7, 1, 2)) << "reached space all round";
    EXPECT_TRUE(m_grid.hasFloor(6, 7, 3, 1, 2)) << "the lid's corner diagonally below";
    EXPECT_FALSE(m_grid.hasFloor(7, 7, 3, 1, 2));
}

TEST_F(TQLightingGridTest, SmallSearchesFindTheBruteForceOptimum)
{
    std::vector<vec3> pos;
    std::vector<TQLightProbeCoeffs> coeffs;
    for (int n = 3; n <= 6; n++)
        for (unsigned seed = 1; seed <= 4; seed++) {
            bool flat = seed == 4;
            SCOPED_TRACE("n " + std::to_string(n) + " seed " + std::to_string(seed));
            scene(n, seed, flat, pos, coeffs);
            double expected;
            std::vector<int8_t> want = bruteForce(n, pos.data(), coeffs.data(), &expected);
            std::vector<int8_t> got(n);
            TQLightingGrid::SearchStats stats;
            double score = TQLightingGrid::search(n, pos.data(), coeffs.data(), got.data(), &stats);
            EXPECT_TRUE(stats.exhaustive);
            // Exact equality is intended: the search and the reference must do the same float
            // operations in the same order.
            EXPECT_EQ(score, expected);
            EXPECT_EQ(got, want);
            std::string text = probeSet(n, pos.data(), got.data());
            EXPECT_TRUE(isProbeSet(text)) << text;
            if (flat) {
                std::vector<int8_t> first(n, 0);
                // Without light differences the score is 5 per probe, so three probes win with 15.
                // The lowest number with three non-zero base-4 digits is 1 + 4 + 16 = 21, which is
                // radius 1 for candidates 0, 1 and 2.
                first[0] = first[1] = first[2] = 1;
                EXPECT_EQ(got, first) << "a tie keeps the first three-probe configuration";
            }
            if (n == 3) {
                // Three candidates must all be on, with three radii each: 3 x 3 x 3 = 27.
                EXPECT_EQ(stats.scored, 27) << "only the all-on configurations qualify";
            }
        }
    std::vector<int8_t> none(2);
    TQLightingGrid::SearchStats stats;
    // Two candidates cannot make a set of three, so the search returns -1 and the digits must
    // print as no probes.
    EXPECT_EQ(TQLightingGrid::search(2, pos.data(), coeffs.data(), none.data(), &stats), -1);
    EXPECT_EQ(probeSet(2, pos.data(), none.data()), "END");
}

TEST_F(TQLightingGridTest, ProbeSetTextPrintsSixDecimals)
{
    vec3 pos[3] = {{3, 0, 5}, {-1.5f, 2, 0}, {4, 0, 5}};
    // Digit 0 means no probe, so the middle position must be missing from the text.
    int8_t digits[3] = {2, 0, 1};
    EXPECT_EQ(probeSet(3, pos, digits), "3.000000,0.000000,5.000000,2.000000|4.000000,0.000000,5.000000,1.000000|END");
}

TEST_F(TQLightingGridTest, LargeSearchesStayWithinTheirBudget)
{
    // Hundreds of candidates over a floor, as the editor's grid gives.
    std::vector<vec3> pos;
    std::vector<TQLightProbeCoeffs> coeffs;
    std::mt19937 rng(7);
    for (int z = 0; z < 24; z++)
        for (int x = 0; x < 24; x++) {
            pos.emplace_back((float)x, 0.0f, (float)z);
            TQLightProbeCoeffs c;
            // Light changes in steps, by blocks of 6 x 8 candidates, with noise below 0.1 on top:
            // x 13, z 9 gives 2 + 1 = 3 plus noise. There are 576 candidates, so the limit of 256
            // probes can matter.
            for (int k = 0; k < 27; k++) (&c.rgb[0][0])[k] = (float)(x / 6 + z / 8) + (float)(rng() % 100) / 1000.0f;
            coeffs.push_back(c);
        }
    int n = (int)pos.size();
    for (int64_t budget : {int64_t(50), int64_t(20000), TQLightingGrid::SEARCH_BUDGET}) {
        SCOPED_TRACE(budget);
        TQLightingGrid::s_searchBudget = budget;
        std::vector<int8_t> got(n);
        TQLightingGrid::SearchStats stats;
        double score = TQLightingGrid::search(n, pos.data(), coeffs.data(), got.data(), &stats);
        EXPECT_FALSE(stats.exhaustive);
        EXPECT_LE(stats.scored, budget);
        int probes = 0;
        for (int8_t d : got) probes += d > 0;
        EXPECT_GE(probes, 3);
        EXPECT_LE(probes, 256);
        // The error part is a sum of squares, so the score cannot drop below the cost of the
        // probes.
        EXPECT_GE(score, 5.0 * probes);
        // The score returned is the chosen configuration's own.
        std::vector<int> digits(got.begin(), got.end());
        // The tolerance is a thousandth of the score, since float sums over this many candidates
        // may differ in rounding.
        EXPECT_NEAR(score, referenceScore(n, pos.data(), coeffs.data(), digits.data()), 1e-3 * score);
        EXPECT_TRUE(isProbeSet(probeSet(n, pos.data(), got.data())));
    }
}

TEST_F(TQLightingGridTest, ABakeThatRaisesFreesWhatItTook)
{
    // The solid end voxel gives its neighbour a floor and so makes a candidate. With no candidates
    // the bake would not be called and nothing would be thrown.
    m_grid.init(7, 1, 1, 0, vec3(0, 0, 0));
    *m_grid.getVoxel(0, 0, 0) = TQLightingGrid::SOLID;
    m_grid.fillFromTop();
    TQLightingGrid::s_autoGen = failingBake;
    EXPECT_THROW(extract(), const char*);
    // The leak check of the sanitizer builds sees anything left behind.
}

// ---------------------------------------------------------------- the scene walk

namespace {

// Entities with the written test meshes (no upload), mesh renderers and
// materials.
class TQLightingGridSceneTest : public TQLightingGridTest {
protected:
    void SetUp() override
    {
        TQLightingGridTest::SetUp();
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/fixtures/meshes");
        TQStringMap::init();
        TQMesh::init();
        // Set before quad loads any mesh, so the meshes are read without an upload.
        TQMesh::setUploadEnabled(false);
        TQJobQueue::init(0);
        TQMeshRenderer::init();
        TQMaterial::init();
    }
    void TearDown() override
    {
        TQResourceFile::setAssetFolder(nullptr);
        TQLightingGridTest::TearDown();
    }
    // A 2 x 2 quad of the xy plane tilted 30 degrees about x (upright, it
    // spans no rounded z range and marks nothing), at `at` under `parent`.
    TQHandle quad(TQHandle parent, const vec3& at, int layer, bool withMaterial = true)
    {
        TQHandle e = TQEntity::create(parent);
        TQEntity(e).setTranslation(at);
        // Tilted this way, the quad's height of 2 spans 2 x sin 30 = 1 unit of z, which makes one
        // voxel row.
        TQEntity(e).setRotation(quat4::axisAngle(vec3(1, 0, 0), 0.5235988f));
        TQMeshRenderer(TQMeshRenderer::create(e)).setMesh(TQMesh::load("/plain.obj"));
        if (withMaterial) TQMaterial(TQMaterial::create(e)).setLayer(layer);
        return e;
    }
    // The z rows holding at least one solid voxel. The loop limits repeat the 32 x 16 x 32 given
    // to init and must change with it.
    std::set<int> solidRows()
    {
        std::set<int> z;
        for (int k = 0; k < 32; k++)
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 32; x++)
                    if (*m_grid.getVoxel(x, y, k) == TQLightingGrid::SOLID) z.insert(k);
        return z;
    }
};

} // namespace

TEST_F(TQLightingGridSceneTest, GatherInsertsLevelGeometryWithTheWorldMatrix)
{
    TQHandle root = TQEntity::getRoot();
    quad(root, vec3(10, 5, 10), 2);                 // voxel row z 12
    quad(root, vec3(10, 5, 2), 4);                  // another layer: not level geometry
    quad(root, vec3(10, 5, 4), 0, false);           // no material
    TQHandle parent = TQEntity::create(root);
    TQEntity(parent).setTranslation(vec3(0, 0, 10));
    quad(parent, vec3(10, 5, 10), 1);               // the parent's move too: row z 22
    TQHandle off = quad(root, vec3(10, 5, 6), 2);   // its renderer switched off
    // Takes the head of the component list to be the renderer, which quad creates before the
    // material. Changing that order could switch off the wrong component.
    TQHandle renderer = TQEntity(off).getComponents()->getHead()->value;
    tqEntityUpdate();
    renderer.setStateSafe(TQHandle::I);

    m_grid.init(32, 16, 32, 0, vec3(2, 2, 2));
    m_grid.gather();
    // Each quad has its own row, so a wrong one shows by number: layer 4 would add row 4, the quad
    // without material row 6 and the switched-off renderer row 8. If the parent's move were
    // ignored, row 22 would be missing.
    EXPECT_EQ(solidRows(), std::set<int>({12, 22}));
    for (int x = 0; x < 32; x++) {
        if (*m_grid.getVoxel(x, 8, 12) == TQLightingGrid::SOLID) {
            // World x 10 plus the offset 2 is 12, and the quad is 2 wide, with the upper end
            // included.
            EXPECT_TRUE(x >= 12 && x <= 14) << x;
        }
    }
    EXPECT_EQ(*m_grid.getVoxel(16, 15, 16), TQLightingGrid::REACHED) << "filled from the top";
}
