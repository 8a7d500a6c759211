/*
 * Checks ElectronDensity, which spreads atoms as cut-off Gaussians over a grid and gives the maps
 * of the density and its first and second derivatives. Helpers build a grid, an engine holding
 * chosen modes and a density; the tests then set displacements with setOffGridDof and evaluate
 * into maps sized beforehand. Results are held against hand values, a direct reference sum and
 * central differences. The displacement is state of the density, so each evaluation reflects the
 * last setOffGridDof, and a new rotation centre counts only from the following one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <armadillo>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CrossCorrelation/ElectronDensity.h"
#include "NMAEngine/NormalModeEngine.h"
#include "PDB/AtomListConversions.h"
#include "PDB/StructureLoader.h"

namespace {

using Point = std::array<double, 3>;
using Maps = std::vector<std::vector<double>>;

// A grid whose point (0, 0, 0) is at min, with the given cell and counts.
std::shared_ptr<const cGrid> makeGrid(cVector3 const& min, double cell, unsigned nx, unsigned ny, unsigned nz) {
    // n points span n - 1 cells: 5 points with cell 1 starting at -2 end at 2.
    cBBox box(min, min + cVector3((nx - 1) * cell, (ny - 1) * cell, (nz - 1) * cell));
    unsigned counts[3] = {nx, ny, nz};
    return std::make_shared<const cGrid>(box, counts);
}

// An engine that only carries the given Cartesian modes (3N rows).
std::unique_ptr<NormalModeEngine> makeModes(arma::mat const& modes) {
    auto engine = std::make_unique<NormalModeEngine>(static_cast<unsigned>(modes.n_cols));
    // The modes are put in directly, so a test chooses them freely without a normal mode
    // calculation.
    engine->mModes = modes;
    return engine;
}

// The matrix keeps its 3N rows but has no columns, which leaves the six rigid degrees of freedom.
std::unique_ptr<NormalModeEngine> noModes(std::size_t atoms) { return makeModes(arma::zeros(3 * atoms, 0)); }

std::unique_ptr<ElectronDensity> makeDensity(std::vector<Point> const& positions, double sigma,
                                             std::shared_ptr<const cGrid> grid, double threshold = 1e-4) {
    // The engine is destroyed when this function returns, and callers may pass temporary
    // positions, so the density must not refer to either after its construction.
    auto modes = noModes(positions.size());
    return std::make_unique<ElectronDensity>(positions.data(), sigma, positions.size(), grid, *modes,
                                             arma::vec(), threshold);
}

std::vector<double> evalMap(ElectronDensity const& density, cGrid const& grid) {
    std::vector<double> values(grid.getTotalSize());
    density.eval(values);
    return values;
}

// The evaluation refuses maps of the wrong number or length and does not resize them. With M
// degrees of freedom it takes M gradient maps, and M * M Hessian maps or M * (M + 1) / 2 in the
// pair form.
Maps presized(std::size_t count, cGrid const& grid) {
    return Maps(count, std::vector<double>(grid.getTotalSize()));
}

// A plain sum without the cell volume: each atom's weights are normalised over grid points, so
// this counts the atoms that reach the grid.
double sum(std::vector<double> const& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return s;
}

cVector3 pointPosition(cGrid const& grid, std::size_t flat) {
    // Inverts flat = (i * ny + j) * nz + k, with z running fastest. On a 4 x 3 x 5 grid, 37 gives
    // i = 37 / 15 = 2, j = 7 % 3 = 1 and k = 2.
    const std::size_t i = flat / (grid.ny * grid.nz), j = flat / grid.nz % grid.ny, k = flat % grid.nz;
    return grid.mBBox.mMin + cVector3(i * grid.mCellDim.x, j * grid.mCellDim.y, k * grid.mCellDim.z);
}

// The density written out from its definition, one atom at a time: the box
// of +-h points around the nearest point, the norm over the points of the
// box that lie on the grid, and every point's sum in ascending atom order.
std::vector<double> referenceDensity(std::vector<Point> const& atoms, double sigma, double threshold,
                                     cGrid const& grid) {
    // A cancels in the normalised weights, apart from rounding, but it decides how far the cut-off
    // reaches.
    const double A = 1.0 / std::sqrt((2 * M_PI * sigma) * (2 * M_PI * sigma) * (2 * M_PI * sigma));
    // The radius where A * exp(-r^2 / (2 sigma^2)) has fallen to the threshold.
    const double rcut = std::sqrt(-2 * sigma * sigma * std::log(threshold / A));
    const double cell[3] = {grid.mCellDim.x, grid.mCellDim.y, grid.mCellDim.z};
    const double min[3] = {grid.mBBox.mMin.x, grid.mBBox.mMin.y, grid.mBBox.mMin.z};
    int h[3];
    // Whole cells within the radius: with sigma 1 the radius is 3.59, giving h = 3 for a cell of 1
    // and h = 0 for a cell of 4.
    for (int d = 0; d < 3; ++d) h[d] = static_cast<int>(std::floor(2 * rcut / (2 * cell[d])));
    std::vector<double> values(grid.getTotalSize(), 0.0);
    for (Point const& y : atoms) {
        int n[3];
        // Adding 0.5 before the cast rounds to the nearest point for atoms within the grid: 2.6
        // cells from the minimum becomes 3.1 and so point 3.
        for (int d = 0; d < 3; ++d) n[d] = static_cast<int>((y[d] - min[d]) / cell[d] + 0.5);
        // The contributions wait here because their common divisor S is known only after the whole
        // box has been visited.
        std::vector<std::pair<std::int64_t, double>> reached;
        double S = 0.0;
        for (int j = -h[0]; j <= h[0]; ++j)
            for (int k = -h[1]; k <= h[1]; ++k)
                for (int l = -h[2]; l <= h[2]; ++l) {
                    const int i0 = n[0] + j, i1 = n[1] + k, i2 = n[2] + l;
                    // Points off the grid are left out of S as well, so an atom at the border
                    // spreads its full weight over the points that remain.
                    if (!grid.isIndexOnGrid(i0, i1, i2)) continue;
                    const double dx = min[0] + i0 * cell[0] - y[0], dy = min[1] + i1 * cell[1] - y[1],
                                 dz = min[2] + i2 * cell[2] - y[2];
                    const double e = std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * sigma * sigma));
                    reached.emplace_back(grid.indexToFlatIndex(i0, i1, i2), e);
                    S += A * e;
                }
        // An atom that reaches no point leaves this list empty, so the reciprocal of its zero S is
        // never used.
        for (auto const& [flat, e] : reached) values[flat] += e * A * (1.0 / S);
    }
    return values;
}

TEST(ElectronDensityCutoff, HandValues) {
    EXPECT_EQ(ElectronDensity::EPSILON, 1e-4);
    const double eps = ElectronDensity::EPSILON;
    // For sigma 1 the ratio A / eps is 634.9, its logarithm 6.4535, and sqrt(2 * 6.4535) = 3.5926.
    EXPECT_NEAR(ElectronDensity::cutoffRadius(1.0, eps), 3.59264, 5e-6);
    EXPECT_NEAR(ElectronDensity::cutoffRadius(2.0, eps), 6.58107, 5e-6);
    EXPECT_NEAR(ElectronDensity::cutoffRadius(3.0, eps), 9.30059, 5e-6);
    // The peak amplitudes A = 0.0634936 and 0.0224484 of sigma 1 and 2: a
    // threshold just below A gives a radius near 0, one above it none.
    EXPECT_LT(ElectronDensity::cutoffRadius(1.0, 0.0634936), 2e-3);
    // Above the peak the logarithm turns positive, and the square root of a negative number is
    // NaN.
    EXPECT_TRUE(std::isnan(ElectronDensity::cutoffRadius(1.0, 0.0634937)));
    EXPECT_LT(ElectronDensity::cutoffRadius(2.0, 0.0224483), 1e-2);
    EXPECT_TRUE(std::isnan(ElectronDensity::cutoffRadius(2.0, 0.0224485)));
    // Sigma above about 73.87 has its peak below 1e-4.
    EXPECT_GT(ElectronDensity::cutoffRadius(73.8, eps), 0.0);
    EXPECT_TRUE(std::isnan(ElectronDensity::cutoffRadius(74.0, eps)));
}

TEST(ElectronDensityCutoff, RadiusExistsOnlyWhileThePeakExceedsTheThreshold) {
    // The peak (2 pi sigma)^(-3/2) meets 1e-4 at sigma = 1e4^(2/3) / (2 pi).
    const double limit = std::pow(1e4, 2.0 / 3.0) / (2.0 * M_PI);
    EXPECT_NEAR(limit, 73.8732, 1e-4);
    EXPECT_TRUE(ElectronDensity::hasCutoffRadius(1.0, 1e-4));
    EXPECT_TRUE(ElectronDensity::hasCutoffRadius(limit * 0.999, 1e-4));
    EXPECT_FALSE(ElectronDensity::hasCutoffRadius(limit * 1.001, 1e-4));
    // A larger threshold lowers the limit.
    EXPECT_FALSE(ElectronDensity::hasCutoffRadius(10.0, 1e-2));
    // The limit is threshold^(-2/3) / (2 pi): about 3.4 for 1e-2 and 15.9 for 1e-3, so sigma 10
    // lies between the two.
    EXPECT_TRUE(ElectronDensity::hasCutoffRadius(10.0, 1e-3));
    const double inf = std::numeric_limits<double>::infinity();
    // 1e-300 is positive and finite, but in the formula of referenceDensity the cube of 2 pi sigma
    // underflows to zero and the peak becomes infinite.
    for (double bad : {0.0, -1.0, inf, -inf, std::nan(""), 1e-300})
        EXPECT_FALSE(ElectronDensity::hasCutoffRadius(bad, 1e-4)) << bad;
}

TEST(ElectronDensityCutoff, BoundingBoxGrowsByTheCutoffRadius) {
    const cBBox single = ElectronDensity::getBoundingBox(std::vector<Point>{{0, 0, 0}}, 1.0, 1e-4, 1.0);
    for (double v : {single.mMin.x, single.mMin.y, single.mMin.z}) EXPECT_NEAR(v, -3.59264, 5e-6);
    for (double v : {single.mMax.x, single.mMax.y, single.mMax.z}) EXPECT_NEAR(v, 3.59264, 5e-6);

    const double r = ElectronDensity::cutoffRadius(2.0, 1e-4);
    // No point holds both extremes of an axis, and each axis takes its extremes from a different
    // pair of points, so mixed-up axes or a skipped point would show.
    const std::vector<Point> points{{1, -2, 5}, {-3, 4, 0}, {2, 0, -1}};
    // The last argument scales the margin: half of r = 6.58 puts the lower x bound at -3 - 3.29 =
    // -6.29.
    const cBBox box = ElectronDensity::getBoundingBox(points, 2.0, 1e-4, 0.5);
    EXPECT_DOUBLE_EQ(box.mMin.x, -3 - 0.5 * r);
    EXPECT_DOUBLE_EQ(box.mMin.y, -2 - 0.5 * r);
    EXPECT_DOUBLE_EQ(box.mMin.z, -1 - 0.5 * r);
    EXPECT_DOUBLE_EQ(box.mMax.x, 2 + 0.5 * r);
    EXPECT_DOUBLE_EQ(box.mMax.y, 4 + 0.5 * r);
    EXPECT_DOUBLE_EQ(box.mMax.z, 5 + 0.5 * r);

    // The column form reads whole triples only.
    const arma::vec column{1, -2, 5, -3, 4, 0, 2, 0, -1, 100};
    // The trailing 100 would stretch the box if the incomplete fourth triple were read.
    EXPECT_EQ(ElectronDensity::getBoundingBox(column, 2.0, 1e-4, 0.5), box);
    EXPECT_THROW(ElectronDensity::getBoundingBox(std::vector<Point>{}, 2.0, 1e-4, 1.0), std::invalid_argument);
    // Two values make no whole triple, which counts as having no points.
    EXPECT_THROW(ElectronDensity::getBoundingBox(arma::vec{1, 2}, 2.0, 1e-4, 1.0), std::invalid_argument);
}

TEST(ElectronDensityCutoff, WidthsWithoutCutoffRadiusAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // (sigma, threshold)
    const std::vector<std::pair<double, double>> refused{{0.0, 1e-4}, {-1.0, 1e-4}, {nan, 1e-4}, {inf, 1e-4},
                                                         {80.0, 1e-4}, {1.0, 0.07}, {1.0, 0.0}, {1.0, nan}};
    const std::vector<Point> atoms{{0, 0, 0}};
    const auto grid = makeGrid(cVector3(-2.0), 1.0, 5, 5, 5);
    // The less obvious pairs: sigma 80 lies beyond the limit of 73.87, the threshold 0.07 exceeds
    // the peak 0.0635 of sigma 1, and a threshold of 0 would need an infinite radius.
    for (auto const& [sigma, threshold] : refused) {
        EXPECT_THROW(makeDensity(atoms, sigma, grid, threshold), std::invalid_argument) << sigma << " " << threshold;
        EXPECT_THROW(ElectronDensity::getBoundingBox(atoms, sigma, threshold, 1.0), std::invalid_argument)
            << sigma << " " << threshold;
    }
    // Just below the limit the model still stands.
    EXPECT_NO_THROW(makeDensity(atoms, 73.8, grid));
}

TEST(ElectronDensityCutoff, SmallestSigmaReachingADistance) {
    const double eps = ElectronDensity::EPSILON;
    // Half the diagonal of a 2 A cell: the farthest an atom lies from its
    // nearest grid point.
    const double half = std::sqrt(3.0);
    const double sigma = ElectronDensity::smallestSigmaReaching(half, eps);
    EXPECT_NEAR(sigma, 0.44199, 1e-5);
    EXPECT_GE(ElectronDensity::cutoffRadius(sigma, eps), half);
    // Reducing sigma by one part in 10^9 already falls short of the distance, which shows that the
    // returned value is the smallest one.
    EXPECT_LT(ElectronDensity::cutoffRadius(sigma * (1.0 - 1e-9), eps), half);
    // The radius grows with sigma up to its largest value, near 54.9 A.
    for (double d : {0.01, 1.0, 6.58107, 30.0, 54.8}) {
        const double s = ElectronDensity::smallestSigmaReaching(d, eps);
        EXPECT_NEAR(ElectronDensity::cutoffRadius(s, eps), d, 1e-9 * d) << d;
    }
    EXPECT_NEAR(ElectronDensity::smallestSigmaReaching(6.58107, eps), 2.0, 1e-5);
    // The largest radius belongs to sigma = 73.87 * exp(-1/2) = 44.8 and is 44.8 * sqrt(1.5) =
    // 54.9, so no sigma reaches 55; the answer is then infinity, not an exception.
    EXPECT_TRUE(std::isinf(ElectronDensity::smallestSigmaReaching(55.0, eps)));
    EXPECT_EQ(ElectronDensity::smallestSigmaReaching(0.0, eps), 0.0);
}

// A sigma far below the cell size: the atom's Gaussian underflows at every
// point it reaches.  It then adds nothing, and the density holds no NaN.
TEST(ElectronDensityMap, AtomWhoseGaussianUnderflowsAddsNothing) {
    const auto grid = makeGrid(cVector3(0.0), 2.0, 6, 6, 6);
    const std::vector<Point> atoms{{5.0, 5.0, 5.0}, {4.0, 4.0, 4.0}};
    // The cut-off radius is about 0.15, so each atom reaches its nearest point only. For the first
    // atom that point is sqrt(3) away and the exponent is -3 / 0.0018 = -1667, which exp turns
    // into zero; the norm is then zero too and must not be divided by.
    const auto density = makeDensity(atoms, 0.03, grid);
    std::vector<double> values(grid->getTotalSize());
    Maps gradients = presized(6, *grid), hessians = presized(36, *grid);
    density->evalRigidFlex(values, gradients, hessians);
    for (double v : values) EXPECT_TRUE(std::isfinite(v));
    for (Maps const* maps : {&gradients, &hessians})
        for (auto const& map : *maps)
            for (double v : map) EXPECT_TRUE(std::isfinite(v));
    // The atom on a grid point keeps its unit weight; the one a cell
    // diagonal away from every point adds nothing.
    EXPECT_NEAR(sum(values), 1.0, 1e-12);
    EXPECT_NEAR(values[grid->indexToFlatIndex(2, 2, 2)], 1.0, 1e-12);
}

TEST(ElectronDensityMap, SingleAtomOnAGridPointWithinOneCell) {
    // r_cut = 3.59 < cell 4: the atom reaches its own point only.
    const auto grid = makeGrid(cVector3(-10.0, 0.0, 5.0), 4.0, 6, 5, 4);
    // Placed exactly on grid point (2, 3, 1). With a single point in the box the normalised weight
    // is e / e = 1, whatever the amplitude.
    const std::vector<Point> atom{{-10.0 + 2 * 4.0, 0.0 + 3 * 4.0, 5.0 + 1 * 4.0}};
    const std::vector<double> values = evalMap(*makeDensity(atom, 1.0, grid), *grid);
    const std::int64_t own = grid->indexToFlatIndex(2, 3, 1);
    for (std::size_t v = 0; v < values.size(); ++v)
        if (static_cast<std::int64_t>(v) == own)
            EXPECT_NEAR(values[v], 1.0, 1e-14);
        else
            EXPECT_EQ(values[v], 0.0);
}

TEST(ElectronDensityMap, MatchesTheDefinitionWithAtomsAtTheBorder) {
    const auto grid = makeGrid(cVector3(1.0, -2.0, 0.5), 1.3, 9, 11, 7);
    std::mt19937 random(3);
    // The grid spans 1 to 11.4, -2 to 11 and 0.5 to 8.3. The ranges go about 1 to 2 A beyond it,
    // so some boxes can be cut off at the border.
    std::uniform_real_distribution<double> x(-1.0, 13.0), y(-4.0, 13.0), z(-1.0, 9.5);
    std::vector<Point> atoms;
    for (int a = 0; a < 25; ++a) atoms.push_back({x(random), y(random), z(random)});
    // Two atoms sharing points, one whose box misses the grid entirely.
    atoms.push_back({6.0, 4.0, 3.0});
    atoms.push_back({6.4, 4.3, 3.1});
    atoms.push_back({40.0, 4.0, 3.0});

    const double sigma = 1.1;
    const std::vector<double> values = evalMap(*makeDensity(atoms, sigma, grid), *grid);
    const std::vector<double> expected = referenceDensity(atoms, sigma, 1e-4, *grid);
    // EXPECT_DOUBLE_EQ allows four units in the last place, which is why the reference adds the
    // atoms in the same ascending order.
    for (std::size_t v = 0; v < values.size(); ++v) EXPECT_DOUBLE_EQ(values[v], expected[v]) << v;

    // Every atom that reaches the grid adds exactly one, whatever it lost
    // over the border.
    const std::vector<Point> outside{{40.0, 4.0, 3.0}};
    // Its nearest index in x is 30, far past the last index 8, so not one point is touched and the
    // sum is exactly zero.
    EXPECT_EQ(sum(evalMap(*makeDensity(outside, sigma, grid), *grid)), 0.0);
    // Of the 28 atoms only the one at x = 40 misses the grid, which leaves a sum of 27.
    EXPECT_NEAR(sum(values), atoms.size() - 1.0, 1e-12);
}

TEST(ElectronDensityMap, OutputSizesAreCheckedBeforeAnythingIsWritten) {
    const auto grid = makeGrid(cVector3(0.0), 1.0, 4, 3, 5);
    const std::vector<Point> atoms{{1.5, 1.0, 2.0}};
    auto modes = makeModes(arma::ones(3, 2));
    ElectronDensity density(atoms.data(), 1.0, 1, grid, *modes, arma::zeros(2), 1e-4);
    // N is 4 * 3 * 5 points, and M is the six rigid degrees of freedom plus two modes.
    const std::size_t N = 60, M = 8;

    // The first three members are the sizes handed in; the short ones name the single map made one
    // value too short, the Hessian by its flat index r * M + c. 2 * 8 + 5 = 21 is thus reported as
    // [2, 5].
    struct SizeCase {
        std::size_t values, gradients, hessians, shortGradient, shortHessian;
        std::string message;
    };
    // No map can have this index, so it stands for leaving all maps at full length.
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    const std::vector<SizeCase> cases{
        {N - 1, M, M * M, none, none, "values size must be 60."},
        {N + 1, M - 1, M * M, none, none, "values size must be 60."},
        {N, M - 1, M * M, none, none, "gradient dimension must be 8."},
        {N, M + 1, M * M - 1, none, none, "gradient dimension must be 8."},
        {N, M, M * M - 1, none, none, "hessian dimension must be 64."},
        {N, M, M * M, 3, none, "gradient[3] size must be 60."},
        {N, M, M * M, none, 2 * M + 5, "hessian[2, 5] size must be 60."},
        // The checks run row by row: hessian row 0 before gradient 1.
        {N, M, M * M, 1, 7, "hessian[0, 7] size must be 60."},
    };
    for (SizeCase const& c : cases) {
        // 7.0 marks untouched memory: a value written before the exception would replace it.
        std::vector<double> values(c.values, 7.0);
        Maps gradients(c.gradients, std::vector<double>(N, 7.0));
        Maps hessians(c.hessians, std::vector<double>(N, 7.0));
        if (c.shortGradient != none) gradients[c.shortGradient].pop_back();
        if (c.shortHessian != none) hessians[c.shortHessian].pop_back();
        // Caught by hand because EXPECT_THROW would not show the message, which tells which check
        // came first when two sizes are wrong.
        try {
            density.evalRigidFlex(values, gradients, hessians);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (std::length_error const& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        for (double v : values) EXPECT_EQ(v, 7.0);
        for (auto const& g : gradients)
            for (double v : g) EXPECT_EQ(v, 7.0);
        for (auto const& h : hessians)
            for (double v : h) EXPECT_EQ(v, 7.0);
    }

    std::vector<double> shortValues(N - 1);
    try {
        density.eval(shortValues);
        ADD_FAILURE() << "no exception";
    } catch (std::length_error const& e) {
        EXPECT_EQ(std::string(e.what()), "values size must be 60.");
    }
    std::vector<double> values(N);
    Maps gradients = presized(M - 1, *grid);
    try {
        density.evalRigidFlex(values, gradients);
        ADD_FAILURE() << "no exception";
    } catch (std::length_error const& e) {
        EXPECT_EQ(std::string(e.what()), "gradient dimension must be 8.");
    }
    gradients = presized(M, *grid);
    // A map that is too long is refused just like a short one.
    gradients[6].resize(N + 3);
    EXPECT_THROW(density.evalRigidFlex(values, gradients), std::length_error);
}

TEST(ElectronDensityMap, TranslationGradientsAreMinusSpatialDerivatives) {
    const auto grid = makeGrid(cVector3(-3.0), 0.7, 10, 9, 11);
    const Point atom{0.31, -0.42, 1.13};
    const double sigma = 1.2;
    auto density = makeDensity({atom}, sigma, grid);
    std::vector<double> values(grid->getTotalSize());
    Maps gradients = presized(6, *grid);
    density->evalRigidFlex(values, gradients);
    // Asking for derivatives must not change the density in a single bit.
    EXPECT_EQ(values, evalMap(*density, *grid));
    for (std::size_t v = 0; v < values.size(); ++v) {
        const cVector3 x = pointPosition(*grid, v);
        // Moving the atom by +x changes the Gaussian by the factor (x - atom) / sigma^2. The norm
        // S counts as constant, so no term for its change appears.
        EXPECT_NEAR(gradients[0][v], values[v] * (x.x - atom[0]) / (sigma * sigma), 1e-14);
        EXPECT_NEAR(gradients[1][v], values[v] * (x.y - atom[1]) / (sigma * sigma), 1e-14);
        EXPECT_NEAR(gradients[2][v], values[v] * (x.z - atom[2]) / (sigma * sigma), 1e-14);
    }
}

// Off-grid degrees of freedom: translation, rotation, mode amplitudes.
struct Dof {
    Point t, w;
    arma::vec q;

    // The index follows the order of the gradient maps: 0 to 2 translation, 3 to 5 rotation, then
    // the modes. A test can therefore step entry r and compare with gradients[r].
    double& operator[](std::size_t r) { return r < 3 ? t[r] : (r < 6 ? w[r - 3] : q(r - 6)); }
};

void apply(ElectronDensity& density, Dof const& dof) { density.setOffGridDof(dof.t, dof.w, dof.q); }

// A few atoms well inside a grid of unit cells, a rotation centre among them
// and random synthetic modes.  Each atom's displaced position stays clear of
// the half-cell boundaries where its nearest grid point changes, and the
// threshold is so low that no Gaussian loses weight at its cut-off, so that
// the per-atom norms do not change under small steps: finite differences of
// the maps then see the model's own derivatives.
struct DerivativeFixture {
    explicit DerivativeFixture(unsigned modeCount) {
        std::mt19937 random(17 + modeCount);
        // With sigma 1.5 and threshold 1e-10 the cut-off is about 9.4, or 9 points each way. Atoms
        // between 11 and 17, displaced by less than 1, keep their boxes inside the grid's 0 to 28.
        std::uniform_real_distribution<double> inside(11.0, 17.0), amplitude(-0.5, 0.5);
        grid = makeGrid(cVector3(0.0), 1.0, 29, 29, 29);
        base.t = {0.1, -0.2, 0.15};
        base.w = {0.02, -0.03, 0.01};
        // Only two amplitudes are listed, so modeCount can be at most 2.
        base.q = arma::vec{0.3, -0.2}.head(modeCount);
        centre = {14.0, 14.5, 13.7};
        modeMatrix.zeros(3 * kAtoms, modeCount);
        while (positions.size() < kAtoms) {
            const Point p{inside(random), inside(random), inside(random)};
            arma::mat block(3, modeCount);
            block.imbue([&]() { return amplitude(random); });
            const arma::vec r{p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
            const arma::vec y = arma::vec{p[0], p[1], p[2]} + arma::vec(base.t.data(), 3) +
                                arma::cross(arma::vec(base.w.data(), 3), r) + block * base.q;
            bool clear = true;
            // Rejects coordinates within 0.05 of a half: 13.47 has the fraction 0.47 and is drawn
            // again. The steps of 1e-4 move atoms far less than that margin.
            for (double c : y) clear = clear && std::abs(c - std::floor(c) - 0.5) > 0.05;
            if (!clear) continue;
            // positions.size() is still this atom's index here, so the block has to be stored
            // before the push_back. Rejected draws leave no rows behind.
            modeMatrix.rows(3 * positions.size(), 3 * positions.size() + 2) = block;
            positions.push_back(p);
        }
        auto modes = makeModes(modeMatrix);
        density = std::make_unique<ElectronDensity>(positions.data(), kSigma, kAtoms, grid, *modes,
                                                    arma::zeros(modeCount), 1e-10);
        // The centre has to be set before apply, since a change of centre does not move the atoms
        // by itself.
        density->setRotationCenter(centre);
        apply(*density, base);
        M = 6 + modeCount;
    }

    static constexpr std::size_t kAtoms = 6;
    static constexpr double kSigma = 1.5;
    std::shared_ptr<const cGrid> grid;
    std::vector<Point> positions;
    Point centre;
    arma::mat modeMatrix;
    Dof base;
    std::unique_ptr<ElectronDensity> density;
    std::size_t M;
};

double maxAbs(std::vector<double> const& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

class ElectronDensityDerivatives : public ::testing::TestWithParam<unsigned> {};

TEST_P(ElectronDensityDerivatives, GradientMapsMatchDifferencesOfTheDensity) {
    DerivativeFixture f(GetParam());
    std::vector<double> values(f.grid->getTotalSize());
    Maps gradients = presized(f.M, *f.grid);
    f.density->evalRigidFlex(values, gradients);
    EXPECT_EQ(values, evalMap(*f.density, *f.grid));

    // The error of a central difference falls with h^2 while rounding grows as 1 / h; this step
    // keeps both below the relative bound of 1e-6.
    const double h = 1e-4;
    for (std::size_t r = 0; r < f.M; ++r) {
        // Each step starts from the base again, and setOffGridDof replaces the old displacement,
        // so steps do not add up.
        Dof plus = f.base, minus = f.base;
        plus[r] += h;
        minus[r] -= h;
        apply(*f.density, plus);
        const std::vector<double> up = evalMap(*f.density, *f.grid);
        apply(*f.density, minus);
        const std::vector<double> down = evalMap(*f.density, *f.grid);
        const double scale = maxAbs(gradients[r]);
        // A map of zeros would make the comparison empty and the division below meaningless.
        ASSERT_GT(scale, 1e-3) << r;
        double worst = 0.0;
        for (std::size_t v = 0; v < values.size(); ++v)
            worst = std::max(worst, std::abs((up[v] - down[v]) / (2 * h) - gradients[r][v]));
        EXPECT_LT(worst / scale, 1e-6) << "degree of freedom " << r;
    }
}

TEST_P(ElectronDensityDerivatives, HessianMapsMatchDifferencesOfTheGradientMaps) {
    DerivativeFixture f(GetParam());
    const std::size_t M = f.M;
    std::vector<double> values(f.grid->getTotalSize()), plainValues(values.size());
    Maps gradients = presized(M, *f.grid), plainGradients = presized(M, *f.grid);
    Maps hessians = presized(M * M, *f.grid);
    f.density->evalRigidFlex(values, gradients, hessians);
    f.density->evalRigidFlex(plainValues, plainGradients);
    // Values and gradients must be identical with and without the Hessian maps.
    EXPECT_EQ(values, plainValues);
    EXPECT_EQ(gradients, plainGradients);

    const double h = 1e-4;
    for (std::size_t c = 0; c < M; ++c) {
        Dof plus = f.base, minus = f.base;
        plus[c] += h;
        minus[c] -= h;
        Maps up = presized(M, *f.grid), down = presized(M, *f.grid);
        apply(*f.density, plus);
        f.density->evalRigidFlex(plainValues, up);
        apply(*f.density, minus);
        f.density->evalRigidFlex(plainValues, down);
        for (std::size_t r = 0; r < M; ++r) {
            // Entry (r, c) lies at r * M + c, and both orders must agree exactly, not just within
            // rounding.
            EXPECT_EQ(hessians[r * M + c], hessians[c * M + r]);
            const double scale = maxAbs(hessians[r * M + c]);
            ASSERT_GT(scale, 1e-4) << r << ", " << c;
            // The change of gradient map r along degree of freedom c is compared with Hessian
            // entry (r, c).
            double worst = 0.0;
            for (std::size_t v = 0; v < values.size(); ++v)
                worst = std::max(worst, std::abs((up[r][v] - down[r][v]) / (2 * h) - hessians[r * M + c][v]));
            EXPECT_LT(worst / scale, 1e-6) << "pair " << r << ", " << c;
        }
    }
}

// The pair form writes each unordered pair once: the same maps as the full
// form's upper triangle, value for value; its sizes are checked as the full
// form's, pairs named by their (r, c), before anything is written.
TEST_P(ElectronDensityDerivatives, PairFormHoldsTheFullFormsUpperTriangle) {
    DerivativeFixture f(GetParam());
    // The diagonal and everything above it: 21 pairs for M = 6 and 36 for M = 8.
    const std::size_t M = f.M, P = M * (M + 1) / 2, N = f.grid->getTotalSize();
    std::vector<double> values(N), pairValues(N, 7.0);
    Maps gradients = presized(M, *f.grid), pairGradients = presized(M, *f.grid);
    Maps hessians = presized(M * M, *f.grid), pairs = presized(P, *f.grid);
    f.density->evalRigidFlex(values, gradients, hessians);
    f.density->evalRigidFlexPairs(pairValues, pairGradients, pairs);
    EXPECT_EQ(pairValues, values);
    EXPECT_EQ(pairGradients, gradients);
    // p runs along row 0 from (0, 0) to (0, M - 1), then goes on with (1, 1), and so fixes the
    // storage order of the pair form.
    for (std::size_t r = 0, p = 0; r < M; ++r)
        for (std::size_t c = r; c < M; ++c, ++p) {
            // Two maps of zeros would also be equal, so the pair map must hold something.
            ASSERT_GT(maxAbs(pairs[p]), 0.0) << r << ", " << c;
            EXPECT_EQ(pairs[p], hessians[r * M + c]) << r << ", " << c;
        }

    std::vector<double> untouched(N, 7.0);
    Maps full = presized(M * M, *f.grid);
    try {
        f.density->evalRigidFlexPairs(untouched, pairGradients, full);
        ADD_FAILURE() << "the full form's count of maps was taken";
    } catch (std::length_error const& e) {
        EXPECT_EQ(std::string(e.what()), "hessian dimension must be " + std::to_string(P) + ".");
    }
    // Row 0 takes the first M pairs and (1, 1) has index M, so (1, 2) follows at M + 1.
    pairs[M + 1].pop_back();  // the pair (1, 2)
    try {
        f.density->evalRigidFlexPairs(untouched, pairGradients, pairs);
        ADD_FAILURE() << "a short map was taken";
    } catch (std::length_error const& e) {
        EXPECT_EQ(std::string(e.what()), "hessian[1, 2] size must be " + std::to_string(N) + ".");
    }
    EXPECT_EQ(untouched, std::vector<double>(N, 7.0));
}

// Threads that share an evaluation take whole grid planes and sum each point
// as one thread does: the same maps to the last bit, in every form, also
// with more threads than planes, and one thread again afterwards.
TEST_P(ElectronDensityDerivatives, SharedEvaluationGivesTheSameBits) {
    DerivativeFixture f(GetParam());
    const std::size_t M = f.M, P = M * (M + 1) / 2, N = f.grid->getTotalSize();
    const auto evaluateAll = [&]() {
        std::vector<std::vector<double>> out{std::vector<double>(N), std::vector<double>(N)};
        Maps gradients = presized(M, *f.grid), pairGradients = presized(M, *f.grid);
        Maps hessians = presized(M * M, *f.grid), pairs = presized(P, *f.grid);
        f.density->eval(out[0]);
        f.density->evalRigidFlex(out[1], gradients, hessians);
        f.density->evalRigidFlexPairs(out[1], pairGradients, pairs);
        // With every map in one list, a single comparison covers all forms.
        for (Maps* maps : {&gradients, &hessians, &pairGradients, &pairs}) out.insert(out.end(), maps->begin(), maps->end());
        return out;
    };
    // The reference is taken before any thread count has been set.
    const auto alone = evaluateAll();
    // 64 exceeds the grid's 29 planes along an axis, and the closing 1 shows that no setting
    // lingers from the larger counts.
    for (unsigned threads : {3u, 64u, 0u, 1u}) {
        f.density->setEvaluationThreads(threads);
        EXPECT_EQ(evaluateAll(), alone) << threads << " threads";
    }
}

// The displaced position y of every atom shows through u = -(1/sigma^2)
// D^T (y - x): its translation rows give y, its rotation rows r x (y - x)
// (row i is (e_i x r) . (y - x)) and its mode rows B^T (y - x).
TEST_P(ElectronDensityDerivatives, AtomsMoveByTheirDegreeOfFreedomMatrix) {
    DerivativeFixture f(GetParam());
    const double s2 = DerivativeFixture::kSigma * DerivativeFixture::kSigma;
    const Point x{13.0, 15.0, 14.0};
    const arma::vec xv(x.data(), 3), c(f.centre.data(), 3);
    for (std::size_t a = 0; a < DerivativeFixture::kAtoms; ++a) {
        const arma::vec u = f.density->evalRigidFlexGradYFunction(static_cast<int>(a), x);
        ASSERT_EQ(u.n_elem, f.M);
        const arma::vec p(f.positions[a].data(), 3);
        const arma::mat B = f.modeMatrix.rows(3 * a, 3 * a + 2);
        const arma::vec expected = p + arma::vec(f.base.t.data(), 3) +
                                   arma::cross(arma::vec(f.base.w.data(), 3), p - c) + B * f.base.q;
        // The first three entries are (x - y) / sigma^2, so subtracting them times sigma^2 from x
        // leaves the displaced position.
        const arma::vec y = xv - s2 * u.head(3);
        EXPECT_LT(arma::abs(y - expected).max(), 1e-12);
        EXPECT_LT(arma::abs(-s2 * u.subvec(3, 5) - arma::cross(p - c, y - xv)).max(), 1e-12);
        // Without modes the tail is empty, and Armadillo's max throws on an empty vector.
        if (f.M > 6) {
            EXPECT_LT(arma::abs(-s2 * u.tail(f.M - 6) - B.t() * (y - xv)).max(), 1e-12);
        }
    }
}

// No modes gives the purely rigid case with M = 6, two modes give M = 8 with mixed rotation and
// mode terms.
INSTANTIATE_TEST_SUITE_P(ModeCounts, ElectronDensityDerivatives, ::testing::Values(0u, 2u));

TEST(ElectronDensityDof, DisplacementsFollowTranslationRotationAndModes) {
    // Two atoms, one mode: the displacement is t + w x (p - c) + B q, set and
    // not added, and the rotation centre applies from the next setOffGridDof.
    const std::vector<Point> atoms{{2.0, 1.0, -1.0}, {-1.0, 3.0, 0.5}};
    // A single column of six rows: the first three move atom 0, the last three atom 1.
    const arma::mat B = arma::vec{0.5, -0.25, 1.0, 0.0, 2.0, -1.0};
    auto modes = makeModes(B);
    const auto grid = makeGrid(cVector3(-10.0), 1.0, 21, 21, 21);
    ElectronDensity density(atoms.data(), 1.0, 2, grid, *modes, arma::vec{0.4}, 1e-4);

    const double s2 = 1.0;
    const Point origin{0.0, 0.0, 0.0};
    auto position = [&](int a) {
        // Evaluated at the origin, the first three entries are -y / sigma^2, so the sign change
        // and s2 give back y.
        const arma::vec u = density.evalRigidFlexGradYFunction(a, origin);
        return arma::vec(-s2 * u.head(3));
    };
    // Initial displacement: the mode block times q.
    for (int a = 0; a < 2; ++a)
        EXPECT_LT(arma::abs(position(a) - (arma::vec(atoms[a].data(), 3) + 0.4 * B.rows(3 * a, 3 * a + 2))).max(),
                  1e-14);

    const Point t{0.3, -0.1, 0.2}, w{0.05, 0.1, -0.2}, c{1.0, 2.0, 3.0};
    density.setRotationCenter(cVector3(c[0], c[1], c[2]));
    // The second pass repeats the same call; if displacements added up, the position would move
    // on.
    for (int pass = 0; pass < 2; ++pass) {
        density.setOffGridDof(t, w, arma::vec{-0.6});
        for (int a = 0; a < 2; ++a) {
            const arma::vec p(atoms[a].data(), 3);
            const arma::vec expected = p + arma::vec(t.data(), 3) +
                                       arma::cross(arma::vec(w.data(), 3), p - arma::vec(c.data(), 3)) -
                                       0.6 * B.rows(3 * a, 3 * a + 2);
            EXPECT_LT(arma::abs(position(a) - expected).max(), 1e-14) << "pass " << pass;
        }
    }
    // With two atoms the valid indices are 0 and 1, so 2 is the first one past the end.
    EXPECT_THROW(density.evalRigidFlexGradYFunction(2, origin), std::out_of_range);
}

TEST(ElectronDensityDof, CentreChangesOnlyTakeEffectAtTheNextDisplacement) {
    std::vector<Point> atoms;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> inside(-3.0, 3.0);
    for (int a = 0; a < 12; ++a) atoms.push_back({inside(random), inside(random), inside(random)});
    const auto grid = makeGrid(cVector3(-8.0), 0.9, 18, 18, 18);
    auto density = makeDensity(atoms, 1.3, grid);
    const std::vector<double> initial = evalMap(*density, *grid);

    density->setRotationCenter(Point{5.0, -4.0, 2.0});
    EXPECT_EQ(evalMap(*density, *grid), initial);

    const Point zero{0.0, 0.0, 0.0}, t{0.4, -0.3, 0.2}, w{0.1, 0.05, -0.08};
    density->setOffGridDof(t, w, arma::vec());
    const std::vector<double> moved = evalMap(*density, *grid);
    // Without a real movement the comparisons around this line would prove nothing.
    EXPECT_NE(moved, initial);
    density->setOffGridDof(t, w, arma::vec());
    EXPECT_EQ(evalMap(*density, *grid), moved);
    density->setOffGridDof(zero, zero, arma::vec());
    // Equality to the last bit requires computing from the undisplaced positions each time;
    // undoing the former step would leave rounding errors.
    EXPECT_EQ(evalMap(*density, *grid), initial);
}

TEST(ElectronDensityDof, AmplitudesOfTheWrongLengthAreRefused) {
    const std::vector<Point> atoms{{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}};
    auto modes = makeModes(arma::ones(6, 2));
    const auto grid = makeGrid(cVector3(-5.0), 1.0, 11, 11, 11);
    // Three amplitudes cannot multiply a mode matrix of two columns.
    EXPECT_THROW(ElectronDensity(atoms.data(), 1.0, 2, grid, *modes, arma::zeros(3), 1e-4), std::logic_error);

    ElectronDensity density(atoms.data(), 1.0, 2, grid, *modes, arma::vec{0.1, 0.2}, 1e-4);
    const std::vector<double> before = evalMap(density, *grid);
    const Point t{1.0, 0.0, 0.0};
    EXPECT_THROW(density.setOffGridDof(t, t, arma::vec{0.5}), std::logic_error);
    // The refused call must leave the density as it was, including the translation passed along
    // with the bad amplitudes.
    EXPECT_EQ(evalMap(density, *grid), before);
}

// Adenylate kinase on the grid the search gives its density: every atom
// adds one, the maps are consistent and the Hessian maps symmetric.
TEST(ElectronDensityRealStructure, AdenylateKinase) {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    loadFromPDB(VARNELO_TEST_DATA_DIR "/structures/pdb1ake.pdb", atoms, masses, blocks);
    const std::vector<Point> positions = pdbAtoms2Positions(atoms);
    const double sigma = 2.0;
    // The factor 1.0 leaves a margin of one full cut-off radius around the outermost atoms, so
    // that they still reach the grid.
    cBBox box = ElectronDensity::getBoundingBox(positions, sigma, ElectronDensity::EPSILON, 1.0);
    const auto grid = std::make_shared<const cGrid>(box, 2.5);
    auto density = makeDensity(positions, sigma, grid);

    std::vector<double> values(grid->getTotalSize());
    Maps gradients = presized(6, *grid), hessians = presized(36, *grid);
    density->evalRigidFlex(values, gradients, hessians);
    // The tolerance grows with the number of atoms, because each one adds its own rounding error
    // to the sum.
    EXPECT_NEAR(sum(values), static_cast<double>(positions.size()), 1e-9 * positions.size());
    EXPECT_EQ(values, evalMap(*density, *grid));
    for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t c = 0; c < r; ++c) EXPECT_EQ(hessians[r * 6 + c], hessians[c * 6 + r]);
}

}  // namespace
