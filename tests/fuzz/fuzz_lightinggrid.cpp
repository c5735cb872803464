// Drives the probe-placement bake with fuzzed triangles and fuzzed
// candidate light: voxelising (non-finite, huge and degenerate corners
// included), the fill, the candidates and the search under a small budget.
// The probe-set text must follow its grammar ("x,y,z,r|" with "%f" numbers
// and a radius of 1 to 3, then "END") and the search must end within the
// budget it was given.

#include "TQBuilder.h"
#include "TQHandle.h"
#include "TQLightProbe.h"
#include "TQLightingGrid.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint8_t* g_data;
size_t g_size;

void fuzzedBake(int count, const vec3*, TQLightProbeCoeffs* out)
{
    for (int i = 0; i < count; i++)
        for (int k = 0; k < 27; k++)
            (&out[i].rgb[0][0])[k] = g_size ? (float)(int8_t)g_data[(i * 27 + k) % g_size] / 16.0f : 0.0f;
}

bool number(const char*& p)
{
    if (*p == '-') p++;
    if (!isdigit((unsigned char)*p)) return false;
    while (isdigit((unsigned char)*p)) p++;
    if (*p++ != '.') return false;
    for (int i = 0; i < 6; i++)
        if (!isdigit((unsigned char)*p++)) return false;
    return true;
}

bool isProbeSet(const char* p, int* probes)
{
    *probes = 0;
    while (strcmp(p, "END") != 0) {
        for (int i = 0; i < 3; i++)
            if (!number(p) || *p++ != ',') return false;
        if (p[0] < '1' || p[0] > '3' || strncmp(p + 1, ".000000|", 8) != 0) return false;
        p += 9;
        ++*probes;
    }
    return true;
}

[[noreturn]] void fault(const char* what, const char* text)
{
    fprintf(stderr, "fuzz_lightinggrid: %s: %s\n", what, text);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The bake's log and voxel dump would drown the fuzzer's own output.
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    // Each triangle: a form byte, then nine coordinates. Form 0 reads them
    // as raw floats; otherwise as signed bytes in eighths, which land in and
    // around the grid. The grid is smaller than the editor's (same offset):
    // the rules are the same and the runs many times faster.
    std::vector<vec3> points;
    size_t at = 0;
    while (points.size() < 3 * 64 && at < size) {
        uint8_t form = data[at++];
        size_t need = form == 0 ? 36 : 9;
        if (size - at < need) break;
        for (int i = 0; i < 9; i += 3) {
            float v[3];
            for (int k = 0; k < 3; k++) {
                if (form == 0) memcpy(&v[k], data + at + 4 * (i + k), 4);
                else v[k] = (float)(int8_t)data[at + i + k] / 8.0f + (k == 1 ? 2.0f : 6.0f);
            }
            points.emplace_back(v[0], v[1], v[2]);
        }
        at += need;
    }
    g_data = data;
    g_size = size;
    TQLightingGrid::s_autoGen = fuzzedBake;
    TQLightingGrid::s_searchBudget = 300;

    TQLightingGrid grid;
    grid.init(16, 8, 16, 0, vec3(2, 2, 2));
    mat4a identity;
    identity.identity();
    grid.insertTriangles(points.data(), (int)points.size() / 3, identity);
    grid.fillFromTop();
    TQStringBuilder out;
    out.initWithCapacity(64);
    grid.extractResults(&out);
    int probes;
    if (!isProbeSet(out.rawPointer(), &probes)) fault("text off its grammar", out.rawPointer());
    if (probes != 0 && (probes < 3 || probes > 256)) fault("probe count out of 3..256", out.rawPointer());
    const TQLightingGrid::SearchStats& s = TQLightingGrid::s_lastSearch;
    if (!s.exhaustive && s.scored > TQLightingGrid::s_searchBudget) fault("search past its budget", "");
    out.destroy();
    grid.destroy();
    return 0;
}
