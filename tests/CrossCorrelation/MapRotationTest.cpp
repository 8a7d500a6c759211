#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/MapRotation.h"
#include "CrossCorrelation/fccf.h"
#include "Interpolation/lerp.h"
#include "Math/cGrid.h"
#include "Math/cMatrix33.h"
#include "Math/cVector3.h"

namespace {

using Angles = std::array<double, 3>;
using Counts = std::array<unsigned, 3>;

// A grid whose box is the extent of its points, as a map's own grid is.
cGrid makeGrid(Counts n, cVector3 const& min = cVector3(0.0, 0.0, 0.0),
               cVector3 const& cell = cVector3(1.0, 1.0, 1.0)) {
    cBBox box(min, min + cVector3((n[0] - 1.0) * cell.x, (n[1] - 1.0) * cell.y, (n[2] - 1.0) * cell.z));
    unsigned counts[3] = {n[0], n[1], n[2]};
    return cGrid(box, counts);
}

std::size_t total(cGrid const& g) { return static_cast<std::size_t>(g.getTotalSize()); }

std::size_t flat(cGrid const& g, unsigned i, unsigned j, unsigned k) {
    return (static_cast<std::size_t>(i) * g.ny + j) * g.nz + k;
}

std::vector<double> randomMap(cGrid const& g, unsigned seed, double low = 0.0, double high = 1.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(low, high);
    std::vector<double> map(total(g));
    for (double& v : map) v = value(rng);
    return map;
}

// The box of the non-zero values of a map, point by point.
void nonZeroBoxByHand(std::vector<double> const& map, cGrid const& grid, MapRotation::Index& low,
                      MapRotation::Index& high) {
    low = {{99, 99, 99}};
    high = {{-1, -1, -1}};
    for (unsigned i = 0; i < grid.nx; ++i)
        for (unsigned j = 0; j < grid.ny; ++j)
            for (unsigned k = 0; k < grid.nz; ++k) {
                if (map[flat(grid, i, j, k)] == 0.0) continue;
                const MapRotation::Index at{{i, j, k}};
                for (int a = 0; a < 3; ++a) {
                    low[a] = std::min(low[a], at[a]);
                    high[a] = std::max(high[a], at[a]);
                }
            }
}

bool onFace(cGrid const& g, unsigned i, unsigned j, unsigned k) {
    return i == 0 || j == 0 || k == 0 || i + 1 == g.nx || j + 1 == g.ny || k + 1 == g.nz;
}

// Checks that the padded buffer holds expected (a map on small) at the low
// corner and 0 everywhere else.
void expectPadded(std::vector<double> const& expected, cGrid const& small, double const* out, cGrid const& large,
                  double tolerance) {
    for (unsigned i = 0; i < large.nx; ++i)
        for (unsigned j = 0; j < large.ny; ++j)
            for (unsigned k = 0; k < large.nz; ++k) {
                const double v = out[flat(large, i, j, k)];
                if (i < small.nx && j < small.ny && k < small.nz)
                    EXPECT_NEAR(v, expected[flat(small, i, j, k)], tolerance) << i << " " << j << " " << k;
                else
                    EXPECT_EQ(v, 0.0) << "outside the copied block at " << i << " " << j << " " << k;
            }
}

// Rx(a) Ry(b) Rz(c), written out element by element.
std::array<std::array<double, 3>, 3> rotationXYZ(Angles const& t) {
    const double ca = std::cos(t[0]), sa = std::sin(t[0]), cb = std::cos(t[1]), sb = std::sin(t[1]),
                 cc = std::cos(t[2]), sc = std::sin(t[2]);
    return {{{cb * cc, -cb * sc, sb},
             {sa * sb * cc + ca * sc, -sa * sb * sc + ca * cc, -sa * cb},
             {-ca * sb * cc + sa * sc, ca * sb * sc + sa * cc, ca * cb}}};
}

// Trilinear interpolation of the map at q; 0 unless q is strictly inside
// the grid's box.
double sampleAt(std::vector<double> const& map, cGrid const& g, std::array<double, 3> const& q) {
    const double mins[3] = {g.mBBox.mMin.x, g.mBBox.mMin.y, g.mBBox.mMin.z};
    const double maxs[3] = {g.mBBox.mMax.x, g.mBBox.mMax.y, g.mBBox.mMax.z};
    const double cells[3] = {g.mCellDim.x, g.mCellDim.y, g.mCellDim.z};
    unsigned lo[3], hi[3];
    double frac[3];
    for (int a = 0; a < 3; ++a) {
        if (!(q[a] > mins[a] && q[a] < maxs[a])) return 0.0;
        const double u = (q[a] - mins[a]) / cells[a];
        lo[a] = static_cast<unsigned>(std::floor(u));
        hi[a] = std::min(lo[a] + 1, g.count(a) - 1);
        frac[a] = u - lo[a];
    }
    double sum = 0.0;
    for (int c = 0; c < 8; ++c) {
        const bool up[3] = {(c & 4) != 0, (c & 2) != 0, (c & 1) != 0};
        double w = 1.0;
        unsigned at[3];
        for (int a = 0; a < 3; ++a) {
            w *= up[a] ? frac[a] : 1.0 - frac[a];
            at[a] = up[a] ? hi[a] : lo[a];
        }
        sum += w * map[flat(g, at[0], at[1], at[2])];
    }
    return sum;
}

// map(c + R (x - c)) at every grid point x, c the centre of the box.
std::vector<double> rotatedByHand(std::vector<double> const& map, cGrid const& g, Angles const& angles) {
    const auto R = rotationXYZ(angles);
    const double c[3] = {(g.mBBox.mMin.x + g.mBBox.mMax.x) / 2, (g.mBBox.mMin.y + g.mBBox.mMax.y) / 2,
                         (g.mBBox.mMin.z + g.mBBox.mMax.z) / 2};
    std::vector<double> out(total(g));
    for (unsigned i = 0; i < g.nx; ++i)
        for (unsigned j = 0; j < g.ny; ++j)
            for (unsigned k = 0; k < g.nz; ++k) {
                const double d[3] = {g.mBBox.mMin.x + i * g.mCellDim.x - c[0], g.mBBox.mMin.y + j * g.mCellDim.y - c[1],
                                     g.mBBox.mMin.z + k * g.mCellDim.z - c[2]};
                std::array<double, 3> q;
                for (int r = 0; r < 3; ++r) q[r] = c[r] + R[r][0] * d[0] + R[r][1] * d[1] + R[r][2] * d[2];
                out[flat(g, i, j, k)] = sampleAt(map, g, q);
            }
    return out;
}

// ---------------------------------------------------------------- padding

TEST(ZeroPaddTest, CopiesTheMapToTheLowCornerAndZeroesTheRest) {
    struct Case {
        Counts small, large;
    };
    const Case cases[] = {
        {{3, 4, 5}, {3, 4, 5}},  // equal grids: a plain copy
        {{3, 4, 5}, {8, 4, 5}},
        {{3, 4, 5}, {3, 8, 5}},
        {{3, 4, 5}, {3, 4, 8}},
        {{5, 2, 3}, {8, 8, 4}},
        {{1, 1, 1}, {2, 3, 4}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "small " << c.small[0] << "x" << c.small[1] << "x" << c.small[2]
                                        << " large " << c.large[0] << "x" << c.large[1] << "x" << c.large[2]);
        const cGrid small = makeGrid(c.small), large = makeGrid(c.large);
        const std::vector<double> map = randomMap(small, 7, 1.0, 2.0);

        std::vector<double> array(total(large), -9.0);
        ElectronDensity::zeroPadd(map.data(), small, large, array.data());
        expectPadded(map, small, array.data(), large, 0.0);

        // A reused vector holding a map, larger and smaller than needed.
        for (std::size_t held : {total(large) + 17, total(large) / 2, std::size_t(0)}) {
            std::vector<double> out(held, -9.0);
            ElectronDensity::zeroPadd(map, small, large, out);
            ASSERT_EQ(out.size(), total(large));
            expectPadded(map, small, out.data(), large, 0.0);
        }
    }
}

TEST(ZeroPaddTest, ASecondMapInTheSameBufferLeavesNoTraceOfTheFirst) {
    const cGrid first = makeGrid({4, 4, 4}), second = makeGrid({2, 3, 4}), large = makeGrid({4, 4, 8});
    const std::vector<double> firstMap = randomMap(first, 1, 5.0, 6.0);
    const std::vector<double> secondMap = randomMap(second, 2, 1.0, 2.0);

    std::vector<double> array(total(large));
    ElectronDensity::zeroPadd(firstMap.data(), first, large, array.data());
    ElectronDensity::zeroPadd(secondMap.data(), second, large, array.data());
    expectPadded(secondMap, second, array.data(), large, 0.0);

    std::vector<double> vec;
    ElectronDensity::zeroPadd(firstMap, first, large, vec);
    ElectronDensity::zeroPadd(secondMap, second, large, vec);
    expectPadded(secondMap, second, vec.data(), large, 0.0);
}

// A small grid larger than the large one on any axis, or values that do not
// match the small grid, are refused before anything is written.
TEST(ZeroPaddTest, RefusesGridsAndValuesThatDoNotFit) {
    const cGrid small = makeGrid({5, 4, 3});
    const std::vector<double> map = randomMap(small, 3);
    for (Counts largeCounts : {Counts{4, 4, 3}, Counts{5, 3, 3}, Counts{5, 4, 2}, Counts{1, 8, 8}}) {
        const cGrid large = makeGrid(largeCounts);
        SCOPED_TRACE(testing::Message() << "large " << large.nx << "x" << large.ny << "x" << large.nz);
        const std::vector<double> untouched(total(large), -9.0);

        std::vector<double> array = untouched;
        try {
            ElectronDensity::zeroPadd(map.data(), small, large, array.data());
            ADD_FAILURE() << "array form accepted a small grid that does not fit";
        } catch (std::invalid_argument const& e) {
            EXPECT_NE(std::string(e.what()).find("must not exceed"), std::string::npos) << e.what();
        }
        EXPECT_EQ(array, untouched);

        std::vector<double> vec = untouched;
        EXPECT_THROW(ElectronDensity::zeroPadd(map, small, large, vec), std::invalid_argument);
        EXPECT_EQ(vec, untouched);

        std::vector<double> rotated = untouched;
        EXPECT_THROW(ElectronDensity::rotateNonZeroPadded(map, small, {0.1, 0.2, 0.3}, large, rotated.data(), 0.0),
                     std::invalid_argument);
        EXPECT_EQ(rotated, untouched);
    }

    const cGrid large = makeGrid({8, 8, 8});
    const std::vector<double> untouched(total(large), -9.0);
    for (std::size_t size : {total(small) - 1, total(small) + 1, std::size_t(0)}) {
        SCOPED_TRACE(testing::Message() << size << " values");
        const std::vector<double> wrong(size, 1.0);
        std::vector<double> vec = untouched;
        try {
            ElectronDensity::zeroPadd(wrong, small, large, vec);
            ADD_FAILURE() << "vector form accepted " << size << " values";
        } catch (std::length_error const& e) {
            EXPECT_NE(std::string(e.what()).find("small grid's point total 60"), std::string::npos) << e.what();
        }
        EXPECT_EQ(vec, untouched);

        std::vector<double> rotated = untouched;
        try {
            ElectronDensity::rotateNonZeroPadded(wrong, small, {0.1, 0.2, 0.3}, large, rotated.data(), 0.0);
            ADD_FAILURE() << "rotation accepted " << size << " values";
        } catch (std::length_error const& e) {
            EXPECT_STREQ(e.what(), "grid2 and f must be the same size");
        }
        EXPECT_EQ(rotated, untouched);
    }
}

// ---------------------------------------------------------------- rotation

// A level that keeps every value of a map with a non-negative mean.
const double kKeepAll = -1e6;

TEST(RotateNonZeroPaddedTest, HalfTurnAboutZMirrorsTheInnerPointsInXAndY) {
    const cGrid grid = makeGrid({6, 7, 5}, cVector3(-1.5, 2.0, 0.25), cVector3(1.0, 0.5, 2.0));
    const cGrid padded = makeGrid({8, 8, 8});
    const std::vector<double> map = randomMap(grid, 11, 1.0, 2.0);
    std::vector<double> out(total(padded), -9.0);
    ElectronDensity::rotateNonZeroPadded(map, grid, {0.0, 0.0, M_PI}, padded, out.data(), kKeepAll);
    for (unsigned i = 1; i + 1 < grid.nx; ++i)
        for (unsigned j = 1; j + 1 < grid.ny; ++j)
            for (unsigned k = 1; k + 1 < grid.nz; ++k)
                EXPECT_NEAR(out[flat(padded, i, j, k)], map[flat(grid, grid.nx - 1 - i, grid.ny - 1 - j, k)], 1e-9)
                    << i << " " << j << " " << k;
}

// With no turn the sampling positions are the grid points, exactly on this
// grid: the points on the box faces are not strictly inside and give 0, so
// the map comes back with its faces cleared and filtered with the statistics
// of that.
TEST(RotateNonZeroPaddedTest, ZeroAnglesLeaveTheFilteredMapInTheLowCorner) {
    const cGrid grid = makeGrid({5, 6, 4}, cVector3(-2.0, 1.0, 3.0), cVector3(0.5, 1.0, 2.0));
    const cGrid padded = makeGrid({8, 8, 4});
    const std::vector<double> map = randomMap(grid, 5, 0.0, 3.0);
    std::vector<double> inner = map;
    for (unsigned i = 0; i < grid.nx; ++i)
        for (unsigned j = 0; j < grid.ny; ++j)
            for (unsigned k = 0; k < grid.nz; ++k)
                if (onFace(grid, i, j, k)) inner[flat(grid, i, j, k)] = 0.0;

    for (double level : {kKeepAll, 0.0, 0.7, 1e6}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        std::vector<double> expected = inner;
        fccf::filterValues(expected, level);
        std::vector<double> out(total(padded), -9.0);
        ElectronDensity::rotateNonZeroPadded(map, grid, {0.0, 0.0, 0.0}, padded, out.data(), level);
        expectPadded(expected, grid, out.data(), padded, 1e-12);
        if (level == 1e6) {
            for (double v : out) ASSERT_EQ(v, 0.0);
        }
    }
}

// The corners of the map turn out of the box under an eighth of a turn
// about z, which lowers the mean and the spread of the map that the filter
// sees.  The centre value stands less than 4.5 deviations above the mean
// of the unturned map but more than that above the mean of the turned one,
// so it survives only when the filter runs after the rotation.
TEST(RotateNonZeroPaddedTest, FilterUsesTheStatisticsOfTheRotatedMap) {
    const cGrid grid = makeGrid({9, 9, 3});
    const cGrid padded = makeGrid({16, 16, 4});
    std::vector<double> map(total(grid), 0.0);
    for (unsigned i : {1u, 7u})
        for (unsigned j : {1u, 7u}) map[flat(grid, i, j, 1)] = 10.0;
    const std::size_t centre = flat(grid, 4, 4, 1);
    map[centre] = 5.0;
    const double level = 4.5;

    const auto deviations = [&](std::vector<double> const& m) {
        double sum = 0.0, squares = 0.0;
        for (double v : m) {
            sum += v;
            squares += v * v;
        }
        const double mean = sum / m.size();
        return (5.0 - mean) / std::sqrt(squares / m.size() - mean * mean);
    };
    const Angles angles{0.0, 0.0, M_PI / 4};
    const std::vector<double> turned = rotatedByHand(map, grid, angles);
    ASSERT_LT(deviations(map), level);
    ASSERT_GT(deviations(turned), level);

    std::vector<double> expected = turned;
    fccf::filterValues(expected, level);
    ASSERT_NEAR(expected[centre], 5.0, 1e-12);

    std::vector<double> out(total(padded), -9.0);
    ElectronDensity::rotateNonZeroPadded(map, grid, angles, padded, out.data(), level);
    EXPECT_NEAR(out[flat(padded, 4, 4, 1)], 5.0, 1e-9);
    expectPadded(expected, grid, out.data(), padded, 1e-9);
}

// General turns against map(c + R (x - c)) evaluated by hand, then
// filtered; the negative-mean case also moves every value down by |mean|.
TEST(RotateNonZeroPaddedTest, MatchesDirectTrilinearEvaluationOfTheTurnedMap) {
    struct Case {
        Angles angles;
        double level, low, high;
    };
    const Case cases[] = {
        {{0.3, -1.1, 2.0}, kKeepAll, 0.0, 1.0},
        {{0.3, -1.1, 2.0}, 0.2, 0.0, 1.0},
        {{-2.4, 0.7, 0.05}, 0.5, 0.0, 1.0},
        {{1.2, 2.9, -0.8}, 0.0, -1.0, 0.2},
    };
    const cGrid grid = makeGrid({7, 6, 5}, cVector3(-2.5, 1.0, 0.3), cVector3(1.0, 0.8, 1.3));
    const cGrid padded = makeGrid({9, 8, 8});
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "angles " << c.angles[0] << " " << c.angles[1] << " " << c.angles[2]
                                        << " level " << c.level);
        const std::vector<double> map = randomMap(grid, 17, c.low, c.high);
        std::vector<double> expected = rotatedByHand(map, grid, c.angles);
        fccf::filterValues(expected, c.level);
        std::vector<double> out(total(padded), -9.0);
        ElectronDensity::rotateNonZeroPadded(map, grid, c.angles, padded, out.data(), c.level);
        expectPadded(expected, grid, out.data(), padded, 1e-10);
    }
}

// A worker keeps its MapRotation and output buffer from rotation to
// rotation: nothing of an earlier turn may show.
TEST(MapRotationTest, ReusedObjectLeavesNoTraceOfTheEarlierTurn) {
    const cGrid grid = makeGrid({6, 7, 5}, cVector3(0.5, -1.0, 2.0), cVector3(0.7, 0.9, 1.1));
    const cGrid padded = makeGrid({8, 8, 8});
    const std::vector<double> map = randomMap(grid, 22, 0.0, 1.0);
    const Angles first{0.4, 0.9, -1.3}, second{-2.0, 0.3, 0.8};

    const CroppedMap cropped(map, grid);
    MapRotation rotation(cropped);
    std::vector<double> out(total(padded), -9.0);
    rotation.turn(first, 0.3, {{0, 0, 0}}, padded, out.data());
    rotation.turn(second, -0.2, {{0, 0, 0}}, padded, out.data());
    std::vector<double> fresh(total(padded), -9.0);
    ElectronDensity::rotateNonZeroPadded(map, grid, second, padded, fresh.data(), -0.2);
    EXPECT_EQ(out, fresh);
    std::vector<double> expected = rotatedByHand(map, grid, second);
    fccf::filterValues(expected, -0.2);
    expectPadded(expected, grid, out.data(), padded, 1e-10);
}

// The map turned at every grid point (sampling positions of
// cGrid::getRotatedPos, lerp::lerp3d, fccf::filterValues over the whole
// grid), the map rotation must give bit for bit, though it interpolates only
// near the map's non-zero values and reads windows of the grid.  The maps
// are 0 outside a block, as a segmented or simulated map is; one has a
// negative mean, so the filter moves every value, zeros included.
TEST(MapRotationTest, SameBitsAsTurningEveryGridPoint) {
    const cGrid grid = makeGrid({13, 11, 12}, cVector3(-3.0, 5.0, 1.0), cVector3(1.1, 0.9, 1.3));
    struct Case {
        Angles angles;
        double level, low, high;
    };
    const Case cases[] = {
        {{0.0, 0.0, 0.0}, 0.0, 0.0, 1.0},
        {{0.3, -1.1, 2.0}, 0.0, 0.0, 1.0},
        {{-2.4, 0.7, 0.05}, 0.5, 0.0, 1.0},
        {{1.2, 2.9, -0.8}, 0.0, -1.0, 0.2},
        {{0.0, 0.0, M_PI / 2}, -0.5, -0.5, 1.0},
    };
    const MapRotation::Index offsets[] = {{{0, 0, 0}}, {{2, -3, 4}}, {{-1, 5, -2}}};
    const cGrid window = makeGrid({10, 12, 9});
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "angles " << c.angles[0] << " " << c.angles[1] << " " << c.angles[2]);
        std::vector<double> map(total(grid), 0.0);
        const std::vector<double> block = randomMap(grid, 31, c.low, c.high);
        for (unsigned i = 3; i < 9; ++i)
            for (unsigned j = 2; j < 7; ++j)
                for (unsigned k = 4; k < 11; ++k) map[flat(grid, i, j, k)] = block[flat(grid, i, j, k)];

        cMatrix33 R;
        R.rotationXYZ(c.angles[0], c.angles[1], c.angles[2]);
        std::vector<cVector3> positions(total(grid));
        grid.getRotatedPos(R, (grid.mBBox.mMin + grid.mBBox.mMax) * 0.5, positions);
        std::vector<double> expected(total(grid));
        lerp::lerp3d(positions, grid, map, expected);
        fccf::filterValues(expected, c.level);

        const CroppedMap cropped(map, grid);
        MapRotation rotation(cropped);
        double foundLevel = 0.0;
        const MapRotation::Kept kept = rotation.findKept(c.angles, c.level, &foundLevel);
        for (MapRotation::Index const& o : offsets) {
            std::vector<double> out(total(window), -9.0);
            rotation.turn(c.angles, c.level, o, window, out.data());
            // From what the filter keeps, interpolating only its box: the
            // same bytes.
            std::vector<double> fromKept(total(window), -9.0);
            rotation.turn(kept, o, window, fromKept.data());
            ASSERT_EQ(std::memcmp(fromKept.data(), out.data(), out.size() * sizeof(double)), 0);
            for (unsigned a = 0; a < window.nx; ++a)
                for (unsigned b = 0; b < window.ny; ++b)
                    for (unsigned d = 0; d < window.nz; ++d) {
                        const std::int64_t i = a + o[0], j = b + o[1], k = d + o[2];
                        const bool onMap = i >= 0 && i < grid.nx && j >= 0 && j < grid.ny && k >= 0 && k < grid.nz;
                        const double want = onMap ? expected[flat(grid, i, j, k)] : 0.0;
                        ASSERT_EQ(out[flat(window, a, b, d)], want) << a << " " << b << " " << d;
                    }
        }

        MapRotation::Index low, high;
        nonZeroBoxByHand(expected, grid, low, high);
        EXPECT_EQ(kept.angles, c.angles);
        ASSERT_TRUE(kept.keepsAny());
        EXPECT_EQ(kept.low, low);
        EXPECT_EQ(kept.high, high);
        // The level named is the highest that keeps a point: just below it
        // the turned map keeps one, and just above it a map without negative
        // values keeps nothing.
        const double margin = 1e-9 * std::fabs(foundLevel);
        EXPECT_TRUE(rotation.findKept(c.angles, foundLevel - margin).keepsAny());
        if (c.low >= 0.0) {
            EXPECT_FALSE(rotation.findKept(c.angles, foundLevel + margin).keepsAny());
        }
    }
}

// The box is told from the largest values of rows and columns; the filter
// keeps every value from a cutoff up except the one it moves to 0, which
// must not hide a smaller kept value nor count as kept.  The map is not
// turned (its values stay exact on a grid of 1 A cells), so that the mean
// is -0.25 to the last bit: 0.25 is the largest value of its row and
// column and filters to 0, 0.125 beside it is kept.  With a negative level
// and a positive mean, 0 itself is the value moved to 0 while negative
// values are kept.  The row of the two lies on the box's high faces.
TEST(MapRotationTest, BoxSeesPastTheValueTheFilterMovesToZero) {
    const cGrid grid = makeGrid({7, 7, 7});
    struct Case {
        const char* name;
        double level, sign;
        MapRotation::Index low, high;
    };
    const Case cases[] = {
        {"negative mean", 0.1, 1.0, {{5, 5, 2}}, {{5, 5, 2}}},
        {"positive mean, negative level", -3.0, -1.0, {{1, 1, 1}}, {{5, 5, 5}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> map(total(grid), 0.0);
        map[flat(grid, 5, 5, 2)] = 0.125 * c.sign;
        map[flat(grid, 5, 5, 3)] = 0.25 * c.sign;
        // 86 points of -1 and one of -0.125 (their opposites for the
        // second case), none on the row of the two, make the sum
        // -85.75 = -0.25 x 343 points.
        int placed = 0;
        for (unsigned i = 1; i < 6 && placed < 87; ++i)
            for (unsigned j = 1; j < 6 && placed < 87; ++j)
                for (unsigned k = 1; k < 6 && placed < 87; ++k) {
                    if (i == 5 && j == 5) continue;
                    map[flat(grid, i, j, k)] = (placed++ < 86 ? -1.0 : -0.125) * c.sign;
                }
        std::vector<double> expected = map;
        fccf::filterValues(expected, c.level);

        MapRotation::Index low, high;
        nonZeroBoxByHand(expected, grid, low, high);
        ASSERT_EQ(low, c.low);
        ASSERT_EQ(high, c.high);

        const CroppedMap cropped(map, grid);
        MapRotation rotation(cropped);
        const MapRotation::Kept kept = rotation.findKept({0.0, 0.0, 0.0}, c.level);
        ASSERT_TRUE(kept.keepsAny());
        EXPECT_EQ(kept.low, c.low);
        EXPECT_EQ(kept.high, c.high);
    }
}

// A map without any non-zero value turns to zeros, from what is kept too.
TEST(MapRotationTest, EmptyMapHasNoNonZeroBox) {
    const cGrid grid = makeGrid({5, 4, 6});
    const std::vector<double> map(total(grid), 0.0);
    const CroppedMap cropped(map, grid);
    MapRotation rotation(cropped);
    std::vector<double> out(total(grid), -9.0);
    rotation.turn({0.2, 0.4, -0.6}, 0.0, {{0, 0, 0}}, grid, out.data());
    EXPECT_EQ(out, map);
    const MapRotation::Kept kept = rotation.findKept({0.2, 0.4, -0.6}, 0.0);
    EXPECT_FALSE(kept.keepsAny());
    std::fill(out.begin(), out.end(), -9.0);
    rotation.turn(kept, {{0, 0, 0}}, grid, out.data());
    EXPECT_EQ(out, map);
}

}  // namespace
