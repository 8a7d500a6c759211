#include <gtest/gtest.h>

#include <algorithm>
#include <armadillo>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CorrelationTestSupport.h"
#include "CrossCorrelation/FirstOrderCrossCorrelation.h"
#include "CrossCorrelation/ThirdOrderCrossCorrelation.h"
#include "IO/cInfo.h"

namespace {

using corrtest::someDisplacement;

struct Scene : corrtest::SmoothTargetScene {
    std::unique_ptr<ThirdOrderCrossCorrelation> third(bool evaluate = true) {
        return std::make_unique<ThirdOrderCrossCorrelation>(target.data(), grid, atoms, sigma, modes, evaluate);
    }
};

// Degree-of-freedom vector split as setOffGridDof takes it.
void moveTo(ThirdOrderCrossCorrelation& ccf, arma::vec const& x) {
    ccf.setOffGridDof({x(0), x(1), x(2)}, {x(3), x(4), x(5)}, x.tail(x.n_elem - 6));
}

// Every output is the correlation of the target with the density model's map
// of the same index, summed point by point; (r, c) and (c, r) read one output.
TEST(ThirdOrderCrossCorrelation, OutputsAreTheCorrelationsOfTheDensityMaps) {
    Scene s;
    auto ccf = s.third(false);
    moveTo(*ccf, someDisplacement());
    ccf->execute();

    const std::size_t M = 8, N = s.grid->getTotalSize();
    ASSERT_EQ(ccf->getNumDofs(), M);
    std::vector<double> value(N);
    std::vector<std::vector<double>> gradients(M, std::vector<double>(N)), hessians(M * M, std::vector<double>(N));
    ccf->getDensity().evalRigidFlex(value, gradients, hessians);
    EXPECT_EQ(value, ccf->getPattern());

    const double scale = corrtest::maxAbs(ccf->getCcf());
    for (std::size_t shift : {0ul, 1ul, 17ul, 1234ul, N - 1}) {
        EXPECT_NEAR(ccf->getCcf()[shift], corrtest::directCorrelation(s.target, value, *s.grid, shift), 1e-12 * scale);
        for (std::size_t r = 0; r < M; ++r) {
            EXPECT_NEAR(ccf->getGradientCcf(r)[shift],
                        corrtest::directCorrelation(s.target, gradients[r], *s.grid, shift), 1e-11 * scale);
            for (std::size_t c = 0; c < M; ++c)
                EXPECT_NEAR(ccf->getHessianCcf(r, c)[shift],
                            corrtest::directCorrelation(s.target, hessians[r * M + c], *s.grid, shift), 1e-10 * scale)
                    << "(" << r << ", " << c << ") at " << shift;
        }
    }
    EXPECT_EQ(&ccf->getHessianCcf(2, 7), &ccf->getHessianCcf(7, 2));
    EXPECT_THROW(ccf->getHessianCcf(8, 0), std::out_of_range);
    EXPECT_THROW(ccf->getGradientCcf(8), std::out_of_range);
}

// The derivative outputs at a displacement x0 against central differences of
// the value map (for the gradient) and of the gradient outputs (for the
// Hessian) under setOffGridDof.  The density model differentiates with each
// atom's norm held constant, while a moved atom is normalised again over the
// points its cut-off box reaches: the two differ by a few parts in a
// thousand of the largest output (the exact wiring of every output is
// checked above), far below what a wrong map or pair would give.
TEST(ThirdOrderCrossCorrelation, DerivativeOutputsMatchFiniteDifferences) {
    Scene s;
    auto at = s.third(false);
    auto plus = s.third(false);
    auto minus = s.third(false);
    const arma::vec x0 = someDisplacement();
    moveTo(*at, x0);
    at->execute();
    const std::size_t M = at->getNumDofs(), N = s.grid->getTotalSize();
    const double h = 1e-4;
    for (std::size_t r = 0; r < M; ++r) {
        arma::vec e(M, arma::fill::zeros);
        e(r) = h;
        moveTo(*plus, x0 + e);
        moveTo(*minus, x0 - e);
        plus->execute();
        minus->execute();
        std::vector<double> fd(N);
        for (std::size_t v = 0; v < N; ++v) fd[v] = (plus->getCcf()[v] - minus->getCcf()[v]) / (2 * h);
        const double gScale = corrtest::maxAbs(at->getGradientCcf(r));
        for (std::size_t v = 0; v < N; ++v)
            ASSERT_NEAR(at->getGradientCcf(r)[v], fd[v], 1e-2 * gScale) << r << " " << v;
        for (std::size_t c = 0; c < M; ++c) {
            const double hScale = corrtest::maxAbs(at->getHessianCcf(r, c));
            for (std::size_t v = 0; v < N; ++v) {
                const double fdH = (plus->getGradientCcf(c)[v] - minus->getGradientCcf(c)[v]) / (2 * h);
                ASSERT_NEAR(at->getHessianCcf(r, c)[v], fdH, 1e-2 * hScale) << "(" << r << ", " << c << ") at " << v;
            }
        }
    }
}

// The soft maximum over all translations as a function of the displacement:
// its gradient and Hessian against central differences, beta 50.  The
// renormalisation of moved atoms (see above) adds up over the translations
// that the soft maximum weighs, hence a percent-level tolerance; the
// soft-maximum formulas themselves are checked tightly in SoftMaximumTest.
TEST(ThirdOrderCrossCorrelation, SoftMaximumDerivativesMatchFiniteDifferences) {
    Scene s;
    auto ccf = s.third(false);
    const double beta = 50.0, h = 1e-4;
    const arma::vec x0 = someDisplacement();
    const std::size_t M = 8;
    auto softMax = [&](arma::vec const& x, arma::vec* g) {
        moveTo(*ccf, x);
        ccf->execute();
        arma::mat H;
        return g ? ccf->getSoftMaximumGradientAndHessian(*g, H, beta) : ccf->getSoftMaximum(beta);
    };
    moveTo(*ccf, x0);
    ccf->execute();
    arma::vec g;
    arma::mat H;
    const double S = ccf->getSoftMaximumGradientAndHessian(g, H, beta);
    EXPECT_NEAR(S, ccf->getSoftMaximum(beta), 1e-13);
    EXPECT_GT(S, ccf->getMaximum());
    EXPECT_LT(S, ccf->getMaximum() + std::log(double(s.grid->getTotalSize())) / beta);
    ASSERT_EQ(g.n_elem, M);
    ASSERT_EQ(H.n_rows, M);
    EXPECT_TRUE(H.is_symmetric());
    const double gScale = arma::abs(g).max(), hScale = arma::abs(H).max();
    for (std::size_t r = 0; r < M; ++r) {
        arma::vec e(M, arma::fill::zeros);
        e(r) = h;
        EXPECT_NEAR(g(r), (softMax(x0 + e, nullptr) - softMax(x0 - e, nullptr)) / (2 * h), 3e-2 * gScale) << r;
        arma::vec gUp, gDown;
        softMax(x0 + e, &gUp);
        softMax(x0 - e, &gDown);
        for (std::size_t c = 0; c < M; ++c)
            EXPECT_NEAR(H(c, r), (gUp(c) - gDown(c)) / (2 * h), 3e-2 * hScale) << "(" << c << ", " << r << ")";
    }
}

// With all N values equal to c the soft maximum is c + ln(N)/beta and every
// point weighs 1/N; the largest value is that of point 0.
TEST(ThirdOrderCrossCorrelation, EqualValuesGiveTheLogCountTerm) {
    Scene s;
    std::vector<double> flat(s.grid->getTotalSize(), 0.01);
    ThirdOrderCrossCorrelation ccf(flat.data(), s.grid, s.atoms, s.sigma, s.modes, true);
    ccf.execute();
    const double c = ccf.getCcf()[0], N = static_cast<double>(flat.size());
    for (double v : ccf.getCcf()) ASSERT_NEAR(v, c, 1e-15);
    for (double beta : {50.0, 10000.0}) {
        EXPECT_NEAR(ccf.getSoftMaximum(beta), c + std::log(N) / beta, 1e-12);
        arma::vec g;
        arma::mat H;
        EXPECT_NEAR(ccf.getSoftMaximumGradientAndHessian(g, H, beta), c + std::log(N) / beta, 1e-12);
        for (std::size_t r = 0; r < ccf.getNumDofs(); ++r) {
            double mean = 0.0;
            for (double v : ccf.getGradientCcf(r)) mean += v / N;
            EXPECT_NEAR(g(r), mean, 1e-14);
        }
    }
    arma::vec g;
    arma::mat H;
    EXPECT_EQ(ccf.getMaximumGradientAndHessian(g, H), c);
    const auto [g0, H0] = ccf.getGradAndHessian(0);
    EXPECT_TRUE(arma::approx_equal(g, g0, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(H, H0, "absdiff", 0.0));
}

using Set = LimitedSizeSet<ZarvineFlexibleFitConformation>;

// The harvest written out on the full outputs: every point in flat-index
// order whose score is above the threshold and, once the set is full, above
// its worst score is built into a record from getGradAndHessian, with the
// angles and the displacement x, and offered to the set.
void literalHarvest(ThirdOrderCrossCorrelation const& ccf, cGrid const& grid, std::shared_ptr<cGrid const> shared,
                    arma::vec const& x, Set& set, double alpha, double beta, double gamma) {
    std::vector<double> const& scores = ccf.getCcf();
    const arma::vec q = x.tail(x.n_elem - 6);
    for (std::size_t v = 0; v < scores.size(); ++v) {
        if (!(scores[v] > ElectronDensity::EPSILON)) continue;
        if (set.mSet.size() >= set.mCapacity && (set.mSet.empty() || !(scores[v] > set.mSet.rbegin()->mScore)))
            continue;
        ZarvineFlexibleFitConformation record(scores[v], static_cast<int>(v / (grid.ny * grid.nz)),
                                              static_cast<int>(v / grid.nz % grid.ny), static_cast<int>(v % grid.nz),
                                              q, shared, alpha, beta, gamma);
        std::tie(record.mGradient, record.mHessian) = ccf.getGradAndHessian(v);
        record.setOffGridDof({x(0), x(1), x(2)}, {x(3), x(4), x(5)}, q);
        set.add(record);
    }
}

void expectSameSet(Set const& actual, Set const& expected, std::string const& what) {
    const auto a = actual.toStdVector(), e = expected.toStdVector();
    ASSERT_EQ(a.size(), e.size()) << what;
    for (std::size_t k = 0; k < a.size(); ++k) {
        SCOPED_TRACE(what + ", element " + std::to_string(k));
        EXPECT_EQ(a[k].mScore, e[k].mScore);
        EXPECT_EQ(a[k].mFlexScore, e[k].mFlexScore);
        EXPECT_EQ(a[k].mI, e[k].mI);
        EXPECT_EQ(a[k].mJ, e[k].mJ);
        EXPECT_EQ(a[k].mK, e[k].mK);
        EXPECT_EQ(a[k].mAlpha, e[k].mAlpha);
        EXPECT_EQ(a[k].mBeta, e[k].mBeta);
        EXPECT_EQ(a[k].mGamma, e[k].mGamma);
        EXPECT_EQ(a[k].mDTau, e[k].mDTau);
        EXPECT_EQ(a[k].mDAlpha, e[k].mDAlpha);
        EXPECT_EQ(a[k].mDBeta, e[k].mDBeta);
        EXPECT_EQ(a[k].mDGamma, e[k].mDGamma);
        EXPECT_TRUE(arma::approx_equal(a[k].mEta, e[k].mEta, "absdiff", 0.0));
        EXPECT_EQ(a[k].mGrid, e[k].mGrid);
        EXPECT_TRUE(arma::approx_equal(a[k].mGradient, e[k].mGradient, "absdiff", 0.0));
        EXPECT_TRUE(arma::approx_equal(a[k].mHessian, e[k].mHessian, "absdiff", 0.0));
    }
}

// A set of the given capacity holding count records (fewer where scores
// repeat) that mark themselves with negative indices: scores copied from
// the correlation at random points (ties with the points to come), drawn
// between the threshold and the maximum, or above the maximum.
Set prefilled(std::size_t capacity, std::size_t count, std::vector<double> const& scores, std::mt19937& random) {
    double top = ElectronDensity::EPSILON;
    for (double v : scores)
        if (v > top) top = v;
    std::uniform_int_distribution<std::size_t> point(0, scores.size() - 1);
    std::uniform_real_distribution<double> between(ElectronDensity::EPSILON, top), above(top, 2 * top);
    Set set(capacity);
    for (std::size_t k = 0; k < count; ++k) {
        const double score = k % 3 == 0 ? scores[point(random)] : (k % 3 == 1 ? between(random) : above(random));
        ZarvineFlexibleFitConformation record(score, -1 - static_cast<int>(k), 0, 0, arma::vec(), nullptr);
        record.mGradient = arma::vec(1, arma::fill::value(score));
        set.add(record);
    }
    return set;
}

// addConformations leaves the set exactly as the literal harvest on the full
// outputs does, whether the object has never computed its derivative outputs
// (they are then correlated one at a time for the records kept), has them
// computed, or has them allocated but pending: on a smooth target (distinct
// scores), a constant one (all N scores equal to rounding, so ties
// everywhere) and one holding a NaN (every score NaN); with capacities from 1
// to N, sets empty, partly filled, full, or full of the records of an
// earlier harvest of the same correlation (every candidate ties a held one).
TEST(ThirdOrderCrossCorrelation, HarvestEqualsTheLiteralHarvestOnFullOutputs) {
    Scene s;
    const std::size_t N = s.grid->getTotalSize();
    const arma::vec x = someDisplacement();
    std::vector<double> flat(N, 0.01), broken = s.target;
    broken[77] = std::numeric_limits<double>::quiet_NaN();
    struct Target {
        const char* name;
        std::vector<double>* values;
    };
    std::mt19937 random(5);
    for (Target target : {Target{"smooth", &s.target}, Target{"constant", &flat}, Target{"NaN", &broken}}) {
        ThirdOrderCrossCorrelation harvester(target.values->data(), s.grid, s.atoms, s.sigma, s.modes, false);
        ThirdOrderCrossCorrelation reader(target.values->data(), s.grid, s.atoms, s.sigma, s.modes, false);
        moveTo(harvester, x);
        moveTo(reader, x);
        harvester.execute();
        reader.execute();
        std::vector<double> const& scores = harvester.getCcf();
        ASSERT_EQ(std::memcmp(scores.data(), reader.getCcf().data(), N * sizeof(double)), 0);
        if (target.values == &flat) {
            EXPECT_LT(std::set<double>(scores.begin(), scores.end()).size(), N / 10);
        }

        for (std::size_t capacity : {1ul, 2ul, 3ul, 10ul, 300ul, N}) {
            Set earlier(capacity);
            literalHarvest(reader, *s.grid, s.grid, x, earlier, 0.5, 0.5, 0.5);
            const std::vector<std::pair<const char*, Set>> starts = {
                {"empty", Set(capacity)},
                {"partly filled", prefilled(capacity, capacity / 2, scores, random)},
                {"full", prefilled(capacity, capacity + 5, scores, random)},
                {"earlier harvest", earlier},
            };
            for (auto const& [fill, start] : starts) {
                const std::string what =
                    std::string(target.name) + " target, capacity " + std::to_string(capacity) + ", " + fill;
                Set literal = start;
                literalHarvest(reader, *s.grid, s.grid, x, literal, 0.1, 0.2, 0.3);
                Set planned = start;
                harvester.addConformations(planned, 0.1, 0.2, 0.3);
                expectSameSet(planned, literal, what + ", outputs never computed");
                Set computed = start;
                reader.addConformations(computed, 0.1, 0.2, 0.3);
                expectSameSet(computed, literal, what + ", outputs computed");
            }
        }
        // Executed again, the reader's outputs are allocated but pending.
        reader.execute();
        Set pending = prefilled(10, 4, scores, random), literal = pending;
        reader.addConformations(pending, 0.1, 0.2, 0.3);
        literalHarvest(reader, *s.grid, s.grid, x, literal, 0.1, 0.2, 0.3);
        expectSameSet(pending, literal, std::string(target.name) + " target, outputs pending");
    }
}

// The scores are linear in the target: the target times 2^-30 (exact in
// floating point), harvested above a threshold times 2^-30 (here the median
// score), gives the points of the target itself, with their scores times
// 2^-30; above the threshold of a target of unit scale it gives none.
TEST(ThirdOrderCrossCorrelation, HarvestAboveTheThresholdSetInTheTargetsUnit) {
    Scene s;
    const double factor = std::ldexp(1.0, -30);
    std::vector<double> faint = s.target;
    for (double& v : faint) v *= factor;
    ThirdOrderCrossCorrelation own(s.target.data(), s.grid, s.atoms, s.sigma, s.modes, true);
    ThirdOrderCrossCorrelation scaled(faint.data(), s.grid, s.atoms, s.sigma, s.modes, true);
    own.execute();
    scaled.execute();
    EXPECT_EQ(scaled.getCandidateThreshold(), ElectronDensity::EPSILON);
    const std::size_t N = s.grid->getTotalSize();
    Set none(N);
    scaled.addConformations(none, 0.1, 0.2, 0.3);
    EXPECT_TRUE(none.mSet.empty());

    std::vector<double> scores = own.getCcf();
    std::nth_element(scores.begin(), scores.begin() + scores.size() / 2, scores.end());
    const double median = scores[scores.size() / 2];
    own.setCandidateThreshold(median);
    scaled.setCandidateThreshold(median * factor);
    Set expected(N), found(N);
    own.addConformations(expected, 0.1, 0.2, 0.3);
    scaled.addConformations(found, 0.1, 0.2, 0.3);
    const auto e = expected.toStdVector(), f = found.toStdVector(), best = scaled.getAllConformations(N);
    ASSERT_GT(e.size(), 10u);
    ASSERT_LT(e.size(), N);
    ASSERT_EQ(f.size(), e.size());
    ASSERT_EQ(best.size(), e.size());
    for (std::size_t k = 0; k < e.size(); ++k) {
        EXPECT_EQ(f[k].mScore, e[k].mScore * factor) << k;
        EXPECT_EQ(best[k].mScore, f[k].mScore) << k;
        EXPECT_EQ(std::make_tuple(f[k].mI, f[k].mJ, f[k].mK), std::make_tuple(e[k].mI, e[k].mJ, e[k].mK)) << k;
    }
}

// The derivative outputs, computed at their first read, are those of the
// latest execution: neither a new target in the buffer nor new patterns
// (moved or adopted) since then change them.
TEST(ThirdOrderCrossCorrelation, DerivativeOutputsBelongToTheLatestExecution) {
    Scene s;
    std::vector<double> target = s.target;
    ThirdOrderCrossCorrelation eager(s.target.data(), s.grid, s.atoms, s.sigma, s.modes, true);
    ThirdOrderCrossCorrelation lazy(target.data(), s.grid, s.atoms, s.sigma, s.modes, true);
    eager.execute();
    lazy.execute();
    const std::vector<double> hessian = eager.getHessianCcf(2, 6), gradient = eager.getGradientCcf(7);
    for (double& t : target) t *= 3.0;
    moveTo(lazy, someDisplacement());
    EXPECT_EQ(lazy.getHessianCcf(6, 2), hessian);
    EXPECT_EQ(lazy.getGradientCcf(7), gradient);

    ThirdOrderCrossCorrelation twin(target.data(), s.grid, s.atoms, s.sigma, s.modes, true);
    ThirdOrderCrossCorrelation slot(target.data(), s.grid, s.atoms, s.sigma, s.modes, true);
    twin.execute();
    slot.execute();
    slot.adoptPatterns(lazy);
    EXPECT_EQ(slot.getHessianCcf(0, 7), twin.getHessianCcf(0, 7));
    slot.execute();
    lazy.execute();
    EXPECT_EQ(slot.getHessianCcf(0, 7), lazy.getHessianCcf(0, 7));
    EXPECT_NE(slot.getHessianCcf(0, 7), twin.getHessianCcf(0, 7));
}

TEST(ThirdOrderCrossCorrelation, LifecycleKeepsTheOutputsConsistent) {
    Scene s;
    auto evaluated = s.third(true);
    auto lazy = s.third(false);
    const std::size_t M = evaluated->getNumDofs();

    // Before any evaluation the maps are zero, and so are all outputs.
    lazy->execute();
    EXPECT_EQ(corrtest::maxAbs(lazy->getCcf()), 0.0);
    for (std::size_t r = 0; r < M; ++r) {
        EXPECT_EQ(corrtest::maxAbs(lazy->getGradientCcf(r)), 0.0);
        EXPECT_EQ(corrtest::maxAbs(lazy->getHessianCcf(r, M - 1 - r)), 0.0);
    }

    // setOffGridDof at zero is initPatternEdm; the logging execution and two
    // executions in a row give the same outputs.
    lazy->setOffGridDof({0, 0, 0}, {0, 0, 0}, arma::vec(M - 6, arma::fill::zeros));
    cInfo info(60);
    lazy->execute(info);
    evaluated->execute();
    const std::vector<double> first = evaluated->getHessianCcf(3, 1);
    evaluated->execute();
    EXPECT_EQ(evaluated->getHessianCcf(3, 1), first);
    EXPECT_EQ(lazy->getCcf(), evaluated->getCcf());
    for (std::size_t r = 0; r < M; ++r) {
        EXPECT_EQ(lazy->getGradientCcf(r), evaluated->getGradientCcf(r));
        for (std::size_t c = r; c < M; ++c) EXPECT_EQ(lazy->getHessianCcf(r, c), evaluated->getHessianCcf(r, c));
    }
    ASSERT_FALSE(info.getTimings().empty());
    EXPECT_EQ(info.getTimings().back().first, " Computing the Cross Correlation via FFT ");

    // A new target is seen by the next execution; the outputs stay until then.
    std::vector<double> before = evaluated->getCcf();
    for (double& t : s.target) t *= 2.0;
    EXPECT_EQ(evaluated->getCcf(), before);
    evaluated->execute();
    for (std::size_t v = 0; v < before.size(); ++v) ASSERT_NEAR(evaluated->getCcf()[v], 2.0 * before[v], 1e-15);

    // A moved structure leaves the outputs until the next execution.
    before = evaluated->getCcf();
    moveTo(*evaluated, someDisplacement());
    EXPECT_EQ(evaluated->getCcf(), before);

    // Moved back (its third evaluation, on maps kept since the second), it
    // correlates as at first.
    const std::vector<double> firstHessian = evaluated->getHessianCcf(6, 2);
    evaluated->setOffGridDof({0, 0, 0}, {0, 0, 0}, arma::vec(M - 6, arma::fill::zeros));
    evaluated->execute();
    EXPECT_EQ(evaluated->getHessianCcf(6, 2), firstHessian);
    EXPECT_EQ(evaluated->getCcf(), before);

    EXPECT_THROW(evaluated->getGradAndHessian(s.grid->getTotalSize()), std::out_of_range);
    // Amplitudes of the wrong length are refused before anything changes.
    EXPECT_ANY_THROW(evaluated->setOffGridDof({0, 0, 0}, {0, 0, 0}, arma::vec(1)));
}

// The value map and correlation of the first order are those of the third
// order for the same inputs.
TEST(ThirdOrderCrossCorrelation, FirstOrderGivesTheSameValueMap) {
    Scene s;
    auto third = s.third(false);
    FirstOrderCrossCorrelation first(s.target.data(), s.grid, s.atoms, s.sigma, s.modes, false);
    const cVector3 centre(7.0, 8.5, 6.0);
    third->setRotationCenter(centre);
    first.setRotationCenter(centre);
    moveTo(*third, someDisplacement());
    const arma::vec x = someDisplacement();
    first.setOffGridDof({x(0), x(1), x(2)}, {x(3), x(4), x(5)}, x.tail(2));
    third->execute();
    first.execute();
    EXPECT_EQ(first.getPattern(), third->getPattern());
    const double scale = corrtest::maxAbs(third->getCcf());
    for (std::size_t v = 0; v < third->getCcf().size(); ++v)
        ASSERT_NEAR(first.getCcf()[v], third->getCcf()[v], 1e-15 * scale);
    EXPECT_EQ(first.getMaximum(), third->getMaximum());
    EXPECT_NEAR(first.getSoftMaximum(50.0), third->getSoftMaximum(50.0), 1e-14);

    // A new rotation centre alone does not change the next correlation.
    const std::vector<double> before = first.getCcf();
    first.setRotationCenter(cVector3(0, 0, 0));
    first.execute();
    EXPECT_EQ(first.getCcf(), before);
}

// Slot objects on other targets that adopt the patterns of one evaluated
// object give exactly the outputs of objects that evaluated their own; a
// later move gives the mover patterns of its own and leaves the others alone.
TEST(ThirdOrderCrossCorrelation, AdoptedPatternsGiveIdenticalOutputs) {
    Scene s;
    const std::size_t M = 8;
    std::vector<double> otherTarget = s.target;
    for (std::size_t v = 0; v < otherTarget.size(); ++v) otherTarget[v] *= 1.0 + 0.001 * static_cast<double>(v % 7);
    const cVector3 centre(8.0, 7.5, 7.0);

    auto source = s.third(false);
    source->setRotationCenter(centre);
    source->initPatternEdm();
    ThirdOrderCrossCorrelation slot(otherTarget.data(), s.grid, s.atoms, s.sigma, s.modes, false);
    slot.setRotationCenter(centre);
    slot.adoptPatterns(*source);
    // The object's own patterns come from three threads, the source's from
    // one: the outputs must not tell them apart.
    ThirdOrderCrossCorrelation own(otherTarget.data(), s.grid, s.atoms, s.sigma, s.modes, false);
    own.setRotationCenter(centre);
    own.setPatternThreads(3);
    own.initPatternEdm();
    EXPECT_TRUE(slot.sharesPatternsWith(*source));
    EXPECT_FALSE(own.sharesPatternsWith(*source));

    auto expectSameOutputs = [M](ThirdOrderCrossCorrelation const& a, ThirdOrderCrossCorrelation const& b) {
        EXPECT_EQ(a.getCcf(), b.getCcf());
        for (std::size_t r = 0; r < M; ++r) {
            EXPECT_EQ(a.getGradientCcf(r), b.getGradientCcf(r));
            for (std::size_t c = r; c < M; ++c) EXPECT_EQ(a.getHessianCcf(r, c), b.getHessianCcf(r, c));
        }
    };
    slot.execute();
    own.execute();
    source->execute();
    expectSameOutputs(slot, own);
    LimitedSizeSet<ZarvineFlexibleFitConformation> slotSet(5), ownSet(5);
    slot.addConformations(slotSet, 0.1, 0.2, 0.3);
    own.addConformations(ownSet, 0.1, 0.2, 0.3);
    ASSERT_EQ(slotSet.mSet.size(), 5u);
    auto a = slotSet.toStdVector(), b = ownSet.toStdVector();
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].mScore, b[k].mScore);
        EXPECT_TRUE(arma::approx_equal(a[k].mHessian, b[k].mHessian, "absdiff", 0.0));
    }

    // Copy on write: the slot moves and gets patterns of its own, equal to
    // those of an object that evaluated at that displacement; the source and
    // a second slot keep the shared ones.
    ThirdOrderCrossCorrelation second(s.target.data(), s.grid, s.atoms, s.sigma, s.modes, false);
    second.setRotationCenter(centre);
    second.adoptPatterns(*source);
    const std::vector<double> sourceHessian = source->getHessianCcf(4, 5);
    moveTo(slot, someDisplacement());
    moveTo(own, someDisplacement());
    EXPECT_FALSE(slot.sharesPatternsWith(*source));
    EXPECT_TRUE(second.sharesPatternsWith(*source));
    slot.execute();
    own.execute();
    source->execute();
    second.execute();
    expectSameOutputs(slot, own);
    EXPECT_EQ(source->getHessianCcf(4, 5), sourceHessian);
    expectSameOutputs(second, *source);

    // The source moves too: the slot still sharing its old patterns keeps them.
    moveTo(*source, someDisplacement());
    EXPECT_FALSE(second.sharesPatternsWith(*source));
    second.execute();
    EXPECT_EQ(second.getHessianCcf(4, 5), sourceHessian);

    // An adopter takes the source's displacement with its patterns.
    ThirdOrderCrossCorrelation late(otherTarget.data(), s.grid, s.atoms, s.sigma, s.modes, false);
    late.setRotationCenter(centre);
    late.adoptPatterns(own);
    late.execute();
    expectSameOutputs(late, own);
    std::vector<double> lateDensity(s.grid->getTotalSize()), ownDensity(s.grid->getTotalSize());
    late.getDensity().eval(lateDensity);
    own.getDensity().eval(ownDensity);
    EXPECT_EQ(lateDensity, ownDensity);
    const auto records = late.getAllConformations(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_DOUBLE_EQ(records[0].mDTau[0], someDisplacement()(0));
    EXPECT_DOUBLE_EQ(records[0].mDGamma, someDisplacement()(5));
    EXPECT_DOUBLE_EQ(records[0].mEta(1), someDisplacement()(7));
}

// The driver's road: slot objects on their own targets share the patterns of
// slot 0 and run concurrently, each in its own thread; every slot gets what
// it gets when the slots run one after another.
TEST(ThirdOrderCrossCorrelation, SlotsSharingPatternsRunConcurrently) {
    Scene s;
    const std::size_t slots = 4;
    std::vector<std::vector<double>> targets(slots, s.target);
    for (std::size_t i = 0; i < slots; ++i)
        for (std::size_t v = 0; v < s.target.size(); ++v)
            targets[i][v] *= 1.0 + 0.01 * static_cast<double>((v + i) % 5);
    std::vector<std::unique_ptr<ThirdOrderCrossCorrelation>> ccf;
    for (std::size_t i = 0; i < slots; ++i)
        ccf.push_back(
            std::make_unique<ThirdOrderCrossCorrelation>(targets[i].data(), s.grid, s.atoms, s.sigma, s.modes, false));
    ccf[0]->initPatternEdm();
    for (std::size_t i = 1; i < slots; ++i) ccf[i]->adoptPatterns(*ccf[0]);

    auto run = [&](std::size_t i, LimitedSizeSet<ZarvineFlexibleFitConformation>& set) {
        for (int rotation = 0; rotation < 3; ++rotation) {
            ccf[i]->execute();
            ccf[i]->addConformations(set, 0.1 * rotation, 0.0, 0.0);
        }
    };
    std::vector<LimitedSizeSet<ZarvineFlexibleFitConformation>> serial(
        slots, LimitedSizeSet<ZarvineFlexibleFitConformation>(20));
    std::vector<LimitedSizeSet<ZarvineFlexibleFitConformation>> parallel = serial;
    for (std::size_t i = 0; i < slots; ++i) run(i, serial[i]);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < slots; ++i) workers.emplace_back(run, i, std::ref(parallel[i]));
    for (auto& worker : workers) worker.join();
    for (std::size_t i = 0; i < slots; ++i) {
        const auto a = serial[i].toStdVector(), b = parallel[i].toStdVector();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].mScore, b[k].mScore);
            EXPECT_TRUE(arma::approx_equal(a[k].mHessian, b[k].mHessian, "absdiff", 0.0));
        }
    }
}

TEST(ThirdOrderCrossCorrelation, AdoptionRefusesUnfitSources) {
    Scene s;
    auto unevaluated = s.third(false);
    auto slot = s.third(false);
    EXPECT_THROW(slot->adoptPatterns(*unevaluated), std::logic_error);

    std::shared_ptr<cGrid const> other = corrtest::cubicGrid(16, 1.1);
    ThirdOrderCrossCorrelation elsewhere(s.target.data(), other, s.atoms, s.sigma, s.modes, true);
    EXPECT_THROW(slot->adoptPatterns(elsewhere), std::invalid_argument);

    auto rigid = corrtest::syntheticModes(s.atoms.size(), 0, 1);
    ThirdOrderCrossCorrelation fewerDofs(s.target.data(), s.grid, s.atoms, s.sigma, rigid, true);
    EXPECT_THROW(slot->adoptPatterns(fewerDofs), std::invalid_argument);
    EXPECT_FALSE(slot->sharesPatternsWith(fewerDofs));
}

}  // namespace
