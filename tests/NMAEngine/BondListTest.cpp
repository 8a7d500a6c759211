/*
 * Checks which atom pairs BondList takes as bonded, the rest lengths and angles it records, and
 * the energies and broken bonds it reports as atoms move. A list is built from atoms whose index
 * is their place, and the positions at that moment become its rest state. updateAtomPosition then
 * refreshes lengths, angles and energies, so it has to run before energies and breaks are read.
 * The last tests run printBondBreak, which moves the atoms along each mode of a NormalModeEngine
 * and writes one text file per mode, and read those files back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "IO/ScratchFiles.h"
#include "Mechanics/System.h"
#include "NMAEngine/BondList.h"
#include "NMAEngine/NormalModeEngine.h"
#include "PDB/AtomListConversions.h"
#include "PDB/PDBTestSupport.h"
#include "PDB/StructureLoader.h"
#include "PDB/cAtomGrid.h"

using pdbtest::makeAtom;

namespace {

// An atom of residue `seq` of chain A with its element and radius.
cPDBAtom element(char const* name, char const* residue, int seq, char const* symbol, float radius,
                 cVector3 const& position = cVector3(0.0)) {
    cPDBAtom a = makeAtom(name, residue, seq, 'A', position.x, position.y, position.z);
    std::strcpy(a.mElement, symbol);
    a.mRadius = radius;
    return a;
}
cPDBAtom carbon(char const* name, int seq, cVector3 const& position = cVector3(0.0)) {
    return element(name, "ALA", seq, "C", 1.7f, position);
}

// The squared maximum length of the distance rule, radii summed as floats.
double reachSquared(float radiusA, float radiusB) {
    const double reach = 0.6 * (radiusA + radiusB);
    return reach * reach;
}

// Atoms with their places as indices, as the structure reader numbers them.
void numberAtoms(std::vector<cPDBAtom>& atoms) {
    for (std::size_t i = 0; i < atoms.size(); ++i) atoms[i].mIndex = static_cast<int>(i);
}

std::vector<std::string> readLines(std::string const& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The file that printBondBreak writes for mode `mode` under the prefix
// pdbtest::tempPath(name), removed at exit like the prefix.
std::string sweepFile(std::string const& name, unsigned int mode) {
    // Modes count from 0 in the code and from 1 in file names, so mode 0 is in _mode_1.dat.
    return pdbtest::tempPath(name + "_mode_" + std::to_string(mode + 1) + ".dat");
}

std::vector<double> numbersOf(std::string const& line) {
    std::istringstream in(line);
    std::vector<double> numbers;
    // Reading stops at the first word that is no number, so stray text shows as a wrong count.
    for (double v; in >> v;) numbers.push_back(v);
    return numbers;
}

}  // namespace

TEST(BondList, BondRulesDecideInTheirOrder) {
    const float kC = 1.7f, kH = 1.2f, kO = 1.52f, kN = 1.55f, kS = 1.8f;
    struct Case {
        char const* what;
        cPDBAtom a, b;
        double distance;
        double maxLengthSquared;  // 0: not bonded
    };
    auto water = [&](int seq) { return element("O", "HOH", seq, "O", kO); };
    // Location letters matter within a residue: A and B do not bond there, B and B do, and digits
    // are not taken as letters. A side chain at B bonds to an atom whose location was left unset
    // here, but the backbone N at B does not bond to the previous residue's C.
    auto withAltLoc = [](cPDBAtom atom, char const* altLoc) {
        std::strcpy(atom.mAltLoc, altLoc);
        return atom;
    };
    // Codes A and B of one residue number bond, while a blank code and A do not.
    auto withInsertion = [](cPDBAtom atom, char const* code) {
        std::strcpy(atom.mInsertionCode, code);
        return atom;
    };
    auto inChain = [](cPDBAtom atom, char chain) {
        atom.mChainId[0] = chain;
        return atom;
    };
    // The radii would let carbon and hydrogen reach 0.6 * 2.9 = 1.74, yet the pair at 1.2 is
    // refused and the one at 1.05 kept. The stricter hydrogen limit decides whether a bond exists;
    // the returned maximum is still 1.74 squared.
    const cPDBAtom hydrogen = element("HB1", "ALA", 10, "H", kH);
    const cPDBAtom deuterium = element("DB1", "ALA", 10, "D", kH);
    // Two sulfurs at 2.0 lie within their reach of 0.6 * 3.6 = 2.16 and are refused all the same,
    // while sulfur and carbon bond.
    const cPDBAtom sulfur10 = element("SG", "CYS", 10, "S", kS);
    const cPDBAtom sulfur11 = element("SG", "CYS", 11, "S", kS);
    // Two water oxygens at 1.0 fall under the water rule with its limit of 1.1, squared 1.21. At
    // 1.2 they pass on to the distance rule, which wants residue numbers at most one apart: 100
    // and 101 bond with reach 0.6 * 3.04 = 1.824, 100 and 105 do not. Carbons reach 2.04, so 2.0
    // bonds and 2.1 does not.
    const Case cases[] = {
        {"water oxygens at 1.0", water(100), water(300), 1.0, 1.21},
        {"water oxygens at 1.2 of neighbouring numbers", water(100), water(101), 1.2,
         reachSquared(kO, kO)},
        {"water oxygens at 1.2 of distant numbers", water(100), water(105), 1.2, 0.0},
        {"water and protein atom", water(10), carbon("CB", 10), 1.0, 0.0},
        {"different chains", carbon("C", 10), inChain(carbon("CA", 11), 'B'), 1.5, 0.0},
        {"carbons of residues 10 and 11 at 2.0", carbon("CB", 10), carbon("CA", 11), 2.0,
         reachSquared(kC, kC)},
        {"carbons of residues 10 and 11 at 2.1", carbon("CB", 10), carbon("CA", 11), 2.1, 0.0},
        {"carbon and hydrogen at 1.05", carbon("CB", 10), hydrogen, 1.05, reachSquared(kC, kH)},
        {"carbon and hydrogen at 1.2", carbon("CB", 10), hydrogen, 1.2, 0.0},
        {"two hydrogens", hydrogen, hydrogen, 0.8, 0.0},
        {"two deuteriums", deuterium, deuterium, 0.8, 0.0},
        {"residues 10 and 12", carbon("C", 10), carbon("CA", 12), 1.5, 0.0},
        {"closer than 0.1", carbon("CB", 10), carbon("CG", 10), 0.05, 0.0},
        {"disulfide", sulfur10, sulfur11, 2.0, 0.0},
        {"sulfur and carbon", sulfur10, carbon("CB", 10), 1.8, reachSquared(kS, kC)},
        {"backbone of a second location", carbon("C", 10),
         withAltLoc(element("N", "ALA", 11, "N", kN), "B"), 1.33, 0.0},
        {"backbone of the first location", carbon("C", 10),
         withAltLoc(element("N", "ALA", 11, "N", kN), "A"), 1.33, reachSquared(kC, kN)},
        {"side chain of a second location", carbon("CA", 10), withAltLoc(carbon("CB", 10), "B"),
         1.53, reachSquared(kC, kC)},
        {"two locations of one residue", withAltLoc(carbon("CB", 10), "A"),
         withAltLoc(carbon("CG", 10), "B"), 1.53, 0.0},
        {"one location of one residue", withAltLoc(carbon("CB", 10), "B"),
         withAltLoc(carbon("CG", 10), "B"), 1.53, reachSquared(kC, kC)},
        {"digits are no locations", withAltLoc(carbon("CB", 10), "1"),
         withAltLoc(carbon("CG", 10), "2"), 1.53, reachSquared(kC, kC)},
        {"insertion codes A and B", withInsertion(carbon("C", 10), "A"),
         withInsertion(carbon("CA", 10), "B"), 1.5, reachSquared(kC, kC)},
        {"insertion codes blank and A", withInsertion(carbon("C", 10), " "),
         withInsertion(carbon("CA", 10), "A"), 1.5, 0.0},
    };
    for (Case const& c : cases) {
        const double d2 = c.distance * c.distance;
        EXPECT_EQ(BondList::checkForCovalentBond(c.a, c.b, d2), c.maxLengthSquared) << c.what;
        EXPECT_EQ(BondList::checkForCovalentBond(c.b, c.a, d2), c.maxLengthSquared) << c.what;
    }
    // Holds the helper itself to a hand value, (0.6 * 3.4)^2 = 2.04^2, since the table takes its
    // limits from it.
    EXPECT_NEAR(reachSquared(kC, kC), 4.1616, 1e-6);
}

TEST(BondList, AnglesOnceWithTheirRestValues) {
    // A carbon (index 1) with three tetrahedral neighbours, one of which
    // carries a fourth carbon at a right angle.
    const double bond = 1.53;
    // The three directions have pairwise dot products of -1/3, the tetrahedral angle, and side is
    // at right angles to d1. Neighbours of the centre then lie 1.53 * sqrt(8/3), about 2.50,
    // apart, beyond the reach of 2.04, so they do not bond to each other.
    const cVector3 d1 = cVector3(1, 1, 1) / std::sqrt(3.0);
    const cVector3 d2 = cVector3(1, -1, -1) / std::sqrt(3.0);
    const cVector3 d3 = cVector3(-1, 1, -1) / std::sqrt(3.0);
    const cVector3 side = cVector3(1, -1, 0) / std::sqrt(2.0);
    std::vector<cPDBAtom> atoms = {carbon("C1", 1, d1 * bond), carbon("C0", 1, cVector3(0.0)),
                                   carbon("C2", 1, d2 * bond), carbon("C3", 1, d3 * bond),
                                   carbon("C4", 1, d1 * bond + side * bond)};
    numberAtoms(atoms);
    BondList list(atoms, 5.0);

    std::set<std::tuple<int, int, int>> bonds;
    for (BondedPair const& b : list.mBonds) {
        EXPECT_LT(b.mFirst, b.mSecond);
        EXPECT_NEAR(b.mRestLength, bond, 1e-12);
        EXPECT_EQ(b.mCurrentLength, b.mRestLength);
        EXPECT_EQ(b.mMaxLengthSquared, reachSquared(1.7f, 1.7f));
        bonds.insert({b.mFirst, b.mSecond, 0});
    }
    EXPECT_EQ(bonds,
              (std::set<std::tuple<int, int, int>>{{0, 1, 0}, {1, 2, 0}, {1, 3, 0}, {0, 4, 0}}));

    const double tetrahedral = std::acos(-1.0 / 3.0);
    std::set<std::tuple<int, int, int>> angles;
    for (BondedAngle const& a : list.mAngles) {
        angles.insert({a.mFirst, a.mVertex, a.mSecond});
        EXPECT_NEAR(a.mRestAngle, a.mVertex == 1 ? tetrahedral : M_PI / 2, 1e-12);
    }
    // Three bonds at atom 1 give three angles and two at atom 0 give one. The size is checked
    // apart from the set, which would hide a repeat.
    EXPECT_EQ(list.mAngles.size(), 4u);
    EXPECT_EQ(angles,
              (std::set<std::tuple<int, int, int>>{{0, 1, 2}, {0, 1, 3}, {2, 1, 3}, {1, 0, 4}}));

    // The pair list of a cell grid gives the same bonds and no angles.
    cAtomGrid grid;
    ASSERT_TRUE(grid.initPointer(atoms.data(), 5, nullptr, 5.0));
    cPDBAtom::cNeighbourList pairs;
    grid.constructNeighbourList(atoms.data(), 5, &pairs);
    BondList fromPairs(pairs);
    // The grid lists each pair in both orders, yet each bond is kept once.
    EXPECT_EQ(fromPairs.mBonds.size(), 4u);
    EXPECT_TRUE(fromPairs.mAngles.empty());
}

TEST(BondList, WaterWithHydrogensHasOneAngleAndNoSelfBonds) {
    const double oh = 0.9572, hoh = 104.52 * M_PI / 180.0;
    std::vector<cPDBAtom> atoms = {
        element("O", "HOH", 1, "O", 1.52f), element("H1", "HOH", 1, "H", 1.2f, cVector3(oh, 0, 0)),
        element("H2", "HOH", 1, "H", 1.2f, cVector3(oh * std::cos(hoh), oh * std::sin(hoh), 0))};
    numberAtoms(atoms);
    BondList list(atoms, 3.0);
    // The hydrogens lie about 1.51 apart and do not bond to each other, which leaves one vertex,
    // the oxygen.
    ASSERT_EQ(list.mBonds.size(), 2u);
    for (BondedPair const& b : list.mBonds) EXPECT_EQ(b.mMaxLengthSquared, 1.21);
    ASSERT_EQ(list.mAngles.size(), 1u);
    EXPECT_EQ(list.mAngles[0].mVertex, 0);
    EXPECT_NEAR(list.mAngles[0].mRestAngle, hoh, 1e-12);
    // Exact zeros require the rest values and the current ones to come from the same arithmetic.
    list.updateAtomPosition(atoms);
    EXPECT_EQ(list.mAngleEnergy, 0.0);
    EXPECT_EQ(list.mBondEnergy, 0.0);
}

TEST(BondList, NearlyStraightTripleHasAnAngleOfPi) {
    const cVector3 a(0.1, 0.1, 0.1), vertex(0.0), b = a * -2.3;
    const double raw = (a | b) / a.norm() / b.norm();
    ASSERT_LT(raw, -1.0);  // rounding carries the cosine past -1
    // acos of a value below -1 is NaN, so computeAngle has to limit the cosine before it takes the
    // angle.
    EXPECT_EQ(BondList::computeAngle(a, vertex, b), M_PI);
}

TEST(BondList, EnergiesAndBrokenBondsFollowTheAtoms) {
    // The angle at C2 is 180 - 60 = 120 degrees, 2 pi / 3. C1 and C3 are then 1.53 * sqrt(3),
    // about 2.65, apart and do not bond, so the chain has two bonds and one angle.
    const cVector3 c1(0.0), c2(1.53, 0, 0),
        c3(1.53 + 1.53 * std::cos(M_PI / 3), 1.53 * std::sin(M_PI / 3), 0);
    std::vector<cPDBAtom> atoms = {carbon("C1", 1, c1), carbon("C2", 1, c2), carbon("C3", 1, c3)};
    numberAtoms(atoms);
    BondList list(atoms, 4.0);
    ASSERT_EQ(list.mBonds.size(), 2u);
    ASSERT_EQ(list.mAngles.size(), 1u);
    EXPECT_EQ(list.mParams.mBondStiffness, 10.0);
    EXPECT_EQ(list.mParams.mAngleStiffness, 1.0);

    list.updateAtomPosition(atoms);
    EXPECT_EQ(list.mBondEnergy, 0.0);
    EXPECT_EQ(list.mAngleEnergy, 0.0);
    EXPECT_FALSE(list.hasBrokenBonds());
    EXPECT_EQ(list.getBrokenBondSeverity(), std::vector<double>(2, 0.0));

    // C3 pulled 1 angstrom further along its bond: that bond alone breaks,
    // the angle stays.
    const cVector3 along = (c3 - c2).normalizedVersion();
    std::vector<std::array<double, 3>> positions = pdbAtoms2Positions(atoms);
    const cVector3 pulled = c3 + along;
    positions[2] = {pulled.x, pulled.y, pulled.z};
    list.updateAtomPosition(positions);
    EXPECT_TRUE(list.hasBrokenBonds());
    EXPECT_EQ(list.getBrokenBondCount(), 1u);
    // The energy is stiffness times the squared stretch without a half: 10 * 1^2 = 10.
    EXPECT_NEAR(list.mBondEnergy, 10.0, 1e-12);
    EXPECT_NEAR(list.mAngleEnergy, 0.0, 1e-24);
    std::vector<double> severity;
    list.getBrokenBondSeverity(severity);
    ASSERT_EQ(severity.size(), 2u);
    // The order of the bonds is not assumed; the pulled one is that whose second atom is C3.
    const int pulledBond = list.mBonds[0].mSecond == 2 ? 0 : 1;
    // Severity is the length past the allowed maximum, 2.53 - 2.04 = 0.49, and not past the rest
    // length.
    EXPECT_NEAR(severity[pulledBond], 2.53 - std::sqrt(reachSquared(1.7f, 1.7f)), 1e-12);
    EXPECT_EQ(severity[1 - pulledBond], 0.0);

    // C3 swung about C2 to a right angle: no bond stretches, the angle
    // energy is the squared change of angle.
    const cVector3 swung = c2 + cVector3(0, 1.53, 0);
    // This replaces the pulled position, so the earlier break must not linger in the list.
    positions[2] = {swung.x, swung.y, swung.z};
    list.updateAtomPosition(positions);
    EXPECT_FALSE(list.hasBrokenBonds());
    EXPECT_NEAR(list.mBondEnergy, 0.0, 1e-24);
    // 90 - 120 degrees is -pi / 6, so with stiffness 1 the energy is about 0.274.
    const double bend = M_PI / 2 - 2 * M_PI / 3;
    EXPECT_NEAR(list.mAngleEnergy, bend * bend, 1e-12);
}

TEST(BondList, RefusesAtomsThatAreNotNumberedByPlace) {
    // Bonds name atoms by index and positions are looked up by it, so index and place must agree.
    std::vector<cPDBAtom> atoms = {carbon("CA", 1), carbon("CB", 1, cVector3(1.5, 0, 0))};
    EXPECT_THROW(BondList(atoms, 3.0), std::invalid_argument);  // both mIndex 0
    numberAtoms(atoms);
    // A cutoff of zero is refused, whereas an empty atom list is accepted and gives no bonds.
    EXPECT_THROW(BondList(atoms, 0.0), std::invalid_argument);
    std::vector<cPDBAtom> none;
    EXPECT_TRUE(BondList(none, 3.0).mBonds.empty());
}

namespace {

struct LoadedStructure {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    LoadedStructure() {
        loadFromPDB(pdbtest::dataPath("pdb1ake.pdb").c_str(), atoms, masses, blocks);
    }
};

}  // namespace

TEST(BondList, RealStructureIsAtRestAfterConstruction) {
    LoadedStructure s;
    BondList list(s.atoms, 3.0);
    // A protein is a tree of heavy atoms plus its rings: about one bond per
    // atom (a few more here, where conformers without location labels bond
    // to each other), every angle of the bond graph once.
    const std::size_t n = s.atoms.size();
    EXPECT_GT(list.mBonds.size(), n * 95 / 100);
    EXPECT_LT(list.mBonds.size(), n * 110 / 100);
    std::vector<std::size_t> degree(n, 0);
    for (BondedPair const& b : list.mBonds) {
        ++degree[b.mFirst];
        ++degree[b.mSecond];
        EXPECT_EQ(b.mCurrentLength, b.mRestLength);
        EXPECT_LT(b.mRestLength, 2.1);
    }
    std::size_t expectedAngles = 0;
    // A vertex with d bonds has d (d - 1) / 2 pairs of them: 4 bonds make 6 angles, 1 bond none.
    for (std::size_t d : degree)
        if (d > 1) expectedAngles += d * (d - 1) / 2;
    EXPECT_EQ(list.mAngles.size(), expectedAngles);
    for (BondedAngle const& a : list.mAngles) {
        EXPECT_LT(a.mFirst, a.mSecond);
        EXPECT_GE(a.mRestAngle, 0.0);
        EXPECT_LE(a.mRestAngle, M_PI);
    }

    list.updateAtomPosition(s.atoms);
    EXPECT_EQ(list.mBondEnergy, 0.0);
    EXPECT_EQ(list.mAngleEnergy, 0.0);
    EXPECT_FALSE(list.hasBrokenBonds());
    list.updateAtomPosition(pdbAtoms2Positions(s.atoms));
    EXPECT_EQ(list.mBondEnergy, 0.0);
    EXPECT_EQ(list.mAngleEnergy, 0.0);
}

TEST(BondList, ModeSweepWritesOneFileOfHundredLinesPerMode) {
    LoadedStructure s;
    auto system = std::make_shared<System const>(s.atoms, 10.0, 1.0, nullptr);
    NormalModeEngine engine(system, pdbAtoms2Positions(s.atoms), s.masses, s.blocks, 2, 300.0,
                            nullptr);
    ASSERT_EQ(engine.mNumModes, 2u);
    const std::string prefix = pdbtest::tempPath("sweep");
    // Amplitude 0 keeps the first mode at rest for its whole sweep; 1000 moves the second far
    // enough to break bonds.
    const std::vector<double> amplitudes = {0.0, 1000.0};
    ASSERT_TRUE(printBondBreak(amplitudes, engine, s.atoms, 3.0, prefix));

    unsigned int mostBroken = 0;
    for (unsigned int mode = 0; mode < 2; ++mode) {
        const std::string path = sweepFile("sweep", mode);
        const std::vector<std::string> lines = readLines(path);
        ASSERT_EQ(lines.size(), 100u) << path;
        for (int j = 0; j < 100; ++j) {
            // The columns are the amplitude, the number of broken bonds, the least, greatest and
            // mean severity, and two energies.
            const std::vector<double> v = numbersOf(lines[j]);
            ASSERT_EQ(v.size(), 7u) << lines[j];
            // 100 points cover one period from -pi to pi in 99 steps, so the first and last lines
            // are at rest up to rounding. This s hides the structure of the same name.
            const double s = std::sin(j * 2.0 * M_PI / 99.0 - M_PI);
            EXPECT_NEAR(v[0], amplitudes[mode] * s, 1e-5 * (1 + std::fabs(v[0])));
            EXPECT_LE(v[2], v[4]);  // minimum <= mean <= maximum
            EXPECT_LE(v[4], v[3]);
            EXPECT_EQ(v[1] > 0, v[3] > 0) << lines[j];
            mostBroken = std::max(mostBroken, static_cast<unsigned int>(v[1]));
            if (mode == 0 || j == 0 || j == 99) {
                // At rest: nothing broken, energies zero up to rounding.
                EXPECT_EQ(v[1], 0.0) << lines[j];
                EXPECT_LT(v[5], 1e-20);
                EXPECT_LT(v[6], 1e-20);
            }
        }
    }
    EXPECT_GT(mostBroken, 0u);
}

TEST(BondList, ModeSweepWithoutBondsWritesZeroSeverities) {
    // Residues 1 and 5 are too far apart in number and the atoms in space, so the list is empty.
    // Its least, greatest and mean severity have no bond to be taken from and must still be
    // written as 0.
    std::vector<cPDBAtom> atoms = {carbon("CA", 1), carbon("CA", 5, cVector3(10, 0, 0))};
    numberAtoms(atoms);
    // The engine is filled by hand, without a System: 6 rows for two atoms, one column per mode.
    NormalModeEngine engine(1u);
    engine.mModes = arma::ones<arma::Mat<double>>(6, 1);
    const std::string prefix = pdbtest::tempPath("nobonds");
    ASSERT_TRUE(printBondBreak({2.0}, engine, atoms, 3.0, prefix));
    const std::vector<std::string> lines = readLines(sweepFile("nobonds", 0));
    ASSERT_EQ(lines.size(), 100u);
    for (std::string const& line : lines) {
        const std::vector<double> v = numbersOf(line);
        ASSERT_EQ(v.size(), 7u);
        EXPECT_EQ(std::vector<double>(v.begin() + 1, v.end()), std::vector<double>(6, 0.0));
    }
    // One mode needs one amplitude, so an empty list is refused.
    EXPECT_THROW(printBondBreak({}, engine, atoms, 3.0, prefix), std::invalid_argument);
}

// A statistics file that cannot be opened or written completely is
// reported, and the other modes' sweeps are still written; the sweep then
// returns false.
TEST(BondList, ModeSweepReportsAFileItCannotWriteAndGoesOn) {
    std::vector<cPDBAtom> atoms = {carbon("CA", 1), carbon("CB", 1, cVector3(1.5, 0, 0))};
    numberAtoms(atoms);
    NormalModeEngine engine(3u);
    engine.mModes = arma::ones<arma::Mat<double>>(6, 3);
    struct Case {
        char const* name;
        std::function<void(std::string const& secondFile)> block;
        char const* error;  // the line for the second mode's file, after "Error: "
    };
    // A directory cannot be opened as an output file. /dev/full opens but fails when data reaches
    // it, so that error can show itself as late as the flush or close.
    const std::vector<Case> cases = {
        {"a directory in the way",
         [](std::string const& path) { std::filesystem::create_directory(path); },
         "could not open the bond statistics file "},
        {"a full disk",
         [](std::string const& path) { std::filesystem::create_symlink("/dev/full", path); },
         "could not write the bond statistics file "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "a full disk" && !std::filesystem::exists("/dev/full")) continue;
        ScratchDir dir;
        const std::string prefix = dir / "sweep";
        c.block(prefix + "_mode_2.dat");
        testing::internal::CaptureStderr();
        const bool written = printBondBreak({1.0, 1.0, 1.0}, engine, atoms, 3.0, prefix);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(written);
        // The whole of stderr is compared, so a report on mode 1 or 3 would fail too.
        EXPECT_EQ(err, "Error: " + std::string(c.error) + prefix + "_mode_2.dat\n");
        for (char const* mode : {"1", "3"})
            EXPECT_EQ(readLines(prefix + "_mode_" + mode + ".dat").size(), 100u) << mode;
    }

    // No file can be opened: each is reported.
    testing::internal::CaptureStderr();
    const bool written = printBondBreak({1.0, 1.0, 1.0}, engine, atoms, 3.0, "/nonexistent-directory/sweep");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(written);
    std::string expected;
    for (char const* mode : {"1", "2", "3"})
        expected += "Error: could not open the bond statistics file /nonexistent-directory/sweep_mode_" +
                    std::string(mode) + ".dat\n";
    EXPECT_EQ(err, expected);
}
