/*
 * Checks the spherical harmonic basis and the cube map texel geometry by arithmetic alone, without
 * a GL context. Basis values are compared with polynomials in x, y and z, texel solid angles with
 * the area of the unit sphere, and texel normals with points on the cube's faces.
 */
#include "TQSphericalHarmonics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
using SH = TQSphericalHarmonics;
const double kPi = 3.14159265358979323846;
} // namespace

// Each basis function against its closed form in Cartesian coordinates, at a
// few unit directions (poles included, where the azimuth is taken as 0).
TEST(TQSphericalHarmonics, BasisMatchesClosedForms)
{
    auto closed = [](int i, double x, double y, double z) {
        switch (i) {
        case 0: return 0.5 * std::sqrt(1.0 / kPi);
        case 1: return -std::sqrt(3.0 / (4.0 * kPi)) * y;
        case 2: return std::sqrt(3.0 / (4.0 * kPi)) * z;
        case 3: return -std::sqrt(3.0 / (4.0 * kPi)) * x;
        case 4: return 0.5 * std::sqrt(15.0 / kPi) * x * y;
        case 5: return -0.5 * std::sqrt(15.0 / kPi) * y * z;
        case 6: return 0.25 * std::sqrt(5.0 / kPi) * (3.0 * z * z - 1.0);
        case 7: return -0.5 * std::sqrt(15.0 / kPi) * x * z;
        // Takes index 8, and would also take any index past it.
        default: return 0.25 * std::sqrt(15.0 / kPi) * (x * x - y * y);
        }
    };
    const vec3 dirs[] = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0.6f, -0.8f, 0.0f}, {0.48f, 0.6f, -0.64f},
    };
    for (const vec3& d : dirs) {
        for (int i = 0; i < SH::COEFFICIENTS; i++) {
            // The closed forms run through m from -l to l within each band, so a reordered table
            // fails here.
            int l = SH::BAND_TO_LM[i][0], m = SH::BAND_TO_LM[i][1];
            EXPECT_NEAR(SH::sample(l, m, d), closed(i, d.x, d.y, d.z), 1e-6)
                << "i " << i << " at " << d.x << ", " << d.y << ", " << d.z;
        }
    }
    EXPECT_NEAR(SH::sample(0, 0, vec3(0.0f, 0.0f, 1.0f)), 0.28209479177, 1e-9);
    EXPECT_NEAR(SH::sample(1, 1, vec3(1.0f, 0.0f, 0.0f)), -0.48860251190, 1e-9);
    // This negative sign of P(1, 1) is what gives the odd-m closed forms (1, 3, 5, 7) their
    // leading minus.
    EXPECT_EQ(SH::P(1, 1, 0.0), -1.0);
    EXPECT_EQ(SH::factorial(0), 1);
    EXPECT_EQ(SH::factorial(4), 24);
}

TEST(TQSphericalHarmonics, TexelSolidAnglesCoverTheSphere)
{
    double sphere = 0.0;
    for (int f = 0; f < 6; f++) {
        double face = 0.0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                face += SH::cubeMapTexelSolidAngle(8, x, y);
        // By symmetry each face covers a sixth of the sphere, about 2.0944. A tolerance this tight
        // needs exact texel areas; a centre-point estimate would miss it.
        EXPECT_NEAR(face, 4.0 * kPi / 6.0, 1e-9);
        sphere += face;
    }
    EXPECT_NEAR(sphere, 4.0 * kPi, 1e-9);
    // Corner texels subtend less than centre ones.
    EXPECT_LT(SH::cubeMapTexelSolidAngle(8, 0, 0), SH::cubeMapTexelSolidAngle(8, 3, 4));
}

TEST(TQSphericalHarmonics, TexelNormalsFollowTheFaceAxes)
{
    auto expectDir = [](vec3 got, vec3 want) {
        // Only the expected vector is normalized, so a result that is not unit length fails.
        want.normalize();
        EXPECT_NEAR(got.x, want.x, 1e-6f);
        EXPECT_NEAR(got.y, want.y, 1e-6f);
        EXPECT_NEAR(got.z, want.z, 1e-6f);
    };
    // Texel centres map to (i + 0.5) * 2 / 8 - 1: texel 0 gives -0.875, texel 7 gives 0.875.
    expectDir(SH::cubeMapTexelToNormal(8, 0, 0, 0), vec3(1.0f, -0.875f, -0.875f));
    expectDir(SH::cubeMapTexelToNormal(8, 2, 7, 7), vec3(0.875f, 1.0f, 0.875f));
    // The centre of every face lies on its major axis (texels 3, 4 straddle it).
    for (int f = 0; f < 6; f++) {
        vec3 a = SH::cubeMapTexelToNormal(8, f, 3, 3), b = SH::cubeMapTexelToNormal(8, f, 4, 4);
        // The minor components, -0.125 and 0.125 before normalizing, cancel in the sum.
        vec3 mid = a + b;
        mid.normalize();
        expectDir(mid, vec3((float)SH::s_mag[f][0], (float)SH::s_mag[f][1], (float)SH::s_mag[f][2]));
    }
}
