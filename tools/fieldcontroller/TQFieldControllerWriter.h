#pragma once

// Field controller texts from keys. The text: "1", the mode digit, count
// letters ('a' + n; two for modes 1-4, four for 5-8), then every key byte
// as two letters 'a'..'p', low nibble first, in key order: curve keys
// (value, time, tangent), colour keys (r, g, b, time, 0), alpha keys
// (alpha, time, 0), all little-endian floats. A trailer such as the editor's
// "#..." may follow.

#include <string>
#include <vector>

namespace tqfc {

struct CurveKey {
    float value, time, tangent;
};
struct ColorKey {
    float r, g, b, time;
};
struct AlphaKey {
    float alpha, time;
};

// Modes 1 (constant) and 2 (curve) take `a` only; 3 and 4 (random between
// two) take both.
std::string curve(int mode, const std::vector<CurveKey>& a, const std::vector<CurveKey>& b = {});
// Modes 5 and 6 take gradient A only; 7 and 8 both.
std::string gradient(int mode, const std::vector<ColorKey>& colorsA, const std::vector<AlphaKey>& alphasA,
                     const std::vector<ColorKey>& colorsB = {}, const std::vector<AlphaKey>& alphasB = {});
// The constant v (mode 1, one key at time 0).
std::string constant(float v);

} // namespace tqfc
