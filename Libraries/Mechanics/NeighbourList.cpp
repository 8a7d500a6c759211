#include "Mechanics/NeighbourList.h"

#include <array>

template <typename T>
NeighbourList<T>::NeighbourList(const cPDBAtom::cNeighbourList& pairs) {
    // Each distinct pair comes twice and every atom once with itself, so
    // the self pairs are the only entries the reservation overshoots by.
    mEntries.reserve(pairs.size());
    for (cPDBAtom::cList const& pair : pairs) {
        cPDBAtom const& a = *pair.mNeighbour;
        cPDBAtom const& b = *pair.mAtom;
        if (a.mIndex == b.mIndex) continue;
        mEntries.push_back(List{T{a.mPosition.x, a.mPosition.y, a.mPosition.z},
                                T{b.mPosition.x, b.mPosition.y, b.mPosition.z}, a.mIndex,
                                b.mIndex, pair.mSquaredDistance});
    }
}

template class NeighbourList<std::array<double, 3>>;
