#ifndef VARNELO_CROSSCORRELATION_LIMITEDSIZESET_H
#define VARNELO_CROSSCORRELATION_LIMITEDSIZESET_H

#include <cmath>
#include <cstddef>
#include <functional>
#include <iterator>
#include <set>
#include <vector>

// The best elements offered so far, at most mCapacity of them, best (highest
// score) first.  T is a record with a double mScore whose operator> compares
// scores, so elements of equal score are equivalent and held once.
//
// The producers read mSet (its size and its last, worst element) and
// mCapacity before building a record, to skip the copy of one that cannot
// enter; only add changes them.
template <typename T>
class LimitedSizeSet {
public:
    std::set<T, std::greater<T>> mSet;
    std::size_t mCapacity;

    explicit LimitedSizeSet(std::size_t capacity) : mCapacity(capacity) {}

    // When the set is full, an element that beats the worst one evicts it
    // before being inserted; if its score is already held it is then refused,
    // which leaves the set one below its capacity.  A score that is not a
    // number is refused: it compares equal to every score and would break the
    // ordering of the set.
    void add(const T& element) {
        if (std::isnan(element.mScore)) return;
        if (mSet.size() < mCapacity) {
            mSet.insert(element);
            return;
        }
        // A set of capacity 0 is full while empty and refuses everything.
        if (mSet.empty()) return;
        const auto worst = std::prev(mSet.end());
        if (!(element > *worst)) return;
        mSet.erase(worst);
        mSet.insert(element);
    }

    std::vector<T> toStdVector() const { return std::vector<T>(mSet.begin(), mSet.end()); }
};

#endif
