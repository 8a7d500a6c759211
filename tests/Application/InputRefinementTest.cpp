#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <numeric>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Application/Data.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "KordiTestSupport.h"
#include "Math/QCProtCoordinates.h"
#include "NMAEngine/NormalModeEngine.h"
#include "PDB/PDBWriters.h"
#include "PDB/StructureLoader.h"
#include "QCProt/QCProt.h"

using korditest::arguments;
using korditest::ScratchDir;
using korditest::TestKordi;

namespace {

constexpr char kAdkPdb[] = VARNELO_TEST_DATA_DIR "/structures/pdb1ake.pdb";
constexpr char kAdkMap[] = VARNELO_TEST_DATA_DIR "/maps/1ake.mrc";
// The open form, superposed on the closed form.
constexpr char kOpenAdkPdb[] = VARNELO_TEST_DATA_DIR "/structures/4akeA_alg_fixed.pdb";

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

// The least RMSD that a rigid motion of a can reach to b, atom for atom
// (their optimal superposition).
double superposedRmsd(const std::vector<cPDBAtom>& a, const std::vector<cPDBAtom>& b) {
    std::list<int> all(a.size());
    std::iota(all.begin(), all.end(), 0);
    double** first = new_qcprotAtoms(a.size());
    double** second = new_qcprotAtoms(b.size());
    std2qcprot(a, all, first);
    std2qcprot(b, all, second);
    double rotation[9];
    const double least = CalcRMSDRotationalMatrix(first, second, static_cast<int>(a.size()), rotation, nullptr);
    delete_qcprotAtoms(first);
    delete_qcprotAtoms(second);
    return least;
}

// A structure to refine into the map simulated from the closed form of
// adenylate kinase, and, atom for atom, where the closed form's atoms sit in
// that map.  The map was simulated from the chain with the mean of its atoms
// moved to the origin (the density-weighted centre of the map is there), so
// that is where the chain sits in it.
struct AdkInput {
    std::vector<cPDBAtom> input, placed;
};

cVector3 meanPosition(const std::vector<cPDBAtom>& atoms) {
    cVector3 mean(0.0, 0.0, 0.0);
    for (const cPDBAtom& a : atoms) mean += a.mPosition * (1.0 / static_cast<double>(atoms.size()));
    return mean;
}

// The closed form turned by (2, -3, 2.5) degrees about its centre and
// shifted by (0.6, -0.5, 0.6) angstroms.
AdkInput displacedClosedAdk() {
    AdkInput adk;
    adk.placed = readAtoms(kAdkPdb);
    const cVector3 mean = meanPosition(adk.placed);
    for (cPDBAtom& a : adk.placed) a.mPosition -= mean;
    const double degree = M_PI / 180.0;
    cMatrix33 R;
    R.rotationXYZ(2.0 * degree, -3.0 * degree, 2.5 * degree);
    adk.input = adk.placed;
    for (cPDBAtom& a : adk.input) a.mPosition = R * a.mPosition + cVector3(0.6, -0.5, 0.6);
    return adk;
}

// The open form, superposed on the closed form and moved with it into the
// map; the closed form's atoms of the same residue numbers and atom names
// (the first of alternate atoms) in the open form's order.
AdkInput openAdk() {
    AdkInput adk;
    const std::vector<cPDBAtom> closed = readAtoms(kAdkPdb);
    const cVector3 mean = meanPosition(closed);
    adk.input = readAtoms(kOpenAdkPdb);
    for (cPDBAtom& a : adk.input) {
        a.mPosition -= mean;
        const auto partner = std::find_if(closed.begin(), closed.end(), [&a](const cPDBAtom& c) {
            return c.mResidueSeq == a.mResidueSeq && std::strcmp(c.mAtomName, a.mAtomName) == 0;
        });
        if (partner == closed.end())
            throw std::runtime_error("the closed form has no atom " + std::string(a.mAtomName));
        adk.placed.push_back(*partner);
        adk.placed.back().mPosition -= mean;
    }
    return adk;
}

// The input written to the scratch directory, and the refinement of it.
struct AdkRefinement {
    explicit AdkRefinement(AdkInput adk) : input(std::move(adk.input)), placed(std::move(adk.placed)) {
        std::filesystem::create_directories(dir / "in/nested");
        if (!writePDB(pdb.c_str(), input.data(), static_cast<int>(input.size()), nullptr))
            throw std::runtime_error("could not write " + pdb);
    }

    // Runs the stages that the refinement needs and then the refinement,
    // with the modes the driver's arguments ask for; returns its console
    // output.
    std::string refine(TestKordi& kordi) {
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
    std::vector<cPDBAtom> input, placed;
    std::string pdb = dir / "in/nested/adk.pdb";
    std::string odir = dir / "out";
    bool written = false;
};

struct RefinementCase {
    const char* name;
    AdkInput (*make)();
    std::vector<std::string> options;
    // The RMSD to the placement in the map (angstroms) that the refined
    // structure must come under, given the least RMSD that a rigid motion of
    // the input reaches.
    double (*bound)(double leastRigid);
};

void PrintTo(const RefinementCase& c, std::ostream* out) { *out << c.name; }

// The input comes back close to where the map was simulated from; the file
// is named after the structure's file name alone and holds ATOM lines only;
// the optimisation's time is in its own timings entry.
class RefineAdk : public testing::TestWithParam<RefinementCase> {};

TEST_P(RefineAdk, ComesBackCloser) {
    const RefinementCase& c = GetParam();
    AdkRefinement adk(c.make());
    const double before = rmsd(adk.input, adk.placed);
    EXPECT_GT(before, 1.0);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--nthread", "1"});
    TestKordi kordi(arguments(adk.pdb, kAdkMap, adk.odir, options));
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
    EXPECT_EQ(count, adk.input.size());

    const double after = rmsd(readAtoms(path), adk.placed);
    const double leastRigid = superposedRmsd(adk.input, adk.placed);
    std::printf("RMSD to the placement in the map: %.3f A before, %.3f A after, %.3f A at best rigidly (%s)\n",
                before, after, leastRigid, c.name);
    EXPECT_LT(after, c.bound(leastRigid));
}

const RefinementCase kRefinementCases[] = {
    // The displaced closed form comes back to 0.15 A.  Written turned about
    // another point than the one its fit turned it about (such as the box
    // centre less one cell), it would end 0.3 A away.
    {"Rigid", displacedClosedAdk, {"--nmodes", "0"}, [](double) { return 0.2; }},
    // With no room for the modes (--maxrmsd 0, the default) they are held
    // still: the rigid refinement.
    {"ModesHeldStill", displacedClosedAdk, {"--nmodes", "3"}, [](double) { return 0.2; }},
    // The open form, 7.2 A from the closed one, which no rigid motion brings
    // closer than 7.19 A: the modes close it to 2.8 A.
    {"OpenToClosed", openAdk, {"--nmodes", "5", "--maxrmsd", "3"},
     [](double leastRigid) { return 0.5 * leastRigid; }},
};

INSTANTIATE_TEST_SUITE_P(Adk, RefineAdk, testing::ValuesIn(kRefinementCases),
                         [](const testing::TestParamInfo<RefinementCase>& info) { return info.param.name; });

// Modes without room to move (--maxrmsd 0, the default) leave the refinement
// rigid: the same file, to the byte, as without modes.
TEST(RefineAdkModes, WithoutRoomTheyGiveTheRigidFile) {
    std::string files[2];
    const char* const modes[2] = {"0", "3"};
    for (int m = 0; m < 2; ++m) {
        AdkRefinement adk(displacedClosedAdk());
        TestKordi kordi(arguments(adk.pdb, kAdkMap, adk.odir, {"--nmodes", modes[m], "--nthread", "1"}));
        const std::string console = adk.refine(kordi);
        ASSERT_TRUE(adk.written) << console;
        files[m] = korditest::readFile(adk.odir + "/Refined-adk.pdb");
    }
    EXPECT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]);
}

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

    // Refines the structure, calling hinder (when given) once the inputs
    // are read; returns the console output.
    std::string refine(TestKordi& kordi, const std::function<void()>& hinder = {}) {
        testing::internal::CaptureStdout();
        cSequentialTimer timer;
        kordi.initThreaded();
        kordi.loadEdm();
        kordi.loadPdb();
        if (hinder) hinder();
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

// The refined file cannot be created (a missing directory, a directory in
// its place): the refinement's "[ERROR] couldn't create the file" message, and the run remembers the loss, so it cannot end with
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyCase tiny;
        const std::string odir = tiny.dir / "out";
        const std::string path = odir + "/Refined-model.pdb";
        TestKordi kordi(arguments(tiny.pdb, tiny.map, odir, {"--nthread", "1"}));
        const std::string console = tiny.refine(kordi, [&] { c.block(odir, path); });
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
    kordi->m_croppedMap.copyWindow(kordi->m_windowOffset, kordi->m_paddedMapGrid, unturned);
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
