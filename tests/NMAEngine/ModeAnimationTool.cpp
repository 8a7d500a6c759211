// Writes the mode animation of a structure for a real PDB reader to check.
//
// usage: ModeAnimationTool STRUCTURE OUTPUT NMODES
// The structure's lowest NMODES modes (residue blocks, 10 angstrom cutoff)
// are animated with amplitudes that swing the most mobile atom of each
// mode by 2 angstroms.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "Mechanics/System.h"
#include "NMAEngine/NormalModeEngine.h"
#include "PDB/AtomListConversions.h"
#include "PDB/StructureLoader.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s STRUCTURE OUTPUT NMODES\n", argv[0]);
        return 2;
    }
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    loadFromPDB(argv[1], atoms, masses, blocks);
    const int nModes = std::atoi(argv[3]);
    auto system = std::make_shared<System const>(atoms, 10.0, 1.0, nullptr);
    const std::vector<std::array<double, 3>> positions = pdbAtoms2Positions(atoms);
    const NormalModeEngine engine(system, positions, masses, blocks, nModes, 1.0, nullptr);

    std::vector<double> amplitudes;
    for (int i = 0; i < nModes; ++i) {
        double largest = 0.0;
        for (std::size_t t = 0; t < atoms.size(); ++t)
            largest = std::max(largest, arma::norm(engine.mModes.col(i).subvec(3 * t, 3 * t + 2)));
        amplitudes.push_back(2.0 / largest);
    }
    std::ofstream out(argv[2]);
    const int nAtoms = static_cast<int>(atoms.size());
    printAtomPositions(amplitudes, engine, nAtoms, nModes, atoms, out);
    out.close();
    if (!out) {
        std::fprintf(stderr, "Error: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
