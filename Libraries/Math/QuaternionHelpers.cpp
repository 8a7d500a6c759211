/*
 * Converts scalar-first quaternions to an axis and angle, back again, and to transposed rotation
 * matrices. The matrix overload only reshapes the nine values of the array overload, so the sign
 * convention is set in one place.
 */
#include "Math/QuaternionHelpers.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns smaller than this are no turn: their axis is not defined.
constexpr double kNoTurn = 1e-11;

}  // namespace

void quaternion2AxisAndAngle(double const* q, arma::Col<double>& axis, double& angle) {
    axis.set_size(3);
    // A normalised quaternion can carry a scalar part of 1 + 2e-16, whose
    // arc cosine would be NaN.
    const double w = std::clamp(q[0], -1.0, 1.0);
    angle = 2.0 * std::acos(w);
    double sense = 1.0;
    // q and -q are the same rotation: an angle of 200 degrees becomes 160 about the reversed axis,
    // and w = -1 folds from 2 pi to 0.
    if (angle > M_PI) {
        angle = 2.0 * M_PI - angle;
        sense = -1.0;
    }
    // This return also keeps w = +-1 from reaching the division by s, which would be 0.
    if (std::fabs(angle) < kNoTurn) {
        angle = 0.0;
        axis = {1.0, 0.0, 0.0};
        return;
    }
    const double s = std::sqrt(1.0 - w * w);
    axis = {sense * q[1] / s, sense * q[2] / s, sense * q[3] / s};
    // For small turns 1 - w * w keeps few digits; normalising removes the resulting error in
    // length.
    axis = arma::normalise(axis);
}

void axisAndAngle2Quaternion(arma::Col<double> const& axis, double const& angle, double* q) {
    const double s = std::sin(angle / 2.0);
    q[0] = std::cos(angle / 2.0);
    q[1] = s * axis(0);
    q[2] = s * axis(1);
    q[3] = s * axis(2);
}

void quaternion2RotationMatrix(double const* q, double* out) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    out[0] = w * w + x * x - y * y - z * z;
    out[1] = 2.0 * (x * y + w * z);
    out[2] = 2.0 * (x * z - w * y);
    out[3] = 2.0 * (x * y - w * z);
    out[4] = w * w - x * x + y * y - z * z;
    out[5] = 2.0 * (y * z + w * x);
    out[6] = 2.0 * (x * z + w * y);
    out[7] = 2.0 * (y * z - w * x);
    out[8] = w * w - x * x - y * y + z * z;
}

void quaternion2RotationMatrix(double const* q, arma::Mat<double>& out) {
    double values[9];
    quaternion2RotationMatrix(q, values);
    out.set_size(3, 3);
    for (arma::uword r = 0; r < 3; ++r)
        for (arma::uword c = 0; c < 3; ++c) out(r, c) = values[3 * r + c];
}
