/*
 * Tests the superposition routines on plain coordinate arrays, from centring and inner product up
 * to the complete RMSD and rotation. Set converts between Armadillo matrices and those arrays, and
 * rotationAbout and kabschRmsd supply independent reference results. Many of the routines change
 * the coordinates in place, so the order of calls on a Set matters. The inner product has to be
 * taken from centred sets before FastCalcRMSDAndRotation can turn it into an RMSD and a rotation.
 */
#include <gtest/gtest.h>

#include <armadillo>
#include <cmath>
#include <string>
#include <vector>

#include "Math/QCProtCoordinates.h"
#include "QCProt/QCProt.h"

namespace {

// A coordinate set of the superposition routines from the columns of a
// 3 x n matrix; frees itself.
class Set {
public:
    // The routines want one array per axis, so the matrix entry (c, i) lands in mCoords[c][i].
    explicit Set(arma::Mat<double> const& points)
        : mN(static_cast<int>(points.n_cols)), mCoords(new_qcprotAtoms(points.n_cols)) {
        for (int i = 0; i < mN; ++i)
            for (int c = 0; c < 3; ++c) mCoords[c][i] = points(c, i);
    }
    ~Set() { delete_qcprotAtoms(mCoords); }
    // The destructor frees the arrays, so a copy sharing the pointer would free them twice.
    Set(Set const&) = delete;
    Set& operator=(Set const&) = delete;

    double** get() { return mCoords; }
    int size() const { return mN; }
    // Returns a fresh matrix of the current coordinates, including any centring, shift or rotation
    // done in place since construction.
    arma::Mat<double> points() const {
        arma::Mat<double> out(3, mN);
        for (int i = 0; i < mN; ++i)
            for (int c = 0; c < 3; ++c) out(c, i) = mCoords[c][i];
        return out;
    }

private:
    int mN;
    double** mCoords;
};

// Rodrigues' formula, with K the cross-product matrix of the axis. It holds for a unit axis only,
// hence the normalisation.
arma::Mat<double> rotationAbout(arma::Col<double> axis, double angle) {
    axis = arma::normalise(axis);
    const arma::Mat<double> K = {{0, -axis[2], axis[1]}, {axis[2], 0, -axis[0]},
                                 {-axis[1], axis[0], 0}};
    return arma::eye(3, 3) + std::sin(angle) * K + (1 - std::cos(angle)) * K * K;
}

// The minimal RMSD by the singular-value route (Kabsch), for comparison.
double kabschRmsd(arma::Mat<double> a, arma::Mat<double> b, arma::Col<double> const& w) {
    const double total = arma::accu(w);
    a.each_col() -= a * w / total;
    b.each_col() -= b * w / total;
    arma::Mat<double> U, V;
    arma::Col<double> s;
    arma::svd(U, s, V, b * arma::diagmat(w) * a.t());
    arma::Mat<double> D = arma::eye(3, 3);
    // If the determinant is negative, the best orthogonal matrix is a reflection. Flipping the
    // direction of the smallest singular value, which Armadillo puts last, gives the best proper
    // rotation instead.
    D(2, 2) = arma::det(U * V.t()) < 0 ? -1 : 1;
    const arma::Mat<double> R = U * D * V.t();
    const arma::Mat<double> diff = R * a - b;
    // The squares are weighted but the sum is divided by the number of points, not by the total
    // weight. The routine under test is held to the same convention.
    return std::sqrt(arma::accu(arma::sum(arma::square(diff)) % w.t()) / a.n_cols);
}

}  // namespace

// A set against its own copy, turned and shifted: RMSD 0, and the rotation
// returned, applied as applyRotationMatrix applies it, carries the centred
// set onto the centred copy.  A rotation in the other layout would turn the
// set the opposite way.
TEST(QCProt, TurnedAndShiftedCopyIsSuperposed) {
    arma::arma_rng::set_seed(11);
    for (bool weighted : {false, true}) {
        const arma::Mat<double> points = 5.0 * arma::randn<arma::Mat<double>>(3, 25);
        const arma::Mat<double> R = rotationAbout({0.3, -1.0, 0.6}, 2.2);
        arma::Mat<double> copy = R * points;
        copy.each_col() += arma::Col<double>{10, -4, 7};
        const arma::Col<double> w = arma::randu<arma::Col<double>>(25) + 0.5;
        double const* weights = weighted ? w.memptr() : nullptr;

        Set a(points), b(copy);
        double rot[9];
        const double rmsd = CalcRMSDRotationalMatrix(a.get(), b.get(), 25, rot, weights);
        // The RMSD is the root of a difference between nearly equal numbers, so a rounding error
        // of 1e-12 there already shows as 1e-6. The coordinates below can be held to a tighter
        // limit.
        EXPECT_NEAR(rmsd, 0.0, 1e-6);
        // The call above moved both sets onto their centroids in place. The rotation that follows
        // relies on this, as it is given no centre.
        for (Set* s : {&a, &b}) {
            double centre[3];
            GetCenter(s->get(), 25, weights, centre);
            for (double c : centre) EXPECT_NEAR(c, 0.0, 1e-12);
        }
        applyRotationMatrix(a.get(), 25, rot, nullptr);
        EXPECT_LT(arma::abs(a.points() - b.points()).max(), 1e-9) << "weighted " << weighted;
    }
}

// With noise the RMSD is the minimal one, as the singular-value route gives
// it, with and without weights.
TEST(QCProt, RmsdOfANoisyCopyIsTheMinimalOne) {
    arma::arma_rng::set_seed(12);
    const arma::Mat<double> points = 4.0 * arma::randn<arma::Mat<double>>(3, 40);
    arma::Mat<double> copy = rotationAbout({1, 1, 0}, -0.9) * points +
                             0.3 * arma::randn<arma::Mat<double>>(3, 40);
    copy.each_col() += arma::Col<double>{-3, 2, 1};
    const arma::Col<double> w = arma::randu<arma::Col<double>>(40) + 0.2;
    for (bool weighted : {false, true}) {
        Set a(points), b(copy);
        double rot[9];
        const double rmsd =
            CalcRMSDRotationalMatrix(a.get(), b.get(), 40, rot, weighted ? w.memptr() : nullptr);
        const double expected =
            kabschRmsd(points, copy, weighted ? w : arma::ones<arma::Col<double>>(40));
        EXPECT_NEAR(rmsd, expected, 1e-9 * expected);
        // Keeps the comparison meaningful: the noise must leave a residual well away from zero.
        EXPECT_GT(rmsd, 0.1);
    }
}

TEST(QCProt, IdenticalSetsAndAQuarterTurn) {
    const arma::Mat<double> points = {{1, -1, 0, 0, 2}, {0, 0.5, -2, 1, 0.5}, {1, 0, 0.5, -1.5, 0}};
    Set a(points), b(points);
    CenterCoords(a.get(), 5, nullptr);
    CenterCoords(b.get(), 5, nullptr);
    double A[9], rot[9], q[4], rmsd = -1;
    double E0 = InnerProduct(A, a.get(), b.get(), 5, nullptr);
    EXPECT_EQ(FastCalcRMSDAndRotation(rot, q, A, &rmsd, E0, 5, -1), 1);
    EXPECT_NEAR(rmsd, 0.0, 1e-6);
    // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix, so this expects the identity.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(rot[k], k % 4 == 0 ? 1.0 : 0.0, 1e-10) << k;
    EXPECT_NEAR(std::fabs(q[0]), 1.0, 1e-10);

    // a is already centred and a turn about the origin keeps the centroid there, so the turned set
    // needs no centring of its own.
    Set turned(rotationAbout({0, 0, 1}, M_PI / 2) * a.points());
    E0 = InnerProduct(A, a.get(), turned.get(), 5, nullptr);
    EXPECT_EQ(FastCalcRMSDAndRotation(rot, q, A, &rmsd, E0, 5, -1), 1);
    EXPECT_NEAR(rmsd, 0.0, 1e-6);
    // q and -q describe the same rotation, so the sign is fixed by making q[0] positive before
    // comparing. A quarter turn about z then has cos 45° in q[0] and sin 45° in q[3].
    const double sign = q[0] < 0 ? -1 : 1;
    EXPECT_NEAR(sign * q[0], std::cos(M_PI / 4), 1e-10);
    EXPECT_NEAR(q[1], 0.0, 1e-10);
    EXPECT_NEAR(q[2], 0.0, 1e-10);
    EXPECT_NEAR(sign * q[3], std::sin(M_PI / 4), 1e-10);
}

// A positive minScore above the RMSD stops before the rotation: -1, with
// the RMSD written and the rotation and quaternion left alone.
TEST(QCProt, MinScoreStopsEarly) {
    const arma::Mat<double> points = {{1, -1, 0, 0}, {0, 0, 2, -2}, {0.5, 0, 0, -0.5}};
    Set a(points), b(points);
    CenterCoords(a.get(), 4, nullptr);
    CenterCoords(b.get(), 4, nullptr);
    // The sevens are markers that would reveal any write to the rotation or the quaternion.
    double A[9], rot[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7}, q[4] = {7, 7, 7, 7}, rmsd = -1;
    const double E0 = InnerProduct(A, a.get(), b.get(), 4, nullptr);
    EXPECT_EQ(FastCalcRMSDAndRotation(rot, q, A, &rmsd, E0, 4, 0.5), -1);
    EXPECT_NEAR(rmsd, 0.0, 1e-6);
    for (double v : rot) EXPECT_EQ(v, 7.0);
    for (double v : q) EXPECT_EQ(v, 7.0);
}

// Sets without an optimal rotation: a single point (both sets sit on their
// centroid) gives RMSD 0 and the identity at once; sets whose inner product
// vanishes let Newton-Raphson crawl, which is said on standard error, and
// every rotation is as good (RMSD sqrt(2), the identity, quaternion unset).
TEST(QCProt, SetsWithoutAnOptimalRotation) {
    {
        Set a(arma::Mat<double>(arma::Col<double>{1, 2, 3}));
        Set b(arma::Mat<double>(arma::Col<double>{-4, 0, 9}));
        double rot[9];
        testing::internal::CaptureStderr();
        EXPECT_EQ(CalcRMSDRotationalMatrix(a.get(), b.get(), 1, rot, nullptr), 0.0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        for (int k = 0; k < 9; ++k) EXPECT_EQ(rot[k], k % 4 == 0 ? 1.0 : 0.0) << k;
    }
    // The first set lies in the xy plane and the second on the z axis, with signs chosen so that
    // all nine sums cancel: for x against z, 1 * 1 + (-1) * 1 = 0. Both sets have squared lengths
    // adding up to 4, so E0 = (4 + 4) / 2 = 4 and the RMSD is sqrt(2 * 4 / 4).
    Set a(arma::Mat<double>{{1, -1, 0, 0}, {0, 0, 1, -1}, {0, 0, 0, 0}});
    Set b(arma::Mat<double>{{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, -1, -1}});
    double A[9], rot[9], q[4] = {7, 7, 7, 7}, rmsd = -1;
    const double E0 = InnerProduct(A, a.get(), b.get(), 4, nullptr);
    for (double v : A) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(E0, 4.0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(FastCalcRMSDAndRotation(rot, q, A, &rmsd, E0, 4, -1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nMore than 50 iterations needed!\n");
    EXPECT_NEAR(rmsd, std::sqrt(2.0), 1e-6);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(rot[k], k % 4 == 0 ? 1.0 : 0.0) << k;
    for (double v : q) EXPECT_EQ(v, 7.0);
}

TEST(QCProt, InnerProductByHand) {
    Set a(arma::Mat<double>{{1, 0}, {2, 1}, {0, -1}});
    Set b(arma::Mat<double>{{0, 3}, {1, 0}, {1, 2}});
    const double w[2] = {2, 0.5};
    double A[9];
    // A = 2 (1, 2, 0)^T (0, 1, 1) + 0.5 (0, 1, -1)^T (3, 0, 2)
    EXPECT_DOUBLE_EQ(InnerProduct(A, a.get(), b.get(), 2, w),
                     (2 * 5 + 0.5 * 2 + 2 * 2 + 0.5 * 13) / 2);
    // Rows follow the axes of the first set and columns those of the second. A[3], y against x, is
    // 2 * 2 * 0 + 0.5 * 1 * 3 = 1.5.
    const double expected[9] = {0, 2, 2, 1.5, 4, 5, -1.5, 0, -1};
    for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(A[k], expected[k]) << k;
    EXPECT_DOUBLE_EQ(InnerProduct(A, a.get(), b.get(), 2, nullptr), (5 + 2 + 2 + 13) / 2.0);
    // With no points the matrix is still cleared, so nothing remains from the call before.
    EXPECT_EQ(InnerProduct(A, a.get(), b.get(), 0, w), 0.0);
    for (double v : A) EXPECT_EQ(v, 0.0);
}

TEST(QCProt, CentresShiftsAndRotationsAboutACentre) {
    Set s(arma::Mat<double>{{0, 2, 4}, {0, 0, 3}, {1, 1, 1}});
    const double w[3] = {1, 1, 2};
    double centre[3];
    // The third point counts twice: x is (0 + 2 + 2 * 4) / 4 = 2.5 and y is 2 * 3 / 4 = 1.5.
    GetCenter(s.get(), 3, w, centre);
    EXPECT_DOUBLE_EQ(centre[0], 10.0 / 4);
    EXPECT_DOUBLE_EQ(centre[1], 6.0 / 4);
    EXPECT_DOUBLE_EQ(centre[2], 1.0);
    GetCenter(s.get(), 3, nullptr, centre);
    EXPECT_DOUBLE_EQ(centre[0], 2.0);
    EXPECT_DOUBLE_EQ(centre[1], 1.0);
    // Finding the centre leaves the coordinates as they were, unlike CenterCoords.
    EXPECT_EQ(s.points()(0, 1), 2.0);

    const double shift[3] = {1, -2, 0.5};
    ShiftCoordsPlus(s.get(), 3, shift);
    EXPECT_EQ(s.points()(1, 2), 1.0);
    ShiftCoordsMinus(s.get(), 3, shift);
    // A count of zero moves nothing, so the coordinates are back at their starting values.
    ShiftCoordsMinus(s.get(), 0, shift);
    EXPECT_EQ(s.points()(2, 0), 1.0);

    // The rotation read row by row is R; the points move by R^T about c.
    const arma::Mat<double> R = rotationAbout({0, 0, 1}, 0.4);
    const double rot[9] = {R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2),
                           R(2, 0), R(2, 1), R(2, 2)};
    const arma::Mat<double> before = s.points();
    const double c[3] = {1, 1, 1};
    applyRotationMatrix(s.get(), 3, rot, c);
    arma::Mat<double> expected = before;
    expected.each_col() -= arma::Col<double>{1, 1, 1};
    expected = R.t() * expected;
    expected.each_col() += arma::Col<double>{1, 1, 1};
    EXPECT_LT(arma::abs(s.points() - expected).max(), 1e-14);
}

TEST(QCProt, PrintCoordsLayout) {
    Set s(arma::Mat<double>{{1.5, -12.25}, {0, 3.25}, {-0.001, 100}});
    testing::internal::CaptureStdout();
    PrintCoords(s.get(), 2);
    // One line per point after a leading line break, with three decimals and nine characters per
    // coordinate.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n    1.500    0.000   -0.001\n  -12.250    3.250  100.000\n");
}
