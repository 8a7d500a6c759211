#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Application/Banner.h"
#include "KordiTestSupport.h"

using korditest::arguments;
using korditest::ScratchDir;
using korditest::TestKordi;

namespace {

// The map: 8^3 points, voxel 2, origin (10, 20, 30), so its box centre is
// (17, 27, 37) and the reference point p0 = centre - cell = (15, 25, 35).
// The structure: CA atoms at (20, 30, 40) and (21, 30, 40); with sigma 2
// its grid starts at (12, 22, 32).  The correlation grids are the map's own
// (--nopadding), so the padded structure grid has the map's 8 points per
// axis.
struct SolutionFixture {
    SolutionFixture() : map(dir / "map.ccp4"), pdb(dir / "model.pdb"), odir(dir / "out") {
        korditest::writeMap(map, {{4, 9, 14}}, 8, 2.0, [](int i, int j, int k) { return 0.5 * i + j - 0.25 * k; });
        korditest::writePdb(pdb, {{" CA ", "ALA", 1, 20, 30, 40, "C"}, {" CA ", "GLY", 2, 21, 30, 40, "C"}});
        kordi = korditest::placedDriver(arguments(pdb, map, odir, {"--nopadding"}));
    }

    FlexibleFitConformation record(double score, double flexScore, int i, int j, int k) const {
        FlexibleFitConformation c(score, i, j, k, arma::Col<double>(), kordi->m_paddedStructureGrid);
        c.mFlexScore = flexScore;
        return c;
    }

    // Writes the solutions, returning the console output.
    std::string save(const std::string& name) {
        testing::internal::CaptureStdout();
        kordi->saveTopSolution(name);
        return testing::internal::GetCapturedStdout();
    }

    ScratchDir dir;
    std::string map, pdb, odir;
    std::unique_ptr<TestKordi> kordi;
};

const char kAtomA[] = "ATOM      1  CA  ALA A   1    %8.3f%8.3f%8.3f  1.00  0.00           C\n";
const char kAtomB[] = "ATOM      2  CA  GLY A   2    %8.3f%8.3f%8.3f  1.00  0.00           C\n";

std::string atoms(double ax, double ay, double az, double bx, double by, double bz) {
    char line[2][100];
    std::snprintf(line[0], sizeof(line[0]), kAtomA, ax, ay, az);
    std::snprintf(line[1], sizeof(line[1]), kAtomB, bx, by, bz);
    return std::string(line[0]) + line[1];
}

}  // namespace

TEST(SaveTopSolution, RecordsAndMovedAtomsByteForByte) {
    SolutionFixture f;
    const cGrid& structure = *f.kordi->m_structureGrid;
    ASSERT_NEAR(structure.mBBox.mMin.x, 12.0, 1e-9);
    ASSERT_NEAR(structure.mBBox.mMin.y, 22.0, 1e-9);
    ASSERT_NEAR(structure.mBBox.mMin.z, 32.0, 1e-9);

    // Indices (6, 7, 7): the grid translation (2, 0, 0), plus the map origin
    // less the structure grid's, (-2, -2, -2); no wrap-around.  The identity
    // moves every atom by tau.
    FlexibleFitConformation first = f.record(0.75, 0.8, 6, 7, 7);
    // Indices (7, 7, 7) and a quarter turn about z, with increments: atom a
    // goes to R (x - p0 + tau) + R (dTau + dR x (x - p0)) + p0, so
    // (20, 30, 40) -> R (3, 3, 3) + R (0, 0.5, 0) + p0 = (11.5, 28, 38) and
    // (21, 30, 40) -> R (4, 3, 3) + R (0, 0.6, 0) + p0 = (11.4, 29, 38).
    FlexibleFitConformation second = f.record(0.5, 0.6, 7, 7, 7);
    second.setRotation(0.0, 0.0, M_PI / 2);
    second.mDTau = {{0.5, 0.0, 0.0}};
    second.mDGamma = 0.1;
    f.kordi->m_solutions = {first, second};

    EXPECT_EQ(f.save("Rigid_solution"), "");
    EXPECT_FALSE(f.kordi->hasLostResults());
    const std::string expected =
        "MODEL        0     \n"
        "REMARK   6 CCF score      : 0.750000\n"
        "REMARK   7 CCF tau        : 0.000000 -2.000000 -2.000000\n"
        "REMARK   8 CCF R          : 0.000000 0.000000 0.000000\n"
        "REMARK   9 CCF flex score : 0.800000\n"
        "REMARK  10 CCF dTau       : 0.000000 0.000000 0.000000\n"
        "REMARK  11 CCF dR         : 0.000000 0.000000 0.000000\n"
        "REMARK  12 CCF eta        : \n" +
        atoms(20, 28, 38, 21, 28, 38) +
        "ENDMDL\n"
        "MODEL        1     \n"
        "REMARK   6 CCF score      : 0.500000\n"
        "REMARK   7 CCF tau        : -2.000000 -2.000000 -2.000000\n"
        "REMARK   8 CCF R          : 1.570796 0.000000 0.000000\n"
        "REMARK   9 CCF flex score : 0.600000\n"
        "REMARK  10 CCF dTau       : 0.500000 0.000000 0.000000\n"
        "REMARK  11 CCF dR         : 0.000000 0.000000 0.100000\n"
        "REMARK  12 CCF eta        : \n" +
        atoms(11.5, 28, 38, 11.4, 29, 38) + "ENDMDL\n";
    EXPECT_EQ(korditest::readFile(f.odir + "/Rigid_solution.pdb"), expected);

    // The input structure as loaded, and the input map, beside it.
    EXPECT_EQ(korditest::readFile(f.odir + "/original.pdb"), atoms(20, 30, 40, 21, 30, 40));
    cDensityMapCCP4 copy;
    ASSERT_TRUE(copy.load(f.odir + "/edm.map"));
    EXPECT_TRUE(copy.mGrid == f.kordi->m_map.mGrid);
    EXPECT_EQ(copy.mData.values(), f.kordi->m_map.mData.values());
}

TEST(SaveTopSolution, ModeAmplitudesMoveTheAtoms) {
    SolutionFixture f;
    // One mode that pulls the two atoms apart along z.
    auto modes = std::make_shared<NormalModeEngine>(1u);
    modes->mModes = arma::Mat<double>(arma::Col<double>{0.0, 0.0, 1.0, 0.0, 0.0, -1.0});
    f.kordi->m_normalModes = modes;
    FlexibleFitConformation c = f.record(0.9, 0.95, 6, 7, 7);
    c.mEta = arma::Col<double>{0.5};
    f.kordi->m_solutions = {c};

    f.save("Solution");
    const std::string text = korditest::readFile(f.odir + "/Solution.pdb");
    EXPECT_NE(text.find("REMARK  12 CCF eta        : 0.500000 \n" + atoms(20, 28, 38.5, 21, 28, 37.5) + "ENDMDL\n"),
              std::string::npos)
        << text;
}

TEST(SaveTopSolution, NoSolutionsGiveAnEmptyFileBesideTheCopies) {
    SolutionFixture f;
    f.save("Rigid_solution");
    EXPECT_TRUE(std::filesystem::exists(f.odir + "/Rigid_solution.pdb"));
    EXPECT_EQ(korditest::readFile(f.odir + "/Rigid_solution.pdb"), "");
    EXPECT_EQ(korditest::readFile(f.odir + "/original.pdb"), atoms(20, 30, 40, 21, 30, 40));
    EXPECT_TRUE(std::filesystem::exists(f.odir + "/edm.map"));
    EXPECT_FALSE(f.kordi->hasLostResults());
}

// A solution file that cannot be created, or whose writing fails (a full
// disk shows only when the buffered lines are flushed), is reported, the
// copies are not written, and the run is remembered as having lost results.
TEST(SaveTopSolution, UnwritableSolutionFileIsReportedAndRemembered) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> block;
    };
    const std::vector<Case> cases = {
        {"Rigid_solution", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"Solution", [](const std::string& path) { std::filesystem::create_symlink("/dev/full", path); }},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "Solution" && !std::filesystem::exists("/dev/full")) continue;
        SolutionFixture f;
        f.kordi->m_solutions = {f.record(0.75, 0.8, 6, 7, 7)};
        const std::string path = f.odir + "/" + c.name + ".pdb";
        c.block(path);
        EXPECT_EQ(f.save(c.name), "[ERROR] couldn't create the file " + std::string(47, '.') + " : " + path + "\n");
        EXPECT_TRUE(f.kordi->hasLostResults()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(f.odir + "/original.pdb")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(f.odir + "/edm.map")) << c.name;
    }
}

TEST(Banner, PlainFormAtWidth80) {
    const std::string stars = "*" + std::string(80, '*') + "*\n";
    const std::string expected = stars +                                              //
                                 "*" + std::string(80, '-') + "*\n" +                 // the empty line
                                 "*" + std::string(36, '-') + "Varnelo" + std::string(37, '-') + "*\n" +
                                 "*" + std::string(33, '-') + "Reference: XXX" + std::string(33, '-') + "*\n" +
                                 "*" + std::string(38, '-') + "XXX" + std::string(39, '-') + "*\n" +
                                 "*" + std::string(80, '-') + "*\n" + stars;
    EXPECT_EQ(formatHeader(80, false), expected);
    // None of the banner's lines is coloured, so both forms agree.
    EXPECT_EQ(formatHeader(80, true), expected);

    // Captured standard output is a file, not a terminal.
    testing::internal::CaptureStdout();
    printHeader(80);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}
