#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "PDB/AtomListConversions.h"
#include "PDB/PDBTestSupport.h"
#include "PDB/StrayAtoms.h"
#include "PDB/StructureLoader.h"

namespace {

std::vector<std::array<double, 3>> adenylateKinase() {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    EXPECT_TRUE(loadFromPDB(pdbtest::dataPath("pdb1ake.pdb").c_str(), atoms, masses, blocks));
    return pdbAtoms2Positions(atoms);
}

}  // namespace

// Real structures, long or compact, keep every atom; a mistyped coordinate
// stands out, and so do several, farthest first.
TEST(StrayAtoms, MistypedCoordinatesStandOutOfRealStructures) {
    const std::vector<std::array<double, 3>> adk = adenylateKinase();
    ASSERT_EQ(adk.size(), 1661u);
    const StrayAtoms none = findStrayAtoms(adk);
    EXPECT_TRUE(none.atoms.empty());
    // Adenylate kinase is about 50 A across.
    EXPECT_GT(none.coreRadius, 15.0);
    EXPECT_LT(none.coreRadius, 30.0);

    // A fibre 600 A long and 10 A thick: its ends are its own.
    std::vector<std::array<double, 3>> fibre;
    for (int i = 0; i < 2000; ++i)
        fibre.push_back({{0.3 * i, 5.0 * std::cos(0.5 * i), 5.0 * std::sin(0.5 * i)}});
    EXPECT_TRUE(findStrayAtoms(fibre).atoms.empty());

    // The atoms moved, farthest first, and where to.
    struct Row {
        std::vector<std::size_t> moved;
        std::vector<std::array<double, 3>> to;
    } rows[] = {
        {{0}, {{{1e6, -17.168, 4.248}}}},
        {{500, 10}, {{{-3000.0, 0.0, 0.0}}, {{0.0, 400.0, 0.0}}}},
    };
    for (const Row& row : rows) {
        std::vector<std::array<double, 3>> moved = adk;
        for (std::size_t k = 0; k < row.moved.size(); ++k) moved[row.moved[k]] = row.to[k];
        const StrayAtoms found = findStrayAtoms(moved);
        EXPECT_EQ(found.atoms, row.moved);
        ASSERT_EQ(found.distances.size(), found.atoms.size());
        // The centre stays with the rest of the structure, and the distances
        // are taken from it.
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(found.centre[a], none.centre[a], 0.5);
        for (std::size_t k = 0; k < row.moved.size(); ++k) {
            double squared = 0.0;
            for (int a = 0; a < 3; ++a) squared += (row.to[k][a] - none.centre[a]) * (row.to[k][a] - none.centre[a]);
            EXPECT_NEAR(found.distances[k], std::sqrt(squared), 1.0);
        }
    }
}
