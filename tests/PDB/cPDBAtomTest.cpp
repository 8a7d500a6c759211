#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "PDB/cPDBAtom.h"
#include "PDBTestSupport.h"

using pdbtest::makeAtom;

namespace {

std::string lineOf(cPDBAtom& atom) {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    const int count = atom.toFile(f);
    std::fclose(f);
    std::string line(text, size);
    std::free(text);
    EXPECT_EQ(count, static_cast<int>(line.size()));
    return line;
}

cPDBAtom sampleAtom() {
    cPDBAtom a = makeAtom("CA", "GLY", 12, 'A', 1.5, -2.25, 30.125);
    a.mSerial = 7;
    std::strcpy(a.mAltLoc, " ");
    std::strcpy(a.mInsertionCode, " ");
    std::strcpy(a.mElement, "C");
    a.mOccupancy = 1.0f;
    a.mTempFactor = 23.5f;
    return a;
}

}  // namespace

TEST(cPDBAtom, ResidueTablesHaveTheirRows) {
    cPDBAtom::initMaps();
    cPDBAtom::initResCodes();
    cPDBAtom::initMaps();  // a second call changes nothing
    EXPECT_EQ(cPDBAtom::mResType.size(), 45u);
    EXPECT_EQ(cPDBAtom::resCode.size(), 22u);
    struct Case {
        char const* name;
        int type;
    } cases[] = {{" DA ", 25}, {"   ", 0},  {"TRP", 18}, {"\tHSE\n", 9}, {"MSE", 21}, {"ACE", 22},
                 {"ZN", 26},   {"SOL", 24}, {"SEC", 0},  {"", 0},        {"XYZ", 0}};
    for (auto const& c : cases) EXPECT_EQ(cPDBAtom::findResType(c.name), c.type) << c.name;
}

TEST(cPDBAtom, Predicates) {
    struct Case {
        char const* name;
        char const* residue;
        bool isCA, backbone;
    } cases[] = {
        {"CA", "GLY", true, true},   {"CA", "CA", false, false},   {"OT1", "ALA", false, true},
        {"OT2", "ALA", false, true}, {"OT", "ALA", false, true},   {"OXT", "ALA", false, false},
        {"HA", "ALA", false, true},  {"HA2", "GLY", false, false}, {"H1", "ALA", false, false},
        {"N", "DA", false, true},    {"HN", "SER", false, true},   {"CB", "ALA", false, false},
    };
    for (auto const& c : cases) {
        cPDBAtom a = makeAtom(c.name, c.residue, 1, 'A', 0, 0, 0);
        EXPECT_EQ(a.isCA(), c.isCA) << c.name << " " << c.residue;
        EXPECT_EQ(a.isBackbone(), c.backbone) << c.name << " " << c.residue;
        EXPECT_EQ(a.isSidechain(), !c.backbone);
    }
}

TEST(cPDBAtom, HydrogenIsElementHOrDOnly) {
    struct Case {
        char const* element;
        bool hydrogen;
    } cases[] = {{"H", true},   {"D", true},   {"Hg", false}, {"He", false},
                 {"Ho", false}, {"Hf", false}, {"C", false},  {"", false}};
    for (auto const& c : cases) {
        cPDBAtom a = makeAtom("X", "ALA", 1, 'A', 0, 0, 0);
        std::strcpy(a.mElement, c.element);
        EXPECT_EQ(a.isHydrogen(), c.hydrogen) << c.element;
    }
}

TEST(cPDBAtom, WaterAndResidueCodesUseTheUntrimmedName) {
    cPDBAtom water = makeAtom("O", "HOH", 1, 'W', 0, 0, 0);
    std::strcpy(water.mElement, "Os");
    EXPECT_TRUE(water.isWater());
    EXPECT_TRUE(water.isWaterOxygen());

    cPDBAtom dna = makeAtom("P", " DA", 1, 'A', 0, 0, 0);
    EXPECT_EQ(dna.mResidueType, 25);
    EXPECT_TRUE(dna.isNucleic());
    EXPECT_FALSE(dna.isWater());
    EXPECT_EQ(dna.getResCode(), 'x');

    EXPECT_EQ(makeAtom("CA", "MSE", 1, 'A', 0, 0, 0).getResCode(), 'x');
    EXPECT_EQ(makeAtom("CA", "HSE", 1, 'A', 0, 0, 0).getResCode(), 'H');
    cPDBAtom sec = makeAtom("CA", "SEC", 1, 'A', 0, 0, 0);
    EXPECT_EQ(sec.getResCode(), 'U');
    EXPECT_FALSE(sec.isAMINO());
    EXPECT_FALSE(sec.isCA());
}

TEST(cPDBAtom, CopiesKeepOrDropTypeAndSpareFloat) {
    cPDBAtom a = sampleAtom();
    a.mType = 5;
    a.mSpareFloat1 = 2.5f;
    a.mSpareInt1 = 3;
    a.mPqrRadius = 1.25f;
    cPDBAtom fromPointer(&a);
    EXPECT_EQ(fromPointer.mType, -1);
    EXPECT_EQ(fromPointer.mSpareFloat1, 0.0f);
    EXPECT_EQ(fromPointer.mSpareInt1, 3);
    EXPECT_EQ(fromPointer.mPqrRadius, 1.25f);
    EXPECT_STREQ(fromPointer.mAtomName, "CA");
    cPDBAtom assigned;
    assigned = a;
    EXPECT_EQ(assigned.mType, 5);
    EXPECT_EQ(assigned.mSpareFloat1, 2.5f);
    EXPECT_EQ(a.derived(), &a);
    EXPECT_EQ(cPDBAtom().mSpareFloat2, 1.0f);
}

TEST(cPDBAtom, AtomLinesInTheStandardColumns) {
    cPDBAtom a = sampleAtom();
    EXPECT_EQ(lineOf(a),
              "ATOM      7  CA  GLY A  12       1.500  -2.250  30.125  1.00 23.50           C\n");

    cPDBAtom h = sampleAtom();
    std::strcpy(h.mAtomName, "HD21");
    std::strcpy(h.mResidueName, "ASN");
    std::strcpy(h.mElement, "H");
    std::strcpy(h.mSegmentId, "PROA");
    std::strcpy(h.mAltLoc, "B");
    std::strcpy(h.mInsertionCode, "C");
    EXPECT_EQ(lineOf(h),
              "ATOM      7 HD21BASN A  12C      1.500  -2.250  30.125  1.00 23.50      PROA H\n");

    cPDBAtom fe = sampleAtom();
    std::strcpy(fe.mAtomName, "FE");
    std::strcpy(fe.mResidueName, "HEM");
    std::strcpy(fe.mElement, "Fe");
    fe.mPosition.x = -999.999;
    EXPECT_EQ(lineOf(fe),
              "ATOM      7  FE  HEM A  12    -999.999  -2.250  30.125  1.00 23.50          Fe\n");
    // A coordinate of -1000 needs nine characters: rather than a line with
    // its later columns shifted, nothing is written.
    fe.mPosition.x = -1000.0;
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    errno = 0;
    EXPECT_EQ(fe.toFile(f), -1);
    EXPECT_EQ(errno, ERANGE);
    std::fclose(f);
    EXPECT_EQ(size, 0u);
    std::free(text);

    // Unset one-character fields are blanks, never terminators inside the line.
    cPDBAtom bare;
    std::strcpy(bare.mAtomName, "N");
    std::strcpy(bare.mResidueName, "ALA");
    const std::string line = lineOf(bare);
    EXPECT_EQ(line,
              "ATOM      0  N   ALA     0       0.000   0.000   0.000  0.00  0.00            \n");
    EXPECT_EQ(std::strlen(line.c_str()), line.size());
}

TEST(cPDBAtom, StreamTextFormatsStringsAndFixesTheChain) {
    cPDBAtom a = sampleAtom();
    std::strcpy(a.mChainId, "");
    std::strcpy(a.mAltLoc, "");
    std::strcpy(a.mSegmentId, "S1");
    std::ostringstream out;
    out << &a;
    EXPECT_STREQ(a.mChainId, " ");
    EXPECT_EQ(out.str(),
              "ATOM      7  CA GLY    12       1.500  -2.250  30.125  1.00 23.50        S1   C ");
}

namespace {

// The typing tables are class-wide and never emptied by the library: every
// typing test starts from empty tables and fills them in a given order
// ('1': the 20-type scheme, '2': the 41-type scheme).
void typingTablesFilledBy(std::string const& schemes) {
    cPDBAtom::mResName.clear();
    cPDBAtom::mName.clear();
    cPDBAtom::mNameTerm.clear();
    for (char scheme : schemes)
        scheme == '1' ? cPDBAtom::initAtomTypesITScore() : cPDBAtom::initAtomTypesVersion2();
}

std::map<int, int> keysPerType(std::map<std::string, int> const& table) {
    std::map<int, int> count;
    for (auto const& row : table) ++count[row.second];
    return count;
}

std::set<std::string> keysOf(std::map<std::string, int> const& table) {
    std::set<std::string> keys;
    for (auto const& row : table) keys.insert(row.first);
    return keys;
}

}  // namespace

TEST(cPDBAtom, TypingSchemesHoldTheirRows) {
    using KeysPerType = std::map<int, int>;
    using Table = std::map<std::string, int>;
    typingTablesFilledBy("1");
    EXPECT_EQ(cPDBAtom::mResName.size(), 100u);
    EXPECT_EQ(keysPerType(cPDBAtom::mResName),
              (KeysPerType{{0, 6},  {1, 1},  {2, 2},  {3, 1},  {4, 2},  {5, 23}, {6, 34},
                           {8, 9},  {10, 2}, {11, 3}, {12, 2}, {13, 1}, {14, 1}, {15, 1},
                           {16, 2}, {17, 3}, {18, 4}, {19, 1}, {20, 2}}));
    EXPECT_EQ(cPDBAtom::mName, (Table{{"C", 3}, {"CA", 7}, {"N", 9}, {"O", 15}}));
    EXPECT_EQ(cPDBAtom::mNameTerm,
              (Table{{"C", 2}, {"CA", 7}, {"N", 10}, {"O", 18}, {"OXT", 18}, {"OT2", 18}}));
    const std::set<std::string> firstKeys = keysOf(cPDBAtom::mResName);

    typingTablesFilledBy("2");
    EXPECT_EQ(cPDBAtom::mResName.size(), 101u);
    EXPECT_EQ(keysPerType(cPDBAtom::mResName),
              (KeysPerType{{0, 6},  {1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},   {6, 1},
                           {7, 1},  {8, 3},  {9, 6},  {10, 8}, {11, 6}, {12, 17}, {13, 10},
                           {14, 4}, {15, 2}, {16, 1}, {18, 1}, {19, 2}, {20, 2},  {21, 1},
                           {22, 3}, {24, 1}, {25, 1}, {27, 2}, {28, 1}, {29, 2},  {30, 1},
                           {31, 1}, {32, 1}, {33, 1}, {34, 1}, {35, 2}, {36, 1},  {37, 2},
                           {38, 2}, {40, 1}, {41, 2}}));
    EXPECT_EQ(cPDBAtom::mName, (Table{{"C", 5}, {"CA", 17}, {"N", 23}, {"O", 32}}));
    EXPECT_EQ(cPDBAtom::mNameTerm,
              (Table{{"C", 4}, {"CA", 17}, {"N", 26}, {"O", 39}, {"OXT", 39}, {"OT2", 39}}));
    // The finer scheme splits the types of the same keys, plus one.
    std::set<std::string> secondKeys = keysOf(cPDBAtom::mResName);
    EXPECT_EQ(secondKeys.erase("GLYCA"), 1u);
    EXPECT_EQ(secondKeys, firstKeys);
}

TEST(cPDBAtom, SetTypeLooksUpResidueThenBackboneNames) {
    struct Case {
        char const* schemes;
        char const* residue;
        char const* atom;
        bool isTerminal, useBackboneNames;
        int type;
    } cases[] = {
        {"", "ARG", "CZ", false, true, -1},  // tables not filled
        {"1", "ARG", "CZ", false, false, 1},
        {"1", "ARG", "CZ", true, true, 1},
        {"1", "GLY", "CA", false, true, 7},
        {"1", "GLY", "CA", false, false, -1},
        {"1", "ALA", "N", false, true, 9},
        {"1", "ALA", "N", true, true, 10},
        {"1", "ALA", "OXT", true, true, 18},
        {"1", "ALA", "OXT", false, true, -1},
        {"1", "HOH", "O", false, false, 0},
        {"1", "TIP", "OH2", false, false, 0},
        {"1", "ACE", "CH3", false, false, 6},
        {"1", "ALA ", "CB", false, true, -1},  // names are used as passed
        {"1", "ALA", " CB", false, true, -1},
        {"1", " DA", "C", false, false, -1},
        {"2", "GLY", "CA", false, false, 18},
        {"2", "ALA", "CA", false, true, 17},
        {"2", "ALA", "CA", true, true, 17},
        {"2", "ALA", "OXT", true, true, 39},
        {"2", "ALA", "OXT", false, true, -1},
        {"2", "ALA", "C", false, true, 5},
        {"2", "ALA", "C", true, true, 4},
        {"2", "ACE", "CH3", false, false, 4},
        {"2", "MSE", "SE", false, false, 41},
        // A scheme over the other keeps the one key it does not write.
        {"21", "GLY", "CA", false, false, 18},
        {"21", "ACE", "CH3", false, false, 6},
        {"21", "ALA", "CA", false, true, 7},
        {"12", "GLY", "CA", false, false, 18},
        {"12", "ACE", "CH3", false, false, 4},
    };
    for (auto const& c : cases) {
        typingTablesFilledBy(c.schemes);
        cPDBAtom atom;
        atom.mType = 99;
        atom.setType(c.residue, c.atom, c.isTerminal, c.useBackboneNames);
        EXPECT_EQ(atom.mType, c.type) << "schemes '" << c.schemes << "' " << c.residue << c.atom
                                      << " terminal " << c.isTerminal << " backbone "
                                      << c.useBackboneNames;
    }
    typingTablesFilledBy("");
}
