/*
 * Interpolates a scalar field over a regular grid and finds its range, leaving the stored values
 * to derived classes. The range scan samples through getAverageValue, which reads the corners of a
 * cell through getCoef. Both calls are virtual, so an override of either changes the results built
 * on it.
 */
#include "Decompositions/cDecomposition.h"

#include <cmath>
#include <stdexcept>

namespace {

[[noreturn]] void notDefined() { throw std::logic_error("cDecomposition:Not defined"); }

}  // namespace

cDecomposition::cDecomposition() {}

cDecomposition::~cDecomposition() {}

double cDecomposition::getValue(cVector3 const&) const { notDefined(); }

double cDecomposition::getValue(double, double, double) const { notDefined(); }

double cDecomposition::getCoef(int, int, int) const { notDefined(); }

double cDecomposition::getAverageValue(cVector3 const& p) const {
    if (!mGrid.mBBox.inBox(p)) return 0.0;
    // Inside the box the floors are finite and non-negative; comparing them
    // as doubles keeps a grid whose box outruns its points from producing
    // an index that does not fit an int.
    const cVector3 u = (p - mGrid.mBBox.mMin) / mGrid.mCellDim;
    const double fi = std::floor(u.x), fj = std::floor(u.y), fk = std::floor(u.z);
    // The negated test also catches NaN, which fails every comparison, before the casts to int.
    if (!(fi >= 0.0 && fj >= 0.0 && fk >= 0.0)) return 0.0;
    // Counts become double before the subtraction, since an unsigned count of 0 or 1 would wrap.
    // With nx = 5 the last usable fi is 3, whose far corner is index 4.
    if (fi > static_cast<double>(mGrid.nx) - 2.0 || fj > static_cast<double>(mGrid.ny) - 2.0 ||
        fk > static_cast<double>(mGrid.nz) - 2.0)
        return 0.0;
    const int i = static_cast<int>(fi), j = static_cast<int>(fj), k = static_cast<int>(fk);
    const cVector3 corner = mGrid.mBBox.mMin + cVector3(i * mGrid.mCellDim.x, j * mGrid.mCellDim.y,
                                                        k * mGrid.mCellDim.z);
    const double fx = (p.x - corner.x) / mGrid.mCellDim.x;
    const double fy = (p.y - corner.y) / mGrid.mCellDim.y;
    const double fz = (p.z - corner.z) / mGrid.mCellDim.z;
    // Index 0 weighs the near corner, 1 the far one: fx = 0.25 gives 0.75 and 0.25.
    const double wx[2] = {1.0 - fx, fx}, wy[2] = {1.0 - fy, fy}, wz[2] = {1.0 - fz, fz};
    double sum = 0.0;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) sum += getCoef(i + a, j + b, k + c) * wx[a] * wy[b] * wz[c];
    return sum;
}

void cDecomposition::getMinMaxValues(double& min, double& max) const {
    // With a count of 0 the loops do nothing and both keep this value.
    min = max = getAverageValue(mGrid.mBBox.mMin);
    for (unsigned int i = 0; i < mGrid.nx; ++i)
        for (unsigned int j = 0; j < mGrid.ny; ++j)
            for (unsigned int k = 0; k < mGrid.nz; ++k) {
                const cVector3 p(i * mGrid.mCellDim.x + mGrid.mBBox.mMin.x, j * mGrid.mCellDim.y + mGrid.mBBox.mMin.y,
                                 k * mGrid.mCellDim.z + mGrid.mBBox.mMin.z);
                const double v = getAverageValue(p);
                if (v > max) max = v;
                if (v < min) min = v;
            }
}
