/*
 * Encodes curves and gradients as plain text: a "1", a mode digit, one count letter per key list,
 * then the keys as runs of letters. All counts come before any key data, so a reader can work out
 * where each list ends. The public functions build that header and leave the keys to the put
 * helpers.
 */
#include "TQFieldControllerWriter.h"

#include <cstdint>
#include <cstring>

namespace tqfc {

namespace {

// 0 gives 'a' and 3 gives 'd'; the result is a lowercase letter up to 25.
char countLetter(size_t n) { return (char)('a' + n); }

void putFloat(std::string& out, float f)
{
    uint8_t b[4];
    memcpy(b, &f, 4); // the tools run on little-endian hosts, as the engine does
    // Each byte becomes two letters from 'a' to 'p', low half first, so 1.0f (bytes 00 00 80 3f)
    // becomes "aaaaaipd".
    for (uint8_t byte : b) {
        out += (char)('a' + (byte & 15));
        out += (char)('a' + (byte >> 4));
    }
}

void putCurve(std::string& out, const std::vector<CurveKey>& keys)
{
    for (const CurveKey& k : keys) {
        putFloat(out, k.value);
        putFloat(out, k.time);
        putFloat(out, k.tangent);
    }
}

void putGradient(std::string& out, const std::vector<ColorKey>& colors, const std::vector<AlphaKey>& alphas)
{
    for (const ColorKey& k : colors) {
        putFloat(out, k.r);
        putFloat(out, k.g);
        putFloat(out, k.b);
        putFloat(out, k.time);
        // The zero is part of the record: a colour key takes five floats, 40 letters, and an alpha
        // key three, 24 letters.
        putFloat(out, 0.0f);
    }
    for (const AlphaKey& k : alphas) {
        putFloat(out, k.alpha);
        putFloat(out, k.time);
        putFloat(out, 0.0f);
    }
}

} // namespace

std::string curve(int mode, const std::vector<CurveKey>& a, const std::vector<CurveKey>& b)
{
    std::string out = "1";
    out += (char)('0' + mode);
    out += countLetter(a.size());
    out += countLetter(b.size());
    putCurve(out, a);
    putCurve(out, b);
    return out;
}

std::string gradient(int mode, const std::vector<ColorKey>& colorsA, const std::vector<AlphaKey>& alphasA,
                     const std::vector<ColorKey>& colorsB, const std::vector<AlphaKey>& alphasB)
{
    std::string out = "1";
    out += (char)('0' + mode);
    out += countLetter(colorsA.size());
    out += countLetter(alphasA.size());
    out += countLetter(colorsB.size());
    out += countLetter(alphasB.size());
    putGradient(out, colorsA, alphasA);
    putGradient(out, colorsB, alphasB);
    return out;
}

// One key in mode 1, so the text starts with "11b".
std::string constant(float v) { return curve(1, {{v, 0.0f, 0.0f}}); }

} // namespace tqfc
