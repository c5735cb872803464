// The lighting volume's list pass over one volume of 65,536 entries (every
// other one a light source), against a plain loop making the same geometry
// and light points from the same entries in the same run. The splat
// samples are left out of both (a stand-in giving address 0).
//
//   tqlightingvolumebench [--repeat N] [--markdown FILE]

#include "TQBenchSupport.h"

#include "TQEntity.h"
#include "TQHandle.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "lpv/TQLPVAsset.h"
#include "lpv/TQLightingVolume.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// This is 64 x 32 x 32, so assetBytes fills each cell exactly once. It also sizes the two arrays
// below: plainLoop writes at most one geometry and one light point per entry, so neither array can
// overflow.
constexpr int kEntries = 65536;

void put(std::vector<char>& out, const void* p, size_t n)
{
    out.insert(out.end(), (const char*)p, (const char*)p + n);
}

// An asset of 64 x 32 x 32 cells from the grid's corner.
std::vector<char> assetBytes()
{
    // The layout is 4 tag bytes, 4 of version, 16 of header and 4 of count, then 10 bytes per
    // entry: 28 + 655,360 = 655,388 bytes.
    std::vector<char> out = {'t', 'q', 'V', 'L'};
    int32_t version = 0, count = kEntries;
    // The corner and the cell size. plainLoop repeats -1.75 and 0.5 as literals, so a change here
    // must be made there too.
    float header[4] = {-1.75f, -1.75f, -1.75f, 0.5f};
    put(out, &version, 4);
    put(out, header, 16);
    put(out, &count, 4);
    for (int i = 0; i < kEntries; i++) {
        // x runs fastest, then y, then z: entry 2113 gives 2113 % 64 = 1, 33 % 32 = 1 and 2113 /
        // 2048 = 1, the cell (1, 1, 1).
        int16_t cell[3] = {(int16_t)(i % 64), (int16_t)(i / 64 % 32), (int16_t)(i / 2048)};
        // The last byte holds a direction from 0 to 5 in its low three bits and the light flag in
        // bit 8. Entry 9 gives 3 | 8 = 11. As the flag goes to odd entries, light sources have the
        // directions 1, 3 and 5.
        uint8_t rest[4] = {(uint8_t)i, (uint8_t)(i >> 8), 7, (uint8_t)((i % 6) | (i % 2 ? 8 : 0))};
        put(out, cell, 6);
        put(out, rest, 4);
    }
    return out;
}

std::vector<TQLPVGeometryPoint> g_geometry(kEntries);
std::vector<TQLPVInjectPoint> g_light(kEntries);

// The same points as the list pass, from the asset's entries directly.
void plainLoop(const TQLPVEntry* entries, int count, int* geometry, int* light)
{
    // Directions share a column in pairs, one per axis: at fx = 0.5, direction 3 lands at 0.125 +
    // 0.25 = 0.375.
    static const float column[6] = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f};
    static const float shift[6][3] = {{0, 0, 0}, {-1, 0, 0}, {0, 0, 0}, {0, -1, 0}, {0, 0, 0}, {0, 0, -1}};
    static const int8_t normal[6][3] = {{127, 0, 0}, {-127, 0, 0}, {0, 127, 0}, {0, -127, 0}, {0, 0, 127}, {0, 0, -127}};
    int g = 0, l = 0;
    for (int i = 0; i < count; i++) {
        const TQLPVEntry& e = entries[i];
        int d = e.flags & 7;
        float px = e.x * 0.5f - 1.75f, py = e.y * 0.5f - 1.75f, pz = e.z * 0.5f - 1.75f;
        float fx = (px + 1.75f) / 64.0f, fy = (py + 1.75f) / 32.0f, fz = (pz + 1.75f) / 64.0f;
        if (fx < 0 || fx >= 1 || fy < 0 || fy >= 1 || fz < 0 || fz >= 1) continue;
        g_geometry[g++] = {0.25f * fx + column[d], fz + fy / 128.0f, e.r, e.g, e.b, 255};
        if (!(e.flags & 8)) continue;
        // A light point moves one cell down its axis for an odd direction, which can take it off
        // the grid. Entry 3 has y = 0 and direction 3, so qy is -0.5 / 32: its geometry point
        // stays and its light point is dropped. There are therefore fewer light points than
        // flagged entries.
        float qx = (px + shift[d][0] * 0.5f + 1.75f) / 64.0f, qy = (py + shift[d][1] * 0.5f + 1.75f) / 32.0f,
              qz = (pz + shift[d][2] * 0.5f + 1.75f) / 64.0f;
        if (qx < 0 || qx >= 1 || qy < 0 || qy >= 1 || qz < 0 || qz >= 1) continue;
        g_light[l++] = {qx, qz + qy / 128.0f, 0.0f, normal[d][0], normal[d][1], normal[d][2], 0, e.r, e.g, e.b, 0};
    }
    *geometry = g;
    *light = l;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 3;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqlightingvolumebench [--repeat N] [--markdown FILE]", repeat, markdown)) return 2;
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    // The table and the assets only: the list pass needs no GL.
    TQLightingVolume::s_count = 0;
    TQLightingVolume::s_splatAlloc = [](const vec3&, const vec3&, float) { return 0.0f; };
    TQLPVAsset::init();
    std::vector<char> bytes = assetBytes();
    // The bytes must be registered before the load that asks for the same path.
    TQResourceFile::override("/bench.lpv", bytes.data(), (int)bytes.size());
    TQHandle asset = TQLPVAsset::load("/bench.lpv");
    TQHandle volume = TQLightingVolume::create(TQEntity::create(TQEntity::getRoot()));
    TQLightingVolume(volume).setVolume(asset);
    int rebuilt, concatenated, active;
    TQEntity::update(&rebuilt, &concatenated, &active);
    TQLightingVolume::update();

    const int passes = 50;
    double bestPass = 1e30, bestPlain = 1e30;
    int g = 0, l = 0, pg = 0, pl = 0;
    TQLPVAsset a(asset);
    for (int run = 0; run < repeat; run++) {
        double t0 = tqBenchNow();
        for (int i = 0; i < passes; i++) TQLightingVolume::perFrameUpdateA(&g, &l);
        double t1 = tqBenchNow();
        // plainLoop starts both counts from zero, so after 50 passes pg and pl hold the figures of
        // one pass, not a sum.
        for (int i = 0; i < passes; i++) plainLoop(a.getEntries(), a.getCount(), &pg, &pl);
        double t2 = tqBenchNow();
        bestPass = std::min(bestPass, (t1 - t0) / passes);
        bestPlain = std::min(bestPlain, (t2 - t1) / passes);
    }
    // The counts are compared first, so the byte comparisons run over lengths both sides have
    // filled. The order of points matters as well as their values.
    bool same = g == pg && l == pl &&
                memcmp(g_geometry.data(), TQLightingVolume::s_geometry_injects, sizeof(TQLPVGeometryPoint) * g) == 0 &&
                memcmp(g_light.data(), TQLightingVolume::s_injects, sizeof(TQLPVInjectPoint) * l) == 0;

    char report[1024];
    // The ratio is cut to four characters, not rounded: 1.238 prints as 1.23x. If the points
    // differ, no ratio is shown.
    snprintf(report, sizeof(report),
             "# Lighting volume list pass\n\n"
             "One volume of %d entries (%d geometry and %d light points), %d passes per run, best of %d.\n\n"
             "| run | ms per pass | against the plain loop |\n|---|---|---|\n"
             "| plain loop | %.3f | 1.00x |\n"
             "| list pass | %.3f | %s |\n",
             kEntries, g, l, passes, repeat, bestPlain * 1e3, bestPass * 1e3,
             same ? (std::to_string(bestPass / bestPlain).substr(0, 4) + "x").c_str() : "different points");
    fputs(report, stdout);
    if (!markdown.empty()) {
        if (FILE* f = fopen(markdown.c_str(), "w")) {
            fputs(report, f);
            fclose(f);
        }
    }
    return same ? 0 : 1;
}
