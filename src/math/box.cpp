#include "math/matrix.h"

namespace {

// Corner i of the box lo..hi: bit 0 picks x, bit 1 y, bit 2 z from hi. The
// order (all of lo.z first) is the one every corner walk uses.
vec3 corner(const vec3& lo, const vec3& hi, int i)
{
    return vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
}

} // namespace

void box3::insert(const vec3& lo, const vec3& hi)
{
    if (!valid) {
        min = lo;
        max = hi;
        valid = true;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        if (lo[i] < min[i]) min[i] = lo[i];
        if (hi[i] > max[i]) max[i] = hi[i];
    }
}

void box3::insertWithMatrix(const mat4a& m, const vec3& lo, const vec3& hi)
{
    for (int i = 0; i < 8; ++i) insert(m * corner(lo, hi, i));
}

vec3 box3::getSize() const
{
    return max - min;
}

vec3 box3::getCenter() const
{
    return 0.5f * (min + max);
}

void box3::getMidpointAndRadius(const mat4a& m, vec3* mid, float* radius) const
{
    *mid = m * getCenter();
    float largest = 0.0f;
    for (int i = 0; i < 8; ++i) {
        float d = (m * corner(min, max, i) - *mid).magnitudeSquared();
        if (d > largest) largest = d;
    }
    *radius = (float)std::sqrt((double)largest);
}

bool box3::operator!=(const box3& o) const
{
    return min != o.min || max != o.max || valid != o.valid;
}
