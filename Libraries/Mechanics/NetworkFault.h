#ifndef VARNELO_MECHANICS_NETWORKFAULT_H
#define VARNELO_MECHANICS_NETWORKFAULT_H

#include <array>
#include <cstddef>
#include <stdexcept>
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

// What the elastic network and the normal modes throw when a structure
// cannot give a network (an isolated atom, two atoms on one spot) or modes
// that cannot be computed leave the run nothing to go on with: the message
// reads "Error : " and the cause.  Thrown rather than ending the process, so
// that the run's temporary files and its lock are cleared on the way out.
class NetworkFault : public std::runtime_error {
public:
    explicit NetworkFault(std::string const& cause) : std::runtime_error("Error : " + cause) {}
};

// What keeps an edge list from giving a sound network, found before the
// network is built, so that a caller can refuse the structure in its own
// terms.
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
