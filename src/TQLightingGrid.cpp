/*
 * Voxelises the level's geometry and chooses a small set of light probes for the space that can be
 * reached inside it. gather clears the voxels, walks the entity tree marking cells near triangles
 * as SOLID, then floods from the top centre to mark open cells REACHED. extractResults depends on
 * those marks: it turns reached cells that pass hasFloor into candidates, fetches their SH
 * coefficients through s_autoGen, and has search give each one a radius from 0 (unused) to 3. The
 * chosen probes are written as text. The voxel array is the state shared between these steps, so
 * init must come first and gather must precede extractResults.
 */
#include "TQLightingGrid.h"

#include "TQBuilder.h"
#include "TQEntity.h"
#include "TQLightProbe.h"
#include "TQMaterial.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// extractResults bakes through this pointer, so another source of coefficients can be plugged in
// without touching the search. It is static and therefore shared by every grid.
void (*TQLightingGrid::s_autoGen)(int, const vec3*, TQLightProbeCoeffs*) = TQLightProbe::autoGen;
// Counted in scored configurations, not time, so a result does not depend on machine speed. Only
// the descent obeys it; the exhaustive search runs to its end.
int64_t TQLightingGrid::s_searchBudget = TQLightingGrid::SEARCH_BUDGET;
TQLightingGrid::SearchStats TQLightingGrid::s_lastSearch;

struct TQLightingGridVoxelCoord {
    int32_t x, y, z;
    TQLightingGridVoxelCoord* next;
};

namespace {

bool finite(const vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A rounded bound as a loop integer, clamped to [lo, hi] first so that huge
// and infinite coordinates convert safely.
int bound(float v, int lo, int hi)
{
    // Both tests are negated so that NaN, which fails every comparison, returns lo instead of
    // reaching the integer cast. With limits 0 and 10, 7.5 gives 8 and infinity gives 10.
    float r = std::round(v);
    if (!(r > (float)lo)) return lo;
    if (!(r < (float)hi)) return hi;
    return (int)r;
}

// The flood fill's queue; whatever is left in it is freed when a step raises.
struct FillQueue {
    // Both are null when the queue is empty. Nodes belong to the queue until floodFill unlinks and
    // frees them.
    TQLightingGridVoxelCoord* head = nullptr;
    TQLightingGridVoxelCoord* tail = nullptr;

    void push(int x, int y, int z)
    {
        auto* node = (TQLightingGridVoxelCoord*)TQ_MALLOC(sizeof(TQLightingGridVoxelCoord));
        node->x = x;
        node->y = y;
        node->z = z;
        node->next = nullptr;
        if (tail) tail->next = node;
        else head = node;
        tail = node;
    }
    ~FillQueue()
    {
        while (head) {
            TQLightingGridVoxelCoord* next = head->next;
            TQ_FREE(head);
            head = next;
        }
    }
};

float squaredLength(const vec3& v)
{
    return dot(v, v);
}

// One candidate's error against a blend: the 9 squared lengths summed in
// float; a total of 0 divides by 1, so an uncovered candidate adds |C|^2.
float blendError(const TQLightProbeCoeffs& c, const float (*acc)[3], float total)
{
    if (total == 0.0f) total = 1.0f;
    float sum = 0.0f;
    for (int k = 0; k < 9; k++) {
        vec3 d(c.rgb[k][0] - acc[k][0] / total, c.rgb[k][1] - acc[k][1] / total, c.rgb[k][2] - acc[k][2] / total);
        sum += squaredLength(d);
    }
    return sum;
}

// Every configuration in counter order: digit 0 changes fastest, from 1 up
// to 4^n - 1; the first of equal scores stays.
double searchExhaustive(int n, const vec3* pos, const TQLightProbeCoeffs* coeffs, int8_t* best,
                        TQLightingGrid::SearchStats* stats)
{
    // Each digit is a candidate's radius, 0 meaning no probe, so three candidates give 63
    // configurations to step through. acc holds 27 weighted sums per candidate, and total the
    // weights they are divided by.
    std::vector<int8_t> digits(n, 0);
    std::vector<float> acc((size_t)n * 27);
    std::vector<float> total(n);
    double bestScore = -1;
    for (;;) {
        // Counts in base 4 with carry: {3,0,0} becomes {0,1,0}. When the carry runs past the last
        // digit every configuration has been visited. The all-zero one is never tried.
        int k = 0;
        while (++digits[k] > 3) {
            digits[k] = 0;
            if (++k == n) return bestScore;
        }
        int count = 0;
        for (int i = 0; i < n; i++) count += digits[i] > 0;
        // Rejected before scoring, so stats counts eligible configurations only. If none is
        // eligible, best stays as the caller left it and the result is -1.
        if (count < TQLightingGrid::MIN_PROBES || count > TQLightingGrid::MAX_PROBES) continue;

        stats->scored++;
        std::fill(acc.begin(), acc.end(), 0.0f);
        std::fill(total.begin(), total.end(), 0.0f);
        // The order of summation affects float rounding, so reversing this loop could change which
        // of two nearly equal configurations wins.
        for (int p = n - 1; p >= 0; p--) {
            int r = digits[p];
            if (r == 0) continue;
            for (int q = 0; q < n; q++) {
                vec3 d = pos[p] - pos[q];
                float d2 = squaredLength(d);
                if (d2 > (float)(r * r)) continue;
                // The weight falls linearly from 1 at the probe to 0 at its radius: with r = 2, a
                // candidate 1 unit away gets 0.5.
                float w = p == q ? 1.0f : (float)(1.0 - std::sqrt((double)d2) / r);
                float* a = &acc[(size_t)q * 27];
                for (int c = 0; c < 27; c++) a[c] += w * (&coeffs[p].rgb[0][0])[c];
                total[q] += w;
            }
        }
        // Each probe costs 5, so an extra one pays only when it lowers the summed squared error by
        // more than 5.
        double score = 5.0 * count;
        for (int q = 0; q < n; q++)
            score += blendError(coeffs[q], (const float(*)[3]) & acc[(size_t)q * 27], total[q]);
        if (bestScore < 0 || bestScore > score) {
            bestScore = score;
            memcpy(best, digits.data(), (size_t)n);
        }
    }
}

// The bounded search: one digit changed at a time, each change scored from
// the candidates within radius 3 of the changed one (double accumulators),
// a change kept only when it lowers the score, the first of equal lowest
// changes winning. Ends after a pass that changes nothing or when the
// budget of scored configurations is spent.
class Descent {
public:
    // Starts with no probes, hence zero sums. The coefficients are borrowed and must outlive this
    // object; the positions are read only here.
    Descent(int n, const vec3* pos, const TQLightProbeCoeffs* coeffs)
        : m_n(n), m_coeffs(coeffs), m_digits(n, 0), m_acc((size_t)n * 27, 0.0), m_total(n, 0.0), m_err(n),
          m_first(n + 1)
    {
        // Neighbours within 3 units, found along candidates sorted by x.
        std::vector<int> order(n);
        for (int i = 0; i < n; i++) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return pos[a].x < pos[b].x; });
        std::vector<std::vector<Near>> near(n);
        for (int i = 0; i < n; i++) {
            int p = order[i];
            // An x gap above 3 already puts a pair beyond the largest radius, so the scan can stop
            // there. Each pair is met once, from its earlier member in sorted order, and entered
            // in both lists; a candidate is also its own neighbour at distance 0.
            for (int j = i; j < n && pos[order[j]].x - pos[p].x <= 3.0f; j++) {
                int q = order[j];
                float d2 = squaredLength(pos[p] - pos[q]);
                if (d2 > 9.0f) continue;
                double d = p == q ? 0.0 : std::sqrt((double)d2);
                near[p].push_back({q, d});
                if (q != p) near[q].push_back({p, d});
            }
        }
        // Flattens the lists into one array: p's neighbours are m_near[m_first[p]] up to, but not
        // including, m_near[m_first[p + 1]]. The extra last entry closes the final range.
        for (int p = 0; p < n; p++) {
            m_first[p] = (int)m_near.size();
            m_near.insert(m_near.end(), near[p].begin(), near[p].end());
        }
        m_first[n] = (int)m_near.size();
        // With nothing covered, each starting error is the candidate's own squared coefficient
        // length.
        for (int q = 0; q < n; q++) m_err[q] = error(q, &m_acc[(size_t)q * 27], 0.0);
    }

    double run(int8_t* best, TQLightingGrid::SearchStats* stats, int64_t budget)
    {
        // The score is summed in full once and afterwards only adjusted by the deltas from change.
        double score = 0;
        for (double e : m_err) score += e;
        double bestScore = -1;
        bool changed = true;
        while (changed && stats->scored < budget) {
            changed = false;
            for (int p = 0; p < m_n && stats->scored < budget; p++) {
                int choice = m_digits[p];
                // Starting at 0 means that only a strict improvement is taken, so the score falls
                // with each kept change and the passes cannot cycle.
                double lowest = 0;
                for (int r = 0; r <= 3 && stats->scored < budget; r++) {
                    if (r == m_digits[p]) continue;
                    int count = m_count + (r > 0) - (m_digits[p] > 0);
                    if (count > TQLightingGrid::MAX_PROBES) continue;
                    stats->scored++;
                    double delta = change(p, r, false);
                    if (delta < lowest) {
                        lowest = delta;
                        choice = r;
                    }
                }
                if (choice == m_digits[p]) continue;
                score += change(p, choice, true);
                changed = true;
                // Configurations below the minimum count may be passed through on the way, but are
                // not recorded as results.
                if (m_count >= TQLightingGrid::MIN_PROBES && (bestScore < 0 || score < bestScore)) {
                    bestScore = score;
                    memcpy(best, m_digits.data(), (size_t)m_n);
                }
            }
        }
        if (bestScore >= 0) return bestScore;
        // Too few probes ever paid for themselves: the cheapest completion to
        // the minimum count, candidates taken in order once the budget is out.
        while (m_count < TQLightingGrid::MIN_PROBES) {
            // The first unused candidate at radius 1 is the fallback when no budget is left to
            // score choices. This relies on n being at least MIN_PROBES, which search checks;
            // otherwise pick could stay -1.
            int pick = -1, radius = 1;
            double lowest = 0;
            bool scoredOne = false;
            for (int p = 0; p < m_n; p++) {
                if (m_digits[p] > 0) continue;
                if (pick < 0) pick = p;
                for (int r = 1; r <= 3 && stats->scored < budget; r++) {
                    stats->scored++;
                    double delta = change(p, r, false);
                    // The first scored option is accepted even when it raises the score, because a
                    // probe has to be added here whatever it costs.
                    if (!scoredOne || delta < lowest) {
                        scoredOne = true;
                        lowest = delta;
                        pick = p;
                        radius = r;
                    }
                }
            }
            score += change(pick, radius, true);
        }
        memcpy(best, m_digits.data(), (size_t)m_n);
        return score;
    }

private:
    struct Near {
        int q;
        double distance;
    };

    double error(int q, const double* acc, double total) const
    {
        // Adding and later subtracting weights can leave a tiny rounding residue instead of 0.
        // Dividing by it would blow up the blend, so such a candidate counts as uncovered.
        if (std::fabs(total) < 1e-9) total = 1.0;
        const float* c = &m_coeffs[q].rgb[0][0];
        double sum = 0;
        for (int k = 0; k < 27; k++) {
            double d = c[k] - acc[k] / total;
            sum += d * d;
        }
        return sum;
    }

    static double weight(int r, double distance) { return r > 0 && distance <= r ? 1.0 - distance / r : 0.0; }

    // The score's change when p's digit becomes r; applied when `apply`.
    double change(int p, int r, bool apply)
    {
        // Only p's neighbours within 3 units can be affected by its old or new radius, so the cost
        // depends on the neighbourhood and not on n.
        int old = m_digits[p];
        // Going from 0 to 2 adds 5, from 2 to 3 adds nothing, and from 3 to 0 gives 5 back.
        double delta = 5.0 * ((r > 0) - (old > 0));
        const float* cp = &m_coeffs[p].rgb[0][0];
        double acc[27];
        for (int i = m_first[p]; i < m_first[p + 1]; i++) {
            const Near& nb = m_near[i];
            double dw = weight(r, nb.distance) - weight(old, nb.distance);
            if (dw == 0) continue;
            // A trial writes to the scratch array and leaves the state untouched. When applying, a
            // and from are the same memory, which works because each element is read before it is
            // overwritten.
            double* a = apply ? &m_acc[(size_t)nb.q * 27] : acc;
            const double* from = &m_acc[(size_t)nb.q * 27];
            for (int k = 0; k < 27; k++) a[k] = from[k] + dw * cp[k];
            double total = m_total[nb.q] + dw;
            double err = error(nb.q, a, total);
            // The cached error must still be the old one here, so it is replaced only afterwards.
            delta += err - m_err[nb.q];
            if (apply) {
                m_total[nb.q] = total;
                m_err[nb.q] = err;
            }
        }
        if (apply) {
            m_digits[p] = (int8_t)r;
            m_count += (r > 0) - (old > 0);
        }
        return delta;
    }

    int m_n;
    const TQLightProbeCoeffs* m_coeffs;
    std::vector<int8_t> m_digits;
    // Per candidate: 27 weighted coefficient sums, the sum of weights, and the resulting error.
    // All three must match m_digits between calls; change with apply set keeps them in step.
    std::vector<double> m_acc, m_total, m_err;
    std::vector<int> m_first;
    std::vector<Near> m_near;
    // Number of nonzero digits.
    int m_count = 0;
};

} // namespace

TQLightingGrid::TQLightingGrid() : width(0), height(0), depth(0), offset(0, 0, 0), spare(0), voxels(nullptr) {}

// One voxel is one world unit; o is added to world positions to get grid coordinates. The previous
// array is not freed here, so call destroy before initialising again.
void TQLightingGrid::init(int w, int h, int d, int s, vec3 o)
{
    width = w;
    height = h;
    depth = d;
    spare = s;
    offset = o;
    // The cast comes first so that the whole product is computed in 64 bits.
    voxels = (uint16_t*)TQ_MALLOC((uint64_t)w * h * d * sizeof(uint16_t));
    memset(voxels, 0, (size_t)w * h * d * sizeof(uint16_t));
}

void TQLightingGrid::destroy()
{
    if (voxels) TQ_FREE(voxels);
    // Clearing the pointer makes a second destroy do nothing.
    voxels = nullptr;
}

// ---------------------------------------------------------------------------
// Voxelising and filling

void TQLightingGrid::gather()
{
    // Drops the marks of an earlier run, including candidates. Geometry has to be inserted before
    // the fill, or the flood would pass through walls.
    memset(voxels, 0, (size_t)width * height * depth * sizeof(uint16_t));
    mat4a identity;
    identity.identity();
    gather(TQEntity::getRoot(), identity);
    fillFromTop();
}

void TQLightingGrid::fillFromTop()
{
    printf("GATHER 2\n");
    // In a 10 x 20 x 10 grid the seed is (5, 19, 5). If that cell is solid nothing is reached, and
    // extractResults will find no candidates.
    int x = width / 2, y = height - 1, z = depth / 2;
    if (inside(x, y, z) && *getVoxel(x, y, z) == EMPTY) {
        *getVoxel(x, y, z) = REACHED;
        floodFill(x, y, z);
    }
    printf("GATHER 3\n");
}

void TQLightingGrid::gather(TQHandle entity, const mat4a& parent)
{
    int slot = *entity;
    // Children receive this matrix as their parent, so transforms accumulate down the tree. An
    // inactive child is skipped together with its whole subtree.
    mat4a world = parent * TQEntity::s_matrix[slot];
    TQHandle mesh;
    bool level = false;
    for (auto* node = TQEntity::s_components[slot].getHead(); node; node = node->next) {
        TQHandle h = node->value;
        if (!h.isActive()) continue;
        switch (h.getType()) {
        case TQHandle::TYPE_ENTITY: gather(h, world); break;
        case TQHandle::TYPE_MESH_RENDERER: {
            TQHandle m = TQMeshRenderer(h).getMesh();
            // With several renderers the last one that has a mesh wins.
            if (m != TQHandle::null) mesh = m;
            break;
        }
        case TQHandle::TYPE_MATERIAL: {
            int layer = TQMaterial(h).getLayer();
            if (layer == 1 || layer == 2) level = true;
            break;
        }
        default: break;
        }
    }
    // Decided after the loop because the material may come after the renderer in the component
    // list.
    if (mesh != TQHandle::null && level) {
        TQMesh m(mesh);
        insertMesh(m, world);
    }
}

void TQLightingGrid::insertMesh(TQMesh& mesh, const mat4a& world)
{
    insertTriangles(mesh.getTriangleData(), mesh.getTriangleCount(), world);
}

void TQLightingGrid::insertTriangles(const vec3* points, int triangleCount, const mat4a& world)
{
    for (int t = 0; t < triangleCount; t++) {
        vec3 a = offset + world * points[3 * t];
        vec3 b = offset + world * points[3 * t + 1];
        vec3 c = offset + world * points[3 * t + 2];
        vec3 n = normalize(cross(b - a, c - a));
        // A zero-area or non-finite triangle has no plane to test against.
        if (!finite(n) || !finite(a) || !finite(b) || !finite(c) || squaredLength(n) == 0.0f) continue;
        // Moves the triangle slightly behind its face, which settles rounding ties: a wall at x =
        // 2.5 facing +x becomes 2.49 and lands in column 2, not 3.
        a = a - 0.01f * n;
        b = b - 0.01f * n;
        c = c - 0.01f * n;
        float d = -dot(n, a);
        // The x range includes its upper end, y and z do not; clamped to
        // the grid so a huge triangle walks only the voxels there are.
        int x0 = bound(std::min({a.x, b.x, c.x}), 0, width), x1 = bound(std::max({a.x, b.x, c.x}), -1, width - 1);
        // A range from 1.6 to 5.2 covers rows 2, 3 and 4. A triangle wholly outside the grid
        // clamps to equal bounds, so the loops do not run.
        int y0 = bound(std::min({a.y, b.y, c.y}), 0, height), y1 = bound(std::max({a.y, b.y, c.y}), 0, height);
        int z0 = bound(std::min({a.z, b.z, c.z}), 0, depth), z1 = bound(std::max({a.z, b.z, c.z}), 0, depth);
        for (int z = z0; z < z1; z++)
            for (int y = y0; y < y1; y++)
                for (int x = x0; x <= x1; x++) {
                    // n has unit length, so s is the signed distance to the plane in voxels. Only
                    // the bounding box and this distance are tested, not the triangle's edges.
                    float s = dot(n, vec3((float)x, (float)y, (float)z)) + d;
                    if (s >= -1.0f && s <= 1.0f) *getVoxel(x, y, z) = SOLID;
                }
    }
}

// The caller marks the starting cell. Cells are marked when queued, not when taken out, so none
// enters the queue twice.
void TQLightingGrid::floodFill(int x, int y, int z)
{
    static const int steps[6][3] = {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    FillQueue queue;
    queue.push(x, y, z);
    while (queue.head) {
        TQLightingGridVoxelCoord* at = queue.head;
        // Only the six face neighbours are followed, so the fill does not slip diagonally between
        // solid cells.
        for (const int* s : steps) {
            int nx = at->x + s[0], ny = at->y + s[1], nz = at->z + s[2];
            if (!inside(nx, ny, nz) || *getVoxel(nx, ny, nz) != EMPTY) continue;
            *getVoxel(nx, ny, nz) = REACHED;
            queue.push(nx, ny, nz);
        }
        // The node stays at the head until its neighbours are queued, so the queue's destructor
        // also frees it if a push raises.
        queue.head = at->next;
        if (!queue.head) queue.tail = nullptr;
        TQ_FREE(at);
    }
}

// Meaningful only after the fill, when an EMPTY cell is one the flood could not reach and so
// counts as floor like a SOLID one. With range 1 and below 2 it looks at up to 27 cells, from row
// y down to y - 2; cells outside the grid are ignored.
bool TQLightingGrid::hasFloor(int x, int y, int z, int range, int below)
{
    int bottom = std::max(y - below, 0);
    for (int row = y; row >= bottom; row--)
        for (int dz = -range; dz <= range; dz++)
            for (int dx = -range; dx <= range; dx++) {
                if (!inside(x + dx, row, z + dz)) continue;
                uint16_t v = *getVoxel(x + dx, row, z + dz);
                if (v == EMPTY || v == SOLID) return true;
            }
    return false;
}

// ---------------------------------------------------------------------------
// Candidates, bake and search

double TQLightingGrid::search(int n, const vec3* positions, const TQLightProbeCoeffs* coeffs, int8_t* best,
                              SearchStats* stats)
{
    stats->scored = 0;
    stats->exhaustive = n <= EXHAUSTIVE_MAX;
    // Cleared up front so that too few candidates yield an empty selection along with the -1.
    memset(best, 0, (size_t)(n > 0 ? n : 0));
    if (n < MIN_PROBES) return -1;
    if (stats->exhaustive) return searchExhaustive(n, positions, coeffs, best, stats);
    Descent descent(n, positions, coeffs);
    return descent.run(best, stats, s_searchBudget);
}

// Writes x,y,z,radius| for each chosen candidate and closes with END, which is all that appears
// when none is chosen. Returns the number written.
int TQLightingGrid::appendProbeSet(TQStringBuilder* out, int n, const vec3* positions, const int8_t* digits)
{
    int written = 0;
    for (int i = 0; i < n; i++) {
        if (digits[i] <= 0) continue;
        out->appendFloat(positions[i].x);
        out->appendString(",");
        out->appendFloat(positions[i].y);
        out->appendString(",");
        out->appendFloat(positions[i].z);
        out->appendString(",");
        out->appendFloat((float)digits[i]);
        out->appendString("|");
        written++;
    }
    out->appendString("END");
    return written;
}

// Consumes the REACHED marks: a second call without a new gather finds no candidates and writes
// only END.
void TQLightingGrid::extractResults(TQStringBuilder* out)
{
    printf("extract results\n");
    TQDataBuilder positions;
    positions.initWithCapacity(4000);
    // Freed however the bake ends: autoGen renders and may raise.
    struct Buffers {
        TQDataBuilder* positions;
        TQLightProbeCoeffs* coeffs = nullptr;
        int8_t* digits = nullptr;
        ~Buffers()
        {
            positions->destroy();
            if (coeffs) TQ_FREE(coeffs);
            if (digits) TQ_FREE(digits);
        }
    } buffers{&positions};

    // This scan order fixes the candidates' indices, and with them which of equal scores wins in
    // search. Marking cells on the way does not disturb later hasFloor tests, since CANDIDATE and
    // REACHED both count as no floor.
    for (int z = 0; z < depth; z++)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                if (*getVoxel(x, y, z) != REACHED || !hasFloor(x, y, z, 1, 2)) continue;
                *getVoxel(x, y, z) = CANDIDATE;
                // Undoes the offset added in insertTriangles: with offset (10, 0, 10), voxel (12,
                // 3, 10) lies at world (2, 3, 0).
                vec3 p((float)x - offset.x, (float)y - offset.y, (float)z - offset.z);
                positions.append(&p, sizeof(p));
            }
    // length is in bytes. The pointer is taken after the last append and is used until the buffers
    // are released on return.
    int n = positions.length / (int)sizeof(vec3);
    const vec3* pos = (const vec3*)positions.rawPointer();

    printf("Creating light probes\n");
    int written = 0;
    buffers.coeffs = (TQLightProbeCoeffs*)TQ_MALLOC(sizeof(TQLightProbeCoeffs) * (uint64_t)(n > 0 ? n : 1));
    buffers.digits = (int8_t*)TQ_MALLOC((uint64_t)(n > 0 ? n : 1));
    if (n > 0) {
        memset(buffers.coeffs, 0, sizeof(TQLightProbeCoeffs) * (size_t)n);
        s_autoGen(n, pos, buffers.coeffs);
    }
    printf("generated all sh coeff (probe-count: %d)\n", n);
    // The returned score is not needed: on -1 the digits are all 0 and the set comes out empty.
    search(n, pos, buffers.coeffs, buffers.digits, &s_lastSearch);
    printf("running though permutations of %d\n", n);
    written = appendProbeSet(out, n, pos, buffers.digits);

    printf("SLICES ");
    // Prints one horizontal layer per y, with a line for each z.
    for (int y = 0; y < height; y++) {
        printf("slice %d\n", y);
        for (int z = 0; z < depth; z++) {
            for (int x = 0; x < width; x++) printf("%d ", *getVoxel(x, y, z));
            printf("\n");
        }
    }
    printf("TOTAL PROBES %d\n", written);
}
