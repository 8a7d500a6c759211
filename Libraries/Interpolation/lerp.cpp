#include "Interpolation/lerp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

void checkValues(cGrid const& grid, std::vector<double> const& values) {
    if (static_cast<std::int64_t>(values.size()) != grid.getTotalSize())
        throw std::length_error("grid2 and f must be the same size");
}

// The value at fractions (fx, fy, fz) of a cell from its first corner, vYZ
// the corner at offsets (0, Y, Z) and wYZ the one at (1, Y, Z): along z,
// then y, then x, one lerp each, which spends a third of the multiplications
// of a sum of eight weighted corners.  T is double or a vector of doubles
// (the same operations lane by lane), so that every road of the sampler
// gives a position the same bits.
template <typename T>
T blendCell(T v00, T v01, T v10, T v11, T w00, T w01, T w10, T w11, T fx, T fy, T fz) {
    const T v0 = v00 + fz * (v01 - v00), v1 = v10 + fz * (v11 - v10);
    const T w0 = w00 + fz * (w01 - w00), w1 = w10 + fz * (w11 - w10);
    const T v = v0 + fy * (v1 - v0), w = w0 + fy * (w1 - w0);
    return v + fx * (w - v);
}

// Interpolation between the lattice planes floor(u) and ceil(u) around q on
// every axis; q strictly inside the box.
double betweenPlanes(cVector3 const& q, cGrid const& grid, double const* values) {
    const double qs[3] = {q.x, q.y, q.z};
    const double mins[3] = {grid.mBBox.mMin.x, grid.mBBox.mMin.y, grid.mBBox.mMin.z};
    const double cells[3] = {grid.mCellDim.x, grid.mCellDim.y, grid.mCellDim.z};
    std::size_t index[3][2];
    double weight[3][2];
    int planes[3];
    for (int a = 0; a < 3; ++a) {
        const double u = (qs[a] - mins[a]) / cells[a];
        const double lower = std::floor(u);
        double upper = std::ceil(u);
        const double last = static_cast<double>(grid.count(a)) - 1.0;
        // Beyond the last point (a box wider than its points) there is
        // nothing to interpolate; on the last plane (up to rounding) it is
        // the plane itself.
        if (!(lower >= 0.0 && lower <= last)) return 0.0;
        if (upper > last) upper = lower;
        index[a][0] = static_cast<std::size_t>(lower);
        index[a][1] = static_cast<std::size_t>(upper);
        if (lower == upper) {
            planes[a] = 1;
            weight[a][0] = 1.0;
            weight[a][1] = 0.0;
        } else {
            const double x0 = mins[a] + lower * cells[a];
            const double x1 = mins[a] + upper * cells[a];
            const double t = (2.0 * qs[a] - x0 - x1) / (x1 - x0);
            planes[a] = 2;
            weight[a][0] = (1.0 - t) / 2.0;
            weight[a][1] = (1.0 + t) / 2.0;
        }
    }
    const std::size_t ny = grid.ny, nz = grid.nz;
    // Along x first, then y, then z.
    double alongY[2][2];
    for (int b = 0; b < planes[1]; ++b)
        for (int c = 0; c < planes[2]; ++c) {
            double v = 0.0;
            for (int a = 0; a < planes[0]; ++a)
                v += weight[0][a] * values[(index[0][a] * ny + index[1][b]) * nz + index[2][c]];
            alongY[b][c] = v;
        }
    double alongZ[2];
    for (int c = 0; c < planes[2]; ++c) {
        double v = 0.0;
        for (int b = 0; b < planes[1]; ++b) v += weight[1][b] * alongY[b][c];
        alongZ[c] = v;
    }
    double v = 0.0;
    for (int c = 0; c < planes[2]; ++c) v += weight[2][c] * alongZ[c];
    return v;
}

}  // namespace

namespace lerp {

TrilinearSampler::TrilinearSampler(cGrid const& grid, std::vector<double> const& values)
    : TrilinearSampler(grid, values, {{0, 0, 0}}, {{grid.nx, grid.ny, grid.nz}}) {}

TrilinearSampler::TrilinearSampler(cGrid const& grid, std::vector<double> const& blockValues,
                                   std::array<std::int64_t, 3> const& offset,
                                   std::array<unsigned int, 3> const& counts)
    : mBox(grid.mBBox),
      mReciprocal(1.0 / grid.mCellDim.x, 1.0 / grid.mCellDim.y, 1.0 / grid.mCellDim.z),
      mMinReciprocal(grid.mBBox.mMin * mReciprocal),
      mCountX(grid.nx),
      mCountY(grid.ny),
      mCountZ(grid.nz),
      mLastX(grid.nx - 1u),
      mLastY(grid.ny - 1u),
      mLastZ(grid.nz - 1u),
      mBlockFirst(offset),
      mBlockLast{{offset[0] + counts[0] - 1, offset[1] + counts[1] - 1, offset[2] + counts[2] - 1}},
      mNy(counts[1]),
      mNz(counts[2]),
      mOriginIndex(-((offset[0] * static_cast<std::int64_t>(counts[1]) + offset[1]) *
                         static_cast<std::int64_t>(counts[2]) +
                     offset[2])),
      mValues(blockValues.data()) {
    if (static_cast<double>(blockValues.size()) != static_cast<double>(counts[0]) * counts[1] * counts[2])
        throw std::length_error("grid2 and f must be the same size");
    for (int a = 0; a < 3; ++a)
        if (counts[a] == 0 || offset[a] < 0 || mBlockLast[a] >= static_cast<std::int64_t>(grid.count(a)))
            throw std::out_of_range("lerp::TrilinearSampler: the block of values leaves the grid");
}

void TrilinearSampler::sampleLine(cVector3 const& start, cVector3 const& step, unsigned int first, unsigned int end,
                                  double* out) const {
    unsigned int innerFirst = end, innerEnd = end;
    findInner(start, step, first, end, innerFirst, innerEnd);
    sampleAnywhere(start, step, first, innerFirst, out);
    sampleInner(start, step, innerFirst, innerEnd, out + (innerFirst - first));
    sampleAnywhere(start, step, innerEnd, end, out + (innerEnd - first));
}

void TrilinearSampler::findInner(cVector3 const& start, cVector3 const& step, unsigned int first, unsigned int end,
                                 unsigned int& innerFirst, unsigned int& innerEnd) const {
    // Strictly inside the box and short of the last lattice plane (so that
    // no read is clamped), by far more than the rounding of the positions.
    const double starts[3] = {start.x, start.y, start.z}, steps[3] = {step.x, step.y, step.z};
    const double lows[3] = {mBox.mMin.x, mBox.mMin.y, mBox.mMin.z}, highs[3] = {mBox.mMax.x, mBox.mMax.y, mBox.mMax.z};
    const double reciprocals[3] = {mReciprocal.x, mReciprocal.y, mReciprocal.z};
    const double minReciprocals[3] = {mMinReciprocal.x, mMinReciprocal.y, mMinReciprocal.z};
    double from = first, to = static_cast<double>(end) - 1.0;
    for (int a = 0; a < 3; ++a) {
        // Within the block too, whose first and last planes bound the cells
        // read: the grid's own for a block of the whole grid.
        const double margin = 1e-3 / reciprocals[a];
        const double firstPlane = static_cast<double>(mBlockFirst[a]);
        const double lastPlane = static_cast<double>(mBlockLast[a]);
        const double low = std::max(lows[a], (firstPlane + minReciprocals[a]) / reciprocals[a]) + margin;
        const double high = std::min(highs[a], (lastPlane + minReciprocals[a]) / reciprocals[a]) - margin;
        if (steps[a] == 0.0) {
            if (!(low < starts[a] && starts[a] < high)) return;
            continue;
        }
        double lowK = (low - starts[a]) / steps[a], highK = (high - starts[a]) / steps[a];
        if (steps[a] < 0.0) std::swap(lowK, highK);
        from = std::max(from, std::ceil(lowK) + 1.0);
        to = std::min(to, std::floor(highK) - 1.0);
    }
    if (!(from <= to)) return;
    innerFirst = static_cast<unsigned int>(from);
    innerEnd = static_cast<unsigned int>(to) + 1u;
}

void TrilinearSampler::sampleAnywhere(cVector3 const& start, cVector3 const& step, unsigned int first,
                                      unsigned int end, double* out) const {
    const double lowX = mBox.mMin.x, lowY = mBox.mMin.y, lowZ = mBox.mMin.z;
    const double highX = mBox.mMax.x, highY = mBox.mMax.y, highZ = mBox.mMax.z;
    const double rx = mReciprocal.x, ry = mReciprocal.y, rz = mReciprocal.z;
    const double mx = mMinReciprocal.x, my = mMinReciprocal.y, mz = mMinReciprocal.z;
    const std::int64_t lastX = static_cast<std::int64_t>(mLastX), lastY = static_cast<std::int64_t>(mLastY),
                       lastZ = static_cast<std::int64_t>(mLastZ);
    const std::int64_t firstX = mBlockFirst[0], firstY = mBlockFirst[1], firstZ = mBlockFirst[2];
    const std::int64_t blockLastX = mBlockLast[0], blockLastY = mBlockLast[1], blockLastZ = mBlockLast[2];
    const std::int64_t ny = static_cast<std::int64_t>(mNy), nz = static_cast<std::int64_t>(mNz);
    double const* f = mValues;
    // A point that gives 0 (outside the box, or a cell not all in the block)
    // is read at the block's first point and then set to 0, so that the loop
    // has no branch and reads only stored values.
    for (unsigned int k = first; k < end; ++k) {
        const double kd = static_cast<double>(k);
        const double qx = start.x + step.x * kd, qy = start.y + step.y * kd, qz = start.z + step.z * kd;
        const double ux = qx * rx - mx, uy = qy * ry - my, uz = qz * rz - mz;
        const bool inside = (lowX < qx) & (lowY < qy) & (lowZ < qz) & (qx < highX) & (qy < highY) & (qz < highZ) &
                            (ux < mCountX) & (uy < mCountY) & (uz < mCountZ);
        const double sx = inside ? ux : 0.0, sy = inside ? uy : 0.0, sz = inside ? uz : 0.0;
        const std::int64_t i0 = static_cast<std::int64_t>(sx), j0 = static_cast<std::int64_t>(sy),
                           k0 = static_cast<std::int64_t>(sz);
        const std::int64_t i1 = i0 < lastX ? i0 + 1 : lastX, j1 = j0 < lastY ? j0 + 1 : lastY,
                           k1 = k0 < lastZ ? k0 + 1 : lastZ;
        const bool read = inside & (firstX <= i0) & (i1 <= blockLastX) & (firstY <= j0) & (j1 <= blockLastY) &
                          (firstZ <= k0) & (k1 <= blockLastZ);
        const double fx = sx - static_cast<double>(i0), fy = sy - static_cast<double>(j0),
                     fz = sz - static_cast<double>(k0);
        const std::int64_t a0 = read ? i0 - firstX : 0, a1 = read ? i1 - firstX : 0;
        const std::int64_t b0 = read ? j0 - firstY : 0, b1 = read ? j1 - firstY : 0;
        const std::int64_t c0 = read ? k0 - firstZ : 0, c1 = read ? k1 - firstZ : 0;
        const std::int64_t r00 = (a0 * ny + b0) * nz, r01 = (a0 * ny + b1) * nz, r10 = (a1 * ny + b0) * nz,
                           r11 = (a1 * ny + b1) * nz;
        const double v = blendCell(f[r00 + c0], f[r00 + c1], f[r01 + c0], f[r01 + c1], f[r10 + c0], f[r10 + c1],
                                   f[r11 + c0], f[r11 + c1], fx, fy, fz);
        out[k - first] = read ? v : 0.0;
    }
}

void TrilinearSampler::sampleInner(cVector3 const& start, cVector3 const& step, unsigned int first,
                                   unsigned int end, double* out) const {
    // Two positions at a time, each lane with the operations that
    // sampleAnywhere applies to one position: the same bits, at about half
    // the time.  Inner positions lie between 0 and a point count, so their
    // cells fit 32 bits.
    using Pair = double __attribute__((vector_size(2 * sizeof(double))));
    using CellPair = std::int32_t __attribute__((vector_size(2 * sizeof(std::int32_t))));
    const double rx = mReciprocal.x, ry = mReciprocal.y, rz = mReciprocal.z;
    const double mx = mMinReciprocal.x, my = mMinReciprocal.y, mz = mMinReciprocal.z;
    const std::int64_t ny = static_cast<std::int64_t>(mNy), nz = static_cast<std::int64_t>(mNz);
    // The eight points around a position, from the first one.
    const std::int64_t up = 1, right = nz, across = ny * nz;
    double const* f = mValues;
    const std::int64_t origin = mOriginIndex;
    unsigned int k = first;
    for (; k + 2 <= end; k += 2) {
        const double kd = static_cast<double>(k);
        const Pair kds = {kd, kd + 1.0};
        const Pair ux = (start.x + step.x * kds) * rx - mx, uy = (start.y + step.y * kds) * ry - my,
                   uz = (start.z + step.z * kds) * rz - mz;
        const CellPair i0 = __builtin_convertvector(ux, CellPair), j0 = __builtin_convertvector(uy, CellPair),
                       k0 = __builtin_convertvector(uz, CellPair);
        const Pair fx = ux - __builtin_convertvector(i0, Pair), fy = uy - __builtin_convertvector(j0, Pair),
                   fz = uz - __builtin_convertvector(k0, Pair);
        double const* p = f + ((static_cast<std::int64_t>(i0[0]) * ny + j0[0]) * nz + k0[0] + origin);
        double const* q = f + ((static_cast<std::int64_t>(i0[1]) * ny + j0[1]) * nz + k0[1] + origin);
        const auto corner = [p, q](std::int64_t at) { return Pair{p[at], q[at]}; };
        const Pair v = blendCell(corner(0), corner(up), corner(right), corner(right + up), corner(across),
                                 corner(across + up), corner(across + right), corner(across + right + up), fx, fy, fz);
        out[k - first] = v[0];
        out[k + 1 - first] = v[1];
    }
    // An odd last position takes the road of any position, which gives it
    // the same bits.
    sampleAnywhere(start, step, k, end, out + (k - first));
}

void lerp3d(std::vector<cVector3> const& positions, cGrid const& grid, std::vector<double> const& values,
            std::vector<double>& out) {
    const TrilinearSampler sample(grid, values);
    if (out.size() < positions.size())
        throw std::length_error("lerp::lerp3d: the output holds " + std::to_string(out.size()) + " values for " +
                                std::to_string(positions.size()) + " positions");
    double* target = out.data();
    for (cVector3 const& q : positions) *target++ = sample(q);
}

std::vector<double> lerp3d(std::vector<cVector3> const& positions, cGrid const& grid,
                           std::vector<double> const& values) {
    checkValues(grid, values);
    std::vector<double> out(positions.size(), 0.0);
    for (std::size_t l = 0; l < positions.size(); ++l)
        if (grid.mBBox.inBox(positions[l])) out[l] = betweenPlanes(positions[l], grid, values.data());
    return out;
}

std::vector<double> lerp3d(cMatrix33 const& R, cGrid const& grid, std::vector<double> const& values) {
    checkValues(grid, values);
    std::vector<double> out(static_cast<std::size_t>(grid.getTotalSize()), 0.0);
    const cVector3& min = grid.mBBox.mMin;
    const cVector3& cell = grid.mCellDim;
    std::size_t l = 0;
    for (unsigned int i = 0; i < grid.nx; ++i)
        for (unsigned int j = 0; j < grid.ny; ++j)
            for (unsigned int k = 0; k < grid.nz; ++k, ++l) {
                const cVector3 q = R * (min + cVector3(i * cell.x, j * cell.y, k * cell.z));
                if (grid.mBBox.inBox(q)) out[l] = betweenPlanes(q, grid, values.data());
            }
    return out;
}

}  // namespace lerp
