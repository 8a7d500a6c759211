#ifndef VARNELO_MATH_QUATERNIONHELPERS_H
#define VARNELO_MATH_QUATERNIONHELPERS_H

#include <armadillo>

// Conversions of rotation quaternions, held as four doubles (w, x, y, z) with
// the scalar first, as the superposition routines of QCProt return them.

// Axis (unit length, resized to three elements) and angle in [0, pi] of the
// rotation of q: a quaternion whose angle would exceed pi is read as the
// same rotation about the opposite axis.  A turn below 1e-11 gives angle 0
// about (1, 0, 0).  q is taken as normalised; a scalar part that rounding
// has pushed beyond +-1 counts as +-1.
void quaternion2AxisAndAngle(double const* q, arma::Col<double>& axis, double& angle);

// q := (cos(angle / 2), sin(angle / 2) axis); the axis is used as given, so
// q is a unit quaternion only for a unit axis.
void axisAndAngle2Quaternion(arma::Col<double> const& axis, double const& angle, double* q);

// The nine values, row by row, of the TRANSPOSE of the usual rotation matrix
// of q (q used as given, not normalised): out[1] = 2(xy + wz) holds the
// usual (1, 0) entry.  This is the layout in which FastCalcRMSDAndRotation
// returns its rotation and which applyRotationMatrix applies transposed.
void quaternion2RotationMatrix(double const* q, double* out);
// The same nine values as a 3 x 3 matrix, M(r, c) = out[3r + c].
void quaternion2RotationMatrix(double const* q, arma::Mat<double>& out);

#endif
