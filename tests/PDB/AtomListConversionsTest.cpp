/*
 * Checks the conversions of atom lists to coordinates and alpha carbon flags, and the pairing of
 * two sets of residues by atom name. The pairing test gives the two sides different chain letters,
 * so that it can tell which side each returned pointer came from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PDB/AtomListConversions.h"
#include "PDBTestSupport.h"

using pdbtest::makeAtom;

TEST(AtomListConversions, PositionsColumnsAndCalphaFlags) {
    const std::vector<cPDBAtom> atoms = {makeAtom("N", "GLY", 1, 'A', 1, 2, 3),
                                         makeAtom("CA", "GLY", 1, 'A', 4, 5, 6),
                                         makeAtom("CA", " CA", 2, 'A', 7, 8, 9)};
    const std::vector<std::array<double, 3>> positions = pdbAtoms2Positions(atoms);
    EXPECT_EQ(positions, (std::vector<std::array<double, 3>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    // The column is flat, x, y and z of each atom in turn, so three atoms give the nine numbers 1
    // to 9.
    const arma::Col<double> column = pdbAtoms2armavec(atoms);
    EXPECT_TRUE(
        arma::approx_equal(column, arma::regspace<arma::Col<double>>(1, 9), "absdiff", 0.0));
    // The third atom is named CA too, but its residue is " CA", a calcium ion, so the atom name
    // alone must not set the flag.
    EXPECT_EQ(pdbAtoms2IsCA(atoms), (std::vector<bool>{false, true, false}));

    // The output arguments start at the wrong size on purpose: seven entries must shrink to three,
    // and an empty atom list must leave no elements.
    std::vector<std::array<double, 3>> filled(7);
    pdbAtoms2Positions(atoms, filled);
    EXPECT_EQ(filled.size(), 3u);
    arma::Col<double> col(2);
    pdbAtoms2armavec(std::vector<cPDBAtom>(), col);
    EXPECT_EQ(col.n_elem, 0u);
}

TEST(AtomListConversions, PairingByAtomName) {
    const std::vector<cPDBAtom> shortRes = {
        makeAtom("N", "ALA", 1, 'A', 0, 0, 0), makeAtom("CA", "ALA", 1, 'A', 0, 0, 0),
        makeAtom("C", "ALA", 1, 'A', 0, 0, 0), makeAtom("O", "ALA", 1, 'A', 0, 0, 0)};
    const std::vector<cPDBAtom> longRes = {
        makeAtom("N", "ALA", 1, 'B', 0, 0, 0), makeAtom("CA", "ALA", 1, 'B', 0, 0, 0),
        makeAtom("CB", "ALA", 1, 'B', 0, 0, 0), makeAtom("C", "ALA", 1, 'B', 0, 0, 0),
        makeAtom("O", "ALA", 1, 'B', 0, 0, 0)};
    // The lists hold pointers into v, so the vector passed in has to outlive them and whatever
    // reorderAtomList returns.
    auto listOf = [](std::vector<cPDBAtom> const& v, std::vector<int> order) {
        std::vector<cPDBAtom const*> out;
        for (int i : order) out.push_back(&v[i]);
        return out;
    };
    auto names = [](std::vector<cPDBAtom const*> const& v) {
        std::string s;
        for (auto a : v) s += std::string(a->mAtomName) + " ";
        return s;
    };
    // Keys are not compared; b's second residue has no partner.
    std::map<unsigned, std::vector<cPDBAtom const*>> a = {{1, listOf(shortRes, {0, 1, 2, 3})}};
    std::map<unsigned, std::vector<cPDBAtom const*>> b = {{7, listOf(longRes, {4, 3, 2, 1, 0})},
                                                          {8, listOf(longRes, {0})}};
    std::vector<cPDBAtom const*> outA, outB;
    // CB has no partner in the shorter list and drops out, so O C CB CA N against N CA C O leaves
    // four pairs.
    reorderAtomList(a, b, outA, outB);
    EXPECT_EQ(names(outA), "O C CA N ");  // in the order of the longer list
    EXPECT_EQ(names(outB), "O C CA N ");
    EXPECT_EQ(outB[0]->mChainId[0], 'B');
    EXPECT_EQ(outA[0]->mChainId[0], 'A');

    // The longer list on the first side; a repeated name pairs with both.
    outA.clear();
    outB.clear();
    // The shorter list is CA N CA: N pairs once, while the single CA of the longer list is
    // returned twice, once for each match. The maps are temporaries, but the returned pointers
    // refer to longRes and shortRes and stay valid.
    reorderAtomList({{1, listOf(longRes, {0, 1, 2, 3, 4})}}, {{1, listOf(shortRes, {1, 0, 1})}},
                    outA, outB);
    EXPECT_EQ(names(outA), "N CA CA ");
    EXPECT_EQ(names(outB), "N CA CA ");
    EXPECT_EQ(outA[0]->mChainId[0], 'B');
}
