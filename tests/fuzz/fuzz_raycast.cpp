// Rays, masks, counts and boxes come from scripts and the editor. This casts
// fuzzed ones (any bits: zeros, not-a-number, infinities, huge counts) into a
// small fixed scene through the collider cast, the unit-cube query, the
// component query and editor picking. Outputs are allocated at exactly the
// room the call is given, so a write past it is a sanitizer report; a cast
// must keep at most 8 hits in ascending order.

#include "TQCollider.h"
#include "TQColliderResult.h"
#include "TQEntity.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQStringMap.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The scene's size: what a query can return at most.
constexpr int kColliders = 6;
constexpr int kMembers = 5; // type-14 members under the query entity

void fail(const char* what)
{
    fprintf(stderr, "fuzz_raycast: %s\n", what);
    abort();
}

// A generated mesh of these triangles, bounds from their corners.
TQHandle makeMesh(const std::vector<vec3>& corners)
{
    int index = TQMesh::allocSlot();
    TQMeshImp& e = TQMesh::s_entries[index];
    e.handle = TQHandle::alloc(TQMesh::TYPE, index);
    e.triangleCount = (int)corners.size() / 3;
    if (!corners.empty()) {
        e.triangleData = (vec3*)TQ_MALLOC(sizeof(vec3) * corners.size());
        memcpy((void*)e.triangleData, corners.data(), sizeof(vec3) * corners.size());
        e.mins = e.maxs = corners[0];
    }
    for (const vec3& c : corners) {
        e.mins = min(e.mins, c);
        e.maxs = max(e.maxs, c);
    }
    return e.handle;
}

TQHandle s_renderer_mesh[2][2]; // (renderer, mesh) pairs for the picking lookup
vec3 s_icon[4] = {vec3(-1, -1, 2), vec3(1, -1, 2), vec3(1, 1, 2), vec3(-1, 1, 2)};
TQHandle s_query_entity;

TQHandle meshOf(TQHandle renderer)
{
    for (auto& pair : s_renderer_mesh)
        if (pair[0] == renderer) return pair[1];
    return TQHandle::null;
}
const vec3* iconOf(TQHandle) { return s_icon; }
bool selectedOf(TQHandle) { return false; }

TQHandle member(TQHandle entity, int type)
{
    TQHandleDependencyPair pair;
    pair.init(type, 0);
    pair.setDependency(entity);
    return pair.self;
}

void buildScene()
{
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQMesh::init();
    TQCollider::init();
    TQEntity::s_lookups = {meshOf, iconOf, selectedOf, nullptr};

    TQHandle quad = makeMesh({vec3(-1, -1, 0), vec3(1, -1, 0), vec3(1, 1, 0), vec3(-1, -1, 0), vec3(1, 1, 0),
                              vec3(-1, 1, 0)});
    TQHandle wedge = makeMesh({vec3(0, 0, 0), vec3(2, 0, 0), vec3(0, 2, 1)});
    TQHandle empty = makeMesh({});
    const TQHandle meshes[kColliders] = {quad, wedge, empty, quad, wedge, TQHandle::null};
    const vec3 places[kColliders] = {vec3(0, 0, 0), vec3(3, 0, -2), vec3(0, 0, -4),
                                     vec3(0, 0, 0), vec3(-3, 1, 5), vec3(1, 1, 1)};
    const vec3 scales[kColliders] = {vec3(1), vec3(2, 1, 0.5f), vec3(1), vec3(0, 1, 1), vec3(1), vec3(1)};
    const int masks[kColliders] = {1, 2, 3, 0, 255, 1};
    for (int i = 0; i < kColliders; ++i) {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(places[i]);
        TQEntity(e).setScale(scales[i]); // a zero scale: a singular world matrix
        TQEntity(e).setEditorPriority(i % 3);
        TQEntity(e).setEditorDeferToParent(i == 4);
        TQHandle c = TQCollider::create(e);
        TQCollider(c).setMesh(meshes[i], false);
        TQCollider(c).setType(masks[i]);
        if (i < 2) s_renderer_mesh[i][0] = member(e, TQHandle::TYPE_MESH_RENDERER);
        if (i < 2) s_renderer_mesh[i][1] = meshes[i];
        if (i == 2) member(e, TQHandle::TYPE_GIZMO);
    }
    s_query_entity = TQEntity::create(TQEntity::getRoot());
    TQHandle sub = TQEntity::create(s_query_entity);
    for (int i = 0; i < kMembers; ++i) member(i % 2 ? sub : s_query_entity, 14);
    int rebuilt, concatenated, active;
    TQEntity::update(&rebuilt, &concatenated, &active);
    TQCollider::update();
}

// Reads the input as raw words; missing bytes read as zero.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i, ++at) w |= (uint32_t)(at < size ? data[at] : 0) << (8 * i);
        return w;
    }
    int integer() { return (int)word(); }
    float real()
    {
        uint32_t w = word();
        float f;
        memcpy(&f, &w, sizeof(f));
        return f;
    }
    vec3 v3()
    {
        float x = real(), y = real();
        return vec3(x, y, real());
    }
};

// Room for exactly `room` entries (none for room < 1), as the call is told.
template <typename T>
std::unique_ptr<T[]> room(int max, int most)
{
    int n = max < 1 ? 0 : (max < most ? max : most);
    return std::unique_ptr<T[]>(new T[(size_t)n]);
}

int clampRoom(int max, int most)
{
    return max < most ? max : most;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        buildScene();
        ready = true;
    }
    Input in{data, size};
    int mask = in.integer();
    vec3 origin = in.v3();
    vec3 ray = in.v3();
    int start = in.integer();
    int max = in.integer();
    mat4a box;
    for (int i = 0; i < 16; ++i) box.m[i] = in.real();

    TQCollider::s_last_first = start;
    TQColliderResult result;
    int coarse = -1, exact = -1;
    TQCollider::rayCast(mask, origin, ray, &result, &coarse, &exact);
    if (result.m_count < 0 || result.m_count > TQColliderResult::MAX_HITS) fail("hit count out of range");
    for (int i = 1; i < result.m_count; ++i)
        if (result.m_positions[i] < result.m_positions[i - 1]) fail("hits out of order");
    if (exact > coarse || coarse > kColliders) fail("counters out of range");
    int hint = TQCollider::s_last_first;
    if (hint < -1 || hint >= TQCollider::s_count) fail("start hint outside the table");

    // The query can answer at most every collider, so a larger max needs no
    // more room than that.
    int n = clampRoom(max, kColliders);
    auto colliders = room<TQHandle>(max, kColliders);
    auto meshes = room<TQHandle>(max, kColliders);
    auto matrices = room<mat4a>(max, kColliders);
    int found = TQCollider::unitMeshCast(mask, box, colliders.get(), meshes.get(), matrices.get(), max);
    if (found < 0 || found > (n < 0 ? 0 : n)) fail("unit-cube query count out of range");

    int m = clampRoom(max, kMembers);
    auto members = room<TQHandle>(max, kMembers);
    int listed = TQEntity(s_query_entity).getAllComponents(mask & 31, members.get(), max, (mask & 32) != 0);
    if (listed < 0 || listed > (m < 0 ? 0 : m)) fail("component query count out of range");

    TQHandle picked = TQEntity::editorRayCast(origin, ray);
    if (picked != TQHandle::null && (!picked.isValid() || picked.getType() != TQHandle::TYPE_ENTITY))
        fail("picking gave something that is not an entity");
    return 0;
}
