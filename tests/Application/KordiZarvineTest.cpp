#include <gtest/gtest.h>
#include <unistd.h>

#include <armadillo>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Application/KordiThreads.h"
#include "Application/KordiZarvine.h"
#include "Application/ParallelRunner.h"
#include "Application/RunError.h"
#include "CrossCorrelation/ThirdOrderCrossCorrelation.h"
#include "DensityReader/cDensityMapCCP4.h"
#include "KordiTestSupport.h"

using korditest::arguments;
using korditest::ScratchDir;

namespace {

// The driver with its per-slot state open to the checks.
class TestKordiZarvine : private korditest::ArgumentWords, public KordiZarvine {
public:
    explicit TestKordiZarvine(std::vector<std::string> words)
        : ArgumentWords(std::move(words)), KordiZarvine(ArgumentWords::argc(), ArgumentWords::argv(), 80) {}

    using KordiZarvine::m_local_ccf;
    using KordiZarvine::m_solutions;
    using KordiZarvine::m_threadedCcf;
    using KordiZarvine::m_threadedTopConformations;
    using KordiZarvine::slotCorrelation;
    using Kordi::m_map;
    using Kordi::m_nonConvexCount;
    using Kordi::m_paddedMapGrid;
    using Kordi::m_paddedStructureGrid;
    using Kordi::m_threadedPaddedMapValues;
    using Kordi::m_trustRegion;
};

// A driver whose stages never need the files: only its slots are used.
struct SlotDriver {
    SlotDriver(unsigned threads, int nsolutions, std::vector<std::string> more = {}) {
        more.insert(more.end(), {"--nthread", std::to_string(threads), "--nsolutions", std::to_string(nsolutions)});
        kordi = std::make_unique<TestKordiZarvine>(arguments("model.pdb", "map.ccp4", dir.path(), more));
        kordi->initThreaded();
    }
    // Offers records of the given scores to slot i, record k carrying the
    // angle alpha = 10 i + k so that the survivors tell where they came from.
    void fill(std::size_t i, const std::vector<double>& scores) {
        for (std::size_t k = 0; k < scores.size(); ++k)
            kordi->m_threadedTopConformations.at(i).add(
                ZarvineFlexibleFitConformation(scores[k], 0, 0, 0, arma::Col<double>(), nullptr, 10.0 * i + k, 0, 0));
    }
    std::vector<std::pair<double, double>> merged() {
        testing::internal::CaptureStdout();
        kordi->mergeConformationOpt();
        testing::internal::GetCapturedStdout();
        std::vector<std::pair<double, double>> out;
        for (unsigned long k = 0; k < kordi->getNSolutions(); ++k)
            out.emplace_back(kordi->getConformationScore(k), kordi->getConformationAngle(k)[2]);
        return out;
    }
    ScratchDir dir;
    std::unique_ptr<TestKordiZarvine> kordi;
};

using Merged = std::vector<std::pair<double, double>>;

}  // namespace

TEST(KordiZarvine, SlotsAreSizedToTheThreadCountAndTheCapacity) {
    SlotDriver plain(3, 7);
    EXPECT_EQ(plain.kordi->m_threadedCcf.size(), 3u);
    EXPECT_TRUE(plain.kordi->m_local_ccf.empty());
    ASSERT_EQ(plain.kordi->m_threadedTopConformations.size(), 3u);
    for (const auto& set : plain.kordi->m_threadedTopConformations) EXPECT_EQ(set.mCapacity, 7u);
    EXPECT_EQ(plain.kordi->m_threadedPaddedMapValues.size(), 3u);

    // Clustering multiplies the capacity; multistep holds objectives instead.
    SlotDriver clustered(2, 7, {"--nclusters", "3", "--multistep"});
    EXPECT_TRUE(clustered.kordi->m_threadedCcf.empty());
    EXPECT_EQ(clustered.kordi->m_local_ccf.size(), 2u);
    for (const auto& set : clustered.kordi->m_threadedTopConformations) EXPECT_EQ(set.mCapacity, 21u);
}

TEST(KordiZarvine, MergeOfThePerSlotSets) {
    struct Case {
        const char* what;
        unsigned threads;
        int capacity;
        std::vector<std::vector<double>> slots;
        Merged expected;  // (score, alpha) best first
    };
    const std::vector<Case> cases = {
        {"one slot: its set, best first", 1, 4, {{3, 5, 4}}, {{5, 1}, {4, 2}, {3, 0}}},
        {"short sets contribute all they hold", 3, 5, {{9}, {8, 2}, {7}}, {{9, 0}, {8, 10}, {7, 20}, {2, 11}}},
        {"full sets keep the best", 2, 3, {{9, 5, 1}, {8, 6, 2}}, {{9, 0}, {8, 10}, {6, 11}}},
        // Slot 1's 6 evicts slot 0's 3 and is then refused, its score being
        // held: the set is one below its capacity until 5 enters.
        {"equal scores across slots: the lower slot's stays", 2, 2, {{6, 3}, {6, 5}}, {{6, 0}, {5, 11}}},
        {"no candidates at all", 3, 4, {{}, {}, {}}, {}},
    };
    for (const Case& c : cases) {
        SlotDriver driver(c.threads, c.capacity);
        for (std::size_t i = 0; i < c.slots.size(); ++i) driver.fill(i, c.slots[i]);
        EXPECT_EQ(driver.merged(), c.expected) << c.what;
        // The per-slot correlation objects and angles are gone; the titles
        // name the number of slots.
        EXPECT_TRUE(driver.kordi->m_threadedCcf.empty()) << c.what;
        const auto& timings = driver.kordi->getLog().getTimings();
        ASSERT_GE(timings.size(), 2u);
        EXPECT_EQ(timings[timings.size() - 2].first, " Releasing local ccf memory ");
        EXPECT_EQ(timings.back().first, " Merging " + std::to_string(c.threads) + " local conformations");
    }
}

TEST(KordiZarvine, SolutionCountsAreBounded) {
    SlotDriver driver(1, 4, {"--nclusters", "3"});
    // With clustering the capacity is 4 x 3.
    driver.kordi->m_solutions.assign(20, ZarvineFlexibleFitConformation());
    EXPECT_EQ(driver.kordi->getNSolutions(), 12u);
    EXPECT_EQ(driver.kordi->getNClusteres(), 3u);
    driver.kordi->m_solutions.resize(2);
    EXPECT_EQ(driver.kordi->getNSolutions(), 2u);
    EXPECT_EQ(driver.kordi->getNClusteres(), 2u);
    driver.kordi->m_solutions.clear();
    EXPECT_EQ(driver.kordi->getNSolutions(), 0u);
    EXPECT_EQ(driver.kordi->getNClusteres(), 0u);
}

TEST(KordiZarvine, RefinementStepsAndCountsNonConcaveModels) {
    SlotDriver driver(2, 4);
    TestKordiZarvine& kordi = *driver.kordi;
    // Score 1 + g'x + x'Hx/2 with g = (1, 0, ...): H = -I is concave and its
    // maximum within radius 0.5 is 0.5 along x; H = +I is not.
    for (double curvature : {-1.0, 1.0, -1.0}) {
        ZarvineFlexibleFitConformation conf(1.0, 0, 0, 0, arma::Col<double>(), nullptr);
        conf.mGradient = arma::Col<double>(6, arma::fill::zeros);
        conf.mGradient(0) = 1.0;
        conf.mHessian = curvature * arma::Mat<double>(6, 6, arma::fill::eye);
        kordi.m_solutions.push_back(conf);
    }
    kordi.m_trustRegion = ScaledTrustRegion(6, arma::regspace<arma::uvec>(0, 5), arma::eye(6, 6), 0.5);
    kordi.m_nonConvexCount = 0;
    for (unsigned long k = 0; k < 3; ++k) kordi.refineTopConformation(k % 2, k);
    EXPECT_EQ(kordi.getNonConvexCount(), 1u);
    EXPECT_NEAR(kordi.getConformationFlexScore(0), 1.0 + 0.5 - 0.125, 1e-9);
    EXPECT_NEAR(kordi.getConformationDTau(0)[0], 0.5, 1e-9);
    EXPECT_EQ(kordi.getConformationFlexScore(1), 1.0);
    EXPECT_EQ(kordi.getConformationDTau(1)[0], 0.0);
}

TEST(KordiZarvine, AccessorsReadTheRecordsInTheFileConventions) {
    SlotDriver driver(1, 4);
    auto grid = std::make_shared<cGrid>();
    grid->nx = 10;
    grid->ny = 20;
    grid->nz = 30;
    grid->mCellDim = cVector3(1.0, 2.0, 3.0);
    ZarvineFlexibleFitConformation conf(2.5, 1, 2, 3, arma::Col<double>{0.25}, grid, 0.1, 0.2, 0.3);
    conf.mDAlpha = 0.01;
    conf.mDBeta = 0.02;
    conf.mDGamma = 0.03;
    conf.mDTau = {{4.0, 5.0, 6.0}};
    driver.kordi->m_solutions = {conf};
    TestKordiZarvine& kordi = *driver.kordi;
    EXPECT_EQ(kordi.getConformationScore(0), 2.5);
    // (N - 1 - index) * cell, z first.
    const cVector3 tau = kordi.getConformationTau(0);
    EXPECT_DOUBLE_EQ(tau.x, (30 - 1 - 3) * 3.0);
    EXPECT_DOUBLE_EQ(tau.y, (20 - 1 - 2) * 2.0);
    EXPECT_DOUBLE_EQ(tau.z, (10 - 1 - 1) * 1.0);
    EXPECT_EQ(kordi.getConformationAngle(0), (std::array<double, 3>{{0.3, 0.2, 0.1}}));
    cMatrix33 R;
    R.rotationXYZ(0.1, 0.2, 0.3);
    double expected[9], actual[9];
    R.toArray(expected);
    kordi.getConformationRotation(0).toArray(actual);
    for (int e = 0; e < 9; ++e) EXPECT_DOUBLE_EQ(actual[e], expected[e]);
    EXPECT_TRUE(arma::approx_equal(kordi.getConformationIRotation(0), arma::Col<double>{0.01, 0.02, 0.03}, "absdiff",
                                   0.0));
    EXPECT_EQ(kordi.getConformationDTau(0), (std::array<double, 3>{{4.0, 5.0, 6.0}}));
    EXPECT_TRUE(arma::approx_equal(kordi.getConformationEta(0), arma::Col<double>{0.25}, "absdiff", 0.0));
    EXPECT_EQ(kordi.getConformationGrid(0), grid);
    EXPECT_THROW(kordi.getConformationScore(1), std::out_of_range);
}

TEST(KordiZarvine, MultistepSlotWithoutItsObjective) {
    SlotDriver driver(2, 4, {"--multistep"});
    for (unsigned long i : {1ul, 5ul}) {
        try {
            driver.kordi->initOffGridDof(i);
            ADD_FAILURE() << "slot " << i;
        } catch (const std::domain_error& e) {
            EXPECT_EQ(std::string(e.what()), "m_local_ccf[" + std::to_string(i) + "] is null");
        }
    }
}

namespace {

// Runs in a scratch directory ("density.map" goes into the working one).
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) {
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof(buffer)) == nullptr || chdir(path.c_str()) != 0)
            throw std::runtime_error("cannot enter " + path);
        m_previous = buffer;
    }
    ~WorkingDirectory() {
        if (chdir(m_previous.c_str()) != 0) ADD_FAILURE() << "cannot return to " << m_previous;
    }

private:
    std::string m_previous;
};

// A driver on a 10^3 map and three atoms, taken through the stages up to the
// preparation of n correlation slots, in the working directory dir.
std::unique_ptr<TestKordiZarvine> initialisedDriver(const ScratchDir& dir, unsigned n,
                                                    std::vector<std::string> more = {}) {
    const std::string map = dir / "map.ccp4";
    korditest::writeMap(map, {{4, 9, 14}}, 10, 2.0, [](int i, int j, int k) {
        return std::exp(-0.1 * ((i - 4) * (i - 4) + (j - 5) * (j - 5) + k * k));
    });
    const std::string pdb = dir / "model.pdb";
    korditest::writePdb(pdb, {{" CA ", "ALA", 1, 18, 30, 40, "C"},
                              {" CA ", "GLY", 2, 21, 30, 41, "C"},
                              {" CA ", "SER", 3, 20, 33, 39, "C"}});
    testing::internal::CaptureStdout();
    more.insert(more.end(), {"--nthread", std::to_string(n)});
    auto kordi = std::make_unique<TestKordiZarvine>(arguments(pdb, map, dir / "out", more));
    kordi->initThreaded();
    kordi->loadEdm();
    kordi->loadPdb();
    kordi->buildHessian();
    kordi->performNMA();
    cSequentialTimer timer;
    kordi->computeStructureEdm(timer);
    kordi->zeroPadd();
    ParallelRunner<KordiZeroPaddThread> padders(n);
    for (std::size_t i = 0; i < n; ++i) padders[i].setKordi(kordi.get());
    padders.run();
    kordi->initCrossCorrelation(true);
    ParallelRunner<KordiInitCrossCorrelationThread> initialisers(n);
    for (std::size_t i = 0; i < n; ++i) initialisers[i].setKordi(kordi.get());
    initialisers.run();
    testing::internal::GetCapturedStdout();
    return kordi;
}

}  // namespace

// The patterns are evaluated once and shared, slot 0 writes the simulated
// density, and every slot correlates a rotation to the same values.
TEST(KordiZarvine, SlotsShareThePatternsAndCorrelateAlike) {
    ScratchDir dir;
    WorkingDirectory inside(dir.path());
    const unsigned n = 3;
    std::unique_ptr<TestKordiZarvine> driver = initialisedDriver(dir, n);
    TestKordiZarvine& kordi = *driver;

    for (unsigned long i = 1; i < n; ++i)
        EXPECT_TRUE(kordi.slotCorrelation(i).sharesPatternsWith(kordi.slotCorrelation(0)));

    // "density.map": the simulated density at the structure grid's lattice
    // points, written at the input map's points, whatever the size of the
    // correlation grid: where that grid reaches, the slot's pattern, and
    // beyond it nothing (the structure's density lies within it).  It takes
    // its name with the run's other results.
    EXPECT_FALSE(std::filesystem::exists("density.map"));
    kordi.commitResults();
    cDensityMapCCP4 density;
    ASSERT_TRUE(density.load("density.map"));
    EXPECT_EQ(density.mGrid.nx, 10u);
    const cGrid& patternGrid = *kordi.m_paddedStructureGrid;
    std::vector<double> values(static_cast<std::size_t>(patternGrid.getTotalSize()));
    kordi.slotCorrelation(0).getDensity().eval(values);
    double total = 0.0;
    for (unsigned i = 0; i < 10; ++i)
        for (unsigned j = 0; j < 10; ++j)
            for (unsigned k = 0; k < 10; ++k) {
                const double v =
                    patternGrid.isIndexOnGrid(i, j, k) ? values[patternGrid.indexToFlatIndex(i, j, k)] : 0.0;
                EXPECT_NEAR(density.getDensity(i, j, k), v, 1e-6 * (1.0 + v));
                total += v;
            }
    EXPECT_GT(total, 0.0);

    const std::array<double, 3> angles{{0.3, -0.2, 1.1}};
    for (unsigned long i = 0; i < n; ++i) {
        kordi.threadedSetEulerAngles(angles, i);
        kordi.threadedComputeCrossCorrelation(i);
        kordi.threadedGetTopConformationsOpt(i);
    }
    // The sets are not full, so every slot keeps the same records.
    const auto& first = kordi.m_threadedTopConformations[0].mSet;
    ASSERT_LT(first.size(), kordi.m_threadedTopConformations[0].mCapacity);
    for (unsigned long i = 1; i < n; ++i) {
        EXPECT_EQ(kordi.slotCorrelation(i).getCcf(), kordi.slotCorrelation(0).getCcf());
        EXPECT_EQ(kordi.slotCorrelation(i).getHessianCcf(3, 5), kordi.slotCorrelation(0).getHessianCcf(3, 5));
        const auto& set = kordi.m_threadedTopConformations[i].mSet;
        ASSERT_EQ(set.size(), first.size());
        auto own = first.begin();
        for (const ZarvineFlexibleFitConformation& record : set) {
            EXPECT_EQ(record.mScore, own->mScore);
            EXPECT_EQ(record.getTau(), own->getTau());
            EXPECT_EQ(record.mHessian(3, 5), own->mHessian(3, 5));
            ++own;
        }
    }
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(kordi.hasLostResults());
}

// The solutions of a scan do not depend on how its rotations are shared out
// among the slots: the slots that skip the points below the admission floor
// lose nothing that the merge would keep.  A capacity of 20 fills the sets
// at the first rotation, so the floor rises at once.
TEST(KordiZarvine, SolutionsDoNotDependOnTheSlotCount) {
    // Small turns about the identity, which fits best: the best records of
    // the run come from several rotations, in several slots.
    const std::vector<std::array<double, 3>> rotations = {
        {{0.05, 0.0, 0.0}}, {{0.0, 0.0, 0.0}}, {{0.0, 0.05, 0.0}}, {{0.0, 0.0, 0.05}},
        {{0.03, 0.03, 0.0}}, {{-0.04, 0.0, 0.02}}, {{0.0, -0.05, 0.01}}};
    auto solutions = [&](unsigned n) {
        ScratchDir dir;
        WorkingDirectory inside(dir.path());
        std::unique_ptr<TestKordiZarvine> kordi = initialisedDriver(dir, n, {"--nsolutions", "20"});
        for (std::size_t r = 0; r < rotations.size(); ++r) {
            const unsigned long slot = r % n;
            kordi->threadedSetEulerAngles(rotations[r], slot);
            kordi->threadedComputeCrossCorrelation(slot);
            kordi->threadedGetTopConformationsOpt(slot);
        }
        testing::internal::CaptureStdout();
        kordi->mergeConformationOpt();
        testing::internal::GetCapturedStdout();
        std::vector<std::tuple<double, std::array<double, 3>, cVector3, double>> out;
        for (unsigned long k = 0; k < kordi->getNSolutions(); ++k)
            out.emplace_back(kordi->getConformationScore(k), kordi->getConformationAngle(k),
                             kordi->getConformationTau(k), kordi->m_solutions[k].mHessian(0, 4));
        return out;
    };
    const auto alone = solutions(1);
    ASSERT_EQ(alone.size(), 20u);
    std::set<std::array<double, 3>> from;
    for (const auto& solution : alone) from.insert(std::get<1>(solution));
    EXPECT_GE(from.size(), 3u);
    for (unsigned n : {2u, 3u}) EXPECT_EQ(solutions(n), alone) << n << " slots";
}

// A directory where the simulated density goes is refused as the run
// starts: the density could not take its name after the search.
TEST(KordiZarvine, DirectoryUnderTheSimulatedDensitysNameIsRefusedAtOnce) {
    ScratchDir dir;
    WorkingDirectory inside(dir.path());
    std::filesystem::create_directory(dir / "density.map");
    std::string refusal;
    try {
        initialisedDriver(dir, 2);
    } catch (const RunError& e) {
        refusal = e.what();
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(refusal,
              "Error: the result file density.map is a directory: remove it or choose another working directory");
}
