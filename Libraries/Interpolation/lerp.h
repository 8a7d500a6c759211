#ifndef VARNELO_INTERPOLATION_LERP_H
#define VARNELO_INTERPOLATION_LERP_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Math/cBBox.h"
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

// The interpolation of the first lerp3d form at one position, for loops that
// make their positions as they go.  Keeps the grid's geometry and the
// address of the values, which must outlive it; refuses values of another
// length than the grid's point total as lerp3d does.
//
// The values may also be those of a block of the grid's points only, every
// point outside the block being 0: a map in a box much larger than its
// density is then read where its density is, and a row of positions reads
// memory close together.  The values are the same to the last bit, provided
// the block holds, with every non-zero point, its neighbours along each axis
// where the grid has them (a cell with a corner outside the block is then 0
// at every corner).
class TrilinearSampler {
public:
    TrilinearSampler(cGrid const& grid, std::vector<double> const& values);
    // blockValues: the points offset + (a, b, c), 0 <= (a, b, c) < counts, in
    // the block's flat order.  std::length_error when their number is not the
    // block's point total, std::out_of_range when the block leaves the grid.
    TrilinearSampler(cGrid const& grid, std::vector<double> const& blockValues,
                     std::array<std::int64_t, 3> const& offset, std::array<unsigned int, 3> const& counts);

    double operator()(cVector3 const& q) const {
        double v;
        sampleAnywhere(q, cVector3(0.0, 0.0, 0.0), 0, 1, &v);
        return v;
    }

    // out[k - first] := the value at start + step * k (computed as
    // start + step * double(k)) for first <= k < end: a row of a turned
    // grid in one loop.
    void sampleLine(cVector3 const& start, cVector3 const& step, unsigned int first, unsigned int end,
                    double* out) const;

private:
    // The k of [first, end) whose positions lie well inside the box and
    // short of its last lattice plane: innerFirst to innerEnd - 1 (left as
    // they are when there are none).
    void findInner(cVector3 const& start, cVector3 const& step, unsigned int first, unsigned int end,
                   unsigned int& innerFirst, unsigned int& innerEnd) const;
    // sampleLine for any positions, and for those that findInner found,
    // where the tests and the clamping of the reads have nothing to do.
    void sampleAnywhere(cVector3 const& start, cVector3 const& step, unsigned int first, unsigned int end,
                        double* out) const;
    void sampleInner(cVector3 const& start, cVector3 const& step, unsigned int first, unsigned int end,
                     double* out) const;

    cBBox mBox;
    cVector3 mReciprocal, mMinReciprocal;
    double mCountX, mCountY, mCountZ;
    // The grid's last point along each axis.
    std::size_t mLastX, mLastY, mLastZ;
    // The block: its first and last point along each axis, its extents and
    // the flat index (in the block's extents) of the grid's point (0, 0, 0),
    // which may lie outside the block.
    std::array<std::int64_t, 3> mBlockFirst, mBlockLast;
    std::size_t mNy, mNz;
    std::int64_t mOriginIndex;
    double const* mValues;
};

// One value per position into out, allocating nothing.  out must hold at
// least positions.size() entries (it is not resized; a shorter out is
// refused with std::length_error before anything is written).  Concurrent
// calls are safe when each has its own out.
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
