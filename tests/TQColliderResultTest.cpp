#include "TQColliderResult.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> handlesOf(const TQColliderResult& r)
{
    std::vector<int> out;
    for (int i = 0; i < r.m_count; i++) out.push_back(r.m_handles[i].raw_handle());
    return out;
}

// Hits are kept nearest first, equal distances in arrival order, and a full
// result keeps the eight nearest.
TEST(TQColliderResult, AddKeepsTheNearestEightInOrder)
{
    struct Case {
        const char* name;
        std::vector<float> distances; // hit i gets handle i + 1
        std::vector<int> handles;
    };
    const Case cases[] = {
        {"sorted on arrival", {3, 1, 2}, {2, 3, 1}},
        {"equal distances keep arrival order", {1, 1, 0.5f, 1}, {3, 1, 2, 4}},
        {"a ninth nearer hit displaces the farthest", {1, 2, 3, 4, 5, 6, 7, 8, 0.5f}, {9, 1, 2, 3, 4, 5, 6, 7}},
        {"a ninth hit that is not nearer is dropped", {1, 2, 3, 4, 5, 6, 7, 8, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        TQColliderResult r;
        r.init(vec3(1, 2, 3), vec3(0, 0, -2));
        for (size_t i = 0; i < c.distances.size(); i++)
            r.add(TQHandle((int)i + 1), c.distances[i], vec3(0, (float)i, 0));
        EXPECT_EQ(handlesOf(r), c.handles) << c.name;
        for (int i = 0; i < r.m_count; i++) {
            // Each hit's distance and normal travel with its handle.
            int hit = r.m_handles[i].raw_handle() - 1;
            EXPECT_EQ(r.m_positions[i], c.distances[hit]) << c.name;
            EXPECT_EQ(r.m_normals[i].y, (float)hit) << c.name;
        }
    }
    // A new cast starts empty with its own ray.
    TQColliderResult r;
    r.add(TQHandle(1), 1, vec3(0, 1, 0));
    r.init(vec3(4, 5, 6), vec3(1, 0, 0));
    EXPECT_EQ(r.m_count, 0);
    EXPECT_EQ(r.m_origin.x, 4);
    EXPECT_EQ(r.m_ray.x, 1);
}

} // namespace
