#ifndef VARNELO_CROSSCORRELATION_CROPPEDMAP_H
#define VARNELO_CROSSCORRELATION_CROPPEDMAP_H

#include <array>
#include <cstdint>
#include <vector>

#include "Interpolation/lerp.h"
#include "Math/cGrid.h"

// A density map as the search reads it, stored only over a block of its
// grid that holds every non-zero value with its neighbours along each axis
// (where the grid has them); every other point of the grid is 0.  Maps
// often come in boxes far larger than the molecule: the search then holds,
// reads and turns what the density costs, not what the box costs, and every
// value it sees is the same to the last bit.
//
// Built once, then shared read-only by all workers.
class CroppedMap {
public:
    using Index = std::array<std::int64_t, 3>;
    using Counts = std::array<unsigned int, 3>;

    // The map with no values: an empty grid.
    CroppedMap();
    // The values of every point of grid, in flat order; std::length_error
    // "grid2 and f must be the same size" for another number of values.
    CroppedMap(std::vector<double> const& values, cGrid const& grid);
    // The values of the points offset + (a, b, c), 0 <= (a, b, c) < counts,
    // in the block's flat order, every other point being 0; the block is cut
    // down to what the values need.  std::length_error as above,
    // std::out_of_range for a block that leaves the grid.
    CroppedMap(cGrid const& grid, Index const& offset, Counts const& counts, std::vector<double> values);

    // The block kept for non-zero values in low..high (both ends included):
    // one point more on every side, within the grid.
    static void blockAround(cGrid const& grid, Index const& low, Index const& high, Index& offset, Counts& counts);

    cGrid const& getGrid() const { return mGrid; }
    // Whether any value is not 0; the box of those values (both ends
    // included), meaningless when there are none.
    bool hasValues() const { return mHasValues; }
    Index const& getNonZeroLow() const { return mNonZeroLow; }
    Index const& getNonZeroHigh() const { return mNonZeroHigh; }
    Index const& getBlockOffset() const { return mOffset; }
    Counts const& getBlockCounts() const { return mCounts; }
    std::vector<double> const& getBlockValues() const { return mValues; }

    // The value of map point (i, j, k); 0 outside the block.
    double at(std::int64_t i, std::int64_t j, std::int64_t k) const;
    // The interpolation of lerp::TrilinearSampler over the whole grid, read
    // from the block; the sampler keeps the block's address.
    lerp::TrilinearSampler makeSampler() const;
    // out (resized to the window's point total) := the map seen through a
    // window of its grid: window point (a, b, c) is map point (a, b, c) +
    // offset, and window points that are no map points are 0.
    void copyWindow(Index const& offset, cGrid const& window, std::vector<double>& out) const;
    // Every value of the grid in flat order, for the rare operation that
    // needs the whole map.
    std::vector<double> wholeValues() const;

private:
    // Cuts the block down to the non-zero values and their neighbours.
    void cropToNonZero();

    cGrid mGrid;
    Index mOffset;
    Counts mCounts;
    std::vector<double> mValues;
    bool mHasValues;
    Index mNonZeroLow, mNonZeroHigh;
};

#endif
