/*
 * Turns a refused run's memory estimate into the text that tells the user why it was refused and
 * what to change. The text comes in two pieces: refusalOpening gives the stage's total and what it
 * goes beyond, and refusalBreakdown, which starts with a colon, continues that sentence with the
 * stage's parts and the advice. Each part and each option change is first worded on its own, then
 * joined by one list helper, so the fragments have to read correctly side by side. Nothing is
 * computed or printed here: the figures come from the refusal and the budget, and the strings go
 * back to the caller.
 */
#include "Application/MemoryRefusalText.h"

#include <cstdint>
#include <sstream>
#include <vector>

namespace {

// "1 thread", "8 threads".
std::string counted(double count, const std::string& one, const std::string& many) {
    // A double streamed with the default format keeps six significant digits, so 8 prints as "8"
    // but 2500000 as "2.5e+06". Only exactly 1 takes the singular; 0 takes the plural.
    std::ostringstream text;
    text << count << " " << (count == 1.0 ? one : many);
    return text.str();
}

// "its thread", "its 8 threads".
std::string ofThreads(std::uint64_t threads) {
    return threads == 1 ? "its thread" : "its " + std::to_string(threads) + " threads";
}

// "a", "a and b", "a, b, and c".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    // The separator goes before each item and depends on what follows: with two items the second
    // gets " and "; with three, the second gets ", " and the third ", and ". An empty list gives
    // an empty string.
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : (i + 1 < items.size() ? ", " : (items.size() > 2 ? ", and " : " and "))) + items[i];
    return text;
}

// Words one part as its amount followed by a phrase that begins with a space. The amount comes
// from the part, while the counts that explain it come from the run's sizes, so both must describe
// the same run. The switch has no default: a kind added to the enumeration without a case here
// would show as a bare byte count.
std::string partWords(const MemoryPart& part, const MemoryRefusal& refusal) {
    const RunSizes& sizes = refusal.sizes;
    const MemoryStage& stage = refusal.stage;
    std::ostringstream text;
    text << formatBytes(part.bytes);
    switch (part.kind) {
        case MemoryPart::Kind::Input:
            text << " for the map and the structure";
            break;
        case MemoryPart::Kind::Program:
            text << " for the program and its libraries";
            break;
        case MemoryPart::Kind::BlasPool:
            text << " reserved by the BLAS library's own "
                 << counted(static_cast<double>(sizes.blasPoolThreads), "thread", "threads")
                 << " (set OPENBLAS_NUM_THREADS=1)";
            break;
        case MemoryPart::Kind::HeldNetwork:
            // The pronoun follows the mode count: "1 normal mode and its elastic network", but "20
            // normal modes and their elastic network".
            text << " for the " << counted(static_cast<double>(sizes.modes), "normal mode", "normal modes")
                 << (sizes.modes == 1 ? " and its" : " and their") << " elastic network (" << sizes.atoms
                 << " atoms, springs within --cutoff " << refusal.choices.cutoff << " A)";
            break;
        case MemoryPart::Kind::MapValues:
            text << " for the values of the map's file";
            break;
        case MemoryPart::Kind::RotationSet:
            text << " for the rotation set (" << sizes.rotations << " rotations)";
            break;
        case MemoryPart::Kind::WindowSearch:
            text << " to search the window of the scan";
            break;
        case MemoryPart::Kind::NetworkBuild:
            text << " to build the network";
            break;
        case MemoryPart::Kind::ModeSolve:
            text << " to solve the network for its modes";
            break;
        case MemoryPart::Kind::SharedGrid:
            text << " shared on the " << sizes.scanCounts[0] << " x " << sizes.scanCounts[1] << " x "
                 << sizes.scanCounts[2] << " grid of the scan ("
                 << counted(static_cast<double>(sizes.modes), "mode", "modes") << ")";
            break;
        case MemoryPart::Kind::ThreadBuffers:
            text << " for the buffers of " << ofThreads(sizes.threads) << " on that grid";
            break;
        case MemoryPart::Kind::SimulatedDensity:
            text << " to simulate the structure's density";
            break;
        case MemoryPart::Kind::PatternMaps:
            text << " for the derivative maps of the shared spectra";
            break;
        case MemoryPart::Kind::Candidates:
            text << " for the candidates of " << ofThreads(sizes.threads) << " (" << sizes.solutionCapacity
                 << " each)";
            break;
        case MemoryPart::Kind::MergedCandidates:
            text << " for the candidates of " << ofThreads(sizes.threads) << " and their merged list ("
                 << sizes.solutionCapacity << " each)";
            break;
        case MemoryPart::Kind::WindowMapCopies:
            text << " for the copies of the scan's map that the run and " << ofThreads(sizes.threads) << " keep";
            break;
        case MemoryPart::Kind::SolutionWriting:
            text << " to write the solutions";
            break;
        case MemoryPart::Kind::KeptHeap:
            text << " that the heap keeps from the scan";
            break;
        // The one part whose make-up is read from the stage instead of the sizes. Reserves with a
        // zero count are dropped, so 9 stacks, 9 arenas and no buffers read "reserved for 9 thread
        // stacks and 9 allocation arenas".
        case MemoryPart::Kind::ThreadReserves: {
            std::vector<std::string> reserves;
            if (stage.stacks > 0.0) reserves.push_back(counted(stage.stacks, "thread stack", "thread stacks"));
            if (stage.arenas > 0.0)
                reserves.push_back(counted(stage.arenas, "allocation arena", "allocation arenas"));
            if (stage.buffers > 0.0)
                reserves.push_back(counted(stage.buffers, "buffer of the BLAS library", "buffers of the BLAS library"));
            text << " reserved for " << listed(reserves);
            break;
        }
    }
    return text.str();
}

// Words one change as a noun phrase that fits after both "set" and "it would fit with", the two
// places where refusalBreakdown puts it.
std::string changeWords(const OptionChange& change) {
    std::ostringstream text;
    switch (change.option) {
        case OptionChange::Option::BlasPool:
            text << "OPENBLAS_NUM_THREADS=1 in its environment";
            break;
        case OptionChange::Option::Threads:
            text << "--nthread " << change.value;
            break;
        case OptionChange::Option::Solutions:
            text << "--nsolutions " << change.value;
            break;
        // Zero modes is spelled out as a rigid fit, since the bare option would not tell the user
        // that the fit loses its flexibility.
        case OptionChange::Option::Modes:
            if (change.value == 0.0)
                text << "a rigid fit (--nmodes 0)";
            else
                text << "--nmodes " << change.value;
            break;
        case OptionChange::Option::Dangle:
            text << "--dangle " << change.value;
            break;
        case OptionChange::Option::Padding:
            text << "--nopadding";
            break;
    }
    return text.str();
}

// Held and AddressSpace share the name of the general limit; only Data has its own.
std::string limitName(MemoryMeasure measure, const MemoryBudget& budget) {
    return measure == MemoryMeasure::Data ? budget.data.name : budget.limit.name;
}

}  // namespace

// The amount is the total of the same stage whose parts refusalBreakdown lists, so the two agree
// up to the rounding of the printed figures.
std::string refusalOpening(const MemoryRefusal& refusal, const MemoryBudget& budget) {
    return "Error: this run would need about " + formatBytes(refusal.stage.total()) + budget.beyond(refusal.measure);
}

std::string refusalBreakdown(const MemoryRefusal& refusal, const MemoryBudget& budget) {
    std::vector<std::string> parts;
    for (const MemoryPart& part : refusal.stage.parts) parts.push_back(partWords(part, refusal));
    std::vector<std::string> changes;
    for (const OptionChange& change : refusal.remedy) changes.push_back(changeWords(change));
    const std::string higherLimit = "a higher memory limit (" + limitName(refusal.measure, budget) + ")";

    // With no changes, a refusal at the reading stage ends "choose a smaller map or a higher
    // memory limit (...)"; with the BLAS pool as the only change it ends "set
    // OPENBLAS_NUM_THREADS=1 in its environment or choose a higher memory limit (...)".
    std::string text = ": " + listed(parts) + "; ";
    // Before the map is read the rest of the run is not known: what would
    // let it read the map is all that can be said.
    if (refusal.stage.kind == MemoryStage::Kind::Reading)
        return text + (changes.empty() ? "choose a smaller map or " + higherLimit
                                       : "set " + listed(changes) + " or choose " + higherLimit);
    // Several changes are joined with "and" because they are offered as one remedy, as in "it
    // would fit with --nthread 4 and --nopadding".
    if (!changes.empty()) return text + "it would fit with " + listed(changes);
    // Without a remedy only the map is left to change. A higher limit is added for address space
    // and data, which are judged against limits on the process; held memory is judged against the
    // machine's.
    return text + "choose a smaller or coarser map" +
           (refusal.measure == MemoryMeasure::Held ? "" : " or " + higherLimit);
}
