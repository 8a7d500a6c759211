#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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
    fe.mPosition.x = -1000.0;
    // A coordinate of -1000 needs nine characters and shifts the rest right.
    EXPECT_EQ(lineOf(fe),
              "ATOM      7  FE  HEM A  12    -1000.000  -2.250  30.125  1.00 23.50          Fe\n");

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
