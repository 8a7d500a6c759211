#ifndef VARNELO_TESTS_MECHANICS_RIGIDMOTIONS_H
#define VARNELO_TESTS_MECHANICS_RIGIDMOTIONS_H

#include <armadillo>
#include <array>
#include <vector>

#include "Math/cVector3.h"

// One of the six rigid-body motions of the points as a 3N column (point t at
// rows 3t..3t+2): motion 0, 1, 2 the unit translation along x, y, z; 3, 4, 5
// the unit rotation about the x, y, z axis through the origin.  The three
// values of point t are multiplied by weights[3t].
inline arma::Col<double> rigidMotion(int motion, std::vector<std::array<double, 3>> const& points,
                                     arma::Col<double> const& weights) {
    arma::Col<double> u(3 * points.size());
    for (std::size_t t = 0; t < points.size(); ++t) {
        cVector3 v(0.0);
        if (motion < 3) {
            (&v.x)[motion] = 1.0;
        } else {
            cVector3 axis(0.0);
            (&axis.x)[motion - 3] = 1.0;
            v = axis ^ cVector3(points[t][0], points[t][1], points[t][2]);
        }
        for (int c = 0; c < 3; ++c) u[3 * t + c] = (&v.x)[c] * weights[3 * t];
    }
    return u;
}

#endif
