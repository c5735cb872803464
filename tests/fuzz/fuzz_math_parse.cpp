// Feeds arbitrary text to the math types' text constructors, which read
// scene files and editor input unchecked. Besides the sanitizers' checks,
// every type must agree with mat4 on the components they share: they all go
// through one parser and differ only in how many components they take.

#include "math/matrix.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool sameBits(const float* a, const float* b, int n)
{
    return memcmp(a, b, sizeof(float) * n) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char* s = text.data();

    mat4 m(s);
    vec2 a(s);
    vec3 b(s);
    vec4 c(s);
    quat4 q(s);
    if (!sameBits(&a.x, m.data(), 2) || !sameBits(&b.x, m.data(), 3) || !sameBits(&c.x, m.data(), 4) ||
        !sameBits(&q.x, m.data(), 4))
        abort();
    return 0;
}
