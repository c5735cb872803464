#pragma once

#include "math/matrix.h"

#include <cstdint>

// The engine's own 15-bit generator (0 to TQ_RANDOM_MAX). The platform's
// rand() may return far more than 15 bits, which would put getFloat outside
// [a, b]; this one is the same everywhere and repeats from a seed.

constexpr int TQ_RANDOM_MAX = 32767;

// Seeds from the calendar time in seconds (once, at engine start-up).
void TQRandom_seed();
// Seeds with a fixed value, for tests and reproducible runs.
void TQRandom_setSeed(uint32_t seed);
// The next value, 0 to TQ_RANDOM_MAX inclusive.
int TQRandom_next();

// a + r * (b - a) / 32767 in single precision: both ends reachable.
float TQRandom_getFloat(float a, float b);

// Each component between the components of a and b. The draws are made in
// the order z, y, x (w, z, y, x for vec4), so a seed replays the same values.
vec3 TQRandom_getFloat(const vec3& a, const vec3& b);
vec4 TQRandom_getFloat(const vec4& a, const vec4& b);
