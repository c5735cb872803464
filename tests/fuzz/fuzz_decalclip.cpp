// The decal clipper takes triangles of any mesh through matrices made from
// entity transforms the editor can set to anything. This clips a fuzzed
// polygon and fuzzed triangles through a fuzzed matrix (any bits: zeros,
// not-a-number, infinities) into outputs of exactly the room each call is
// promised, so a write past it is a sanitizer report. What comes out must
// be drawable: whole triangles within the limit, finite corners inside the
// box, and the bytes of unit vectors.

#include "TQDecal.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void fail(const char* what)
{
    fprintf(stderr, "fuzz_decalclip: %s\n", what);
    abort();
}

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t byte()
    {
        if (!size) return 0;
        --size;
        return *data++;
    }
    float number()
    {
        float f = 0.0f;
        size_t n = size < 4 ? size : 4;
        memcpy(&f, data, n);
        data += n;
        size -= n;
        return f;
    }
    vec3 point() { return vec3(number(), number(), number()); }
};

// Clipped corners lie on or inside the box, up to the rounding of a cut.
void checkCorner(const vec3& p)
{
    for (int k = 0; k < 3; ++k) {
        float c = (&p.x)[k];
        if (!std::isfinite(c) || std::fabs(c) > 1.001f) fail("corner outside the box");
    }
}

void checkBytes(const int8_t* b)
{
    int lengthSq = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    // Truncation shortens a unit vector by at most one step per component.
    if (lengthSq > 127 * 127 || lengthSq < 124 * 124) {
        fprintf(stderr, "bytes %d %d %d\n", b[0], b[1], b[2]);
        fail("bytes are not a unit vector");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};

    int count = in.byte() % (TQDecal::MAX_CLIP_INPUT + 2);
    std::vector<vec3> polygon((size_t)count);
    for (vec3& p : polygon) p = in.point();
    std::vector<vec3> clipped((size_t)(8 * count) + 1);
    int n = TQDecal::clip(count, polygon.data(), clipped.data());
    if (n < 0 || n > 8 * count) fail("clip count out of range");
    if (count > TQDecal::MAX_CLIP_INPUT && n != 0) fail("an oversized polygon was clipped");

    mat4a K;
    bool identity = in.byte() & 1;
    for (int i = 0; i < 16; ++i) K.m[i] = identity ? (i % 5 == 0 ? 1.0f : 0.0f) : in.number();
    int maxVertices = 1 + in.byte() % 40;
    std::vector<vec3> triangles;
    while (in.size >= 36) triangles.push_back(in.point()), triangles.push_back(in.point()), triangles.push_back(in.point());
    std::vector<TQDecalVertex> out((size_t)maxVertices);
    int written = TQDecal::clipPre(triangles.data(), (int)triangles.size() / 3, K, out.data(), maxVertices);
    if (written < 0 || written > maxVertices || written % 3 != 0) fail("vertex count out of range");
    for (int i = 0; i < written; ++i) {
        checkCorner(out[(size_t)i].position);
        checkBytes(out[(size_t)i].normal);
        checkBytes(out[(size_t)i].tangent);
        if (out[(size_t)i].pad0 || out[(size_t)i].pad1) fail("padding not zero");
    }
    return 0;
}
