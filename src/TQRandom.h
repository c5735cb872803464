#pragma once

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
