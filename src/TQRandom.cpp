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
    s_random_state = s_random_state * 1103515245u + 12345u;
    return (int)((s_random_state / 65536u) % 32768u);
}

float TQRandom_getFloat(float a, float b)
{
    return a + (float)TQRandom_next() * (b - a) / (float)TQ_RANDOM_MAX;
}
