#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "CrossCorrelation/CroppedMap.h"
#include "Interpolation/lerp.h"
#include "Math/cGrid.h"

namespace {

using Index = CroppedMap::Index;
using Counts = CroppedMap::Counts;

cGrid makeGrid(Counts n, cVector3 const& min, cVector3 const& cell) {
    return cGrid::onLattice(min, cell, n.data());
}

// Random values within low..high (both ends included), 0 elsewhere; every
// other value of the block is negative, so that no sign is taken for
// granted.
std::vector<double> blockMap(cGrid const& grid, Index const& low, Index const& high, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(0.1, 2.0);
    std::vector<double> values(static_cast<std::size_t>(grid.getTotalSize()), 0.0);
    bool negative = false;
    for (std::int64_t i = low[0]; i <= high[0]; ++i)
        for (std::int64_t j = low[1]; j <= high[1]; ++j)
            for (std::int64_t k = low[2]; k <= high[2]; ++k) {
                values[static_cast<std::size_t>(grid.indexToFlatIndex(i, j, k))] = negative ? -value(rng) : value(rng);
                negative = !negative;
            }
    return values;
}

struct Case {
    const char* name;
    Index low, high;
    // The block kept: the values' box and one point more where the grid
    // has it.
    Index offset;
    Counts counts;
};

const Counts kCounts{{14, 11, 12}};
const Case kCases[] = {
    {"inside", {{4, 3, 5}}, {{8, 6, 9}}, {{3, 2, 4}}, {{7, 6, 7}}},
    {"on the lower faces", {{0, 0, 0}}, {{5, 4, 3}}, {{0, 0, 0}}, {{7, 6, 5}}},
    {"on the upper faces", {{9, 7, 10}}, {{13, 10, 11}}, {{8, 6, 9}}, {{6, 5, 3}}},
    {"one point", {{6, 5, 6}}, {{6, 5, 6}}, {{5, 4, 5}}, {{3, 3, 3}}},
};

// The map keeps the box of its non-zero values with one point more on each
// side, and reads back every value of the grid as it was.
TEST(CroppedMap, KeepsTheNonZeroBoxAndItsNeighbours) {
    const cGrid grid = makeGrid(kCounts, cVector3(-3.0, 2.0, 0.5), cVector3(1.1, 0.9, 1.3));
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> values = blockMap(grid, c.low, c.high, 5);
        const CroppedMap map(values, grid);
        EXPECT_TRUE(map.hasValues());
        EXPECT_EQ(map.getNonZeroLow(), c.low);
        EXPECT_EQ(map.getNonZeroHigh(), c.high);
        EXPECT_EQ(map.getBlockOffset(), c.offset);
        EXPECT_EQ(map.getBlockCounts(), c.counts);
        EXPECT_EQ(map.getBlockValues().size(), std::size_t{c.counts[0]} * c.counts[1] * c.counts[2]);
        EXPECT_EQ(map.wholeValues(), values);
        for (std::int64_t i = -1; i <= kCounts[0]; ++i)
            for (std::int64_t j = -1; j <= kCounts[1]; ++j)
                for (std::int64_t k = -1; k <= kCounts[2]; ++k) {
                    const bool onGrid = grid.isIndexOnGrid(i, j, k);
                    ASSERT_EQ(map.at(i, j, k),
                              onGrid ? values[static_cast<std::size_t>(grid.indexToFlatIndex(i, j, k))] : 0.0);
                }

        // A block given directly is cut down to the same one.
        const CroppedMap again(grid, map.getBlockOffset(), map.getBlockCounts(), map.getBlockValues());
        EXPECT_EQ(again.getBlockOffset(), c.offset);
        EXPECT_EQ(again.getBlockValues(), map.getBlockValues());
        const CroppedMap fromWhole(grid, {{0, 0, 0}}, kCounts, values);
        EXPECT_EQ(fromWhole.getBlockValues(), map.getBlockValues());
    }
}

// Interpolated from the block, every position gives the bits it gives from
// the whole grid: positions inside and outside the box, on its faces and on
// the block's edges, along lines as the map rotation samples them.
TEST(CroppedMap, SamplerGivesTheWholeGridsBits) {
    const cGrid grid = makeGrid(kCounts, cVector3(-3.0, 2.0, 0.5), cVector3(1.1, 0.9, 1.3));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const cVector3 extent = grid.mBBox.mMax - grid.mBBox.mMin;
    for (Case const& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> values = blockMap(grid, c.low, c.high, 9);
        const CroppedMap map(values, grid);
        const lerp::TrilinearSampler whole(grid, values);
        const lerp::TrilinearSampler cropped = map.makeSampler();
        for (int n = 0; n < 400; ++n) {
            const cVector3 from = grid.mBBox.mMin + cVector3(unit(rng) * 1.4 - 0.2, unit(rng) * 1.4 - 0.2,
                                                             unit(rng) * 1.4 - 0.2) * extent;
            const cVector3 step = cVector3(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5) * grid.mCellDim;
            const unsigned int first = 2, end = 45;
            std::vector<double> expected(end - first), line(end - first);
            whole.sampleLine(from, step, first, end, expected.data());
            cropped.sampleLine(from, step, first, end, line.data());
            ASSERT_EQ(line, expected) << "line " << n;
            for (unsigned int k = first; k < end; k += 7)
                ASSERT_EQ(cropped(from + step * static_cast<double>(k)), expected[k - first]);
        }
    }
}

// A window may start inside the map or before it, be smaller or larger,
// hold the block, cut it or miss it: window point (a, b, c) shows map point
// (a, b, c) + offset, 0 where that is no map point, whatever the vector held
// before.
TEST(CroppedMap, WindowShowsTheMapThroughIt) {
    const cGrid grid = makeGrid(kCounts, cVector3(0.0, 0.0, 0.0), cVector3(1.0, 1.0, 1.0));
    const std::vector<double> values = blockMap(grid, {{4, 3, 5}}, {{8, 6, 9}}, 11);
    std::vector<double> dense(values.size());
    for (std::size_t l = 0; l < dense.size(); ++l) dense[l] = 1.0 + 0.001 * static_cast<double>(l);
    const struct {
        Counts window;
        Index offset;
    } cases[] = {
        {kCounts, {{0, 0, 0}}}, {{{9, 7, 10}}, {{-3, 2, 4}}}, {{{3, 2, 2}}, {{5, 4, 6}}},
        {{{20, 15, 16}}, {{-2, -1, -3}}}, {{{4, 4, 4}}, {{6, -4, -1}}}, {{{2, 2, 2}}, {{20, 0, 0}}},
    };
    for (std::vector<double> const* map : std::array<std::vector<double> const*, 2>{{&values, &dense}}) {
        const CroppedMap cropped(*map, grid);
        for (const auto& c : cases) {
            const cGrid window = makeGrid(c.window, cVector3(0.0, 0.0, 0.0), cVector3(1.0, 1.0, 1.0));
            std::vector<double> out(static_cast<std::size_t>(window.getTotalSize()) + 5, -9.0);
            cropped.copyWindow(c.offset, window, out);
            ASSERT_EQ(out.size(), static_cast<std::size_t>(window.getTotalSize()));
            for (unsigned a = 0; a < window.nx; ++a)
                for (unsigned b = 0; b < window.ny; ++b)
                    for (unsigned d = 0; d < window.nz; ++d) {
                        const std::int64_t i = a + c.offset[0], j = b + c.offset[1], k = d + c.offset[2];
                        const double want =
                            grid.isIndexOnGrid(i, j, k) ? (*map)[static_cast<std::size_t>(grid.indexToFlatIndex(i, j, k))]
                                                        : 0.0;
                        ASSERT_EQ(out[static_cast<std::size_t>(window.indexToFlatIndex(a, b, d))], want)
                            << a << " " << b << " " << d;
                    }
        }
    }
}

// A map without a non-zero value keeps one point; refusals of values that
// do not fit.
TEST(CroppedMap, EmptyMapAndRefusals) {
    const cGrid grid = makeGrid({{5, 4, 6}}, cVector3(0.0, 0.0, 0.0), cVector3(1.0, 1.0, 1.0));
    const CroppedMap empty(std::vector<double>(120, 0.0), grid);
    EXPECT_FALSE(empty.hasValues());
    EXPECT_EQ(empty.getBlockValues().size(), 1u);
    EXPECT_EQ(empty.wholeValues(), std::vector<double>(120, 0.0));
    std::vector<double> line(8, 5.0);
    empty.makeSampler().sampleLine(cVector3(0.5, 0.5, 0.0), cVector3(0.1, 0.2, 0.7), 0, 8, line.data());
    EXPECT_EQ(line, std::vector<double>(8, 0.0));

    EXPECT_THROW(CroppedMap(std::vector<double>(119, 1.0), grid), std::length_error);
    EXPECT_THROW(CroppedMap(grid, {{1, 0, 0}}, {{5, 1, 1}}, std::vector<double>(5, 1.0)), std::out_of_range);
    EXPECT_THROW(CroppedMap(grid, {{0, 0, 0}}, {{2, 2, 2}}, std::vector<double>(7, 1.0)), std::length_error);
    EXPECT_THROW(lerp::TrilinearSampler(grid, std::vector<double>(4, 1.0), {{0, 3, 0}}, {{1, 2, 2}}),
                 std::out_of_range);
}

}  // namespace
