// The decal clipper and the editor's child record, without GL: polygons
// against the box, the fan and its byte normals and tangents, the output
// limit, degenerate input; the set's growth and its dropping of dead
// children; create's refusals.

#include "TQDecal.h"

#include "TQEntity.h"
#include "TQStringMap.h"
#include "support/TQTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

std::vector<vec3> clipped(std::vector<vec3> in)
{
    std::vector<vec3> out(8 * in.size() + 1);
    out.resize((size_t)TQDecal::clip((int)in.size(), in.data(), out.data()));
    return out;
}

std::vector<TQDecalVertex> fanned(const std::vector<vec3>& triangles, int maxVertices, const mat4a& K)
{
    std::vector<TQDecalVertex> out((size_t)maxVertices);
    out.resize((size_t)TQDecal::clipPre(triangles.data(), (int)triangles.size() / 3, K, out.data(), maxVertices));
    return out;
}

mat4a identity() { return mat4a::createIdentity(); }

std::vector<int> bytes(const int8_t* b) { return {b[0], b[1], b[2]}; }

std::vector<float> xyz(const vec3& v) { return {v.x, v.y, v.z}; }

} // namespace

TEST(TQDecalClip, PolygonsAgainstTheBox)
{
    struct Row {
        const char* name;
        std::vector<vec3> in;
        std::vector<vec3> out;
    };
    const Row rows[] = {
        {"inside unchanged", {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}},
         {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}}},
        {"on a face counts as inside", {{1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {{1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}},
        {"wholly beyond +x", {{2, 0, 0}, {3, 0, 0}, {2, 0.5f, 0}}, {}},
        {"wholly below -z", {{0, 0, -2}, {0.5f, 0, -3}, {0, 0.5f, -2}}, {}},
        // From x = -2 to x = 2 and back: each edge that jumps over the box is
        // cut at both faces, in its own direction, starting with the closing
        // edge (last corner to first).
        {"cut at -1 and 1", {{-2, -0.5f, 0}, {2, -0.5f, 0}, {2, 0.5f, 0}},
         {{1, 0.25f, 0}, {-1, -0.25f, 0}, {-1, -0.5f, 0}, {1, -0.5f, 0}}},
        {"too many corners", std::vector<vec3>(TQDecal::MAX_CLIP_INPUT + 1, vec3(0.0f)), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<vec3> got = clipped(row.in);
        ASSERT_EQ(got.size(), row.out.size());
        for (size_t i = 0; i < got.size(); ++i) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR((&got[i].x)[k], (&row.out[i].x)[k], 1e-6f) << "corner " << i;
        }
    }
}

TEST(TQDecalClip, FansFromTheFirstCornerWithByteNormalAndTangent)
{
    // A big triangle in z = 0 cut by the x and y slabs into a pentagon: three
    // triangles, each ending at the pentagon's first corner.
    std::vector<vec3> tri = {{-3, -1.5f, 0}, {1.5f, -1.5f, 0}, {1.5f, 3, 0}};
    std::vector<vec3> poly = clipped(tri);
    ASSERT_EQ(poly.size(), 5u);
    std::vector<TQDecalVertex> out = fanned(tri, TQDecal::MAX_VERTICES, identity());
    ASSERT_EQ(out.size(), 9u);
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const TQDecalVertex* v = &out[(size_t)(3 * t)];
        EXPECT_EQ(xyz(v[0].position), xyz(poly[(size_t)t + 1]));
        EXPECT_EQ(xyz(v[1].position), xyz(poly[(size_t)t + 2]));
        EXPECT_EQ(xyz(v[2].position), xyz(poly[0]));
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(bytes(v[c].normal), (std::vector<int>{0, 0, 127}));
            EXPECT_EQ(bytes(v[c].tangent), (std::vector<int>{127, 0, 0}));
            EXPECT_EQ(v[c].pad0, 0);
            EXPECT_EQ(v[c].pad1, 0);
        }
    }

    // K takes the corners into box space first: a box twice as large halves
    // them. A normal along x has no x left to make a tangent of: y instead.
    mat4a half;
    half.scale(vec3(0.5f));
    std::vector<vec3> facingX = {{0, -1, -1}, {0, 1, -1}, {0, 0, 1}};
    std::vector<TQDecalVertex> x = fanned(facingX, 3, half);
    ASSERT_EQ(x.size(), 3u);
    EXPECT_EQ(xyz(x[0].position), xyz(vec3(0, 0.5f, -0.5f)));
    EXPECT_EQ(bytes(x[0].normal), (std::vector<int>{127, 0, 0}));
    EXPECT_EQ(bytes(x[0].tangent), (std::vector<int>{0, 127, 0}));

    // The box's diagonal cut through a triangle's corner repeats a corner of
    // the clip result; the empty fan triangle it would make is left out.
    mat4a twice;
    twice.scale(vec3(2.0f));
    std::vector<vec3> diagonal = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}};
    std::vector<vec3> poly2;
    for (const vec3& c : diagonal) poly2.push_back(twice * c);
    EXPECT_GT(clipped(poly2).size(), 3u);
    std::vector<TQDecalVertex> cut = fanned(diagonal, 30, twice);
    ASSERT_EQ(cut.size(), 3u);
    for (const TQDecalVertex& v : cut) EXPECT_EQ(bytes(v.normal), (std::vector<int>{0, 0, 127}));

    // A triangle far below float precision squared still has its direction.
    std::vector<vec3> tiny = {{0, 0, 0}, {1e-21f, 0, 0}, {0, 1e-21f, 0}};
    std::vector<TQDecalVertex> small = fanned(tiny, 3, identity());
    ASSERT_EQ(small.size(), 3u);
    EXPECT_EQ(bytes(small[0].normal), (std::vector<int>{0, 0, 127}));
    EXPECT_EQ(bytes(small[0].tangent), (std::vector<int>{127, 0, 0}));
}

TEST(TQDecalClip, DegenerateInputGivesNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        std::vector<vec3> tri;
        mat4a K;
    };
    mat4a singular;
    singular.scale(vec3(1, 0, 1));
    mat4a nanMatrix = identity();
    nanMatrix.m[12] = nan;
    const Row rows[] = {
        {"a line", {{-0.5f, 0, 0}, {0, 0, 0}, {0.5f, 0, 0}}, identity()},
        {"a point", {{0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f}}, identity()},
        {"a NaN corner", {{nan, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}}, identity()},
        {"a singular matrix", {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}}, singular},
        {"a NaN matrix", {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}}, nanMatrix},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fanned(row.tri, TQDecal::MAX_VERTICES, row.K).size(), 0u);
    }
}

TEST(TQDecalClip, StopsAtTheFirstTriangleThatDoesNotFit)
{
    std::vector<vec3> inside = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}};
    std::vector<vec3> pentagon = {{-3, -1.5f, 0}, {1.5f, -1.5f, 0}, {1.5f, 3, 0}};
    std::vector<vec3> tris = inside;
    tris.insert(tris.end(), pentagon.begin(), pentagon.end());
    tris.insert(tris.end(), inside.begin(), inside.end());
    // Room for three triangles: the pentagon's three do not fit after the
    // first, and clipping ends there even though the last one would fit.
    EXPECT_EQ(fanned(tris, 9, identity()).size(), 3u);
    EXPECT_EQ(fanned(tris, 10, identity()).size(), 3u);
    EXPECT_EQ(fanned(tris, 12, identity()).size(), 12u);
    EXPECT_EQ(fanned(tris, 15, identity()).size(), 15u);
    // The whole limit: 17,476 triangles of one decal mesh, the rest dropped.
    std::vector<vec3> many;
    for (int i = 0; i < 17500; ++i) many.insert(many.end(), inside.begin(), inside.end());
    EXPECT_EQ(fanned(many, TQDecal::MAX_VERTICES, identity()).size(), 3u * 17476);
}

TEST(TQParentChildHandleSet, GrowsByHalfAndDropsDeadChildren)
{
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQParentChildHandleSet set;
    std::vector<int> capacities;
    for (int n = 1; n <= 10; ++n) {
        set.ensureCapacity(n);
        if (capacities.empty() || capacities.back() != set.capacity) capacities.push_back(set.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int>{3, 4, 6, 9, 13}));

    TQParentChildHandleSet record;
    TQHandle a = TQEntity::create(TQEntity::getRoot()), b = TQEntity::create(TQEntity::getRoot());
    TQHandle children[4];
    for (TQHandle& c : children) c = TQEntity::create(TQEntity::getRoot());
    record.add(a, children[0]);
    EXPECT_EQ(record.capacity, 3);
    record.add(b, children[1]);
    record.add(a, children[2]);
    record.add(b, children[3]);

    record.deleteChildrenForParent(a);
    EXPECT_EQ(children[0].getState(), TQHandle::DE1);
    EXPECT_EQ(children[2].getState(), TQHandle::DE1);
    EXPECT_EQ(children[1].getState(), TQHandle::A);
    // A child deleted by someone else goes too once it is gone.
    children[3].setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 3; ++i) {
        int rebuilt, concatenated, active;
        TQEntity::update(&rebuilt, &concatenated, &active);
    }
    record.update();
    ASSERT_EQ(record.count, 1);
    EXPECT_EQ(record.items[0].parent, b);
    EXPECT_EQ(record.items[0].child, children[1]);
}

TEST(TQDecalCreate, RefusesOtherHandlesAndAFullTable)
{
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQDecal::init();
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    TQHandle decal = TQDecal::create(entity);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQDecal::create(decal)), "Can only add decals to entities");
    char expecting[64];
    snprintf(expecting, sizeof(expecting), "Expecting a decal handle (%x)", (unsigned)entity.raw_handle());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT((void)TQDecal(entity)), expecting);
    EXPECT_EQ(TQDecal(decal).getDependency(), entity);
    EXPECT_EQ(TQDecal::s_flags[0], (uint32_t)TQDecal::FLAG_PROJECTED);
    for (int i = 1; i < TQDecal::MAX_DECALS; ++i) TQDecal::create(entity);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQDecal::create(entity)), "Exceeded capacity");
    EXPECT_EQ(TQDecal::s_count, TQDecal::MAX_DECALS);
    EXPECT_EQ(TQDecal::check(), nullptr);
}
