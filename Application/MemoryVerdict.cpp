/*
 * Compares a run's estimated memory with three budgets and, for a run over one of them, searches
 * for option changes that bring it under. Two free functions judge early, from the rotation set
 * alone or from the map file's size, while MemoryVerdict judges the whole estimate made in its
 * constructor. Its refusal calls remedy, which takes the levers in order and tries their values
 * through fitsWith: option values become sizes, and those sizes are estimated afresh. The stored
 * sizes and choices are not altered, so each trial starts from the run as it stands.
 */
#include "Application/MemoryVerdict.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "Application/RunError.h"

bool MemoryBudget::fits(const MemoryEstimate& estimate) const {
    return estimate.afterReading() <= machine && estimate.addressSpace() <= limit.bytes &&
           estimate.dataSpace() <= data.bytes;
}

// The tests mirror those of fits, and a need equal to its budget still passes. Held is also the
// answer when nothing is exceeded, so the result alone does not show that a run fails.
MemoryMeasure MemoryBudget::exceeded(const MemoryEstimate& estimate) const {
    if (estimate.afterReading() > machine) return MemoryMeasure::Held;
    if (estimate.addressSpace() > limit.bytes) return MemoryMeasure::AddressSpace;
    if (estimate.dataSpace() > data.bytes) return MemoryMeasure::Data;
    return MemoryMeasure::Held;
}

double MemoryBudget::bytes(MemoryMeasure measure) const {
    switch (measure) {
        case MemoryMeasure::AddressSpace:
            return limit.bytes;
        case MemoryMeasure::Data:
            return data.bytes;
        case MemoryMeasure::Held:
            break;
    }
    return machine;
}

std::string MemoryBudget::beyond(MemoryMeasure measure) const {
    const std::string budget = formatBytes(bytes(measure));
    switch (measure) {
        case MemoryMeasure::AddressSpace:
            return " of address space, more than the " + budget + " of this process's memory limit (" + limit.name +
                   ")";
        case MemoryMeasure::Data:
            return " of private writable memory, more than the " + budget + " of this process's memory limit (" +
                   data.name + ")";
        case MemoryMeasure::Held:
            break;
    }
    return " of memory, more than the " + budget + " of this machine";
}

// With 16 GiB of machine memory, a 4 GiB address space limit and an 8 GiB data limit, a set above
// 2 GiB is refused.
bool MemoryBudget::overwhelmedByRotationSet(double bytes) const {
    // The set alone, against any budget: what the program needs beside it
    // is judged with the whole estimate.
    return bytes > std::min({machine, limit.bytes, data.bytes}) / 2.0;
}

void refuseRotationSetBeyond(const MemoryBudget& budget, double rotations, double step) {
    const double bytes = rotationSetBytes(rotations);
    if (!budget.overwhelmedByRotationSet(bytes)) return;
    MemoryMeasure tightest = MemoryMeasure::Held;
    // The comparison is strict, so on a tie the machine is named before a limit, and address space
    // before data.
    for (MemoryMeasure measure : {MemoryMeasure::AddressSpace, MemoryMeasure::Data})
        if (budget.bytes(measure) < budget.bytes(tightest)) tightest = measure;
    std::ostringstream message;
    message << "Error: this run would need about " << formatBytes(bytes) << budget.beyond(tightest)
            << ", for its set of up to " << rotations << " rotations (an angular step of " << step
            << " degrees): choose a larger --dangle";
    throw RunError(message.str());
}

MemoryVerdict::MemoryVerdict(const RunSizes& sizes, const RunChoices& choices, const MemoryBudget& budget)
    : m_sizes(sizes), m_choices(choices), m_budget(budget), m_estimate(estimatePeakMemory(sizes)) {}

MemoryRefusal MemoryVerdict::refusal() const {
    MemoryRefusal refusal;
    refusal.measure = m_budget.exceeded(m_estimate);
    // The stage is looked up by the measure just found, so that its parts add up to the figure set
    // against that budget.
    refusal.stage = m_estimate.peakStage(refusal.measure);
    refusal.remedy = remedy();
    refusal.sizes = m_sizes;
    refusal.choices = m_choices;
    return refusal;
}

std::vector<MemoryVerdict::Lever> MemoryVerdict::levers() const {
    // From the change that leaves the run's results as they are (the BLAS
    // library's threads, the thread count) to those that change more and
    // more of them.
    using Option = OptionChange::Option;
    std::vector<Lever> levers;
    if (m_sizes.blasPoolThreads > 0) levers.push_back({Option::BlasPool, 0.0, 0.0, 1});
    // The guard keeps the unsigned subtractions from wrapping and the count from being 0, which
    // leastFitting relies on when it takes count - 1. Eight threads with a least of 1 give first 7
    // and count 7, so the values run from 7 down to 1.
    const auto fewer = [&](Option option, std::uint64_t value, std::uint64_t least) {
        if (value > least) levers.push_back({option, static_cast<double>(value - 1), -1.0, value - least});
    };
    fewer(Option::Threads, m_sizes.threads, 1);
    fewer(Option::Solutions, m_choices.nsolutions, 1);
    fewer(Option::Modes, m_sizes.modes, 0);
    // Coarser steps in tenths of a degree, up to a whole turn.
    const double tenths = std::floor(m_choices.dangle * 10.0) + 1.0;
    // A step of 5.25 gives tenths 53, so the first value tried is 5.3; a step of 5.0 starts at 5.1
    // and has 3550 values, the last 360.0.
    if (m_choices.dangle > 0.0 && tenths <= 3600.0)
        levers.push_back({Option::Dangle, tenths, 1.0, static_cast<std::uint64_t>(3601.0 - tenths), 10.0});
    if (!m_choices.nopadding) levers.push_back({Option::Padding, 0.0, 0.0, 1});
    return levers;
}

RunSizes MemoryVerdict::changed(const std::vector<OptionChange>& changes) const {
    // The division needs a nonzero nsolutions. A capacity of 80 for 20 solutions gives 4, so a
    // change to 10 solutions keeps 40; the floor of 1 covers a capacity below nsolutions.
    RunSizes sizes = m_sizes;
    // With clustering every worker keeps a multiple of --nsolutions.
    const std::uint64_t perSolution = std::max<std::uint64_t>(m_sizes.solutionCapacity / m_choices.nsolutions, 1);
    for (const OptionChange& change : changes) {
        const auto count = static_cast<std::uint64_t>(change.value);
        switch (change.option) {
            case OptionChange::Option::BlasPool:
                sizes.blasPoolThreads = 0;
                break;
            case OptionChange::Option::Threads:
                sizes.threads = count;
                break;
            case OptionChange::Option::Solutions:
                sizes.keepSolutions(count * perSolution);
                break;
            case OptionChange::Option::Modes:
                sizes.modes = count;
                break;
            case OptionChange::Option::Dangle:
                // Takes the value itself, since count has lost the tenths of a degree.
                sizes.rotations = rotationsAtStep(change.value);
                break;
            case OptionChange::Option::Padding:
                sizes.scanCounts = sizes.mapCounts;
                break;
        }
    }
    return sizes;
}

bool MemoryVerdict::fitsWith(const std::vector<OptionChange>& changes) const {
    return m_budget.fits(estimatePeakMemory(changed(changes)));
}

bool MemoryVerdict::leastFitting(const Lever& lever, const std::vector<OptionChange>& others,
                                 OptionChange& found) const {
    std::vector<OptionChange> trial = others;
    trial.push_back(lever.at(lever.count - 1));
    // The most frugal value goes first: if it fails, no other value of the lever can fit, and if
    // it passes, high starts at an index known to fit.
    if (!fitsWith(trial)) return false;
    // Each value needs no more than the one before it.
    std::uint64_t low = 0, high = lever.count - 1;
    // The value at high fits throughout, and those before low do not. With values 7 to 1 and at
    // most 3 threads fitting, the middles 3, 5 and 4 (values 4, 2 and 3) lead to index 4, which is
    // 3 threads.
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        trial.back() = lever.at(middle);
        if (fitsWith(trial))
            high = middle;
        else
            low = middle + 1;
    }
    found = lever.at(high);
    return true;
}

std::vector<OptionChange> MemoryVerdict::remedy() const {
    const std::vector<Lever> all = levers();
    OptionChange found{};
    // The order of the levers decides here: the first that suffices alone is taken, even if a
    // later one would too.
    for (const Lever& lever : all)
        if (leastFitting(lever, {}, found)) return {found};
    // No option alone: the first ones at their most frugal, until one more
    // makes the run fit.
    std::vector<OptionChange> changes;
    for (const Lever& lever : all) {
        // The first lever is not searched again with changes empty, as it has already failed
        // alone.
        if (!changes.empty() && leastFitting(lever, changes, found)) {
            changes.push_back(found);
            // Each of the first ones is then given back as far as the run
            // still fits, left as it was where it can be.
            for (std::size_t j = 0; j + 1 < changes.size();) {
                std::vector<OptionChange> others;
                for (std::size_t k = 0; k < changes.size(); ++k)
                    if (k != j) others.push_back(changes[k]);
                // A dropped change moves the next one into index j, so j stays. The change found
                // last is outside the loop, being already the least that fits beside the others at
                // their most frugal.
                if (fitsWith(others)) {
                    changes = others;
                    continue;
                }
                const auto same = [&](const Lever& l) { return l.option == changes[j].option; };
                // The result can be ignored: changes[j] still holds its lever's most frugal value,
                // with which the whole set is known to fit.
                leastFitting(*std::find_if(all.begin(), all.end(), same), others, changes[j]);
                ++j;
            }
            return changes;
        }
        changes.push_back(lever.at(lever.count - 1));
    }
    // Reached when even all the levers together, each at its most frugal, do not fit.
    return {};
}

bool readingBeyondLimits(const RunSizes& sizes, double fileBytes, const MemoryBudget& budget, MemoryRefusal& refusal) {
    const auto reading = [&](MemoryMeasure measure, bool pool) {
        MemoryStage stage;
        stage.add(MemoryPart::Kind::Program, measure == MemoryMeasure::Data ? sizes.programData : sizes.programSpace);
        if (pool) stage.add(MemoryPart::Kind::BlasPool, blasPoolBytes(sizes));
        stage.add(MemoryPart::Kind::MapValues, fileBytes);
        return stage;
    };
    // Only the two process limits are compared here, not the machine's memory.
    const auto fits = [&](bool pool) {
        return reading(MemoryMeasure::AddressSpace, pool).total() <= budget.limit.bytes &&
               reading(MemoryMeasure::Data, pool).total() <= budget.data.bytes;
    };
    if (fits(true)) return false;
    refusal = MemoryRefusal();
    // Since the sums with the pool do not fit, data must be over its limit whenever address space
    // is not.
    refusal.measure = reading(MemoryMeasure::AddressSpace, true).total() > budget.limit.bytes
                          ? MemoryMeasure::AddressSpace
                          : MemoryMeasure::Data;
    refusal.stage = reading(refusal.measure, true);
    // With a limit of 800 MiB, a program of 200, a pool of 500 and a file of 300 need 1000;
    // without the pool 500 fits, so dropping it is the remedy.
    if (sizes.blasPoolThreads > 0 && fits(false)) refusal.remedy = {{OptionChange::Option::BlasPool, 0.0}};
    refusal.sizes = sizes;
    return true;
}
