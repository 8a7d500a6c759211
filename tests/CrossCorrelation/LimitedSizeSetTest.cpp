#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "CrossCorrelation/LimitedSizeSet.h"

namespace {

// A record ordered by score only, with an identity that shows which of two
// equal-score elements the set kept.
struct Record {
    double mScore;
    int mId;
    bool operator>(const Record& other) const { return mScore > other.mScore; }
};

using Held = std::vector<std::pair<double, int>>;

Held held(const LimitedSizeSet<Record>& set) {
    Held out;
    for (const Record& r : set.toStdVector()) out.emplace_back(r.mScore, r.mId);
    return out;
}

std::vector<double> scores(const LimitedSizeSet<Record>& set) {
    std::vector<double> out;
    for (const Record& r : set.toStdVector()) out.push_back(r.mScore);
    return out;
}

LimitedSizeSet<Record> filled(std::size_t capacity, const std::vector<double>& values) {
    LimitedSizeSet<Record> set(capacity);
    int id = 0;
    for (double v : values) set.add({v, id++});
    return set;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The eviction rule written out on a sorted vector.
class ReferenceSet {
public:
    explicit ReferenceSet(std::size_t capacity) : mCapacity(capacity) {}
    void add(double score, int id) {
        if (std::isnan(score)) return;
        if (mHeld.size() >= mCapacity) {
            if (mHeld.empty() || !(score > mHeld.back().first)) return;
            mHeld.pop_back();
        }
        for (const auto& h : mHeld)
            if (h.first == score) return;
        mHeld.emplace_back(score, id);
        std::stable_sort(mHeld.begin(), mHeld.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
    }
    const Held& elements() const { return mHeld; }

private:
    std::size_t mCapacity;
    Held mHeld;
};

}  // namespace

TEST(LimitedSizeSet, KeepsTheBestInOrderAndEvictsTheWorst) {
    LimitedSizeSet<Record> set(3);
    set.add({5, 0});
    set.add({7, 1});
    set.add({6, 2});
    EXPECT_EQ(scores(set), (std::vector<double>{7, 6, 5}));
    set.add({4, 3});
    EXPECT_EQ(scores(set), (std::vector<double>{7, 6, 5}));
    set.add({8, 4});
    EXPECT_EQ(scores(set), (std::vector<double>{8, 7, 6}));
    set.add({6.5, 5});
    EXPECT_EQ(held(set), (Held{{8, 4}, {7, 1}, {6.5, 5}}));
    EXPECT_EQ(set.mSet.size(), 3u);
}

TEST(LimitedSizeSet, EqualScoresAreHeldOnce) {
    // Equal to the worst of a full set: refused, nothing evicted.
    LimitedSizeSet<Record> full = filled(3, {8, 7, 6});
    full.add({6, 10});
    EXPECT_EQ(held(full), (Held{{8, 0}, {7, 1}, {6, 2}}));

    // Equal to a better element of a full set: the worst goes first, then the
    // newcomer is refused as a duplicate and the set stays one short.
    full.add({7, 11});
    EXPECT_EQ(held(full), (Held{{8, 0}, {7, 1}}));

    // With room the duplicate is refused and nothing changes.
    LimitedSizeSet<Record> roomy = filled(3, {8, 7});
    roomy.add({7, 12});
    EXPECT_EQ(held(roomy), (Held{{8, 0}, {7, 1}}));
}

TEST(LimitedSizeSet, EmptyAndZeroCapacitySets) {
    EXPECT_TRUE(LimitedSizeSet<Record>(4).toStdVector().empty());

    LimitedSizeSet<Record> none(0);
    for (double v : {1.0, -1.0, 1e300, 0.0}) none.add({v, 0});
    EXPECT_TRUE(none.mSet.empty());
    EXPECT_TRUE(none.toStdVector().empty());
}

TEST(LimitedSizeSet, ScoreThatIsNotANumberIsRefused) {
    // With room, into an empty set and between held elements.
    LimitedSizeSet<Record> set(4);
    set.add({kNaN, 0});
    EXPECT_TRUE(set.mSet.empty());
    set.add({2, 1});
    set.add({kNaN, 2});
    set.add({1, 3});
    set.add({3, 4});
    EXPECT_EQ(held(set), (Held{{3, 4}, {2, 1}, {1, 3}}));

    // Into a full set.
    set.add({0, 5});
    set.add({kNaN, 6});
    EXPECT_EQ(held(set), (Held{{3, 4}, {2, 1}, {1, 3}, {0, 5}}));

    // Later elements are still ordered and evicted correctly.
    set.add({2.5, 7});
    EXPECT_EQ(held(set), (Held{{3, 4}, {2.5, 7}, {2, 1}, {1, 3}}));
}

TEST(LimitedSizeSet, RandomSequencesFollowTheReferenceModel) {
    std::mt19937 rng(20240607);
    // Few distinct scores so that duplicates and evictions are frequent.
    std::uniform_int_distribution<int> pick(0, 12);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t capacity = trial % 7;
        LimitedSizeSet<Record> set(capacity);
        ReferenceSet reference(capacity);
        for (int id = 0; id < 60; ++id) {
            const int k = pick(rng);
            const double score = k == 12 ? kNaN : (k - 5) * 0.5;
            set.add({score, id});
            reference.add(score, id);
            ASSERT_EQ(held(set), reference.elements()) << "trial " << trial << " step " << id;
            ASSERT_LE(set.mSet.size(), capacity);
        }
    }
}
