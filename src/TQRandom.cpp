/*
 * A linear congruential generator keeps one shared state, so every draw, scalar or vector,
 * advances the same sequence.
 */
#include "TQRandom.h"

#include <ctime>

namespace {
uint32_t s_random_state = 1;
}

void TQRandom_seed()
{
    TQRandom_setSeed((uint32_t)time(nullptr));
}

void TQRandom_setSeed(uint32_t seed)
{
    s_random_state = seed;
}

int TQRandom_next()
{
    // Unsigned arithmetic wraps modulo 2^32 by definition. State 1 becomes 1103527590, whose upper
    // bits return 16838.
    s_random_state = s_random_state * 1103515245u + 12345u;
    return (int)((s_random_state / 65536u) % 32768u);
}

float TQRandom_getFloat(float a, float b)
{
    return a + (float)TQRandom_next() * (b - a) / (float)TQ_RANDOM_MAX;
}

vec3 TQRandom_getFloat(const vec3& a, const vec3& b)
{
    // Separate statements fix the draw order, which constructor arguments would leave unspecified.
    float z = TQRandom_getFloat(a.z, b.z);
    float y = TQRandom_getFloat(a.y, b.y);
    float x = TQRandom_getFloat(a.x, b.x);
    return vec3(x, y, z);
}

vec4 TQRandom_getFloat(const vec4& a, const vec4& b)
{
    float w = TQRandom_getFloat(a.w, b.w);
    float z = TQRandom_getFloat(a.z, b.z);
    float y = TQRandom_getFloat(a.y, b.y);
    float x = TQRandom_getFloat(a.x, b.x);
    return vec4(x, y, z, w);
}
