#ifndef VARNELO_INTERPOLATION_LERP_H
#define VARNELO_INTERPOLATION_LERP_H

#include <vector>

#include "Math/cGrid.h"
#include "Math/cMatrix33.h"
#include "Math/cVector3.h"

// Trilinear interpolation of values given on the points of a grid (one
// value per point, flat order (i*ny + j)*nz + k) at arbitrary positions in
// the coordinates of the grid's box.  A position gives 0 unless it lies
// strictly inside the box (a point on a face is outside) and among the
// grid's points.  The grid's box is expected to be the extent of its points
// (max = min + (count - 1)*cell), as for a map's own grid.
//
// All forms throw std::length_error "grid2 and f must be the same size" when
// the number of values differs from the grid's point count.
namespace lerp {

// The form of the search's map rotation, run once per rotation per worker:
// writes out[i] for every position and allocates nothing.  out must hold at
// least positions.size() entries (it is not resized; a shorter out is
// refused with std::length_error before anything is written).  Typical use,
// with buffers kept by the worker:
//     grid.getRotatedPos(R, centre, positions);
//     lerp::lerp3d(positions, grid, mapValues, rotatedValues);
// Concurrent calls are safe when each has its own out.
void lerp3d(std::vector<cVector3> const& positions, cGrid const& grid, std::vector<double> const& values,
            std::vector<double>& out);

// One interpolated value per position, in a new vector (interpolating
// between the lattice planes around each position with floor and ceil).
std::vector<double> lerp3d(std::vector<cVector3> const& positions, cGrid const& grid,
                           std::vector<double> const& values);

// One value per grid point, in a new vector: entry l is the value at R p_l,
// p_l the position of point l, R turning about the coordinate origin.
std::vector<double> lerp3d(cMatrix33 const& R, cGrid const& grid, std::vector<double> const& values);

}  // namespace lerp

#endif
