#ifndef VARNELO_APPLICATION_MEMORYESTIMATE_H
#define VARNELO_APPLICATION_MEMORYESTIMATE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a run will hold at its peak, worked out from the sizes alone, so that
// a run that cannot fit is refused before it builds the network, its grids
// and its correlation objects, instead of failing hours later (or being
// ended by the system) when an allocation fails.
//
// The sizes of a run.
struct RunSizes {
    // The map's point counts as the file holds them, those of the block
    // around its density that the run keeps, those of the grid of the FFT
    // correlations (the window of the scan) and those of the grid around the
    // structure on the map's lattice (where its simulated density is
    // written).
    std::array<unsigned int, 3> mapCounts{};
    std::array<unsigned int, 3> blockCounts{};
    std::array<unsigned int, 3> scanCounts{};
    std::array<unsigned int, 3> structureCounts{};
    std::uint64_t atoms = 0;
    // The modes the run uses, after the clamp to 3 per atom.
    std::uint64_t modes = 0;
    // The residue blocks that move rigidly in the modes' eigen-solve, and
    // those of them with one atom, whose three rotations move nothing and
    // are solved for beside the modes.
    std::uint64_t blocks = 0;
    std::uint64_t pointBlocks = 0;
    // The entries of the elastic network's neighbour list: every atom with
    // itself and every pair of atoms within the cutoff, once from each side
    // (with modes only).
    std::uint64_t neighbourPairs = 0;
    std::uint64_t threads = 1;
    // The capacity of each worker's candidate set, and the most models a
    // solution file holds.
    std::uint64_t solutionCapacity = 0;
    std::uint64_t writtenModels = 0;
    // At least as many as the rotation set holds.
    double rotations = 0.0;
    // Grid points within the reach of one atom's Gaussian (its cut-off box).
    double pointsPerAtom = 1.0;
    // Every worker evaluates derivative maps of its own (the multistep search).
    bool multistep = false;
    // What the process reserves beyond what it holds, which only a limit on
    // its address space counts: all it has mapped before the run (its code,
    // its libraries' and what they set aside), for each thread its stack
    // with its guard and its allocation arena, the stacks of ended threads
    // that the C library keeps for new ones (at most that many bytes), and
    // for each thread inside the BLAS library at one time the library's
    // buffer.
    double programSpace = 0.0;
    // The part of programSpace that a limit on data counts: its private
    // writable mappings.
    double programData = 0.0;
    double threadStack = 0.0;
    double threadArena = 0.0;
    double stackCache = 0.0;
    double blasBuffer = 0.0;
    // The threads of the BLAS library's own pool, each with its stack and
    // its buffer (0 where the pool was kept from starting).
    std::uint64_t blasPoolThreads = 0;

    // Each worker keeps that many candidates, and a solution file holds as
    // many models, up to the most it can.
    void keepSolutions(std::uint64_t capacity);
};

// What a run is judged by: the memory it holds, against the machine's; its
// address space, against a limit on it (ulimit -v); and the part of that
// which a limit on data counts (ulimit -d), its private writable mappings:
// not the code or the read-only data of the program and its libraries.
enum class MemoryMeasure { Held, AddressSpace, Data };

// One part of what a stage of a run takes, in the terms that a reader can
// act on.
struct MemoryPart {
    enum class Kind {
        // The block of the map, the structure and the program's heap.
        Input,
        // The program's code and libraries with what they reserved (or, for
        // a limit on data, their writable part), and the BLAS library's own
        // threads.
        Program,
        BlasPool,
        // The normal modes and the network's Hessian, held from the
        // network's build on.
        HeldNetwork,
        // While the map is read, before anything else is known: its values
        // as the file holds them.
        MapValues,
        RotationSet,
        WindowSearch,
        NetworkBuild,
        ModeSolve,
        // The window's map and the spectra that the workers share; every
        // worker's buffers on that grid.
        SharedGrid,
        ThreadBuffers,
        SimulatedDensity,
        // The derivative maps of the shared spectra.
        PatternMaps,
        // The workers' candidate sets, and at the end those with their
        // merged list.
        Candidates,
        MergedCandidates,
        // The copies of the window's map that the run and its workers keep
        // to the end.
        WindowMapCopies,
        SolutionWriting,
        // The extent of the allocator's heap that the set-up and the scan
        // leave, which it keeps to the end.
        KeptHeap,
        // The threads' stacks, allocation arenas and BLAS buffers.
        ThreadReserves,
    };
    Kind kind;
    double bytes;
};

// What a run takes at one stage, by one measure: the parts add up to it.
struct MemoryStage {
    enum class Kind { Reading, WindowSearch, Network, ModeSolve, SetUp, Scan, Writing };
    Kind kind = Kind::Reading;
    std::vector<MemoryPart> parts;
    // What the part ThreadReserves is made of: so many stacks, arenas and
    // BLAS buffers.
    double stacks = 0.0;
    double arenas = 0.0;
    double buffers = 0.0;

    double total() const;
    // The part of that kind, 0 where there is none.
    double part(MemoryPart::Kind kind) const;
    // Adds a part that takes any bytes.
    void add(MemoryPart::Kind kind, double bytes);
};

// The peak in bytes, in the parts that a user can act on.  The run reads the
// map, keeping only the block around its density; then, holding its input,
// it searches the window of the scan, builds the elastic network (with modes
// only), sets up its correlation objects while the structure's density is
// simulated for density.map, scans, and merges and writes the solutions:
// the peak is that of the largest stage.
struct MemoryEstimate {
    // While the map is read: the file's values and the block taken from them.
    double reading = 0.0;
    // Held from the reading on: the program, the block of the map, the
    // structure, the normal modes and the network's Hessian.
    double input = 0.0;
    // The part of the input that the normal modes and their network hold.
    double heldNetwork = 0.0;
    // On top of the input while the window of the scan is searched.
    double windowSearch = 0.0;
    // On top of the input while the network is built, and then while its
    // modes are solved for and turned into displacements of the atoms.
    double network = 0.0;
    double modeSolve = 0.0;
    // The rotation set, held through the scan.
    double rotationSet = 0.0;
    // Held once in the scan: the window's map and the spectra that the
    // workers share.
    double shared = 0.0;
    // Held by every worker in the scan: its turned map, correlation object
    // and scratch (per-thread buffers), and its candidate set.
    double perThreadBuffers = 0.0;
    double perThreadCandidates = 0.0;
    double threads = 1.0;
    // While the correlation objects are set up, before any candidate: the
    // structure's density simulated on its own grid.
    double simulatedDensity = 0.0;
    // Beside the shared spectra while they are made: the derivative maps
    // they are made of, all filled at once.  Each is released as its
    // spectrum is written, but the allocator keeps maps below its threshold
    // for separate mappings in its heap, where they stay resident.
    double patternMaps = 0.0;
    bool patternMapsKept = false;
    // The maps of the window lie below that threshold: the allocator takes
    // them, and what the scan holds beside them, from its heap, whose
    // extent it gives back only above the last block in use.  Whatever the
    // grid, so does it take the atoms' blocks of every worker's density
    // models.
    bool windowMapsInHeap = false;
    double perThreadAtomBlocks = 0.0;
    // While the solutions are written, beside the workers' candidates and
    // the merged ones.
    double solutionWriting = 0.0;
    // The map as the window shows it, of which the run keeps a copy for
    // itself and one for each worker to the end.
    double windowMap = 0.0;
    // The address space reserved beside all of that (see RunSizes): by the
    // program before the run and by the BLAS library's own threads, and by
    // the run's threads: a stack and an arena each, the stacks that the
    // C library keeps once they end (so many of them), and the BLAS buffers.
    double programReserve = 0.0;
    double programDataReserve = 0.0;
    double blasPoolReserve = 0.0;
    double threadStack = 0.0;
    double threadArena = 0.0;
    double cachedStacks = 0.0;
    double blasBuffer = 0.0;
    // Beside the workers, the threads that help the worker which makes the
    // shared patterns while the others wait for them.
    double helpers = 0.0;
    // The most threads inside the BLAS library at one time, which is as
    // many buffers as it keeps: the main thread before the set-up (the
    // eigen-solve of the modes), in the scan (the multistep search's
    // workers) and from then on (the main thread's set-up of the trust
    // region, the workers that refine one solution each, and with modes
    // those that write them).
    double blasBeforeSetUp = 0.0;
    double blasInScan = 0.0;
    double blasAtEnd = 0.0;

    double perThread() const { return perThreadBuffers + perThreadCandidates; }
    double keptPatternMaps() const { return patternMapsKept ? patternMaps : 0.0; }
    // What the set-up, the scan and the writing of the solutions hold beside
    // the input (the sums of their stages' parts).  In the writing the
    // workers' candidates are merged into one list and written, the
    // workers' buffers released but for their copies of the window's map,
    // which stay with the window's own.
    double setUp() const { return heldBesideInput(MemoryStage::Kind::SetUp); }
    double scan() const { return heldBesideInput(MemoryStage::Kind::Scan); }
    double writing() const { return heldBesideInput(MemoryStage::Kind::Writing); }
    // A stage after the reading by one measure, in its parts; by address
    // space or data, the maps of the patterns count in full beside their
    // spectra, which are all allocated before the first is written.
    MemoryStage stage(MemoryStage::Kind kind, MemoryMeasure measure) const;
    // The largest of them, which a check after the reading can still spare.
    MemoryStage peakStage(MemoryMeasure measure) const;
    double afterReading() const { return peakStage(MemoryMeasure::Held).total(); }
    double total() const { return reading > afterReading() ? reading : afterReading(); }
    double addressSpace() const { return peakStage(MemoryMeasure::AddressSpace).total(); }
    double dataSpace() const { return peakStage(MemoryMeasure::Data).total(); }
    // With the reading too.
    double totalAddressSpace() const {
        return std::max(reading + programReserve + blasPoolReserve, addressSpace());
    }
    double totalDataSpace() const { return std::max(reading + programDataReserve + blasPoolReserve, dataSpace()); }
    // The stacks mapped from the scan on: the workers' own, or as many of
    // the set-up's as the C library's cache keeps.
    double stacksFromScan() const { return std::max(threads, std::min(cachedStacks, threads + helpers)); }
    // What the heap keeps to the end beside the writing: blocks below the
    // allocator's threshold for separate mappings lie among the workers'
    // candidates, which stay through the scan.
    double keptHeap() const;

private:
    double heldBesideInput(MemoryStage::Kind kind) const { return stage(kind, MemoryMeasure::Held).total() - input; }
};

MemoryEstimate estimatePeakMemory(const RunSizes& sizes);

// The address space that the BLAS library's own threads reserve from the
// start: a stack and a buffer each.
double blasPoolBytes(const RunSizes& sizes);

// From this size on the allocator maps each block on its own and returns it
// to the system when it is freed (the program sets it so).
constexpr std::size_t kSeparateMappingBytes = std::size_t(1) << 20;

// At least as many rotations as the scan's set at an angular step of that
// many degrees holds: the identity may come on top of the sampled set.
double rotationsAtStep(double step);

// What a set of that many rotations takes while it is built, with what the
// window search keeps of each rotation's turn.
double rotationSetBytes(double rotations);

// A byte count for a reader: "512 MiB", "3.2 GiB", "4.1e+05 TiB".
std::string formatBytes(double bytes);

#endif
