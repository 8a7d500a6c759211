#include "Interpolation/lerp.h"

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

void lerp3d(std::vector<cVector3> const& positions, cGrid const& grid, std::vector<double> const& values,
            std::vector<double>& out) {
    checkValues(grid, values);
    if (out.size() < positions.size())
        throw std::length_error("lerp::lerp3d: the output holds " + std::to_string(out.size()) + " values for " +
                                std::to_string(positions.size()) + " positions");
    const cBBox& box = grid.mBBox;
    const cVector3 r(1.0 / grid.mCellDim.x, 1.0 / grid.mCellDim.y, 1.0 / grid.mCellDim.z);
    const cVector3 minR = box.mMin * r;
    const double countX = grid.nx, countY = grid.ny, countZ = grid.nz;
    const std::size_t nx1 = grid.nx - 1u, ny1 = grid.ny - 1u, nz1 = grid.nz - 1u;
    const std::size_t ny = grid.ny, nz = grid.nz;
    double const* f = values.data();
    double* target = out.data();
    for (cVector3 const& q : positions) {
        double v = 0.0;
        if (box.inBox(q)) {
            const double ux = q.x * r.x - minR.x, uy = q.y * r.y - minR.y, uz = q.z * r.z - minR.z;
            // Inside the box u >= 0; a box that outruns its points leaves
            // positions past the last point, which give 0.
            if (ux < countX && uy < countY && uz < countZ) {
                const std::size_t i0 = static_cast<std::size_t>(ux), j0 = static_cast<std::size_t>(uy),
                                  k0 = static_cast<std::size_t>(uz);
                const std::size_t i1 = i0 < nx1 ? i0 + 1 : nx1, j1 = j0 < ny1 ? j0 + 1 : ny1,
                                  k1 = k0 < nz1 ? k0 + 1 : nz1;
                const double fx = ux - i0, fy = uy - j0, fz = uz - k0;
                const double wx0 = 1.0 - fx, wy0 = 1.0 - fy, wz0 = 1.0 - fz;
                const std::size_t r00 = (i0 * ny + j0) * nz, r01 = (i0 * ny + j1) * nz, r10 = (i1 * ny + j0) * nz,
                                  r11 = (i1 * ny + j1) * nz;
                v = wx0 * f[r00 + k0] * wy0 * wz0 + wx0 * f[r00 + k1] * wy0 * fz + wx0 * f[r01 + k0] * fy * wz0 +
                    wx0 * f[r01 + k1] * fy * fz + fx * f[r10 + k0] * wy0 * wz0 + fx * f[r10 + k1] * wy0 * fz +
                    fx * f[r11 + k0] * fy * wz0 + fx * f[r11 + k1] * fy * fz;
            }
        }
        *target++ = v;
    }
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
