/*
 * Checks the PDB writers against the loader: atoms are read or built, written to a temporary file,
 * and the result is compared as text or loaded again and compared field by field. With a null FILE
 * pointer the writer opens and closes the path itself; with an open FILE it writes there and
 * leaves it open. The failure cases capture stderr and then look at the disk, because a refused
 * write must report an error and leave no partial output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "PDB/PDBWriters.h"
#include "PDB/StructureLoader.h"
#include "PDBTestSupport.h"

using pdbtest::dataPath;
using pdbtest::tempPath;

namespace {

// The loader's result goes unchecked, because it is false for the two-model fixture even though
// its atoms load. A caller that needs a certain number of atoms must check the size.
std::vector<cPDBAtom> loaded(std::string const& path) {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    loadFromPDB(path.c_str(), atoms, masses, blocks);
    return atoms;
}

// Lines are matched by their first four characters, so HETATM, TER and END records drop out.
std::vector<std::string> atomLines(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 4, "ATOM") == 0) lines.push_back(line);
    return lines;
}

// Coordinates are printed with three decimals, so a computed position comes back rounded; 1e-3
// covers that.
void expectPosition(cPDBAtom const& a, cVector3 const& p) {
    EXPECT_NEAR(a.mPosition.x, p.x, 1e-3);
    EXPECT_NEAR(a.mPosition.y, p.y, 1e-3);
    EXPECT_NEAR(a.mPosition.z, p.z, 1e-3);
}

}  // namespace

TEST(writePDB, RealStructureIsWrittenBackByteForByte) {
    const std::vector<cPDBAtom> atoms = loaded(dataPath("pdb1ake.pdb"));
    const std::string out = tempPath("1ake_copy.pdb");
    ASSERT_TRUE(writePDB(out.c_str(), atoms.data(), static_cast<int>(atoms.size()), nullptr));
    const std::string text = readFile(out);
    EXPECT_EQ(atomLines(text), atomLines(readFile(dataPath("pdb1ake.pdb"))));
    // Since the count is of ATOM lines alone, equality also shows that the writer adds no header,
    // TER or END record.
    EXPECT_EQ(atomLines(text).size() * 79, text.size());  // 78 columns and a newline each
}

TEST(writePDB, WriterReaderRoundTrip) {
    const std::vector<cPDBAtom> atoms = loaded(dataPath("fixture_two_models.pdb"));
    const std::string out = tempPath("fixture_copy.pdb");
    ASSERT_TRUE(writePDB(out.c_str(), atoms.data(), static_cast<int>(atoms.size()), nullptr));
    const std::vector<cPDBAtom> again = loaded(out);
    ASSERT_EQ(again.size(), atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        cPDBAtom const& a = atoms[i];
        cPDBAtom const& b = again[i];
        // These positions came from three-decimal text, so printing and parsing them again must
        // give the same doubles; no tolerance is needed.
        EXPECT_EQ(a.mPosition, b.mPosition) << i;
        EXPECT_EQ(a.mSerial, b.mSerial);
        EXPECT_STREQ(a.mAtomName, b.mAtomName);
        EXPECT_STREQ(a.mResidueName, b.mResidueName);
        EXPECT_STREQ(a.mChainId, b.mChainId);
        EXPECT_EQ(a.mResidueSeq, b.mResidueSeq);
        EXPECT_STREQ(a.mAltLoc, b.mAltLoc);
        EXPECT_STREQ(a.mInsertionCode, b.mInsertionCode);
        EXPECT_EQ(a.mOccupancy, b.mOccupancy);
        EXPECT_EQ(a.mTempFactor, b.mTempFactor);
        EXPECT_STREQ(a.mSegmentId, b.mSegmentId);
        EXPECT_STREQ(a.mElement, b.mElement);
        // An ATOM line has no mass column, so equal masses mean the loader worked out the same
        // mass from the written fields.
        EXPECT_EQ(a.mMass, b.mMass);
    }
}

TEST(writePDB, DisplacedAndTransformedPositions) {
    std::vector<cPDBAtom> atoms = {pdbtest::makeAtom("N", "ALA", 1, 'A', 1, 0, 0),
                                   pdbtest::makeAtom("CA", "ALA", 1, 'A', 0, 2, 0)};
    const std::vector<cPDBAtom> before = atoms;
    // Three values per atom, in atom order: the first atom moves by (0.5, 0, 0), the second by (0,
    // 0, -1).
    arma::Col<double> d = {0.5, 0, 0, 0, 0, -1};
    const std::string out = tempPath("displaced.pdb");
    ASSERT_TRUE(writePDB(out.c_str(), atoms.data(), 2, d, nullptr));
    std::vector<cPDBAtom> read = loaded(out);
    ASSERT_EQ(read.size(), 2u);
    expectPosition(read[0], cVector3(1.5, 0, 0));
    expectPosition(read[1], cVector3(0, 2, -1));

    // A quarter turn about z through c, then t1 + t2 + d_i.
    cMatrix33 identity;
    identity.setIdentity();
    cMatrix33 quarter(0, -1, 0, 1, 0, 0, 0, 0, 1);
    const cVector3 c(1, 1, 0), t1(10, 0, 0), t2(0, 0, 5);
    // c is subtracted before the rotation and added back after it: the first atom goes from
    // (1,0,0) to (0,-1,0), turns to (1,0,0), returns to (2,1,0), and the shifts make it
    // (12.5,1,5).
    ASSERT_TRUE(writePDB(out.c_str(), atoms.data(), 2, t1, t2, identity, quarter, d, c, nullptr));
    read = loaded(out);
    expectPosition(read[0], cVector3(2 + 10.5, 1, 5));     // (1,0,0)-c = (0,-1,0) -> (1,0,0)
    expectPosition(read[1], cVector3(-1 + 10 + 1, 0, 4));  // (0,2,0)-c = (-1,1,0) -> (-1,-1,0)

    // Identity transforms leave the atoms where they are, whatever c is.
    arma::Col<double> zero(6, arma::fill::zeros);
    ASSERT_TRUE(writePDB(out.c_str(), atoms.data(), 2, cVector3(0.0), cVector3(0.0), identity,
                         identity, zero, cVector3(7, -3, 2), nullptr));
    read = loaded(out);
    expectPosition(read[0], atoms[0].mPosition);
    expectPosition(read[1], atoms[1].mPosition);
    // The writers must compute the moved positions on the side; the caller's atoms stay exactly as
    // they were.
    for (std::size_t i = 0; i < atoms.size(); ++i)
        EXPECT_EQ(atoms[i].mPosition, before[i].mPosition);
}

TEST(writePDB, OpenFilesEmptyListsAndFailures) {
    std::vector<cPDBAtom> atoms = {pdbtest::makeAtom("N", "ALA", 1, 'A', 1, 0, 0),
                                   pdbtest::makeAtom("CA", "ALA", 1, 'A', 0, 2, 0)};
    const std::string out = tempPath("appended.pdb");
    FILE* file = std::fopen(out.c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(writePDB(out.c_str(), atoms.data(), 2, file));
    EXPECT_TRUE(writeLinePDB(file, &atoms[0]));
    EXPECT_EQ(std::fputs("END\n", file), 1);  // still open
    // Closing flushes the buffered lines, so it has to come before the file is read: two lines
    // from writePDB and one from writeLinePDB.
    std::fclose(file);
    EXPECT_EQ(atomLines(readFile(out)).size(), 3u);

    const std::string empty = tempPath("empty_out.pdb");
    EXPECT_TRUE(writePDB(empty.c_str(), atoms.data(), 0, nullptr));
    EXPECT_EQ(readFile(empty), "");

    const std::string unwritable = tempPath("no_such_dir/out.pdb");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writePDB(unwritable.c_str(), atoms.data(), 2, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error: ", 0), 0u);

    // A displacement too short for the atoms writes nothing at all.
    const std::string shortPath = tempPath("short_displacement.pdb");
    // A file left by an earlier run would make the final fopen succeed and fail the test.
    std::remove(shortPath.c_str());
    // Two atoms need six values; five leave the second atom without its z.
    arma::Col<double> shortD = {1, 2, 3, 4, 5};
    cMatrix33 identity;
    identity.setIdentity();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writePDB(shortPath.c_str(), atoms.data(), 2, shortD, nullptr));
    EXPECT_FALSE(writePDB(shortPath.c_str(), atoms.data(), 2, cVector3(0.0), cVector3(0.0),
                          identity, identity, shortD, cVector3(0.0), nullptr));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages.rfind("Error: ", 0), 0u);
    EXPECT_EQ(std::fopen(shortPath.c_str(), "r"), nullptr);
}

// A file written by path replaces an earlier one only when complete: an atom
// whose coordinate does not fit the columns leaves the earlier file as it
// was, and the message names the atom and the field.
TEST(writePDB, LinesThatDoNotFitLeaveAnEarlierFileUntouched) {
    std::vector<cPDBAtom> atoms = {pdbtest::makeAtom("N", "ALA", 1, 'A', 1, 0, 0),
                                   pdbtest::makeAtom("CA", "ALA", 1, 'A', 0, 2, 0)};
    const std::string out = tempPath("kept_structure.pdb");
    ASSERT_TRUE(writePDB(out.c_str(), atoms.data(), 2, nullptr));
    const std::string before = readFile(out);
    ASSERT_EQ(atomLines(before).size(), 2u);

    arma::Col<double> far(6, arma::fill::zeros);
    // Index 3 is the x of the second atom, which was 0. The result, -1064.000, has nine characters
    // and the field has eight, while the first atom still fits.
    far(3) = -1064.0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writePDB(out.c_str(), atoms.data(), 2, far, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: could not write pdb file " + out +
                  ": atom 2: x coordinate -1064.000 does not fit columns 31-38 of a PDB ATOM line\n");
    EXPECT_EQ(readFile(out), before);
    // Output is built under this temporary name, which carries the process id, and a failed write
    // must not leave it behind.
    EXPECT_EQ(std::fopen((out + ".incomplete-" + std::to_string(getpid())).c_str(), "r"), nullptr);
}
