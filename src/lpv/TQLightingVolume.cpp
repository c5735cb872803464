/*
 * Keeps the dense table of volumes and turns the active ones into the two point lists that the
 * propagation pass draws. create appends a record tied to an entity, setVolume gives it an asset,
 * and update drops dead records and settles the active flags. perFrameUpdateA relies on those
 * flags and on the entities' matrices, so update has to run before it. It places the entries in
 * the grid, skips those outside and refills the static arrays from the start.
 */
#include "lpv/TQLightingVolume.h"

#include "TQComponentTable.h"
#include "TQEntity.h"
#include "TQSplat.h"
#include "lpv/TQLPVAsset.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstring>

// The corner lies 3.5 cells below zero, so multiples of 0.5 fall on cell centres: 0 is at (0 +
// 1.75) / 0.5 = 3.5, the middle of cell 3.
const float TQLightingVolume::s_x = -1.75f;
const float TQLightingVolume::s_y = -1.75f;
const float TQLightingVolume::s_z = -1.75f;
const float TQLightingVolume::s_scale = 0.5f;
const int TQLightingVolume::s_width = 128;
const int TQLightingVolume::s_height = 64;
const int TQLightingVolume::s_depth = 128;

TQLightingVolumeImp TQLightingVolume::s_entries[TQLightingVolume::CAPACITY];
int TQLightingVolume::s_count;
TQLPVGeometryPoint TQLightingVolume::s_geometry_injects[TQLightingVolume::MAX_POINTS];
int TQLightingVolume::s_geometry_inject_count;
TQLPVInjectPoint TQLightingVolume::s_injects[TQLightingVolume::MAX_POINTS];
int TQLightingVolume::s_inject_count;

namespace {

// By the direction 0 to 5 of an entry: +x -x +y -y +z -z.
const vec3 kNormal[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
// An entry's face is the low side of its cell whichever way it looks. For x = 1 the plane is at
// 0.75, and the 0.01 along the normal samples at 0.76 for +x and 0.74 for -x.
const vec3 kHalfCellShift[6] = {{-1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, -1}};
// Light goes into the cell the face looks at: the entry's own for a positive direction, the one
// below for a negative.
const vec3 kCellShift[6] = {{0, 0, 0}, {-1, 0, 0}, {0, 0, 0}, {0, -1, 0}, {0, 0, 0}, {0, 0, -1}};
// The geometry texture holds x-, y- and z-facing blocks side by side.
const float kGeometryColumn[6] = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f};

// A world position's fractions across the grid; false when any lies
// outside [0, 1).
bool fractions(const vec3& p, vec3& f)
{
    // At x = 14.25 this is 16 / 64 = 0.25. A NaN fails the comparisons and counts as outside.
    f.x = (p.x - TQLightingVolume::s_x) / ((float)TQLightingVolume::s_width * TQLightingVolume::s_scale);
    f.y = (p.y - TQLightingVolume::s_y) / ((float)TQLightingVolume::s_height * TQLightingVolume::s_scale);
    f.z = (p.z - TQLightingVolume::s_z) / ((float)TQLightingVolume::s_depth * TQLightingVolume::s_scale);
    return f.x >= 0 && f.x < 1 && f.y >= 0 && f.y < 1 && f.z >= 0 && f.z < 1;
}

float snap(float t)
{
    // Halves round away from zero: 0.7 gives 0.5, 0.75 gives 1 and -0.75 gives -1.
    return std::round(t / TQLightingVolume::s_scale) * TQLightingVolume::s_scale;
}

} // namespace

float (*TQLightingVolume::s_splatAlloc)(const vec3&, const vec3&, float) = TQSplat::alloc;

TQLightingVolume::TQLightingVolume(TQHandle handle)
    : m_index(handle.resolveAs(TYPE, "Expecting a lighting volume handle"))
{
}

TQHandle TQLightingVolume::create(TQHandle entity)
{
    if (s_count >= CAPACITY) TQ_RAISE("Exceeded maximum LightingVolume entries");
    if (entity.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("Can only add lighting volumes to entities");
    // A stale entity would stay in the link and make every later update
    // raise; refuse it before anything changes.
    entity.refresh();
    int index = s_count++;
    TQLightingVolumeImp& e = s_entries[index];
    memset((void*)&e, 0, sizeof(e));
    e.link.init(TYPE, index);
    e.link.setDependency(entity);
    return e.link.self;
}

void TQLightingVolume::setVolume(TQHandle asset)
{
    // Building the facade is the type and liveness test. The asset has to outlive its use here:
    // update looks only for null, and the list pass raises on a stale handle.
    if (asset != TQHandle::null) (void)TQLPVAsset(asset);
    s_entries[m_index].asset = asset;
}

void TQLightingVolume::update()
{
    // Cleared first, so a volume that the callback does not reach stays inactive.
    for (int i = 0; i < s_count; i++) s_entries[i].active = false;
    TQComponentTable_update(s_entries, s_count, &TQLightingVolumeImp::link, TQComponentTable_nothing(),
                            [](TQLightingVolumeImp& e, int) { e.active = e.asset != TQHandle::null; });
}

const char* TQLightingVolume::check()
{
    if (s_count < 0 || s_count > CAPACITY) return "count out of range";
    return TQComponentTable_check(s_entries, s_count, &TQLightingVolumeImp::link);
}

void TQLightingVolume::perFrameUpdateA(int* geometryCount, int* lightCount)
{
    s_geometry_inject_count = 0;
    s_inject_count = 0;
    for (int j = 0; j < s_count; j++) {
        const TQLightingVolumeImp& volume = s_entries[j];
        if (!volume.active) continue;
        TQLPVAsset asset(volume.asset);
        // The grid's cells are 0.5: an asset of other cells does not fit it.
        if (asset.getScale() != s_scale) continue;
        const mat4a& world = TQEntity::s_matrix_acc[*volume.link.dependency];
        // Only the translation is used; turning or scaling the entity does not move the entries.
        vec3 snapped(snap(world.m[12]), snap(world.m[13]), snap(world.m[14]));
        vec3 base = asset.getOrigin() + snapped;
        float cell = asset.getScale();
        const TQLPVEntry* entries = asset.getEntries();
        for (int i = 0; i < asset.getCount(); i++) {
            const TQLPVEntry& e = entries[i];
            int dir = e.direction();
            vec3 p = vec3((float)e.x, (float)e.y, (float)e.z) * cell + base;
            vec3 f;
            if (!fractions(p, f)) continue;
            if (s_geometry_inject_count < MAX_POINTS) {
                TQLPVGeometryPoint& g = s_geometry_injects[s_geometry_inject_count++];
                g.u = 0.25f * f.x + kGeometryColumn[dir];
                g.v = f.z + f.y / (float)s_depth;
                g.r = e.r;
                g.g = e.g;
                g.b = e.b;
                g.a = 255;
            }
            if (!e.inject() || s_inject_count >= MAX_POINTS) continue;
            vec3 q = p + kCellShift[dir] * s_scale;
            // Tested before s_splatAlloc, so a point that is dropped takes no splat sample. The
            // shift can leave the grid: an entry in cell 0 facing -x would light cell -1.
            if (!fractions(q, f)) continue;
            vec3 at = p + kHalfCellShift[dir] * (0.5f * cell) + kNormal[dir] * 0.01f;
            TQLPVInjectPoint& l = s_injects[s_inject_count++];
            l.u = f.x;
            l.v = f.z + f.y / (float)s_depth;
            l.splat = s_splatAlloc(at, kNormal[dir], 0.0f);
            l.nx = (int8_t)(kNormal[dir].x * 127.0f);
            l.ny = (int8_t)(kNormal[dir].y * 127.0f);
            l.nz = (int8_t)(kNormal[dir].z * 127.0f);
            l.pad0 = 0;
            l.r = e.r;
            l.g = e.g;
            l.b = e.b;
            l.pad1 = 0;
        }
    }
    *geometryCount = s_geometry_inject_count;
    *lightCount = s_inject_count;
}
