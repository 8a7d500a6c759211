#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "Application/ConformationCluster.h"
#include "Application/RMSD.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "Math/GeometryHelpers.h"
#include "Math/cBBox.h"
#include "Math/cGrid.h"
#include "Math/cMatrix33.h"

namespace {

using Point = std::array<double, 3>;
using Conf = ZarvineFlexibleFitConformation;
using Cluster = ConformationCluster<Conf>;

cGrid makeGrid(cVector3 min, cVector3 cell, unsigned nx, unsigned ny, unsigned nz) {
    cBBox box(min, min + cVector3((nx - 1.0) * cell.x, (ny - 1.0) * cell.y, (nz - 1.0) * cell.z));
    unsigned counts[3] = {nx, ny, nz};
    return cGrid(box, counts);
}

std::array<double, 9> rotation(double a, double b, double c) {
    cMatrix33 R;
    R.rotationXYZ(a, b, c);
    std::array<double, 9> out;
    R.toArray(out.data());
    return out;
}

Point apply(const std::array<double, 9>& R, const Point& x) {
    Point y;
    for (int i = 0; i < 3; ++i) y[i] = R[3 * i] * x[0] + R[3 * i + 1] * x[1] + R[3 * i + 2] * x[2];
    return y;
}

// Mean over the atoms of |(R1 x + t1) - (R2 x + t2)|^2, atom by atom.
double explicitMSD(const std::vector<Point>& xs, const std::array<double, 9>& R1, const Point& t1,
                   const std::array<double, 9>& R2, const Point& t2) {
    double sum = 0.0;
    for (const Point& x : xs) {
        const Point a = apply(R1, x), b = apply(R2, x);
        for (int i = 0; i < 3; ++i) sum += std::pow(a[i] + t1[i] - b[i] - t2[i], 2);
    }
    return sum / xs.size();
}

std::vector<Point> randomStructure(std::mt19937& rng, int n, double lo, double hi) {
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<Point> xs(n);
    for (Point& x : xs) x = {{u(rng), u(rng), u(rng)}};
    return xs;
}

TEST(RMSD, TwoTransformsEqualsPerAtomMean) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI), shift(-20.0, 20.0);
    // Far from the origin and elongated, so that centroid and moments both matter.
    std::vector<Point> xs = randomStructure(rng, 60, -5.0, 5.0);
    for (Point& x : xs) x = {{3.0 * x[0] + 40.0, x[1] - 25.0, 0.5 * x[2] + 60.0}};
    const RMSD<Point> rmsd(xs);

    for (int trial = 0; trial < 50; ++trial) {
        const auto R1 = rotation(angle(rng), angle(rng), angle(rng));
        // Every fifth pair shares its rotation: only the translations differ.
        const auto R2 = trial % 5 == 0 ? R1 : rotation(angle(rng), angle(rng), angle(rng));
        const Point t1{{shift(rng), shift(rng), shift(rng)}}, t2{{shift(rng), shift(rng), shift(rng)}};
        const double expected = explicitMSD(xs, R1, t1, R2, t2);
        EXPECT_NEAR(rmsd.getMSDTwoTransforms(R1.data(), R2.data(), t1.data(), t2.data()), expected,
                    1e-11 * (1.0 + expected))
            << "trial " << trial;
        EXPECT_NEAR(rmsd.getMSDTwoTransforms(R1.data(), R1.data(), t1.data(), t1.data()), 0.0, 1e-12);
    }
}

TEST(RMSD, HandWorkedRotationOfTwoAtoms) {
    // Atoms at +-1 along x about (5, 0, 0): a quarter turn about z moves each by sqrt(2).
    const RMSD<Point> rmsd({{{4.0, 0.0, 0.0}}, {{6.0, 0.0, 0.0}}});
    const auto I = rotation(0.0, 0.0, 0.0), Rz = rotation(0.0, 0.0, M_PI / 2);
    const Point zero{{0.0, 0.0, 0.0}};
    // About the centroid the quarter turn needs the translation c - Rz c = (5, -5, 0).
    const Point t{{5.0, -5.0, 0.0}};
    EXPECT_NEAR(rmsd.getMSDTwoTransforms(Rz.data(), I.data(), t.data(), zero.data()), 2.0, 1e-12);
    const Point t3{{3.0, 4.0, 0.0}};
    EXPECT_NEAR(rmsd.getMSDTwoTransforms(I.data(), I.data(), t3.data(), zero.data()), 25.0, 1e-12);
}

// Map box (0, 0, 0)-(20, 20, 20) with unit cells, so the reference point is
// (9, 9, 9); the structure grid starts at (3, 3, 3), so translations are
// shifted by (-3, -3, -3); the records' grid has 32 unit cells per axis, so a
// translation wraps around with the period 32.
class ClusterFixture : public ::testing::Test {
protected:
    cBBox mapBox{cVector3(0.0, 0.0, 0.0), cVector3(20.0, 20.0, 20.0)};
    cGrid mapGrid = makeGrid(cVector3(0.0, 0.0, 0.0), cVector3(1.0, 1.0, 1.0), 21, 21, 21);
    cGrid structureGrid = makeGrid(cVector3(3.0, 3.0, 3.0), cVector3(1.0, 1.0, 1.0), 21, 21, 21);
    std::shared_ptr<const cGrid> confGrid = std::make_shared<const cGrid>(
        makeGrid(cVector3(3.0, 3.0, 3.0), cVector3(1.0, 1.0, 1.0), 32, 32, 32));
    const Point reference{{9.0, 9.0, 9.0}};

    Cluster cluster(const std::vector<Point>& xs, double threshold) const {
        return Cluster(xs, mapGrid, mapBox, structureGrid, threshold);
    }

    // A record whose placement translates by t (each component in [-3, 29)),
    // the whole part as grid indices, the rest as off-grid increment.
    Conf at(double score, const Point& t, const Point& angles = {{0.0, 0.0, 0.0}}) const {
        int idx[3];
        Point dTau;
        for (int a = 0; a < 3; ++a) {
            idx[a] = 28 - static_cast<int>(std::floor(t[a]));
            dTau[a] = t[a] - std::floor(t[a]);
        }
        Conf conf(score, idx[0], idx[1], idx[2], arma::Col<double>(), confGrid, angles[0], angles[1], angles[2]);
        conf.mDTau = dTau;
        return conf;
    }

    // The positions of the atoms placed by rotation R and translation t
    // (already free of wrap-around): the structure turned about the reference point.
    std::vector<Point> moved(const std::vector<Point>& xs, const std::array<double, 9>& R, const Point& t) const {
        std::vector<Point> out;
        for (const Point& x : xs) {
            Point y = apply(R, {{x[0] - reference[0] + t[0], x[1] - reference[1] + t[1], x[2] - reference[2] + t[2]}});
            for (int i = 0; i < 3; ++i) y[i] += reference[i];
            out.push_back(y);
        }
        return out;
    }

    // Mean over the atoms of the squared distance between the atoms placed
    // by (RA, tA) and by (RB, tB), atom by atom.
    double movedMSD(const std::vector<Point>& xs, const std::array<double, 9>& RA, const Point& tA,
                    const std::array<double, 9>& RB, const Point& tB) const {
        const std::vector<Point> ma = moved(xs, RA, tA), mb = moved(xs, RB, tB);
        double sum = 0.0;
        for (std::size_t i = 0; i < xs.size(); ++i)
            for (int k = 0; k < 3; ++k) sum += std::pow(ma[i][k] - mb[i][k], 2);
        return sum / xs.size();
    }
};

std::vector<double> scores(const std::vector<Conf>& confs) {
    std::vector<double> out;
    for (const Conf& c : confs) out.push_back(c.mScore);
    return out;
}

TEST_F(ClusterFixture, PlacementReadsTheTranslationInReversedOrder) {
    // Distinct counts and cells per axis, so that a swapped axis shows.
    auto grid = std::make_shared<const cGrid>(makeGrid(cVector3(0.0, 0.0, 0.0), cVector3(1.0, 0.5, 2.0), 32, 16, 8));
    Conf conf(0.5, 5, 7, 3, arma::Col<double>(), grid, 0.3, -0.4, 1.2);
    conf.mDTau = {{0.25, -0.5, 0.125}};
    const Cluster c = cluster({{{1.0, 2.0, 3.0}}}, 1.0);
    const Cluster::Placement p = c.getPlacement(conf);
    // (N - 1 - index) * cell per axis, plus (-3, -3, -3), plus the increment.
    EXPECT_DOUBLE_EQ(p.second[0], 26.0 - 3.0 + 0.25);
    EXPECT_DOUBLE_EQ(p.second[1], 4.0 - 3.0 - 0.5);
    EXPECT_DOUBLE_EQ(p.second[2], 8.0 - 3.0 + 0.125);
    const auto R = rotation(0.3, -0.4, 1.2);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.first[i], R[i]) << i;
}

TEST_F(ClusterFixture, SameClusterMeansAtomDeviationBelowThreshold) {
    std::mt19937 rng(11);
    const std::vector<Point> xs = randomStructure(rng, 30, 7.0, 13.0);
    const double threshold = 2.0;
    const Cluster c = cluster(xs, threshold);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI), small(-0.3, 0.3), t(-1.5, 3.0), dt(-1.5, 1.5);
    int same = 0, apart = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const Point anglesA{{angle(rng), angle(rng), angle(rng)}};
        const Point anglesB{{anglesA[0] + small(rng), anglesA[1] + small(rng), anglesA[2] + small(rng)}};
        const Point tA{{t(rng), t(rng), t(rng)}};
        const Point tB{{tA[0] + dt(rng), tA[1] + dt(rng), tA[2] + dt(rng)}};
        const Conf a = at(0.5, tA, anglesA), b = at(0.4, tB, anglesB);
        const auto RA = rotation(anglesA[0], anglesA[1], anglesA[2]);
        const auto RB = rotation(anglesB[0], anglesB[1], anglesB[2]);
        const double msd = movedMSD(xs, RA, tA, RB, tB);
        if (std::abs(msd - threshold * threshold) < 1e-9) continue;
        const bool expected = msd < threshold * threshold;
        (expected ? same : apart)++;
        EXPECT_EQ(c.isInSameCluster(c.getPlacement(a), *a.mGrid, c.getPlacement(b), *b.mGrid), expected)
            << "trial " << trial << " msd " << msd;
    }
    EXPECT_GT(same, 30);
    EXPECT_GT(apart, 30);
}

TEST_F(ClusterFixture, WrappedTranslationTurnsAboutItsUnwrappedPlace) {
    std::mt19937 rng(3);
    const std::vector<Point> xs = randomStructure(rng, 20, 8.0, 12.0);
    // x = 25.5 lies past the map under either rotation and stands for one
    // period (32) lower.  The rotations differ by 0.08 about z, which moves
    // the atoms by about 0.08 times their distance from the turning point:
    // about 0.5 once unwrapped, about 2 as found.
    const Point t{{25.5, 1.0, -1.0}}, unwrapped{{25.5 - 32.0, 1.0, -1.0}};
    const Point anglesA{{0.4, 0.9, -1.3}}, anglesB{{0.4, 0.9, -1.22}};
    const auto RA = rotation(anglesA[0], anglesA[1], anglesA[2]);
    const auto RB = rotation(anglesB[0], anglesB[1], anglesB[2]);
    ASSERT_LT(movedMSD(xs, RA, unwrapped, RB, unwrapped), 0.5);
    ASSERT_GT(movedMSD(xs, RA, t, RB, t), 2.0);

    const Conf a = at(0.9, t, anglesA), b = at(0.8, t, anglesB);
    Cluster c = cluster(xs, 1.0);
    EXPECT_TRUE(c.isInSameCluster(c.getPlacement(a), *confGrid, c.getPlacement(b), *confGrid));
    c.insertToMap(a, 10);
    EXPECT_EQ(c.insertToMap(b, 10), 1u);
    EXPECT_EQ(scores(c.getMembers()), (std::vector<double>{0.9}));
}

TEST_F(ClusterFixture, EdgeCasesOfInsertion) {
    std::mt19937 rng(5);
    const std::vector<Point> xs = randomStructure(rng, 25, 7.0, 13.0);
    const Point r{{0.2, -0.7, 2.1}};
    struct Case {
        const char* name;
        std::vector<Conf> inserted;
        unsigned long nclusters;
        std::vector<double> kept;
    };
    const std::vector<Case> cases = {
        {"close: better first", {at(0.9, {{0, 0, 0}}, r), at(0.8, {{0.5, 0, 0}}, r)}, 10, {0.9}},
        {"close: better last", {at(0.8, {{0.5, 0, 0}}, r), at(0.9, {{0, 0, 0}}, r)}, 10, {0.9}},
        {"far apart", {at(0.9, {{0, 0, 0}}, r), at(0.8, {{3, 0, 0}}, r)}, 10, {0.9, 0.8}},
        {"one cluster", {at(0.9, {{0, 0, 0}}), at(0.8, {{3, 0, 0}}), at(0.7, {{0, 3, 0}})}, 1, {0.9}},
        {"one cluster, worst first", {at(0.7, {{0, 3, 0}}), at(0.8, {{3, 0, 0}}), at(0.9, {{0, 0, 0}})}, 1, {0.9}},
        {"two clusters of three", {at(0.9, {{0, 0, 0}}), at(0.8, {{3, 0, 0}}), at(0.7, {{0, 3, 0}})}, 2, {0.9, 0.8}},
        // A new member can displace several of its cluster at once.
        {"bridge", {at(0.7, {{-0.6, 0, 0}}), at(0.6, {{0.6, 0, 0}}), at(0.9, {{0, 0, 0}})}, 10, {0.9}},
        {"no solutions", {}, 10, {}},
        {"no clusters", {at(0.9, {{0, 0, 0}})}, 0, {}},
    };
    for (const Case& k : cases) {
        Cluster c = cluster(xs, 1.0);
        unsigned long count = 0;
        for (const Conf& conf : k.inserted) count = c.insertToMap(conf, k.nclusters);
        EXPECT_EQ(scores(c.getMembers()), k.kept) << k.name;
        EXPECT_EQ(count, k.kept.size()) << k.name;
    }
}

TEST_F(ClusterFixture, EqualScoreReplacesItsClusterAndKeepsOrderOtherwise) {
    std::mt19937 rng(9);
    const std::vector<Point> xs = randomStructure(rng, 25, 7.0, 13.0);
    Cluster c = cluster(xs, 1.0);
    c.insertToMap(at(0.5, {{0, 0, 0}}), 10);
    c.insertToMap(at(0.5, {{4, 0, 0}}), 10);
    c.insertToMap(at(0.5, {{0.25, 0, 0}}), 10);  // replaces the first
    const std::vector<Conf> members = c.getMembers();
    ASSERT_EQ(members.size(), 2u);
    // Equal scores keep the order of insertion: the survivor of the first
    // cluster now comes after the second cluster's member.
    EXPECT_DOUBLE_EQ(c.getPlacement(members[0]).second[0], 4.0);
    EXPECT_DOUBLE_EQ(c.getPlacement(members[1]).second[0], 0.25);

    // A full set turns away a solution no better than its worst member
    // before looking at clusters, so here the member it ties with stays.
    EXPECT_EQ(c.insertToMap(at(0.5, {{0.5, 0, 0}}), 2), 2u);
    EXPECT_DOUBLE_EQ(c.getPlacement(c.getMembers()[1]).second[0], 0.25);
}

TEST_F(ClusterFixture, RadiusOfGyrationThreshold) {
    // Atoms at +-1 along x about the reference point: radius of gyration 1,
    // and a turn by b about y moves each atom by 2 sin(b/2).
    const std::vector<Point> xs = {{{8.0, 9.0, 9.0}}, {{10.0, 9.0, 9.0}}};
    const double threshold = getRadiusOfGyration(xs);
    ASSERT_DOUBLE_EQ(threshold, 1.0);
    const double merge = 2.0 * std::asin(0.45), apart = 2.0 * std::asin(0.55);
    const struct {
        Conf second;
        std::size_t kept;
    } cases[] = {
        {at(0.8, {{0.9, 0, 0}}), 1},
        {at(0.8, {{1.1, 0, 0}}), 2},
        {at(0.8, {{0, 0, 0}}, {{0, merge, 0}}), 1},
        {at(0.8, {{0, 0, 0}}, {{0, apart, 0}}), 2},
    };
    for (const auto& k : cases) {
        Cluster c = cluster(xs, threshold);
        c.insertToMap(at(0.9, {{0, 0, 0}}), 10);
        EXPECT_EQ(c.insertToMap(k.second, 10), k.kept);
    }
}

// Random solutions, some of them wrapped around: inserted best first, the
// members are those a plain greedy pass picks; in any order, no two members
// share a cluster and they stay sorted.
TEST_F(ClusterFixture, AgreesWithGreedySelection) {
    std::mt19937 rng(13);
    const std::vector<Point> xs = randomStructure(rng, 40, 6.0, 14.0);
    std::uniform_real_distribution<double> t(-3.0, 28.9), score(0.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 3);
    const Point angleSet[4] = {{{0, 0, 0}}, {{0.1, 0, 0}}, {{0.5, -0.3, 1.0}}, {{2.0, 1.0, -2.5}}};
    std::vector<Conf> confs;
    for (int i = 0; i < 400; ++i) confs.push_back(at(score(rng), {{t(rng), t(rng), t(rng)}}, angleSet[pick(rng)]));
    std::sort(confs.begin(), confs.end(), [](const Conf& a, const Conf& b) { return a > b; });

    const double threshold = 6.0;
    const unsigned long nclusters = 12;
    Cluster c = cluster(xs, threshold);
    for (const Conf& conf : confs) c.insertToMap(conf, nclusters);

    std::vector<Conf> greedy;
    for (const Conf& conf : confs) {
        if (greedy.size() == nclusters) break;
        bool alone = true;
        for (const Conf& g : greedy)
            alone = alone && !c.isInSameCluster(c.getPlacement(g), *g.mGrid, c.getPlacement(conf), *conf.mGrid);
        if (alone) greedy.push_back(conf);
    }
    EXPECT_EQ(greedy.size(), nclusters);
    EXPECT_EQ(scores(c.getMembers()), scores(greedy));

    std::shuffle(confs.begin(), confs.end(), rng);
    Cluster shuffled = cluster(xs, threshold);
    for (const Conf& conf : confs) shuffled.insertToMap(conf, nclusters);
    const std::vector<Conf> members = shuffled.getMembers();
    EXPECT_LE(members.size(), nclusters);
    EXPECT_EQ(members.front().mScore, greedy.front().mScore);
    for (std::size_t i = 0; i < members.size(); ++i)
        for (std::size_t j = i + 1; j < members.size(); ++j) {
            EXPECT_GT(members[i].mScore, members[j].mScore);
            EXPECT_FALSE(shuffled.isInSameCluster(shuffled.getPlacement(members[i]), *confGrid,
                                                  shuffled.getPlacement(members[j]), *confGrid));
        }
}

}  // namespace
