// The checks that refuse a run before anything long runs, warn about a
// structure that the scan cannot hold whole and refuse a run that kept
// nothing; the memory estimate behind the refusal by size, and the
// refusal's message; the rigid run without elastic network.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Application/MemoryEstimate.h"
#include "Application/MemoryRefusalText.h"
#include "Application/MemoryVerdict.h"
#include "Application/RunError.h"
#include "Application/SolutionFileWriter.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "IO/MachineMemory.h"
#include "KordiTestSupport.h"
#include "NMAEngine/NormalModeEngine.h"

using korditest::arguments;
using korditest::Atom;
using korditest::ScratchDir;
using korditest::TestKordi;

namespace {

// A 12^3 map of 2 A voxels at the origin holding value(i, j, k), and a
// chain of atoms 3.8 A apart along x from (8, 11, 11).
struct Inputs {
    explicit Inputs(const std::function<double(int, int, int)>& value = [](int i, int j, int k) {
        return std::exp(-((i - 6) * (i - 6) + (j - 6) * (j - 6) + (k - 6) * (k - 6)) / 4.0);
    }, std::vector<Atom> atoms = chain(3)) {
        korditest::writeMap(map, {{-1, -1, -1}}, 12, 2.0, value);
        korditest::writePdb(pdb, atoms);
    }
    static std::vector<Atom> chain(int n) {
        std::vector<Atom> atoms;
        for (int a = 0; a < n; ++a) atoms.push_back({" CA ", "ALA", a + 1, 8.0 + 3.8 * a, 11.0, 11.0, "C"});
        return atoms;
    }
    ScratchDir dir;
    std::string map = dir / "map.ccp4";
    std::string pdb = dir / "model.pdb";
};

// A driver of the command line with its map and structure loaded (its
// console output is the caller's to swallow).
std::unique_ptr<TestKordi> loadedDriver(const Inputs& in, std::vector<std::string> more) {
    auto kordi = std::make_unique<TestKordi>(arguments(in.pdb, in.map, in.dir / "out", std::move(more)));
    kordi->initThreaded();
    kordi->loadEdm();
    kordi->loadPdb();
    return kordi;
}

// The message of the RunError that f throws, "" when it throws none; the
// console output is swallowed.
template <typename F>
std::string refusal(F&& f) {
    testing::internal::CaptureStdout();
    std::string message;
    try {
        f();
    } catch (const RunError& e) {
        message = e.what();
    }
    testing::internal::GetCapturedStdout();
    return message;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(RunChecks, SigmaUnderWhichAnAtomCanVanishIsRefusedWithTheSmallestSoundValue) {
    const Inputs in;
    const std::string message = refusal([&] { loadedDriver(in, {"--sigma", "0.03"})->checkFeasibility(); });
    EXPECT_EQ(message.rfind("Error: sigma 0.03 (--sigma) does not suit the map's voxel size 2 x 2 x 2 A", 0), 0u)
        << message;
    EXPECT_TRUE(contains(message, "the smallest sound value is --sigma 0.442")) << message;
    // That value itself, and the default (the voxel size), are sound.
    EXPECT_EQ(refusal([&] { loadedDriver(in, {"--sigma", "0.442"})->checkFeasibility(); }), "");
    EXPECT_EQ(refusal([&] { loadedDriver(in, {})->checkFeasibility(); }), "");
    EXPECT_EQ(refusal([&] { loadedDriver(in, {"--sigma", "0.441"})->checkFeasibility(); }).empty(), false);
}

TEST(RunChecks, MoreModesThanTheResidueBlocksCanGiveAreRefused) {
    const Inputs in;  // three residues
    EXPECT_EQ(refusal([&] { loadedDriver(in, {"--nmodes", "13"})->checkFeasibility(); }),
              "Error: --nmodes 13 asks for more normal modes than the 3 residue blocks of the structure can give: "
              "at most 12 (6 per block, less the 6 motions of the whole structure)");
    EXPECT_EQ(refusal([&] { loadedDriver(in, {"--nmodes", "12"})->checkFeasibility(); }), "");
}

TEST(RunChecks, MapWithoutContrastIsRefused) {
    for (double value : {0.0, 3.5}) {
        const Inputs in([value](int, int, int) { return value; });
        const std::string message = refusal([&] { loadedDriver(in, {})->checkFeasibility(); });
        EXPECT_TRUE(contains(message, "holds the value " + std::string(value == 0.0 ? "0" : "3.5") +
                                          ": a map without contrast"))
            << message;
    }
}

TEST(RunChecks, RunBeyondTheMachinesMemoryIsRefusedWithItsEstimate) {
    const Inputs in;
    const std::string rotations = refusal([&] { loadedDriver(in, {"--dangle", "1e-3"})->checkFeasibility(); });
    EXPECT_EQ(rotations.rfind("Error: this run would need about ", 0), 0u) << rotations;
    EXPECT_TRUE(contains(rotations, "choose a larger --dangle")) << rotations;
    EXPECT_FALSE(contains(rotations, "Error: Error")) << rotations;

    // Two million candidates (about 2 GiB) for each of 1024 threads: fewer
    // threads would do.
    const std::string threads = refusal(
        [&] { loadedDriver(in, {"--nthread", "1024", "--nsolutions", "2000000"})->checkFeasibility(); });
    if (machineMemoryBytes() < 1e12) {
        EXPECT_TRUE(contains(threads, "for the candidates of its 1024 threads")) << threads;
        EXPECT_TRUE(contains(threads, "it would fit with --nthread ")) << threads;
    }

    // A run that fits logs its estimate and goes on.
    testing::internal::CaptureStdout();
    loadedDriver(in, {})->checkFeasibility();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(out, " Estimated peak memory ")) << out;
}

TEST(RunChecks, RigidRunBuildsNoNetworkAndTakesIsolatedAtoms) {
    // Two atoms 3.8 A apart and one 30 A away from both.
    std::vector<Atom> atoms = Inputs::chain(2);
    atoms.push_back({"ZN  ", " ZN", 9, 8.0, 11.0, 41.0, "ZN"});
    const Inputs in([](int i, int, int) { return 1.0 * i; }, atoms);

    testing::internal::CaptureStdout();
    auto rigid = loadedDriver(in, {});
    rigid->buildHessian();
    rigid->performNMA();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rigid->m_system, nullptr);
    ASSERT_NE(rigid->m_normalModes, nullptr);
    EXPECT_EQ(rigid->m_normalModes->mNumModes, 0u);
    EXPECT_EQ(rigid->m_normalModes->getModesMatrix(2).n_cols, 0u);
    // The drivers below write into the same output directory.
    rigid.reset();

    const std::string message = refusal([&] { loadedDriver(in, {"--nmodes", "2"})->buildHessian(); });
    EXPECT_EQ(message,
              "Error: atom 3 (ZN  ZN A9) has no neighbour within --cutoff 10 A, but the elastic network of the "
              "normal modes (--nmodes 2) needs one for every atom: give a larger --cutoff, remove the atom, or "
              "fit rigidly (--nmodes 0)");
    // A larger cutoff connects it.
    EXPECT_EQ(refusal([&] { loadedDriver(in, {"--nmodes", "2", "--cutoff", "35"})->buildHessian(); }), "");

    atoms.back() = {" CB ", "ALA", 1, 8.0, 11.0, 11.0, "C"};
    const Inputs coincident([](int i, int, int) { return 1.0 * i; }, atoms);
    const std::string spot = refusal([&] { loadedDriver(coincident, {"--nmodes", "2"})->buildHessian(); });
    EXPECT_TRUE(contains(spot, "atom 1 (CA ALA A1)")) << spot;
    EXPECT_TRUE(contains(spot, "atom 3 (CB ALA A1)")) << spot;
    EXPECT_TRUE(contains(spot, "lie on one spot")) << spot;
    EXPECT_TRUE(contains(spot, "--cutoff")) << spot;
}

TEST(RunChecks, AtomsOutsideTheScanGridAreCountedWithTheirShareOfTheMass) {
    // Without padding the scan correlates on the 12^3 map's own grid: 22 A
    // from the structure grid's corner.  The third atom lies 60 A beyond the
    // others.  (The window of the padded road always holds the structure.)
    std::vector<Atom> atoms = Inputs::chain(2);
    atoms.push_back({"ZN  ", " ZN", 9, 68.0, 11.0, 11.0, "ZN"});
    const Inputs in([](int i, int, int) { return 1.0 * i; }, atoms);
    auto kordi = korditest::placedDriver(arguments(in.pdb, in.map, in.dir / "out", {"--nopadding"}));
    testing::internal::CaptureStderr();
    kordi->warnAtomsOutsideScanGrid();
    const std::string warning = testing::internal::GetCapturedStderr();
    const double share = 100.0 * kordi->m_atoms[2].mMass / kordi->m_totalMass;
    char expected[160];
    std::snprintf(expected, sizeof(expected), "Warning: 1 of 3 atoms (%.1f %% of the mass) lie outside the", share);
    EXPECT_EQ(warning.rfind(expected, 0), 0u) << warning;
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;

    // A structure inside the grid: not a word.
    const Inputs inside;
    auto whole = korditest::placedDriver(arguments(inside.pdb, inside.map, inside.dir / "out"));
    testing::internal::CaptureStderr();
    whole->warnAtomsOutsideScanGrid();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RunChecks, RunThatKeptNoSolutionIsRefusedWithTheLikelyCause) {
    const Inputs in;
    // A filter level that keeps no voxel under any rotation never reaches
    // the scan: the window search refuses it, naming the largest that keeps
    // one.
    for (const char* padding : {"", "--nopadding"}) {
        std::vector<std::string> words{"--filtersigma", "1000"};
        if (*padding) words.push_back(padding);
        const std::string filtered = refusal([&] { loadedDriver(in, words)->checkFeasibility(); });
        EXPECT_EQ(filtered.rfind("Error: the filter level --filtersigma 1000 keeps no voxel of the map under any "
                                 "rotation of the scan, so there is nothing to fit the structure into; the largest "
                                 "level that keeps one is ",
                                 0),
                  0u)
            << filtered;
    }

    const std::string other = refusal([&] { loadedDriver(in, {})->refuseEmptyResult(); });
    EXPECT_EQ(other.rfind("Error: no placement scored above the candidate threshold 0.0001", 0), 0u) << other;
    EXPECT_TRUE(contains(other, "the map holds no positive density where the structure's density could meet it"))
        << other;

    // The threshold that the message names is the one of the map's unit.
    const Inputs faint([](int i, int j, int k) {
        return 1e-6 * std::exp(-((i - 6) * (i - 6) + (j - 6) * (j - 6) + (k - 6) * (k - 6)) / 4.0);
    });
    const std::string faintMessage = refusal([&] { loadedDriver(faint, {})->refuseEmptyResult(); });
    EXPECT_EQ(faintMessage.rfind("Error: no placement scored above the candidate threshold 1e-10 (0.0001 times the "
                                 "largest absolute value of the map, 1e-06), so there is no solution to write; ",
                                 0),
              0u)
        << faintMessage;

    EXPECT_EQ(refusal([&] {
                  auto kept = loadedDriver(in, {});
                  kept->m_solutions.resize(1);
                  kept->refuseEmptyResult();
              }),
              "");
}

// Atoms that all lie on one spot (coordinates lost in a conversion) are
// refused as they are read, however many: a structure without extent,
// whose inertia about its centre cancels to rounding of either sign.
TEST(RunChecks, StructureOnOnePointIsRefusedAsItIsRead) {
    for (int n : {1, 2, 3, 5, 10, 20}) {
        SCOPED_TRACE(n);
        const Inputs in([](int i, int, int) { return 1.0 * i; },
                        std::vector<Atom>(n, Atom{" CA ", "ALA", 1, 12.345, -67.891, 23.456, "C"}));
        const std::string message = refusal([&] { loadedDriver(in, {}); });
        const std::string what = n == 1 ? "Error: structure file " + in.pdb + " holds a single atom, at "
                                        : "Error: all " + std::to_string(n) + " atoms of structure file " + in.pdb +
                                              " lie on one point, ";
        EXPECT_EQ(message, what +
                               "(12.345, -67.891, 23.456): a structure without extent has no orientation for the "
                               "search to find (every rotation places it alike) and no size to tell its placements "
                               "apart by; check its coordinates");
    }
    // One atom a thousandth of an angstrom aside gives the structure an
    // extent; its trust region is finite.
    std::vector<Atom> atoms(20, Atom{" CA ", "ALA", 1, 12.345, -67.891, 23.456, "C"});
    atoms.back().x = 12.346;
    const Inputs nearly([](int i, int, int) { return 1.0 * i; }, atoms);
    testing::internal::CaptureStdout();
    auto kordi = loadedDriver(nearly, {});
    kordi->performNMA();
    kordi->initThreadedRefineTopConformations();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::isfinite(kordi->m_trustRegionRadius));
    EXPECT_GT(kordi->m_trustRegionDAngle, 0.0);
}

namespace {

// The inputs with every start index of the map (header words 5 to 7) at
// start: its grid starts at 2 (start + 1) A along each axis.
struct MapAt : Inputs {
    explicit MapAt(int start) {
        std::fstream file(map, std::ios::in | std::ios::out | std::ios::binary);
        for (int word = 4; word < 7; ++word) {
            file.seekp(4 * word);
            file.write(reinterpret_cast<const char*>(&start), sizeof start);
        }
    }
};

// From "... at x from L to H A ...": L and H.
std::pair<double, double> placedRange(const std::string& message) {
    double low = 0.0, high = 0.0;
    const std::size_t at = message.find(" at x from ");
    EXPECT_NE(at, std::string::npos) << message;
    if (at != std::string::npos) {
        EXPECT_EQ(std::sscanf(message.c_str() + at, " at x from %lf to %lf A", &low, &high), 2);
    }
    return {low, high};
}

}  // namespace

// The solution files hold the coordinates that PDB columns hold: a map so
// far from 0 that its placements could put atoms beyond them is refused
// before the search, naming its position and that range; the bound follows
// the map's position exactly, one voxel further being refused.
TEST(RunChecks, MapWhosePlacementsPdbColumnsCannotHoldIsRefusedBeforeTheSearch) {
    const MapAt far(450000);
    const std::string message = refusal([&] { loadedDriver(far, {})->checkFeasibility(); });
    EXPECT_EQ(message.rfind("Error: the map " + far.map +
                                " lies from (900002.000, 900002.000, 900002.000) to (900024.000, 900024.000, "
                                "900024.000) A: placements of the structure in it may put atoms up to ",
                            0),
              0u)
        << message;
    EXPECT_TRUE(contains(message, "beyond the -999.999 to 9999.999 A that the coordinate columns of a PDB file hold, "
                                  "so the solution files could not be written; move the map's origin (and the "
                                  "structure with it) nearer to 0"))
        << message;
    // The steps of the refinement move the atoms further: a maxrmsd of 50 A
    // adds 50 A to the reach.
    const auto [low, high] = placedRange(message);
    const std::string deformed = refusal([&] { loadedDriver(far, {"--maxrmsd", "50"})->checkFeasibility(); });
    const auto [deformedLow, deformedHigh] = placedRange(deformed);
    EXPECT_NEAR(deformedHigh - deformedLow, high - low + 100.0, 1e-6);

    // Ordinary maps: at 0 and at negative hundreds of angstroms.
    for (int start : {-1, -300}) {
        const MapAt in(start);
        EXPECT_EQ(refusal([&] { loadedDriver(in, {})->checkFeasibility(); }), "") << start;
    }
    // Each start index moves the range by one voxel, 2 A: from a refused
    // start near either end, the last start that is not refused, and the
    // next, which is.
    for (const auto& [refusedStart, upper] : {std::pair<int, bool>{5000, true}, {-520, false}}) {
        SCOPED_TRACE(refusedStart);
        const MapAt beyond(refusedStart);
        const auto [from, to] = placedRange(refusal([&] { loadedDriver(beyond, {})->checkFeasibility(); }));
        const int voxels = static_cast<int>(std::ceil((upper ? to - 9999.999 : -999.999 - from) / 2.0));
        const int last = upper ? refusedStart - voxels : refusedStart + voxels;
        const MapAt inside(last), outside(upper ? last + 1 : last - 1);
        EXPECT_EQ(refusal([&] { loadedDriver(inside, {})->checkFeasibility(); }), "") << last;
        const std::string text = refusal([&] { loadedDriver(outside, {})->checkFeasibility(); });
        EXPECT_TRUE(contains(text, "that the coordinate columns of a PDB file hold")) << text;
    }
}

// A structure whose own atom lines do not fit the columns of a PDB ATOM
// line is refused before the search: the run's copy of it could not be
// written, nor the solutions.
TEST(RunChecks, StructureWhoseLinesPdbColumnsCannotHoldIsRefusedBeforeTheSearch) {
    struct Case {
        const char* name;
        const char* line;
        const char* why;
    } const cases[] = {
        {"far from 0", "ATOM      1  CA  ALA A   1    12000.00  11.000  11.000  1.00  0.00           C",
         "x coordinate 12000.000 does not fit columns 31-38 of a PDB ATOM line"},
        {"occupancy of six digits", "ATOM      1  CA  ALA A   1       8.000  11.000  11.000999999  0.00           C",
         "occupancy 999999.00 does not fit columns 55-60 of a PDB ATOM line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Inputs in;
        korditest::writeFile(in.pdb, std::string(c.line) + "\n" +
                                         "ATOM      2  CA  ALA A   2    11.800  11.000  11.000  1.00  0.00           C\n"
                                         "ATOM      3  CA  ALA A   3    15.600  11.000  11.000  1.00  0.00           C\n");
        EXPECT_EQ(refusal([&] { loadedDriver(in, {})->checkFeasibility(); }),
                  "Error: atom 1 (CA ALA A1) of structure file " + in.pdb + ": " + c.why +
                      ", so the structure files of the run (original.pdb and the solutions) could not hold it");
    }
}

TEST(MemoryEstimate, PartsFollowTheSizes) {
    RunSizes sizes;
    sizes.mapCounts = {{100, 100, 100}};
    sizes.blockCounts = {{100, 100, 100}};
    sizes.scanCounts = {{128, 128, 128}};
    sizes.structureCounts = {{40, 40, 40}};
    sizes.atoms = 7695;
    sizes.threads = 1;
    sizes.solutionCapacity = 1000;
    sizes.writtenModels = 1000;
    sizes.rotations = 1000.0;
    sizes.pointsPerAtom = 343.0;
    const MemoryEstimate one = estimatePeakMemory(sizes);
    // A grid of 128^3 doubles is 16 MiB, a spectrum 16.25 MiB: the shared
    // part holds the window's map, the value spectrum and the 27 derivative
    // spectra of a rigid fit.
    const double mib = 1024.0 * 1024.0;
    EXPECT_DOUBLE_EQ(one.shared, (16.0 + 28 * 16.25) * mib);
    // Per rotation: its angles twice as the set is built, and what the
    // window search keeps of its turn for the scan (angles, the filter's four
    // numbers and the box's six in 8 bytes each, and the flag of the
    // optional with its padding).
    EXPECT_DOUBLE_EQ(one.rotationSet, (48.0 + 112.0) * 1000.0);
    EXPECT_EQ(one.network, 0.0);
    // The block of the map in doubles is held through the run: half the
    // block per axis holds 875000 points fewer.  The file's 32-bit values
    // only while it is read, with one section of them for edm.map: a map of
    // 200^3 points holds 7e6 more values, and its sections 30000 more.
    RunSizes smaller = sizes;
    smaller.blockCounts = {{50, 50, 50}};
    EXPECT_DOUBLE_EQ(one.input - estimatePeakMemory(smaller).input, 8.0 * 875000);
    RunSizes larger = sizes;
    larger.mapCounts = {{200, 200, 200}};
    EXPECT_DOUBLE_EQ(estimatePeakMemory(larger).reading - one.reading, 4.0 * 7e6 + 4.0 * 30000);

    // Every further thread adds its own buffers and candidates to the scan.
    sizes.threads = 8;
    const MemoryEstimate eight = estimatePeakMemory(sizes);
    EXPECT_DOUBLE_EQ(eight.scan() - one.scan(), 7.0 * one.perThread());

    // Without sharing the patterns, each thread holds its own.
    sizes.multistep = true;
    const MemoryEstimate multistep = estimatePeakMemory(sizes);
    EXPECT_GT(multistep.perThreadBuffers - eight.perThreadBuffers, 27 * 16.25 * mib);

    // Modes: the network from its pairs, and M = 6 + modes derivatives.
    sizes.multistep = false;
    sizes.modes = 10;
    sizes.neighbourPairs = 7695 * 150;
    const MemoryEstimate modes = estimatePeakMemory(sizes);
    EXPECT_GT(modes.network, 0.0);
    // The Hessian, 9 values per pair each with its row index, and the
    // Cartesian modes, 3 values per atom and mode.
    EXPECT_DOUBLE_EQ(modes.input - eight.input, 16.0 * 9 * 7695 * 150 + 8.0 * 3 * 7695 * 10);
    // The window's map, the value spectrum, and 16 gradient and 136 Hessian
    // spectra.
    EXPECT_DOUBLE_EQ(modes.shared, (16.0 + 153 * 16.25) * mib);
}

namespace {

// A rigid fit of adenylate kinase into its 64^3 map.
RunSizes adenylateKinaseRun(std::uint64_t threads, std::uint64_t solutions) {
    RunSizes sizes;
    sizes.mapCounts = {{64, 64, 64}};
    sizes.blockCounts = {{42, 40, 44}};
    sizes.scanCounts = {{54, 54, 54}};
    sizes.structureCounts = {{38, 30, 34}};
    sizes.atoms = 1661;
    sizes.threads = threads;
    sizes.solutionCapacity = sizes.writtenModels = solutions;
    sizes.rotations = 5000.0;
    sizes.pointsPerAtom = 343.0;
    return sizes;
}

// A run of adenylate kinase with the reserves of a process under a limit:
// 55 MiB for the program, stacks of 8 MiB kept up to 40 MiB, buffers of
// 128 MiB.
RunSizes reservingRun(std::uint64_t threads) {
    const double mib = 1024.0 * 1024.0;
    RunSizes sizes = adenylateKinaseRun(threads, 1000);
    sizes.programSpace = 55.0 * mib;
    sizes.threadStack = 8.0 * mib;
    sizes.stackCache = 40.0 * mib;
    sizes.blasBuffer = 128.0 * mib;
    return sizes;
}

}  // namespace

// A map in a large box costs its box only while it is read: the run keeps
// the block around the density, and everything after the reading follows
// the block and the window.
TEST(MemoryEstimate, LargeBoxCostsOnlyItsReading) {
    RunSizes sizes = adenylateKinaseRun(32, 1000);
    const MemoryEstimate small = estimatePeakMemory(sizes);
    sizes.mapCounts = {{640, 640, 640}};
    const MemoryEstimate large = estimatePeakMemory(sizes);
    // The rows the workers turn and the sections maps are written by grow
    // with the box: a few MiB over 32 threads.
    EXPECT_LT(large.afterReading() - small.afterReading(), 4.0 * 1024 * 1024);
    // The file's 32-bit values and one section of them for edm.map.
    EXPECT_DOUBLE_EQ(large.reading - small.reading,
                     4.0 * (640.0 * 640 * 640 - 64.0 * 64 * 64) + 4.0 * (640.0 * 640 - 64.0 * 64));
    EXPECT_DOUBLE_EQ(large.total(), large.reading);
    EXPECT_DOUBLE_EQ(large.totalAddressSpace(), large.reading);
}

// The stages other than the scan that can hold the peak: the simulated
// density of a large structure beside the set-up correlation objects, and
// the written solutions beside the merged candidates.
TEST(MemoryEstimate, PeakStageFollowsWhatTheRunHolds) {
    // 61 copies of adenylate kinase side by side.
    RunSizes sizes = adenylateKinaseRun(2, 100);
    sizes.scanCounts = sizes.structureCounts = {{75, 80, 80}};
    sizes.atoms = 101321;
    const MemoryEstimate big = estimatePeakMemory(sizes);
    EXPECT_GT(big.simulatedDensity, 4.0 * 101321 * 343);
    EXPECT_DOUBLE_EQ(big.total(), big.input + big.setUp());

    // A file holds fewer models than the workers keep candidates.
    sizes = adenylateKinaseRun(1, 1000);
    sizes.solutionCapacity = 5000;
    sizes.scanCounts = sizes.structureCounts = {{32, 32, 32}};
    const MemoryEstimate many = estimatePeakMemory(sizes);
    EXPECT_DOUBLE_EQ(many.solutionWriting, SolutionFileWriter::peakBytes(1661, 1000, 1));
    EXPECT_DOUBLE_EQ(many.total(), many.input + many.writing());
}

// A limit on address space counts what the process reserves beside what it
// holds: its code and libraries; a stack for every thread at one time (the
// workers, and in the set-up as many helpers but one), and after the
// set-up as many of its stacks as the C library keeps for new threads; an
// arena for every thread so far unless they share one; and a BLAS buffer
// for every thread inside the library at one time, which the buffers stay
// for: at the end the workers that refine the solutions, no more than
// there are.
namespace {

// What the run's threads hold reserved at its end, as the solutions are
// refined and written.
double endReserves(const MemoryEstimate& estimate) {
    return estimate.stage(MemoryStage::Kind::Writing, MemoryMeasure::AddressSpace)
        .part(MemoryPart::Kind::ThreadReserves);
}

}  // namespace

TEST(MemoryEstimate, AddressSpaceAddsWhatTheProcessReserves) {
    const MemoryEstimate held = estimatePeakMemory(adenylateKinaseRun(8, 1000));
    const double mib = 1024.0 * 1024.0;
    RunSizes sizes = reservingRun(8);
    const MemoryEstimate shared = estimatePeakMemory(sizes);
    EXPECT_DOUBLE_EQ(shared.afterReading(), held.afterReading());
    // The 15 threads of the set-up end before the scan, the cache keeps 5
    // of their stacks, and the 8 workers take them: 8 stacks and 8 buffers
    // as the solutions are refined.
    EXPECT_DOUBLE_EQ(endReserves(shared), (8 * 8 + 8 * 128) * mib);
    EXPECT_DOUBLE_EQ(shared.addressSpace(),
                     held.input + held.writing() + 8 * held.perThreadAtomBlocks + (55 + 8 * 8 + 8 * 128) * mib);

    // Five solutions take five buffers at most.
    sizes.solutionCapacity = sizes.writtenModels = 5;
    const MemoryEstimate five = estimatePeakMemory(sizes);
    EXPECT_DOUBLE_EQ(endReserves(five), (8 * 8 + 5 * 128) * mib);
    EXPECT_DOUBLE_EQ(five.addressSpace(),
                     five.input + five.writing() + 8 * five.perThreadAtomBlocks + (55 + 8 * 8 + 5 * 128) * mib);

    // Without the buffers the set-up holds the most: the patterns in full
    // beside the workers' buffers, and 15 stacks.
    sizes.blasBuffer = 0.0;
    const MemoryEstimate unbuffered = estimatePeakMemory(sizes);
    EXPECT_DOUBLE_EQ(unbuffered.addressSpace(),
                     five.input + five.shared + 8 * five.perThreadBuffers +
                         std::max(five.simulatedDensity, five.patternMaps) + (55 + 15 * 8) * mib);
    sizes.blasBuffer = 128.0 * mib;

    // A cache that keeps every stack keeps the set-up's 15.
    sizes.stackCache = 1024.0 * mib;
    EXPECT_DOUBLE_EQ(endReserves(estimatePeakMemory(sizes)), (15 * 8 + 5 * 128) * mib);
    sizes.stackCache = 40.0 * mib;

    // Arenas of their own stay for every thread so far: 15 x 64 MiB.
    sizes.threadArena = 64.0 * mib;
    EXPECT_DOUBLE_EQ(endReserves(estimatePeakMemory(sizes)), (8 * 8 + 15 * 64 + 5 * 128) * mib);
    sizes.threadArena = 0.0;

    // The multistep search's workers make their patterns alone and step
    // off the grid in the scan, each inside BLAS: 8 buffers from the scan on.
    sizes.multistep = true;
    const MemoryEstimate multistep = estimatePeakMemory(sizes);
    EXPECT_EQ(multistep.helpers, 0.0);
    EXPECT_DOUBLE_EQ(endReserves(multistep), (8 * 8 + 8 * 128) * mib);

    // The eigen-solve of the modes takes the main thread's buffer before
    // the set-up.
    sizes.multistep = false;
    sizes.modes = 10;
    sizes.neighbourPairs = 1661 * 150;
    sizes.blocks = 214;
    EXPECT_EQ(estimatePeakMemory(sizes).blasBeforeSetUp, 1.0);
}

// Where OpenBLAS's own pool started, each of its threads holds a stack and
// a buffer from the start, the reading of the map included.
TEST(MemoryEstimate, BlasPoolReservesFromTheStart) {
    const double mib = 1024.0 * 1024.0;
    RunSizes sizes = reservingRun(2);
    const MemoryEstimate kept = estimatePeakMemory(sizes);
    sizes.blasPoolThreads = 7;
    const MemoryEstimate pool = estimatePeakMemory(sizes);
    EXPECT_DOUBLE_EQ(pool.blasPoolReserve, 7 * (8 + 128) * mib);
    EXPECT_DOUBLE_EQ(pool.addressSpace() - kept.addressSpace(), 952 * mib);
    EXPECT_DOUBLE_EQ(pool.afterReading(), kept.afterReading());

    // A map in a large box: the reading holds the peak, and the pool's
    // reserve beside it.
    sizes.mapCounts = {{640, 640, 640}};
    EXPECT_DOUBLE_EQ(estimatePeakMemory(sizes).totalAddressSpace(),
                     estimatePeakMemory(sizes).reading + (55 + 952) * mib);
}

// Blocks below the allocator's threshold for separate mappings come from
// its heap, among the workers' candidates: their extent stays to the end,
// beside the merged solutions and the BLAS buffers.  Such are the atoms'
// blocks of the workers' density models, and on a small grid the maps too.
TEST(MemoryEstimate, HeapOfSmallMapsStaysToTheEnd) {
    const double mib = 1024.0 * 1024.0;
    RunSizes sizes = reservingRun(2);
    // 54^3 points (1.2 MiB a map): the maps go back to the system.  The
    // cache keeps the stacks of the set-up's 3 threads.
    const MemoryEstimate large = estimatePeakMemory(sizes);
    EXPECT_FALSE(large.windowMapsInHeap);
    // Per atom at least the 6 x 6 square of its degrees of freedom and
    // their 6 values, in 8 bytes each.
    EXPECT_GT(large.perThreadAtomBlocks, 1661.0 * 8 * 42);
    EXPECT_DOUBLE_EQ(large.addressSpace(), large.input + large.writing() + 2 * large.perThreadAtomBlocks +
                                               (55 + 3 * 8 + 2 * 128) * mib);
    // The multistep search's workers have two density models each.
    RunSizes multistep = sizes;
    multistep.multistep = true;
    EXPECT_DOUBLE_EQ(estimatePeakMemory(multistep).perThreadAtomBlocks, 2 * large.perThreadAtomBlocks);
    // 32 x 32 x 30 points (240 KiB a map).
    sizes.scanCounts = {{32, 32, 30}};
    const MemoryEstimate small = estimatePeakMemory(sizes);
    EXPECT_TRUE(small.windowMapsInHeap);
    // The end holds the run's and the workers' copies of the window's map
    // anyway.
    const double scanBesideCandidates = small.scan() - small.rotationSet - 2 * small.perThreadCandidates;
    EXPECT_DOUBLE_EQ(small.addressSpace(), small.input + small.writing() +
                                               std::max(small.setUp(), scanBesideCandidates) -
                                               3 * small.windowMap + (55 + 3 * 8 + 2 * 128) * mib);
}

// The shared patterns are made of derivative maps that the density model
// fills all at once, and all their spectra are allocated before the first
// is written: the maps' address space counts in full beside the spectra.
// Each map is released as its spectrum is written; one below the
// allocator's threshold for separate mappings stays resident in its heap,
// through the scan.
TEST(MemoryEstimate, PatternMapsStandBesideTheirSpectra) {
    RunSizes sizes = adenylateKinaseRun(2, 1000);
    sizes.modes = 100;
    sizes.neighbourPairs = 1661 * 150;
    sizes.blocks = 214;
    // 106 gradient maps and 5671 maps of pairs, of 54^3 points (1.2 MiB).
    const MemoryEstimate large = estimatePeakMemory(sizes);
    EXPECT_DOUBLE_EQ(large.patternMaps, 5777.0 * 1259712.0);
    EXPECT_FALSE(large.patternMapsKept);
    EXPECT_DOUBLE_EQ(large.addressSpace(),
                     large.input + large.shared + 2.0 * large.perThreadBuffers + large.patternMaps);
    EXPECT_LT(large.afterReading(), large.addressSpace() - 0.9 * large.patternMaps);

    // On 32 x 32 x 30 points (240 KiB a map) they stay.
    sizes.scanCounts = {{32, 32, 30}};
    const MemoryEstimate small = estimatePeakMemory(sizes);
    EXPECT_DOUBLE_EQ(small.patternMaps, 5777.0 * 245760.0);
    EXPECT_TRUE(small.patternMapsKept);
    EXPECT_DOUBLE_EQ(small.scan() - small.patternMaps,
                     small.rotationSet + small.shared + 2.0 * small.perThread());

    // The multistep search's workers evaluate maps of their own.
    sizes.multistep = true;
    EXPECT_EQ(estimatePeakMemory(sizes).patternMaps, 0.0);
}

namespace {

constexpr double kMib = 1024.0 * 1024.0;
constexpr double kUnlimited = std::numeric_limits<double>::max();

// A budget of that much memory and those limits on address space and data.
MemoryBudget budgetOf(double machine, double limit, double data = kUnlimited) {
    return MemoryBudget{machine, AddressSpaceLimit{limit, "ulimit -v, on address space"},
                        AddressSpaceLimit{data, "ulimit -d, on data"}};
}

// The options that the sizes come from: as many --nsolutions as each worker
// keeps, a step of 30 degrees, a cutoff of 9 A.
RunChoices choicesOf(const RunSizes& sizes) {
    RunChoices choices;
    choices.nsolutions = sizes.solutionCapacity;
    choices.dangle = 30.0;
    choices.cutoff = 9.0;
    return choices;
}

// The run as the user would give it again with the changes of a remedy.
RunSizes appliedRemedy(RunSizes sizes, const RunChoices& choices, const std::vector<OptionChange>& remedy) {
    const std::uint64_t perSolution = sizes.solutionCapacity / choices.nsolutions;
    for (const OptionChange& change : remedy) {
        const auto count = static_cast<std::uint64_t>(change.value);
        if (change.option == OptionChange::Option::BlasPool) sizes.blasPoolThreads = 0;
        if (change.option == OptionChange::Option::Threads) sizes.threads = count;
        if (change.option == OptionChange::Option::Solutions) sizes.keepSolutions(count * perSolution);
        if (change.option == OptionChange::Option::Modes) sizes.modes = count;
        if (change.option == OptionChange::Option::Dangle) sizes.rotations = rotationsAtStep(change.value);
        if (change.option == OptionChange::Option::Padding) sizes.scanCounts = sizes.mapCounts;
    }
    return sizes;
}

bool fitsWith(const RunSizes& sizes, const MemoryBudget& budget) {
    return budget.fits(estimatePeakMemory(sizes));
}

// The opening and the breakdown of a run that does not fit.
std::string refusalWords(const MemoryRefusal& refusal, const MemoryBudget& budget) {
    return refusalOpening(refusal, budget) + refusalBreakdown(refusal, budget);
}

// A byte count of a refusal's words, and half the last digit shown.
struct StatedBytes {
    double bytes;
    double rounding;
};

// The byte counts of a refusal's words: the need stated first, then the
// parts, up to the advice (not the budget).
std::vector<StatedBytes> statedBytes(const std::string& words) {
    std::vector<StatedBytes> stated;
    const std::size_t parts = words.find(": ", words.find(" of "));
    const std::string text = words.substr(0, words.find(" of ")) + words.substr(parts, words.find("; ") - parts);
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    for (std::size_t at = 0; (at = text.find_first_of("0123456789", at)) != std::string::npos;) {
        std::size_t length = 0;
        const double value = std::stod(text.substr(at), &length);
        const std::string number = text.substr(at, length), after = text.substr(at + length, 6);
        const std::size_t point = number.find('.');
        const double lastDigit = point == std::string::npos ? 1.0 : std::pow(10.0, -double(length - point - 1));
        at += length;
        for (int u = 0; u < 5; ++u)
            if (after.rfind(std::string(" ") + units[u], 0) == 0)
                stated.push_back({value * std::pow(1024.0, u), 0.5 * lastDigit * std::pow(1024.0, u)});
    }
    return stated;
}

// The parts named add up to the need stated, as far as their rounding
// shows.
void expectPartsAddUp(const std::string& words) {
    const std::vector<StatedBytes> stated = statedBytes(words);
    ASSERT_GE(stated.size(), 3u) << words;
    double sum = 0.0, rounding = stated[0].rounding;
    for (std::size_t b = 1; b < stated.size(); ++b) {
        sum += stated[b].bytes;
        rounding += stated[b].rounding;
    }
    EXPECT_NEAR(sum, stated[0].bytes, rounding) << words;
}

}  // namespace

TEST(MemoryVerdict, RotationSetAloneIsRefusedWithItsStep) {
    // 100000 rotations of 160 bytes, against a machine of 1 MiB.
    const MemoryBudget small = budgetOf(1024.0 * 1024.0, std::numeric_limits<double>::max());
    EXPECT_EQ(refusal([&] { refuseRotationSetBeyond(small, 100000.0, 0.5); }),
              "Error: this run would need about 15.3 MiB of memory, more than the 1.0 MiB of this machine, for its "
              "set of up to 100000 rotations (an angular step of 0.5 degrees): choose a larger --dangle");
    // Half of the budget is allowed.
    EXPECT_EQ(refusal([&] { refuseRotationSetBeyond(budgetOf(32e6, 32e6), 100000.0, 0.5); }), "");
}

TEST(MemoryVerdict, FewerThreadsAreAdvisedWhereTheyFit) {
    // A limit that 4 threads just fit: each thread adds its buffers, a stack
    // and a BLAS buffer.
    const double limit = estimatePeakMemory(reservingRun(4)).addressSpace();
    const MemoryBudget budget = budgetOf(1e15, limit);
    const MemoryVerdict verdict(reservingRun(8), choicesOf(reservingRun(8)), budget);
    EXPECT_FALSE(verdict.fits());
    const MemoryRefusal refused = verdict.refusal();
    EXPECT_EQ(refusalOpening(refused, budget), "Error: this run would need about " +
                                                   formatBytes(verdict.estimate().addressSpace()) +
                                                   " of address space, more than the " + formatBytes(limit) +
                                                   " of this process's memory limit (ulimit -v, on address space)");
    const std::string breakdown = refusalBreakdown(refused, budget);
    EXPECT_TRUE(contains(breakdown, ", 55 MiB for the program and its libraries, ")) << breakdown;
    EXPECT_TRUE(contains(breakdown, " for the candidates of its 8 threads and their merged list (1000 each), "))
        << breakdown;
    // 8 stacks and 8 buffers at the end, 136 MiB a thread.
    EXPECT_TRUE(contains(breakdown, ", and 1.1 GiB reserved for 8 thread stacks and 8 buffers of the BLAS library; "))
        << breakdown;
    EXPECT_TRUE(contains(breakdown, "it would fit with --nthread 4")) << breakdown;
    EXPECT_FALSE(contains(breakdown, "BLAS library's own")) << breakdown;
    EXPECT_TRUE(MemoryVerdict(reservingRun(4), choicesOf(reservingRun(4)), budget).fits());
}

// OpenBLAS's own 7 threads reserve 7 x (8 + 128) MiB whatever the thread
// count of the run: under 800 MiB no --nthread fits, and the refusal names
// them and the setting that keeps them from starting.
TEST(MemoryVerdict, PoolOfTheBlasLibraryIsNamedAndNoThreadCountPromised) {
    RunSizes sizes = reservingRun(2);
    const MemoryBudget budget = budgetOf(1e15, 800 * kMib);
    EXPECT_TRUE(MemoryVerdict(sizes, choicesOf(sizes), budget).fits());
    sizes.blasPoolThreads = 7;
    const MemoryVerdict verdict(sizes, choicesOf(sizes), budget);
    EXPECT_FALSE(verdict.fits());
    const std::string breakdown = refusalBreakdown(verdict.refusal(), budget);
    EXPECT_TRUE(contains(breakdown, ", 55 MiB for the program and its libraries, 952 MiB reserved by the BLAS "
                                    "library's own 7 threads (set OPENBLAS_NUM_THREADS=1), "))
        << breakdown;
    EXPECT_FALSE(contains(breakdown, "--nthread")) << breakdown;
    EXPECT_TRUE(contains(breakdown, "; it would fit with OPENBLAS_NUM_THREADS=1 in its environment")) << breakdown;
}

// Beyond the machine's memory, what the process reserves is not counted.
TEST(MemoryVerdict, RunBeyondTheMachineNamesNoReserve) {
    RunSizes sizes = reservingRun(2);
    sizes.blasPoolThreads = 7;
    const MemoryBudget budget = budgetOf(20.0 * 1024 * 1024, std::numeric_limits<double>::max());
    const MemoryVerdict verdict(sizes, choicesOf(sizes), budget);
    EXPECT_FALSE(verdict.fits());
    EXPECT_EQ(refusalOpening(verdict.refusal(), budget), "Error: this run would need about " +
                                                             formatBytes(verdict.estimate().afterReading()) +
                                                             " of memory, more than the 20 MiB of this machine");
    const std::string breakdown = refusalBreakdown(verdict.refusal(), budget);
    EXPECT_FALSE(contains(breakdown, "reserved")) << breakdown;
    EXPECT_FALSE(contains(breakdown, "program and its libraries")) << breakdown;
    EXPECT_TRUE(contains(breakdown, "; choose a smaller or coarser map")) << breakdown;
    EXPECT_FALSE(contains(breakdown, "memory limit")) << breakdown;
}

namespace {

// Adenylate kinase with 10 modes and the springs of a 20 A cutoff, whose
// network holds more than anything else the run holds.
RunSizes largeNetworkRun(std::uint64_t threads) {
    RunSizes sizes = reservingRun(threads);
    sizes.modes = 10;
    sizes.neighbourPairs = 1661 * 700;
    sizes.blocks = 214;
    return sizes;
}

}  // namespace

// The need stated is that of the stage at which the run needs the most by
// the measure over its budget, and the parts named are that stage's: under
// a limit on address space a large network is not what exceeds it when 8
// threads reserve their stacks and buffers at the end.
TEST(MemoryVerdict, PartsOfTheRefusalAddUpToTheNeedStated) {
    const RunSizes network = largeNetworkRun(8);
    const MemoryEstimate estimate = estimatePeakMemory(network);
    ASSERT_GT(estimate.network, estimate.scan());
    RunSizes pool = reservingRun(2);
    pool.blasPoolThreads = 3;
    RunSizes data = reservingRun(1);
    data.programData = 2.0 * kMib;
    struct Case {
        const char* name;
        RunSizes sizes;
        MemoryBudget budget;
        MemoryMeasure measure;
    } cases[] = {
        {"network on 8 threads, limit", network, budgetOf(1e15, 700 * kMib), MemoryMeasure::AddressSpace},
        {"network on 8 threads, machine", network, budgetOf(estimate.afterReading() - kMib, kUnlimited),
         MemoryMeasure::Held},
        {"1 thread, limit", reservingRun(1), budgetOf(1e15, 200 * kMib), MemoryMeasure::AddressSpace},
        {"BLAS pool, limit", pool, budgetOf(1e15, 500 * kMib), MemoryMeasure::AddressSpace},
        {"1 thread, data", data, budgetOf(1e15, kUnlimited, 100 * kMib), MemoryMeasure::Data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MemoryVerdict verdict(c.sizes, choicesOf(c.sizes), c.budget);
        ASSERT_FALSE(verdict.fits());
        const MemoryRefusal refused = verdict.refusal();
        EXPECT_EQ(refused.measure, c.measure);
        const double need = c.measure == MemoryMeasure::Held           ? verdict.estimate().afterReading()
                            : c.measure == MemoryMeasure::AddressSpace ? verdict.estimate().addressSpace()
                                                                       : verdict.estimate().dataSpace();
        EXPECT_DOUBLE_EQ(refused.stage.total(), need);
        expectPartsAddUp(refusalWords(refused, c.budget));
    }
    // The network holds the most, but 8 threads reserve more at the end:
    // the parts name them, and fewer threads fit.
    const MemoryBudget limit = budgetOf(1e15, 700 * kMib);
    const MemoryRefusal refused = MemoryVerdict(network, choicesOf(network), limit).refusal();
    EXPECT_EQ(refused.stage.kind, MemoryStage::Kind::Writing);
    EXPECT_DOUBLE_EQ(refused.stage.part(MemoryPart::Kind::ThreadReserves), 8 * (8 + 128) * kMib);
    ASSERT_FALSE(refused.remedy.empty());
    EXPECT_EQ(refused.remedy[0].option, OptionChange::Option::Threads);
    EXPECT_TRUE(fitsWith(appliedRemedy(network, choicesOf(network), refused.remedy), limit));
    const std::string words = refusalWords(refused, limit);
    EXPECT_TRUE(contains(words, " for the 10 normal modes and their elastic network (1661 atoms, springs within "
                                "--cutoff 9 A), "))
        << words;
    EXPECT_FALSE(contains(words, "--cutoff or")) << words;
    // By the machine's memory the network is the largest stage.
    const MemoryBudget machine = budgetOf(estimate.afterReading() - kMib, kUnlimited);
    EXPECT_EQ(MemoryVerdict(network, choicesOf(network), machine).refusal().stage.kind, MemoryStage::Kind::Network);
}

// The remedy is the change of one option, the least that makes the run fit
// when it is estimated again, of the first option that can: the BLAS
// library's own threads and the thread count, which leave the results as
// they are, then the solutions, the modes, the angular step, the padding.
TEST(MemoryVerdict, RemedyIsTheLeastChangeThatFits) {
    using Option = OptionChange::Option;
    RunSizes pool = reservingRun(2);
    pool.blasPoolThreads = 7;
    RunSizes clustered = reservingRun(1);
    RunChoices clusteredChoices = choicesOf(clustered);
    clusteredChoices.nsolutions = 100;  // 10 clusters of 100 solutions
    RunSizes fineStep = reservingRun(1);
    fineStep.rotations = rotationsAtStep(2.0);
    RunChoices fineChoices = choicesOf(fineStep);
    fineChoices.dangle = 2.0;
    RunSizes smallMap = reservingRun(1);
    smallMap.keepSolutions(1);
    smallMap.mapCounts = {{44, 44, 44}};
    RunSizes padded = smallMap;
    padded.scanCounts = padded.mapCounts;
    RunSizes rigid = largeNetworkRun(1);
    rigid.modes = 0;
    RunSizes fewSolutions = reservingRun(1);
    fewSolutions.keepSolutions(5);
    RunSizes fewClustered = reservingRun(1);
    fewClustered.keepSolutions(50);
    RunSizes coarse = fineStep;
    coarse.rotations = rotationsAtStep(4.0);
    const auto asOf = [](const RunSizes& sizes) { return estimatePeakMemory(sizes).addressSpace(); };
    const auto heldOf = [](const RunSizes& sizes) { return estimatePeakMemory(sizes).afterReading(); };
    struct Case {
        const char* name;
        RunSizes sizes;
        RunChoices choices;
        MemoryBudget budget;
        Option option;
    } cases[] = {
        {"threads", reservingRun(8), choicesOf(reservingRun(8)), budgetOf(1e15, asOf(reservingRun(3))),
         Option::Threads},
        {"BLAS pool", pool, choicesOf(pool), budgetOf(1e15, 800 * kMib), Option::BlasPool},
        {"solutions", reservingRun(1), choicesOf(reservingRun(1)), budgetOf(1e15, asOf(fewSolutions) + kMib),
         Option::Solutions},
        {"clustered solutions", clustered, clusteredChoices, budgetOf(1e15, asOf(fewClustered) + kMib),
         Option::Solutions},
        {"modes", largeNetworkRun(1), choicesOf(largeNetworkRun(1)), budgetOf(heldOf(rigid), kUnlimited),
         Option::Modes},
        {"step", fineStep, fineChoices, budgetOf(heldOf(coarse), kUnlimited), Option::Dangle},
        {"padding", smallMap, choicesOf(smallMap), budgetOf(heldOf(padded), kUnlimited), Option::Padding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MemoryVerdict verdict(c.sizes, c.choices, c.budget);
        ASSERT_FALSE(verdict.fits());
        const std::vector<OptionChange> remedy = verdict.refusal().remedy;
        ASSERT_EQ(remedy.size(), 1u);
        EXPECT_EQ(remedy[0].option, c.option);
        EXPECT_TRUE(fitsWith(appliedRemedy(c.sizes, c.choices, remedy), c.budget));
        // One step less of a change does not fit.
        if (c.option == Option::BlasPool || c.option == Option::Padding) continue;
        OptionChange less = remedy[0];
        less.value += c.option == Option::Dangle ? -0.1 : 1.0;
        EXPECT_FALSE(fitsWith(appliedRemedy(c.sizes, c.choices, {less}), c.budget)) << less.value;
    }
}

// Where no option alone makes the run fit, the first ones go to their most
// frugal values until one more makes it fit, and each of them is then given
// back as far as the run still fits.
TEST(MemoryVerdict, OptionsThatFitOnlyTogetherAreAdvisedTogether) {
    using Option = OptionChange::Option;
    const RunSizes sizes = reservingRun(4);
    RunSizes one = reservingRun(1), fewer = reservingRun(4);
    one.keepSolutions(20);
    fewer.keepSolutions(1);
    const auto asOf = [](const RunSizes& s) { return estimatePeakMemory(s).addressSpace(); };
    // One thread with 20 solutions fits; one thread alone does not, nor
    // does a single solution on 4 threads.
    const MemoryBudget budget = budgetOf(1e15, asOf(one));
    ASSERT_GT(asOf(reservingRun(1)), budget.limit.bytes);
    ASSERT_GT(asOf(fewer), budget.limit.bytes);
    const MemoryVerdict verdict(sizes, choicesOf(sizes), budget);
    const std::vector<OptionChange> remedy = verdict.refusal().remedy;
    ASSERT_EQ(remedy.size(), 2u);
    EXPECT_EQ(remedy[0].option, Option::Threads);
    EXPECT_EQ(remedy[1].option, Option::Solutions);
    EXPECT_GE(remedy[1].value, 20.0);
    EXPECT_TRUE(fitsWith(appliedRemedy(sizes, choicesOf(sizes), remedy), budget));
    // Given back as far as it fits: neither a thread nor a solution more.
    for (std::size_t r = 0; r < 2; ++r) {
        std::vector<OptionChange> more = remedy;
        more[r].value += 1.0;
        EXPECT_FALSE(fitsWith(appliedRemedy(sizes, choicesOf(sizes), more), budget)) << r;
    }
}

// Below what the program and the input take, no option helps.
TEST(MemoryVerdict, WhereNoOptionFitsTheMapAndTheLimitAreNamed) {
    const MemoryBudget budget = budgetOf(1e15, 60 * kMib);
    const MemoryVerdict verdict(reservingRun(2), choicesOf(reservingRun(2)), budget);
    const MemoryRefusal refused = verdict.refusal();
    EXPECT_TRUE(refused.remedy.empty());
    const std::string breakdown = refusalBreakdown(refused, budget);
    EXPECT_TRUE(contains(breakdown, "; choose a smaller or coarser map or a higher memory limit (ulimit -v, on "
                                    "address space)"))
        << breakdown;
}

// A limit on data counts the private writable mappings: not the program's
// code and read-only data, which a limit on address space counts.
TEST(MemoryVerdict, DataLimitIsJudgedByTheWritableMemory) {
    RunSizes sizes = reservingRun(1);
    sizes.keepSolutions(5);
    sizes.programData = 2.0 * kMib;
    const MemoryEstimate estimate = estimatePeakMemory(sizes);
    EXPECT_DOUBLE_EQ(estimate.addressSpace() - estimate.dataSpace(), 53.0 * kMib);
    EXPECT_DOUBLE_EQ(estimate.totalDataSpace(), estimate.dataSpace());
    // Between the two: the data limit lets it run, the same limit on
    // address space does not.
    const double between = estimate.dataSpace() + 10.0 * kMib;
    EXPECT_TRUE(MemoryVerdict(sizes, choicesOf(sizes), budgetOf(1e15, kUnlimited, between)).fits());
    EXPECT_FALSE(MemoryVerdict(sizes, choicesOf(sizes), budgetOf(1e15, between)).fits());
    // Below it, the refusal names what the limit counts.
    const MemoryBudget budget = budgetOf(1e15, kUnlimited, estimate.dataSpace() - kMib);
    const MemoryVerdict verdict(sizes, choicesOf(sizes), budget);
    ASSERT_FALSE(verdict.fits());
    const std::string words = refusalWords(verdict.refusal(), budget);
    EXPECT_EQ(words.rfind("Error: this run would need about " + formatBytes(estimate.dataSpace()) +
                              " of private writable memory, more than the " +
                              formatBytes(estimate.dataSpace() - kMib) +
                              " of this process's memory limit (ulimit -d, on data): ",
                          0),
              0u)
        << words;
    EXPECT_TRUE(contains(words, ", 2.0 MiB for the program and its libraries, ")) << words;
    // Both limits set: each is judged by its own measure.
    EXPECT_FALSE(MemoryVerdict(sizes, choicesOf(sizes), budgetOf(1e15, between, between)).fits());
}

// Before the map is read, the BLAS library's own threads may take their
// buffers at any moment: a limit that they and the program leave no room
// under for the map's values is met as it is read, and the run is refused
// before, naming them.
TEST(MemoryVerdict, ReadingIsRefusedWhereTheBlasPoolLeavesNoRoom) {
    RunSizes sizes = reservingRun(2);
    sizes.blasPoolThreads = 3;
    const MemoryBudget budget = budgetOf(1e15, 400 * kMib);
    MemoryRefusal refused;
    ASSERT_TRUE(readingBeyondLimits(sizes, kMib, budget, refused));
    EXPECT_EQ(refused.stage.kind, MemoryStage::Kind::Reading);
    EXPECT_EQ(refusalWords(refused, budget),
              "Error: this run would need about 464 MiB of address space, more than the 400 MiB of this process's "
              "memory limit (ulimit -v, on address space): 55 MiB for the program and its libraries, 408 MiB "
              "reserved by the BLAS library's own 3 threads (set OPENBLAS_NUM_THREADS=1), and 1.0 MiB for the "
              "values of the map's file; set OPENBLAS_NUM_THREADS=1 in its environment or choose a higher memory "
              "limit (ulimit -v, on address space)");
    // Without them the map can be read.
    sizes.blasPoolThreads = 0;
    EXPECT_FALSE(readingBeyondLimits(sizes, kMib, budget, refused));
    // A map larger than the limit leaves nothing to set.
    ASSERT_TRUE(readingBeyondLimits(sizes, 400 * kMib, budget, refused));
    EXPECT_TRUE(contains(refusalBreakdown(refused, budget),
                         "; choose a smaller map or a higher memory limit (ulimit -v, on address space)"));
}

// The words of a refusal, each part with its counts in the singular where
// there is one, and the changes of a remedy as the options are given.
TEST(MemoryRefusalText, WordsOfTheDecision) {
    using Kind = MemoryPart::Kind;
    using Option = OptionChange::Option;
    MemoryRefusal refused;
    refused.measure = MemoryMeasure::AddressSpace;
    refused.sizes = reservingRun(1);
    refused.sizes.modes = 1;
    refused.choices = choicesOf(refused.sizes);
    refused.stage.kind = MemoryStage::Kind::Scan;
    refused.stage.parts = {{Kind::Input, 12.5 * kMib},        {Kind::HeldNetwork, 2.0 * kMib},
                           {Kind::SharedGrid, 7.0 * kMib},    {Kind::ThreadBuffers, 30.0 * kMib},
                           {Kind::Candidates, 2.0 * kMib},    {Kind::ThreadReserves, 136.0 * kMib}};
    refused.stage.stacks = refused.stage.buffers = 1.0;
    refused.remedy = {{Option::Threads, 1.0}, {Option::Solutions, 20.0}, {Option::Modes, 0.0}};
    const MemoryBudget budget = budgetOf(1e15, 180 * kMib);
    EXPECT_EQ(refusalWords(refused, budget),
              "Error: this run would need about 190 MiB of address space, more than the 180 MiB of this process's "
              "memory limit (ulimit -v, on address space): 12.5 MiB for the map and the structure, 2.0 MiB for the "
              "1 normal mode and its elastic network (1661 atoms, springs within --cutoff 9 A), 7.0 MiB shared "
              "on the 54 x 54 x 54 grid of the scan (1 mode), 30 MiB for the buffers of its thread on that grid, "
              "2.0 MiB for the candidates of its thread (1000 each), and 136 MiB reserved for 1 thread stack and "
              "1 buffer of the BLAS library; it would fit with --nthread 1, --nsolutions 20, and a rigid fit "
              "(--nmodes 0)");
    refused.remedy = {{Option::BlasPool, 0.0}, {Option::Dangle, 2.5}};
    EXPECT_TRUE(contains(refusalBreakdown(refused, budget),
                         "; it would fit with OPENBLAS_NUM_THREADS=1 in its environment and --dangle 2.5"));
    refused.remedy = {{Option::Padding, 0.0}};
    EXPECT_TRUE(contains(refusalBreakdown(refused, budget), "; it would fit with --nopadding"));
}

TEST(MemoryEstimate, BytesForAReader) {
    EXPECT_EQ(formatBytes(512.0), "512 bytes");
    EXPECT_EQ(formatBytes(1536.0), "1.5 KiB");
    EXPECT_EQ(formatBytes(300.0 * 1024 * 1024), "300 MiB");
    EXPECT_EQ(formatBytes(3.25 * 1024 * 1024 * 1024), "3.2 GiB");
    EXPECT_EQ(formatBytes(4.1e5 * 1024 * 1024 * 1024 * 1024), "4.1e+05 TiB");
}
