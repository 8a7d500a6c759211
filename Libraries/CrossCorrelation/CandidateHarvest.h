#ifndef VARNELO_CROSSCORRELATION_CANDIDATEHARVEST_H
#define VARNELO_CROSSCORRELATION_CANDIDATEHARVEST_H

#include <cstddef>
#include <vector>

#include "CrossCorrelation/LimitedSizeSet.h"

// Offers the points of a correlation map, in flat-index order, to a bounded
// best-first set.  A point is taken only when its score is strictly above
// the threshold (a score that is not a number never is) and, once the set is
// full, strictly above the score of the set's worst element; build(v) then
// makes its record, which the set's own rule admits or refuses (so among
// equal scores the point visited first stays).
//
// The screening comes before build because a record of the search carries
// an M x M Hessian: a scan visits millions of points per rotation and only a
// handful can still enter a full set.
template <typename Record, typename Build>
void harvestCandidates(std::vector<double> const& scores, double threshold, LimitedSizeSet<Record>& set,
                       Build&& build) {
    for (std::size_t v = 0; v < scores.size(); ++v) {
        const double score = scores[v];
        if (!(score > threshold)) continue;
        if (set.mSet.size() >= set.mCapacity && (set.mSet.empty() || !(score > set.mSet.rbegin()->mScore))) continue;
        set.add(build(v));
    }
}

#endif
