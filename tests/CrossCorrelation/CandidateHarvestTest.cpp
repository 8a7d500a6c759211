#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "CrossCorrelation/CandidateHarvest.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "CrossCorrelation/LimitedSizeSet.h"

namespace {

using Record = NonZarvineFlexibleFitConformation;

// A record that tells where it comes from: mI is the point, or -1 - k for
// the k-th element put into the set before the harvest.
Record record(double score, int origin) { return Record(score, origin, 0, 0, arma::vec(), nullptr); }

std::vector<std::pair<double, int>> contents(LimitedSizeSet<Record> const& set) {
    std::vector<std::pair<double, int>> out;
    for (Record const& r : set.toStdVector()) out.emplace_back(r.mScore, r.mI);
    return out;
}

struct Case {
    const char* name;
    std::vector<double> scores;
    std::size_t capacity;
    std::vector<int> kept;   // indices of the records in the set, best first
    std::vector<int> built;  // the points whose record was built, in order
};

// Scores are harvested against the threshold 1e-4; each record remembers
// its point in mI.
TEST(CandidateHarvest, ScreensBeforeBuilding) {
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {"strict threshold", {1e-4, 0.0, -1.0, nan, 1.0001e-4, 2.0}, 10, {5, 4}, {4, 5}},
        {"full set: only scores above the worst are built", {0.5, 0.7, 0.3, 0.5, 0.6, 0.8}, 2, {5, 1}, {0, 1, 4, 5}},
        {"equal scores: the first visited stays", {0.5, 0.5, 0.4}, 3, {0, 2}, {0, 1, 2}},
        // 0.7 beats the worst (0.6) of the full set 0.8, 0.7, 0.6 and evicts
        // it, but is refused as a duplicate: the set ends below capacity.
        {"duplicate of a kept score", {0.8, 0.7, 0.6, 0.7, 0.65}, 3, {0, 1, 4}, {0, 1, 2, 3, 4}},
        {"capacity 0 takes nothing", {1.0, 2.0}, 0, {}, {}},
    };
    for (Case const& c : cases) {
        LimitedSizeSet<Record> set(c.capacity);
        std::vector<int> built;
        harvestCandidates(c.scores, 1e-4, set, [&](std::size_t v) {
            built.push_back(static_cast<int>(v));
            return record(c.scores[v], static_cast<int>(v));
        });
        std::vector<int> kept;
        for (Record const& r : set.toStdVector()) kept.push_back(r.mI);
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(built, c.built) << c.name;
    }
}

// The planned harvest against the literal one on random sets and scores:
// scores from a small pool (ties between points and with the held
// elements, the threshold itself, NaN), sets of small capacities, empty,
// partly filled or full, with and without a floor.  Exactly the records of the points that end in the
// set are built, and the set ends as the literal harvest leaves it.
TEST(CandidateHarvest, PlanGivesTheLiteralHarvest) {
    const double nan = std::nan("");
    const std::vector<double> pool = {nan, -0.5, 0.0, 1e-4, 0.1, 0.2, 0.2, 0.3, 0.4, 0.5, 0.5, 0.9};
    std::mt19937 random(2024);
    auto pick = [&]() { return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)]; };
    std::size_t changed = 0, evictedOnly = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const std::size_t capacity = std::uniform_int_distribution<std::size_t>(0, 6)(random);
        LimitedSizeSet<Record> set(capacity);
        const int held = std::uniform_int_distribution<int>(0, 8)(random);
        for (int k = 0; k < held; ++k) set.add(record(pick(), -1 - k));
        std::vector<double> scores(std::uniform_int_distribution<std::size_t>(0, 25)(random));
        for (double& score : scores) score = trial % 50 == 0 ? 0.5 : pick();

        // A floor, in a third of the trials, withholds the points below it:
        // the literal harvest sees them as not-a-number, which it never takes.
        const double floor = trial % 3 == 0 ? pick() : -std::numeric_limits<double>::infinity();
        std::vector<double> offered = scores;
        for (double& score : offered)
            if (score < floor) score = nan;
        LimitedSizeSet<Record> literal = set;
        harvestCandidates(offered, 1e-4, literal,
                          [&](std::size_t v) { return record(offered[v], static_cast<int>(v)); });

        const HarvestPlan plan = planHarvest(scores, 1e-4, set, floor);
        std::vector<Record> records;
        for (std::size_t v : plan.entering) records.push_back(record(scores[v], static_cast<int>(v)));
        applyHarvest(set, plan, records);
        ASSERT_EQ(contents(set), contents(literal)) << "trial " << trial;

        std::size_t entered = 0;
        for (Record const& r : literal.mSet) entered += r.mI >= 0;
        EXPECT_EQ(plan.entering.size(), entered) << "trial " << trial;
        changed += !plan.entering.empty() || !plan.evicted.empty();
        evictedOnly += plan.entering.empty() && !plan.evicted.empty();
    }
    // The draw covers harvests that change the set, and some that only evict.
    EXPECT_GT(changed, 1000u);
    EXPECT_GT(evictedOnly, 10u);
}

// Held elements that stay are not touched, and a harvest that takes nothing
// plans nothing.
TEST(CandidateHarvest, PlanKeepsTheHeldElements) {
    LimitedSizeSet<Record> set(3);
    set.add(record(0.8, -1));
    set.add(record(0.7, -2));
    set.add(record(0.6, -3));
    Record const* best = &*set.mSet.begin();

    HarvestPlan plan = planHarvest({0.6, 0.5, 1e-4}, 1e-4, set);
    EXPECT_TRUE(plan.entering.empty());
    EXPECT_TRUE(plan.evicted.empty());

    // 0.7 evicts 0.6 and is refused as a duplicate; then 0.65 enters the set
    // that is one below its capacity, and 0.9 evicts 0.65.
    plan = planHarvest({0.7, 0.65, 0.9}, 1e-4, set);
    EXPECT_EQ(plan.evicted, std::vector<std::size_t>({2}));
    EXPECT_EQ(plan.entering, std::vector<std::size_t>({2}));
    std::vector<Record> records = {record(0.9, 2)};
    applyHarvest(set, plan, records);
    EXPECT_EQ(contents(set), (std::vector<std::pair<double, int>>{{0.9, 2}, {0.8, -1}, {0.7, -2}}));
    EXPECT_EQ(&*std::next(set.mSet.begin()), best);
}

}  // namespace
