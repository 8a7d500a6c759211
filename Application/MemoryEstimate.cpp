#include "Application/MemoryEstimate.h"

#include <algorithm>
#include <armadillo>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>

#include "Application/SolutionFileWriter.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "CrossCorrelation/MapRotation.h"
#include "Math/cVector3.h"
#include "Mechanics/NeighbourList.h"
#include "NMAEngine/NormalModeEngine.h"
#include "PDB/cPDBAtom.h"
#include "Sampler/cAngularSampler.h"

namespace {

constexpr double kDouble = sizeof(double);

double product(const std::array<unsigned int, 3>& counts) {
    return static_cast<double>(counts[0]) * counts[1] * counts[2];
}

// One node of a std::set beyond its element: three links and the colour.
constexpr double kSetNode = 4 * sizeof(void*);

// The program itself: its code, its libraries and their own buffers (9 MB
// for a run refused at once), and what the heap keeps of its small
// allocations (2 to 3 MB more for the smallest fits).
constexpr double kProgram = 12.0 * 1024.0 * 1024.0;

double bytesPerAtom(double modes) {
    const double dofs = 6.0 + modes;
    // Per atom of a density model: its position, displacement, norm, reach,
    // mode block, degree-of-freedom matrix and its square.
    return 7.0 * kDouble + 6.0 * sizeof(std::int64_t) + 3.0 * sizeof(arma::Mat<double>) +
           kDouble * (dofs * dofs + 3.0 * dofs + 3.0 * modes);
}

// A density model on a grid of that many points: the atoms of every grid
// point, and the atoms themselves.
double densityModelBytes(double points, const RunSizes& sizes) {
    const double atoms = static_cast<double>(sizes.atoms);
    return kDouble * (points + 1.0) + sizeof(int) * atoms * sizes.pointsPerAtom +
           atoms * bytesPerAtom(static_cast<double>(sizes.modes));
}

// The rows of the map that can meet a turned block: a turned box of that
// many points per axis lies within a cube of its diagonal, widened by the
// reach of the sampling on each side.
double turnedBlockRows(const RunSizes& sizes) {
    const std::array<unsigned int, 3>& b = sizes.blockCounts;
    const double diagonal = std::sqrt(static_cast<double>(b[0]) * b[0] + static_cast<double>(b[1]) * b[1] +
                                      static_cast<double>(b[2]) * b[2]);
    return std::min((diagonal + 4.0) * (diagonal + 4.0),
                    static_cast<double>(sizes.mapCounts[0]) * sizes.mapCounts[1]);
}

// The eigen-solve of the Hessian projected onto the rigid motions of the
// blocks, and the modes' return to displacements of the atoms.
double modeSolveBytes(const RunSizes& sizes, double hessian) {
    const double dimension = 6.0 * static_cast<double>(sizes.blocks);
    const double modes = static_cast<double>(sizes.modes);
    // The rigid motions of the structure and the rotations of one-atom
    // blocks, which move nothing, are solved for beside the modes.
    const double wanted = std::min(dimension, modes + 6.0 + 3.0 * static_cast<double>(sizes.pointBlocks));
    // The projected Hessian and the product it is made of: at most as many
    // values as the Hessian each.
    double solve = 2.0 * hessian;
    if (dimension <= NormalModeEngine::DENSE_SOLVE_LIMIT || wanted + 1.0 >= dimension) {
        // The dense matrix, its eigenvectors and the workspace of the
        // decomposition (two more).
        solve += 4.0 * kDouble * dimension * dimension;
    } else {
        // The Lanczos basis of twice the pairs wanted, the square matrices of
        // its restarts (the projected matrix and its rotations), and the
        // eigenvectors as the solver makes them and as kept.
        const double basis = std::min(dimension, std::max(2.0 * wanted + 1.0, 20.0));
        solve += kDouble * (dimension * (basis + 2.0 * wanted) + 2.0 * basis * basis);
    }
    // The modes' eigenvectors, and their displacements of every atom before
    // they are kept.
    return solve + kDouble * modes * (dimension + 3.0 * static_cast<double>(sizes.atoms));
}

}  // namespace

void RunSizes::keepSolutions(std::uint64_t capacity) {
    solutionCapacity = capacity;
    writtenModels = std::min<std::uint64_t>(capacity, SolutionFileWriter::MAX_MODELS);
}

double MemoryStage::total() const {
    double bytes = 0.0;
    for (const MemoryPart& p : parts) bytes += p.bytes;
    return bytes;
}

double MemoryStage::part(MemoryPart::Kind kind) const {
    for (const MemoryPart& p : parts)
        if (p.kind == kind) return p.bytes;
    return 0.0;
}

void MemoryStage::add(MemoryPart::Kind kind, double bytes) {
    if (bytes > 0.0) parts.push_back({kind, bytes});
}

double MemoryEstimate::keptHeap() const {
    // The candidates that the workers keep through the scan lie among the
    // blocks of the set-up and of the scan that come from the heap: its
    // extent stays until the run ends.  The end holds the copies of the
    // window's map anyway.
    const double setUpAndScan = std::max(setUp(), scan() - rotationSet - threads * perThreadCandidates);
    return windowMapsInHeap ? setUpAndScan - (threads + 1.0) * windowMap : threads * perThreadAtomBlocks;
}

MemoryStage MemoryEstimate::stage(MemoryStage::Kind kind, MemoryMeasure measure) const {
    using Part = MemoryPart::Kind;
    using Stage = MemoryStage::Kind;
    const bool reserves = measure != MemoryMeasure::Held;
    MemoryStage s;
    s.kind = kind;
    s.add(Part::Input, input - heldNetwork);
    if (reserves) {
        s.add(Part::Program, measure == MemoryMeasure::Data ? programDataReserve : programReserve);
        s.add(Part::BlasPool, blasPoolReserve);
    }
    s.add(Part::HeldNetwork, heldNetwork);
    // An ended thread's arena stays for the threads after it, and so does
    // its stack as far as the C library's cache holds it; a BLAS buffer
    // stays for the next call.  So each stage holds reserves of the stages
    // before it: the arenas of the most threads so far, the stacks of its
    // own threads or the cached ones, and the most buffers so far.
    const double running = threads + helpers;
    const double keptStacks = std::min(cachedStacks, threads);
    switch (kind) {
        case Stage::Reading:
            break;
        case Stage::WindowSearch:
            s.add(Part::RotationSet, rotationSet);
            s.add(Part::WindowSearch, windowSearch - rotationSet);
            s.stacks = s.arenas = threads;
            break;
        case Stage::Network:
            s.add(Part::NetworkBuild, network);
            s.stacks = keptStacks;
            s.arenas = threads;
            break;
        case Stage::ModeSolve:
            s.add(Part::ModeSolve, modeSolve);
            s.stacks = keptStacks;
            s.arenas = threads;
            s.buffers = blasBeforeSetUp;
            break;
        case Stage::SetUp: {
            s.add(Part::SharedGrid, shared);
            s.add(Part::ThreadBuffers, threads * perThreadBuffers);
            const double maps = reserves ? patternMaps : keptPatternMaps();
            s.add(simulatedDensity >= maps ? Part::SimulatedDensity : Part::PatternMaps,
                  std::max(simulatedDensity, maps));
            s.stacks = s.arenas = running;
            s.buffers = blasBeforeSetUp;
            break;
        }
        case Stage::Scan:
            s.add(Part::RotationSet, rotationSet);
            s.add(Part::SharedGrid, shared);
            s.add(Part::ThreadBuffers, threads * perThreadBuffers);
            s.add(Part::Candidates, threads * perThreadCandidates);
            s.add(Part::PatternMaps, keptPatternMaps());
            s.stacks = stacksFromScan();
            s.arenas = running;
            s.buffers = blasInScan;
            break;
        case Stage::Writing:
            s.add(Part::RotationSet, rotationSet);
            s.add(Part::MergedCandidates, (threads + 1.0) * perThreadCandidates);
            s.add(Part::WindowMapCopies, (threads + 1.0) * windowMap);
            s.add(Part::SolutionWriting, solutionWriting);
            if (reserves) s.add(Part::KeptHeap, keptHeap());
            s.stacks = stacksFromScan();
            s.arenas = running;
            s.buffers = blasAtEnd;
            break;
    }
    // Only what reserves any address space counts.
    if (!reserves || threadStack == 0.0) s.stacks = 0.0;
    if (!reserves || threadArena == 0.0) s.arenas = 0.0;
    if (!reserves || blasBuffer == 0.0) s.buffers = 0.0;
    s.add(Part::ThreadReserves, s.stacks * threadStack + s.arenas * threadArena + s.buffers * blasBuffer);
    return s;
}

MemoryStage MemoryEstimate::peakStage(MemoryMeasure measure) const {
    using Stage = MemoryStage::Kind;
    MemoryStage peak = stage(Stage::WindowSearch, measure);
    for (Stage kind : {Stage::Network, Stage::ModeSolve, Stage::SetUp, Stage::Scan, Stage::Writing}) {
        MemoryStage next = stage(kind, measure);
        if (next.total() > peak.total()) peak = std::move(next);
    }
    return peak;
}

MemoryEstimate estimatePeakMemory(const RunSizes& sizes) {
    const double points = product(sizes.scanCounts);
    const double blockPoints = product(sizes.blockCounts);
    // A real-to-complex spectrum: nx * ny * (nz / 2 + 1) complex values.
    const double spectrum = 2.0 * kDouble * sizes.scanCounts[0] * static_cast<double>(sizes.scanCounts[1]) *
                            (sizes.scanCounts[2] / 2 + 1);
    const double map = kDouble * points;
    const double atoms = static_cast<double>(sizes.atoms);
    const double modes = static_cast<double>(sizes.modes);
    const double dofs = 6.0 + modes;
    // The derivative maps of the correlations: the gradient and one Hessian
    // map per unordered pair of degrees of freedom.
    const double derivatives = dofs + dofs * (dofs + 1.0) / 2.0;
    // The value map, the correlation, one scratch output, the three spectra
    // of the FFT engine and the density model on the window.
    const double correlation = 3.0 * map + 3.0 * spectrum + densityModelBytes(points, sizes);
    // A map is written one section of 32-bit values at a time.
    const double writtenSection = 4.0 * static_cast<double>(sizes.mapCounts[0]) * sizes.mapCounts[1];
    // What turns the map for one worker: the runs of sampled points of the
    // rows that can meet the block (two counts each) and one row of samples.
    const double mapRotation = 2.0 * sizeof(unsigned int) * turnedBlockRows(sizes) + kDouble * sizes.mapCounts[2];

    MemoryEstimate estimate;
    estimate.threads = static_cast<double>(sizes.threads);
    // The file's 32-bit values, the block of the map in doubles, and the
    // section that edm.map is written by.
    estimate.reading = kProgram + 4.0 * product(sizes.mapCounts) + kDouble * blockPoints + writtenSection;
    // The program, the block of the map, the atoms with their positions,
    // masses and blocks, and with modes what they hold (below).
    estimate.input = kProgram + kDouble * blockPoints + atoms * (sizeof(cPDBAtom) + 4.0 * kDouble + sizeof(int));
    estimate.rotationSet = rotationSetBytes(sizes.rotations);
    // Every searcher keeps the two largest values of each row that can meet
    // the block and of each k, and the rotation set is built for the search.
    const double highest = 2.0 * kDouble * (turnedBlockRows(sizes) + sizes.mapCounts[2]);
    estimate.windowSearch = estimate.rotationSet + estimate.threads * (mapRotation + highest);
    if (sizes.modes > 0) {
        // The Hessian's nine values per pair and per atom, each with its row
        // index.
        const double pairs = static_cast<double>(sizes.neighbourPairs);
        const double values = 9.0 * pairs;
        const double hessian = 2.0 * kDouble * values;
        // Each block's turn and shift along every mode, and the Cartesian
        // modes.
        estimate.heldNetwork = hessian + 2.0 * static_cast<double>(sizes.blocks) * modes * sizeof(cVector3) +
                               3.0 * atoms * modes * kDouble;
        // While it is built: the pairs of the cell grid, the edge list, the
        // ordered neighbours, and the value batch with two indices per value.
        estimate.network = pairs * (sizeof(cPDBAtom::cList) + sizeof(NeighbourList<std::array<double, 3>>::List) +
                                    2.0 * kDouble) +
                           3.0 * kDouble * values;
        estimate.modeSolve = modeSolveBytes(sizes, hessian);
    }
    estimate.input += estimate.heldNetwork;
    // The window's copy of the map, and the spectrum of the structure's
    // value map that the workers share.
    estimate.shared = map + spectrum;
    estimate.perThreadBuffers = map + mapRotation + correlation;
    estimate.windowMap = map;
    estimate.windowMapsInHeap = map < kSeparateMappingBytes;
    estimate.perThreadAtomBlocks = (sizes.multistep ? 2.0 : 1.0) * atoms * bytesPerAtom(modes);
    if (sizes.multistep) {
        // Each worker moves its structure, so it has derivative spectra of
        // its own, keeps the maps they come from, computes every derivative
        // correlation, and has a first-order correlation beside.
        estimate.perThreadBuffers += derivatives * (spectrum + 2.0 * map) + correlation;
    } else {
        estimate.shared += derivatives * spectrum;
        estimate.patternMaps = derivatives * map;
        estimate.patternMapsKept = estimate.windowMapsInHeap;
    }
    const double record = sizeof(ZarvineFlexibleFitConformation) + kSetNode + kDouble * (dofs * dofs + dofs + modes);
    estimate.perThreadCandidates = static_cast<double>(sizes.solutionCapacity) * record;
    // The structure's density on its own grid, its values, and the section
    // that density.map is written by.
    const double structurePoints = product(sizes.structureCounts);
    estimate.simulatedDensity =
        densityModelBytes(structurePoints, sizes) + kDouble * structurePoints + writtenSection;
    // With modes every formatting thread moves the atoms of its model along
    // them.
    estimate.solutionWriting = SolutionFileWriter::peakBytes(sizes.atoms, sizes.writtenModels, sizes.threads) +
                               (sizes.modes > 0 ? estimate.threads * 3.0 * atoms * kDouble : 0.0);
    // The program's code and libraries lie beside the heap that the input
    // counts.  OpenBLAS's own threads keep their buffers from their start.
    estimate.programReserve = sizes.programSpace;
    estimate.programDataReserve = sizes.programData;
    estimate.blasPoolReserve = blasPoolBytes(sizes);
    estimate.threadStack = sizes.threadStack;
    estimate.threadArena = sizes.threadArena;
    estimate.cachedStacks = sizes.threadStack > 0.0 ? std::floor(sizes.stackCache / sizes.threadStack) : 0.0;
    estimate.blasBuffer = sizes.blasBuffer;
    // The worker that makes the shared patterns takes the others' cores
    // while they wait for them; the multistep search's workers make their
    // own alone.
    estimate.helpers = sizes.multistep ? 0.0 : std::max(estimate.threads - 1.0, 0.0);
    // OpenBLAS takes a buffer for each call of a blocked routine and hands
    // it to the next call once done, so it maps as many as there are
    // callers at one time.  The scan's workers call it only to step off the
    // grid (the multistep search); the trust region's set-up and the
    // eigen-solve of the modes run on the main thread alone; at the end
    // every worker that refines a solution calls it, and with modes every
    // thread that writes models, no more of them than there are solutions.
    estimate.blasBeforeSetUp = sizes.modes > 0 ? 1.0 : 0.0;
    estimate.blasInScan = sizes.multistep ? estimate.threads : estimate.blasBeforeSetUp;
    const double refining = std::min(estimate.threads, static_cast<double>(sizes.solutionCapacity));
    estimate.blasAtEnd = std::max({estimate.blasInScan, 1.0, refining});
    return estimate;
}

double blasPoolBytes(const RunSizes& sizes) {
    return static_cast<double>(sizes.blasPoolThreads) * (sizes.threadStack + sizes.blasBuffer);
}

double rotationsAtStep(double step) { return cAngularSampler::rotationCountBound(step) + 1.0; }

double rotationSetBytes(double rotations) {
    // The sampler's raw triples and the converted ones, and what the window
    // search keeps of each turn for the scan.
    return (2.0 * 3.0 * kDouble + sizeof(std::optional<MapRotation::Kept>)) * rotations;
}

std::string formatBytes(double bytes) {
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof(text), bytes < 10.0 && unit > 0 ? "%.1f %s" : "%.3g %s", bytes, units[unit]);
    return text;
}
