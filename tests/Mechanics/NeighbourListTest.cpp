/*
 * Checks how NeighbourList turns atom pairs into entries of two indices, two positions and a
 * squared distance. The pairs are written by hand or come from a cell grid, and they point into
 * the vector that atomsAt fills. That vector must not grow or go away while the pairs are in use.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Mechanics/NeighbourList.h"
#include "PDB/cAtomGrid.h"

namespace {

std::vector<cPDBAtom> atomsAt(std::vector<cVector3> const& points) {
    std::vector<cPDBAtom> atoms(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        atoms[i].mPosition = points[i];
        // The index equals the place in the vector, so an entry's indices lead back to its atoms.
        atoms[i].mIndex = static_cast<int>(i);
    }
    return atoms;
}

TEST(NeighbourList, KeepsDistinctPairsInOrderWithTheNeighbourFirst) {
    std::vector<cPDBAtom> atoms = atomsAt({{0, 0, 0}, {1, 2, 3}, {-4, 5, 0.5}});
    // The squared distances are worked from the points: 1 + 4 + 9 = 14 and 16 + 25 + 0.25 = 41.25.
    // The two self pairs fall away, so five pairs leave three entries.
    const cPDBAtom::cNeighbourList pairs = {{&atoms[0], &atoms[0], 0.0},
                                            {&atoms[1], &atoms[0], 14.0},
                                            {&atoms[2], &atoms[2], 0.0},
                                            {&atoms[0], &atoms[2], 41.25},
                                            {&atoms[0], &atoms[1], 14.0}};
    const NeighbourList<std::array<double, 3>> list(pairs);
    ASSERT_EQ(list.mEntries.size(), 3u);
    const int expected[3][2] = {{1, 0}, {0, 2}, {0, 1}};
    const double distances[3] = {14.0, 41.25, 14.0};
    for (int e = 0; e < 3; ++e) {
        auto const& entry = list.mEntries[e];
        EXPECT_EQ(entry.mIndexA, expected[e][0]);
        EXPECT_EQ(entry.mIndexB, expected[e][1]);
        EXPECT_EQ(entry.mSquaredDistance, distances[e]);
        const cVector3& a = atoms[expected[e][0]].mPosition;
        const cVector3& b = atoms[expected[e][1]].mPosition;
        EXPECT_EQ(entry.mPositionA, (std::array<double, 3>{a.x, a.y, a.z}));
        EXPECT_EQ(entry.mPositionB, (std::array<double, 3>{b.x, b.y, b.z}));
    }
}

// The self pairs are dropped by the atoms' index, not their address: a copy
// of an atom with the same index is the same atom.
TEST(NeighbourList, DropsPairsOfEqualIndex) {
    std::vector<cPDBAtom> atoms = atomsAt({{0, 0, 0}, {0, 0, 0}});
    atoms[1].mIndex = 0;
    const NeighbourList<std::array<double, 3>> list(
        cPDBAtom::cNeighbourList{{&atoms[0], &atoms[1], 0.0}});
    EXPECT_TRUE(list.mEntries.empty());
}

TEST(NeighbourList, FromTheCellGridHoldsEveryClosePairInBothOrders) {
    // A 3-4-5 triangle and a fourth atom 17 A from its nearest neighbour, which must appear in no
    // entry.
    std::vector<cPDBAtom> atoms = atomsAt({{0, 0, 0}, {3, 0, 0}, {0, 4, 0}, {20, 0, 0}});
    cAtomGrid grid;
    ASSERT_TRUE(grid.initPointer(atoms.data(), 4, nullptr, 5.0));
    cPDBAtom::cNeighbourList pairs;
    grid.constructNeighbourList(atoms.data(), 4, &pairs);
    const NeighbourList<std::array<double, 3>> list(pairs);
    // 0-1 (3 A), 0-2 (4 A), 1-2 (5 A, not strictly closer): two pairs.
    ASSERT_EQ(list.mEntries.size(), 4u);
    int seen[4][4] = {};
    // Counts per ordered pair: a repeated entry would show as 2 and a missing order as 0.
    for (auto const& e : list.mEntries) ++seen[e.mIndexA][e.mIndexB];
    EXPECT_EQ(seen[0][1], 1);
    EXPECT_EQ(seen[1][0], 1);
    EXPECT_EQ(seen[0][2], 1);
    EXPECT_EQ(seen[2][0], 1);
}

}  // namespace
