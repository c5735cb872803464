/*
 * Turns short texts into curves or colour gradients and samples them at a given time. A controller
 * holds only a mode, four key counts and an offset; the key bytes lie in a TQMiniHeap, so the heap
 * that set or set1 wrote to must also be the one given to eval. Both eval forms start from zero,
 * leave it there for a mode of the other kind or an offset of 0, and otherwise interpolate between
 * neighbouring keys. Pair modes sample two key sets and blend them by the caller's mix or a random
 * draw.
 */
#include "TQFieldController.h"

#include "TQMemory.h"
#include "TQRandom.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------- the mini heap

void TQMiniHeap::init()
{
    capacity = INITIAL_CAPACITY;
    base = (uint8_t*)TQ_MALLOC(capacity);
    memset(base, 0, 8);
    // The first 8 bytes are set aside, so no block gets offset 0 and 0 can mean "no keys".
    used = 8;
}

void TQMiniHeap::destroy()
{
    if (base) TQ_FREE(base);
    base = nullptr;
    capacity = used = 0;
}

// Appends a block: an 8-byte size header, then the data, whose offset is returned. With used at 8,
// a request for 12 bytes is rounded to 16, its header goes to byte 8, the result is 16 and used
// becomes 32.
int TQMiniHeap::alloc(uint64_t size)
{
    size = (size + 7) & ~(uint64_t)7;
    uint64_t need = (uint64_t)used + size + 8;
    // Offsets are ints: a heap never passes what they name.
    if (need > 0x3fffffff) TQ_RAISE("TQMiniHeap: allocation of %llu bytes too large", (unsigned long long)size);
    // Growing moves the whole heap to a new address. Offsets survive this, pointers obtained
    // earlier from ptr do not.
    if (capacity < need) {
        uint64_t grown = (uint64_t)capacity * 3 / 2;
        if (grown < need) grown = need * 3 / 2;
        uint8_t* block = (uint8_t*)TQ_MALLOC((size_t)grown);
        if (base) {
            memcpy(block, base, used);
            TQ_FREE(base);
        } else {
            memset(block, 0, 8);
            used = 8;
        }
        base = block;
        capacity = (uint32_t)grown;
    }
    memcpy(base + used, &size, 8);
    int offset = (int)used + 8;
    used += (uint32_t)size + 8;
    return offset;
}

// Keeps the block when its rounded size suffices, otherwise appends a new one. The old contents
// are not carried over, so the caller must rewrite the data.
int TQMiniHeap::repurpose(int offset, uint64_t size)
{
    if (offset != 0 && sizeOf(offset) >= size) return offset;
    return alloc(size);
}

uint8_t* TQMiniHeap::ptr(int offset) const
{
    if (!base) printf("TQMiniHeap: NULL POINTER REF (cap %d)\n", (int)capacity);
    return base + offset;
}

uint64_t TQMiniHeap::sizeOf(int offset) const
{
    // The first block's data starts at 16, after the reserved bytes and its header, so a smaller
    // offset names no block and reading a header for it would be meaningless.
    if (offset < 16 || !base || (uint32_t)offset > used) return 0;
    uint64_t size;
    memcpy(&size, base + offset - 8, 8);
    return size;
}

// ---------------------------------------------------------------- the text

namespace {

bool isScalar(int mode) { return mode >= TQFieldController::CONSTANT && mode <= TQFieldController::RANDOM_CURVES; }
bool isGradient(int mode)
{
    return mode >= TQFieldController::CONSTANT_GRADIENT && mode <= TQFieldController::RANDOM_GRADIENTS;
}
bool isPair(int mode)
{
    return mode == TQFieldController::RANDOM_CONSTANTS || mode == TQFieldController::RANDOM_CURVES ||
           mode == TQFieldController::RANDOM_CONSTANT_GRADIENTS || mode == TQFieldController::RANDOM_GRADIENTS;
}

float readFloat(const uint8_t* p)
{
    float f;
    memcpy(&f, p, 4);
    return f;
}

} // namespace

// Size in heap bytes; the text spends two letters on each. Single modes have count3 and count4 at
// 0, so the same sums serve them and pairs.
int TQFieldController::payloadSize() const
{
    if (isScalar(mode)) return CURVE_KEY * (count1 + count3);
    if (isGradient(mode)) return COLOR_KEY * (count1 + count3) + ALPHA_KEY * (count2 + count4);
    return 0;
}

// Reads '1', a mode digit, two count letters (scalar) or four (gradient), then the key bytes. Text
// after the last needed byte is ignored.
void TQFieldController::set(TQMiniHeap& heap, const char* text)
{
    // The old block is remembered for reuse while offset goes to 0 at once, so each early return
    // leaves a controller without keys.
    uint32_t reusable = offset;
    offset = 0;
    count1 = count2 = count3 = count4 = 0;
    if (!text || text[0] != '1') {
        mode = INVALID;
        return;
    }
    mode = (uint8_t)(text[1] - '0');
    if (text[1] == '\0' || !(isScalar(mode) || isGradient(mode))) return;

    // The count letters; one missing (the text ends) makes the text invalid.
    int letters = isScalar(mode) ? 2 : 4;
    uint8_t counts[4] = {0, 0, 0, 0};
    for (int i = 0; i < letters; ++i) {
        if (text[2 + i] == '\0') {
            mode = INVALID;
            return;
        }
        // 'a' is 0 and 'b' is 1. Single modes must still carry the letters of the second set,
        // though their values are dropped below.
        counts[i] = (uint8_t)(text[2 + i] - 'a');
    }
    if (isScalar(mode)) {
        count1 = counts[0];
        count3 = isPair(mode) ? counts[1] : 0;
    } else {
        count1 = counts[0];
        count2 = counts[1];
        count3 = isPair(mode) ? counts[2] : 0;
        count4 = isPair(mode) ? counts[3] : 0;
    }
    // Each key set in use needs at least one key, because sampleCurve reads a key without testing
    // for an empty set.
    bool missing = count1 == 0 || (isGradient(mode) && count2 == 0) ||
                   (isPair(mode) && (count3 == 0 || (isGradient(mode) && count4 == 0)));
    if (missing) {
        mode = INVALID;
        count1 = count2 = count3 = count4 = 0;
        return;
    }

    int size = payloadSize();
    int at = heap.repurpose((int)reusable, (uint64_t)size);
    const char* payload = text + 2 + letters;
    for (int i = 0; i < size; ++i) {
        char lo = payload[2 * i];
        // The second letter is read only if the first did not end the text, which keeps the loop
        // from reading past the terminator.
        char hi = lo == '\0' ? '\0' : payload[2 * i + 1];
        if (lo == '\0' || lo == '#' || hi == '\0' || hi == '#') {
            printf("Invalid data: %s\n", text);
            mode = INVALID;
            count1 = count2 = count3 = count4 = 0;
            return;
        }
        // Low half first: "pd" gives 15 + 16 * 3 = 63.
        heap.ptr(at)[i] = (uint8_t)((lo - 'a') + 16 * (hi - 'a'));
    }
    offset = (uint32_t)at;
}

// Stores one key with time and slope 0, reusing the present block if it is large enough.
void TQFieldController::set1(TQMiniHeap& heap, float value)
{
    int at = heap.repurpose((int)offset, CURVE_KEY);
    float key[3] = {value, 0.0f, 0.0f};
    memcpy(heap.ptr(at), key, sizeof(key));
    offset = (uint32_t)at;
    mode = CONSTANT;
    count1 = 1;
    count2 = count3 = count4 = 0;
}

// ---------------------------------------------------------------- sampling

float TQFieldController::sampleCurve(float x, const uint8_t* keys, int count)
{
    // Finds the first key at or after x. Written as a negated >=, the test also passes over every
    // key when x is NaN, which then yields the last value.
    int i = 0;
    while (i < count && !(readFloat(keys + CURVE_KEY * i + 4) >= x)) ++i;
    if (i == 0) return readFloat(keys);
    if (i == count) return readFloat(keys + CURVE_KEY * (count - 1));
    const uint8_t* k0 = keys + CURVE_KEY * (i - 1);
    const uint8_t* k1 = keys + CURVE_KEY * i;
    float p0 = readFloat(k0), t0 = readFloat(k0 + 4), g0 = readFloat(k0 + 8);
    float p1 = readFloat(k1), t1 = readFloat(k1 + 4), g1 = readFloat(k1 + 8);
    // Above 0 even when keys share a time, since the search guarantees t0 < x <= t1.
    float w = t1 - t0;
    float u = (x - t0) / w;
    // Slopes are per unit of time; times w they fit u, which runs from 0 to 1. A very steep one
    // marks a step, holding p0 until the next key.
    float m0 = g0 * w, m1 = g1 * w;
    if (std::fabs(m0) > STEP_TANGENT || std::fabs(m1) > STEP_TANGENT) return p0;
    // Cubic Hermite: from 0 to 1 with flat slopes, u = 0.25 gives 3 * 0.0625 - 2 * 0.015625 =
    // 0.15625.
    return p0 + m0 * u + (3.0f * (p1 - p0) - 2.0f * m0 - m1) * u * u + (2.0f * (p0 - p1) + m0 + m1) * u * u * u;
}

namespace {

// Linear sampling of n floats that start each key, the time after them.
void sampleLinearN(float x, const uint8_t* keys, int count, int stride, int n, float* out)
{
    for (int c = 0; c < n; ++c) out[c] = 0.0f;
    if (count <= 0) return;
    int i = 0;
    while (i < count && !(readFloat(keys + stride * i + 4 * n) >= x)) ++i;
    // Outside the keys the nearest end value holds, without extrapolation.
    if (i == 0 || i == count) {
        const uint8_t* k = keys + stride * (i == 0 ? 0 : count - 1);
        for (int c = 0; c < n; ++c) out[c] = readFloat(k + 4 * c);
        return;
    }
    const uint8_t* k0 = keys + stride * (i - 1);
    const uint8_t* k1 = keys + stride * i;
    float t0 = readFloat(k0 + 4 * n), t1 = readFloat(k1 + 4 * n);
    float f = (x - t0) / (t1 - t0);
    for (int c = 0; c < n; ++c) out[c] = readFloat(k0 + 4 * c) * (1.0f - f) + readFloat(k1 + 4 * c) * f;
}

} // namespace

void TQFieldController::sampleLinear(float x, const uint8_t* keys, int count, float* out)
{
    sampleLinearN(x, keys, count, ALPHA_KEY, 1, out);
}

void TQFieldController::sampleLinear(float x, const uint8_t* keys, int count, vec3* out)
{
    // Writes three floats from x on, so vec3 must keep x, y and z adjacent.
    sampleLinearN(x, keys, count, COLOR_KEY, 3, &out->x);
}

// ---------------------------------------------------------------- evaluation

namespace {

// Exactly -1 asks for a fresh draw; other values are used unclamped.
float drawnMix(float mix) { return mix == -1.0f ? TQParticleSystem_randomFloat0To1() : mix; }

// Expects the alpha keys directly behind the colour keys, as the payload stores them.
vec4 gradientAt(float time, const uint8_t* colors, int colorCount, int alphaCount)
{
    vec3 rgb;
    float a;
    TQFieldController::sampleLinear(time, colors, colorCount, &rgb);
    TQFieldController::sampleLinear(time, colors + TQFieldController::COLOR_KEY * colorCount, alphaCount, &a);
    return vec4(rgb.x, rgb.y, rgb.z, a);
}

} // namespace

void TQFieldController::eval(const TQMiniHeap& heap, float time, float* out, float mix, bool trace) const
{
    if (trace)
        printf("TQFieldController::eval (float) heap: %p ,mode: %d samples: %d samples-min: %d random: %f\n",
               (const void*)&heap, mode, count1, count3, mix);
    *out = 0.0f;
    if (!isScalar(mode) || offset == 0) return;
    const uint8_t* a = heap.ptr((int)offset);
    // Constant modes ignore time and sample at 0.
    float t = mode == CONSTANT || mode == RANDOM_CONSTANTS ? 0.0f : time;
    float va = sampleCurve(t, a, count1);
    if (!isPair(mode)) {
        *out = va;
        return;
    }
    // The second set follows the first. With va = 2, vb = 6 and a mix of 0.25 the result is 3.
    float vb = sampleCurve(t, a + CURVE_KEY * count1, count3);
    *out = va + (vb - va) * drawnMix(mix);
}

void TQFieldController::eval(const TQMiniHeap& heap, float time, vec4* out, float mix, bool trace) const
{
    if (trace)
        printf("TQFieldController::eval (vec4) mode: %d samples: %d random: %f\n", mode, count1, mix);
    *out = vec4(0.0f, 0.0f, 0.0f, 0.0f);
    if (!isGradient(mode) || offset == 0) return;
    const uint8_t* a = heap.ptr((int)offset);
    float t = mode == CONSTANT_GRADIENT || mode == RANDOM_CONSTANT_GRADIENTS ? 0.0f : time;
    vec4 ga = gradientAt(t, a, count1, count2);
    if (!isPair(mode)) {
        *out = ga;
        return;
    }
    vec4 gb = gradientAt(t, a + COLOR_KEY * count1 + ALPHA_KEY * count2, count3, count4);
    // One draw serves all four channels, so the colour stays on the line between the two
    // gradients.
    float m = drawnMix(mix);
    *out = vec4(ga.x + (gb.x - ga.x) * m, ga.y + (gb.y - ga.y) * m, ga.z + (gb.z - ga.z) * m,
                ga.w + (gb.w - ga.w) * m);
}

bool TQFieldController::isFixed() const
{
    // A scalar mode gives colour 0 and a gradient mode scalar 0, so only the
    // evaluation of the mode's own kind can vary.
    switch (mode) {
    case ZERO:
    case CONSTANT:
    case CONSTANT_GRADIENT: return true;
    // A single key gives the same value at any time.
    case CURVE: return count1 <= 1;
    case GRADIENT: return count1 <= 1 && count2 <= 1;
    // Never fixed, even with equal sets, as the mix may differ between calls.
    case RANDOM_CONSTANTS:
    case RANDOM_CURVES:
    case RANDOM_CONSTANT_GRADIENTS:
    case RANDOM_GRADIENTS: return false;
    default: return true; // invalid: 0 in both
    }
}

float TQParticleSystem_randomFloat0To1()
{
    float r = (float)TQRandom_next() / (float)TQ_RANDOM_MAX;
    return r < 0.0f ? 0.0f : r > 1.0f ? 1.0f : r;
}
