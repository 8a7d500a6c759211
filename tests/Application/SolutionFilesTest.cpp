#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Application/Banner.h"
#include "Application/RunError.h"
#include "Application/SolutionFileWriter.h"
#include "CrossCorrelation/fccf.h"
#include "IO/FileSizeLimit.h"
#include "PDB/AtomLineFormat.h"
#include "PDB/AtomListConversions.h"
#include "PDB/PDBTestSupport.h"
#include "PDB/StructureLoader.h"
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

    // Writes the solutions into the run's result set, returning the console
    // output (standard error in errors, the message that ends the run in
    // refusal).
    std::string save(const std::string& name) {
        return capture([&] { kordi->saveTopSolution(name); });
    }
    // The solutions as name, the copies of the inputs, and their commit: a
    // whole run's results.
    void saveRun(const std::string& name) {
        save(name);
        kordi->saveInputCopies();
        kordi->commitResults();
    }
    std::string capture(const std::function<void()>& step) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        try {
            step();
        } catch (const RunError& e) {
            refusal = e.what();
        }
        errors = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }

    // The names in the output directory.
    std::set<std::string> outputs() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(odir)) names.insert(entry.path().filename());
        return names;
    }

    ScratchDir dir;
    std::string map, pdb, odir;
    std::unique_ptr<TestKordi> kordi;
    std::string errors, refusal;
};

// What ends a run whose result file could not be written.
const std::string kStopped =
    "Error: the run stops without results, as one of its result files could not be written; the results of "
    "earlier runs are left as they were";
const std::string kLock = ".varnelo.lock";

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
    // Indices (7, 7, 7) and a quarter turn about z, with increments that
    // turn about the box centre c, where the density model turns the
    // structure: atom a goes to R (x - p0 + tau) + R (dTau + dR x (x - c)) + p0,
    // so (20, 30, 40) -> R (3, 3, 3) + R (0.2, 0.3, 0) + p0 = (11.7, 28.2, 38)
    // and (21, 30, 40) -> R (4, 3, 3) + R (0.2, 0.4, 0) + p0 = (11.6, 29.2, 38).
    FlexibleFitConformation second = f.record(0.5, 0.6, 7, 7, 7);
    second.setRotation(0.0, 0.0, M_PI / 2);
    second.mDTau = {{0.5, 0.0, 0.0}};
    second.mDGamma = 0.1;
    f.kordi->m_solutions = {first, second};

    EXPECT_EQ(f.save("Rigid_solution"), "");
    f.kordi->saveInputCopies();
    f.kordi->commitResults();
    EXPECT_EQ(f.refusal, "");
    const std::string expected =
        "MODEL        1\n"
        "REMARK   6 CCF score      : 0.750000\n"
        "REMARK   7 CCF tau        : 0.000000 -2.000000 -2.000000\n"
        "REMARK   8 CCF R          : 0.000000 0.000000 0.000000\n"
        "REMARK   9 CCF flex score : 0.800000\n"
        "REMARK  10 CCF dTau       : 0.000000 0.000000 0.000000\n"
        "REMARK  11 CCF dR         : 0.000000 0.000000 0.000000\n"
        "REMARK  12 CCF eta        : \n" +
        atoms(20, 28, 38, 21, 28, 38) +
        "ENDMDL\n"
        "MODEL        2\n"
        "REMARK   6 CCF score      : 0.500000\n"
        "REMARK   7 CCF tau        : -2.000000 -2.000000 -2.000000\n"
        "REMARK   8 CCF R          : 1.570796 0.000000 0.000000\n"
        "REMARK   9 CCF flex score : 0.600000\n"
        "REMARK  10 CCF dTau       : 0.500000 0.000000 0.000000\n"
        "REMARK  11 CCF dR         : 0.000000 0.000000 0.100000\n"
        "REMARK  12 CCF eta        : \n" +
        atoms(11.7, 28.2, 38, 11.6, 29.2, 38) + "ENDMDL\nEND\n";
    EXPECT_EQ(korditest::readFile(f.odir + "/Rigid_solution.pdb"), expected);
    EXPECT_EQ(f.errors, "");

    // The input structure as loaded, and the input map, beside it.
    EXPECT_EQ(korditest::readFile(f.odir + "/original.pdb"), atoms(20, 30, 40, 21, 30, 40));
    cDensityMapCCP4 copy, input;
    ASSERT_TRUE(copy.load(f.odir + "/edm.map"));
    ASSERT_TRUE(input.load(f.map));
    EXPECT_TRUE(copy.mGrid == input.mGrid);
    EXPECT_EQ(copy.mData.values(), input.mData.values());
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

    f.saveRun("Solution");
    const std::string text = korditest::readFile(f.odir + "/Solution.pdb");
    EXPECT_NE(text.find("REMARK  12 CCF eta        : 0.500000 \n" + atoms(20, 28, 38.5, 21, 28, 37.5) + "ENDMDL\n"),
              std::string::npos)
        << text;
}

TEST(SaveTopSolution, NoSolutionsGiveAnEmptyFileBesideTheCopies) {
    SolutionFixture f;
    f.saveRun("Rigid_solution");
    EXPECT_TRUE(std::filesystem::exists(f.odir + "/Rigid_solution.pdb"));
    EXPECT_EQ(korditest::readFile(f.odir + "/Rigid_solution.pdb"), "");
    EXPECT_EQ(korditest::readFile(f.odir + "/original.pdb"), atoms(20, 30, 40, 21, 30, 40));
    EXPECT_TRUE(std::filesystem::exists(f.odir + "/edm.map"));
    EXPECT_EQ(f.refusal, "");
}

// The files of a run take their names together, at its commit: until then
// the directory shows none of them (only their temporary files), so that a
// run that ends early leaves no mix of two runs' results.
TEST(SaveTopSolution, ResultsTakeTheirNamesTogether) {
    SolutionFixture f;
    f.kordi->m_solutions = {f.record(0.75, 0.8, 6, 7, 7)};
    f.save("Rigid_solution");
    f.kordi->saveInputCopies();
    f.save("Solution");
    std::set<std::string> named;
    for (const std::string& name : f.outputs())
        if (name.find(".incomplete-") == std::string::npos) named.insert(name);
    EXPECT_EQ(named, std::set<std::string>{kLock});
    EXPECT_EQ(f.outputs().size(), 5u);

    f.kordi->commitResults();
    EXPECT_EQ(f.outputs(),
              (std::set<std::string>{kLock, "Rigid_solution.pdb", "Solution.pdb", "original.pdb", "edm.map"}));
    // The driver lets go of the output directory as it goes.
    f.kordi.reset();
    EXPECT_EQ(f.outputs().count(kLock), 0u);
}

// A solution file that cannot be created is reported and ends the run,
// which leaves nothing of its own behind (a full disk: the table below).
TEST(SaveTopSolution, UnwritableSolutionFileIsReportedAndEndsTheRun) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> block;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"Rigid_solution", [](const std::string& path) { std::filesystem::create_directory(path); },
         "Is a directory"},
    };
    for (const Case& c : cases) {
        SolutionFixture f;
        f.kordi->m_solutions = {f.record(0.75, 0.8, 6, 7, 7)};
        const std::string path = f.odir + "/" + c.name + ".pdb";
        c.block(path);
        EXPECT_EQ(f.save(c.name), "[ERROR] couldn't create the file " + std::string(47, '.') + " : " + path + ": " +
                                      c.cause + "\n");
        EXPECT_EQ(f.errors, "Error: could not write the solution file " + path + ": " + c.cause + "\n");
        EXPECT_EQ(f.refusal, kStopped) << c.name;
        f.kordi.reset();
        EXPECT_EQ(f.outputs(), std::set<std::string>{std::string(c.name) + ".pdb"}) << c.name;
    }
}

// A full disk while a run writes its results (simulated by a file-size
// limit) ends the run at the first file that no longer fits, and leaves the
// complete results of an earlier run as they were, and nothing else.  The
// copy of the map is written while the map is read.
TEST(SaveTopSolution, FullDiskEndsTheRunAndLeavesTheEarlierResultsUntouched) {
    struct Case {
        rlim_t limit;
        std::string failing;  // the first file that no longer fits
        const char* error;
        bool whileLoading;
    };
    // The solution file takes about 500 bytes a model, the copy of the
    // structure 158 and the map 3072.
    const std::vector<Case> cases = {
        {256, "Rigid_solution.pdb", "Error: could not write the solution file ", false},
        {1024, "edm.map", "Error: could not write CCP4 density map file ", true}};
    const std::vector<std::string> names = {"Rigid_solution.pdb", "original.pdb", "edm.map"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        SolutionFixture f;
        f.kordi->m_solutions = {f.record(0.75, 0.8, 6, 7, 7)};
        f.saveRun("Rigid_solution");
        f.kordi.reset();
        std::vector<std::string> before;
        for (const std::string& name : names) before.push_back(korditest::readFile(f.odir + "/" + name));

        std::string console;
        {
            std::optional<FileSizeLimit> limit;
            if (c.whileLoading) limit.emplace(c.limit);
            f.kordi = std::make_unique<TestKordi>(arguments(f.pdb, f.map, f.odir, {"--nopadding"}));
            f.kordi->initThreaded();
            console = f.capture([&] { korditest::placeGrids(*f.kordi); });
            if (f.refusal.empty()) {
                f.kordi->m_solutions = {f.record(0.5, 0.6, 7, 7, 7), f.record(0.4, 0.5, 6, 6, 6)};
                limit.emplace(c.limit);
                console = f.capture([&] {
                    f.kordi->saveTopSolution("Rigid_solution");
                    f.kordi->saveInputCopies();
                });
            }
        }
        const std::string path = f.odir + "/" + c.failing;
        EXPECT_EQ(f.errors, c.error + path + ": File too large\n");
        const std::string logged =
            "[ERROR] couldn't create the file " + std::string(47, '.') + " : " + path + ": File too large\n";
        if (c.whileLoading)
            EXPECT_EQ(console.find("[ERROR]"), std::string::npos) << console;
        else
            EXPECT_EQ(console, logged);
        EXPECT_EQ(f.refusal, kStopped);
        // The driver goes, as when the run ends.
        f.kordi.reset();
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(korditest::readFile(f.odir + "/" + names[i]), before[i]) << names[i];
        EXPECT_EQ(f.outputs(), std::set<std::string>(names.begin(), names.end()));
    }
}

// Atoms moved beyond what the PDB columns hold make no file at all: the
// message names the model, the atom and the field.
TEST(SaveTopSolution, CoordinatesBeyondTheColumnsAreRefused) {
    SolutionFixture f;
    FlexibleFitConformation far = f.record(0.75, 0.8, 6, 7, 7);
    far.mDTau = {{-2000.0, 0.0, 0.0}};
    f.kordi->m_solutions = {f.record(0.9, 0.9, 6, 7, 7), far};
    const std::string path = f.odir + "/Rigid_solution.pdb";
    const std::string cause = "model 2, atom 1: x coordinate -1980.000 does not fit columns 31-38 of a PDB ATOM line";
    EXPECT_EQ(f.save("Rigid_solution"),
              "[ERROR] couldn't create the file " + std::string(47, '.') + " : " + path + ": " + cause + "\n");
    EXPECT_EQ(f.errors, "Error: could not write the solution file " + path + ": " + cause + "\n");
    EXPECT_EQ(f.refusal, kStopped);
    // Nothing is left, not even the output directory that the driver made.
    f.kordi.reset();
    EXPECT_FALSE(std::filesystem::exists(f.odir));
}

// Model numbers stand right-justified in columns 11-14 from 1, as readers
// take them; past 9999 they have no columns left, so the file holds the
// best 9999 and says so.
TEST(SaveTopSolution, ModelsAreNumberedFromOneUpToTheLimit) {
    SolutionFixture f;
    f.kordi->m_solutions.assign(10001, f.record(0.75, 0.8, 6, 7, 7));
    f.save("Solution");
    const std::string path = f.odir + "/Solution.pdb";
    EXPECT_EQ(f.errors,
              "Warning: " + path + " holds the best 9999 of 10001 solutions: PDB model numbers end at 9999\n");
    EXPECT_EQ(f.refusal, "");
    f.kordi->commitResults();
    const std::string text = korditest::readFile(path);
    std::size_t models = 0;
    for (std::size_t at = text.find("MODEL"); at != std::string::npos; at = text.find("MODEL", at + 1)) ++models;
    EXPECT_EQ(models, 9999u);
    EXPECT_EQ(text.rfind("MODEL        1\nREMARK   6", 0), 0u);
    for (const char* line : {"\nMODEL        9\n", "\nMODEL       10\n", "\nMODEL      100\n", "\nMODEL     9999\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.substr(text.size() - 11), "ENDMDL\nEND\n");
}

// A score has the unit of the map's values: six decimals, or as many more as
// show six significant digits, so that a faint map's scores do not print as
// 0 and keep their order.
TEST(SolutionFileWriter, ScoresShowSixSignificantDigitsInAnyUnit) {
    const std::vector<cPDBAtom> noAtoms;
    const std::vector<std::array<double, 3>> noPositions;
    const cVector3 origin(0.0, 0.0, 0.0);
    const SolutionFileWriter writer(noAtoms, noPositions, origin, origin, nullptr, 1);
    const struct {
        double score;
        const char* text;
    } cases[] = {{5.069766, "5.069766"},
                 {0.123456789, "0.123457"},
                 {0.0123456789, "0.0123457"},
                 {-0.00123456, "-0.00123456"},
                 {5.0697664e-8, "0.0000000506977"},
                 {506976640.340843, "506976640.340843"},
                 {0.0, "0.000000"}};
    for (const auto& c : cases) {
        SolutionModel model;
        model.score = c.score;
        model.flexScore = c.score;
        std::string text, why;
        ASSERT_TRUE(writer.appendModel(0, model, text, why)) << why;
        EXPECT_NE(text.find(std::string("REMARK   6 CCF score      : ") + c.text + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("REMARK   9 CCF flex score : ") + c.text + "\n"), std::string::npos) << text;
    }
}

namespace {

// A score as the solution files show it: "%f", with more decimals until six
// significant digits show.
std::string scoreText(double score) {
    char text[512];
    for (int decimals = 6;; ++decimals) {
        std::snprintf(text, sizeof(text), "%.*f", decimals, score);
        const std::string digits = text;
        const std::size_t first = digits.find_first_of("123456789");
        const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
        if (score == 0.0 ||
            (first != std::string::npos && std::count_if(digits.begin() + first, digits.end(), isDigit) >= 6))
            return text;
    }
}

// The straightforward form of a solution file, record by record through
// printf, for comparison with the writer.
std::string printfSolutionFile(const std::vector<cPDBAtom>& atoms, const std::vector<std::array<double, 3>>& positions,
                               const cVector3& p0, const arma::Mat<double>& modes,
                               const std::vector<SolutionModel>& models) {
    std::string text;
    char line[512];
    for (std::size_t k = 0; k < models.size(); ++k) {
        const SolutionModel& m = models[k];
        std::snprintf(line, sizeof(line),
                      "MODEL     %4zu\nREMARK   6 CCF score      : %s\nREMARK   7 CCF tau        : %f %f %f\n"
                      "REMARK   8 CCF R          : %f %f %f\nREMARK   9 CCF flex score : %s\n"
                      "REMARK  10 CCF dTau       : %f %f %f\nREMARK  11 CCF dR         : %f %f %f\n"
                      "REMARK  12 CCF eta        : ",
                      k + 1, scoreText(m.score).c_str(), m.tau.x, m.tau.y, m.tau.z, m.angles[0], m.angles[1],
                      m.angles[2], scoreText(m.flexScore).c_str(), m.dTau[0], m.dTau[1], m.dTau[2], m.dR.x, m.dR.y,
                      m.dR.z);
        text += line;
        for (double amplitude : m.eta) {
            std::snprintf(line, sizeof(line), "%f ", amplitude);
            text += line;
        }
        text += "\n";
        const arma::Col<double> d = modes * m.eta;
        for (std::size_t a = 0; a < atoms.size(); ++a) {
            const arma::Mat<double> B = fccf::getRotationDoffMatrix(positions[a], {{p0.x, p0.y, p0.z}});
            const cMatrix33 M(B(0, 0), B(0, 1), B(0, 2), B(1, 0), B(1, 1), B(1, 2), B(2, 0), B(2, 1), B(2, 2));
            const cVector3 x(positions[a][0], positions[a][1], positions[a][2]);
            cVector3 increment = cVector3(m.dTau[0], m.dTau[1], m.dTau[2]) + M * m.dR;
            increment += cVector3(d(3 * a), d(3 * a + 1), d(3 * a + 2));
            text += pdbtest::printfAtomLine(atoms[a], m.R * (x - p0 + m.tau) + m.R * increment + p0);
        }
        text += "ENDMDL\n";
    }
    return text + "END\n";
}

}  // namespace

// Models formatted in parallel, a batch at a time, give the bytes of the
// straightforward formatting whatever the thread count and batch size.
TEST(SolutionFileWriter, ParallelBatchesGiveThePrintfBytes) {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    ASSERT_TRUE(loadFromPDB(VARNELO_TEST_DATA_DIR "/structures/pdb1ake.pdb", atoms, masses, blocks));
    const std::vector<std::array<double, 3>> positions = pdbAtoms2Positions(atoms);
    const cVector3 p0(31.5, 40.25, -12.0);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> angle(-3.1, 3.1), shift(-40.0, 40.0), small(-0.3, 0.3);
    arma::Mat<double> modes(3 * positions.size(), 3);
    for (double& v : modes) v = small(rng) * 0.05;
    std::vector<SolutionModel> models(23);
    for (SolutionModel& m : models) {
        m.score = small(rng);
        m.flexScore = small(rng);
        m.tau = cVector3(shift(rng), shift(rng), shift(rng));
        m.angles = {{angle(rng), angle(rng), angle(rng)}};
        m.R.rotationXYZ(m.angles[2], m.angles[1], m.angles[0]);
        m.dTau = {{small(rng), small(rng), small(rng)}};
        m.dR = cVector3(small(rng), small(rng), small(rng));
        m.eta = arma::Col<double>{shift(rng), small(rng), -shift(rng)};
    }
    const std::string expected = printfSolutionFile(atoms, positions, p0, modes, models);

    ScratchDir dir;
    for (std::uint64_t threads : {1, 3})
        for (std::size_t batchBytes : {SolutionFileWriter::BATCH_BYTES, std::size_t{1}}) {
            const SolutionFileWriter writer(atoms, positions, p0, p0, &modes, threads, batchBytes);
            const std::string path = dir / "models.pdb";
            cResultFile file(path);
            EXPECT_EQ(writer.write(file, models), "");
            EXPECT_TRUE(file.commit());
            EXPECT_TRUE(korditest::readFile(path) == expected) << threads << " threads, batch " << batchBytes;
        }
}

// The memory of writing, worked by hand: a model of 1661 atoms takes
// 4096 + 1661 * 79 = 135315 bytes, a batch of 16 MiB holds 123 of them, and
// every thread has two texts of one chunk; the atoms' lines and turning
// matrices come on top.
TEST(SolutionFileWriter, PeakBytesFollowTheChunks) {
    const double perAtom = ATOM_LINE_LENGTH + sizeof(cMatrix33);
    struct Row {
        std::size_t models;
        std::uint64_t threads;
        double texts;
    } rows[] = {
        {1000, 1, 2.0 * 123 * 135315},    // 9 chunks of 123 models, two at a time
        {100, 1, 1.0 * 100 * 135315},     // one chunk, cut to the models
        {1000, 8, 16.0 * 15 * 135315},    // 8 threads: 15 models a chunk
        {4, 8, 4.0 * 1 * 135315},         // a thread per model
        {0, 4, 0.0},                      // nothing to write
    };
    for (const Row& row : rows)
        EXPECT_DOUBLE_EQ(SolutionFileWriter::peakBytes(1661, row.models, row.threads), 1661 * perAtom + row.texts)
            << row.models << " models on " << row.threads << " threads";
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
