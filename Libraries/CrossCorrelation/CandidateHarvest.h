#ifndef VARNELO_CROSSCORRELATION_CANDIDATEHARVEST_H
#define VARNELO_CROSSCORRELATION_CANDIDATEHARVEST_H

#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "CrossCorrelation/LimitedSizeSet.h"

// Offering the points of a correlation map, in flat-index order, to a
// bounded best-first set.  A point is taken only when its score is strictly
// above the threshold (a score that is not a number never is) and, once the
// set is full, strictly above the score of the set's worst element; its
// record is then offered to the set, whose own rule admits or refuses it (so
// among equal scores the point visited first stays).
//
// The screening comes before the record is built because a record of the
// search carries an M x M Hessian: a scan visits millions of points per
// rotation and only a handful can still enter a full set.

// Whether the set, as it stands, takes a point of this score.
template <typename Record>
bool isCandidate(double score, double threshold, LimitedSizeSet<Record> const& set) {
    if (!(score > threshold)) return false;
    return set.mSet.size() < set.mCapacity || (!set.mSet.empty() && score > set.mSet.rbegin()->mScore);
}

// The harvest of the points first, first + 1, ..: build(v) makes the record
// of a point taken.
template <typename Record, typename Build>
void harvestCandidates(std::vector<double> const& scores, double threshold, LimitedSizeSet<Record>& set,
                       Build&& build, std::size_t first = 0) {
    for (std::size_t v = first; v < scores.size(); ++v)
        if (isCandidate(scores[v], threshold, set)) set.add(build(v));
}

// What a harvest does to a set, learnt from the scores alone, so that only
// the records that end in the set need to be built: the set's elements that
// leave it, and the points whose records stay.
struct HarvestPlan {
    // Positions of the leaving elements in the set's best-first order, ascending.
    std::vector<std::size_t> evicted;
    // The points whose records end in the set, best first.
    std::vector<std::size_t> entering;
};

namespace harvest_detail {

// A record reduced to what the set's rule reads, its score, and where it
// comes from: an element already held (at a position of the set) or a point.
struct StandIn {
    double mScore;
    bool mHeld;
    std::size_t mIndex;
    bool operator>(StandIn const& other) const { return mScore > other.mScore; }
};

}  // namespace harvest_detail

// The harvest run on stand-ins: a set of the same capacity seeded with the
// scores of the set's elements gets the scores of the points, under the very
// rule of harvestCandidates and LimitedSizeSet::add, so its final membership
// is that of the literal harvest.  Until a point is taken the set does not
// change, so the stand-ins are made only from the first point the set takes
// as it stands; a harvest that takes none costs one pass over the scores.
//
// Points scoring below floor are not offered at all: a caller that knows a
// score which no point below can matter against (several sets merged in the
// end, one of them full with that worst score) spares the records of points
// that would enter one set only to be lost in the merge.  The default offers
// every point.
template <typename Record>
HarvestPlan planHarvest(std::vector<double> const& scores, double threshold, LimitedSizeSet<Record> const& set,
                        double floor = -std::numeric_limits<double>::infinity()) {
    using harvest_detail::StandIn;
    HarvestPlan plan;
    // The set as it stands takes a point above both bars (isCandidate); the
    // bars are read once, so that the search for the first candidate is one
    // plain pass over the scores, which is what most rotations of a scan cost.
    const bool room = set.mSet.size() < set.mCapacity;
    if (!room && set.mSet.empty()) return plan;
    const double worst = room ? -std::numeric_limits<double>::infinity() : set.mSet.rbegin()->mScore;
    double const* values = scores.data();
    const std::size_t count = scores.size();
    std::size_t first = 0;
    while (first < count && !(values[first] > threshold && values[first] > worst && !(values[first] < floor))) ++first;
    if (first == count) return plan;

    LimitedSizeSet<StandIn> shadow(set.mCapacity);
    std::size_t held = 0;
    for (Record const& element : set.mSet)
        shadow.mSet.emplace_hint(shadow.mSet.end(), StandIn{element.mScore, true, held++});
    for (std::size_t v = first; v < count; ++v)
        if (!(values[v] < floor) && isCandidate(values[v], threshold, shadow)) shadow.add(StandIn{values[v], false, v});

    std::vector<bool> kept(held, false);
    for (StandIn const& s : shadow.mSet) {
        if (s.mHeld)
            kept[s.mIndex] = true;
        else
            plan.entering.push_back(s.mIndex);
    }
    for (std::size_t position = 0; position < held; ++position)
        if (!kept[position]) plan.evicted.push_back(position);
    return plan;
}

// Carries out the plan that planHarvest made for this set: removes the
// evicted elements and inserts records[k], the record of plan.entering[k]
// (moved from).  The elements that stay are left untouched.
template <typename Record>
void applyHarvest(LimitedSizeSet<Record>& set, HarvestPlan const& plan, std::vector<Record>& records) {
    auto element = set.mSet.begin();
    std::size_t position = 0;
    for (std::size_t leaving : plan.evicted) {
        std::advance(element, static_cast<std::ptrdiff_t>(leaving - position));
        element = set.mSet.erase(element);
        position = leaving + 1;
    }
    for (Record& record : records) set.mSet.insert(std::move(record));
}

#endif
