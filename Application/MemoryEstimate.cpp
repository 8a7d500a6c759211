#include "Application/MemoryEstimate.h"

#include <algorithm>
#include <armadillo>
#include <array>
#include <cmath>
#include <cstdio>

#include "CrossCorrelation/FlexibleFitConformation.h"
#include "Mechanics/NeighbourList.h"
#include "PDB/cPDBAtom.h"

namespace {

constexpr double kDouble = sizeof(double);

double product(const std::array<unsigned int, 3>& counts) {
    return static_cast<double>(counts[0]) * counts[1] * counts[2];
}

// One node of a std::set beyond its element: three links and the colour.
constexpr double kSetNode = 4 * sizeof(void*);

// The program itself: its code, its libraries and their own buffers.
constexpr double kProgram = 10.0 * 1024.0 * 1024.0;

// Atoms per cubic Angstrom that a sphere of the cutoff around an atom of a
// protein holds on average, hydrogens left out (0.031 to 0.040 measured for
// adenylate kinase and a chain of NPC1 at cutoffs of 6 to 15 Angstrom).
constexpr double kAtomsPerCubicAngstrom = 0.04;

}  // namespace

MemoryEstimate estimatePeakMemory(const RunSizes& sizes) {
    const double points = product(sizes.scanCounts);
    const double mapPoints = product(sizes.mapCounts);
    // A real-to-complex spectrum: nx * ny * (nz / 2 + 1) complex values.
    const double spectrum = 2.0 * kDouble * sizes.scanCounts[0] * static_cast<double>(sizes.scanCounts[1]) *
                            (sizes.scanCounts[2] / 2 + 1);
    const double map = kDouble * points;
    const double atoms = static_cast<double>(sizes.atoms);
    const double modes = static_cast<double>(sizes.modes);
    const double dofs = 6.0 + modes;
    // The derivative maps of the correlations: the gradient and one Hessian
    // map per unordered pair of degrees of freedom.
    const double derivatives = dofs + dofs * (dofs + 1.0) / 2.0;

    // The density model of one correlation object: the atoms of every grid
    // point, and per atom its position, displacement, norm, reach, mode
    // block, degree-of-freedom matrix and its square.
    const double density = kDouble * (points + 1.0) + sizeof(int) * atoms * sizes.pointsPerAtom +
                           atoms * (7.0 * kDouble + 6.0 * sizeof(std::int64_t) + 3.0 * sizeof(arma::Mat<double>) +
                                    kDouble * (dofs * dofs + 3.0 * dofs + 3.0 * modes));
    // The value map, the correlation, one scratch output and the three
    // spectra of the FFT engine.
    const double correlation = 3.0 * map + 3.0 * spectrum + density;

    MemoryEstimate estimate;
    estimate.threads = static_cast<double>(sizes.threads);
    // The program, the map as read and as the run keeps it, the atoms with
    // their positions, masses and blocks, and the Cartesian modes.
    estimate.input = kProgram + 2.0 * kDouble * mapPoints + atoms * (sizeof(cPDBAtom) + 4.0 * kDouble + sizeof(int)) +
                     3.0 * atoms * modes * kDouble;
    if (sizes.modes > 0) {
        // Ordered pairs of atoms closer than the cutoff, and the Hessian's
        // nine values per pair and per atom, each with its row index.
        const double pairs = atoms * std::min(std::max(atoms - 1.0, 0.0), kAtomsPerCubicAngstrom * 4.0 / 3.0 * M_PI *
                                                               sizes.cutoff * sizes.cutoff * sizes.cutoff);
        const double values = 9.0 * (pairs + atoms);
        const double hessian = 2.0 * kDouble * values;
        estimate.input += hessian;
        // While it is built: the neighbour pairs of the cell grid, the edge
        // list, the ordered neighbours, the value batch with two indices per
        // value, and the eigenvectors before and after their return to
        // Cartesian coordinates.
        estimate.network = pairs * (sizeof(cPDBAtom::cList) + sizeof(NeighbourList<std::array<double, 3>>::List) +
                                    2.0 * kDouble) +
                           3.0 * kDouble * values + 2.0 * 3.0 * atoms * (modes + 6.0) * kDouble;
    }
    estimate.rotationSet = rotationSetBytes(sizes.rotations);
    // The window's copy of the map, and the spectrum of the structure's
    // value map that the workers share.
    estimate.shared = map + spectrum;
    // The worker's turned map in the window, and the run of sampled points
    // of every row of the map (two counts each).
    const double mapRows = static_cast<double>(sizes.mapCounts[0]) * sizes.mapCounts[1];
    estimate.perThreadBuffers = map + 2.0 * sizeof(unsigned int) * mapRows + correlation;
    if (sizes.multistep) {
        // Each worker moves its structure, so it has derivative spectra of
        // its own, keeps the maps they come from, computes every derivative
        // correlation, and has a first-order correlation beside.
        estimate.perThreadBuffers += derivatives * (spectrum + 2.0 * map) + correlation;
    } else {
        estimate.shared += derivatives * spectrum;
    }
    const double record = sizeof(ZarvineFlexibleFitConformation) + kSetNode + kDouble * (dofs * dofs + dofs + modes);
    estimate.perThreadCandidates = static_cast<double>(sizes.solutionCapacity) * record;
    // The merged solutions, copied out of the workers' sets.
    estimate.shared += estimate.perThreadCandidates;
    return estimate;
}

double rotationSetBytes(double rotations) {
    // The sampler's raw triples and the converted ones.
    return 2.0 * 3.0 * kDouble * rotations;
}

std::string formatBytes(double bytes) {
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof(text), bytes < 10.0 && unit > 0 ? "%.1f %s" : "%.3g %s", bytes, units[unit]);
    return text;
}
