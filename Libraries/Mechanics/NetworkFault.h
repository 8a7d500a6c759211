#ifndef VARNELO_MECHANICS_NETWORKFAULT_H
#define VARNELO_MECHANICS_NETWORKFAULT_H

#include <array>
#include <cstddef>
#include <string>

#include "Mechanics/NeighbourList.h"

// Below this squared distance (in square angstroms) two atoms count as one
// spot: a spring between them has no direction and 1/d^2 blows up.
constexpr double kCoincidentSquaredDistance = 1e-12;

// An entry that joins two distinct atoms among the first nAtoms: the only
// entries a network is built from and judged by.
inline bool joinsTwoAtoms(NeighbourList<std::array<double, 3>>::List const& entry, std::size_t nAtoms) {
    return entry.mIndexA >= 0 && static_cast<std::size_t>(entry.mIndexA) < nAtoms && entry.mIndexB >= 0 &&
           static_cast<std::size_t>(entry.mIndexB) < nAtoms && entry.mIndexA != entry.mIndexB;
}

// The single exit of the elastic network and of the normal modes: a
// structure that cannot give a network (an isolated atom, two atoms on one
// spot) or modes that cannot be computed leave the run nothing to go on
// with.  Writes "Error : " and the message on standard error, whatever the
// console log's quiet flag, and ends the process with status 1.
[[noreturn]] void stopOnNetworkFault(std::string const& message);

// What keeps an edge list from giving a sound network, found before the
// network is built, so that a caller can refuse the structure in its own
// terms rather than end the process.
struct NetworkDefect {
    enum class Kind { None, CoincidentAtoms, IsolatedAtom };
    Kind kind = Kind::None;
    // The isolated atom, or the two atoms on one spot (array indices).
    int atomA = -1;
    int atomB = -1;
};

// The first pair of distinct atoms on one spot, in list order; else the
// lowest-numbered of the nAtoms atoms that is first atom of no entry; else
// Kind::None.  Entries whose indices are out of range are not judged here.
NetworkDefect findNetworkDefect(NeighbourList<std::array<double, 3>> const& list, std::size_t nAtoms);

#endif
