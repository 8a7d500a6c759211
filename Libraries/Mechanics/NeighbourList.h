#ifndef VARNELO_MECHANICS_NEIGHBOURLIST_H
#define VARNELO_MECHANICS_NEIGHBOURLIST_H

#include <vector>

#include "PDB/cPDBAtom.h"

// The edge list of the elastic network: the cell grid's pairs of distinct
// atoms with their positions, array indices and squared distance.  Self
// pairs are dropped; a pair that the grid lists from both sides stands here
// in both orders.  Instantiated for T = std::array<double, 3>.
template <typename T>
class NeighbourList {
public:
    struct List {
        T mPositionA;
        T mPositionB;
        int mIndexA;
        int mIndexB;
        double mSquaredDistance;
    };

    NeighbourList() = default;
    // Entry order follows the pairs; A is the pair's mNeighbour, B its mAtom.
    explicit NeighbourList(const cPDBAtom::cNeighbourList& pairs);

    std::vector<List> mEntries;
};

#endif
