/*
 * Evaluates real spherical harmonics and gives each cube-map texel a direction and a solid angle.
 * A basis value is the normalisation from K times the Legendre value from P, with the azimuth
 * supplying a sine or cosine. The texel functions share the same centre mapping, so a direction
 * and its solid angle describe the same texel.
 */
#include "TQSphericalHarmonics.h"

#include <cmath>

namespace {
const double kFourPi = 12.566370614359172;
const double kSqrt2 = 1.4142135623730951;
} // namespace

// Entry (l, m) sits at index l * l + l + m: (2, -1) is at 4 + 2 - 1 = 5.
const int TQSphericalHarmonics::BAND_TO_LM[COEFFICIENTS][2] = {
    {0, 0}, {1, -1}, {1, 0}, {1, 1}, {2, -2}, {2, -1}, {2, 0}, {2, 1}, {2, 2},
};

const double TQSphericalHarmonics::COEFFICIENT_SCALE[COEFFICIENTS] = {
    0.2820948, -0.48860252, 0.48860252, -0.48860252, 1.0925485,
    -1.0925485, 0.31539157, -1.0925485, 0.54627424,
};

const double TQSphericalHarmonics::s_mag[6][3] = {
    {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1},
};

const double TQSphericalHarmonics::s_sc_st[6][2][3] = {
    {{0, 0, 1}, {0, -1, 0}},  {{0, 0, -1}, {0, -1, 0}}, {{1, 0, 0}, {0, 0, -1}},
    {{1, 0, 0}, {0, 0, 1}},   {{-1, 0, 0}, {0, -1, 0}}, {{1, 0, 0}, {0, -1, 0}},
};

int TQSphericalHarmonics::factorial(int n)
{
    // Zero ends the recursion. Bands up to 2 need at most factorial(4) = 24; an int overflows from
    // 13 on.
    return n <= 0 ? 1 : n * factorial(n - 1);
}

double TQSphericalHarmonics::P(int l, int m, double x)
{
    // Start from P(m, m), then climb in l with m fixed. Negative orders must be negated by the
    // caller, as sample does.
    double pmm = 1.0;
    if (m > 0) {
        double s = std::sqrt((1.0 - x) * (1.0 + x));
        double fact = 1.0;
        for (int i = 1; i <= m; i++) {
            pmm *= -fact * s;
            fact += 2.0;
        }
    }
    if (l == m)
        return pmm;
    double pmm1 = x * (2.0 * m + 1.0) * pmm;
    if (l == m + 1)
        return pmm1;
    double pll = 0.0;
    for (int ll = m + 2; ll <= l; ll++) {
        // Each step needs the two previous degrees. For l = 2, m = 0 it gives (3 * x * x - 1) / 2.
        pll = ((2.0 * ll - 1.0) * x * pmm1 - (ll + m - 1.0) * pmm) / (ll - m);
        pmm = pmm1;
        pmm1 = pll;
    }
    return pll;
}

double TQSphericalHarmonics::K(int l, int m)
{
    return std::sqrt((2.0 * l + 1.0) * factorial(l - m) / (factorial(l + m) * kFourPi));
}

double TQSphericalHarmonics::sample(int l, int m, const vec3& d)
{
    // d must be unit length, since z is taken as the cosine of the polar angle.
    double z = d.z;
    float r2 = d.x * d.x + d.y * d.y;
    double phi = 0.0;
    // Along z the azimuth is undefined; 0 keeps the m < 0 terms at 0.
    if (r2 > 1e-6f) {
        double s = std::sqrt((double)r2);
        phi = std::atan2(d.y / s, d.x / s);
    }
    if (m == 0)
        return K(l, 0) * P(l, 0, z);
    if (m > 0)
        return kSqrt2 * K(l, m) * std::cos(m * phi) * P(l, m, z);
    return kSqrt2 * K(l, -m) * std::sin(-m * phi) * P(l, -m, z);
}

double TQSphericalHarmonics::areaElement(double x, double y)
{
    return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0));
}

double TQSphericalHarmonics::cubeMapTexelSolidAngle(int size, int x, int y)
{
    double u = (x + 0.5) * 2.0 / size - 1.0;
    double v = (y + 0.5) * 2.0 / size - 1.0;
    double e = 1.0 / size;
    // Inclusion-exclusion over the texel's four corners. With size 1 each corner contributes pi /
    // 6, giving 2 pi / 3, a sixth of the sphere.
    return areaElement(u - e, v - e) - areaElement(u - e, v + e) - areaElement(u + e, v - e) +
           areaElement(u + e, v + e);
}

vec3 TQSphericalHarmonics::cubeMapTexelToNormal(int size, int face, int x, int y)
{
    double u = (x + 0.5) / size * 2.0 - 1.0;
    double v = (y + 0.5) / size * 2.0 - 1.0;
    double d[3];
    // For size 2, face 0, texel (0, 0), u = v = -0.5 and d is (1, -0.5, -0.5) before normalising.
    for (int k = 0; k < 3; k++)
        d[k] = s_mag[face][k] + s_sc_st[face][0][k] * u - s_sc_st[face][1][k] * v;
    vec3 n(d);
    n.normalize();
    return n;
}
