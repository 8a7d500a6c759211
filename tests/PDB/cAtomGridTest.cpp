/*
 * Checks the cell grid that finds atoms near one another. initPointer must succeed first: it lays
 * cells over the atoms' hull, or over a given box, and sorts the atoms into them; the searches and
 * queries then work on those cells. Neighbour results are turned into sets of index pairs and
 * compared with a search over all pairs or with pairs written by hand. List entries point into the
 * atom vector, so it must outlive the list and must not grow meanwhile.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "PDB/StructureLoader.h"
#include "PDB/cAtomGrid.h"
#include "PDBTestSupport.h"

using pdbtest::makeAtom;

namespace {

typedef std::set<std::tuple<int, int>> tPairs;

std::vector<cPDBAtom> atomsAt(std::vector<cVector3> const& points) {
    std::vector<cPDBAtom> atoms;
    for (cVector3 const& p : points) {
        atoms.push_back(makeAtom("C", "ALA", 1, 'A', p.x, p.y, p.z));
        // detectDisconnectedAtoms ignores partners of equal mIndex, so the atoms need distinct
        // ones.
        atoms.back().mIndex = static_cast<int>(atoms.size()) - 1;
    }
    return atoms;
}

// Ordered index pairs of the list, checked for duplicates and distances.
tPairs pairsOf(cPDBAtom::cNeighbourList const& list, std::vector<cPDBAtom> const& atoms) {
    tPairs pairs;
    for (cPDBAtom::cList const& e : list) {
        // The index comes from a pointer difference, which is defined only if the entry points
        // into this very vector.
        const int a = static_cast<int>(e.mAtom - atoms.data());
        const int b = static_cast<int>(e.mNeighbour - atoms.data());
        EXPECT_TRUE(pairs.insert(std::make_tuple(a, b)).second)
            << "pair listed twice: " << a << " " << b;
        const cVector3 d = e.mAtom->mPosition - e.mNeighbour->mPosition;
        EXPECT_DOUBLE_EQ(e.mSquaredDistance, (d.x * d.x + d.y * d.y) + d.z * d.z);
    }
    return pairs;
}

tPairs bruteForce(std::vector<cPDBAtom> const& atoms, double cutoff) {
    tPairs pairs;
    for (std::size_t a = 0; a < atoms.size(); ++a)
        for (std::size_t b = 0; b < atoms.size(); ++b) {
            const cVector3 d = atoms[a].mPosition - atoms[b].mPosition;
            // Strictly less keeps a pair at exactly the cutoff out, and a NaN position pairs with
            // nothing, itself included. The sum is grouped as in pairsOf, because regrouping can
            // change the last bit, which matters at the cutoff.
            if ((d.x * d.x + d.y * d.y) + d.z * d.z < cutoff * cutoff)
                pairs.insert(std::make_tuple(int(a), int(b)));
        }
    return pairs;
}

// The cutoff doubles as the cell size. A null box lets the grid take the hull of the atoms.
tPairs gridPairs(std::vector<cPDBAtom>& atoms, double cutoff, cIAVector3* box = nullptr) {
    cAtomGrid grid;
    EXPECT_TRUE(grid.initPointer(atoms.data(), static_cast<int>(atoms.size()), box, cutoff));
    cPDBAtom::cNeighbourList list;
    grid.constructNeighbourList(atoms.data(), static_cast<int>(atoms.size()), &list);
    // The count that sizes the network's memory before it is built.
    EXPECT_EQ(grid.countNeighbourPairs(atoms.data(), static_cast<int>(atoms.size())), list.size());
    return pairsOf(list, atoms);
}

}  // namespace

TEST(cAtomGrid, SmallCasesByHand) {
    std::vector<cPDBAtom> one = atomsAt({cVector3(1, 2, 3)});
    EXPECT_EQ(gridPairs(one, 5.0), (tPairs{{0, 0}}));

    std::vector<cPDBAtom> near = atomsAt({cVector3(0, 0, 0), cVector3(3, 0, 0)});
    EXPECT_EQ(gridPairs(near, 5.0), (tPairs{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));

    // Exactly at the cutoff is not within it.
    std::vector<cPDBAtom> atCutoff = atomsAt({cVector3(0, 0, 0), cVector3(5, 0, 0)});
    EXPECT_EQ(gridPairs(atCutoff, 5.0), (tPairs{{0, 0}, {1, 1}}));
    std::vector<cPDBAtom> diagonal = atomsAt({cVector3(0, 0, 0), cVector3(3, 4, 0)});
    EXPECT_EQ(gridPairs(diagonal, 5.0), (tPairs{{0, 0}, {1, 1}}));
}

TEST(cAtomGrid, LayoutOverTheHull) {
    std::vector<cPDBAtom> atoms = atomsAt({cVector3(-1, 0, 0), cVector3(9, 4, 2.5)});
    cAtomGrid grid;
    ASSERT_TRUE(grid.initPointer(atoms.data(), 2, nullptr, 2.0));
    EXPECT_EQ(grid.mNx, 10u);  // trunc(10 / 2) + 5
    EXPECT_EQ(grid.mNy, 7u);
    // trunc(2.5 / 2) + 5 = 6. One step in x then skips mNy * mNz = 7 * 6 = 42 cells, and 10 * 42 =
    // 420 is the total.
    EXPECT_EQ(grid.mNz, 6u);
    EXPECT_EQ(grid.mStride, 42u);
    EXPECT_EQ(grid.mNumCells, 420u);
    EXPECT_DOUBLE_EQ(grid.mInvCellSize, 0.5);
    EXPECT_DOUBLE_EQ(grid.mBox.mX.mLower, -1);
    EXPECT_DOUBLE_EQ(grid.mBox.mZ.mUpper, 2.5);
    // The atoms on the hull's faces sit in cells 2 and trunc(extent / cell) + 2.
    cCellLeafs* low = grid.mCells[2 * 42 + 2 * 6 + 2];
    // An index is ix * mStride + iy * mNz + iz. The far atom has 10 / 2 + 2 = 7, 4 / 2 + 2 = 4 and
    // trunc(1.25) + 2 = 3, which gives cell 321.
    cCellLeafs* high = grid.mCells[7 * 42 + 4 * 6 + 3];
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    // A cell that holds atoms reports 0 here.
    EXPECT_EQ(low->getOccupied(), 0);
    EXPECT_EQ(static_cast<cCellPDB*>(high)->mAtoms[0], &atoms[1]);
}

TEST(cAtomGrid, AgreesWithBruteForce) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-12.0, 12.0);
    std::vector<cVector3> points;
    for (int i = 0; i < 400; ++i)
        points.push_back(cVector3(coordinate(random), coordinate(random), coordinate(random)));
    // Atoms on the hull's faces and corners, pairs exactly at the cutoff
    // along an axis and across a cell boundary, and a duplicate position.
    for (cVector3 p : {cVector3(-20, -20, -20), cVector3(20, 20, 20), cVector3(-20, 20, -20),
                       cVector3(20, -20, 20), cVector3(-15, -20, -20), cVector3(20, 15, 20),
                       cVector3(0, 0, 0), cVector3(5, 0, 0), cVector3(5, 0, 0)})
        points.push_back(p);
    std::vector<cPDBAtom> atoms = atomsAt(points);
    // The hull is 40 wide: cutoff 5 gives 8 + 5 = 13 cells per axis, while 50 gives 5 and puts all
    // atoms into cell 2 of each axis.
    for (double cutoff : {5.0, 2.5, 7.3, 50.0}) {
        const tPairs expected = bruteForce(atoms, cutoff);
        EXPECT_EQ(gridPairs(atoms, cutoff), expected) << cutoff;
        // The fixed points follow the 400 random ones, so 406 is the origin and 407 and 408 are
        // the two atoms at (5, 0, 0). The distance of 5 is within 7.3 and 50 but not within 5 or
        // 2.5.
        EXPECT_EQ(expected.count(std::make_tuple(406, 407)), cutoff > 5.0 ? 1u : 0u) << cutoff;
        EXPECT_EQ(expected.count(std::make_tuple(407, 408)), 1u);
    }
}

TEST(cAtomGrid, RealStructureAgreesWithBruteForce) {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    loadFromPDB(pdbtest::dataPath("pdb1ake.pdb").c_str(), atoms, masses, blocks);
    const tPairs expected = bruteForce(atoms, 10.0);
    const tPairs found = gridPairs(atoms, 10.0);
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_TRUE(found == expected);
}

TEST(cAtomGrid, RefusesUnusableCellSizesAndBoxes) {
    std::vector<cPDBAtom> atoms = atomsAt({cVector3(0, 0, 0), cVector3(1000, 1000, 1000)});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 1e-6 is positive and finite, but over a hull of 1000 it would need about 1e9 cells along
    // each axis.
    for (double cell : {0.0, -1.0, nan, inf, 1e-6}) {
        cAtomGrid grid;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(grid.initPointer(atoms.data(), 2, nullptr, cell)) << cell;
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error: ", 0), 0u) << cell;
        cPDBAtom::cNeighbourList list;
        // A refused grid must still accept calls and act as empty.
        grid.constructNeighbourList(atoms.data(), 2, &list);
        EXPECT_TRUE(list.empty());
        EXPECT_FALSE(grid.contains(cVector3(0, 0, 0)));
    }
    cIAVector3 inverted(1, 0, 0, 1, 0, 1);
    cAtomGrid grid;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(grid.initPointer(atoms.data(), 2, &inverted, 1.0));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error: ", 0), 0u);
    // A position that is not a number takes no cell; as the first atom it
    // leaves no box at all.
    std::vector<cPDBAtom> nanAtom = atomsAt({cVector3(0, 0, 0), cVector3(nan, 0, 0)});
    // initPointer still succeeds here, and the second atom lacks even the pair with itself.
    EXPECT_EQ(gridPairs(nanAtom, 1.0), (tPairs{{0, 0}}));
    std::vector<cPDBAtom> nanFirst = atomsAt({cVector3(nan, 0, 0), cVector3(0, 0, 0)});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(grid.initPointer(nanFirst.data(), 2, nullptr, 1.0));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error: ", 0), 0u);
}

TEST(cAtomGrid, AnExplicitBoxSkipsAtomsOutsideIt) {
    std::vector<cPDBAtom> atoms =
        atomsAt({cVector3(1, 1, 1), cVector3(2, 1, 1), cVector3(-100, 1, 1), cVector3(1, 500, 1),
                 cVector3(9.5, 9, 9)});
    cIAVector3 box(0, 10, 0, 10, 0, 10);
    cAtomGrid grid;
    ASSERT_TRUE(grid.initPointer(atoms.data(), 5, &box, 2.0));
    cPDBAtom::cNeighbourList list;
    grid.constructNeighbourList(atoms.data(), 5, &list);
    // Atoms 2 and 3 lie outside the box and lose even the pair with themselves; atom 4 is inside
    // but alone.
    EXPECT_EQ(pairsOf(list, atoms), (tPairs{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {4, 4}}));
    cPDBAtom::cNeighbourList isolated;
    grid.detectDisconnectedAtoms(atoms.data(), 5, &isolated);
    ASSERT_EQ(isolated.size(), 3u);
    EXPECT_EQ(isolated[0].mNeighbour, &atoms[2]);
    // An isolated atom is reported in mNeighbour with mAtom null, so such a list must not go to
    // pairsOf.
    EXPECT_EQ(isolated[0].mAtom, nullptr);
    EXPECT_EQ(isolated[2].mNeighbour, &atoms[4]);
}

TEST(cAtomGrid, DisconnectedAtoms) {
    std::vector<cPDBAtom> apart =
        atomsAt({cVector3(0, 0, 0), cVector3(10, 0, 0), cVector3(10, 3, 0)});
    cAtomGrid grid;
    ASSERT_TRUE(grid.initPointer(apart.data(), 3, nullptr, 5.0));
    cPDBAtom::cNeighbourList list;
    grid.detectDisconnectedAtoms(apart.data(), 3, &list);
    // Atoms 1 and 2 are 3 apart and connect; atom 0 is 10 from the nearest other.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].mNeighbour, &apart[0]);
    EXPECT_EQ(list[0].mSquaredDistance, 0.0);

    // Atoms of the same index do not connect.
    std::vector<cPDBAtom> same = atomsAt({cVector3(0, 0, 0), cVector3(1, 0, 0)});
    same[1].mIndex = same[0].mIndex;
    cAtomGrid sameGrid;
    ASSERT_TRUE(sameGrid.initPointer(same.data(), 2, nullptr, 5.0));
    list.clear();
    sameGrid.detectDisconnectedAtoms(same.data(), 2, &list);
    EXPECT_EQ(list.size(), 2u);
}

TEST(cAtomGrid, OccupancyQueries) {
    std::vector<cPDBAtom> atoms = atomsAt({cVector3(0, 0, 0), cVector3(10, 10, 10)});
    cAtomGrid grid;
    ASSERT_TRUE(grid.initPointer(atoms.data(), 2, nullptr, 2.0));
    EXPECT_TRUE(grid.contains(cVector3(0.5, 0.5, 0.5)));
    EXPECT_TRUE(grid.contains(cVector3(10, 10, 10)));
    EXPECT_FALSE(grid.contains(cVector3(5, 5, 5)));
    EXPECT_FALSE(grid.contains(cVector3(-1e9, 0, 0)));
    std::vector<cPDBAtom> probes =
        atomsAt({cVector3(1, 1, 1), cVector3(5, 5, 5), cVector3(11, 11, 11), cVector3(1e9, 0, 0)});
    std::vector<cPDBAtom*> in = {&probes[0], &probes[1], &probes[2], &probes[3]};
    std::vector<cPDBAtom*> out(4, nullptr);
    int found = 0;
    grid.query(in.data(), 4, out.data(), found);
    // With cells of 2, (1,1,1) falls in the first atom's cell and (11,11,11) in the second's, as
    // trunc(11 / 2) = trunc(10 / 2) = 5, although it lies beyond the hull. (5,5,5) falls in cell 2
    // + 2 = 4 of each axis, which is empty.
    EXPECT_EQ(found, 2);
    EXPECT_EQ(out[0], &probes[0]);
    EXPECT_EQ(out[1], &probes[2]);
    // Reset so the count comes from queryOut alone, which returns the probes that query left out,
    // again in input order.
    found = 0;
    grid.queryOut(in.data(), 4, out.data(), found);
    EXPECT_EQ(found, 2);
    EXPECT_EQ(out[0], &probes[1]);
    EXPECT_EQ(out[1], &probes[3]);
}

TEST(cAtomGrid, LeafLayerAndBoundaryPoints) {
    std::vector<cPDBAtom> atoms = atomsAt({cVector3(0, 0, 0)});
    atoms[0].mRadius = 1.0f;
    cAtomGrid grid;
    ASSERT_TRUE(grid.initPointer(atoms.data(), 1, nullptr, 3.0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(grid.initLeafLayer(0));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(grid.initLeafLayer(2));
    // The cell of the atom keeps its atom and gets the centres of its 2^3 sub-cells.
    cCellLeafs* home = grid.mCells[2 * grid.mStride + 2 * grid.mNz + 2];
    ASSERT_EQ(home->getOccupied(), 0);
    ASSERT_EQ(home->mNumLeafs, 8);
    // The hull is a single point, so the atom's cell spans 0 to 3 on each axis, and its halves of
    // 1.5 have their centres at 0.75 and 2.25. z runs fastest, so leaf 1 differs from leaf 0 in z
    // alone.
    EXPECT_EQ(*home->mLeafs[0], cVector3(0.75, 0.75, 0.75));
    EXPECT_EQ(*home->mLeafs[7], cVector3(2.25, 2.25, 2.25));
    EXPECT_EQ(*home->mLeafs[1], cVector3(0.75, 0.75, 2.25));

    // Points within radius + probe are buried; those farther than the cell
    // size from every atom are not near any; the rest are boundary points.
    const double probe = 0.5;
    grid.detectBoundaryLeafs(probe);
    int expected = 0;
    for (unsigned c = 0; c <= grid.mNumCells; ++c) {
        cCellLeafs* cell = grid.mCells[c];
        for (int k = 0; cell && k < cell->mNumLeafs; ++k) {
            // The atom is at the origin, so norm2 is the squared distance to it. In its own cell
            // leaf 0 has 1.6875, below 2.25, and is buried; leaf 1 has 6.1875 and counts; leaf 7
            // has 15.1875 and is too far.
            const double d2 = cell->mLeafs[k]->norm2();
            if (d2 >= 1.5 * 1.5 && d2 < 9.0) ++expected;
        }
    }
    // Without this, a grid that produced no leaf points would pass with 0 equal to 0.
    EXPECT_GT(expected, 0);
    EXPECT_EQ(grid.mNumBoundaryLeafs, static_cast<unsigned>(expected));
    for (unsigned i = 0; i < grid.mNumBoundaryLeafs; ++i) {
        const double d2 = grid.mBoundaryLeafs[i]->norm2();
        EXPECT_GE(d2, 2.25);
        EXPECT_LT(d2, 9.0);
    }
    // Neighbour search still only sees atom cells.
    cPDBAtom::cNeighbourList list;
    grid.constructNeighbourList(atoms.data(), 1, &list);
    // The one entry is the atom's pair with itself; cells that hold just leaf points must add
    // nothing.
    EXPECT_EQ(list.size(), 1u);
}
