/*
 * Pins down how an atom record classifies itself, copies itself, prints itself and gets its type.
 * Atoms come from makeAtom or sampleAtom, and single fields are then overwritten to reach a
 * particular case. The residue and typing tables are static and shared by all atoms, so tests that
 * depend on them fill them first, and the typing tests also clear them. Fixed-column output is
 * captured in memory through lineOf and compared character by character.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "PDB/cPDBAtom.h"
#include "PDBTestSupport.h"

using pdbtest::makeAtom;

namespace {

// Collects what toFile writes in a memory stream. The text pointer and size are dependable only
// after a flush or close, hence fclose comes before the string is built, and the buffer belongs to
// the caller, who frees it. The string is built from the size rather than up to the first
// terminator, so a stray zero byte inside the line would stay visible. The returned count must
// equal the number of characters written.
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
    // Blanks, tabs and line ends around a name do not matter to the lookup, so "\tHSE\n" still
    // gives 9. Names without a row, the empty name and a name of blanks all give 0.
    struct Case {
        char const* name;
        int type;
    } cases[] = {{" DA ", 25}, {"   ", 0},  {"TRP", 18}, {"\tHSE\n", 9}, {"MSE", 21}, {"ACE", 22},
                 {"ZN", 26},   {"SOL", 24}, {"SEC", 0},  {"", 0},        {"XYZ", 0}};
    for (auto const& c : cases) EXPECT_EQ(cPDBAtom::findResType(c.name), c.type) << c.name;
}

TEST(cPDBAtom, Predicates) {
    // The residue counts as well as the atom name: CA in GLY is an alpha carbon, while CA in a
    // residue also named CA is neither that nor backbone. Names must match as a whole, so HA is
    // backbone and HA2 is not.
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
        // Sidechain is the plain complement of backbone, so an atom such as H1 or the CA of
        // residue CA counts as sidechain too.
        EXPECT_EQ(a.isSidechain(), !c.backbone);
    }
}

TEST(cPDBAtom, HydrogenIsElementHOrDOnly) {
    // The element is compared as a whole. Looking at the first letter alone would turn mercury,
    // helium, holmium and hafnium into hydrogens.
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

    // The leading blank does not hinder the type lookup, which gives 25 as findResType does for "
    // DA ". The one-letter code is a separate question, and 'x' is the answer for a name that has
    // none.
    cPDBAtom dna = makeAtom("P", " DA", 1, 'A', 0, 0, 0);
    EXPECT_EQ(dna.mResidueType, 25);
    EXPECT_TRUE(dna.isNucleic());
    EXPECT_FALSE(dna.isWater());
    EXPECT_EQ(dna.getResCode(), 'x');

    EXPECT_EQ(makeAtom("CA", "MSE", 1, 'A', 0, 0, 0).getResCode(), 'x');
    EXPECT_EQ(makeAtom("CA", "HSE", 1, 'A', 0, 0, 0).getResCode(), 'H');
    // SEC has a one-letter code but type 0 in the residue table, so a code does not imply that
    // isAMINO or isCA holds.
    cPDBAtom sec = makeAtom("CA", "SEC", 1, 'A', 0, 0, 0);
    EXPECT_EQ(sec.getResCode(), 'U');
    EXPECT_FALSE(sec.isAMINO());
    EXPECT_FALSE(sec.isCA());
}

TEST(cPDBAtom, CopiesKeepOrDropTypeAndSpareFloat) {
    cPDBAtom a = sampleAtom();
    // These values differ from what a fresh atom holds, so a field dropped in copying can be told
    // from one that was kept. Construction from a pointer resets mType to -1 and mSpareFloat1 to
    // 0, whereas assignment carries both over.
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
    // A four-character name starts one column to the left of where CA starts, which keeps the
    // alternate location B in its own column directly before the residue name. The insertion code
    // C likewise follows the residue number directly.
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
    // With three decimals -999.999 takes eight characters, the full width of a coordinate column,
    // so it is the lowest value that still fits. The two-letter element ends in the same column as
    // a one-letter one.
    fe.mPosition.x = -999.999;
    EXPECT_EQ(lineOf(fe),
              "ATOM      7  FE  HEM A  12    -999.999  -2.250  30.125  1.00 23.50          Fe\n");
    // A coordinate of -1000 needs nine characters: rather than a line with
    // its later columns shifted, nothing is written.
    fe.mPosition.x = -1000.0;
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    // Library calls do not reset errno on success, so it is cleared first. Otherwise a leftover
    // ERANGE could pass for the one expected from toFile.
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
    // strlen stops at the first zero byte, so equal lengths prove that the line has none inside.
    EXPECT_EQ(std::strlen(line.c_str()), line.size());
}

TEST(cPDBAtom, StreamTextFormatsStringsAndFixesTheChain) {
    cPDBAtom a = sampleAtom();
    // Streaming takes a pointer to a modifiable atom and writes to it: the empty chain becomes a
    // blank and stays so afterwards. An empty alternate location, in contrast, adds no character,
    // so the residue name and all that follows sit one column further left than in the toFile
    // line. The text ends with a blank and has no line end.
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
    // setType draws on these three static tables: one keyed by residue and atom, one for backbone
    // names, and one for backbone names at a chain end.
    cPDBAtom::mResName.clear();
    cPDBAtom::mName.clear();
    cPDBAtom::mNameTerm.clear();
    // The order matters, because a scheme loaded later overwrites the keys it shares with an
    // earlier one. An empty string loads nothing, which is how the typing tests leave the tables
    // empty when they finish.
    for (char scheme : schemes)
        scheme == '1' ? cPDBAtom::initAtomTypesITScore() : cPDBAtom::initAtomTypesVersion2();
}

}  // namespace

// Every residue row of both schemes, looked up with the residue and the atom
// name apart: (residue, atom, type in the 20-type scheme, type in the 41-type
// scheme), -1 where the scheme has no such row.  The types that only backbone
// atoms get (7 and 9; 17, 23, 26 and 39) are those of the backbone tables.
TEST(cPDBAtom, TypingSchemesHoldTheirRows) {
    struct Row {
        char const* residue;
        char const* atom;
        int first, second;
    };
    const Row rows[] = {
        {"ACE", "C", 3, 5}, {"ACE", "CH3", 6, 4}, {"ACE", "O", 15, 32},
        {"ALA", "CB", 6, 12},
        {"ARG", "CB", 6, 12}, {"ARG", "CD", 8, 21}, {"ARG", "CG", 6, 13}, {"ARG", "CZ", 1, 1},
        {"ARG", "NE", 13, 30}, {"ARG", "NH1", 12, 29}, {"ARG", "NH2", 12, 29},
        {"ASN", "CB", 6, 12}, {"ASN", "CG", 4, 6}, {"ASN", "ND2", 10, 24}, {"ASN", "OD1", 16, 33},
        {"ASP", "CB", 6, 12}, {"ASP", "CG", 2, 2}, {"ASP", "OD1", 18, 37}, {"ASP", "OD2", 18, 37},
        {"CYS", "CB", 8, 19}, {"CYS", "SG", 19, 40},
        {"GLN", "CB", 6, 12}, {"GLN", "CD", 4, 7}, {"GLN", "CG", 6, 13}, {"GLN", "NE2", 10, 25},
        {"GLN", "OE1", 16, 34},
        {"GLU", "CB", 6, 12}, {"GLU", "CD", 2, 3}, {"GLU", "CG", 6, 13}, {"GLU", "OE1", 18, 38},
        {"GLU", "OE2", 18, 38},
        {"GLY", "CA", -1, 18},
        {"H2O", "O", 0, 0},
        {"HIS", "CB", 6, 12}, {"HIS", "CD2", 5, 8}, {"HIS", "CE1", 5, 8}, {"HIS", "CG", 5, 8},
        {"HIS", "ND1", 11, 27}, {"HIS", "NE2", 11, 27},
        {"HOH", "O", 0, 0},
        {"ILE", "CB", 6, 12}, {"ILE", "CD1", 6, 14}, {"ILE", "CG1", 6, 13}, {"ILE", "CG2", 6, 13},
        {"LEU", "CB", 6, 12}, {"LEU", "CD1", 6, 14}, {"LEU", "CD2", 6, 14}, {"LEU", "CG", 6, 13},
        {"LYS", "CB", 6, 12}, {"LYS", "CD", 6, 14}, {"LYS", "CE", 8, 22}, {"LYS", "CG", 6, 13},
        {"LYS", "NZ", 14, 31},
        {"MET", "CB", 6, 12}, {"MET", "CE", 8, 22}, {"MET", "CG", 8, 20}, {"MET", "SD", 20, 41},
        {"MSE", "CB", 6, 12}, {"MSE", "CE", 8, 22}, {"MSE", "CG", 8, 20}, {"MSE", "SE", 20, 41},
        {"PHE", "CB", 6, 12}, {"PHE", "CD1", 5, 9}, {"PHE", "CD2", 5, 9}, {"PHE", "CE1", 5, 9},
        {"PHE", "CE2", 5, 9}, {"PHE", "CG", 5, 9}, {"PHE", "CZ", 5, 9},
        {"PRO", "CB", 6, 15}, {"PRO", "CD", 8, 16}, {"PRO", "CG", 6, 15},
        {"SER", "CB", 6, 12}, {"SER", "OG", 17, 35},
        {"SOL", "O", 0, 0},
        {"THR", "CB", 8, 19}, {"THR", "CG2", 6, 13}, {"THR", "OG1", 17, 35},
        {"TIP", "O", 0, 0}, {"TIP", "OH2", 0, 0},
        {"TRP", "CB", 6, 12}, {"TRP", "CD1", 5, 10}, {"TRP", "CD2", 5, 10}, {"TRP", "CE2", 5, 10},
        {"TRP", "CE3", 5, 10}, {"TRP", "CG", 5, 10}, {"TRP", "CH2", 5, 10}, {"TRP", "CZ2", 5, 10},
        {"TRP", "CZ3", 5, 10}, {"TRP", "NE1", 11, 28},
        {"TYR", "CB", 6, 12}, {"TYR", "CD1", 5, 11}, {"TYR", "CD2", 5, 11}, {"TYR", "CE1", 5, 11},
        {"TYR", "CE2", 5, 11}, {"TYR", "CG", 5, 11}, {"TYR", "CZ", 5, 11}, {"TYR", "OH", 17, 36},
        {"VAL", "CB", 6, 12}, {"VAL", "CG1", 6, 13}, {"VAL", "CG2", 6, 13},
        {"WAT", "O", 0, 0},
    };
    for (char scheme : {'1', '2'}) {
        typingTablesFilledBy(std::string(1, scheme));
        std::size_t keys = 0;
        for (Row const& row : rows) {
            const int type = scheme == '1' ? row.first : row.second;
            cPDBAtom atom;
            // Both flags are false, so a missing residue row shows as -1 instead of being covered
            // by a backbone entry.
            atom.setType(row.residue, row.atom, false, false);
            EXPECT_EQ(atom.mType, type) << "scheme " << scheme << ": " << row.residue << " " << row.atom;
            // Water has type 0 and is a real row, hence the comparison with >= 0. The size check
            // below works because no residue and atom pair is listed twice: GLY CA, with -1, goes
            // uncounted in the 20-type scheme and counted in the other.
            if (type >= 0) ++keys;
        }
        // The scheme has no residue row beyond these.
        EXPECT_EQ(cPDBAtom::mResName.size(), keys) << "scheme " << scheme;
    }

    using Table = std::map<std::string, int>;
    typingTablesFilledBy("1");
    // Comparing whole maps also catches surplus keys. OXT and OT2 appear in the terminal table
    // alone, which is why the next test expects -1 for OXT inside a chain.
    EXPECT_EQ(cPDBAtom::mName, (Table{{"C", 3}, {"CA", 7}, {"N", 9}, {"O", 15}}));
    EXPECT_EQ(cPDBAtom::mNameTerm,
              (Table{{"C", 2}, {"CA", 7}, {"N", 10}, {"O", 18}, {"OXT", 18}, {"OT2", 18}}));
    typingTablesFilledBy("2");
    EXPECT_EQ(cPDBAtom::mName, (Table{{"C", 5}, {"CA", 17}, {"N", 23}, {"O", 32}}));
    EXPECT_EQ(cPDBAtom::mNameTerm,
              (Table{{"C", 4}, {"CA", 17}, {"N", 26}, {"O", 39}, {"OXT", 39}, {"OT2", 39}}));
    typingTablesFilledBy("");
}

TEST(cPDBAtom, SetTypeLooksUpResidueThenBackboneNames) {
    // A case gives the schemes in loading order, the arguments of setType and the expected type.
    // The residue row is tried first, so ARG CZ stays 1 even with both flags set. Where it is
    // missing, the backbone names decide if allowed: ALA N gives 9 inside a chain and 10 at its
    // end, and GLY CA under the first scheme gives 7 with them and -1 without.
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
        // The preset 99 shows that setType itself writes -1 on a miss rather than leaving the
        // earlier type in place.
        atom.mType = 99;
        atom.setType(c.residue, c.atom, c.isTerminal, c.useBackboneNames);
        EXPECT_EQ(atom.mType, c.type) << "schemes '" << c.schemes << "' " << c.residue << c.atom
                                      << " terminal " << c.isTerminal << " backbone "
                                      << c.useBackboneNames;
    }
    typingTablesFilledBy("");
}
