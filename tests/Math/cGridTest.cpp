/*
 * Checks the grid that lies over a box: how counts, cell and box follow from one another, how
 * points map to indices and flat indices, and how sizes are padded for Fourier transforms. A cell
 * is normally the box length divided by the count minus one, and mFlatIndex2Index must be rebuilt
 * whenever the counts change, so its size is checked after resizing. Several tests reshape one
 * grid step by step, so the order of their calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "IO/cInfo.h"
#include "Math/cGrid.h"

namespace {
// Puts n points on each axis at 0, 1, ..., n - 1, so the cell is exactly 1 and coordinates can be
// read as indices.
cGrid unitGrid(unsigned int n) {
    cBBox box(cVector3(0, 0, 0), cVector3(n - 1.0, n - 1.0, n - 1.0));
    unsigned int counts[3] = {n, n, n};
    return cGrid(box, counts);
}
}  // namespace

TEST(cGrid, ConstructionFromResolutionAndCellSize) {
    cBBox box(cVector3(0, 0, 0), cVector3(10, 10, 10));
    // The resolution is an upper limit for the cell, not the cell itself: 12 points over a length
    // of 10 give 10 / 11, just below 1.
    cGrid g(box, 1.0);
    EXPECT_EQ(g.nx, 12u);
    EXPECT_EQ(g.nz, 12u);
    EXPECT_DOUBLE_EQ(g.mCellDim.y, 10.0 / 11.0);
    EXPECT_EQ(g.getTotalSize(), 12 * 12 * 12);
    EXPECT_EQ(g.mFlatIndex2Index.size(), 1728u);

    cBBox thin(cVector3(1, 1, 1), cVector3(10, 5, 5));
    cGrid h(thin, 4);
    // The cell is kept exact and the box gives way. A length of 9 needs 5 cells of 2, hence 6
    // points and an upper end of 1 + 10 = 11, while the length of 4 on y and z fits as it is.
    h.setCellDim(cVector3(2, 2, 2));
    EXPECT_EQ(h.nx, 6u);
    EXPECT_EQ(h.ny, 3u);
    EXPECT_EQ(h.nz, 3u);
    EXPECT_EQ(h.mBBox.mMax, cVector3(11, 5, 5));
    EXPECT_EQ(h.getSlabSize(), 18);
    EXPECT_EQ(h.mFlatIndex2Index.size(), 54u);

    // On a lattice: the cell as given, the box count - 1 cells long.
    const unsigned int counts[3] = {3, 4, 5};
    const cGrid l = cGrid::onLattice(cVector3(1, 2, 3), cVector3(0.5, 1, 2), counts);
    EXPECT_EQ(l.nz, 5u);
    EXPECT_EQ(l.mCellDim, cVector3(0.5, 1, 2));
    EXPECT_EQ(l.mBBox.mMin, cVector3(1, 2, 3));
    EXPECT_EQ(l.mBBox.mMax, cVector3(2, 5, 11));
    EXPECT_EQ(l.getTotalSize(), 60);
}

TEST(cGrid, FlatIndexRunsKFastest) {
    cBBox box(cVector3(0, 0, 0), cVector3(1, 2, 3));
    unsigned int counts[3] = {2, 3, 4};
    cGrid g(box, counts);
    EXPECT_EQ(g.indexToFlatIndex(0, 0, 1), 1);
    EXPECT_EQ(g.indexToFlatIndex(0, 1, 0), 4);
    EXPECT_EQ(g.indexToFlatIndex(1, 0, 0), 12);
    // The fraction is dropped, so 1.9 counts as i = 1 and the result is 12 + 2 * 4 + 3 = 23, the
    // last point.
    EXPECT_EQ(g.indexToFlatIndex(cVector3(1.9, 2, 3)), 23);
    for (std::int64_t l = 0; l < g.getTotalSize(); ++l) {
        auto const& t = g.mFlatIndex2Index[static_cast<std::size_t>(l)];
        EXPECT_EQ(g.indexToFlatIndex(std::get<0>(t), std::get<1>(t), std::get<2>(t)), l);
    }
    EXPECT_TRUE(g.isIndexOnGrid(1, 2, 3));
    EXPECT_FALSE(g.isIndexOnGrid(2, 0, 0));
    EXPECT_FALSE(g.isIndexOnGrid(cVector3(0, -1, 0)));
}

// Only an index equal to the count is pulled back to the last point: 11 becomes 10, yet 12.5 still
// gives 12 and -0.5 gives -1. Callers therefore have to test the range themselves. The cVector3
// overload takes the floor and the std::array overload the nearest index, so 3.7 gives 3 or 4.
TEST(cGrid, VectorToIndexClampsOnlyTheCount) {
    const cGrid g = unitGrid(11);
    const double xs[] = {10, 11, 12.5, -0.5, 3.7};
    const double floorIndex[] = {10, 10, 12, -1, 3};
    const double nearestIndex[] = {10, 10, 13, -1, 4};  // -0.5 rounds away from zero
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(g.vectorToIndex(cVector3(xs[c], 0, 0)).x, floorIndex[c]) << xs[c];
        EXPECT_EQ(g.vectorToIndex(std::array<double, 3>{xs[c], 0, 0}).x, nearestIndex[c]) << xs[c];
    }
}

TEST(cGrid, PowerOfTwo) {
    const unsigned int in[] = {1, 2, 3, 100, 128, 129, 0};
    const unsigned int out[] = {1, 2, 4, 128, 128, 256, 0};
    for (int c = 0; c < 7; ++c) {
        // The argument is changed in place as well as returned, so a copy is passed and both are
        // checked.
        unsigned int v = in[c];
        EXPECT_EQ(cGrid::getPowerTwo(v), out[c]);
        EXPECT_EQ(v, out[c]);
    }
}

TEST(cGrid, FastFourierSizesHaveNoPrimeFactorAbove7) {
    const unsigned int in[] = {0, 1, 7, 11, 13, 97, 100, 101, 127, 129, 211};
    const unsigned int out[] = {0, 1, 7, 12, 14, 98, 100, 105, 128, 135, 216};
    for (int c = 0; c < 11; ++c) EXPECT_EQ(cGrid::getFastFourierSize(in[c]), out[c]) << in[c];
    // Every size up to 1000 maps to the first 7-smooth size at or above it.
    const auto smooth = [](unsigned int n) {
        for (unsigned int p : {2u, 3u, 5u, 7u})
            while (n > 1 && n % p == 0) n /= p;
        // The number is 7-smooth if nothing but 1 is left after dividing out 2, 3, 5 and 7.
        return n <= 1;
    };
    for (unsigned int v = 2; v <= 1000; ++v) {
        const unsigned int n = cGrid::getFastFourierSize(v);
        ASSERT_TRUE(smooth(n)) << v;
        for (unsigned int m = v; m < n; ++m) ASSERT_FALSE(smooth(m)) << v;
    }
}

// Periods 10, 4 and 12 on the three axes; the point lands in
// [low, low + period) after the move.
TEST(cGrid, UnwrappedTranslationLandsInOnePeriodFromTheLowCorner) {
    // A period is count times cell, one cell more than the box length: on y the cell is 3.5 / 7 =
    // 0.5 and the period 8 * 0.5 = 4.
    cBBox box(cVector3(0, 0, 0), cVector3(9, 3.5, 10));
    unsigned int counts[3] = {10, 8, 6};
    const cGrid g(box, counts);
    const cVector3 point(2, 1, 3), low(-1, 0.5, 0);
    const struct {
        cVector3 tau, expected;
    } cases[] = {
        {cVector3(3, 0.5, 1), cVector3(3, 0.5, 1)},        // inside: unchanged
        {cVector3(9, 3.5, 9), cVector3(-1, -0.5, -3)},     // one period past the high end
        {cVector3(-4, -1, -4), cVector3(6, 3, 8)},         // one period below the low end
        {cVector3(25, 12.5, 40), cVector3(5, 0.5, 4)},     // several periods
        {cVector3(-3, -0.5, -3), cVector3(-3, -0.5, -3)},  // exactly on the low corner: inside
        {cVector3(7, 3.5, 9), cVector3(-3, -0.5, -3)},     // one period up: moved down onto it
    };
    for (const auto& c : cases) {
        // What is brought into range is point plus translation, not the translation alone. For 25
        // on x the point reaches 27, two periods down is 7, and so the result is 25 - 20 = 5.
        const cVector3 t = g.unwrapTranslation(c.tau, point, low);
        EXPECT_NEAR(t.x, c.expected.x, 1e-12) << c.tau;
        EXPECT_NEAR(t.y, c.expected.y, 1e-12) << c.tau;
        EXPECT_NEAR(t.z, c.expected.z, 1e-12) << c.tau;
    }
}

TEST(cGrid, PowerOfTwoLayoutOfTwoGrids) {
    cBBox mapBox(cVector3(-10, 0, 5), cVector3(89, 59, 37));
    unsigned int mapCounts[3] = {100, 60, 33};
    const cGrid map(mapBox, mapCounts);
    cBBox structureBox(cVector3(1, 2, 3), cVector3(11, 12, 13));
    unsigned int structureCounts[3] = {11, 6, 21};
    const cGrid structure(structureBox, structureCounts);
    cInfo info(80);

    cGrid o1, o2;
    testing::internal::CaptureStdout();
    cGrid::paddTwoGridsToPowerTwo(map, structure, o1, o2, info, false);
    const std::string log = testing::internal::GetCapturedStdout();
    // The map's counts 100, 60 and 33 are rounded up without adding the structure's; 60 + 6 = 66
    // would have needed 128 on y. The 16 characters of the label and the 64 dots make up the 80
    // given to cInfo.
    EXPECT_EQ(log, " Best grid size " + std::string(64, '.') + " : [128, 64, 64]\n");
    for (cGrid const* o : {&o1, &o2}) {
        EXPECT_EQ(o->nx, 128u);
        EXPECT_EQ(o->ny, 64u);
        EXPECT_EQ(o->nz, 64u);
        EXPECT_EQ(o->mFlatIndex2Index.size(), 128u * 64u * 64u);
    }
    EXPECT_EQ(o1.mBBox.mMin, map.mBBox.mMin);
    EXPECT_EQ(o1.mCellDim, map.mCellDim);
    // The box grows by the structure's extent, 10 on each axis, while the cell stays that of the
    // map. The cell can't be recomputed from this box and the new counts.
    EXPECT_EQ(o1.mBBox.mMax, map.mBBox.mMax + cVector3(10 * 1.0, 5 * 2.0, 20 * 0.5));
    EXPECT_EQ(o2.mBBox.mMin, structure.mBBox.mMin);
    EXPECT_EQ(o2.mCellDim, structure.mCellDim);

    testing::internal::CaptureStdout();
    // With the last argument true the counts stay at 100, 60 and 33 instead of going up to powers
    // of two.
    cGrid::paddTwoGridsToPowerTwo(map, structure, o1, o2, info, true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(o2.nx, 100u);
    EXPECT_EQ(o2.ny, 60u);
    EXPECT_EQ(o2.nz, 33u);

    // This variant adds the counts: 100 + 11 = 111 on x and 33 + 21 = 54 on z.
    cGrid::paddTwoGrids(map, structure, o1, o2);
    EXPECT_EQ(o1.nx, 111u);
    EXPECT_EQ(o2.nz, 54u);
}

TEST(cGrid, Reshaping) {
    cBBox box(cVector3(0, 0, 0), cVector3(4, 2, 2));
    unsigned int counts[3] = {5, 3, 2};
    cGrid g(box, counts);
    // Box lengths and counts are both doubled, so the cell shrinks from 1 to 8 / 9; the 10 points
    // have 9 gaps.
    const cGrid doubled = g.computeGridPadded(2);
    EXPECT_EQ(doubled.mBBox.mMax, cVector3(8, 4, 4));
    EXPECT_EQ(doubled.nx, 10u);
    EXPECT_DOUBLE_EQ(doubled.mCellDim.x, 8.0 / 9.0);

    // All axes take the largest count, 5, and the cell is kept. The upper corner is then count
    // times cell, not count minus one times cell.
    g.padToCube();
    EXPECT_EQ(g.getTotalSize(), 125);
    EXPECT_EQ(g.mFlatIndex2Index.size(), 125u);
    EXPECT_EQ(g.mBBox.mMax, cVector3(5, 5, 10));  // 5 * cell (1, 1, 2)

    cGrid h = unitGrid(3);
    h.padTwice();
    EXPECT_EQ(h.nx, 6u);
    EXPECT_EQ(h.getTotalSize(), 216);
    h.setSize(2, 3, 4);
    EXPECT_EQ(h.getTotalSize(), 24);
    EXPECT_EQ(h.mFlatIndex2Index.size(), 24u);
    // Doubling 3 points of cell 1 left a length of 6, and 4 points on z divide it into 3 cells of
    // 2.
    EXPECT_DOUBLE_EQ(h.mCellDim.z, 2.0);
    h.setBBox(cBBox(cVector3(0, 0, 0), cVector3(2, 2, 2)));
    EXPECT_DOUBLE_EQ(h.mCellDim.x, 2.0);
    EXPECT_EQ(h.getTotalSize(), 24);
}

TEST(cGrid, OverflowingPointCountIsRefused) {
    cBBox box(cVector3(0, 0, 0), cVector3(1, 1, 1));
    // The product is close to 2^96 and would wrap around in 64 bits, so it has to be caught before
    // anything is allocated.
    unsigned int huge[3] = {4294967295u, 4294967295u, 4294967295u};
    try {
        cGrid g(box, huge);
        FAIL() << "a grid of 2^96 points was accepted";
    } catch (std::overflow_error const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error: ", 0), 0u) << e.what();
    }
    // A step of 1e-12 over a length of 1 asks for about 1e12 points on an axis, beyond a 32-bit
    // count. NaN compares false with everything, so a plain upper limit test would let it through.
    EXPECT_THROW(cGrid(box, 1e-12), std::overflow_error);
    EXPECT_THROW(cGrid(box, std::nan("")), std::overflow_error);
}

TEST(cGrid, RotatedPositions) {
    cBBox box(cVector3(-1, 2, 0.5), cVector3(2, 4, 1.5));
    unsigned int counts[3] = {4, 3, 5};
    const cGrid g(box, counts);
    const cVector3 centre(0.3, -0.2, 1.0);
    cMatrix33 I;
    I.setIdentity();
    std::vector<cVector3> out(g.getTotalSize());
    // Under the identity the centre must cancel out, leaving the plain lattice positions in flat
    // index order.
    g.getRotatedPos(I, centre, out);
    for (std::size_t l = 0; l < out.size(); ++l) {
        auto const& t = g.mFlatIndex2Index[l];
        const cVector3 p = g.mBBox.mMin + cVector3(std::get<0>(t), std::get<1>(t), std::get<2>(t)) * g.mCellDim;
        EXPECT_NEAR((out[l] - p).norm(), 0.0, 1e-14);
    }
    cMatrix33 R;
    R.rotationXYZ(0.4, -1.0, 2.2);
    // The vector still holds the identity's positions, so agreement with a fresh result shows that
    // each entry is overwritten.
    g.getRotatedPos(R, centre, out);
    const std::vector<cVector3> fresh = g.getRotatedPos(R, centre);
    for (std::size_t l = 0; l < out.size(); ++l) EXPECT_NEAR((out[l] - fresh[l]).norm(), 0.0, 1e-13);
    // The grid has 4 * 3 * 5 = 60 points; the output vector is not resized to fit but refused.
    std::vector<cVector3> tooSmall(3);
    EXPECT_THROW(g.getRotatedPos(R, centre, tooSmall), std::length_error);
}

TEST(cGrid, PrintedForm) {
    std::ostringstream out;
    out << unitGrid(11);
    EXPECT_EQ(out.str(),
              "\n\t 1) : * range : [0, 10]\n\t      * size  : 11\n\t      * space : 1\n"
              "\t 2) : * range : [0, 10]\n\t      * size  : 11\n\t      * space : 1\n"
              "\t 3) : * range : [0, 10]\n\t      * size  : 11\n\t      * space : 1\n");
}
