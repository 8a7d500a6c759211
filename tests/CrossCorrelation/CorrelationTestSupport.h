#ifndef VARNELO_TESTS_CROSSCORRELATION_CORRELATIONTESTSUPPORT_H
#define VARNELO_TESTS_CROSSCORRELATION_CORRELATIONTESTSUPPORT_H

// Fixtures of the correlation tests: small grids, atoms cut from adenylate
// kinase, synthetic normal modes, a scene with a smooth target, and the
// correlation written out as its sum.

#include <armadillo>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/FirstOrderCrossCorrelation.h"
#include "Math/cGrid.h"
#include "NMAEngine/NormalModeEngine.h"
#include "PDB/AtomListConversions.h"
#include "PDB/StructureLoader.h"

namespace corrtest {

using Point = std::array<double, 3>;

// The first count atoms of tests/data/structures/pdb1ake.pdb, moved so that
// their mean sits at centre.
inline std::vector<Point> adkAtoms(std::size_t count, Point const& centre) {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    loadFromPDB(VARNELO_TEST_DATA_DIR "/structures/pdb1ake.pdb", atoms, masses, blocks);
    std::vector<Point> all = pdbAtoms2Positions(atoms);
    std::vector<Point> cut(all.begin(), all.begin() + static_cast<long>(count));
    Point mean{0, 0, 0};
    for (Point const& p : cut)
        for (int d = 0; d < 3; ++d) mean[d] += p[d] / static_cast<double>(count);
    for (Point& p : cut)
        for (int d = 0; d < 3; ++d) p[d] += centre[d] - mean[d];
    return cut;
}

// n^3 points of the given cell size, point (0, 0, 0) at the origin.
inline std::shared_ptr<cGrid const> cubicGrid(unsigned n, double cell) {
    cBBox box(cVector3(0, 0, 0), cVector3((n - 1) * cell, (n - 1) * cell, (n - 1) * cell));
    unsigned counts[3] = {n, n, n};
    return std::make_shared<cGrid const>(box, counts);
}

inline Point gridCentre(cGrid const& grid) {
    cVector3 c = (grid.mBBox.mMin + grid.mBBox.mMax) * 0.5;
    return {c.x, c.y, c.z};
}

// An engine that only carries modes: random unit columns, 3N rows.
inline std::shared_ptr<NormalModeEngine const> syntheticModes(std::size_t atoms, unsigned count, unsigned seed) {
    auto engine = std::make_shared<NormalModeEngine>(count);
    arma::arma_rng::set_seed(seed);
    engine->mModes = arma::randn(3 * atoms, count);
    for (unsigned m = 0; m < count; ++m) engine->mModes.col(m) /= arma::norm(engine->mModes.col(m));
    return engine;
}

// The simulated density of atoms (no modes) on grid with width sigma.
inline std::vector<double> densityMap(std::vector<Point> const& atoms, double sigma,
                                      std::shared_ptr<cGrid const> grid) {
    NormalModeEngine none(0);
    none.mModes.zeros(3 * atoms.size(), 0);
    ElectronDensity density(atoms.data(), sigma, atoms.size(), grid, none, arma::vec(), ElectronDensity::EPSILON);
    std::vector<double> values(grid->getTotalSize());
    density.eval(values);
    return values;
}

// 1/(2 pi)^3 * sum_x first(x) * second((x + t) mod grid), t the point of
// flat index shift.
inline double directCorrelation(std::vector<double> const& first, std::vector<double> const& second, cGrid const& grid,
                                std::size_t shift) {
    const std::size_t ti = shift / (grid.ny * grid.nz), tj = shift / grid.nz % grid.ny, tk = shift % grid.nz;
    double sum = 0.0;
    for (std::size_t i = 0; i < grid.nx; ++i)
        for (std::size_t j = 0; j < grid.ny; ++j)
            for (std::size_t k = 0; k < grid.nz; ++k)
                sum += first[(i * grid.ny + j) * grid.nz + k] *
                       second[(((i + ti) % grid.nx) * grid.ny + (j + tj) % grid.ny) * grid.nz + (k + tk) % grid.nz];
    return sum / std::pow(2.0 * M_PI, 3);
}

// Eight atoms of adenylate kinase in the middle of a 16^3 grid of 1 angstrom
// cells, sigma 1.5, two synthetic modes (M = 8), and a smooth target: the
// same atoms moved a little, with a wider Gaussian, scaled so that the
// correlation peaks near 1.
struct SmoothTargetScene {
    std::shared_ptr<cGrid const> grid = cubicGrid(16, 1.0);
    std::vector<Point> atoms = adkAtoms(8, gridCentre(*grid));
    std::shared_ptr<NormalModeEngine const> modes = syntheticModes(atoms.size(), 2, 11);
    double sigma = 1.5;
    std::vector<double> target;

    SmoothTargetScene() {
        std::vector<Point> moved = atoms;
        for (Point& p : moved) p = {p[0] + 0.4, p[1] - 0.3, p[2] + 0.2};
        target = densityMap(moved, 2.0, grid);
        FirstOrderCrossCorrelation probe(target.data(), grid, atoms, sigma, modes, true);
        probe.execute();
        const double scale = 1.0 / probe.getMaximum();
        for (double& t : target) t *= scale;
    }
};

// A displacement of the M = 8 degrees of freedom of that scene.
inline arma::vec const& someDisplacement() {
    static const arma::vec x = {0.12, -0.08, 0.05, 0.02, -0.03, 0.015, 0.3, -0.2};
    return x;
}

inline double maxAbs(std::vector<double> const& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
}

// The message of the std::logic_error that call throws, or "no exception".
inline std::string logicErrorOf(std::function<void()> const& call) {
    try {
        call();
    } catch (std::logic_error const& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace corrtest

#endif
