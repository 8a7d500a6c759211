#ifndef VARNELO_APPLICATION_MEMORYVERDICT_H
#define VARNELO_APPLICATION_MEMORYVERDICT_H

#include <cstdint>
#include <string>

#include "Application/MemoryEstimate.h"
#include "IO/MachineMemory.h"

// Whether a run fits what it may use, judged from its estimate before it
// builds anything long, and the message that refuses one that does not:
// what it would need beyond what, the parts of the estimate, and what to
// change.

// What a run may use: the machine's memory (or its container's) for what it
// holds, and the process's own limit for its address space, which counts
// what is reserved as well.
struct MemoryBudget {
    double machine = machineMemoryBytes();
    AddressSpaceLimit limit = addressSpaceLimit();

    bool fits(const MemoryEstimate& estimate) const;
    // "of memory, more than the 23.5 GiB of this machine", or the same of
    // the limit.
    std::string beyond(bool ofMachine) const;
    // Whether a rotation set of that many bytes alone takes more than half
    // of either budget: only a larger --dangle helps then.
    bool overwhelmedByRotationSet(double bytes) const;
};

// The rotation set is built before the run is estimated (the window search
// turns the map by each rotation): throws RunError, asking for a larger
// --dangle, when a set of up to that many rotations (an angular step of
// step degrees) alone would take half of either budget.
void refuseRotationSetBeyond(const MemoryBudget& budget, double rotations, double step);

class MemoryVerdict {
public:
    MemoryVerdict(const RunSizes& sizes, const MemoryBudget& budget);

    const MemoryEstimate& estimate() const { return m_estimate; }
    // The map has been read by now: what is left to judge is what follows.
    bool fits() const { return m_budget.fits(m_estimate); }
    // "Error: this run would need about 1.2 GiB of address space, more than
    // the 800 MiB of this process's memory limit (ulimit -v, on address
    // space)": the machine's memory when the run holds more than it,
    // else the limit.
    std::string refusal() const;
    // What follows the refusal: the parts of the estimate, then the thread
    // count that would fit or what else to change.  cutoff is the network's
    // (--cutoff), named when the network alone is too large; --nopadding is
    // advised unless set.
    std::string breakdown(double cutoff, bool nopadding) const;

private:
    // The most threads, fewer than the run's, with which it would fit; 0
    // when none would.
    std::uint64_t fittingThreads() const;

    RunSizes m_sizes;
    MemoryBudget m_budget;
    MemoryEstimate m_estimate;
    bool m_ofMachine;
};

#endif
