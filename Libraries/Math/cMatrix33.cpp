/*
 * Implements 3x3 matrix algebra together with the building, splitting and repairing of rotations.
 * Entry m<row><column> multiplies column vectors, so in a product the rightmost factor acts first;
 * the Euler builders depend on that order. toQuaternion and orthonormalize share one quaternion
 * extraction, while the square roots, norm2 and cosphi go through the Jacobi solver in
 * diagonalize, which expects a symmetric matrix. When that solver does not converge, these
 * functions hand back NaN, so callers have to test for it. Angles are in radians throughout.
 */
#include "Math/cMatrix33.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

namespace {

// Entries of a rotation matrix can round slightly past +-1; the inverse
// trigonometric functions and sqrt(1 - x^2) must not turn that into NaN.
double clampUnit(double v) { return std::max(-1.0, std::min(1.0, v)); }

// Zero counts as positive, so the result can be used as a factor without cancelling the other one.
double sign(double u) { return u < 0.0 ? -1.0 : 1.0; }

// Unit quaternion of a rotation matrix by the largest-pivot method: the
// largest of 4w^2, 4x^2, 4y^2, 4z^2 is taken from the diagonal, the others
// from off-diagonal sums, so no step divides by a small number (the
// trace-only formula loses all accuracy near half-turns).  The sign is
// chosen so that w >= 0.
void quaternionOfMatrix(cMatrix33 const& m, double& w, double& x, double& y, double& z) {
    const double trace = m.m00 + m.m11 + m.m22;
    // 4w^2 is 1 + trace and 4x^2 is 1 + 2 * m00 - trace, and likewise for y and z, so comparing
    // the trace with the diagonal entries finds the largest of the four.
    if (trace >= m.m00 && trace >= m.m11 && trace >= m.m22) {
        const double r = std::sqrt(std::max(0.0, 1.0 + trace));
        w = 0.5 * r;
        const double f = 0.5 / r;
        x = (m.m21 - m.m12) * f;
        y = (m.m02 - m.m20) * f;
        z = (m.m10 - m.m01) * f;
    } else if (m.m00 >= m.m11 && m.m00 >= m.m22) {
        // A half-turn about x, diag(1, -1, -1), has trace -1 and lands here: r = 2, x = 1 and the
        // rest 0. The trace branch would have divided by r = 0. The max with 0 keeps rounding from
        // putting a negative number under the root.
        const double r = std::sqrt(std::max(0.0, 1.0 + m.m00 - m.m11 - m.m22));
        x = 0.5 * r;
        const double f = 0.5 / r;
        w = (m.m21 - m.m12) * f;
        y = (m.m01 + m.m10) * f;
        z = (m.m02 + m.m20) * f;
    } else if (m.m11 >= m.m22) {
        const double r = std::sqrt(std::max(0.0, 1.0 - m.m00 + m.m11 - m.m22));
        y = 0.5 * r;
        const double f = 0.5 / r;
        w = (m.m02 - m.m20) * f;
        x = (m.m01 + m.m10) * f;
        z = (m.m12 + m.m21) * f;
    } else {
        const double r = std::sqrt(std::max(0.0, 1.0 - m.m00 - m.m11 + m.m22));
        z = 0.5 * r;
        const double f = 0.5 / r;
        w = (m.m10 - m.m01) * f;
        x = (m.m02 + m.m20) * f;
        y = (m.m12 + m.m21) * f;
    }
    // q and -q describe the same rotation, so all four components have to flip together.
    if (w < 0.0) {
        w = -w;
        x = -x;
        y = -y;
        z = -z;
    }
}

// Positive angles turn counterclockwise about the axis: a quarter turn of Rx takes y to z, Ry
// takes z to x and Rz takes x to y.
cMatrix33 Rx(double t) {
    const double c = std::cos(t), s = std::sin(t);
    return cMatrix33(1, 0, 0, 0, c, -s, 0, s, c);
}

cMatrix33 Ry(double t) {
    const double c = std::cos(t), s = std::sin(t);
    return cMatrix33(c, 0, s, 0, 1, 0, -s, 0, c);
}

cMatrix33 Rz(double t) {
    const double c = std::cos(t), s = std::sin(t);
    return cMatrix33(c, -s, 0, s, c, 0, 0, 0, 1);
}

// V diag(f(lambda)) V^T of a symmetric matrix; NaN everywhere when the
// eigen-decomposition does not converge.
template <typename F>
cMatrix33 spectralFunction(cMatrix33 const& m, F f) {
    cVector3 values;
    cMatrix33 V;
    if (!m.diagonalize(values, V)) return cMatrix33(std::numeric_limits<double>::quiet_NaN());
    // Column n of V belongs to eigenvalue n, so the unsorted order in which diagonalize returns
    // them does not matter.
    return V * cMatrix33(cVector3(f(values.x), f(values.y), f(values.z))) * V.getTranspose();
}

}  // namespace

cMatrix33::cMatrix33() : cMatrix33(0.0) {}

// Fills all nine entries, so cMatrix33(1.0) is not the identity; the diagonal constructor taking a
// vector gives that.
cMatrix33::cMatrix33(double v) : m00(v), m01(v), m02(v), m10(v), m11(v), m12(v), m20(v), m21(v), m22(v) {}

cMatrix33::cMatrix33(cVector3 d)
    : m00(d.x), m01(0), m02(0), m10(0), m11(d.y), m12(0), m20(0), m21(0), m22(d.z) {}

cMatrix33::cMatrix33(double (*r)[3])
    : m00(r[0][0]), m01(r[0][1]), m02(r[0][2]), m10(r[1][0]), m11(r[1][1]), m12(r[1][2]),
      m20(r[2][0]), m21(r[2][1]), m22(r[2][2]) {}

cMatrix33::cMatrix33(double a00, double a01, double a02, double a10, double a11, double a12,
                     double a20, double a21, double a22)
    : m00(a00), m01(a01), m02(a02), m10(a10), m11(a11), m12(a12), m20(a20), m21(a21), m22(a22) {}

// The vectors become columns, so the matrix takes the x, y and z unit vectors to c0, c1 and c2.
// The array constructor above reads rows instead.
cMatrix33::cMatrix33(cVector3 c0, cVector3 c1, cVector3 c2)
    : m00(c0.x), m01(c1.x), m02(c2.x), m10(c0.y), m11(c1.y), m12(c2.y), m20(c0.z), m21(c1.z),
      m22(c2.z) {}

void cMatrix33::setIdentity() { *this = cMatrix33(cVector3(1.0)); }

void cMatrix33::setZero() { *this = cMatrix33(0.0); }

cMatrix33 cMatrix33::identity() const { return cMatrix33(cVector3(1.0)); }

cMatrix33 cMatrix33::diagMat(cVector3 const& d) const { return cMatrix33(d); }

cMatrix33 cMatrix33::operator+(cMatrix33& b) {
    cMatrix33 r(*this);
    r += b;
    return r;
}

cMatrix33 cMatrix33::operator-(cMatrix33& b) {
    return cMatrix33(m00 - b.m00, m01 - b.m01, m02 - b.m02, m10 - b.m10, m11 - b.m11, m12 - b.m12,
                     m20 - b.m20, m21 - b.m21, m22 - b.m22);
}

cMatrix33& cMatrix33::operator+=(cMatrix33& b) {
    m00 += b.m00; m01 += b.m01; m02 += b.m02;
    m10 += b.m10; m11 += b.m11; m12 += b.m12;
    m20 += b.m20; m21 += b.m21; m22 += b.m22;
    return *this;
}

// The result is complete before it is returned, so m = m * b is fine. Applied to a vector, the
// product acts with b first.
cMatrix33 cMatrix33::operator*(cMatrix33 const& b) const {
    return cMatrix33(m00 * b.m00 + m01 * b.m10 + m02 * b.m20, m00 * b.m01 + m01 * b.m11 + m02 * b.m21,
                     m00 * b.m02 + m01 * b.m12 + m02 * b.m22, m10 * b.m00 + m11 * b.m10 + m12 * b.m20,
                     m10 * b.m01 + m11 * b.m11 + m12 * b.m21, m10 * b.m02 + m11 * b.m12 + m12 * b.m22,
                     m20 * b.m00 + m21 * b.m10 + m22 * b.m20, m20 * b.m01 + m21 * b.m11 + m22 * b.m21,
                     m20 * b.m02 + m21 * b.m12 + m22 * b.m22);
}

cVector3 cMatrix33::operator*(cVector3 const& v) const {
    return cVector3(m00 * v.x + m01 * v.y + m02 * v.z, m10 * v.x + m11 * v.y + m12 * v.z,
                    m20 * v.x + m21 * v.y + m22 * v.z);
}

cMatrix33 cMatrix33::operator*(double s) const {
    cMatrix33 r(*this);
    r *= s;
    return r;
}

cMatrix33& cMatrix33::operator*=(double s) {
    m00 *= s; m01 *= s; m02 *= s;
    m10 *= s; m11 *= s; m12 *= s;
    m20 *= s; m21 *= s; m22 *= s;
    return *this;
}

// For a rotation matrix this is also the inverse, without a division.
cMatrix33 cMatrix33::getTranspose() const {
    return cMatrix33(m00, m10, m20, m01, m11, m21, m02, m12, m22);
}

double cMatrix33::det() const {
    return m00 * m11 * m22 + m10 * m21 * m02 + m20 * m01 * m12 - m22 * m10 * m01 - m12 * m00 * m21 -
           m20 * m11 * m02;
}

// Transposed cofactors over the determinant, which must not be 0: the division would then give
// infinite or NaN entries. For diag(2, 4, 5) the determinant is 40 and the first entry is 20 / 40
// = 0.5.
cMatrix33 cMatrix33::Inverse() const {
    const double d = det();
    return cMatrix33(m11 * m22 - m12 * m21, m02 * m21 - m01 * m22, m01 * m12 - m02 * m11,
                     m12 * m20 - m10 * m22, m00 * m22 - m02 * m20, m02 * m10 - m00 * m12,
                     m10 * m21 - m11 * m20, m01 * m20 - m00 * m21, m00 * m11 - m01 * m10) *
           (1.0 / d);
}

// Writes nine doubles row by row, so out needs room for nine. fromArray reads the same order.
void cMatrix33::toArray(double* out) const {
    const double v[9] = {m00, m01, m02, m10, m11, m12, m20, m21, m22};
    std::copy(v, v + 9, out);
}

void cMatrix33::fromArray(double const* in) {
    *this = cMatrix33(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8]);
}

// Acting on a vector, this turns by c about z first and by a about x last; makeEulerRotationXYZ
// applies the same three turns in the opposite order, so the two are not interchangeable.
void cMatrix33::rotationXYZ(double a, double b, double c) { *this = Rx(a) * Ry(b) * Rz(c); }

void cMatrix33::makeEulerRotationXYZ(double a, double b, double c) { *this = Rz(c) * Ry(b) * Rx(a); }

// The angles follow the order of application: a about y, then b about z, then c about x.
void cMatrix33::makeEulerRotationYZX(double a, double b, double c) { *this = Rx(c) * Rz(b) * Ry(a); }

// The transpose reverses the order and the signs, giving Rz(-c) * Ry(-b) * Rz(-a).
// computeEulerDecompositionZYZ recovers a, b and c from this form.
void cMatrix33::makeEulerRotationZYZ(double a, double b, double c) {
    *this = (Rz(a) * Ry(b) * Rz(c)).getTranspose();
}

// Rodrigues' formula, which gives a rotation only if n has unit length. For n = (0, 0, 1) and a
// quarter turn, c = 0, s = 1 and u = 1, so m01 = -1 and m10 = 1, the same as Rz.
void cMatrix33::fromAxisAngle(cVector3 const& n, double t) {
    const double c = std::cos(t), s = std::sin(t), u = 1.0 - c;
    m00 = n.x * n.x * u + c;
    m11 = n.y * n.y * u + c;
    m22 = n.z * n.z * u + c;
    m01 = n.x * n.y * u - s * n.z;
    m10 = n.x * n.y * u + s * n.z;
    m02 = n.x * n.z * u + s * n.y;
    m20 = n.x * n.z * u - s * n.y;
    m12 = n.y * n.z * u - s * n.x;
    m21 = n.y * n.z * u + s * n.x;
}

// Makes a right-handed frame whose third column is v's direction, so the matrix takes z onto v.
// The turn about v is set by the helper axis h: v = (0, 0, 1) uses x and gives the identity.
void cMatrix33::revoluteJointZAxisMatrix(cVector3& v) {
    const cVector3 a = v.normalizedVersion();
    // The helper must not be parallel to v, or the cross product vanishes. For v = (1, 0, 0) the y
    // axis is taken, giving u = z and w = y.
    const cVector3 h = (std::fabs(v.y) > 0.1 || std::fabs(v.z) > 0.1) ? cVector3(1, 0, 0) : cVector3(0, 1, 0);
    const cVector3 u = (a ^ h).normalizedVersion();
    const cVector3 w = u ^ a;
    *this = cMatrix33(w, u, a);
}

// Sets the matrix to Rz(phi) * Ry(theta), whose third column is v's direction, and returns (phi,
// theta, 0). For v = (0, -2, 0), theta is pi / 2 and phi is 3 * pi / 2.
cVector3 cMatrix33::rotateToAxis(cVector3 const& v) {
    const cVector3 n = v.normalizedVersion();
    const double rho = std::sqrt(n.x * n.x + n.y * n.y);
    double cphi, sphi;
    // The near-zero cases avoid dividing by a vanishing component. Along z the azimuth is
    // undefined, and phi = 0 is chosen.
    if (std::fabs(n.x) < 1e-10) {
        if (std::fabs(n.y) < 1e-10) {
            cphi = 1.0;
            sphi = 0.0;
        } else {
            cphi = 0.0;
            sphi = sign(n.y);
        }
    } else if (std::fabs(n.y) < 1e-10) {
        cphi = sign(n.x);
        sphi = 0.0;
    } else {
        // Equals n.x / rho and n.y / rho, the cosine and sine of the azimuth.
        cphi = sign(n.x) / std::sqrt((n.y / n.x) * (n.y / n.x) + 1.0);
        sphi = sign(n.y) / std::sqrt((n.x / n.y) * (n.x / n.y) + 1.0);
    }
    *this = cMatrix33(n.z * cphi, -sphi, rho * cphi, n.z * sphi, cphi, rho * sphi, -rho, 0.0, n.z);
    const double theta = std::acos(clampUnit(n.z));
    double phi = std::acos(clampUnit(cphi));
    // acos covers only 0 to pi; a negative sine means the angle lies in the other half, so phi
    // ends up between 0 and 2 * pi.
    if (sphi < 0.0) phi = 2.0 * M_PI - phi;
    return cVector3(phi, theta, 0.0);
}

// A half-turn is 2 a a^T - 1 for a unit axis a, which is fromAxisAngle with c = -1 and s = 0. a
// and -a give the same matrix, and this object is left unchanged.
cMatrix33 cMatrix33::fromAxisAnglePi(cVector3 const& a) const {
    return cMatrix33(2 * a.x * a.x - 1, 2 * a.x * a.y, 2 * a.x * a.z, 2 * a.y * a.x, 2 * a.y * a.y - 1,
                     2 * a.y * a.z, 2 * a.z * a.x, 2 * a.z * a.y, 2 * a.z * a.z - 1);
}

void cMatrix33::computeEulerDecomposition(double& alpha, double& beta, double& gamma) const {
    const double c = clampUnit(m22);
    const double s = std::sqrt(1.0 - c * c);
    // Above the threshold the angles satisfy Rz(alpha) * Ry(-beta) * Rz(gamma), with beta between
    // 0 and pi. When m22 is near 1 only alpha + gamma is determined, so alpha takes the whole turn
    // and gamma is 0.
    if (s > 1e-8) {
        alpha = std::atan2(-m12, -m02);
        beta = std::atan2(s, m22);
        gamma = std::atan2(-m21, m20);
    } else {
        alpha = std::atan2(m10, m00);
        beta = 0.0;
        gamma = 0.0;
    }
}

void cMatrix33::computeEulerDecompositionZYZ(double& a, double& b, double& c) const {
    a = 0.0;
    b = 0.0;
    // The square is tested because rounding can push m22 past 1, which would put a negative number
    // under the root.
    const double s = m22 * m22 > 1.0 ? 0.0 : std::sqrt(1.0 - m22 * m22);
    if (s > 1e-8) {
        b = std::atan2(s, m22);
        a = std::atan2(m21, m20);
    } else if (m22 < 0.0) {
        b = M_PI;
    }
    // For m22 > 0 the atan2 yields a + c from terms scaled by 1 + cos(b); otherwise it yields a -
    // c from terms scaled by 1 - cos(b). Choosing by sign keeps that scale at 1 or more, so c
    // stays accurate at both poles, where a is fixed at 0. c is not wrapped back into one turn.
    if (m22 > 0.0)
        c = std::atan2(m01 - m10, m00 + m11) - a;
    else
        c = a - std::atan2(-(m01 + m10), -(m00 - m11));
}

void cMatrix33::toQuaternion(double& w, double& x, double& y, double& z) const {
    quaternionOfMatrix(*this, w, x, y, z);
}

// A unit quaternion corresponds to a proper rotation, so normalizing it and rebuilding the entries
// removes drift in lengths and angles together. The input should already be close to a rotation.
void cMatrix33::orthonormalize() {
    double w, x, y, z;
    quaternionOfMatrix(*this, w, x, y, z);
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n;
    x /= n;
    y /= n;
    z /= n;
    m00 = 1 - 2 * (y * y + z * z);
    m01 = 2 * (x * y - w * z);
    m02 = 2 * (x * z + w * y);
    m10 = 2 * (x * y + w * z);
    m11 = 1 - 2 * (x * x + z * z);
    m12 = 2 * (y * z - w * x);
    m20 = 2 * (x * z - w * y);
    m21 = 2 * (y * z + w * x);
    m22 = 1 - 2 * (x * x + y * y);
}

void cMatrix33::computeEulerDecompositionZY(double const& a, double& phi) const {
    // These are the rows of the matrix, whereas RPrime below takes its vectors as columns.
    const cVector3 x(m00, m01, m02), y(m10, m11, m12), z(m20, m21, m22);
    const cVector3 z0(0.0, 0.0, 1.0);
    const cVector3 n = (z0 ^ z).normalizedVersion();
    std::cout << "n=" << std::endl;
    n.print();
    std::cout << "z=" << std::endl;
    z.print();

    const double ca = std::cos(a), sa = std::sin(a);
    // Rodrigues' formula with v ^ n in place of n ^ v, hence a turn by -a about n. As n is
    // perpendicular to z0 and z, this brings z onto z0 when a is the angle between them.
    auto turn = [&](cVector3 const& v) { return v * ca + n * (n | v) * (1.0 - ca) + (v ^ n) * sa; };
    const cVector3 xPrime = turn(x), yPrime = turn(y), zPrime = turn(z);
    const char* labels[] = {"xPrime=", "yPrime=", "zPrime=", "x=", "y="};
    const cVector3* vectors[] = {&xPrime, &yPrime, &zPrime, &x, &y};
    for (int i = 0; i < 5; ++i) {
        std::cout << labels[i] << std::endl;
        vectors[i]->print();
    }
    std::cout << "xPrime*yPrime=" << (xPrime | yPrime) << std::endl;
    std::cout << "xPrime*z0=" << (xPrime | z0) << std::endl;
    std::cout << "yPrime*z0=" << (yPrime | z0) << std::endl;

    // z0 stands in for zPrime, which matches when a is that angle.
    const cMatrix33 RPrime(xPrime, yPrime, z0);
    std::cout << "RPrime=" << (RPrime * cVector3(1.0)).norm() << std::endl;
    RPrime.print();
    std::cout << "this=" << ((*this) * cVector3(1.0)).norm() << std::endl;
    print();

    const cMatrix33 RPrimeInverse = RPrime.Inverse();
    std::cout << "RPrimeInverse=" << std::endl;
    RPrimeInverse.print();
    const double T = RPrimeInverse.m00 + RPrimeInverse.m11 + RPrimeInverse.m22;
    std::cout << "trace= " << T << std::endl;
    // The trace of a rotation is 1 + 2 cos(phi): 3 gives 0 and 1 gives pi / 2. acos returns 0 to
    // pi, so the sense of the turn is not recovered.
    phi = std::acos(clampUnit((T - 1.0) / 2.0));
    std::cout << "phi= " << phi << std::endl;
}

// Works on the diagonal and upper triangle alone, so the matrix has to be symmetric. On success
// the columns of vectors are the eigenvectors in the unsorted order of values; on failure neither
// output is written.
bool cMatrix33::diagonalize(cVector3& values, cMatrix33& vectors) const {
    // Cyclic Jacobi in the form of Numerical Recipes' jacobi routine, n = 3.
    double a[3][3] = {{m00, m01, m02}, {m10, m11, m12}, {m20, m21, m22}};
    double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double d[3] = {m00, m11, m22};
    // b holds the diagonal from the start of a sweep and z sums its changes, while d is updated at
    // once. Rebuilding d from b + z after each sweep limits the rounding error.
    double b[3] = {m00, m11, m22};
    double z[3] = {0, 0, 0};
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    // The upper-triangle pair that each rotation (p, q) mixes.
    const int mixed[3][4] = {{0, 2, 1, 2}, {0, 1, 1, 2}, {0, 1, 0, 2}};

    for (int sweep = 1; sweep <= 50; ++sweep) {
        const double sum = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
        // An exact test works because negligible entries are set to 0 below.
        if (sum == 0.0) {
            values = cVector3(d[0], d[1], d[2]);
            vectors = cMatrix33(v);
            return true;
        }
        // The first three sweeps skip small entries and spend rotations on the large ones: a sum
        // of 4.5 gives a threshold of 0.1.
        const double threshold = sweep < 4 ? 0.2 * sum / 9.0 : 0.0;
        for (int r = 0; r < 3; ++r) {
            const int p = pairs[r][0], q = pairs[r][1];
            const double g = 100.0 * std::fabs(a[p][q]);
            // Once even 100 times the entry no longer changes either diagonal value in double
            // precision, it is dropped.
            if (sweep > 4 && std::fabs(d[p]) + g == std::fabs(d[p]) && std::fabs(d[q]) + g == std::fabs(d[q])) {
                a[p][q] = 0.0;
            } else if (std::fabs(a[p][q]) > threshold) {
                double h = d[q] - d[p];
                double t;
                // For a relatively huge h the square of theta could overflow, so t takes its limit
                // a / h.
                if (std::fabs(h) + g == std::fabs(h)) {
                    t = a[p][q] / h;
                } else {
                    const double theta = 0.5 * h / a[p][q];
                    // The smaller root for the tangent, at most 1 in size, keeps the rotation
                    // within 45 degrees. With equal diagonals of 2 and an entry of 1, theta is 0
                    // and t is 1, which gives eigenvalues 1 and 3.
                    t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
                    if (theta < 0.0) t = -t;
                }
                const double c = 1.0 / std::sqrt(1.0 + t * t);
                const double s = t * c;
                const double tau = s / (1.0 + c);
                h = t * a[p][q];
                z[p] -= h;
                z[q] += h;
                d[p] -= h;
                d[q] += h;
                a[p][q] = 0.0;
                // tau is the tangent of half the angle; this form adds small corrections to the
                // old values and so loses less precision than c * g1 - s * h1.
                auto rotate = [&](double& e1, double& e2) {
                    const double g1 = e1, h1 = e2;
                    e1 = g1 - s * (h1 + g1 * tau);
                    e2 = h1 + s * (g1 - h1 * tau);
                };
                rotate(a[mixed[r][0]][mixed[r][1]], a[mixed[r][2]][mixed[r][3]]);
                // Applying the same rotation to V accumulates the eigenvectors column by column.
                for (int j = 0; j < 3; ++j) rotate(v[j][p], v[j][q]);
            }
        }
        for (int i = 0; i < 3; ++i) {
            b[i] += z[i];
            d[i] = b[i];
            z[i] = 0.0;
        }
    }
    std::printf("Error in diagonalization in Matrix33\n");
    std::fflush(stdout);
    return false;
}

cMatrix33 cMatrix33::getSquareRoot() const {
    // Needs eigenvalues of 0 or more; a negative one makes the result NaN.
    return spectralFunction(*this, [](double l) { return std::sqrt(l); });
}

cMatrix33 cMatrix33::getInverseSquareRoot() const {
    // Needs strictly positive eigenvalues, since 0 leads to a division by zero.
    return spectralFunction(*this, [](double l) { return 1.0 / std::sqrt(l); });
}

// The largest factor by which the matrix stretches a vector, as the root of the largest eigenvalue
// of M^T M: diag(3, -4, 1) gives 9, 16 and 1, hence 4. fabs covers eigenvalues that round to just
// below 0.
double cMatrix33::norm2() const {
    cVector3 values;
    cMatrix33 V;
    if (!(getTranspose() * (*this)).diagonalize(values, V)) return std::numeric_limits<double>::quiet_NaN();
    double largest = 0.0;
    for (double l : {values.x, values.y, values.z}) largest = std::max(largest, std::fabs(l));
    return std::sqrt(largest);
}

double cMatrix33::cosphi() const {
    cVector3 values;
    cMatrix33 V;
    if (!diagonalize(values, V)) return std::numeric_limits<double>::quiet_NaN();
    // Returns the eigenvalue of smallest magnitude with its sign, or 1 if none is below 1 in
    // magnitude: 1, 0.5 and -0.2 give -0.2.
    double current = 1.0;
    for (double l : {values.x, values.y, values.z})
        if (std::fabs(l) < current) current = l;
    return current;
}

void cMatrix33::getAxis(cVector3& /*axis*/) {
    cVector3 values;
    cMatrix33 V;
    if (diagonalize(values, V)) values.print();
}

void cMatrix33::print() const {
    const double rows[3][3] = {{m00, m01, m02}, {m10, m11, m12}, {m20, m21, m22}};
    for (auto const& row : rows) {
        for (double v : row) {
            std::cout << "\t[";
            // Nonzero values under 1e-199 print as the letter O, which tells them apart from an
            // exact 0.
            if (std::fabs(v) > 0.0 && std::fabs(v) < 1e-199)
                std::cout << "O";
            else
                std::cout << v;
            std::cout << "]";
        }
        std::cout << std::endl;
    }
    std::cout << std::endl;
    std::cout << std::endl;
}

std::ostream& operator<<(std::ostream& out, cMatrix33 const& m) {
    out << "\n";
    out << m.m00 << " " << m.m01 << " " << m.m02 << "\n";
    out << m.m10 << " " << m.m11 << " " << m.m12 << "\n";
    out << m.m20 << " " << m.m21 << " " << m.m22 << "\n";
    return out;
}
