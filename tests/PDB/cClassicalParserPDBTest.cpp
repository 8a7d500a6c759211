/*
 * Checks the structure parser mainly through its two passes: readFile opens a path and counts
 * segments and atoms, the caller sizes its arrays from those counts, and parseFields then fills
 * them. The second pass leaves out hydrogens, waters and second alternate locations, so the number
 * of atoms kept is read from mNumAtoms afterwards. Other tests hand single records straight to the
 * line classifier, the field reader, the coordinate reader and the blank trimmers. The trajectory
 * tests use a second parseFields overload that fills one frame per call and carries a file
 * position from one call to the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "PDB/StructureFileError.h"
#include "PDB/cClassicalParserPDB.h"
#include "PDBTestSupport.h"

using pdbtest::atomLine;
using pdbtest::dataPath;
using pdbtest::writeTempFile;

namespace {

// What the two passes gave: nAtoms stays the count of the first pass, while atoms is cut to those
// kept. For the two-model fixture that is 19 against 14.
struct Loaded {
    int nSegments = 0;
    int nAtoms = 0;
    std::vector<cPDBAtom> atoms;
    std::vector<cPDBSegment> segments;
};

// Runs both passes in their required order on a parser owned by the test, so that its members can
// still be inspected after the call.
Loaded load(cClassicalParserPDB& parser, std::string const& path, int mode,
            bool polymerOnly = false) {
    Loaded l;
    parser.readFile(path, l.nSegments, l.nAtoms, mode);
    // The arrays must have their size before parseFields runs, because it receives bare pointers
    // and cannot grow them.
    l.atoms.resize(l.nAtoms);
    l.segments.resize(l.nSegments);
    parser.parseFields(l.segments.data(), l.atoms.data(), polymerOnly);
    // Entries beyond mNumAtoms were never filled; dropping them lets the tests check atoms.size()
    // as the number kept.
    l.atoms.resize(parser.mNumAtoms);
    return l;
}

// Fields of one atom line read through readPDBRecordFields.
cPDBAtom readLine(std::string const& line, int fileType = 0) {
    cClassicalParserPDB parser;
    // No file name is involved here, so the type that readFile would derive from the extension is
    // set by hand.
    parser.mFileType = fileType;
    cPDBAtom atom;
    // The length is passed along because the reader must not rely on a full 80-column line. A true
    // result means that the three coordinates were readable.
    EXPECT_TRUE(parser.readPDBRecordFields(line.c_str(), &atom, static_cast<int>(line.size())));
    return atom;
}

}  // namespace

// Walks one fixture through the whole chain: counts, filtering, element lookup, column parsing,
// segment bookkeeping and the sequence table. The atom checks depend on the ASSERT on the size,
// since they index up to 13.
TEST(cClassicalParserPDB, FirstModelOfTheFixture) {
    cClassicalParserPDB parser;
    Loaded l = load(parser, dataPath("fixture_two_models.pdb"), cClassicalParserPDB::eSplitAtTer);
    EXPECT_EQ(l.nAtoms, 19);
    EXPECT_EQ(l.nSegments, 2);
    // Reading stopped at the end of the first model, and the parser has noted that another one
    // follows.
    EXPECT_TRUE(parser.mMoreModels);
    EXPECT_EQ(parser.mFileType, 0);
    // The parser no longer holds the file once parseFields has returned.
    EXPECT_EQ(parser.mFile, nullptr);
    EXPECT_EQ(parser.mNumWaters, 1);  // the water hydrogen is not counted
    ASSERT_EQ(l.atoms.size(), 14u);

    // Hydrogens (with or without element columns), the B location and the
    // water are left out.
    const std::vector<int> serials = {1, 2, 3, 4, 6, 7, 9, 11, 12, 14, 17, 18, 19, 20};
    const std::vector<std::string> elements = {"N", "C", "C",  "O", "N", "C",  "C",
                                               "C", "O", "Zn", "N", "C", "Ca", "C"};
    for (std::size_t i = 0; i < l.atoms.size(); ++i) {
        EXPECT_EQ(l.atoms[i].mSerial, serials[i]);
        EXPECT_STREQ(l.atoms[i].mElement, elements[i].c_str()) << serials[i];
        // mIndex is the place in the compacted array, not the serial: serial 6 is the fifth atom
        // kept and has index 4. The segment index changes at 9, which matches mFirstAtom and
        // mNumAtoms of the second segment below.
        EXPECT_EQ(l.atoms[i].mIndex, static_cast<int>(i));
        EXPECT_EQ(l.atoms[i].mSegmentIndex, i < 9 ? 0 : 1);
    }
    EXPECT_FLOAT_EQ(l.atoms[9].mMass, 65.409f);
    EXPECT_FLOAT_EQ(l.atoms[9].mRadius, 1.39f);
    EXPECT_FLOAT_EQ(l.atoms[12].mMass, 40.078f);
    // A calcium ion and an alpha carbon have the same name once blanks are trimmed, so isCA cannot
    // go by mAtomName alone. The residue name keeps its leading blank, unlike the atom name.
    EXPECT_STREQ(l.atoms[12].mAtomName, "CA");
    EXPECT_STREQ(l.atoms[12].mResidueName, " CA");
    EXPECT_EQ(l.atoms[12].mResidueType, 26);
    EXPECT_FALSE(l.atoms[12].isCA());
    EXPECT_FLOAT_EQ(l.atoms[0].mMass, 14.0067f);
    EXPECT_STREQ(l.atoms[5].mAltLoc, "A");
    EXPECT_FLOAT_EQ(l.atoms[5].mOccupancy, 0.6f);

    // The short line: no occupancy, temperature factor or segment.
    EXPECT_EQ(l.atoms[7].mOccupancy, 0.0f);
    EXPECT_EQ(l.atoms[7].mTempFactor, 0.0f);
    EXPECT_STREQ(l.atoms[7].mSegmentId, "");
    EXPECT_STREQ(l.atoms[6].mSegmentId, "PROA");
    // Numbers that touch are read per column.
    EXPECT_DOUBLE_EQ(l.atoms[8].mPosition.x, static_cast<double>(1234.567f));
    // Coordinates are stored as doubles but have passed through float, so the expected value is
    // the widened float. The double -123.456 differs from it by more than EXPECT_DOUBLE_EQ
    // tolerates.
    EXPECT_DOUBLE_EQ(l.atoms[8].mPosition.y, static_cast<double>(-123.456f));
    EXPECT_FLOAT_EQ(l.atoms[8].mOccupancy, 1.0f);
    EXPECT_FLOAT_EQ(l.atoms[8].mTempFactor, 211.16f);

    EXPECT_EQ(l.segments[0].mFirstAtom, 0);
    EXPECT_EQ(l.segments[0].mNumAtoms, 9);
    EXPECT_EQ(l.segments[0].mFirstResidue, 1);
    EXPECT_EQ(l.segments[0].mLastResidue, 2);
    EXPECT_EQ(l.segments[0].mResidueCodes, (std::map<int, char>{{1, 'A'}, {2, 'V'}}));
    EXPECT_EQ(l.segments[1].mFirstAtom, 9);
    EXPECT_EQ(l.segments[1].mNumAtoms, 5);
    // First and last residue follow the order of the lines, not the size of the numbers: this
    // segment begins with residue 101 and ends with residue 2, so the first may be larger than the
    // last.
    EXPECT_EQ(l.segments[1].mFirstResidue, 101);
    EXPECT_EQ(l.segments[1].mLastResidue, 2);
    // The map is ordered by residue number whatever the file order. Residues 50 and 101 have the
    // code 'x', and the water's residue 201 gets no entry.
    EXPECT_EQ(l.segments[1].mResidueCodes,
              (std::map<int, char>{{1, 'G'}, {2, 'G'}, {50, 'x'}, {101, 'x'}}));

    // The missing-residue table and the chain runs.
    cSequence const& a = parser.mSequences.at('A');
    // Residue 0 of chain A comes from the missing-residue table, so it is the first of the
    // sequence although no atom carries it. Chain B starts at residue 1, which does have atoms.
    EXPECT_EQ(a.mMissing, std::list<int>{0});
    EXPECT_EQ(a.mFirst, 0);
    EXPECT_FALSE(a.mFirstPresent);
    EXPECT_EQ(a.mOffset, 1);
    cSequence const& b = parser.mSequences.at('B');
    EXPECT_EQ(b.mFirst, 1);
    EXPECT_TRUE(b.mFirstPresent);
}

// Cuts the same 14 atoms in three ways: 9 + 1 + 4 when a chain change also splits, 9 + 5 at TER
// alone, and 14 when neither does.
TEST(cClassicalParserPDB, SegmentModes) {
    struct Case {
        int mode;
        int segments;
        std::vector<int> sizes;
    } cases[] = {{cClassicalParserPDB::eSplitAtTerAndChain, 3, {9, 1, 4}},
                 {cClassicalParserPDB::eSplitAtTer, 2, {9, 5}},
                 {cClassicalParserPDB::eSplitAtEndmdl, 1, {14}}};
    for (auto const& c : cases) {
        cClassicalParserPDB parser;
        Loaded l = load(parser, dataPath("fixture_two_models.pdb"), c.mode);
        ASSERT_EQ(l.nSegments, c.segments) << c.mode;
        // The counting pass and the filling pass must agree on the number of segments. If the
        // second found more, it would write past the array that was sized from the first.
        ASSERT_EQ(parser.mNumSegments, c.segments) << c.mode;
        for (int s = 0; s < c.segments; ++s)
            EXPECT_EQ(l.segments[s].mNumAtoms, c.sizes[s]) << c.mode;
    }
    // Mode 0 opens the chain-B segment at its first atom line.
    cClassicalParserPDB parser;
    Loaded l =
        load(parser, dataPath("fixture_two_models.pdb"), cClassicalParserPDB::eSplitAtTerAndChain);
    EXPECT_EQ(l.segments[1].mFirstResidue, 101);
    EXPECT_EQ(l.segments[1].mLastResidue, 201);  // the left-out water still counts
    EXPECT_EQ(l.segments[2].mFirstResidue, 1);
}

// Segment counts at the edges. A leading TER opens no empty segment, so three TER lines around two
// atoms give 2. Without TER, mode 1 joins chains A and B while mode 0 parts them, and a file with
// no atom line still gives one segment.
TEST(cClassicalParserPDB, TerWithoutAtomsAndChainsWithoutTer) {
    const std::string a1 = atomLine("ATOM", 1, " CA ", ' ', "ALA", 'A', 1, 0, 0, 0);
    const std::string b1 = atomLine("ATOM", 2, " CA ", ' ', "ALA", 'B', 1, 4, 0, 0);
    struct Case {
        std::string text;
        int mode, segments;
    } cases[] = {{"TER\n" + a1 + "\nTER\n" + b1 + "\nTER\nEND\n", 1, 2},
                 {a1 + "\n" + b1 + "\nEND\n", 1, 1},
                 {a1 + "\n" + b1 + "\nEND\n", 0, 2},
                 {"ENDMDL\n", 2, 1}};
    for (auto const& c : cases) {
        cClassicalParserPDB parser;
        // Starting from -1 makes a count that readFile failed to set stand out.
        int nSegments = -1, nAtoms = -1;
        parser.readFile(writeTempFile("segments.pdb", c.text), nSegments, nAtoms, c.mode);
        EXPECT_EQ(nSegments, c.segments) << c.text;
        std::vector<cPDBSegment> segments(nSegments);
        std::vector<cPDBAtom> atoms(nAtoms);
        parser.parseFields(segments.data(), atoms.data(), false);
        EXPECT_EQ(parser.mNumSegments, c.segments) << c.text;
    }
}

// Where columns 77-78 are absent or blank, the element comes from the alignment of the name: " CA
// " is carbon, "CA  " is calcium. A name that starts in the first column may still have a
// one-letter element, as "CB  " gives C and "HG11" gives H, while "HG  " in residue " HG" is
// mercury. Digits and quotes are passed over, so "1HB " gives H and "'C1'" gives C. With no letter
// at all, as in "1234", the element is empty and the mass is 1.
TEST(cClassicalParserPDB, ElementFromColumnsOrFromTheNameAlignment) {
    struct Case {
        char const* name;
        char const* residue;
        char const* elementColumns;  // columns 77-78, or null for a line that ends at column 66
        char const* element;
        float mass;
    } cases[] = {
        {" CA ", "ALA", nullptr, "C", 12.0107f}, {"CA  ", " CA", nullptr, "Ca", 40.078f},
        {" CA ", "ALA", " C", "C", 12.0107f},    {"CA  ", " CA", "CA", "Ca", 40.078f},
        {"FE  ", "HEM", "fe", "Fe", 55.845f},    {"HG11", "VAL", nullptr, "H", 1.00794f},
        {"HG  ", " HG", nullptr, "Hg", 200.59f}, {"1HB ", "ALA", nullptr, "H", 1.00794f},
        {" OG1", "THR", nullptr, "O", 15.9994f}, {"CB  ", "ALA", nullptr, "C", 12.0107f},
        {" N  ", "ALA", "  ", "N", 14.0067f},    {"ZN  ", " ZN", "  ", "Zn", 65.409f},
        {"1234", "UNK", nullptr, "", 1.0f},      {" D  ", "ALA", nullptr, "D", 1.0f},
        {"'C1'", "  A", nullptr, "C", 12.0107f},
    };
    for (auto const& c : cases) {
        std::string line = atomLine("HETATM", 1, c.name, ' ', c.residue, 'A', 1, 0, 0, 0, 1, 0, "",
                                    c.elementColumns ? c.elementColumns : "");
        // Cutting after the temperature factor removes the element columns altogether, which is a
        // different case from columns that are present but blank.
        if (!c.elementColumns) line.resize(66);
        const std::string file = writeTempFile("element.pdb", line + "\n");
        cClassicalParserPDB parser;
        int nSegments, nAtoms;
        parser.readFile(file, nSegments, nAtoms, 1);
        std::vector<cPDBSegment> segments(nSegments);
        std::vector<cPDBAtom> atoms(nAtoms);
        parser.parseFields(segments.data(), atoms.data(), false);
        // parseFields drops hydrogen and deuterium, so no atom is left to inspect. The element is
        // then checked on the same line through readLine, which does no filtering.
        if (std::strcmp(c.element, "H") == 0 || std::strcmp(c.element, "D") == 0) {
            EXPECT_EQ(parser.mNumAtoms, 0) << c.name;  // hydrogens are left out
            cPDBAtom atom = readLine(line);
            EXPECT_STREQ(atom.mElement, c.element) << c.name;
            continue;
        }
        ASSERT_EQ(parser.mNumAtoms, 1) << c.name;
        EXPECT_STREQ(atoms[0].mElement, c.element) << c.name;
        EXPECT_FLOAT_EQ(atoms[0].mMass, c.mass) << c.name;
    }
}

// Reads one line with its fields filled, then the same line cut at many lengths, with a carriage
// return, and with a range of texts in the x field.
TEST(cClassicalParserPDB, FieldsNeverReadPastTheLine) {
    const std::string full = atomLine("ATOM", 12345, "HD21", 'B', "ASN", 'C', -999, -123.4567,
                                      1234.5671, -0.5, 0.25, 99.5, "SEG1", "H");
    cPDBAtom a = readLine(full);
    EXPECT_EQ(a.mSerial, 12345);
    EXPECT_STREQ(a.mAtomName, "HD21");
    EXPECT_STREQ(a.mAltLoc, "B");
    EXPECT_STREQ(a.mChainId, "C");
    // The value -999 takes up all four columns of the residue number, so it touches the chain
    // letter before it.
    EXPECT_EQ(a.mResidueSeq, -999);
    // The line holds three decimals, so -123.4567 was written as -123.457 and 1234.5671 as
    // 1234.567. Each fills its eight columns, leaving no blank between x and y.
    EXPECT_DOUBLE_EQ(a.mPosition.x, static_cast<double>(-123.457f));
    EXPECT_DOUBLE_EQ(a.mPosition.y, static_cast<double>(1234.567f));
    EXPECT_FLOAT_EQ(a.mOccupancy, 0.25f);
    EXPECT_FLOAT_EQ(a.mTempFactor, 99.5f);
    EXPECT_STREQ(a.mSegmentId, "SEG1");

    // The same line cut short: each length gives exactly what its columns hold.
    for (std::size_t length : {5u, 12u, 15u, 21u, 27u, 40u, 54u, 55u, 72u, 73u, 76u, 77u}) {
        const std::string cut = full.substr(0, length);
        // A heap copy of exactly the line's characters lets the sanitizers
        // catch any read past its end.
        std::vector<char> exact(cut.begin(), cut.end());
        cClassicalParserPDB parser;
        cPDBAtom atom;
        // A line that ends before column 54 cuts the coordinates.
        EXPECT_EQ(parser.readPDBRecordFields(exact.data(), &atom, static_cast<int>(exact.size())), length >= 54)
            << length;
        // The segment identifier starts at column 73: a length of 72 leaves it empty and 73 gives
        // its first letter.
        EXPECT_EQ(atom.mSegmentId[0] == '\0', length < 73) << length;
        // Occupancy takes columns 55-60. At a length of 54 it is absent, and at 55 just one of its
        // columns is there, which reads as 0.
        EXPECT_EQ(atom.mOccupancy == 0.0f, length < 60) << length;
        if (length < 16) {
            // The atom name takes columns 13-16, so a length of 15 leaves "HD2" and a length of 5
            // or 12 leaves an empty name.
            EXPECT_STREQ(atom.mAtomName, full.substr(12, length > 12 ? length - 12 : 0).c_str());
        }
    }

    // A carriage return of a CRLF file is not part of a field.
    std::string crlf = full.substr(0, 75) + "\r";
    // The carriage return stands in column 76, the last one of the segment identifier, and must
    // not become its fourth character. With no element columns on this line, H comes from the name
    // HD21.
    cPDBAtom c = readLine(crlf);
    EXPECT_STREQ(c.mSegmentId, "SEG");
    EXPECT_STREQ(c.mElement, "H");

    // Coordinates: blanks, signs, exponents; a field that is blank or not a
    // finite number is refused and reads 0, the other fields are still read.
    struct Case {
        char const* field;
        bool read;
        double value;
    } cases[] = {{"   1.5e2", true, 150.0}, {"  -0.125", true, -0.125}, {"   +7   ", true, 7.0},
                 {"  .5    ", true, 0.5},   {"-1.5E-01", true, -0.15},  {"     nan", false, 0.0},
                 {"     inf", false, 0.0},  {"    -INF", false, 0.0},   {"        ", false, 0.0},
                 {"   3.x  ", false, 0.0},  {"     abc", false, 0.0},   {"   1.5e ", false, 0.0},
                 {"  1 2   ", false, 0.0},  {"   -    ", false, 0.0},   {"   1e39 ", false, 0.0},
                 // No structure lies farther than 1e6 A from 0.
                 {" 1000000", true, 1e6},   {"-1.0e+06", true, -1e6},   {" 1000001", false, 0.0},
                 {"    1e30", false, 0.0},  {"  -2.e07", false, 0.0}};
    for (auto const& n : cases) {
        std::string line = full;
        // Columns 31-38 hold x. Each replacement text is exactly eight characters long, so the
        // fields after it keep their columns.
        line.replace(30, 8, n.field);
        cClassicalParserPDB parser;
        cPDBAtom atom;
        // The limit itself is accepted: 1000000 is read and 1000001 is refused. A number with
        // anything but blanks around it is refused as a whole, so "   3.x  " does not read as 3.
        EXPECT_EQ(parser.readPDBRecordFields(line.c_str(), &atom, static_cast<int>(line.size())), n.read)
            << n.field;
        EXPECT_DOUBLE_EQ(atom.mPosition.x, static_cast<double>(static_cast<float>(n.value))) << n.field;
        // A refused x does not stop the reader: y and the temperature factor of the same line
        // still hold their values.
        EXPECT_DOUBLE_EQ(atom.mPosition.y, static_cast<double>(1234.567f)) << n.field;
        EXPECT_FLOAT_EQ(atom.mTempFactor, 99.5f) << n.field;
    }
}

// The code comes from the first six columns taken together: "ATOM  1" is an atom line but "ATOMX
// 1" falls under 5, the code for other records. Text shorter than six characters gives 7, so "END"
// and "END   " have different codes.
TEST(cClassicalParserPDB, RecordCodes) {
    struct Case {
        char const* text;
        int code;
    } cases[] = {{"ATOM      1", 2},
                 {"ATOM  1", 2},
                 {"ATOMX 1", 5},
                 {"HETATM    1", 3},
                 {"TER   \n", 10},
                 {"ENDMDL", 14},
                 {"END   ", 6},
                 {"REMARK 465  x", 1},
                 {"REMARK", 1},
                 {"ANISOU 1", 5},
                 {"END", 7},
                 {"ATOM ", 7},
                 {"", 7},
                 {"MODEL        1", 5}};
    for (auto const& c : cases) {
        cClassicalParserPDB parser;
        // Copied without the closing null, so that the size argument alone tells where the text
        // ends.
        std::vector<char> text(c.text, c.text + std::strlen(c.text));
        long position = 0;
        EXPECT_EQ(parser.readPDBLine(text.data(), position, static_cast<int>(text.size())), c.code)
            << c.text;
        // Classifying a line does not move the position; stepping to the next line is left to the
        // caller.
        EXPECT_EQ(position, 0);
    }
    // Lines of the missing-residue table are told apart once its header is met.
    std::string text =
        "REMARK 465     MET A     0\nREMARK 465   M RES C SSSEQI\nREMARK 465     MET B    -3\n";
    cClassicalParserPDB parser;
    long position = 0;
    // The parser remembers whether it has met the table header. The same kind of line gives 1 here
    // and 13 after the header, so lines must be passed in file order to one parser.
    EXPECT_EQ(parser.readPDBLine(&text[0], position, static_cast<int>(text.size())), 1);
    // Offsets of the line starts: the first line has 27 characters with its newline and the second
    // has 28, which puts the third at 55.
    position = 27;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.readPDBLine(&text[0], position, static_cast<int>(text.size())), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Missing Residues:\n");
    position = 55;
    EXPECT_EQ(parser.readPDBLine(&text[0], position, static_cast<int>(text.size())), 13);
    parser.readMissResRecordFields(&text[55]);
    // A record that ends before its chain and number columns is still entered, under chain ' '
    // with residue 0.
    parser.readMissResRecordFields("REMARK 465");
    EXPECT_EQ(parser.mSequences.at('B').mMissing, std::list<int>{-3});
    EXPECT_EQ(parser.mSequences.at(' ').mMissing, std::list<int>{0});
}

// This overload classifies the line and also hands back residue number, chain, residue name and
// atom name through its arguments.
TEST(cClassicalParserPDB, AtomFieldsOfTheSevenArgumentForm) {
    std::string text = atomLine("ATOM", 1, " CB ", ' ', "SER", 'Q', 42, 0, 0, 0) + "\n" +
                       atomLine("HETATM", 2, "ZN  ", ' ', " ZN", 'R', 7, 0, 0, 0);
    cClassicalParserPDB parser;
    long position = 0;
    int seq = 0;
    char chain = 0;
    // Room for three letters and the closing null, and below for four letters and the null. The
    // dashes would show up in the comparison if nothing were written.
    char residue[4] = "---";
    char name[5] = "----";
    EXPECT_EQ(parser.readPDBLine(&text[0], position, static_cast<int>(text.size()), seq, chain,
                                 residue, name),
              2);
    EXPECT_EQ(seq, 42);
    EXPECT_EQ(chain, 'Q');
    EXPECT_STREQ(residue, "SER");
    EXPECT_STREQ(name, "CB");
    position = static_cast<long>(text.find('\n') + 1);
    EXPECT_EQ(parser.readPDBLine(&text[0], position, static_cast<int>(text.size()), seq, chain,
                                 residue, name),
              3);
    EXPECT_EQ(seq, 7);
    EXPECT_EQ(chain, 'R');
    EXPECT_STREQ(residue, "SER");  // not given for HETATM lines

    cVector3 p;
    // No length is passed here, so the end of the line has to be found in the text itself.
    EXPECT_TRUE(parser.readPDBCoords(text.c_str(), p));
    EXPECT_EQ(p, cVector3(0, 0, 0));
    // Cut after x: refused, with x read and the rest 0.
    EXPECT_FALSE(parser.readPDBCoords("ATOM      1  N   ALA A   1       1.500", p));
    EXPECT_DOUBLE_EQ(p.x, 1.5);
    EXPECT_DOUBLE_EQ(p.y, 0.0);
}

// The trimmers work in place on the first n characters and end the string after the last one kept:
// "  CA  xyz" with n = 6 gives "CA" and loses "xyz".
TEST(cClassicalParserPDB, TrimmingBlanks) {
    struct Case {
        char const* text;
        int n;
        char const* trimmed;
    } cases[] = {{"  CA  xyz", 6, "CA"}, {"HD21", 4, "HD21"}, {"    ", 4, ""}, {" N", 2, "N"}};
    // Both versions must give the same results, so one table serves the two.
    for (auto trim : {&cClassicalParserPDB::deleteSpacesInAString,
                      &cClassicalParserPDB::deleteSpacesInAString2}) {
        for (auto const& c : cases) {
            // The closing null is copied too. A full field such as "HD21" with n = 4 needs a
            // buffer of n + 1 characters.
            std::vector<char> s(c.text, c.text + std::strlen(c.text) + 1);
            trim(s.data(), c.n);
            EXPECT_STREQ(s.data(), c.trimmed) << '"' << c.text << '"';
        }
    }
}

// The ligand's carbon would be kept by a normal load; here the flag drops it, because LIG is
// neither an amino acid nor a nucleotide.
TEST(cClassicalParserPDB, PolymerOnlyKeepsAminoAcidsAndNucleotides) {
    const std::string text = atomLine("ATOM", 1, " CA ", ' ', "ALA", 'A', 1, 0, 0, 0) + "\n" +
                             atomLine("HETATM", 2, " C1 ", ' ', "LIG", 'A', 2, 0, 0, 0) + "\n" +
                             atomLine("ATOM", 3, " P  ", ' ', " DA", 'B', 1, 0, 0, 0) + "\n";
    cClassicalParserPDB parser;
    Loaded l = load(parser, writeTempFile("polymer.pdb", text), 1, true);
    ASSERT_EQ(l.atoms.size(), 2u);
    EXPECT_EQ(l.atoms[0].mSerial, 1);
    EXPECT_EQ(l.atoms[1].mSerial, 3);
}

TEST(cClassicalParserPDB, PqrFilesCarryChargeAndRadius) {
    cClassicalParserPDB parser;
    Loaded l = load(parser, dataPath("fixture.pqr"), 1);
    EXPECT_EQ(parser.mFileType, 1);
    EXPECT_EQ(l.nAtoms, 6);
    ASSERT_EQ(l.atoms.size(), 5u);  // the hydrogen is left out
    EXPECT_EQ(l.nSegments, 1);
    const std::vector<std::string> elements = {"N", "C", "S", "C", "N"};
    const std::vector<float> charges = {-0.3f, 0.21f, -0.27f, 0.21f, 1.0f};
    const std::vector<float> radii = {1.85f, 1.9f, 2.0f, 1.9f, 1.85f};
    for (std::size_t i = 0; i < l.atoms.size(); ++i) {
        EXPECT_STREQ(l.atoms[i].mElement, elements[i].c_str());
        EXPECT_FLOAT_EQ(l.atoms[i].mCharge, charges[i]);
        EXPECT_FLOAT_EQ(l.atoms[i].mPqrRadius, radii[i]);
        // A PQR line has charge and radius where a PDB line has occupancy and temperature factor,
        // so the latter two stay 0 for this file type.
        EXPECT_EQ(l.atoms[i].mOccupancy, 0.0f);
        EXPECT_EQ(l.atoms[i].mTempFactor, 0.0f);
    }
    EXPECT_DOUBLE_EQ(l.atoms[2].mPosition.z, 14.0);  // touches the charge column
    EXPECT_FLOAT_EQ(l.atoms[2].mMass, 32.065f);

    // The file type follows the last extension, in any case.
    const std::string text = readFile(dataPath("fixture.pqr"));
    struct Case {
        char const* name;
        int type;
    } cases[] = {{"model.PQR", 1}, {"model.pqr.txt", 3}, {"model", 3}, {"model.Pdb", 0}};
    for (auto const& c : cases) {
        cClassicalParserPDB p;
        // The same text is read under different names. Unless the type is 1, the columns are taken
        // as in a PDB file, so charge -0.3 turns up as occupancy and radius 1.85 as temperature
        // factor.
        Loaded lc = load(p, writeTempFile(c.name, text), 1);
        EXPECT_EQ(p.mFileType, c.type) << c.name;
        ASSERT_EQ(lc.atoms.size(), 5u);
        EXPECT_FLOAT_EQ(lc.atoms[0].mPqrRadius, c.type == 1 ? 1.85f : 0.0f) << c.name;
        EXPECT_FLOAT_EQ(lc.atoms[0].mTempFactor, c.type == 1 ? 0.0f : 1.85f) << c.name;
        EXPECT_FLOAT_EQ(lc.atoms[0].mOccupancy, c.type == 1 ? 0.0f : -0.3f) << c.name;
    }
}

TEST(cClassicalParserPDB, FreeFormatPqrSnippets) {
    // Coordinates that touch ("62.269-123.283") and no newline after the
    // last line; charge and radius stand outside the fixed columns.
    cClassicalParserPDB parser;
    Loaded l = load(parser, dataPath("pqr_snippet1.pqr"), 1);
    ASSERT_EQ(l.atoms.size(), 5u);
    // The fixed columns part y from z even where the minus sign leaves no blank between them.
    EXPECT_DOUBLE_EQ(l.atoms[0].mPosition.x, static_cast<double>(-26.417f));
    EXPECT_DOUBLE_EQ(l.atoms[0].mPosition.y, static_cast<double>(62.269f));
    EXPECT_DOUBLE_EQ(l.atoms[0].mPosition.z, static_cast<double>(-123.283f));
    // This is the last atom line, the one that no newline ends.
    EXPECT_DOUBLE_EQ(l.atoms[4].mPosition.z, static_cast<double>(-122.439f));
    EXPECT_STREQ(l.atoms[0].mAtomName, "C");
    EXPECT_STREQ(l.atoms[0].mElement, "C");
    EXPECT_STREQ(l.atoms[1].mElement, "O");

    // Hydrogens named " H1 " without element columns are left out.
    cClassicalParserPDB parser2;
    Loaded l2 = load(parser2, dataPath("pqr_snippet2_transcomp.pqr"), 1);
    ASSERT_EQ(l2.atoms.size(), 2u);
    EXPECT_STREQ(l2.atoms[1].mAtomName, "CA");
    EXPECT_STREQ(l2.atoms[1].mElement, "C");
}

// Reads one model per call into the trajectory's frame. The result tells whether another model
// follows, and position carries the place to resume.
TEST(cClassicalParserPDB, ModelsIntoATrajectory) {
    cClassicalParserPDB parser;
    int nSegments, nAtoms;
    parser.readFile(dataPath("fixture_two_models.pdb"), nSegments, nAtoms, 1);
    // The value -7 marks entries that no atom was written to. The trajectory stores only the
    // pointer, so the vector must outlive its use.
    std::vector<cVector3> frame(14, cVector3(-7.0));
    cTrajectory trajectory;
    trajectory.mNumAtoms = 14;
    trajectory.mFrames.push_back(frame.data());
    long position = 0;
    EXPECT_TRUE(parser.parseFields(nullptr, trajectory, position, false));
    EXPECT_EQ(parser.mNumAtoms, 14);
    EXPECT_EQ(frame[13], cVector3(-3, -3, -3));
    EXPECT_EQ(position, parser.mPosition);  // at the first atom line of model 2

    std::vector<cVector3> second(14, cVector3(-7.0));
    // A new frame has to be added before the next call, which writes into it and leaves the
    // earlier one alone.
    trajectory.mFrames.push_back(second.data());
    EXPECT_FALSE(parser.parseFields(nullptr, trajectory, position, false));
    // The second model holds just two atoms that are kept. The frame is not cleared or padded, so
    // entry 2 keeps its -7.
    EXPECT_EQ(parser.mNumAtoms, 2);
    EXPECT_DOUBLE_EQ(second[1].x, static_cast<double>(2.6f));
    EXPECT_EQ(second[2], cVector3(-7.0));

    cTrajectory empty;
    position = 0;
    // With no frame to write to, the call returns false instead of reading a model.
    EXPECT_FALSE(parser.parseFields(nullptr, empty, position, false));
}

// A second model whose first one lacks its ENDMDL, or has a TER in its
// place, is not read into the first: its MODEL record ends the first model
// as ENDMDL does.  A MODEL record before any atom line starts the first.
TEST(cClassicalParserPDB, ModelRecordAfterAtomLinesEndsTheFirstModel) {
    std::string chain;
    for (int a = 0; a < 3; ++a)
        chain += atomLine("ATOM", a + 1, " CA ", ' ', "ALA", 'A', a + 1, 4.0 * a, 1, 2) + "\n";
    // The same atoms with y = 9 instead of 1, so a single coordinate tells which model an atom
    // came from.
    std::string moved;
    for (int a = 0; a < 3; ++a)
        moved += atomLine("ATOM", a + 1, " CA ", ' ', "ALA", 'A', a + 1, 4.0 * a, 9, 2) + "\n";
    const std::string model1 = "MODEL        1\n", model2 = "MODEL        2\n";
    struct Case {
        char const* name;
        std::string text;
    } const cases[] = {
        {"no ENDMDL", model1 + chain + model2 + moved + "ENDMDL\nEND\n"},
        {"TER for ENDMDL", model1 + chain + "TER\n" + model2 + moved + "TER\nEND\n"},
        {"bare MODEL record, CRLF", model1 + chain + "MODEL\r\n" + moved},
        {"ENDMDL (as before)", model1 + chain + "ENDMDL\n" + model2 + moved + "ENDMDL\nEND\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeTempFile("models.pdb", c.text);
        for (int mode : {cClassicalParserPDB::eSplitAtTerAndChain, cClassicalParserPDB::eSplitAtTer,
                         cClassicalParserPDB::eSplitAtEndmdl}) {
            cClassicalParserPDB parser;
            Loaded l = load(parser, path, mode);
            // The counting pass has to stop at the MODEL record as well; otherwise it would report
            // 6 atoms.
            EXPECT_EQ(l.nAtoms, 3) << mode;
            ASSERT_EQ(l.atoms.size(), 3u) << mode;
            EXPECT_EQ(l.nSegments, 1) << mode;
            EXPECT_EQ(parser.mNumSegments, 1) << mode;
            for (cPDBAtom const& atom : l.atoms) EXPECT_EQ(atom.mPosition.y, 1.0) << mode;
            EXPECT_TRUE(parser.mMoreModels) << mode;
            // The position to resume from lies after the MODEL record, at the first atom line of
            // the second model, whichever way segments are split.
            EXPECT_EQ(parser.mPosition, static_cast<long>(c.text.find(moved))) << mode;
        }

        // Model by model into a trajectory.
        cClassicalParserPDB parser;
        int nSegments, nAtoms;
        parser.readFile(path, nSegments, nAtoms, 1);
        std::vector<cVector3> first(3), second(3);
        cTrajectory trajectory;
        trajectory.mNumAtoms = 3;
        trajectory.mFrames.push_back(first.data());
        long position = 0;
        EXPECT_TRUE(parser.parseFields(nullptr, trajectory, position, false));
        EXPECT_EQ(parser.mNumAtoms, 3);
        EXPECT_EQ(position, parser.mPosition);
        trajectory.mFrames.push_back(second.data());
        EXPECT_FALSE(parser.parseFields(nullptr, trajectory, position, false));
        EXPECT_EQ(parser.mNumAtoms, 3);
        // The third atom has x = 4 * 2 = 8 in both models, and y = 1 or 9 shows that neither frame
        // received the other's atoms.
        EXPECT_EQ(first[2], cVector3(8, 1, 2));
        EXPECT_EQ(second[2], cVector3(8, 9, 2));
    }
}

TEST(cClassicalParserPDB, RealStructureWithTouchingOccupancyAndTemperatureFactor) {
    cClassicalParserPDB parser;
    Loaded l = load(parser, dataPath("3jd8_A_excerpt.pdb"), 1);
    ASSERT_EQ(l.atoms.size(), 120u);
    EXPECT_FALSE(parser.mMoreModels);
    EXPECT_FLOAT_EQ(l.atoms[0].mOccupancy, 1.0f);
    // Occupancy ends at column 60 and the temperature factor begins at 61, so "1.00211.16" is
    // parted into 1.00 and 211.16.
    EXPECT_FLOAT_EQ(l.atoms[0].mTempFactor, 211.16f);
    EXPECT_STREQ(l.atoms[0].mSegmentId, "");  // the "0" stands in column 70
    EXPECT_FLOAT_EQ(l.atoms[119].mTempFactor, 206.76f);
}

TEST(cClassicalParserPDB, AtomLinesWithUnreadableCoordinatesAreRefused) {
    const std::string good = atomLine("ATOM", 3, " CB ", ' ', "ALA", 'A', 1, -12.5, 3.25, 1000.125, 1, 0, "", "C");
    // Takes the 1-based column numbers used in the messages and overwrites one eight-column
    // coordinate.
    auto withField = [&](int column, char const* field) {
        std::string line = good;
        line.replace(static_cast<std::size_t>(column - 1), 8, field);
        return line;
    };
    // The fault is the end of the message, after the path. The first unreadable coordinate is the
    // one named, and a carriage return does not count as a column. In the shifted case "-1234.567"
    // has nine characters, so x still reads as -1234.56 and its last digit spills into y, giving
    // "7   3.25".
    struct Case {
        char const* name;
        std::string line;
        char const* fault;
    } const cases[] = {
        {"cut inside z", good.substr(0, 50), "the line ends at column 50, before the end of the z coordinate (columns 47-54)"},
        {"cut inside z, CRLF", good.substr(0, 53) + "\r",
         "the line ends at column 53, before the end of the z coordinate (columns 47-54)"},
        {"cut before the coordinates", good.substr(0, 27),
         "the line ends at column 27, before the end of the x coordinate (columns 31-38)"},
        {"blank y", withField(39, "        "), "the y coordinate (columns 39-46) is blank"},
        {"abc", withField(31, "     abc"), "the x coordinate (columns 31-38) \"     abc\" is not a finite number"},
        {"nan", withField(47, "     nan"), "the z coordinate (columns 47-54) \"     nan\" is not a finite number"},
        {"inf", withField(39, "    -inf"), "the y coordinate (columns 39-46) \"    -inf\" is not a finite number"},
        {"1e30", withField(31, "    1e30"),
         "the x coordinate (columns 31-38) \"    1e30\" lies more than 1000000 A from 0, farther than any structure"},
        {"just beyond 1e6 A", withField(47, "-1000001"),
         "the z coordinate (columns 47-54) \"-1000001\" lies more than 1000000 A from 0, farther than any structure"},
        {"columns shifted by a wide number", good.substr(0, 30) + "-1234.567" + good.substr(38),
         "the y coordinate (columns 39-46) \"7   3.25\" is not a finite number"},
        {"a water that would be left out",
         atomLine("HETATM", 3, " O  ", ' ', "HOH", 'W', 9, 0, 0, 0, 1, 0, "", "O").replace(30, 8, "     nan"),
         "the x coordinate (columns 31-38) \"     nan\" is not a finite number"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The header and two readable atoms put the tested line fourth, which is the number the
        // message must name. A readable atom follows it.
        const std::string path =
            writeTempFile("bad_coordinates.pdb", "HEADER    BAD COORDINATES\n" +
                                                     atomLine("ATOM", 1, " N  ", ' ', "ALA", 'A', 1, 1, 2, 3) + "\n" +
                                                     atomLine("ATOM", 2, " CA ", ' ', "ALA", 'A', 1, 2, 2, 3) + "\n" +
                                                     c.line + "\n" + good + "\nEND\n");
        const std::string expected = "Error: line 4 of structure file " + path + ": " + c.fault;
        cClassicalParserPDB parser;
        try {
            load(parser, path, 1);
            ADD_FAILURE() << "no error";
        } catch (StructureFileError const& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }

        cClassicalParserPDB reader;
        int nSegments, nAtoms;
        // This call stands outside the try block: the counting pass accepts such lines, and the
        // error comes from parseFields.
        reader.readFile(path, nSegments, nAtoms, 1);
        std::vector<cVector3> frame(4);
        cTrajectory trajectory;
        trajectory.mNumAtoms = 4;
        trajectory.mFrames.push_back(frame.data());
        long position = 0;
        try {
            reader.parseFields(nullptr, trajectory, position, false);
            ADD_FAILURE() << "no error from the trajectory pass";
        } catch (StructureFileError const& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

// A file that cannot be opened is refused with the system's reason (those
// of inputFileProblem), as an error the caller reports, not an exit with the
// message on standard output.
TEST(cClassicalParserPDB, UnopenableFileIsRefusedWithTheReason) {
    const std::string missing = pdbtest::tempPath("no_such_file.pdb");
    // A directory is a case of its own, since on Linux opening one for reading can succeed and the
    // failure shows only when it is read.
    for (auto const& [path, reason] : {std::pair<std::string, std::string>{missing, "No such file or directory"},
                                       {testing::TempDir(), "Is a directory"}}) {
        cClassicalParserPDB parser;
        int nSegments, nAtoms;
        // Standard output is captured to show that the reason travels in the exception alone. The
        // capture is ended in every round, because gtest allows one at a time.
        testing::internal::CaptureStdout();
        try {
            parser.readFile(path, nSegments, nAtoms, 1);
            ADD_FAILURE() << path << " was read";
        } catch (StructureFileError const& e) {
            EXPECT_EQ(std::string(e.what()), "Error: could not open pdb file " + path + ": " + reason);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
    }
}
