#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Math/cMatrix33.h"
#include "Sampler/cAngularSampler.h"

namespace {

cMatrix33 zxz(double phi, double theta, double psi) {
    cMatrix33 a, b, c;
    a.fromAxisAngle(cVector3(0, 0, 1), phi);
    b.fromAxisAngle(cVector3(1, 0, 0), theta);
    c.fromAxisAngle(cVector3(0, 0, 1), psi);
    return a * b * c;
}

cMatrix33 xyz(std::array<double, 3> const& t) {
    cMatrix33 m;
    m.rotationXYZ(t[0], t[1], t[2]);
    return m;
}

// Angle of the rotation that takes a to b.
double angleBetween(cMatrix33 const& a, cMatrix33 const& b) {
    const cMatrix33 d = a.getTranspose() * b;
    const double c = (d.m00 + d.m11 + d.m22 - 1.0) / 2.0;
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

}  // namespace

TEST(cAngularSampler, RotationCounts) {
    struct Count {
        double step;
        std::size_t rotations;
    };
    for (Count c : {Count{5, 118872}, Count{10, 14868}, Count{15, 4416}, Count{20, 1872}, Count{30, 552}}) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(cAngularSampler::constructRotations(c.step).size(), c.rotations);
    }
}

// The bound that judges the memory of a set before it is built: never
// below the count, and close to it.
TEST(cAngularSampler, RotationCountBound) {
    for (double step : {5.0, 7.3, 10.0, 30.0, 59.9, 1000.0}) {
        SCOPED_TRACE(step);
        const double count = static_cast<double>(cAngularSampler::constructRotations(step).size());
        const double bound = cAngularSampler::rotationCountBound(step);
        EXPECT_GE(bound, count);
        EXPECT_LE(bound, 1.2 * count + 4.0);
    }
    // Far beyond any memory, computed all the same.
    EXPECT_GT(cAngularSampler::rotationCountBound(1e-3), 1e16);
    EXPECT_THROW(cAngularSampler::rotationCountBound(0.0), std::invalid_argument);
}

TEST(cAngularSampler, RawSetStartsAtTheLowerPoleAndStaysInItsWindow) {
    double ranges[3][2] = {{0, 360}, {0, 180}, {0, 360}};
    unsigned long count = 0;
    std::vector<double> raw;
    cAngularSampler::eu_spiral(ranges, 30.0, &count, raw);
    ASSERT_EQ(count, 552u);  // 46 sphere points, 12 in-plane angles
    ASSERT_EQ(raw.size(), 3 * count);
    EXPECT_DOUBLE_EQ(raw[0], M_PI);
    EXPECT_DOUBLE_EQ(raw[1], M_PI);
    EXPECT_DOUBLE_EQ(raw[2], 0.0);
    // The in-plane angle of the second triple is one step further.
    EXPECT_NEAR(raw[5], 30.0 * 0.017453292519943295, 1e-15);
    for (unsigned long j = 0; j < count; ++j) {
        EXPECT_GE(raw[3 * j], 0.0);
        EXPECT_LT(raw[3 * j], 2 * M_PI);
        EXPECT_GE(raw[3 * j + 1], 0.0);
        EXPECT_LE(raw[3 * j + 1], M_PI);
        EXPECT_GE(raw[3 * j + 2], 0.0);
        EXPECT_LT(raw[3 * j + 2], 2 * M_PI);
    }
    // The last sphere point is the upper pole (theta 0).
    EXPECT_DOUBLE_EQ(raw[3 * (count - 1) + 1], 0.0);

    const std::vector<std::array<double, 3>> rotations = cAngularSampler::constructRotations(30.0);
    EXPECT_NEAR(rotations[0][0], 0.0, 1e-12);
    EXPECT_NEAR(rotations[0][1], M_PI, 1e-12);
    EXPECT_NEAR(rotations[0][2], M_PI, 1e-12);
}

TEST(cAngularSampler, RestrictedRanges) {
    // A cap of the sphere: only the upper pole and the points near it,
    // each with the in-plane angles 0, 30, 60, 90.
    double ranges[3][2] = {{0, 360}, {0, 40}, {0, 90}};
    unsigned long count = 0;
    std::vector<double> raw;
    cAngularSampler::eu_spiral(ranges, 30.0, &count, raw);
    ASSERT_GT(count, 0u);
    EXPECT_EQ(count % 4, 0u);
    EXPECT_EQ(raw.size(), 3 * count);
    for (unsigned long j = 0; j < count; ++j) EXPECT_LE(raw[3 * j + 1], 40 * 0.017453292519943295 + 1e-12);
    EXPECT_DOUBLE_EQ(raw[3 * (count - 1) + 1], 0.0);
}

TEST(cAngularSampler, TheSetCoversEveryOrientation) {
    // The converted triples are used as rotationXYZ rotations; they still
    // reach every orientation, the farthest within one and a half steps
    // (about 37 degrees for this set).
    const std::vector<std::array<double, 3>> rotations = cAngularSampler::constructRotations(30.0);
    std::vector<cMatrix33> matrices;
    for (auto const& t : rotations) matrices.push_back(xyz(t));
    std::srand(11);
    double worst = 0.0;
    for (int n = 0; n < 200; ++n) {
        cVector3 axis(std::rand() / (double)RAND_MAX - 0.5, std::rand() / (double)RAND_MAX - 0.5,
                      std::rand() / (double)RAND_MAX - 0.5);
        axis.normalize();
        cMatrix33 probe;
        probe.fromAxisAngle(axis, M_PI * std::rand() / (double)RAND_MAX);
        double nearest = 10.0;
        for (cMatrix33 const& m : matrices) nearest = std::fmin(nearest, angleBetween(probe, m));
        worst = std::fmax(worst, nearest);
    }
    EXPECT_LT(worst, 1.5 * 30.0 * 0.017453292519943295);
}

TEST(cAngularSampler, Conversions) {
    std::array<double, 3> out;
    cAngularSampler::convertZXZtoXYZ(0.0, 0.0, 0.0, out);
    EXPECT_EQ(out, (std::array<double, 3>{0.0, 0.0, 0.0}));
    // M02 = 1: the a >= pi/2 branch.
    cVector3 v;
    cAngularSampler::convertZXZtoXYZ(M_PI / 2, M_PI / 2, 0.0, v);
    EXPECT_DOUBLE_EQ(v.x, M_PI / 2);
    EXPECT_NEAR(v.y, -M_PI / 2, 1e-12);
    EXPECT_EQ(v.z, 0.0);
    cAngularSampler::convertZXZtoXYZ(M_PI / 2, -M_PI / 2, 0.0, out);
    EXPECT_DOUBLE_EQ(out[0], -M_PI / 2);

    // In general the result is (y, -x, -z) for the angles (x, y, z) that
    // ToEulerAnglesXYZ gives for Rz(phi) Rx(theta) Rz(psi).
    for (auto angles : {std::array<double, 3>{0.3, 1.1, -2.0}, std::array<double, 3>{4.0, 2.5, 0.7},
                        std::array<double, 3>{5.9, 0.2, 3.3}}) {
        const cMatrix33 m = zxz(angles[0], angles[1], angles[2]);
        double rows[3][3] = {{m.m00, m.m01, m.m02}, {m.m10, m.m11, m.m12}, {m.m20, m.m21, m.m22}};
        double x, y, z;
        cAngularSampler::ToEulerAnglesXYZ(x, y, z, rows);
        cAngularSampler::convertZXZtoXYZ(angles[0], angles[1], angles[2], out);
        EXPECT_NEAR(out[0], y, 1e-12);
        EXPECT_NEAR(out[1], -x, 1e-12);
        EXPECT_NEAR(out[2], -z, 1e-12);
        // ToEulerAnglesXYZ inverts rotationXYZ.
        EXPECT_NEAR(angleBetween(xyz({x, y, z}), m), 0.0, 1e-7);
    }

    cMatrix33 m;
    m.rotationXYZ(0.2, -0.4, 1.3);
    double rows[3][3] = {{m.m00, m.m01, m.m02}, {m.m10, m.m11, m.m12}, {m.m20, m.m21, m.m22}};
    double x, y, z;
    cAngularSampler::ToEulerAnglesXYZ(x, y, z, rows);
    EXPECT_NEAR(x, 0.2, 1e-12);
    EXPECT_NEAR(y, -0.4, 1e-12);
    EXPECT_NEAR(z, 1.3, 1e-12);
    // Gimbal lock, and an entry a rounding past 1.
    m.rotationXYZ(0.6, M_PI / 2, 0.0);
    double locked[3][3] = {{m.m00, m.m01, 1.0 + 1e-15}, {m.m10, m.m11, m.m12}, {m.m20, m.m21, m.m22}};
    cAngularSampler::ToEulerAnglesXYZ(x, y, z, locked);
    EXPECT_DOUBLE_EQ(y, M_PI / 2);
    EXPECT_NEAR(x, 0.6, 1e-12);
    EXPECT_EQ(z, 0.0);
}

TEST(cAngularSampler, RemapEulers) {
    double a, b, c;
    cAngularSampler::remap_eulers(&a, &b, &c, -0.5, 4.0, 7.0, 0.0, 0.0, 0.0);
    EXPECT_NEAR(b, 2 * M_PI - 4.0, 1e-12);
    EXPECT_NEAR(a, 2 * M_PI - 0.5 - M_PI, 1e-12);
    EXPECT_NEAR(c, 7.0 - 2 * M_PI + M_PI, 1e-12);
    // A triple inside the window is kept.
    cAngularSampler::remap_eulers(&a, &b, &c, 1.0, 2.0, 3.0, 0.0, 0.0, 0.0);
    EXPECT_DOUBLE_EQ(a, 1.0);
    EXPECT_DOUBLE_EQ(b, 2.0);
    EXPECT_DOUBLE_EQ(c, 3.0);
    // The window follows the references.
    cAngularSampler::remap_eulers(&a, &b, &c, 0.5, 0.5, 0.5, 1.0, 0.0, -1.0);
    EXPECT_NEAR(a, 0.5 + 2 * M_PI, 1e-12);
    EXPECT_DOUBLE_EQ(c, 0.5);
    // The folded triple is the same rotation.
    EXPECT_NEAR(angleBetween(zxz(-0.5, 4.0, 7.0), zxz(2 * M_PI - 0.5 - M_PI, 2 * M_PI - 4.0, 7.0 - M_PI)), 0.0,
                1e-9);
}

TEST(cAngularSampler, BadStepsAreRefused) {
    for (double step : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        1e-3, 0.05}) {
        SCOPED_TRACE(step);
        try {
            cAngularSampler::constructRotations(step);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Error: the angular step", 0), 0u) << e.what();
        }
    }
    // A step larger than a full turn still gives both poles.
    EXPECT_EQ(cAngularSampler::constructRotations(1000.0).size(), 2u);
}

TEST(cAngularSampler, AnEmptyInPlaneRangeIsRefused) {
    struct Case {
        const char* name;
        double ranges[3][2];
        const char* message;
    };
    const Case cases[] = {
        {"reversed", {{0, 360}, {0, 180}, {90, 10}},
         "Error: the in-plane angle range from 90 to 10 degrees holds no angle to sample"},
        {"beyond a turn", {{0, 360}, {0, 180}, {360, 400}},
         "Error: the in-plane angle range from 360 to 400 degrees holds no angle to sample"},
        // Without the lower pole the count comes from the range itself.
        {"one angle, no lower pole", {{0, 360}, {0, 90}, {50, 50}},
         "Error: the in-plane angle range from 50 to 50 degrees holds no angle to sample"},
    };
    for (Case const& c : cases) {
        double ranges[3][2];
        std::copy(&c.ranges[0][0], &c.ranges[0][0] + 6, &ranges[0][0]);
        unsigned long count = 0;
        std::vector<double> raw;
        try {
            cAngularSampler::eu_spiral(ranges, 30.0, &count, raw);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}
