/*
 * Stores a map as a block of values plus the block's offset in the full grid, and answers reads in
 * grid coordinates. Construction checks the block against the grid, finds the box of non-zero
 * values and replaces the block by that box with a margin. Readers subtract mOffset to reach a
 * stored value and take 0 wherever the block does not reach. Offset, counts and values therefore
 * have to change together.
 */
#include "CrossCorrelation/CroppedMap.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Multiplies in double because the counts are 32-bit unsigned: 2048 x 2048 x 2048 is 2^33, which
// would wrap to 0 in their own type.
double pointCount(CroppedMap::Counts const& counts) {
    return static_cast<double>(counts[0]) * counts[1] * counts[2];
}

}  // namespace

// The zero counts make at() return 0 for every point, and a high corner of -1 below a low corner
// of 0 marks an empty box.
CroppedMap::CroppedMap()
    : mOffset{{0, 0, 0}}, mCounts{{0, 0, 0}}, mHasValues(false), mNonZeroLow{{0, 0, 0}}, mNonZeroHigh{{-1, -1, -1}} {}

// Treats the whole grid as the block, so the size check and the cropping of the general
// constructor apply here too. The values are copied into its by-value parameter, and the caller's
// vector stays intact.
CroppedMap::CroppedMap(std::vector<double> const& values, cGrid const& grid)
    : CroppedMap(grid, {{0, 0, 0}}, {{grid.nx, grid.ny, grid.nz}}, values) {}

CroppedMap::CroppedMap(cGrid const& grid, Index const& offset, Counts const& counts, std::vector<double> values)
    : mGrid(grid),
      mOffset(offset),
      mCounts(counts),
      mValues(std::move(values)),
      mHasValues(false),
      mNonZeroLow{{0, 0, 0}},
      mNonZeroHigh{{-1, -1, -1}} {
    // Both checks come before the cropping, which walks the values through a raw pointer and
    // trusts the counts for its bounds.
    if (static_cast<double>(mValues.size()) != pointCount(counts))
        throw std::length_error("grid2 and f must be the same size");
    for (int a = 0; a < 3; ++a)
        if (offset[a] < 0 || offset[a] + counts[a] > grid.count(a))
            throw std::out_of_range("CroppedMap: the block of values leaves the map's grid");
    cropToNonZero();
}

// On an axis of 10 points, non-zero values in 3..5 give offset 2 and count 5 (points 2..6), while
// values in 0..5 give offset 0 and count 7, since there is no point before 0.
void CroppedMap::blockAround(cGrid const& grid, Index const& low, Index const& high, Index& offset,
                             Counts& counts) {
    for (int a = 0; a < 3; ++a) {
        const std::int64_t first = std::max<std::int64_t>(low[a] - 1, 0);
        const std::int64_t last = std::min<std::int64_t>(high[a] + 1, static_cast<std::int64_t>(grid.count(a)) - 1);
        offset[a] = first;
        counts[a] = static_cast<unsigned int>(last - first + 1);
    }
}

void CroppedMap::cropToNonZero() {
    const std::int64_t nx = mCounts[0], ny = mCounts[1], nz = mCounts[2];
    // The corners start beyond opposite ends, so the first non-zero value sets both; high[0] still
    // being -1 after the scan means that none was found.
    Index low{{nx, ny, nz}}, high{{-1, -1, -1}};
    double const* v = mValues.data();
    for (std::int64_t a = 0; a < nx; ++a)
        for (std::int64_t b = 0; b < ny; ++b, v += nz) {
            // Only the first and last non-zero value of a row widen the box.
            std::int64_t first = 0, last = nz - 1;
            while (first < nz && v[first] == 0.0) ++first;
            // Past this test the row holds a non-zero value, which is what stops the backward
            // search without a bound check.
            if (first == nz) continue;
            while (v[last] == 0.0) --last;
            low = {{std::min(low[0], a), std::min(low[1], b), std::min(low[2], first)}};
            high = {{std::max(high[0], a), std::max(high[1], b), std::max(high[2], last)}};
        }
    Index offset{{0, 0, 0}};
    Counts counts{{1, 1, 1}};
    mHasValues = high[0] >= 0;
    if (mHasValues) {
        for (int a = 0; a < 3; ++a) {
            // The scan counted from the block's corner; adding the old mOffset turns the box into
            // grid coordinates, which blockAround expects.
            mNonZeroLow[a] = low[a] + mOffset[a];
            mNonZeroHigh[a] = high[a] + mOffset[a];
        }
        blockAround(mGrid, mNonZeroLow, mNonZeroHigh, offset, counts);
    } else if (mGrid.getTotalSize() == 0) {
        // An empty grid has no point to keep, so its block is empty as well.
        counts = {{0, 0, 0}};
    }
    // A map without non-zero values keeps one point, 0, so that reading it
    // needs no case of its own.
    if (offset == mOffset && counts == mCounts) return;
    std::vector<double> kept(static_cast<std::size_t>(pointCount(counts)), 0.0);
    if (mHasValues) {
        double* out = kept.data();
        for (std::int64_t a = 0; a < counts[0]; ++a)
            for (std::int64_t b = 0; b < counts[1]; ++b, out += counts[2]) {
                double const* row =
                    mValues.data() + ((offset[0] - mOffset[0] + a) * ny + (offset[1] - mOffset[1] + b)) * nz +
                    (offset[2] - mOffset[2]);
                std::copy(row, row + counts[2], out);
            }
    }
    mOffset = offset;
    mCounts = counts;
    mValues = std::move(kept);
}

// The last index runs fastest. With offset (2, 0, 0) and counts (4, 5, 6), point (3, 1, 2) becomes
// (1, 1, 2) in the block and is read at (1 * 5 + 1) * 6 + 2 = 38.
double CroppedMap::at(std::int64_t i, std::int64_t j, std::int64_t k) const {
    const std::int64_t a = i - mOffset[0], b = j - mOffset[1], c = k - mOffset[2];
    if (a < 0 || b < 0 || c < 0 || a >= mCounts[0] || b >= mCounts[1] || c >= mCounts[2]) return 0.0;
    return mValues[static_cast<std::size_t>((a * mCounts[1] + b) * mCounts[2] + c)];
}

lerp::TrilinearSampler CroppedMap::makeSampler() const {
    return lerp::TrilinearSampler(mGrid, mValues, mOffset, mCounts);
}

void CroppedMap::copyWindow(Index const& offset, cGrid const& window, std::vector<double>& out) const {
    out.assign(static_cast<std::size_t>(window.getTotalSize()), 0.0);
    // The rows of the window that meet the block, each copied where the two
    // overlap along k.
    const std::int64_t nz = window.nz;
    // The shared range along k is half-open and in map coordinates. A block over 10..29 and a
    // window of 32 points at offset -4 share 10..27, and these 18 values land at window positions
    // 14..31.
    const std::int64_t from = std::max<std::int64_t>(mOffset[2], offset[2]);
    const std::int64_t to = std::min<std::int64_t>(mOffset[2] + mCounts[2], offset[2] + nz);
    if (from >= to) return;
    for (std::int64_t a = 0; a < window.nx; ++a) {
        // The offset may be negative or reach past the grid, so each window plane is translated to
        // a block index and skipped when it falls outside, keeping the zeros assigned above.
        const std::int64_t i = a + offset[0] - mOffset[0];
        if (i < 0 || i >= mCounts[0]) continue;
        for (std::int64_t b = 0; b < window.ny; ++b) {
            const std::int64_t j = b + offset[1] - mOffset[1];
            if (j < 0 || j >= mCounts[1]) continue;
            double const* row = mValues.data() + (i * mCounts[1] + j) * mCounts[2] - mOffset[2];
            std::copy(row + from, row + to, out.data() + (a * window.ny + b) * nz + (from - offset[2]));
        }
    }
}

std::vector<double> CroppedMap::wholeValues() const {
    std::vector<double> whole;
    copyWindow({{0, 0, 0}}, mGrid, whole);
    return whole;
}
