#ifndef VARNELO_APPLICATION_MEMORYESTIMATE_H
#define VARNELO_APPLICATION_MEMORYESTIMATE_H

#include <array>
#include <cstdint>
#include <string>

// What a run will hold at its peak, the rotation scan, worked out from the
// sizes alone, so that a run that cannot fit is refused before it loads the
// network, builds its grids and starts the scan, instead of failing hours
// later (or being ended by the system) when an allocation fails.
//
// The sizes of a run.
struct RunSizes {
    // The loaded map's point counts, and those of the grid of the FFT
    // correlations (the padded grids of the scan).
    std::array<unsigned int, 3> mapCounts{};
    std::array<unsigned int, 3> scanCounts{};
    std::uint64_t atoms = 0;
    // The modes the run uses, after the clamp to 3 per atom.
    std::uint64_t modes = 0;
    std::uint64_t threads = 1;
    // The capacity of each worker's candidate set.
    std::uint64_t solutionCapacity = 0;
    // At least as many as the rotation set holds.
    double rotations = 0.0;
    // Grid points within the reach of one atom's Gaussian (its cut-off box).
    double pointsPerAtom = 1.0;
    // Every worker evaluates derivative maps of its own (the multistep search).
    bool multistep = false;
    // The spring cutoff of the elastic network (Angstrom), built only when
    // modes are used.
    double cutoff = 10.0;
};

// The peak in bytes, in the parts that a user can act on.  The run first
// holds its input and builds the elastic network (with modes only), then
// scans: the peak is the larger of the two stages.
struct MemoryEstimate {
    // Held for the whole run: the program, the map, the structure, the
    // normal modes and the network's Hessian.
    double input = 0.0;
    // On top of the input while the network and its modes are built.
    double network = 0.0;
    // The rotation set, while it is built.
    double rotationSet = 0.0;
    // Held once in the scan: the padded map, the derivative spectra that the
    // workers share, and the merged solutions.
    double shared = 0.0;
    // Held by every worker in the scan: its padded map, correlation object
    // and scratch (per-thread buffers), and its candidate set.
    double perThreadBuffers = 0.0;
    double perThreadCandidates = 0.0;
    double threads = 1.0;

    double perThread() const { return perThreadBuffers + perThreadCandidates; }
    double scan() const { return rotationSet + shared + threads * perThread(); }
    double total() const { return input + (network > scan() ? network : scan()); }
};

MemoryEstimate estimatePeakMemory(const RunSizes& sizes);

// What a set of that many rotations takes while it is built.
double rotationSetBytes(double rotations);

// A byte count for a reader: "512 MiB", "3.2 GiB", "4.1e+05 TiB".
std::string formatBytes(double bytes);

#endif
