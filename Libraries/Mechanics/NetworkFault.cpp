/*
 * Walks the edge list once, returning at the first coincident pair and marking the first atom of
 * the other valid entries, then reports the lowest unmarked atom.
 */
#include "Mechanics/NetworkFault.h"

#include <vector>

NetworkDefect findNetworkDefect(NeighbourList<std::array<double, 3>> const& list, std::size_t nAtoms) {
    NetworkDefect defect;
    std::vector<bool> connected(nAtoms, false);
    for (auto const& entry : list.mEntries) {
        if (!joinsTwoAtoms(entry, nAtoms)) continue;
        if (entry.mSquaredDistance < kCoincidentSquaredDistance) {
            defect.kind = NetworkDefect::Kind::CoincidentAtoms;
            defect.atomA = entry.mIndexA;
            defect.atomB = entry.mIndexB;
            return defect;
        }
        // Only the A side is marked, so a pair has to be listed in both orders to connect both
        // atoms.
        connected[entry.mIndexA] = true;
    }
    for (std::size_t k = 0; k < nAtoms; ++k)
        if (!connected[k]) {
            defect.kind = NetworkDefect::Kind::IsolatedAtom;
            defect.atomA = static_cast<int>(k);
            return defect;
        }
    return defect;
}
