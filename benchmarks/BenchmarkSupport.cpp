/*
 * Loads and generates benchmark inputs, reads the process's peak memory, and silences standard
 * output by swapping its file descriptor while an object lives.
 */
#include "BenchmarkSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "PDB/AtomListConversions.h"
#include "PDB/StructureLoader.h"

Structure loadStructure(char const* path) {
    Structure s;
    loadFromPDB(path, s.atoms, s.masses, s.blocks);
    return s;
}

std::vector<std::array<double, 3>> const& akePositions() {
    static const std::vector<std::array<double, 3>> positions = pdbAtoms2Positions(loadStructure(AKE_PDB).atoms);
    return positions;
}

cGrid cubicGrid(cVector3 const& min, unsigned n) {
    // n points 1 apart span n - 1, so 64 points need an edge of 63.
    cBBox box(min, min + cVector3(n - 1.0));
    return cGrid(box, static_cast<int>(n));
}

std::vector<double> randomValues(std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    std::vector<double> values(count);
    for (double& v : values) v = dist(gen);
    return values;
}

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

QuietStdout::QuietStdout() : mSaved(-1) {
    // Text buffered earlier would otherwise be flushed into /dev/null.
    std::fflush(stdout);
    const int sink = open("/dev/null", O_WRONLY);
    if (sink < 0) return;
    mSaved = dup(STDOUT_FILENO);
    if (mSaved >= 0) dup2(sink, STDOUT_FILENO);
    close(sink);
}

QuietStdout::~QuietStdout() {
    // Must precede the restoring dup2, or text buffered during the redirection would reach the
    // real output.
    std::fflush(stdout);
    if (mSaved < 0) return;
    dup2(mSaved, STDOUT_FILENO);
    close(mSaved);
}
