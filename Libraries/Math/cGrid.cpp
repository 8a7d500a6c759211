/*
 * Builds and reshapes the regular lattice that maps live on: it converts between boxes, spacings
 * and point counts, turns positions into indices, and pads or rotates grids. The counts nx, ny and
 * nz drive the derived state: updateTotals has to follow a change of them, and loadFlatIndex2Index
 * has to follow updateTotals because the table takes its size from mTotalSize. Some operations
 * hold the box and let cellFromExtent derive the spacing, others hold the spacing and move the
 * box's max, so box, counts and cell size need not divide into each other exactly.
 */
#include "Math/cGrid.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "IO/cInfo.h"

namespace {

// A point count from a floating-point extent ratio, refusing what does not
// fit the 32-bit counts.
unsigned int countFromRatio(double ratio) {
    // The negated >= also refuses NaN, which fails the comparison just as a negative ratio does.
    // The test has to precede the cast, since converting an out-of-range double to an integer is
    // undefined.
    if (!(ratio >= 0.0) || ratio > static_cast<double>(std::numeric_limits<unsigned int>::max()))
        throw std::overflow_error("Error: grid point count " + std::to_string(ratio) +
                                  " is not a valid number of points");
    return static_cast<unsigned int>(static_cast<std::int64_t>(ratio));
}

}  // namespace

cGrid::cGrid() : nx(0), ny(0), nz(0), mCellDim(0.0), mSlabSize(0), mTotalSize(0) {}

cGrid::cGrid(cBBox& box, double resolution) : mBBox(box) {
    const cVector3 extent = box.mMax - box.mMin;
    // Counts are truncated and the box is kept, so the spacing comes out slightly above 0.8 *
    // resolution: an extent of 100 at resolution 2 gives 62.5, hence 62 points, and cellFromExtent
    // then yields 100 / 61 = 1.64.
    nx = countFromRatio(extent.x / (0.8 * resolution));
    ny = countFromRatio(extent.y / (0.8 * resolution));
    nz = countFromRatio(extent.z / (0.8 * resolution));
    cellFromExtent();
    updateTotals();
    loadFlatIndex2Index();
}

cGrid::cGrid(cBBox& box, unsigned int* counts) : nx(counts[0]), ny(counts[1]), nz(counts[2]), mBBox(box) {
    cellFromExtent();
    updateTotals();
    loadFlatIndex2Index();
}

cGrid::cGrid(cBBox& box, int n)
    : nx(static_cast<unsigned int>(n)), ny(static_cast<unsigned int>(n)), nz(static_cast<unsigned int>(n)),
      mBBox(box) {
    cellFromExtent();
    updateTotals();
    loadFlatIndex2Index();
}

cGrid cGrid::onLattice(cVector3 const& min, cVector3 const& cell, unsigned int const counts[3]) {
    cGrid grid;
    grid.nx = counts[0];
    grid.ny = counts[1];
    grid.nz = counts[2];
    // The max lies count - 1 cells from min. The cell is stored as passed because dividing the box
    // back would add rounding, and for a single point, where min equals max, it would be 0 / 0.
    grid.mBBox = cBBox(min, min + cVector3(counts[0] - 1.0, counts[1] - 1.0, counts[2] - 1.0) * cell);
    grid.mCellDim = cell;
    grid.updateTotals();
    grid.loadFlatIndex2Index();
    return grid;
}

void cGrid::updateTotals() {
    std::int64_t slab = 0, total = 0;
    // 2048 points per axis already make 8589934592, beyond 32 bits. The members are written after
    // both products succeed, so a throw leaves the previous totals in place although the counts
    // may have changed.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(nx), static_cast<std::int64_t>(ny), &slab) ||
        __builtin_mul_overflow(slab, static_cast<std::int64_t>(nz), &total))
        throw std::overflow_error("Error: grid of " + std::to_string(nx) + " x " + std::to_string(ny) + " x " +
                                  std::to_string(nz) + " points is too large");
    mSlabSize = slab;
    mTotalSize = total;
}

void cGrid::cellFromExtent() {
    // count - 1 in unsigned arithmetic: a count of 0 divides by 4294967295.
    const cVector3 extent = mBBox.mMax - mBBox.mMin;
    // n points bound n - 1 intervals: an extent of 10 with 11 points gives a cell of 1.
    mCellDim = cVector3(extent.x / static_cast<double>(nx - 1u), extent.y / static_cast<double>(ny - 1u),
                        extent.z / static_cast<double>(nz - 1u));
}

cVector3 cGrid::vectorToIndex(cVector3 const& p) const {
    cVector3 index = (p - mBBox.mMin) / mCellDim;
    index.round();
    // With 10 points an index of 10 becomes 9, while 11 or -1 passes through, so test the result
    // with isIndexOnGrid before flattening it.
    if (index.x == nx) index.x = nx - 1.0;
    if (index.y == ny) index.y = ny - 1.0;
    if (index.z == nz) index.z = nz - 1.0;
    return index;
}

cVector3 cGrid::vectorToIndex(std::array<double, 3> const& p) const {
    // std::round sends halves away from zero: 2.5 cells from min gives 3, and -0.5 gives -1, which
    // is off the grid.
    cVector3 index(std::round((p[0] - mBBox.mMin.x) / mCellDim.x), std::round((p[1] - mBBox.mMin.y) / mCellDim.y),
                   std::round((p[2] - mBBox.mMin.z) / mCellDim.z));
    if (index.x == nx) index.x = nx - 1.0;
    if (index.y == ny) index.y = ny - 1.0;
    if (index.z == nz) index.z = nz - 1.0;
    return index;
}

std::int64_t cGrid::indexToFlatIndex(cVector3 const& index) const {
    // The casts drop fractions towards zero, so -0.5 would land on 0, and nothing is
    // bounds-checked. With ny = 4 and nz = 5, (1, 2, 3) gives (1 * 4 + 2) * 5 + 3 = 33.
    return indexToFlatIndex(static_cast<int>(index.x), static_cast<int>(index.y), static_cast<int>(index.z));
}

bool cGrid::isIndexOnGrid(std::int64_t i, std::int64_t j, std::int64_t k) const {
    // The unsigned counts widen to signed 64-bit here, so a negative index stays negative instead
    // of wrapping.
    return i >= 0 && i < nx && j >= 0 && j < ny && k >= 0 && k < nz;
}

bool cGrid::isIndexOnGrid(cVector3 const& index) const {
    // Fractions below the count pass, such as 9.5 for 10 points; a NaN component gives false.
    return index.x >= 0 && index.x < nx && index.y >= 0 && index.y < ny && index.z >= 0 && index.z < nz;
}

bool cGrid::operator==(cGrid const& other) const {
    return nx == other.nx && ny == other.ny && nz == other.nz && mCellDim == other.mCellDim &&
           mBBox == other.mBBox;
}

void cGrid::setSize(int x, int y, int z) {
    nx = static_cast<unsigned int>(x);
    ny = static_cast<unsigned int>(y);
    nz = static_cast<unsigned int>(z);
    updateTotals();
    cellFromExtent();
    loadFlatIndex2Index();
}

void cGrid::setCellDim(cVector3 const& cell) {
    mCellDim = cell;
    const cVector3 extent = mBBox.mMax - mBBox.mMin;
    // Rounding up and adding the end point makes the lattice cover the old extent: 10 with a cell
    // of 3 gives ceil(3.33) + 1 = 5 points, and max then moves out to min + 12 so that the spacing
    // stays as asked.
    nx = countFromRatio(std::ceil(extent.x / cell.x) + 1.0);
    ny = countFromRatio(std::ceil(extent.y / cell.y) + 1.0);
    nz = countFromRatio(std::ceil(extent.z / cell.z) + 1.0);
    mBBox.mMax = mBBox.mMin + cVector3(nx - 1.0, ny - 1.0, nz - 1.0) * cell;
    updateTotals();
    loadFlatIndex2Index();
}

void cGrid::coarseResolution(double step) {
    const cVector3 extent = mBBox.mMax - mBBox.mMin;
    // step is a target, not the final spacing: an extent of 100 with step 3 gives 33 points and a
    // cell of 100 / 32 = 3.125.
    nx = countFromRatio(extent.x / step);
    ny = countFromRatio(extent.y / step);
    nz = countFromRatio(extent.z / step);
    cellFromExtent();
    updateTotals();
    loadFlatIndex2Index();
}

void cGrid::setBBox(cBBox const& box) {
    mBBox = box;
    cellFromExtent();
}

void cGrid::padToCube() {
    const unsigned int m = std::max(nx, std::max(ny, nz));
    nx = ny = nz = m;
    updateTotals();
    // The cell size is kept and max is placed m cells out, truncated per axis: 5 cells of 1.5 give
    // 7. Running cellFromExtent afterwards would change the spacing.
    mBBox.mMax = mBBox.mMin + cVector3(std::trunc(m * mCellDim.x), std::trunc(m * mCellDim.y),
                                       std::trunc(m * mCellDim.z));
    loadFlatIndex2Index();
}

void cGrid::padTwice() {
    nx *= 2u;
    ny *= 2u;
    nz *= 2u;
    updateTotals();
    mBBox.mMax = mBBox.mMin + cVector3(std::trunc(nx * mCellDim.x), std::trunc(ny * mCellDim.y),
                                       std::trunc(nz * mCellDim.z));
    loadFlatIndex2Index();
}

cGrid cGrid::computeGridPadded(int factor) const {
    // This max is the old one plus the old extent, so [2, 10] becomes [2, 18]. The constructor
    // derives a new cell size from this box and the multiplied counts.
    cBBox box(mBBox.mMin, mBBox.mMax * 2.0 - mBBox.mMin);
    unsigned int counts[3] = {factor * nx, factor * ny, factor * nz};
    return cGrid(box, counts);
}

void cGrid::loadFlatIndex2Index() {
    mFlatIndex2Index.reset(ny, nz, static_cast<std::size_t>(mTotalSize));
}

unsigned int cGrid::getPowerTwo(unsigned int& v) {
    // Taking 1 off first keeps exact powers: 64 goes to 63 and back to 64, while 100 goes 99, 127,
    // 128. The shifts copy the top set bit into all lower ones. An input of 0, or one above 2^31,
    // wraps to 0. The argument itself is overwritten, which paddTwoGridsToPowerTwo relies on.
    v--;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    v++;
    return v;
}

unsigned int cGrid::getFastFourierSize(unsigned int v) {
    // The 64-bit counter can step past the 32-bit maximum, so running out of sizes is detected
    // rather than wrapped. For 11 the rest stays 11, so the search moves on and returns 12.
    for (std::uint64_t n = v;; ++n) {
        std::uint64_t rest = n;
        for (std::uint64_t p : {2u, 3u, 5u, 7u})
            while (rest > 1 && rest % p == 0) rest /= p;
        if (rest <= 1) {
            if (n > std::numeric_limits<unsigned int>::max())
                throw std::overflow_error("Error: no transform size of at least " + std::to_string(v) + " points");
            return static_cast<unsigned int>(n);
        }
    }
}

cVector3 cGrid::unwrapTranslation(cVector3 const& tau, cVector3 const& point, cVector3 const& low) const {
    double t[3] = {tau.x, tau.y, tau.z};
    const double p[3] = {point.x, point.y, point.z}, lo[3] = {low.x, low.y, low.z};
    const double cell[3] = {mCellDim.x, mCellDim.y, mCellDim.z};
    for (int a = 0; a < 3; ++a) {
        const double period = static_cast<double>(count(a)) * cell[a];
        // floor also lifts sums below low. With a period of 20, low 0 and point 5, a shift of 18
        // sums to 23 and becomes -2, while -8 sums to -3 and becomes 12.
        t[a] -= std::floor((p[a] + t[a] - lo[a]) / period) * period;
    }
    return cVector3(t[0], t[1], t[2]);
}

// out takes the counts, starts at own's min, keeps own's cell size and
// extends own's max by the span of the other grid.
void cGrid::layOut(cGrid const& own, cGrid const& other, unsigned int const counts[3], cGrid& out) {
    // Inputs are read after out is written, and both callers use each input twice, so an output
    // must not be the same object as an input.
    out.nx = counts[0];
    out.ny = counts[1];
    out.nz = counts[2];
    out.mBBox.mMin = own.mBBox.mMin;
    out.mBBox.mMax = own.mBBox.mMax + cVector3(static_cast<double>(other.nx - 1u) * other.mCellDim.x,
                                               static_cast<double>(other.ny - 1u) * other.mCellDim.y,
                                               static_cast<double>(other.nz - 1u) * other.mCellDim.z);
    out.mCellDim = own.mCellDim;
    out.updateTotals();
    out.loadFlatIndex2Index();
}

void cGrid::paddTwoGridsToPowerTwo(cGrid const& g1, cGrid const& g2, cGrid& o1, cGrid& o2, cInfo& info,
                                   bool keepCounts) {
    // A local copy, since getPowerTwo writes through its reference: (100, 64, 33) becomes (128,
    // 64, 64).
    unsigned int counts[3] = {g1.nx, g1.ny, g1.nz};
    if (!keepCounts)
        for (unsigned int& c : counts) getPowerTwo(c);
    info.printInfo(" Best grid size ", cVector3(counts[0], counts[1], counts[2]));
    layOut(g1, g2, counts, o1);
    layOut(g2, g1, counts, o2);
}

void cGrid::paddTwoGrids(cGrid const& g1, cGrid const& g2, cGrid& o1, cGrid& o2) {
    // Grids of n1 and n2 points overlap at n1 + n2 - 1 relative shifts, so the summed counts keep
    // a circular correlation from wrapping onto itself.
    const unsigned int counts[3] = {g1.nx + g2.nx, g1.ny + g2.ny, g1.nz + g2.nz};
    layOut(g1, g2, counts, o1);
    layOut(g2, g1, counts, o2);
}

cGrid::RotatedLattice cGrid::getRotatedLattice(cMatrix33 const& R, cVector3 const& centre) const {
    // R p + (c - R (c - min)) with p = (i, j, k) * cell.
    return {centre - R * (centre - mBBox.mMin), R * cVector3(mCellDim.x, 0.0, 0.0), R * cVector3(0.0, mCellDim.y, 0.0),
            R * cVector3(0.0, 0.0, mCellDim.z)};
}

void cGrid::getRotatedPos(cMatrix33 const& R, cVector3 const& centre, std::vector<cVector3>& out) const {
    // The loops write through a raw pointer, so the size has to be checked first. Entries beyond
    // mTotalSize keep their values.
    if (static_cast<std::int64_t>(out.size()) < mTotalSize)
        throw std::length_error("cGrid::getRotatedPos: the output holds " + std::to_string(out.size()) +
                                " positions, the grid has " + std::to_string(mTotalSize) + " points");
    const RotatedLattice lattice = getRotatedLattice(R, centre);
    cVector3* target = out.data();
    for (unsigned int i = 0; i < nx; ++i) {
        for (unsigned int j = 0; j < ny; ++j) {
            // With k innermost, the running pointer follows the flat index order. Each row starts
            // from i and j afresh, so rounding does not build up across rows.
            const cVector3 row = lattice.rowStart(i, j);
            for (unsigned int k = 0; k < nz; ++k) *target++ = lattice.at(row, k);
        }
    }
}

std::vector<cVector3> cGrid::getRotatedPos(cMatrix33 const& R, cVector3 const& centre) const {
    std::vector<cVector3> out(static_cast<std::size_t>(mTotalSize));
    for (std::size_t l = 0; l < out.size(); ++l) {
        const auto& index = mFlatIndex2Index[l];
        const cVector3 p = mBBox.mMin + cVector3(std::get<0>(index) * mCellDim.x, std::get<1>(index) * mCellDim.y,
                                                 std::get<2>(index) * mCellDim.z);
        // Rotates each position in full instead of stepping along the lattice, so results can
        // differ from the other overload by rounding.
        out[l] = R * (p - centre) + centre;
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, cGrid const& grid) {
    out << "\n";
    const double mins[3] = {grid.mBBox.mMin.x, grid.mBBox.mMin.y, grid.mBBox.mMin.z};
    const double maxs[3] = {grid.mBBox.mMax.x, grid.mBBox.mMax.y, grid.mBBox.mMax.z};
    const double cells[3] = {grid.mCellDim.x, grid.mCellDim.y, grid.mCellDim.z};
    for (int a = 0; a < 3; ++a) {
        out << "\t " << a + 1 << ") : * range : [" << mins[a] << ", " << maxs[a] << "]\n";
        out << "\t " << " " << "    * size  : " << grid.count(a) << "\n";
        out << "\t " << " " << "    * space : " << cells[a] << "\n";
    }
    return out;
}
