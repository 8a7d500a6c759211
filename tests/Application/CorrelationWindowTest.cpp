#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Application/CorrelationWindow.h"
#include "CrossCorrelation/MapRotation.h"
#include "Sampler/cAngularSampler.h"

namespace {

using Index = std::array<std::int64_t, 3>;

cGrid makeGrid(unsigned n, cVector3 const& min, double cell) {
    cBBox box(min, min + cVector3(n - 1.0, n - 1.0, n - 1.0) * cell);
    unsigned counts[3] = {n, n, n};
    cGrid grid(box, counts);
    grid.mCellDim = cVector3(cell, cell, cell);
    return grid;
}

// value(i, j, k) at every point of an n^3 grid.
template <typename Value>
std::vector<double> fill(cGrid const& grid, Value value) {
    std::vector<double> values;
    for (unsigned i = 0; i < grid.nx; ++i)
        for (unsigned j = 0; j < grid.ny; ++j)
            for (unsigned k = 0; k < grid.nz; ++k) values.push_back(value(i, j, k));
    return values;
}

struct Inputs {
    cGrid map = makeGrid(26, cVector3(-5.0, 3.0, 1.0), 1.5);
    cGrid structure = makeGrid(7, cVector3(2.0, 8.0, 9.5), 1.5);
    std::vector<std::array<double, 3>> angles = cAngularSampler::constructRotations(40.0);
};

}  // namespace

// Values in a block near the map's centre: the window holds every point
// that the filtered map reaches under a rotation of the set, whatever the
// number of workers, and is smaller than the map.  What it keeps of each
// turn for the scan is what the map rotation finds, under the rotation's
// number and angles only.
TEST(CorrelationWindow, HoldsWhatEveryRotationReaches) {
    const Inputs in;
    const auto block = [](unsigned i, unsigned j, unsigned k) {
        const bool inside = i >= 10 && i <= 15 && j >= 9 && j <= 14 && k >= 11 && k <= 15;
        return inside ? 1.0 + 0.1 * i - 0.05 * j + 0.2 * k : 0.0;
    };
    const CroppedMap values(fill(in.map, block), in.map);
    const CorrelationWindow window(values, in.angles, 0.0, in.structure, 3);
    for (std::uint64_t threads : {1u, 5u}) {
        const CorrelationWindow other(values, in.angles, 0.0, in.structure, threads);
        EXPECT_EQ(other.getOffset(), window.getOffset()) << threads;
        EXPECT_EQ(other.getCounts(), window.getCounts()) << threads;
    }
    MapRotation rotation(values);
    for (std::size_t r = 0; r < in.angles.size(); ++r) {
        const std::array<double, 3>& angles = in.angles[r];
        const MapRotation::Kept kept = rotation.findKept(angles, 0.0);
        ASSERT_TRUE(kept.keepsAny());
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(kept.low[a], window.getOffset()[a]);
            EXPECT_LT(kept.high[a], window.getOffset()[a] + static_cast<std::int64_t>(window.getCounts()[a]));
        }
        const MapRotation::Kept* found = window.keptBy(r, angles);
        ASSERT_NE(found, nullptr) << r;
        EXPECT_EQ(found->angles, angles);
        EXPECT_EQ(found->low, kept.low);
        EXPECT_EQ(found->high, kept.high);
        EXPECT_EQ(found->filter.mean, kept.filter.mean);
        EXPECT_EQ(found->filter.deviation, kept.filter.deviation);
        const std::array<double, 3> other{{angles[0] + 0.1, angles[1], angles[2]}};
        EXPECT_EQ(window.keptBy(r, other), nullptr) << r;
    }
    EXPECT_EQ(window.keptBy(in.angles.size(), in.angles[0]), nullptr);
    for (int a = 0; a < 3; ++a) {
        EXPECT_LT(window.getCounts()[a], in.map.count(a));
        EXPECT_GE(window.getCounts()[a], in.structure.count(a));
        EXPECT_EQ(cGrid::getFastFourierSize(window.getCounts()[a]), window.getCounts()[a]);
    }

    // The grids of the window: the map's lattice from the window's first
    // point, the structure's from its own.
    cGrid mapWindow, structureWindow;
    window.layOut(in.map, in.structure, mapWindow, structureWindow);
    for (cGrid const* g : {&mapWindow, &structureWindow}) {
        EXPECT_EQ(g->nx, window.getCounts()[0]);
        EXPECT_EQ(g->ny, window.getCounts()[1]);
        EXPECT_EQ(g->nz, window.getCounts()[2]);
        EXPECT_EQ(g->mCellDim, in.map.mCellDim);
    }
    const Index& o = window.getOffset();
    EXPECT_EQ(mapWindow.mBBox.mMin, in.map.mBBox.mMin + cVector3(o[0], o[1], o[2]) * 1.5);
    EXPECT_EQ(structureWindow.mBBox.mMin, in.structure.mBBox.mMin);
}

// The whole map's window: a map without values (no rotation gives any), a
// map with values everywhere (the search stops early), and a map whose
// negative mean makes the filter give the points that turned to 0 a value.
TEST(CorrelationWindow, WholeMapWhenTheTurnedMapCanBeAnywhere) {
    const Inputs in;
    const unsigned whole = cGrid::getFastFourierSize(26 + 2 * CorrelationWindow::MARGIN);
    const std::vector<std::vector<double>> maps = {
        fill(in.map, [](unsigned, unsigned, unsigned) { return 0.0; }),
        fill(in.map, [](unsigned i, unsigned j, unsigned k) { return 1.0 + i + 2.0 * j + 3.0 * k; }),
        fill(in.map, [](unsigned i, unsigned j, unsigned k) { return i == 13 && j == 13 && k == 13 ? -5.0 : 0.0; }),
    };
    for (const std::vector<double>& values : maps) {
        const CorrelationWindow window(CroppedMap(values, in.map), in.angles, 0.0, in.structure, 2);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(window.getCounts()[a], whole);
            EXPECT_EQ(window.getOffset()[a], -static_cast<std::int64_t>(whole - 26) / 2);
        }
    }
}
