/*
 * Checks trilinear interpolation on regular grids through its different entry points: into a
 * caller's vector, as a returned vector, over a grid turned by a matrix, and along a line of
 * positions. The helpers build a grid, sample a function at its lattice points and scatter probe
 * positions in and around the box. A linear function serves as the main reference because
 * trilinear interpolation reproduces it up to rounding, so expected values come straight from the
 * formula. Positions outside the box, or on its faces, are expected to read zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "Interpolation/lerp.h"

namespace {

// The box spans n - 1 cells along each axis, so the last lattice point falls on its upper corner:
// 6 points 0.5 apart from -1.5 end at -1.5 + 5 * 0.5 = 1.0.
cGrid makeGrid(cVector3 min, cVector3 cell, unsigned int nx, unsigned int ny, unsigned int nz) {
    cBBox box(min, min + cVector3((nx - 1.0) * cell.x, (ny - 1.0) * cell.y, (nz - 1.0) * cell.z));
    unsigned int counts[3] = {nx, ny, nz};
    return cGrid(box, counts);
}

cVector3 position(cGrid const& g, unsigned int i, unsigned int j, unsigned int k) {
    return g.mBBox.mMin + cVector3(i * g.mCellDim.x, j * g.mCellDim.y, k * g.mCellDim.z);
}

double linear(cVector3 const& p) { return 3.0 * p.x - 2.0 * p.y + 0.75 * p.z + 1.5; }

// Stores the values with z running fastest, the layout the interpolation reads. On a grid of 6 x 5
// x 4 points, the point (1, 2, 3) lands at (1 * 5 + 2) * 4 + 3 = 31.
std::vector<double> sample(cGrid const& g, double (*f)(cVector3 const&)) {
    std::vector<double> values(static_cast<std::size_t>(g.getTotalSize()));
    for (unsigned int i = 0; i < g.nx; ++i)
        for (unsigned int j = 0; j < g.ny; ++j)
            for (unsigned int k = 0; k < g.nz; ++k) values[(i * g.ny + j) * g.nz + k] = f(position(g, i, j, k));
    return values;
}

// Positions spread over the box and around it, with the lattice points.
std::vector<cVector3> probePositions(cGrid const& g) {
    std::vector<cVector3> positions;
    const cVector3 extent = g.mBBox.mMax - g.mBBox.mMin;
    // A fixed seed gives the same probes on each run with the same C library, so a failing index
    // can be reproduced.
    std::srand(7);
    for (int n = 0; n < 400; ++n) {
        const cVector3 u(std::rand() / (double)RAND_MAX, std::rand() / (double)RAND_MAX, std::rand() / (double)RAND_MAX);
        // Maps each draw from [0, 1] to [-0.1, 1.1] of the extent, so the probes overshoot the box
        // by a tenth on both sides.
        positions.push_back(g.mBBox.mMin + (u * 1.2 - cVector3(0.1, 0.1, 0.1)) * extent);
    }
    for (unsigned int i = 0; i < g.nx; ++i)
        for (unsigned int j = 0; j < g.ny; ++j)
            for (unsigned int k = 0; k < g.nz; ++k) positions.push_back(position(g, i, j, k));
    return positions;
}

}  // namespace

TEST(lerp, EveryFormReproducesALinearFieldInsideAndGivesZeroOutside) {
    const cGrid g = makeGrid(cVector3(-1.5, 2.0, 0.25), cVector3(0.5, 1.25, 2.0), 6, 5, 4);
    const std::vector<double> values = sample(g, linear);
    const std::vector<cVector3> positions = probePositions(g);
    // The filler is neither zero nor a plausible result, so an entry the call skips fails the
    // comparison, even for a position outside.
    std::vector<double> first(positions.size(), -99.0);
    lerp::lerp3d(positions, g, values, first);
    const std::vector<double> second = lerp::lerp3d(positions, g, values);
    ASSERT_EQ(second.size(), positions.size());
    int inside = 0;
    for (std::size_t l = 0; l < positions.size(); ++l) {
        const double expected = g.mBBox.inBox(positions[l]) ? linear(positions[l]) : 0.0;
        inside += g.mBBox.inBox(positions[l]);
        EXPECT_NEAR(first[l], expected, 1e-11) << l;
        EXPECT_NEAR(second[l], expected, 1e-11) << l;
    }
    // Guards against a test that compares only zeros. A probe falls inside with a chance of about
    // (1 / 1.2)^3 = 0.58, so some 230 of the 400 do, and the 4 * 3 * 2 = 24 inner lattice points
    // come on top.
    EXPECT_GT(inside, 200);
}

TEST(lerp, LatticePointsAndConstantFields) {
    const cGrid g = makeGrid(cVector3(0, 0, 0), cVector3(1, 0.5, 0.25), 5, 5, 5);
    std::vector<double> values(125);
    // The values vary from point to point and stay at 1 or above, so neither a wrong neighbour nor
    // a stray zero passes for the right answer.
    for (std::size_t l = 0; l < values.size(); ++l) values[l] = std::sin(0.7 * l) + 2.0;
    // A position on a lattice point gives that point's value; on a face, 0.
    std::vector<cVector3> points;
    for (unsigned int i = 0; i < 5; ++i)
        for (unsigned int j = 0; j < 5; ++j)
            for (unsigned int k = 0; k < 5; ++k) points.push_back(position(g, i, j, k));
    std::vector<double> out(points.size());
    lerp::lerp3d(points, g, values, out);
    const std::vector<double> second = lerp::lerp3d(points, g, values);
    cMatrix33 identity;
    identity.setIdentity();
    // This form takes a rotation instead of positions and returns one value per grid point. The
    // identity leaves the points where they are, so the result must match the other two forms.
    const std::vector<double> third = lerp::lerp3d(identity, g, values);
    // l advances in step with the loops that filled points, and equals (i * 5 + j) * 5 + k, so it
    // indexes the positions and the grid values alike.
    for (unsigned int i = 0, l = 0; i < 5; ++i)
        for (unsigned int j = 0; j < 5; ++j)
            for (unsigned int k = 0; k < 5; ++k, ++l) {
                const bool face = i == 0 || j == 0 || k == 0 || i == 4 || j == 4 || k == 4;
                const double expected = face ? 0.0 : values[l];
                EXPECT_DOUBLE_EQ(out[l], expected) << i << j << k;
                EXPECT_DOUBLE_EQ(second[l], expected) << i << j << k;
                EXPECT_DOUBLE_EQ(third[l], expected) << i << j << k;
            }

    const std::vector<double> constant(125, 2.5);
    const std::vector<cVector3> probes = probePositions(g);
    std::vector<double> c(probes.size());
    lerp::lerp3d(probes, g, constant, c);
    for (std::size_t l = 0; l < probes.size(); ++l)
        EXPECT_NEAR(c[l], g.mBBox.inBox(probes[l]) ? 2.5 : 0.0, 1e-13) << l;
}

TEST(lerp, RotatedGrids) {
    // The search's road: the positions of the grid points turned about the
    // box centre, then the map interpolated there.  A linear map f turned
    // this way reads f(c + R (x - c)).
    const cGrid g = makeGrid(cVector3(-3, -2, 1), cVector3(0.5, 0.5, 0.5), 13, 11, 9);
    const std::vector<double> values = sample(g, linear);
    cMatrix33 R;
    R.rotationXYZ(0.3, -0.2, 0.5);
    const cVector3 centre = (g.mBBox.mMin + g.mBBox.mMax) * 0.5;
    // getRotatedPos fills a vector that already has one entry per grid point.
    std::vector<cVector3> positions(static_cast<std::size_t>(g.getTotalSize()));
    g.getRotatedPos(R, centre, positions);
    std::vector<double> rotated(positions.size());
    lerp::lerp3d(positions, g, values, rotated);
    int inside = 0;
    for (std::size_t l = 0; l < positions.size(); ++l) {
        // The turn carries corner regions out of the box; there the result must be exactly zero,
        // not merely close to it.
        if (!g.mBBox.inBox(positions[l])) {
            EXPECT_EQ(rotated[l], 0.0);
            continue;
        }
        ++inside;
        EXPECT_NEAR(rotated[l], linear(positions[l]), 1e-11);
    }
    EXPECT_GT(inside, 300);

    // The third form turns about the coordinate origin: on a grid centred
    // there, a quarter turn about z maps lattice points onto lattice points.
    const cGrid centred = makeGrid(cVector3(-2, -2, -2), cVector3(1, 1, 1), 5, 5, 5);
    const std::vector<double> f = sample(centred, linear);
    cMatrix33 quarter(0, -1, 0, 1, 0, 0, 0, 0, 1);
    const std::vector<double> turned = lerp::lerp3d(quarter, centred, f);
    // Only inner points are compared. Their coordinates run from -1 to 1 and stay there under a
    // quarter turn, while points on a face would read zero instead of the linear value.
    for (unsigned int i = 1; i < 4; ++i)
        for (unsigned int j = 1; j < 4; ++j)
            for (unsigned int k = 1; k < 4; ++k)
                EXPECT_NEAR(turned[(i * 5 + j) * 5 + k], linear(quarter * position(centred, i, j, k)), 1e-12);
}

TEST(lerp, SizesAreChecked) {
    const cGrid g = makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 3, 4, 5);
    // The grid has 3 * 4 * 5 = 60 points, so 59 values are one too few.
    const std::vector<double> shortValues(59, 1.0);
    const std::vector<cVector3> positions(3, cVector3(1.5, 1.5, 1.5));
    std::vector<double> out(3, -7.0);
    // A call that returns normally reaches ADD_FAILURE; an exception of another type is not caught
    // here and fails the test as well.
    auto expectMessage = [](auto call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (std::length_error const& e) {
            EXPECT_EQ(std::string(e.what()), "grid2 and f must be the same size");
        }
    };
    expectMessage([&] { lerp::lerp3d(positions, g, shortValues, out); });
    expectMessage([&] { lerp::lerp3d(positions, g, shortValues); });
    cMatrix33 identity;
    identity.setIdentity();
    expectMessage([&] { lerp::lerp3d(identity, g, shortValues); });
    // The refused call must not have touched the output.
    EXPECT_EQ(out, std::vector<double>(3, -7.0));

    // An output shorter than the positions is refused before anything is written.
    const std::vector<double> values(60, 1.0);
    std::vector<double> small(2, -7.0);
    EXPECT_THROW(lerp::lerp3d(positions, g, values, small), std::length_error);
    EXPECT_EQ(small, std::vector<double>(2, -7.0));
    // A longer one keeps its tail.
    std::vector<double> longer(4, -7.0);
    lerp::lerp3d(positions, g, values, longer);
    EXPECT_EQ(longer, (std::vector<double>{1.0, 1.0, 1.0, -7.0}));
}

TEST(lerp, ABoxWiderThanItsPointsReadsNothingBeyondThem) {
    // Padded grids keep a box that reaches past their last point.
    cBBox box(cVector3(0, 0, 0), cVector3(10, 10, 10));
    unsigned int counts[3] = {4, 4, 4};
    cGrid g(box, counts);
    // Set after construction, so the lattice covers only 0 to 3 on each axis while the box still
    // reaches 10.
    g.mCellDim = cVector3(1, 1, 1);
    const std::vector<double> values(64, 1.0);
    // The first position lies between points 2 and 3. The second lies past the last point in x,
    // with cell index 3. The third is inside the box, but its index 9 has no lattice point, so it
    // reads zero.
    const std::vector<cVector3> positions = {cVector3(2.5, 2.5, 2.5), cVector3(3.5, 1.0, 1.0), cVector3(9.9, 9.9, 9.9)};
    std::vector<double> out(3);
    lerp::lerp3d(positions, g, values, out);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    EXPECT_DOUBLE_EQ(out[1], 1.0);  // the last cell clamps its upper neighbour
    EXPECT_EQ(out[2], 0.0);
    const std::vector<double> second = lerp::lerp3d(positions, g, values);
    EXPECT_DOUBLE_EQ(second[0], 1.0);
    EXPECT_EQ(second[2], 0.0);
}

// A line of positions sampled in one go gives, bit for bit, what each
// position gives on its own: lines that cross the box, run along its faces
// and its last lattice planes, start outside or stay outside, on a box that
// is the extent of its points and on one wider than its points.
TEST(lerp, LinesGiveTheValuesOfTheirPointsBitForBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0), value(-1.0, 1.0);
    const cGrid grids[] = {makeGrid(cVector3(-2.0, 1.0, 0.5), cVector3(0.7, 1.1, 0.9), 9, 7, 8),
                           cGrid(makeGrid(cVector3(0.0, 0.0, 0.0), cVector3(1.0, 1.0, 1.0), 6, 6, 6))};
    for (int g = 0; g < 2; ++g) {
        cGrid grid = grids[g];
        // Only the box grows, from 5 to 6.5, 5.5 and 7 at its upper corner. The cell size and the
        // point counts stay, which leaves room inside the box beyond the last points.
        if (g == 1) grid.mBBox.mMax = grid.mBBox.mMax + cVector3(1.5, 0.5, 2.0);
        std::vector<double> values(static_cast<std::size_t>(grid.getTotalSize()));
        for (double& v : values) v = value(rng);
        const lerp::TrilinearSampler sample(grid, values);
        const cVector3 extent = grid.mBBox.mMax - grid.mBBox.mMin;
        const cVector3 cell = grid.mCellDim;
        // Along each axis, on the faces and on the last planes, and at random.
        std::vector<std::pair<cVector3, cVector3>> lines = {
            {grid.mBBox.mMin, cVector3(cell.x, 0.0, 0.0)},
            {grid.mBBox.mMin + cVector3(0.0, 0.5 * cell.y, 0.5 * cell.z), cVector3(0.3 * cell.x, 0.0, 0.0)},
            {grid.mBBox.mMax - cVector3(extent.x, 0.5 * cell.y, 0.0), cVector3(0.25 * cell.x, 0.0, 0.0)},
            {grid.mBBox.mMin + cVector3(0.5 * cell.x, 0.5 * cell.y, 0.0), cVector3(0.0, 0.0, 0.37 * cell.z)},
        };
        for (int n = 0; n < 200; ++n) {
            // Starts range from -0.2 to 1.2 of the extent, so some lines begin outside the box and
            // may enter it later.
            const cVector3 from = grid.mBBox.mMin + cVector3(unit(rng) * 1.4 - 0.2, unit(rng) * 1.4 - 0.2,
                                                             unit(rng) * 1.4 - 0.2) * extent;
            // Each component is at most half a cell either way, so a line visits the same cell
            // several times and may run backwards.
            const cVector3 step = cVector3(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5) * cell;
            lines.push_back({from, step});
        }
        for (const auto& [start, step] : lines) {
            // Starting at 3 rather than 0 checks the offset: line[0] belongs to k = 3, and the 37
            // entries end with k = 39.
            const unsigned int first = 3, end = 40;
            std::vector<double> line(end - first);
            sample.sampleLine(start, step, first, end, line.data());
            // The reference position is start + step * k, computed afresh for each k. Adding step
            // repeatedly would round differently and could break the exact equality asked for
            // here.
            for (unsigned int k = first; k < end; ++k)
                ASSERT_EQ(line[k - first], sample(start + step * static_cast<double>(k))) << "grid " << g << " k " << k;
        }
    }
}
