#include "Application/MemoryVerdict.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "Application/RunError.h"

bool MemoryBudget::fits(const MemoryEstimate& estimate) const {
    return estimate.afterReading() <= machine && estimate.addressSpace() <= limit.bytes;
}

std::string MemoryBudget::beyond(bool ofMachine) const {
    return ofMachine ? " of memory, more than the " + formatBytes(machine) + " of this machine"
                     : " of address space, more than the " + formatBytes(limit.bytes) +
                           " of this process's memory limit (" + limit.name + ")";
}

bool MemoryBudget::overwhelmedByRotationSet(double bytes) const {
    // The set alone, against either budget: what the program needs beside
    // it is judged with the whole estimate.
    return bytes > std::min(machine, limit.bytes) / 2.0;
}

void refuseRotationSetBeyond(const MemoryBudget& budget, double rotations, double step) {
    const double bytes = rotationSetBytes(rotations);
    if (!budget.overwhelmedByRotationSet(bytes)) return;
    std::ostringstream message;
    const bool ofMachine = budget.machine <= budget.limit.bytes;
    message << "Error: this run would need about " << formatBytes(bytes) << budget.beyond(ofMachine)
            << ", for its set of up to " << rotations << " rotations (an angular step of " << step
            << " degrees): choose a larger --dangle";
    throw RunError(message.str());
}

MemoryVerdict::MemoryVerdict(const RunSizes& sizes, const MemoryBudget& budget)
    : m_sizes(sizes),
      m_budget(budget),
      m_estimate(estimatePeakMemory(sizes)),
      m_ofMachine(m_estimate.afterReading() > budget.machine) {}

std::string MemoryVerdict::refusal() const {
    return "Error: this run would need about " +
           formatBytes(m_ofMachine ? m_estimate.afterReading() : m_estimate.addressSpace()) +
           m_budget.beyond(m_ofMachine);
}

std::string MemoryVerdict::breakdown(double cutoff, bool nopadding) const {
    const MemoryEstimate& estimate = m_estimate;
    const RunSizes& sizes = m_sizes;
    const double reserve = m_ofMachine ? 0.0 : estimate.threadsReserve() / estimate.threads;
    std::ostringstream message;
    message << ": " << formatBytes(estimate.input) << " for the map and the structure";
    if (!m_ofMachine) {
        message << ", " << formatBytes(estimate.programReserve) << " for the program and its libraries";
        if (sizes.blasPoolThreads > 0)
            message << ", " << formatBytes(estimate.blasPoolReserve) << " reserved by the BLAS library's own "
                    << sizes.blasPoolThreads << (sizes.blasPoolThreads == 1 ? " thread" : " threads")
                    << " (set OPENBLAS_NUM_THREADS=1)";
    }
    const double network = std::max(estimate.network, estimate.modeSolve);
    if (network > std::max(estimate.scan(), estimate.setUp())) {
        message << ", and " << formatBytes(network) << " to build the elastic network of the " << sizes.modes
                << " normal modes (" << sizes.atoms << " atoms, springs within --cutoff " << cutoff
                << " A); choose a smaller --cutoff or a rigid fit (--nmodes 0)";
        return message.str();
    }
    const std::array<unsigned int, 3>& scanCounts = sizes.scanCounts;
    message << ", " << formatBytes(estimate.rotationSet) << " for the rotation set (" << sizes.rotations
            << " rotations), " << formatBytes(estimate.shared) << " shared on the " << scanCounts[0] << " x "
            << scanCounts[1] << " x " << scanCounts[2] << " grid of the scan (" << sizes.modes << " modes), and "
            << formatBytes(estimate.perThread() + reserve) << " for each of the " << sizes.threads << " threads ("
            << formatBytes(estimate.perThreadCandidates) << " of it for " << sizes.solutionCapacity
            << " candidates";
    if (reserve > 0.0) message << ", " << formatBytes(reserve) << " reserved for its stack and the BLAS library";
    message << "); ";
    const std::uint64_t fitting = fittingThreads();
    if (m_budget.overwhelmedByRotationSet(estimate.rotationSet)) {
        message << "choose a larger --dangle";
    } else if (fitting > 0) {
        message << "it would fit with --nthread " << fitting;
    } else {
        std::vector<std::string> remedies;
        if (sizes.modes > 0) remedies.push_back("fewer --nmodes");
        if (estimate.perThreadCandidates > estimate.perThreadBuffers) remedies.push_back("fewer --nsolutions");
        // The map's own grid helps only where it is smaller than the window.
        const double mapPoints = static_cast<double>(sizes.mapCounts[0]) * sizes.mapCounts[1] * sizes.mapCounts[2];
        const double scanPoints = static_cast<double>(scanCounts[0]) * scanCounts[1] * scanCounts[2];
        if (mapPoints < scanPoints && !nopadding) remedies.push_back("--nopadding");
        remedies.push_back("a smaller or coarser map");
        if (!m_ofMachine) remedies.push_back(std::string("a higher memory limit (") + m_budget.limit.name + ")");
        message << "choose ";
        for (std::size_t r = 0; r < remedies.size(); ++r)
            message << (r == 0 ? "" : (r + 1 == remedies.size() ? " or " : ", ")) << remedies[r];
    }
    return message.str();
}

std::uint64_t MemoryVerdict::fittingThreads() const {
    // Each thread adds to the stages after the network alone.
    RunSizes fewer = m_sizes;
    std::uint64_t fitting = 0;
    for (std::uint64_t low = 1, high = m_sizes.threads - 1; low <= high;) {
        fewer.threads = low + (high - low) / 2;
        if (m_budget.fits(estimatePeakMemory(fewer))) {
            fitting = fewer.threads;
            low = fewer.threads + 1;
        } else {
            high = fewer.threads - 1;
        }
    }
    return fitting;
}
