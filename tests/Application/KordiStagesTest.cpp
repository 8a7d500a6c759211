#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "Application/CorrelationWindow.h"
#include "Application/KordiThreads.h"
#include "Application/ParallelRunner.h"
#include "Application/RunError.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/MapRotation.h"
#include "KordiTestSupport.h"
#include "Sampler/cAngularSampler.h"

using korditest::arguments;
using korditest::Atom;
using korditest::ScratchDir;
using korditest::TestKordi;

namespace {

// Map of n^3 points, voxel 2, origin (10, 20, 30); point (i, j, k) holds
// 1 + i + 10 j + 100 k.
std::string writeTestMap(const ScratchDir& dir, int n = 8, double voxel = 2.0) {
    const std::string path = dir / "map.ccp4";
    const int shift = static_cast<int>(std::lround(2.0 / voxel));
    korditest::writeMap(path, {{4 * shift, 9 * shift, 14 * shift}}, n, voxel,
                        [](int i, int j, int k) { return 1.0 + i + 10.0 * j + 100.0 * k; });
    return path;
}

std::string writeTwoAtoms(const ScratchDir& dir, const std::array<double, 3>& a, const std::array<double, 3>& b) {
    const std::string path = dir / "model.pdb";
    korditest::writePdb(path, {{" CA ", "ALA", 1, a[0], a[1], a[2], "C"}, {" CA ", "GLY", 2, b[0], b[1], b[2], "C"}});
    return path;
}

// A scratch directory holding the test map of n^3 points and two carbon
// atoms, at (20, 30, 40) and (21, 30, 40).
struct TwoAtoms {
    explicit TwoAtoms(int n = 8) : map(writeTestMap(dir, n)), pdb(writeTwoAtoms(dir, {{20, 30, 40}}, {{21, 30, 40}})) {}
    ScratchDir dir;
    std::string map, pdb;
};

void expectVector(const cVector3& v, double x, double y, double z, double tolerance = 1e-9) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

}  // namespace

// The output directory is created with its parents; a driver that goes
// without results removes what it made, and only that.
TEST(Kordi, OutputDirectoryIsCreatedWithItsParents) {
    const TwoAtoms in;
    for (const std::string& odir : {in.dir / "a/b/c", in.dir / "d/e/", in.dir.path()}) {
        {
            TestKordi kordi(arguments(in.pdb, in.map, odir, {"--nthread", "3"}));
            EXPECT_TRUE(std::filesystem::is_directory(odir)) << odir;
            EXPECT_EQ(kordi.getNThread(), 3u);
            // The write check leaves nothing behind but the lock.
            if (odir != in.dir.path()) {
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(odir), {}), 1) << odir;
            }
        }
        EXPECT_FALSE(std::filesystem::exists(in.dir / "a")) << odir;
        EXPECT_FALSE(std::filesystem::exists(in.dir / "d")) << odir;
    }
    EXPECT_TRUE(std::filesystem::exists(in.pdb));
}

TEST(Kordi, UnusableOutputDirectoryEndsTheRunBeforeAnyStage) {
    const TwoAtoms in;
    korditest::writeFile(in.dir / "file", "in the way");
    for (const std::string& odir : {in.dir / "file", in.dir / "file/sub"}) {
        try {
            TestKordi kordi(arguments(in.pdb, in.map, odir));
            ADD_FAILURE() << "accepted " << odir;
        } catch (const RunError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Error: could not create the output directory " + odir + ": ", 0),
                      0u)
                << e.what();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(in.dir / "file/log.txt"));
}

TEST(Kordi, LoadEdmTakesTheMapAndTheEffectiveSigma) {
    const TwoAtoms in;
    testing::internal::CaptureStdout();
    TestKordi byDefault(arguments(in.pdb, in.map, in.dir.path()));
    byDefault.loadEdm();
    // Another output directory: one run at a time writes into one.
    TestKordi given(arguments(in.pdb, in.map, in.dir / "given", {"--sigma", "1.5"}));
    given.loadEdm();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find(" Input EDM file " + std::string(64, '.') + " : " + in.map + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(byDefault.getLog().getTimings().front().first, " Reading input EDM file ");
    expectVector(byDefault.m_map.mGrid.mBBox.mMin, 10, 20, 30);
    EXPECT_DOUBLE_EQ(byDefault.m_sigma, 2.0);
    EXPECT_DOUBLE_EQ(given.m_sigma, 1.5);
    // The search's view of the values: the lower faces read 0.
    const std::vector<double> searchValues = byDefault.m_croppedMap.wholeValues();
    ASSERT_EQ(searchValues.size(), 512u);
    EXPECT_EQ(searchValues[0], 0.0);
    EXPECT_EQ(searchValues[(1 * 8 + 2) * 8 + 3], 1.0 + 1 + 20 + 300);
}

TEST(Kordi, MapThatCannotBeLoadedEndsTheRun) {
    ScratchDir dir;
    const std::string pdb = writeTwoAtoms(dir, {{20, 30, 40}}, {{21, 30, 40}});
    korditest::writeFile(dir / "zeros.map", std::string(2048, '\0'));  // mode 0
    korditest::writeFile(dir / "short.map", "CCP4");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir / "missing.map",
         "Error: could not open CCP4 density map file " + dir / "missing.map" + ": No such file or directory"},
        {dir / "zeros.map", "Error: could not load CCP4 density map file " + dir / "zeros.map"},
        {dir / "short.map", "Error: could not load CCP4 density map file " + dir / "short.map"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            TestKordi kordi(arguments(pdb, c.path, dir.path()));
            try {
                kordi.loadEdm();
                ADD_FAILURE() << "loaded " << c.path;
            } catch (const RunError& e) {
                EXPECT_EQ(e.what(), c.message);
            }
            // Even if the entry point were to mark it, nothing was loaded;
            // the run that ends here writes no run log.
        }
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(std::filesystem::exists(dir / "log.txt"));
    }
}

TEST(Kordi, LoadPdbTakesAtomsMassesAndPositions) {
    ScratchDir dir;
    const std::string map = writeTestMap(dir);
    const std::string pdb = writeTwoAtoms(dir, {{20, 30, 40}}, {{21.5, 30, 40}});
    testing::internal::CaptureStdout();
    TestKordi kordi(arguments(pdb, map, dir.path()));
    kordi.loadPdb();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(kordi.m_atoms.size(), 2u);
    EXPECT_DOUBLE_EQ(kordi.m_totalMass, 2.0 * static_cast<double>(kordi.m_atoms[0].mMass));
    EXPECT_NEAR(kordi.m_atoms[0].mMass, 12.011, 1e-3);
    // The unit is a blank.
    EXPECT_NE(out.find(" Number of atoms " + std::string(63, '.') + " : 2  \n"), std::string::npos) << out;
}

TEST(Kordi, StructureThatCannotBeLoadedEndsTheRun) {
    const TwoAtoms in;
    korditest::writeFile(in.dir / "model.cif", "data_model\n#\nloop_\n_atom_site.group_PDB\n");
    std::string nan = korditest::readFile(in.pdb);
    nan.replace(nan.find("  21.000"), 8, "     nan");
    korditest::writeFile(in.dir / "nan.pdb", nan);
    const std::vector<std::string> messages = {
        "Error: structure file " + in.dir / "model.cif" +
            " looks like an mmCIF file (it begins with \"data_\"); a PDB or PQR file is expected",
        "Error: line 2 of structure file " + in.dir / "nan.pdb" +
            ": the x coordinate (columns 31-38) \"     nan\" is not a finite number"};
    const std::vector<std::string> paths = {in.dir / "model.cif", in.dir / "nan.pdb"};
    for (std::size_t c = 0; c < paths.size(); ++c) {
        testing::internal::CaptureStdout();
        TestKordi kordi(arguments(paths[c], in.map, in.dir.path()));
        try {
            kordi.loadPdb();
            ADD_FAILURE() << "loaded " << paths[c];
        } catch (const RunError& e) {
            EXPECT_EQ(e.what(), messages[c]);
        }
        testing::internal::GetCapturedStdout();
    }
}

// The structure grid starts on the map's lattice: for a box minimum above
// the map origin it moves down to the lattice point below, for one below
// the origin up to the lattice point above.
TEST(Kordi, StructureGridLiesOnTheMapLattice) {
    const double r = ElectronDensity::cutoffRadius(2.0, ElectronDensity::EPSILON);
    // The hand-worked corners below hold for this cut-off radius.
    ASSERT_GT(r, 6.5);
    ASSERT_LT(r, 7.0);
    struct Case {
        std::array<double, 3> a, b;
        cVector3 min;
        unsigned counts[3];
    };
    const std::vector<Case> cases = {
        // Box minimum (20 - r, 30 - r, 40 - r), 10 - r above the origin:
        // down to (12, 22, 32).
        {{{20, 30, 40}}, {{21, 30, 40}}, cVector3(12, 22, 32), {10, 9, 9}},
        // Box minimum (-r, 10 - r, 20 - r), 10 + r below the origin: up to
        // (-6, 4, 14), 16 below it.
        {{{0, 10, 20}}, {{1, 10, 20}}, cVector3(-6, 4, 14), {8, 7, 7}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string map = writeTestMap(dir);
        const std::string pdb = writeTwoAtoms(dir, c.a, c.b);
        testing::internal::CaptureStdout();
        TestKordi kordi(arguments(pdb, map, dir.path()));
        kordi.loadEdm();
        kordi.loadPdb();
        cSequentialTimer timer;
        kordi.computeStructureEdm(timer);
        testing::internal::GetCapturedStdout();

        const cGrid& grid = *kordi.m_structureGrid;
        expectVector(grid.mBBox.mMin, c.min.x, c.min.y, c.min.z);
        expectVector(grid.mCellDim, 2, 2, 2);
        EXPECT_EQ(grid.nx, c.counts[0]);
        EXPECT_EQ(grid.ny, c.counts[1]);
        EXPECT_EQ(grid.nz, c.counts[2]);
        expectVector(grid.mBBox.mMax, c.min.x + 2.0 * (c.counts[0] - 1), c.min.y + 2.0 * (c.counts[1] - 1),
                     c.min.z + 2.0 * (c.counts[2] - 1));
        // The stage recorded its own interval in its own entry.
        EXPECT_EQ(kordi.getLog().getTimings().back().first, " Constructing the grid of the EDM of the structure ");
        EXPECT_EQ(timer.getIntervals().size(), 1u);
    }
}

namespace {

// The stages up to the correlation grids; returns their console output.
std::string layOutGrids(TestKordi& kordi) {
    testing::internal::CaptureStdout();
    kordi.loadEdm();
    kordi.loadPdb();
    cSequentialTimer timer;
    kordi.computeStructureEdm(timer);
    kordi.zeroPadd();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(Kordi, NoPaddingCorrelatesOnTheMapsOwnGrid) {
    const TwoAtoms in(6);
    TestKordi kordi(arguments(in.pdb, in.map, in.dir.path(), {"--nopadding"}));
    const std::string out = layOutGrids(kordi);

    EXPECT_NE(out.find(" Best grid size " + std::string(64, '.') + " : [6, 6, 6]"), std::string::npos) << out;
    const cGrid& padded = kordi.m_paddedMapGrid;
    EXPECT_EQ(padded.nx, 6u);
    EXPECT_EQ(padded.ny, 6u);
    EXPECT_EQ(padded.nz, 6u);
    expectVector(padded.mBBox.mMin, 10, 20, 30);
    expectVector(padded.mCellDim, 2, 2, 2);
    EXPECT_EQ(kordi.m_windowOffset, (std::array<std::int64_t, 3>{{0, 0, 0}}));
    EXPECT_EQ(kordi.m_paddedStructureGrid->nx, 6u);
    expectVector(kordi.m_paddedStructureGrid->mBBox.mMin, kordi.m_structureGrid->mBBox.mMin.x,
                 kordi.m_structureGrid->mBBox.mMin.y, kordi.m_structureGrid->mBBox.mMin.z);
    EXPECT_EQ(kordi.m_paddedMapValues, kordi.m_croppedMap.wholeValues());
}

// By default the scan correlates on a window of the map grid: the part that
// the filtered map reaches under the scan's rotations, a margin around it,
// at counts that FFTW transforms fast.  A map whose values fill its grid
// gets the whole grid with the margin; one whose values sit in a block gets
// a window around the block, smaller than the map.
TEST(Kordi, ZeroPaddingLaysOutTheWindowTheTurnedMapReaches) {
    struct Case {
        const char* name;
        int n;
        std::function<double(int, int, int)> value;
        bool whole;
    };
    const auto block = [](int i, int j, int k) {
        const bool inside = i >= 12 && i <= 17 && j >= 11 && j <= 16 && k >= 13 && k <= 17;
        return inside ? 1.0 + 0.1 * i + 0.2 * j - 0.05 * k : 0.0;
    };
    const Case cases[] = {
        {"values everywhere", 8, [](int i, int j, int k) { return 1.0 + i + 10.0 * j + 100.0 * k; }, true},
        {"values in a block", 30, block, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string map = dir / "map.ccp4";
        korditest::writeMap(map, {{4, 9, 14}}, c.n, 2.0, c.value);
        const std::string pdb = writeTwoAtoms(dir, {{28, 34, 48}}, {{29, 34, 48}});
        TestKordi kordi(arguments(pdb, map, dir.path(), {"--dangle", "45", "--nthread", "3"}));
        const std::string out = layOutGrids(kordi);

        const cGrid& window = kordi.m_paddedMapGrid;
        const cGrid& structure = *kordi.m_paddedStructureGrid;
        const std::array<std::int64_t, 3>& offset = kordi.m_windowOffset;
        const std::string counts = "[" + std::to_string(window.nx) + ", " + std::to_string(window.ny) + ", " +
                                   std::to_string(window.nz) + "]";
        EXPECT_NE(out.find(" Best grid size " + std::string(64, '.') + " : " + counts), std::string::npos) << out;
        for (int a = 0; a < 3; ++a) {
            const unsigned count = window.count(a);
            EXPECT_EQ(cGrid::getFastFourierSize(count), count) << a;
            EXPECT_EQ(structure.count(a), count) << a;
            EXPECT_GE(count, kordi.m_structureGrid->count(a)) << a;
            if (c.whole) {
                const unsigned wanted = std::max(c.n + 2 * CorrelationWindow::MARGIN, kordi.m_structureGrid->count(a));
                EXPECT_EQ(count, cGrid::getFastFourierSize(wanted)) << a;
                EXPECT_EQ(offset[a], -static_cast<std::int64_t>(count - c.n) / 2) << a;
            } else {
                EXPECT_LT(count, static_cast<unsigned>(c.n)) << a;
            }
        }
        expectVector(window.mBBox.mMin, 10 + 2.0 * offset[0], 20 + 2.0 * offset[1], 30 + 2.0 * offset[2]);
        expectVector(window.mCellDim, 2, 2, 2);
        expectVector(structure.mBBox.mMin, kordi.m_structureGrid->mBBox.mMin.x, kordi.m_structureGrid->mBBox.mMin.y,
                     kordi.m_structureGrid->mBBox.mMin.z);
        expectVector(structure.mCellDim, 2, 2, 2);

        // Every point that the filtered map reaches under a rotation of the
        // scan lies in the window, the margin to spare.
        std::vector<std::array<double, 3>> angles = cAngularSampler::constructRotations(45.0);
        angles.push_back({{0.0, 0.0, 0.0}});
        MapRotation rotation(kordi.m_croppedMap);
        for (const std::array<double, 3>& r : angles) {
            const MapRotation::Kept kept = rotation.findKept(r, 0.0);
            if (!kept.keepsAny()) continue;
            for (int a = 0; a < 3; ++a) {
                EXPECT_GE(kept.low[a], offset[a] + static_cast<std::int64_t>(CorrelationWindow::MARGIN)) << a;
                EXPECT_LT(kept.high[a] + static_cast<std::int64_t>(CorrelationWindow::MARGIN),
                          offset[a] + static_cast<std::int64_t>(window.count(a)))
                    << a;
            }
        }

        // A slot's turn by a rotation of the scan, from what the window search
        // found of it under its number in the set, has the bytes of the turn
        // that finds everything itself; so has a number that is not the
        // rotation's.
        kordi.m_threadedPaddedMapValues.assign(1, {});
        kordi.m_threadedEulerAngles.assign(1, {{0.0, 0.0, 0.0}});
        kordi.threadedZeroPadd(0);
        testing::internal::CaptureStdout();
        const std::vector<std::array<double, 3>> rotations = kordi.getEulerAngles();
        testing::internal::GetCapturedStdout();
        // Without a record both turns take the full road, and the comparison
        // shows nothing: the search that narrowed the window looked at every
        // rotation, the one that gave up on the whole map at least at its
        // first.
        ASSERT_NE(kordi.window(), nullptr);
        std::size_t recorded = 0;
        for (std::size_t r = 0; r < rotations.size(); ++r) {
            const bool found = kordi.window()->keptBy(r, rotations[r]) != nullptr;
            if (!c.whole) {
                ASSERT_TRUE(found) << r;
            }
            recorded += found ? 1 : 0;
            kordi.threadedSetEulerAngles(rotations[r], 0);
            const std::vector<double> whole = kordi.m_threadedPaddedMapValues[0];
            kordi.threadedSetEulerAngles(rotations[r], 0, r);
            const std::vector<double>& fromKept = kordi.m_threadedPaddedMapValues[0];
            ASSERT_EQ(std::memcmp(fromKept.data(), whole.data(), whole.size() * sizeof(double)), 0) << r;
            kordi.threadedSetEulerAngles(rotations[r], 0, r + 1);
            ASSERT_EQ(std::memcmp(fromKept.data(), whole.data(), whole.size() * sizeof(double)), 0) << r;
        }
        EXPECT_GT(recorded, 0u);

        // The map as the window shows it.
        const cGrid& grid = kordi.m_map.mGrid;
        ASSERT_EQ(kordi.m_paddedMapValues.size(), static_cast<std::size_t>(window.getTotalSize()));
        for (unsigned a = 0; a < window.nx; ++a)
            for (unsigned b = 0; b < window.ny; ++b)
                for (unsigned d = 0; d < window.nz; ++d) {
                    const std::int64_t i = a + offset[0], j = b + offset[1], k = d + offset[2];
                    const bool onMap = grid.isIndexOnGrid(i, j, k);
                    ASSERT_EQ(kordi.m_paddedMapValues[window.indexToFlatIndex(a, b, d)],
                              onMap ? kordi.m_croppedMap.at(i, j, k) : 0.0);
                }
    }
}

TEST(Kordi, IdentityRotationIsAppendedOnlyWhenMissing) {
    const TwoAtoms in;
    auto identities = [](const std::vector<std::array<double, 3>>& angles) {
        int count = 0;
        for (const auto& a : angles)
            if (std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) < 1e-11) ++count;
        return count;
    };
    // 60 degrees samples the identity itself; 70 does not; the default step
    // of an 8^3 map is 360 / (32 pi)^(1/3).
    struct Case {
        std::vector<std::string> words;
        double step;
        std::size_t added;
    };
    const std::vector<Case> cases = {
        {{"--dangle", "60"}, 60.0, 0},
        {{"--dangle", "70"}, 70.0, 1},
        {{}, 360.0 / std::pow(8.0 * 4.0 * M_PI, 0.3333333333333333), 1},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        TestKordi kordi(arguments(in.pdb, in.map, in.dir.path(), c.words));
        kordi.loadEdm();
        const std::vector<std::array<double, 3>> angles = kordi.getEulerAngles();
        testing::internal::GetCapturedStdout();
        const std::vector<std::array<double, 3>> sampled = cAngularSampler::constructRotations(c.step);
        EXPECT_EQ(identities(sampled), 1 - static_cast<int>(c.added)) << c.step;
        ASSERT_EQ(angles.size(), sampled.size() + c.added) << c.step;
        EXPECT_EQ(identities(angles), 1) << c.step;
        EXPECT_TRUE(std::equal(sampled.begin(), sampled.end(), angles.begin()));
        if (c.added == 1) {
            EXPECT_EQ(angles.back(), (std::array<double, 3>{{0.0, 0.0, 0.0}}));
        }
        EXPECT_EQ(kordi.getLog().getTimings().back().first, " Loading the rotation angles ");
    }
}

// Two carbon atoms at (+-1, 0, 0): the inertia tensor has trace 4 m and the
// mass is 2 m, so the rotation term is 8 sin^2(step / 2), whatever m.
TEST(Kordi, TrustRegionRadiusOfTwoAtoms) {
    struct Case {
        double voxel;
        std::vector<std::string> words;
        double original, sqDx, sqDAngle, rmsd;
    };
    const std::vector<Case> cases = {
        // sin^2(30 deg) = 1/4: 2, below the squared cell diagonal 12.
        {2.0, {"--dangle", "60", "--maxrmsd", "0.5"}, 2.0, 12.0, 2.0, 0.5},
        // sin^2(60 deg) = 3/4: 6, cut to the squared cell diagonal 3.
        {1.0, {"--dangle", "120"}, 6.0, 3.0, 3.0, 0.0},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string map = writeTestMap(dir, 8, c.voxel);
        const std::string pdb = writeTwoAtoms(dir, {{1, 0, 0}}, {{-1, 0, 0}});
        testing::internal::CaptureStdout();
        TestKordi kordi(arguments(pdb, map, dir.path(), c.words));
        kordi.loadEdm();
        kordi.loadPdb();
        kordi.m_nonConvexCount = 7;
        kordi.initThreadedRefineTopConformations();
        const std::string out = testing::internal::GetCapturedStdout();

        const double sqEta = c.rmsd * c.rmsd * kordi.m_totalMass;
        EXPECT_NEAR(kordi.m_trustRegionRadius, std::sqrt(c.sqDx + c.sqDAngle + sqEta), 1e-12);
        EXPECT_NEAR(kordi.m_trustRegionDx, std::sqrt(c.sqDx), 1e-12);
        EXPECT_NEAR(kordi.m_trustRegionDAngle, std::sqrt(c.sqDAngle), 1e-12);
        EXPECT_NEAR(kordi.m_trustRegionEta, std::sqrt(sqEta), 1e-12);
        EXPECT_EQ(kordi.getNonConvexCount(), 0u);

        char line[200];
        std::snprintf(line, sizeof(line), " sqDAngleNorm Original Norm%.*s : %g\n", 80 - 27,
                      "................................................................................",
                      std::sqrt(c.original));
        EXPECT_NE(out.find(line), std::string::npos) << out;
        std::snprintf(line, sizeof(line), " sqDAngleNorm Norm%.*s : %g\n", 80 - 18,
                      "................................................................................", c.sqDAngle);
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
}

// A rotation step moves the atoms by the same, wherever the coordinates have
// their origin; the trust region bounds the steps part by part: the
// translation by the cell diagonal, the turning about the centre of mass by
// the rotation part, and no mode moves while maxrmsd is 0.
TEST(Kordi, TrustRegionPartsDoNotDependOnTheCoordinateOrigin) {
    const std::array<double, 3> shifts[] = {{{0, 0, 0}}, {{30, -20, 50}}};
    for (const std::array<double, 3>& shift : shifts) {
        ScratchDir dir;
        const std::string map = writeTestMap(dir, 8, 2.0);
        const std::string pdb =
            writeTwoAtoms(dir, {{1 + shift[0], shift[1], shift[2]}}, {{-1 + shift[0], shift[1], shift[2]}});
        testing::internal::CaptureStdout();
        TestKordi kordi(arguments(pdb, map, dir.path(), {"--dangle", "60"}));
        kordi.loadEdm();
        kordi.loadPdb();
        kordi.initThreadedRefineTopConformations();
        testing::internal::GetCapturedStdout();

        // 8 sin^2(30 deg) = 2, as for the atoms about the origin.
        EXPECT_NEAR(kordi.m_trustRegionDAngle, std::sqrt(2.0), 1e-9);
        const ScaledTrustRegion& region = kordi.m_trustRegion;
        ASSERT_EQ(region.size(), 6u);
        EXPECT_EQ(region.scaledSize(), 6u);
        // A translation along the cell diagonal, and a turn about the
        // centre of mass (the atoms' midpoint) that moves both atoms by the
        // rotation part, each reach the edge of the region.
        const double diagonal = std::sqrt(12.0);
        EXPECT_NEAR(arma::norm(region.toScaled(arma::vec{diagonal, 0, 0, 0, 0, 0})), 1.0, 1e-9);
        const cBBox& box = kordi.m_map.mGrid.mBBox;
        const cVector3 c = (box.mMin + box.mMax) * 0.5;
        const arma::vec w = {0.0, 0.0, std::sqrt(2.0)};
        const arma::vec t = arma::cross(w, arma::vec{c.x - shift[0], c.y - shift[1], c.z - shift[2]});
        // Two atoms do not tell a turn about their line from a translation;
        // the region keeps its factor defined with a tiny ridge.
        EXPECT_NEAR(arma::norm(region.toScaled(arma::join_cols(t, w))), 1.0, 1e-6);
    }
}

namespace {

// A driver with its map, structure, grids and n slots in place.
struct PreparedDriver {
    explicit PreparedDriver(unsigned threads, std::vector<std::string> more = {}) : in(6) {
        more.push_back("--nthread");
        more.push_back(std::to_string(threads));
        kordi = korditest::placedDriver(arguments(in.pdb, in.map, in.dir.path(), more));
    }
    TwoAtoms in;
    std::unique_ptr<TestKordi> kordi;
};

}  // namespace

TEST(KordiThreads, WorkersFillTheirOwnSlots) {
    PreparedDriver prepared(3, {"--filtersigma", "-3"});
    TestKordi& kordi = *prepared.kordi;

    ParallelRunner<KordiZeroPaddThread> padders(3);
    for (std::size_t i = 0; i < 3; ++i) padders[i].setKordi(&kordi);
    padders.run();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(kordi.m_threadedPaddedMapValues[i], kordi.m_paddedMapValues);

    ParallelRunner<KordiInitCrossCorrelationThread> initialisers(3);
    for (std::size_t i = 0; i < 3; ++i) initialisers[i].setKordi(&kordi);
    initialisers.run();
    EXPECT_EQ(kordi.m_initialised, std::vector<int>(3, 1));

    // Seven rotations on three workers, handed out one by one in ascending
    // order: each is correlated once, by whichever worker is free, in the
    // slot of that worker, which holds its rotation when it is correlated.
    std::vector<std::array<double, 3>> angles;
    for (int k = 0; k < 7; ++k) angles.push_back({{0.1 * k, 0.2, 0.3}});
    angles[0] = {{0.0, 0.0, 0.0}};
    testing::internal::CaptureStdout();
    {
        DynamicParallelForEach<KordiRotationThread> scan(3, angles.size());
        for (std::size_t i = 0; i < 3; ++i) scan.getRunner()[i].setContext(&kordi, angles.data());
        scan.getRunner().run();
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(kordi.m_correlated.size(), 3u);
    std::vector<std::size_t> seen;
    for (std::size_t slot = 0; slot < 3; ++slot) {
        const std::vector<std::array<double, 3>>& turns = kordi.m_correlated[slot];
        EXPECT_EQ(kordi.m_harvests[slot], static_cast<int>(turns.size()));
        std::vector<std::size_t> indices;
        for (const auto& a : turns)
            indices.push_back(static_cast<std::size_t>(std::find(angles.begin(), angles.end(), a) - angles.begin()));
        EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end())) << "slot " << slot;
        if (!turns.empty()) {
            EXPECT_EQ(kordi.m_threadedEulerAngles[slot], turns.back());
        }
        seen.insert(seen.end(), indices.begin(), indices.end());
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));

    // A turn by the identity gives back, through the window, the map inside its box, and 0 beyond
    // the map.
    kordi.threadedSetEulerAngles(angles[0], 1);
    const std::vector<double>& turned = kordi.m_threadedPaddedMapValues[1];
    const cGrid& window = kordi.m_paddedMapGrid;
    const std::array<std::int64_t, 3>& offset = kordi.m_windowOffset;
    for (unsigned a = 0; a < window.nx; ++a)
        for (unsigned b = 0; b < window.ny; ++b)
            for (unsigned c = 0; c < window.nz; ++c) {
                const double v = turned[window.indexToFlatIndex(a, b, c)];
                const std::int64_t i = a + offset[0], j = b + offset[1], k = c + offset[2];
                if (i >= 1 && i <= 4 && j >= 1 && j <= 4 && k >= 1 && k <= 4) {
                    EXPECT_NEAR(v, kordi.m_croppedMap.at(i, j, k), 1e-9) << i << j << k;
                } else if (i < 0 || j < 0 || k < 0 || i >= 6 || j >= 6 || k >= 6) {
                    EXPECT_EQ(v, 0.0);
                }
            }

    kordi.m_refinedBy.assign(5, 99);
    testing::internal::CaptureStdout();
    {
        DynamicParallelForEach<KordiRefineConformationThread> refine(3, 5);
        for (std::size_t i = 0; i < 3; ++i) refine.getRunner()[i].setKordi(&kordi);
        refine.getRunner().run();
    }
    testing::internal::GetCapturedStdout();
    for (unsigned long worker : kordi.m_refinedBy) EXPECT_LT(worker, 3u);
}

TEST(KordiThreads, FailuresInWorkersReachTheMainThread) {
    PreparedDriver prepared(2);
    TestKordi& kordi = *prepared.kordi;
    std::vector<std::array<double, 3>> angles(4, {{0.0, 0.0, 0.0}});
    testing::internal::CaptureStdout();
    {
        // The slots were never padded: turning a map into them is refused.
        DynamicParallelForEach<KordiRotationThread> scan(2, angles.size());
        for (std::size_t i = 0; i < 2; ++i) scan.getRunner()[i].setContext(&kordi, angles.data());
        EXPECT_THROW(scan.getRunner().run(), std::logic_error);
    }
    {
        // A worker without its driver.
        ParallelRunner<KordiZeroPaddThread> padders(2);
        padders[0].setKordi(&kordi);
        EXPECT_THROW(padders.run(), std::logic_error);
    }
    testing::internal::GetCapturedStdout();
}

// The run log gets a block only when asked, after the results have their
// names; a log that cannot take it is reported with the system's reason.
TEST(Kordi, RunLogGetsTheRunsBlockOrSaysWhyNot) {
    const TwoAtoms in;
    testing::internal::CaptureStdout();
    {
        TestKordi kordi(arguments(in.pdb, in.map, in.dir.path()));
        kordi.loadEdm();
        kordi.loadPdb();
    }
    EXPECT_FALSE(std::filesystem::exists(in.dir / "log.txt"));
    {
        TestKordi kordi(arguments(in.pdb, in.map, in.dir.path()));
        kordi.loadEdm();
        kordi.loadPdb();
        kordi.appendRunLog();
    }
    const std::string log = korditest::readFile(in.dir / "log.txt");
    EXPECT_EQ(log.rfind("run of ", 0), 0u);
    EXPECT_NE(log.find(" --sigma 2 "), std::string::npos) << log;
    EXPECT_NE(log.find(" --odir " + in.dir.path() + "\n\n"), std::string::npos) << log;

    {
        TestKordi kordi(arguments(in.pdb, in.map, in.dir.path()));
        kordi.loadEdm();
        kordi.loadPdb();
        // Made a directory after the checks at the start.
        std::filesystem::remove(in.dir / "log.txt");
        std::filesystem::create_directory(in.dir / "log.txt");
        try {
            kordi.appendRunLog();
            ADD_FAILURE() << "a directory took the run log";
        } catch (const RunError& e) {
            EXPECT_EQ(std::string(e.what()), "Error: could not append the run's settings to " + in.dir.path() +
                                                 "/log.txt: Is a directory (the results of the run are saved)");
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST(Kordi, BlasRunsOnTheCallingThread) {
    const TwoAtoms in;
    using GetThreads = int (*)();
    auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    if (get == nullptr) GTEST_SKIP() << "the BLAS of this system is not OpenBLAS";
    TestKordi kordi(arguments(in.pdb, in.map, in.dir.path()));
    EXPECT_EQ(get(), 1);
}
