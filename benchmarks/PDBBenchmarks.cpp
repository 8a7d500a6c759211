// Reading a 100,000-atom structure and building its neighbour list at the
// elastic-network cutoff of 10 angstroms; formatting its ATOM lines.  The structure is adenylate kinase
// (tests/data/structures/pdb1ake.pdb) repeated on a lattice of shifted copies
// until 100,000 atoms, written once into a temporary file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "PDB/AtomLineFormat.h"
#include "PDB/PDBWriters.h"
#include "PDB/StructureLoader.h"
#include "PDB/cAtomGrid.h"

namespace {

const int kAtoms = 100000;
const double kCutoff = 10.0;

// The file of largeStructure(), empty until it is written.
std::string largePath;

std::string const& largeStructure() {
    if (!largePath.empty()) return largePath;
    const std::vector<cPDBAtom> copy = loadStructure(AKE_PDB).atoms;
    // Copies 45 angstroms apart, about the size of the protein: as packed as
    // a large complex.
    const double spacing = 45.0;
    largePath = "/tmp/varnelo_pdb_benchmark_" + std::to_string(getpid()) + ".pdb";
    FILE* file = std::fopen(largePath.c_str(), "w");
    int written = 0;
    for (int c = 0; written < kAtoms; ++c) {
        const cVector3 shift(spacing * (c % 4), spacing * (c / 4 % 4), spacing * (c / 16));
        for (cPDBAtom atom : copy) {
            if (written == kAtoms) break;
            atom.mPosition += shift;
            // Serials wrap before they outgrow the five columns of their field.
            atom.mSerial = written % 99999 + 1;
            atom.mChainId[0] = static_cast<char>('A' + c % 26);
            writeLinePDB(file, &atom);
            ++written;
        }
        std::fputs("TER\n", file);
    }
    std::fputs("END\n", file);
    std::fclose(file);
    return largePath;
}

// list := the pairs of atoms within the cutoff; false, with the benchmark
// failed, when the grid refuses the atoms.
bool buildNeighbourList(benchmark::State& state, std::vector<cPDBAtom>& atoms, cPDBAtom::cNeighbourList& list) {
    cAtomGrid grid;
    if (!grid.initPointer(atoms.data(), static_cast<int>(atoms.size()), nullptr, kCutoff)) {
        state.SkipWithError("grid refused");
        return false;
    }
    grid.constructNeighbourList(atoms.data(), static_cast<int>(atoms.size()), &list);
    return true;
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
    std::vector<cPDBAtom> atoms = loadStructure(largeStructure().c_str()).atoms;
    std::size_t pairs = 0;
    for (auto _ : state) {
        cPDBAtom::cNeighbourList list;
        if (!buildNeighbourList(state, atoms, list)) break;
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
    std::vector<cPDBAtom> atoms = loadStructure(largeStructure().c_str()).atoms;
    cPDBAtom::cNeighbourList list;
    for (auto _ : state) {
        list.clear();
        if (!buildNeighbourList(state, atoms, list)) break;
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["pairs"] = static_cast<double>(list.size());
}
BENCHMARK(BM_NeighbourList100kReusedList)->Unit(benchmark::kMillisecond);

void BM_ReadAndNeighbourList100k(benchmark::State& state) {
    std::string const& path = largeStructure();
    for (auto _ : state) {
        Structure s = loadStructure(path.c_str());
        cPDBAtom::cNeighbourList list;
        if (!buildNeighbourList(state, s.atoms, list)) break;
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_ReadAndNeighbourList100k)->Unit(benchmark::kMillisecond);

// ATOM lines of the 100,000-atom structure formatted into memory, the way
// the solution files format them, against the same text through printf (the
// format the lines had before their own formatter): lines per second of
// one thread.
void BM_FormatAtomLines(benchmark::State& state) {
    const bool withPrintf = state.range(0) == 1;
    const std::vector<cPDBAtom> atoms = loadStructure(largeStructure().c_str()).atoms;
    std::string text(atoms.size() * ATOM_LINE_LENGTH + 1, ' ');
    for (auto _ : state) {
        char* line = &text[0];
        for (cPDBAtom const& a : atoms) {
            if (withPrintf) {
                // An empty one-character field prints as a blank column.
                const auto column = [](char const* field) { return field[0] != '\0' ? field[0] : ' '; };
                char name[6], printed[128];
                std::snprintf(name, sizeof(name), std::strlen(a.mAtomName) == 4 ? "%-4s" : " %-3s", a.mAtomName);
                std::snprintf(printed, sizeof(printed),
                              "ATOM  %5d %s%c%3s %c%4d%c   %8.3f%8.3f%8.3f%6.2f%6.2f      %-4s%2s\n", a.mSerial,
                              name, column(a.mAltLoc), a.mResidueName, column(a.mChainId), a.mResidueSeq,
                              column(a.mInsertionCode), a.mPosition.x, a.mPosition.y, a.mPosition.z,
                              static_cast<double>(a.mOccupancy), static_cast<double>(a.mTempFactor), a.mSegmentId,
                              a.mElement);
                std::memcpy(line, printed, ATOM_LINE_LENGTH);
            } else {
                formatAtomLine(a, a.mPosition, line);
            }
            line += ATOM_LINE_LENGTH;
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetLabel(withPrintf ? "printf" : "formatAtomLine");
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(atoms.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FormatAtomLines)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only a file that a benchmark wrote is removed: asking largeStructure()
    // here would write it just to remove it.
    if (!largePath.empty()) std::remove(largePath.c_str());
    return 0;
}
