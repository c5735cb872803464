// The editor's probe-placement bake over a test level of three rooms in the
// editor's grid (32 x 16 x 32 voxels from (-2, -2, -2)): voxelising, the
// fill, the candidates and the search, timed whole. The candidates' light is
// made up (each room its own colour, brightening towards its middle), so
// the time is the bake's own and not the renders of the light probes.
//
//   tqlightinggridbench [--repeat N] [--markdown FILE]

#include "TQBenchSupport.h"

#include "TQBuilder.h"
#include "TQLightProbe.h"
#include "TQLightingGrid.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int g_candidates;

void madeUpLight(int count, const vec3* positions, TQLightProbeCoeffs* out)
{
    g_candidates = count;
    for (int i = 0; i < count; i++) {
        const vec3& p = positions[i];
        int room = (int)std::floor((p.x - 1.0f) / 9.0f);
        float centre = (float)room * 9.0f + 5.0f;
        float bright = 1.0f / (1.0f + std::fabs(p.x - centre) + std::fabs(p.z - 6.0f) * 0.5f + p.y * 0.25f);
        for (int k = 0; k < 9; k++)
            for (int c = 0; c < 3; c++)
                out[i].rgb[k][c] = bright * (float)(1 + (room + c) % 3) / (float)(1 + k);
    }
}

void quad(std::vector<vec3>& t, vec3 a, vec3 b, vec3 c, vec3 d)
{
    t.insert(t.end(), {a, b, c, a, c, d});
}

// Three rooms of 8 x 8 side by side along x, floors rising a unit across,
// walls 4 high leaning a tenth, the walls between them with doorways.
std::vector<vec3> level()
{
    std::vector<vec3> t;
    for (int r = 0; r < 3; r++) {
        float x0 = 1.0f + 9.0f * (float)r, x1 = x0 + 8.0f, z0 = 2.0f, z1 = 10.0f;
        quad(t, {x0, 0, z0}, {x1, 0, z0}, {x1, 1, z1}, {x0, 1, z1});
        quad(t, {x0, 0, z0}, {x1, 0, z0}, {x1, 4, z0 - 0.4f}, {x0, 4, z0 - 0.4f});
        quad(t, {x0, 0, z1}, {x1, 0, z1}, {x1, 4, z1 + 0.4f}, {x0, 4, z1 + 0.4f});
        quad(t, {x0, 0, z0}, {x0, 0, 5}, {x0, 4, 5}, {x0, 4, z0});
        quad(t, {x0, 0, 7}, {x0, 0, z1}, {x0, 4, z1}, {x0, 4, 7});
        if (r == 2) quad(t, {x1, 0, z0}, {x1, 0, z1}, {x1, 4, z1}, {x1, 4, z0});
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 3;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqlightinggridbench [--repeat N] [--markdown FILE]", repeat, markdown))
        return 2;
    TQLightingGrid::s_autoGen = madeUpLight;
    std::vector<vec3> triangles = level();
    mat4a identity;
    identity.identity();

    double best = 1e30;
    std::string text;
    TQLightingGrid::SearchStats stats{};
    for (int run = 0; run < repeat; run++) {
        // The bake's log and voxel dump are not what is measured.
        fflush(stdout);
        int saved = dup(1), null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        double start = tqBenchNow();
        TQLightingGrid grid;
        grid.init(32, 16, 32, 0, vec3(2, 2, 2));
        memset(grid.voxels, 0, 32 * 16 * 32 * sizeof(uint16_t));
        grid.insertTriangles(triangles.data(), (int)triangles.size() / 3, identity);
        grid.fillFromTop();
        TQStringBuilder out;
        out.initWithCapacity(4096);
        grid.extractResults(&out);
        double seconds = tqBenchNow() - start;
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(null);
        if (seconds < best) best = seconds;
        text = out.rawPointer();
        stats = TQLightingGrid::s_lastSearch;
        out.destroy();
        grid.destroy();
    }
    int probes = 0;
    for (char c : text) probes += c == '|';

    char report[2048];
    snprintf(report, sizeof(report),
             "# Probe-placement bake\n\n"
             "The editor's grid over three rooms (%d triangles), made-up light, best of %d.\n\n"
             "| candidates | configurations scored | search | probes chosen | seconds |\n|---|---|---|---|---|\n"
             "| %d | %lld | %s | %d | %.3f |\n",
             (int)triangles.size() / 3, repeat, g_candidates, (long long)stats.scored,
             stats.exhaustive ? "exhaustive" : "bounded descent", probes, best);
    fputs(report, stdout);
    if (!markdown.empty()) {
        if (FILE* f = fopen(markdown.c_str(), "w")) {
            fputs(report, f);
            fclose(f);
        }
    }
    return 0;
}
