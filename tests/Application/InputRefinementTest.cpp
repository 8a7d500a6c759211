#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Application/Data.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "KordiTestSupport.h"
#include "NMAEngine/NormalModeEngine.h"
#include "PDB/PDBWriters.h"
#include "PDB/StructureLoader.h"

using korditest::arguments;
using korditest::ScratchDir;
using korditest::TestKordi;

namespace {

constexpr char kAdkPdb[] = VARNELO_TEST_DATA_DIR "/structures/pdb1ake.pdb";
constexpr char kAdkMap[] = VARNELO_TEST_DATA_DIR "/maps/1ake.mrc";

std::vector<cPDBAtom> readAtoms(const std::string& path) {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    loadFromPDB(path.c_str(), atoms, masses, blocks);
    return atoms;
}

double rmsd(const std::vector<cPDBAtom>& a, const std::vector<cPDBAtom>& b) {
    EXPECT_EQ(a.size(), b.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const cVector3 d = a[i].mPosition - b[i].mPosition;
        sum += d | d;
    }
    return std::sqrt(sum / static_cast<double>(a.size()));
}

// Adenylate kinase as it sits in the map simulated from it, and the same
// atoms turned by (2, -3, 2.5) degrees about their centre and shifted by
// (0.6, -0.5, 0.6) angstroms, written to the scratch directory.  The map
// was simulated from the chain with the mean of its atoms moved to the
// origin (the density-weighted centre of the map is there), so that is
// where the chain sits in it.
struct DisplacedAdk {
    DisplacedAdk() : placed(readAtoms(kAdkPdb)) {
        cVector3 mean(0.0, 0.0, 0.0);
        for (const cPDBAtom& a : placed) mean += a.mPosition * (1.0 / static_cast<double>(placed.size()));
        for (cPDBAtom& a : placed) a.mPosition -= mean;
        const double degree = M_PI / 180.0;
        cMatrix33 R;
        R.rotationXYZ(2.0 * degree, -3.0 * degree, 2.5 * degree);
        displaced = placed;
        for (cPDBAtom& a : displaced) a.mPosition = R * a.mPosition + cVector3(0.6, -0.5, 0.6);
        std::filesystem::create_directories(dir / "in/nested");
        if (!writePDB(pdb.c_str(), displaced.data(), static_cast<int>(displaced.size()), nullptr))
            throw std::runtime_error("could not write " + pdb);
    }

    // Runs the stages that the refinement needs and then the refinement,
    // with the modes the driver's arguments ask for; returns its console
    // output.
    std::string refine(TestKordi& kordi) const {
        testing::internal::CaptureStdout();
        cSequentialTimer timer;
        kordi.initThreaded();
        kordi.loadEdm();
        kordi.loadPdb();
        kordi.buildHessian();
        kordi.performNMA();
        kordi.initThreadedRefineTopConformations();
        written = kordi.refineInputPDB(timer);
        return testing::internal::GetCapturedStdout();
    }

    ScratchDir dir;
    std::vector<cPDBAtom> placed, displaced;
    std::string pdb = dir / "in/nested/adk.pdb";
    std::string odir = dir / "out";
    mutable bool written = false;
};

// The structure displaced by about 1 angstrom and a few degrees comes back
// close to where the map was simulated from, rigidly (0 modes) and with
// modes; the file is named after the structure's file name alone and holds
// ATOM lines only; the optimisation's time is in its own timings entry.
class RefineDisplacedAdk : public testing::TestWithParam<const char*> {};

TEST_P(RefineDisplacedAdk, ComesBackCloser) {
    const DisplacedAdk adk;
    const double before = rmsd(adk.displaced, adk.placed);
    EXPECT_GT(before, 1.0);
    TestKordi kordi(arguments(adk.pdb, kAdkMap, adk.odir, {"--nmodes", GetParam(), "--nthread", "1"}));
    const std::string console = adk.refine(kordi);
    ASSERT_TRUE(adk.written) << console;
    EXPECT_FALSE(kordi.hasLostResults());
    const auto& timings = kordi.getLog().getTimings();
    ASSERT_GE(timings.size(), 2u);
    EXPECT_EQ(timings[timings.size() - 2].first, " Optimizing the input pdb ");
    EXPECT_GT(timings[timings.size() - 2].second, 0.0);
    EXPECT_EQ(timings.back().first, " Saving optimized solution ");

    const std::string path = adk.odir + "/Refined-adk.pdb";
    std::istringstream lines(korditest::readFile(path));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line.rfind("ATOM  ", 0), 0u) << line;
    EXPECT_EQ(count, adk.placed.size());

    const double after = rmsd(readAtoms(path), adk.placed);
    std::printf("RMSD to the placement in the map: %.3f A before, %.3f A after (%s modes)\n", before, after,
                GetParam());
    EXPECT_LT(after, 0.25 * before);
}

INSTANTIATE_TEST_SUITE_P(Modes, RefineDisplacedAdk, testing::Values("0", "3"));

// Two carbon atoms near a Gaussian blob in a map of 8^3 points of 2
// angstroms, and an engine without modes in place of the network's: a
// refinement that takes no time, for the cases about the output file.
struct TinyCase {
    TinyCase() {
        korditest::writeMap(map, {{4, 9, 14}}, 8, 2.0, [](int i, int j, int k) {
            return std::exp(-((i - 4) * (i - 4) + (j - 3) * (j - 3) + (k - 4) * (k - 4)) / 4.0);
        });
        korditest::writePdb(pdb, {{" CA ", "ALA", 1, 20, 28, 40, "C"}, {" CA ", "GLY", 2, 21, 28, 40, "C"}});
    }

    // Refines the structure; returns the console output.
    std::string refine(TestKordi& kordi) {
        testing::internal::CaptureStdout();
        cSequentialTimer timer;
        kordi.initThreaded();
        kordi.loadEdm();
        kordi.loadPdb();
        auto none = std::make_shared<NormalModeEngine>(0);
        none->mModes.zeros(3 * kordi.m_atoms.size(), 0);
        kordi.m_normalModes = none;
        kordi.initThreadedRefineTopConformations();
        written = kordi.refineInputPDB(timer);
        return testing::internal::GetCapturedStdout();
    }

    ScratchDir dir;
    std::string map = dir / "map.ccp4", pdb = dir / "model.pdb";
    bool written = false;
};

// The refined file cannot be created or written completely (a missing
// directory, a directory in its place, a full disk): the refinement's "[ERROR] couldn't create the
// file" message, and the run remembers the loss, so it cannot end with
// status 0.
TEST(RefineInputPDB, UnwritableOutputIsReportedAndRemembered) {
    struct Case {
        const char* name;
        std::function<void(const std::string& odir, const std::string& path)> block;
    };
    const std::vector<Case> cases = {
        {"output directory removed", [](const std::string& odir, const std::string&) {
             std::filesystem::remove_all(odir);
         }},
        {"a directory in the way", [](const std::string&, const std::string& path) {
             std::filesystem::create_directory(path);
         }},
        {"a full disk", [](const std::string&, const std::string& path) {
             std::filesystem::create_symlink("/dev/full", path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "a full disk" && !std::filesystem::exists("/dev/full")) continue;
        TinyCase tiny;
        const std::string odir = tiny.dir / "out";
        const std::string path = odir + "/Refined-model.pdb";
        TestKordi kordi(arguments(tiny.pdb, tiny.map, odir, {"--nthread", "1"}));
        c.block(odir, path);
        const std::string console = tiny.refine(kordi);
        EXPECT_FALSE(tiny.written);
        EXPECT_TRUE(kordi.hasLostResults());
        EXPECT_NE(console.find("[ERROR] couldn't create the file " + std::string(47, '.') + " : " + path + "\n"),
                  std::string::npos)
            << console;
    }
    // Unhindered, the same refinement writes its file.
    TinyCase tiny;
    TestKordi kordi(arguments(tiny.pdb, tiny.map, tiny.dir / "out", {"--nthread", "1"}));
    tiny.refine(kordi);
    EXPECT_TRUE(tiny.written);
    EXPECT_FALSE(kordi.hasLostResults());
    EXPECT_TRUE(std::filesystem::exists(tiny.dir / "out/Refined-model.pdb"));
}

TEST(RefineInputPDB, RefusesToRunBeforeItsStages) {
    TinyCase tiny;
    TestKordi kordi(arguments(tiny.pdb, tiny.map, tiny.dir / "out", {"--nthread", "1"}));
    testing::internal::CaptureStdout();
    kordi.initThreaded();
    kordi.loadEdm();
    kordi.loadPdb();
    cSequentialTimer timer;
    // No normal modes yet.
    EXPECT_THROW(kordi.refineInputPDB(timer), std::logic_error);
    kordi.m_normalModes = std::make_shared<NormalModeEngine>(0);
    // The trust region is not sized yet.
    EXPECT_THROW(kordi.refineInputPDB(timer), std::logic_error);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(tiny.dir / "out/Refined-model.pdb"));
}

// setEulerAngles turns the map into the driver's padded values exactly as
// threadedSetEulerAngles turns it into a slot's buffer.
TEST(SetEulerAngles, TurnsTheMapAsTheThreadedCounterpart) {
    ScratchDir dir;
    auto kordi = korditest::placedDriver(arguments(kAdkPdb, kAdkMap, dir / "out", {"--nthread", "2"}));
    kordi->threadedZeroPadd(1);
    const std::array<double, 3> angles{{0.3, -1.1, 2.0}};
    testing::internal::CaptureStdout();
    kordi->setEulerAngles(angles);
    const std::string console = testing::internal::GetCapturedStdout();
    kordi->threadedSetEulerAngles(angles, 1);

    EXPECT_NE(console.find(" Scanning rotation (0.300000, -1.100000, 2.000000) "), std::string::npos) << console;
    EXPECT_EQ(kordi->m_paddedMapValues, kordi->m_threadedPaddedMapValues[1]);
    EXPECT_EQ(kordi->m_threadedEulerAngles[1], angles);
    // The turn is not the identity.
    std::vector<double> unturned;
    ElectronDensity::copyWindow(kordi->m_mapValues, kordi->m_map.mGrid, kordi->m_windowOffset,
                                kordi->m_paddedMapGrid, unturned);
    EXPECT_NE(kordi->m_paddedMapValues, unturned);
}

TEST(SetEulerAngles, RefusesAMapNotYetPadded) {
    ScratchDir dir;
    TestKordi kordi(arguments(kAdkPdb, kAdkMap, dir / "out"));
    testing::internal::CaptureStdout();
    kordi.loadEdm();
    EXPECT_THROW(kordi.setEulerAngles({{0.1, 0.2, 0.3}}), std::logic_error);
    testing::internal::GetCapturedStdout();
}

TEST(BlockMasses, ResidueMassesByName) {
    const std::vector<std::pair<std::string, double>> rows = {
        {"ALA", 71.0788},  {"ARG", 156.1875}, {"ASN", 114.1039}, {"ASP", 115.0886}, {"CYS", 103.1388},
        {"GLN", 128.1307}, {"GLU", 129.1155}, {"GLY", 57.0519},  {"HIS", 137.1411}, {"ILE", 113.1594},
        {"LEU", 113.1594}, {"LYS", 128.1741}, {"MET", 131.1986}, {"PHE", 147.1766}, {"PRO", 97.1167},
        {"PYL", 255.3172}, {"SEC", 150.0388}, {"SER", 87.0782},  {"THR", 101.1051}, {"TRP", 186.2132},
        {"TYR", 163.176},  {"VAL", 99.1326},
    };
    // Keys are compared by their characters, not by their addresses.
    for (const auto& [name, mass] : rows) EXPECT_EQ(Data::blockMasses.at(name.c_str()), mass) << name;
    EXPECT_EQ(Data::blockMasses.size(), rows.size());
    EXPECT_EQ(Data::blockMasses.count("HOH"), 0u);
}

}  // namespace
