#ifndef VARNELO_APPLICATION_MEMORYVERDICT_H
#define VARNELO_APPLICATION_MEMORYVERDICT_H

#include <cstdint>
#include <string>
#include <vector>

#include "Application/MemoryEstimate.h"
#include "IO/MachineMemory.h"

// Whether a run fits what it may use, judged from its estimate before it
// builds anything long, and for one that does not, why and what to change:
// the stage at which it would need the most, in parts that add up to that
// need, and the least change of its options with which it would fit, found
// by estimating it again.  MemoryRefusalText words the decision.

// What a run may use: the machine's memory (or its container's) for what it
// holds, and the process's own limits: on its address space, which counts
// what is reserved as well, and on its data, which counts the private
// writable part of it.
struct MemoryBudget {
    double machine = machineMemoryBytes();
    AddressSpaceLimit limit = limitOnAddressSpace();
    AddressSpaceLimit data = limitOnData();

    bool fits(const MemoryEstimate& estimate) const;
    // The first measure, in the order of MemoryMeasure, by which the
    // estimate exceeds its budget; Held where none does.
    MemoryMeasure exceeded(const MemoryEstimate& estimate) const;
    double bytes(MemoryMeasure measure) const;
    // "of memory, more than the 23.5 GiB of this machine", or the same of
    // a limit.
    std::string beyond(MemoryMeasure measure) const;
    // Whether a rotation set of that many bytes alone takes more than half
    // of any budget: only a larger --dangle helps then.
    bool overwhelmedByRotationSet(double bytes) const;
};

// The rotation set is built before the run is estimated (the window search
// turns the map by each rotation): throws RunError, asking for a larger
// --dangle, when a set of up to that many rotations (an angular step of
// step degrees) alone would take half of either budget.
void refuseRotationSetBeyond(const MemoryBudget& budget, double rotations, double step);

// What the user chose that a remedy may change, beside the sizes that
// follow from it.
struct RunChoices {
    // --nsolutions; each worker keeps a multiple of it (RunSizes).
    std::uint64_t nsolutions = 1;
    // The angular step of the scan, in degrees.
    double dangle = 0.0;
    bool nopadding = false;
    // The network's cutoff (A), which the refusal names.
    double cutoff = 0.0;
};

// One option that a remedy changes, and its new value: the thread, solution
// or mode count, the angular step in degrees; 0 for the BLAS library's own
// threads (OPENBLAS_NUM_THREADS=1) and for the padding (--nopadding).
struct OptionChange {
    enum class Option { BlasPool, Threads, Solutions, Modes, Dangle, Padding };
    Option option;
    double value;
};

// Why a run does not fit: the measure whose budget it exceeds, the stage at
// which it needs the most by that measure, and the changes with which it
// would fit (none where no option makes it fit).
struct MemoryRefusal {
    MemoryMeasure measure = MemoryMeasure::Held;
    MemoryStage stage;
    std::vector<OptionChange> remedy;
    // The run as it stands, for the words.
    RunSizes sizes;
    RunChoices choices;
};

class MemoryVerdict {
public:
    MemoryVerdict(const RunSizes& sizes, const RunChoices& choices, const MemoryBudget& budget);

    const MemoryEstimate& estimate() const { return m_estimate; }
    // The map has been read by now: what is left to judge is what follows.
    bool fits() const { return m_budget.fits(m_estimate); }
    // For a run that does not fit.
    MemoryRefusal refusal() const;

private:
    // An option that a remedy can change, with its values from the least
    // change to the most frugal: first, first + step, ..., count of them,
    // each divided by scale (exact for a step in tenths of a degree).
    struct Lever {
        OptionChange::Option option;
        double first;
        double step;
        std::uint64_t count;
        double scale = 1.0;
        OptionChange at(std::uint64_t index) const {
            return {option, (first + step * static_cast<double>(index)) / scale};
        }
    };
    std::vector<Lever> levers() const;
    RunSizes changed(const std::vector<OptionChange>& changes) const;
    bool fitsWith(const std::vector<OptionChange>& changes) const;
    // The least change of the lever that fits beside the other changes;
    // false where even its most frugal value does not.
    bool leastFitting(const Lever& lever, const std::vector<OptionChange>& others, OptionChange& found) const;
    // The options to change, the least change first: each alone, else the
    // first ones that fit together, each then given back as far as it can.
    std::vector<OptionChange> remedy() const;

    RunSizes m_sizes;
    RunChoices m_choices;
    MemoryBudget m_budget;
    MemoryEstimate m_estimate;
};

// Before the map is read, while only its file's size is known: the program,
// the BLAS library's own threads (see LibraryReserves) and the file's
// values must fit a limit, else the limit would be met as the map is read.
// Sets the refusal and returns true where they do not.
bool readingBeyondLimits(const RunSizes& sizes, double fileBytes, const MemoryBudget& budget, MemoryRefusal& refusal);

#endif
