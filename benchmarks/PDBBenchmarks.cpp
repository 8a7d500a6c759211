// Reading a 100,000-atom structure and building its neighbour list at the
// elastic-network cutoff of 10 angstroms.  The structure is adenylate kinase
// (tests/data/structures/pdb1ake.pdb) repeated on a lattice of shifted copies
// until 100,000 atoms, written once into a temporary file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PDB/PDBWriters.h"
#include "PDB/StructureLoader.h"
#include "PDB/cAtomGrid.h"

namespace {

const int kAtoms = 100000;
const double kCutoff = 10.0;

std::string const& largeStructure() {
    static std::string path;
    if (!path.empty()) return path;
    std::vector<cPDBAtom> copy;
    std::vector<double> masses;
    std::vector<int> blocks;
    loadFromPDB(VARNELO_TEST_DATA_DIR "/structures/pdb1ake.pdb", copy, masses, blocks);
    // Copies 45 angstroms apart, about the size of the protein: as packed as
    // a large complex.
    const double spacing = 45.0;
    path = "/tmp/varnelo_pdb_benchmark_" + std::to_string(getpid()) + ".pdb";
    FILE* file = std::fopen(path.c_str(), "w");
    int written = 0;
    for (int c = 0; written < kAtoms; ++c) {
        const cVector3 shift(spacing * (c % 4), spacing * (c / 4 % 4), spacing * (c / 16));
        for (cPDBAtom atom : copy) {
            if (written == kAtoms) break;
            atom.mPosition += shift;
            atom.mSerial = written % 100000 + 1;
            atom.mChainId[0] = static_cast<char>('A' + c % 26);
            writeLinePDB(file, &atom);
            ++written;
        }
        std::fputs("TER\n", file);
    }
    std::fputs("END\n", file);
    std::fclose(file);
    return path;
}

void BM_ReadPDB100k(benchmark::State& state) {
    std::string const& path = largeStructure();
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    for (auto _ : state) {
        loadFromPDB(path.c_str(), atoms, masses, blocks);
        benchmark::DoNotOptimize(atoms.data());
    }
    state.counters["atoms"] = static_cast<double>(atoms.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(atoms.size()));
}
BENCHMARK(BM_ReadPDB100k)->Unit(benchmark::kMillisecond);

void BM_NeighbourList100k(benchmark::State& state) {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    loadFromPDB(largeStructure().c_str(), atoms, masses, blocks);
    std::size_t pairs = 0;
    for (auto _ : state) {
        cAtomGrid grid;
        if (!grid.initPointer(atoms.data(), static_cast<int>(atoms.size()), nullptr, kCutoff)) {
            state.SkipWithError("grid refused");
            break;
        }
        cPDBAtom::cNeighbourList list;
        grid.constructNeighbourList(atoms.data(), static_cast<int>(atoms.size()), &list);
        pairs = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["MB"] = static_cast<double>(pairs * sizeof(cPDBAtom::cList)) / 1e6;
}
BENCHMARK(BM_NeighbourList100k)->Unit(benchmark::kMillisecond);

// The same search into a list whose memory is already in use: the search
// alone, without the first touch of hundreds of megabytes of fresh pages.
void BM_NeighbourList100kReusedList(benchmark::State& state) {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    loadFromPDB(largeStructure().c_str(), atoms, masses, blocks);
    cPDBAtom::cNeighbourList list;
    for (auto _ : state) {
        list.clear();
        cAtomGrid grid;
        if (!grid.initPointer(atoms.data(), static_cast<int>(atoms.size()), nullptr, kCutoff)) {
            state.SkipWithError("grid refused");
            break;
        }
        grid.constructNeighbourList(atoms.data(), static_cast<int>(atoms.size()), &list);
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["pairs"] = static_cast<double>(list.size());
}
BENCHMARK(BM_NeighbourList100kReusedList)->Unit(benchmark::kMillisecond);

void BM_ReadAndNeighbourList100k(benchmark::State& state) {
    std::string const& path = largeStructure();
    for (auto _ : state) {
        std::vector<cPDBAtom> atoms;
        std::vector<double> masses;
        std::vector<int> blocks;
        loadFromPDB(path.c_str(), atoms, masses, blocks);
        cAtomGrid grid;
        if (!grid.initPointer(atoms.data(), static_cast<int>(atoms.size()), nullptr, kCutoff)) {
            state.SkipWithError("grid refused");
            break;
        }
        cPDBAtom::cNeighbourList list;
        grid.constructNeighbourList(atoms.data(), static_cast<int>(atoms.size()), &list);
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_ReadAndNeighbourList100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!largeStructure().empty()) std::remove(largeStructure().c_str());
    return 0;
}
