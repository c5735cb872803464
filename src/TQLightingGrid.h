#pragma once

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

class TQMesh;
struct TQLightProbeCoeffs;
struct TQStringBuilder;

// The editor's probe-placement bake. The level's geometry is voxelised into
// a coarse grid of one-unit voxels, the empty space reachable from the top
// of the grid is flood-filled, every reached voxel with solid or unreached
// space beside or below it becomes a candidate, each candidate's light is
// baked, and a search picks the probes (each candidate off, or on with a
// radius of 1, 2 or 3) whose blended light best reproduces every
// candidate's own light at the lowest probe count. The result is a short
// text: "x,y,z,radius|" per probe, in candidate order, then "END".
//
// A grid lives for one bake: init, gather, extractResults, destroy. Main
// thread only; the bake renders through the frame pipeline.
//
// Search: with at most EXHAUSTIVE_MAX candidates every configuration is
// scored, in counter order (candidate 0's digit changing fastest), the first
// of equal scores winning. With more, a deterministic descent changes one
// candidate's digit at a time, keeping a change only when it lowers the
// score, until a whole pass over the candidates changes nothing or
// s_searchBudget configurations have been scored.
class TQLightingGrid {
public:
    enum : uint16_t { EMPTY = 0, SOLID = 1, REACHED = 2, CANDIDATE = 9 };
    static constexpr int EXHAUSTIVE_MAX = 8;
    static constexpr int64_t SEARCH_BUDGET = 250000;
    static constexpr int MIN_PROBES = 3;
    static constexpr int MAX_PROBES = 256;

    // The candidates' light; TQLightProbe::autoGen unless a test replaces it.
    static void (*s_autoGen)(int count, const vec3* positions, TQLightProbeCoeffs* out);
    // Configurations the bounded search may score.
    static int64_t s_searchBudget;

    struct SearchStats {
        int64_t scored;  // configurations scored
        bool exhaustive; // every configuration was scored
    };
    // What the last extractResults' search did.
    static SearchStats s_lastSearch;

    int32_t width, height, depth;
    vec3 offset; // voxel = world + offset
    int32_t spare;
    uint16_t* voxels; // x + width * (y + height * z)

    TQLightingGrid();
    void init(int width, int height, int depth, int spare, vec3 offset);
    void destroy();
    // No bounds check: callers check.
    uint16_t* getVoxel(int x, int y, int z) { return &voxels[x + width * (y + height * z)]; }
    bool inside(int x, int y, int z) const
    {
        return x >= 0 && y >= 0 && z >= 0 && x < width && y < height && z < depth;
    }

    // Clears the grid, voxelises the level geometry of the scene from the
    // root entity and fills from the top.
    void gather();
    // Finds, bakes and chooses the probes; appends the probe-set text.
    void extractResults(TQStringBuilder* out);

    // The walk below an entity: its level-geometry mesh is inserted with the
    // entity's world matrix, its child entities walked.
    void gather(TQHandle entity, const mat4a& parent);
    void insertMesh(TQMesh& mesh, const mat4a& world);
    // Marks solid every voxel within one unit of a triangle's plane inside
    // its rounded bounds; three points per triangle. Degenerate and
    // non-finite triangles mark nothing.
    void insertTriangles(const vec3* points, int triangleCount, const mat4a& world);
    // The second half of gather: a start voxel (the top row's middle) that
    // is empty is marked reached and filled from.
    void fillFromTop();
    void floodFill(int x, int y, int z);
    // True when a voxel of rows y down to max(y - depth, 0), within range of
    // x and z, is empty and unreached or solid.
    bool hasFloor(int x, int y, int z, int range, int depth);

    // The configuration search over n candidates: writes the chosen digit
    // of each (0 no probe, 1 to 3 the radius) to `best` and returns its
    // score, or -1 when no configuration of 3 to 256 probes exists.
    static double search(int n, const vec3* positions, const TQLightProbeCoeffs* coeffs, int8_t* best,
                         SearchStats* stats);
    // The text of a chosen configuration.
    static int appendProbeSet(TQStringBuilder* out, int n, const vec3* positions, const int8_t* digits);
};
