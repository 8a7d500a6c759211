/*
 * Checks the 3 by 3 matrix: products and inverses, rotations built from angles, axes and
 * quaternions, their decomposition back, and the eigenvalue routines. Builders are compared with
 * products of three axis rotations written out here, so a wrong sign or order in the class can't
 * cancel itself. Most methods under test overwrite the matrix they are called on, and R is reused
 * from one check to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Math/cMatrix33.h"

namespace {

// The axis rotations written out from their definitions, independently of
// the class.
cMatrix33 axisX(double t) { return cMatrix33(1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t)); }
// The minus sign sits below the diagonal here, unlike in the x and z rotations, because a positive
// turn about y carries z towards x.
cMatrix33 axisY(double t) { return cMatrix33(std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t)); }
cMatrix33 axisZ(double t) { return cMatrix33(std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1); }

// A tolerance of 0 asks for equal entries, though 0 and -0 still count as equal.
void expectNear(cMatrix33 const& a, cMatrix33 const& b, double tol) {
    double x[9], y[9];
    a.toArray(x);
    b.toArray(y);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(x[i], y[i], tol) << "entry " << i;
}

// A transpose that is the inverse is not enough, since a mirror passes that too; the determinant
// of +1 rules it out.
void expectRotation(cMatrix33 const& R, double tol) {
    cMatrix33 I;
    I.setIdentity();
    expectNear(R.getTranspose() * R, I, tol);
    EXPECT_NEAR(R.det(), 1.0, tol);
}

// Expects a unit quaternion with the scalar part first. Each term is a product of two components,
// so q and -q give the same matrix.
cMatrix33 fromQuaternion(double w, double x, double y, double z) {
    return cMatrix33(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 2 * (x * y + w * z),
                     1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x),
                     1 - 2 * (x * x + y * y));
}

// The triples include a middle angle of exactly pi / 2, where the first and third axes line up,
// and angles at or near pi, where signs are easily lost.
const double kTriples[][3] = {{0.3, 0, 0},     {0.3, -1.2, 2.9}, {-2.5, 0.7, 0.1},
                              {M_PI, 0.5, -1}, {1, M_PI / 2, 2}, {3.0, -3.0, 3.0}};

}  // namespace

TEST(cMatrix33, ColumnConstructorAndIdentityHelpers) {
    const cMatrix33 m(cVector3(1, 2, 3), cVector3(4, 5, 6), cVector3(7, 8, 9));
    EXPECT_EQ(m.m01, 4);
    EXPECT_EQ(m.m10, 2);
    EXPECT_DOUBLE_EQ(m.det(), 0.0);
    const cMatrix33 a(2, -1, 0, 1, 3, 2, 0, 1, 4);
    // Expanded along the first row: 2 * (3 * 4 - 2 * 1) + 1 * (1 * 4 - 2 * 0) = 24.
    EXPECT_DOUBLE_EQ(a.det(), 2 * 10 + 1 * 4);
    cMatrix33 I;
    I.setIdentity();
    expectNear(a * a.Inverse(), I, 1e-14);
    EXPECT_EQ((a * cVector3(1, 2, 3)).x, 0.0);
}

TEST(cMatrix33, RotationBuildersAreProductsOfAxisRotations) {
    for (auto const& t : kTriples) {
        SCOPED_TRACE(std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]));
        cMatrix33 R;
        R.rotationXYZ(t[0], t[1], t[2]);
        // Vectors are multiplied from the right, so the z rotation acts first here.
        // makeEulerRotationXYZ below has the reverse product, in which x acts first; the two agree
        // only in special cases.
        expectNear(R, axisX(t[0]) * axisY(t[1]) * axisZ(t[2]), 1e-15);
        expectRotation(R, 1e-14);
        const cVector3 third = R * cVector3(0, 0, 1);
        EXPECT_NEAR(third.x, std::sin(t[1]), 1e-15);
        EXPECT_NEAR(third.y, -std::sin(t[0]) * std::cos(t[1]), 1e-15);
        EXPECT_NEAR(third.z, std::cos(t[0]) * std::cos(t[1]), 1e-15);

        R.makeEulerRotationXYZ(t[0], t[1], t[2]);
        expectNear(R, axisZ(t[2]) * axisY(t[1]) * axisX(t[0]), 1e-15);
        R.makeEulerRotationYZX(t[0], t[1], t[2]);
        // The arguments follow the letters of the name: the first angle is about y, the second
        // about z, the third about x.
        expectNear(R, axisX(t[2]) * axisZ(t[1]) * axisY(t[0]), 1e-15);
        R.makeEulerRotationZYZ(t[0], t[1], t[2]);
        // This builder gives the transpose of the plain product, that is, the inverse rotation.
        // Its decomposition uses the same convention.
        expectNear(R, (axisZ(t[0]) * axisY(t[1]) * axisZ(t[2])).getTranspose(), 1e-15);
    }
    cMatrix33 R;
    R.rotationXYZ(0.3, 0, 0);
    expectNear(R, axisX(0.3), 0.0);
}

TEST(cMatrix33, AxisAngle) {
    // The axis has to have length 1; (1, -2, 2) has length 3, hence the division.
    const cVector3 n = cVector3(1, -2, 2) / 3.0;
    cMatrix33 R;
    R.fromAxisAngle(n, 0.8);
    expectRotation(R, 1e-14);
    const cVector3 fixed = R * n;
    EXPECT_NEAR((fixed - n).norm(), 0.0, 1e-15);
    R.fromAxisAngle(cVector3(1, 0, 0), 0.8);
    expectNear(R, axisX(0.8), 1e-15);
    cMatrix33 half;
    R.fromAxisAngle(n, M_PI);
    expectNear(half.fromAxisAnglePi(n), R, 1e-15);
}

TEST(cMatrix33, EulerDecompositionsRoundTrip) {
    for (auto const& t : kTriples) {
        cMatrix33 R;
        R.rotationXYZ(t[0], t[1], t[2]);
        double a, b, c;
        R.computeEulerDecomposition(a, b, c);
        // The middle angle comes back with its sign reversed. Matrices are compared rather than
        // angles, because these are not the angles that built R and different triples can describe
        // one rotation.
        expectNear(axisZ(a) * axisY(-b) * axisZ(c), R, 1e-12);
    }
    // Both middle angles lie strictly between 0 and pi, where the outer angles are determined, so
    // the angles themselves can be compared. The second exceeds pi / 2 and makes m22 negative.
    const double zyz[][3] = {{0.4, 1.1, -0.7}, {0.4, 2.5, -0.7}};
    for (auto const& t : zyz) {
        cMatrix33 R;
        R.makeEulerRotationZYZ(t[0], t[1], t[2]);
        double a, b, c;
        R.computeEulerDecompositionZYZ(a, b, c);
        EXPECT_NEAR(a, t[0], 1e-12);
        EXPECT_NEAR(b, t[1], 1e-12);
        EXPECT_NEAR(c, t[2], 1e-12);
    }
}

TEST(cMatrix33, EntriesRoundedPastOneGiveNoNaN) {
    cMatrix33 R;
    R.setIdentity();
    // The sum is stored as the second double above 1, and acos of it would be NaN. The result has
    // to be that of exactly 1, or exactly -1 in the case below.
    R.m22 = 1.0 + 4e-16;
    double a, b, c;
    R.computeEulerDecomposition(a, b, c);
    EXPECT_EQ(b, 0.0);
    EXPECT_FALSE(std::isnan(a));
    R.m22 = -1.0 - 4e-16;
    R.computeEulerDecompositionZYZ(a, b, c);
    EXPECT_DOUBLE_EQ(b, M_PI);
    EXPECT_FALSE(std::isnan(c));
}

TEST(cMatrix33, QuaternionRoundTripIncludingHalfTurns) {
    struct Case {
        cVector3 axis;
        double angle;
    };
    const cVector3 diagonal = cVector3(1, 1, 0) / std::sqrt(2.0);
    // At a half-turn w is 0 and dividing by it fails, so the largest component must come from the
    // diagonal. The angles just short of pi test the same region with w tiny but not 0.
    const Case cases[] = {{cVector3(1, 0, 0), 0.0},         {cVector3(1, 0, 0), M_PI},
                          {cVector3(0, 1, 0), M_PI},         {cVector3(0, 0, 1), M_PI},
                          {diagonal, M_PI},                  {diagonal, M_PI - 1e-9},
                          {cVector3(0, 0.6, 0.8), M_PI - 1e-7}, {cVector3(0.6, 0, -0.8), 2.0},
                          {cVector3(0, 0.6, -0.8), -M_PI + 1e-12}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.angle);
        cMatrix33 R;
        R.fromAxisAngle(c.axis, c.angle);
        double w, x, y, z;
        R.toQuaternion(w, x, y, z);
        EXPECT_NEAR(w * w + x * x + y * y + z * z, 1.0, 1e-14);
        // Of the two quaternions for a rotation, the one with w not negative is returned. A turn
        // by -pi + 1e-12 is thus read as a positive one about the opposite axis, hence fabs below.
        EXPECT_GE(w, 0.0);
        expectNear(fromQuaternion(w, x, y, z), R, 1e-14);
        // The angle is recovered from w.
        EXPECT_NEAR(2 * std::acos(std::min(1.0, w)), std::fabs(c.angle), 1e-6);
    }
    double w, x, y, z;
    axisX(M_PI).toQuaternion(w, x, y, z);
    EXPECT_NEAR(w, 0, 1e-15);
    EXPECT_NEAR(x, 1, 1e-15);
    EXPECT_NEAR(y, 0, 1e-15);
    EXPECT_NEAR(z, 0, 1e-15);
    cMatrix33 I;
    I.setIdentity();
    I.toQuaternion(w, x, y, z);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(z, 0);
}

TEST(cMatrix33, OrthonormalizeRestoresARotation) {
    for (double angle : {0.5, M_PI - 1e-6, M_PI}) {
        cMatrix33 R;
        R.fromAxisAngle(cVector3(0, 0.6, 0.8), angle);
        cMatrix33 noisy = R;
        // The noise spoils both lengths and right angles. The loose 1e-4 below makes sure that the
        // result is the rotation nearby and not just some rotation.
        noisy.m01 += 1e-5;
        noisy.m20 -= 2e-5;
        noisy.orthonormalize();
        expectRotation(noisy, 1e-14);
        expectNear(noisy, R, 1e-4);
    }
}

TEST(cMatrix33, JacobiEigenDecomposition) {
    cVector3 values;
    cMatrix33 V;
    ASSERT_TRUE(cMatrix33(cVector3(3, -1, 2)).diagonalize(values, V));
    // The eigenvalues are not sorted: a diagonal matrix keeps its own order, and the eigenvectors
    // stay exactly the identity.
    EXPECT_EQ(values, cVector3(3, -1, 2));
    cMatrix33 I;
    I.setIdentity();
    expectNear(V, I, 0.0);

    const cMatrix33 S(4, 1, -2, 1, 2, 0.5, -2, 0.5, 3);
    ASSERT_TRUE(S.diagonalize(values, V));
    // The eigenvectors are the columns of V, in the order of the values, so V * D * V^T rebuilds
    // S.
    expectNear(V * cMatrix33(values) * V.getTranspose(), S, 1e-12);
    expectNear(V.getTranspose() * V, I, 1e-12);
    EXPECT_NEAR(values.x + values.y + values.z, 9.0, 1e-12);

    // Both square roots need positive eigenvalues, the inverse one also because it divides by
    // them.
    const cMatrix33 P(5, 1, 0, 1, 4, 1, 0, 1, 3);  // positive definite
    const cMatrix33 root = P.getSquareRoot();
    expectNear(root * root, P, 1e-12);
    expectNear(P.getInverseSquareRoot() * root, I, 1e-12);
    // The norm is the largest eigenvalue by absolute value, so -3 gives 3.
    EXPECT_NEAR(cMatrix33(cVector3(1, -3, 2)).norm2(), 3.0, 1e-14);
    // The expected value is the diagonal entry -0.2, not (trace - 1) / 2, which would be 0.1.
    EXPECT_DOUBLE_EQ(cMatrix33(cVector3(0.5, -0.2, 0.9)).cosphi(), -0.2);
}

TEST(cMatrix33, RotateToAxisAndRevoluteFrame) {
    cMatrix33 R;
    // A vector along z has no direction in the xy plane, so the first angle is set to 0; the
    // length of 5 plays no part.
    cVector3 angles = R.rotateToAxis(cVector3(0, 0, 5));
    cMatrix33 I;
    I.setIdentity();
    expectNear(R, I, 0.0);
    EXPECT_EQ(angles, cVector3(0, 0, 0));

    angles = R.rotateToAxis(cVector3(0, -1, 0));
    // The first angle runs upwards from 0, so -y is 3 pi / 2 and not -pi / 2. The second is
    // measured from the z axis.
    EXPECT_NEAR(angles.x, 3 * M_PI / 2, 1e-15);
    EXPECT_NEAR(angles.y, M_PI / 2, 1e-15);

    const cVector3 v(1, -2, 0.5);
    angles = R.rotateToAxis(v);
    EXPECT_NEAR(((R * cVector3(0, 0, 1)) - v.normalizedVersion()).norm(), 0.0, 1e-15);
    expectNear(R, axisZ(angles.x) * axisY(angles.y), 1e-14);

    cVector3 axis(0.2, 0.05, 3);
    R.revoluteJointZAxisMatrix(axis);
    expectRotation(R, 1e-14);
    EXPECT_NEAR(((R * cVector3(0, 0, 1)) - axis.normalizedVersion()).norm(), 0.0, 1e-15);
}

TEST(cMatrix33, PrintForms) {
    testing::internal::CaptureStdout();
    cMatrix33().print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\t[0]\t[0]\t[0]\n\t[0]\t[0]\t[0]\n\t[0]\t[0]\t[0]\n\n\n");
    testing::internal::CaptureStdout();
    cMatrix33(cVector3(1e-300, 2, -0.5)).print();
    // A tiny entry that is not 0 prints as the letter O, while an exact 0 prints as the digit.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\t[O]\t[0]\t[0]\n\t[0]\t[2]\t[0]\n\t[0]\t[0]\t[-0.5]\n\n\n");
    std::ostringstream out;
    out << cMatrix33(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(out.str(), "\n1 2 3\n4 5 6\n7 8 9\n");
}
