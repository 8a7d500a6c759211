#ifndef VARNELO_MATH_CMATRIX33_H
#define VARNELO_MATH_CMATRIX33_H

#include <ostream>

#include "Math/cVector3.h"

// 3x3 matrix of doubles stored row by row.  It fixes the rotation
// convention of the search: the rotation of the angle triple (a, b, c) is
// rotationXYZ(a, b, c) = Rx(a) Ry(b) Rz(c).  All angles are radians.
class cMatrix33 {
public:
    double m00, m01, m02;
    double m10, m11, m12;
    double m20, m21, m22;

    cMatrix33();
    explicit cMatrix33(double v);
    explicit cMatrix33(cVector3 diagonal);
    explicit cMatrix33(double (*rows)[3]);
    cMatrix33(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
              double a21, double a22);
    // The three vectors become the three columns.
    cMatrix33(cVector3 c0, cVector3 c1, cVector3 c2);

    void setIdentity();
    void setZero();
    cMatrix33 identity() const;
    cMatrix33 diagMat(cVector3 const& d) const;

    cMatrix33 operator+(cMatrix33& b);
    cMatrix33 operator-(cMatrix33& b);
    cMatrix33& operator+=(cMatrix33& b);
    cMatrix33 operator*(cMatrix33 const& b) const;
    cVector3 operator*(cVector3 const& v) const;
    cMatrix33 operator*(double s) const;
    cMatrix33& operator*=(double s);
    cMatrix33 getTranspose() const;
    double det() const;
    // Adjugate over determinant; a singular matrix gives infinities or NaN.
    cMatrix33 Inverse() const;
    void toArray(double* out) const;
    void fromArray(double const* in);

    // Rotation builders: each sets this.
    void rotationXYZ(double a, double b, double c);            // Rx(a) Ry(b) Rz(c)
    void makeEulerRotationXYZ(double a, double b, double c);   // Rz(c) Ry(b) Rx(a)
    void makeEulerRotationYZX(double a, double b, double c);   // Rx(c) Rz(b) Ry(a)
    void makeEulerRotationZYZ(double a, double b, double c);   // (Rz(a) Ry(b) Rz(c))^T
    void fromAxisAngle(cVector3 const& n, double t);           // Rodrigues, n unit
    // An orthonormal frame whose third column is v normalised.
    void revoluteJointZAxisMatrix(cVector3& v);
    // Sets Rz(phi) Ry(theta), which turns the z axis onto v; returns (phi, theta, 0).
    cVector3 rotateToAxis(cVector3 const& v);
    // The half-turn 2 a a^T - I about the unit vector a; this is unchanged.
    cMatrix33 fromAxisAnglePi(cVector3 const& a) const;

    // this = Rz(alpha) Ry(-beta) Rz(gamma).
    void computeEulerDecomposition(double& alpha, double& beta, double& gamma) const;
    // The inverse of makeEulerRotationZYZ.
    void computeEulerDecompositionZYZ(double& a, double& b, double& c) const;
    // Unit quaternion of a rotation matrix, with w >= 0.
    void toQuaternion(double& w, double& x, double& y, double& z) const;
    // Diagnostic dump of a rotation about the axis z0 x (third row); returns
    // the angle of the turned frame through phi.
    void computeEulerDecompositionZY(double const& a, double& phi) const;

    // Cyclic Jacobi on the symmetric matrix this: eigenvalues in the order of
    // the diagonal positions, eigenvectors as columns.  Returns false (and
    // writes neither argument) when 50 sweeps do not converge.
    bool diagonalize(cVector3& values, cMatrix33& vectors) const;
    cMatrix33 getSquareRoot() const;
    cMatrix33 getInverseSquareRoot() const;
    // Spectral norm.
    double norm2() const;
    double cosphi() const;
    void getAxis(cVector3& axis);
    // Replaces this by the rotation of its own normalised quaternion.
    void orthonormalize();

    void print() const;
};

std::ostream& operator<<(std::ostream& out, cMatrix33 const& m);

#endif
