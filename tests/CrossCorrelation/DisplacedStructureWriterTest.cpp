/*
 * Checks writePDB by writing a few displaced atoms to a temporary file and parsing the coordinates
 * back. The fixture loads the atoms and picks one path for the process, each test calls the
 * writer, and written() turns the ATOM lines into vectors to compare. The first cases check the
 * geometry, the later ones an open stream, an empty atom list, and failures that leave behind only
 * the atoms written earlier.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <armadillo>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CrossCorrelation/DisplacedStructureWriter.h"
#include "PDB/StructureLoader.h"

namespace {

cMatrix33 identity() {
    cMatrix33 I;
    I.setIdentity();
    return I;
}

class DisplacedStructureWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<double> masses;
        std::vector<int> blocks;
        loadFromPDB(VARNELO_TEST_DATA_DIR "/structures/pdb1ake.pdb", mAtoms, masses, blocks);
        mAtoms.resize(6);
        // The process id keeps test processes running at the same time from overwriting each
        // other's file.
        mPath = "/tmp/varnelo_displaced_writer_" + std::to_string(getpid()) + ".pdb";
    }
    // Where a test never created the file, remove fails and its result is ignored.
    void TearDown() override { std::remove(mPath.c_str()); }

    // Coordinates of the ATOM lines of the file, columns 31-54.
    std::vector<cVector3> written() const {
        std::vector<cVector3> out;
        std::ifstream in(mPath);
        std::string line;
        while (std::getline(in, line)) {
            // Any other record, such as TER or END, would fail here, so the writer may emit ATOM
            // lines only.
            EXPECT_EQ(line.compare(0, 6, "ATOM  "), 0) << line;
            out.emplace_back(std::stod(line.substr(30, 8)), std::stod(line.substr(38, 8)),
                             std::stod(line.substr(46, 8)));
        }
        return out;
    }

    int count() const { return static_cast<int>(mAtoms.size()); }

    std::vector<cPDBAtom> mAtoms;
    std::string mPath;
};

TEST_F(DisplacedStructureWriterTest, NoMotionWritesTheInputPositions) {
    const cVector3 zero(0.0);
    // The centre is non-zero on purpose: with no motion it is subtracted and added back, so it
    // must cancel out.
    writePDB(mPath.c_str(), mAtoms.data(), count(), zero, zero, identity(), arma::zeros(3),
             arma::zeros(3 * mAtoms.size()), cVector3(4.0, -2.0, 7.0), zero, nullptr);
    const std::vector<cVector3> positions = written();
    ASSERT_EQ(positions.size(), mAtoms.size());
    for (std::size_t k = 0; k < positions.size(); ++k) {
        // Three decimals in the file round by at most 0.0005, which the tolerance of 0.001 covers.
        EXPECT_NEAR(positions[k].x, mAtoms[k].mPosition.x, 1e-3);
        EXPECT_NEAR(positions[k].y, mAtoms[k].mPosition.y, 1e-3);
        EXPECT_NEAR(positions[k].z, mAtoms[k].mPosition.z, 1e-3);
    }
}

TEST_F(DisplacedStructureWriterTest, AppliesOffsetsRotationIncrementsAndDisplacements) {
    const cVector3 a(1.0, -2.0, 0.5), b(-0.5, 0.25, 2.0), c(20.0, 30.0, 10.0), e(3.0, 1.0, -4.0);
    cMatrix33 R;
    R.rotationXYZ(0.3, -0.7, 1.1);
    const arma::vec w{0.02, -0.01, 0.03};
    arma::vec d(3 * mAtoms.size());
    // The values cycle with period 7, not a multiple of 3, so neighbouring atoms get different
    // triples: (-0.3, -0.2, -0.1), then (0, 0.1, 0.2), then (0.3, -0.3, -0.2).
    for (arma::uword i = 0; i < d.n_elem; ++i) d(i) = 0.1 * static_cast<double>(i % 7) - 0.3;
    const std::vector<cPDBAtom> before = mAtoms;

    writePDB(mPath.c_str(), mAtoms.data(), count(), a, b, R, w, d, c, e, nullptr);

    const std::vector<cVector3> positions = written();
    ASSERT_EQ(positions.size(), mAtoms.size());
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const cVector3 p = mAtoms[k].mPosition;
        const cVector3 r = p - c;
        const cVector3 u = cVector3(w(0), w(1), w(2)) ^ r;
        const cVector3 dk(d(3 * k), d(3 * k + 1), d(3 * k + 2));
        // Both offsets, the displacement and the rotation increment are turned by R about c; only
        // e is added in the unrotated frame.
        const cVector3 expected = R * (r + a) + R * (b + dk + u) + c + e;
        EXPECT_NEAR(positions[k].x, expected.x, 1e-3);
        EXPECT_NEAR(positions[k].y, expected.y, 1e-3);
        EXPECT_NEAR(positions[k].z, expected.z, 1e-3);
        // The writer must leave the caller's atoms as they were.
        EXPECT_EQ(mAtoms[k].mPosition, before[k].mPosition);
    }
}

TEST_F(DisplacedStructureWriterTest, AppendsToAGivenStreamAndLeavesItOpen) {
    const cVector3 zero(0.0);
    FILE* file = std::fopen(mPath.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // Two passes of two atoms give four lines only if the second call continues the stream instead
    // of starting over.
    for (int pass = 0; pass < 2; ++pass)
        writePDB("ignored", mAtoms.data(), 2, zero, zero, identity(), arma::zeros(3), arma::zeros(6),
                 zero, zero, file);
    EXPECT_GE(std::fputs("", file), 0);
    // The stream stays the caller's to close; closing also flushes it, so that written() sees
    // every line.
    std::fclose(file);
    EXPECT_EQ(written().size(), 4u);
}

TEST_F(DisplacedStructureWriterTest, NoAtomsCreatesAnEmptyFile) {
    const cVector3 zero(0.0);
    writePDB(mPath.c_str(), mAtoms.data(), 0, zero, zero, identity(), arma::zeros(3), arma::zeros(0),
             zero, zero, nullptr);
    std::ifstream in(mPath);
    ASSERT_TRUE(in.good());
    EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof());
}

TEST_F(DisplacedStructureWriterTest, AFileThatCannotBeCreatedIsReported) {
    const cVector3 zero(0.0);
    const std::string path = "/nonexistent-varnelo-dir/out.pdb";
    ::testing::internal::CaptureStderr();
    writePDB(path.c_str(), mAtoms.data(), count(), zero, zero, identity(), arma::zeros(3),
             arma::zeros(3 * mAtoms.size()), zero, zero, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ERROR] couldn't create the file " + path + "\n");
}

TEST_F(DisplacedStructureWriterTest, AnAtomBeyondTheColumnsEndsTheFileAndIsReported) {
    const cVector3 zero(0.0);
    // The third atom moves 10^5 A along x: "%8.3f" has no room for it.
    arma::Col<double> d(3 * mAtoms.size(), arma::fill::zeros);
    // Index 6 is 3 * 2 + 0, the x component of the third atom.
    d(6) = 1e5;
    ::testing::internal::CaptureStderr();
    writePDB(mPath.c_str(), mAtoms.data(), count(), zero, zero, identity(), arma::zeros(3), d, zero, zero, nullptr);
    const std::string error = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix, so the reason after "atom 3: " is left open; atoms
    // are counted from 1.
    EXPECT_EQ(error.rfind("Error: could not write pdb file " + mPath + ": atom 3: ", 0), 0u) << error;
    EXPECT_EQ(written().size(), 2u);
}

TEST_F(DisplacedStructureWriterTest, ShortInputsRaiseTheIndexErrorAfterTheAtomsBefore) {
    const cVector3 zero(0.0);
    // Displacements for two atoms and a half: the third atom fails.
    EXPECT_THROW(writePDB(mPath.c_str(), mAtoms.data(), count(), zero, zero, identity(),
                          arma::zeros(3), arma::zeros(7), zero, zero, nullptr),
                 std::logic_error);
    // Seven values cover indices 0 to 6, while the third atom needs 6, 7 and 8.
    EXPECT_EQ(written().size(), 2u);
    // Two rotation increments: nothing can be written.
    EXPECT_THROW(writePDB(mPath.c_str(), mAtoms.data(), count(), zero, zero, identity(),
                          arma::zeros(2), arma::zeros(3 * mAtoms.size()), zero, zero, nullptr),
                 std::logic_error);
    // The path is the same as above, so the two earlier lines must be gone even though this call
    // throws.
    EXPECT_TRUE(written().empty());
}

}  // namespace
