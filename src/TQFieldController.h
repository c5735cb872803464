#pragma once

// Field controllers: the curve- and gradient-valued settings of a particle
// system (start values, emission rate, the modules over life or speed). A
// controller is 12 bytes in the system's record; its keys lie in the
// system's TQMiniHeap, named by offset. The editor writes a controller as
// one line of text (the field controller text, parsed by set).

#include "math/matrix.h"

#include <cstdint>

// A per-system arena. Bytes 0-7 of the block are reserved, so offset 0
// names nothing. Each allocation is an 8-byte size header (the size rounded
// up to 8) followed by its data, named by the offset of the data; nothing is
// freed alone. Everything refers into the heap by offset: a pointer made from
// one is valid only until the next allocation, which may move the block.
struct TQMiniHeap {
    static constexpr uint32_t INITIAL_CAPACITY = 12288;

    uint8_t* base;     // one block from the counted allocator, or null
    uint32_t capacity; // bytes in the block
    uint32_t used;     // bytes handed out, headers and the reserved 8 included

    void init();
    void destroy();
    // A new allocation; the block grows by half (or to 1.5 x the need) when
    // it is short. Sizes beyond what 32-bit offsets reach raise.
    int alloc(uint64_t size);
    // `offset` again when its block holds at least `size` bytes, else a new
    // allocation.
    int repurpose(int offset, uint64_t size);
    void dealloc(int offset) { (void)offset; }
    float* pointer(int offset) const { return (float*)ptr(offset); }
    uint8_t* ptr(int offset) const;
    // The data bytes of the allocation at `offset` (0 for offset 0).
    uint64_t sizeOf(int offset) const;
};

struct TQFieldController {
    enum : uint8_t {
        ZERO = 0,
        CONSTANT = 1,
        CURVE = 2,
        RANDOM_CONSTANTS = 3,
        RANDOM_CURVES = 4,
        CONSTANT_GRADIENT = 5,
        GRADIENT = 6,
        RANDOM_CONSTANT_GRADIENTS = 7,
        RANDOM_GRADIENTS = 8,
        INVALID = 9,
    };
    // Key sizes in the heap.
    static constexpr int CURVE_KEY = 12;  // value, time, tangent
    static constexpr int COLOR_KEY = 20;  // r, g, b, time, reserved
    static constexpr int ALPHA_KEY = 12;  // alpha, time, reserved
    // Tangent times segment width beyond this marks a step.
    static constexpr float STEP_TANGENT = 100000.0f;

    uint32_t offset; // heap offset of the keys; 0: none
    uint8_t mode;
    uint8_t count1, count2, count3, count4;

    // Replaces the controller by the parsed text; an invalid text gives mode
    // 9 without keys. A payload that fits the controller's own block goes
    // there, so editing a curve again and again does not grow the heap.
    void set(TQMiniHeap& heap, const char* text);
    // The constant `value` (mode 1, one key), in the controller's own block
    // when it has one.
    void set1(TQMiniHeap& heap, float value);
    // The value at normalised `time`; mix blends the two halves of the random
    // modes, -1 drawing a fresh random mix for this call.
    void eval(const TQMiniHeap& heap, float time, float* out, float mix, bool trace) const;
    void eval(const TQMiniHeap& heap, float time, vec4* out, float mix, bool trace) const;
    // True when both evals give one value at every time and mix and draw no
    // random number: the zero and invalid modes, the constants, and a curve
    // or a gradient of single keys. Loops over many particles evaluate such
    // a controller once.
    bool isFixed() const;

    // Cubic Hermite over ascending 12-byte curve keys, clamped at both ends;
    // a segment whose tangent times width exceeds STEP_TANGENT at either end
    // holds its left value.
    static float sampleCurve(float x, const uint8_t* keys, int count);
    // Linear over ascending keys of `stride` bytes whose value (1 float for
    // alpha keys, 3 for colour keys) comes before the time; zero for none.
    static void sampleLinear(float x, const uint8_t* keys, int count, float* out);
    static void sampleLinear(float x, const uint8_t* keys, int count, vec3* out);

    // Payload bytes the mode and counts call for.
    int payloadSize() const;
};
static_assert(sizeof(TQFieldController) == 12, "a controller is 12 bytes of the system's record");

// The uniform draw of the particle code: the engine's generator over its
// range, in [0, 1].
float TQParticleSystem_randomFloat0To1();
