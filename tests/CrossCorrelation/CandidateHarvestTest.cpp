#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CrossCorrelation/CandidateHarvest.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "CrossCorrelation/LimitedSizeSet.h"

namespace {

using Record = NonZarvineFlexibleFitConformation;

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
            return Record(c.scores[v], static_cast<int>(v), 0, 0, arma::vec(), nullptr);
        });
        std::vector<int> kept;
        for (Record const& r : set.toStdVector()) kept.push_back(r.mI);
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(built, c.built) << c.name;
    }
}

}  // namespace
