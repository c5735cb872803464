// Field controller texts come from scene files and the editor. This parses
// fuzzed texts (copied into buffers of exactly their length plus the NUL, so
// a read past the text is a sanitizer report) into one heap, some through
// the same controller so that blocks are reused, and evaluates each at
// fuzzed times and mixes as a float and as a colour. Every controller with
// keys must name bytes inside what the heap handed out.

#include "TQFieldController.h"
#include "TQRandom.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void fail(const char* what)
{
    fprintf(stderr, "fuzz_fieldcontroller: %s\n", what);
    abort();
}

float floatAt(const uint8_t* data, size_t size, size_t at)
{
    float f = 0.0f;
    if (at + 4 <= size) memcpy(&f, data + at, 4);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TQRandom_setSeed(1);
    TQMiniHeap heap;
    heap.init();
    TQFieldController controllers[3] = {};
    // Texts are separated by newlines; the byte before each picks the
    // controller it goes to.
    size_t start = 0;
    int text = 0;
    while (start < size && text < 16) {
        size_t end = start;
        while (end < size && data[end] != '\n') ++end;
        std::vector<char> copy(data + start, data + end);
        copy.push_back('\0');
        TQFieldController& c = controllers[(start > 0 ? data[start - 1] : (uint8_t)text) % 3];
        c.set(heap, copy.data());
        if (c.offset != 0 && (uint64_t)c.offset + (uint64_t)c.payloadSize() > heap.used)
            fail("keys outside what the heap handed out");
        if (c.offset == 0 && c.mode >= TQFieldController::CONSTANT && c.mode <= TQFieldController::RANDOM_GRADIENTS)
            fail("a valid mode without keys");
        for (int k = 0; k < 4; ++k) {
            float t = floatAt(data, size, start + 4 * (size_t)k);
            float mix = k == 3 ? -1.0f : floatAt(data, size, end > 4 ? end - 4 : 0);
            float f;
            vec4 v;
            for (const TQFieldController& each : controllers) {
                each.eval(heap, t, &f, mix, false);
                each.eval(heap, t, &v, mix, false);
            }
        }
        start = end + 1;
        ++text;
    }
    heap.destroy();
    return 0;
}
