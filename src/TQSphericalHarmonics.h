#pragma once

// Real spherical harmonics of bands 0-2 and the cube-texel geometry the
// light probes project their captures with, all in double precision. Used
// once, to build the projection weights; nothing here keeps state.
//
// Coefficient i of a probe is band BAND_TO_LM[i] = (l, m); cube faces run
// +x, -x, +y, -y, +z, -z, and a face's texel (x, y) lies along
// major + s x u - t x v with u, v in -1..1 (texel row 0 at the bottom of a
// tile), s and t the face's axes below. The probe capture cameras use the
// same axes (right = s, up = -t), so an atlas texel and its weight agree on
// the direction they stand for.

#include "math/matrix.h"

class TQSphericalHarmonics {
public:
    static constexpr int COEFFICIENTS = 9;
    static const int BAND_TO_LM[COEFFICIENTS][2];
    // Per-coefficient factors folded into the projection weights.
    static const double COEFFICIENT_SCALE[COEFFICIENTS];
    static const double s_mag[6][3];
    static const double s_sc_st[6][2][3]; // face f: s axis, t axis

    static double sample(int l, int m, const vec3& d);
    // atan2(x y, sqrt(x^2 + y^2 + 1)): the solid angle from the face centre
    // to (x, y), the corner term of a texel's solid angle.
    static double areaElement(double x, double y);
    static double cubeMapTexelSolidAngle(int size, int x, int y);
    static vec3 cubeMapTexelToNormal(int size, int face, int x, int y);

    static int factorial(int n);
    // Associated Legendre polynomial, with the Condon-Shortley phase.
    static double P(int l, int m, double x);
    static double K(int l, int m);
};
