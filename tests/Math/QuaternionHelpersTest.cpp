#include <gtest/gtest.h>

#include <armadillo>
#include <cmath>
#include <vector>

#include "Math/QuaternionHelpers.h"
#include "Math/cMatrix33.h"

namespace {

// A quaternion and the axis and angle it turns into.
struct AxisAngleCase {
    std::vector<double> q;
    std::vector<double> axis;
    double angle;
};

}  // namespace

// quaternion2AxisAndAngle reads the rotation, folding angles beyond pi into
// the same rotation about the opposite axis; axisAndAngle2Quaternion gives
// back q or -q, the same rotation.
TEST(QuaternionHelpers, AxisAndAngleOfQuaternions) {
    const double c = std::cos(1.0), s = std::sin(1.0);
    const double r = 1.0 / std::sqrt(3.0);
    const std::vector<AxisAngleCase> cases = {
        {{1, 0, 0, 0}, {1, 0, 0}, 0.0},
        {{-1, 0, 0, 0}, {1, 0, 0}, 0.0},
        {{c, 0, 0, s}, {0, 0, 1}, 2.0},
        {{-c, 0, 0, s}, {0, 0, -1}, 2.0},
        {{0, 1, 0, 0}, {1, 0, 0}, M_PI},
        {{std::cos(0.3), r * std::sin(0.3), -r * std::sin(0.3), r * std::sin(0.3)},
         {r, -r, r},
         0.6},
        // Rounding can push a unit quaternion's scalar part past 1.
        {{1.0 + 2e-16, 0, 0, 0}, {1, 0, 0}, 0.0},
        // A turn below 1e-11 is no turn.
        {{std::cos(2e-12), std::sin(2e-12), 0, 0}, {1, 0, 0}, 0.0},
    };
    for (AxisAngleCase const& k : cases) {
        arma::Col<double> axis;
        double angle = -1;
        quaternion2AxisAndAngle(k.q.data(), axis, angle);
        EXPECT_NEAR(angle, k.angle, 1e-12) << k.q[0] << " " << k.q[3];
        ASSERT_EQ(axis.n_elem, 3u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(axis[i], k.axis[i], 1e-12) << i;

        double back[4];
        axisAndAngle2Quaternion(axis, angle, back);
        const double sign = back[0] * k.q[0] + back[1] * k.q[1] + back[2] * k.q[2] +
                                        back[3] * k.q[3] < 0
                                ? -1.0
                                : 1.0;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(sign * back[i], k.q[i], 1e-11) << i;
    }
}

TEST(QuaternionHelpers, AxisIsUsedAsGiven) {
    double q[4];
    axisAndAngle2Quaternion(arma::Col<double>{0, 2, 0}, M_PI / 3, q);
    EXPECT_DOUBLE_EQ(q[0], std::cos(M_PI / 6));
    EXPECT_DOUBLE_EQ(q[2], 2 * std::sin(M_PI / 6));
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[3], 0.0);
}

// The nine values are the transpose, row by row, of the usual rotation of q,
// which turns by the angle about the axis by the right-hand rule.
TEST(QuaternionHelpers, RotationMatrixIsTheTransposedLayout) {
    const double theta = 0.7;
    const double qz[4] = {std::cos(theta / 2), 0, 0, std::sin(theta / 2)};
    double out[9];
    quaternion2RotationMatrix(qz, out);
    EXPECT_NEAR(out[1], std::sin(theta), 1e-15);
    EXPECT_NEAR(out[3], -std::sin(theta), 1e-15);

    arma::arma_rng::set_seed(3);
    for (int k = 0; k < 5; ++k) {
        arma::Col<double> axis = arma::normalise(arma::randn<arma::Col<double>>(3));
        const double angle = 0.5 + k;
        double q[4];
        axisAndAngle2Quaternion(axis, angle, q);
        quaternion2RotationMatrix(q, out);
        cMatrix33 usual;
        usual.fromAxisAngle(cVector3(axis[0], axis[1], axis[2]), angle);
        const double transposed[9] = {usual.m00, usual.m10, usual.m20, usual.m01, usual.m11,
                                      usual.m21, usual.m02, usual.m12, usual.m22};
        arma::Mat<double> M;
        quaternion2RotationMatrix(q, M);
        ASSERT_EQ(M.n_rows, 3u);
        ASSERT_EQ(M.n_cols, 3u);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(out[i], transposed[i], 1e-14) << i;
            EXPECT_EQ(M(i / 3, i % 3), out[i]) << i;
        }
    }
    // Not normalised: a quaternion of norm 2 scales by 4.
    const double twice[4] = {2, 0, 0, 0};
    quaternion2RotationMatrix(twice, out);
    EXPECT_EQ(out[0], 4.0);
    EXPECT_EQ(out[4], 4.0);
    EXPECT_EQ(out[8], 4.0);
}
