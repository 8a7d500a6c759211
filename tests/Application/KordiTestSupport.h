#ifndef VARNELO_TESTS_APPLICATION_KORDITESTSUPPORT_H
#define VARNELO_TESTS_APPLICATION_KORDITESTSUPPORT_H

// Fixtures of the driver tests: a scratch directory, small CCP4 maps and PDB
// files written by the test, and a concrete driver whose solutions are a
// fixed list of records and whose threaded operations only record what the
// workers asked of them.

#include <gtest/gtest.h>

#include <armadillo>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Application/Kordi.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "DensityReader/cDensityMapCCP4.h"
#include "IO/ScratchFiles.h"
#include "NMAEngine/NormalModeEngine.h"

namespace korditest {

using ::ScratchDir;
using ::readFile;
using ::writeFile;

// A cubic mode-2 CCP4 map of n^3 points with the given voxel size whose
// first point is at start * voxel in the header, so that the map's origin
// (header origin plus one voxel) is (start + 1) * voxel.  Point (i, j, k)
// holds value(i, j, k).
inline void writeMap(const std::string& path, const std::array<int, 3>& start, int n, double voxel,
                     const std::function<double(int, int, int)>& value) {
    cDensityMapCCP4 map;
    map.NC = map.NR = map.NS = n;
    map.MODE = 2;
    map.NCSTART = start[0];
    map.NRSTART = start[1];
    map.NSSTART = start[2];
    map.NX = map.NY = map.NZ = n;
    map.X = map.Y = map.Z = static_cast<float>(n * voxel);
    map.ALPHA = map.BETA = map.GAMMA = 90.0f;
    map.MAPC = 1;
    map.MAPR = 2;
    map.MAPS = 3;
    const cVector3 low(start[0] * voxel, start[1] * voxel, start[2] * voxel);
    cBBox box(low, low + cVector3(n - 1.0, n - 1.0, n - 1.0) * voxel);
    unsigned counts[3] = {static_cast<unsigned>(n), static_cast<unsigned>(n), static_cast<unsigned>(n)};
    const cGrid grid(box, counts);
    std::vector<double> values;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) values.push_back(value(i, j, k));
    map.loadFromValues(values, grid);
    if (!map.save(path)) throw std::runtime_error("could not write the test map " + path);
}

struct Atom {
    const char* name;  // four columns, as in the file (" CA ")
    const char* residue;
    int residueNumber;
    double x, y, z;
    const char* element;
};

// One ATOM line per atom, chain A, occupancy 1, temperature factor 0.
inline void writePdb(const std::string& path, const std::vector<Atom>& atoms) {
    std::string text;
    char line[100];
    int serial = 1;
    for (const Atom& a : atoms) {
        std::snprintf(line, sizeof(line), "ATOM  %5d %4s %3s A%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s\n",
                      serial++, a.name, a.residue, a.residueNumber, a.x, a.y, a.z, 1.0, 0.0, a.element);
        text += line;
    }
    text += "END\n";
    writeFile(path, text);
}

// Builds the argument vector before the driver that parses it.
struct ArgumentWords {
    explicit ArgumentWords(std::vector<std::string> words) : m_words(std::move(words)) {
        for (std::string& w : m_words) m_argv.push_back(w.data());
        m_argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_words.size()); }
    char** argv() { return m_argv.data(); }

    std::vector<std::string> m_words;
    std::vector<char*> m_argv;
};

// The abstract driver made concrete over a fixed list of records (the
// accessors read them the way the search's records are read); the threaded
// operations record, per slot, the rotations the workers handed them.
class TestKordi : private ArgumentWords, public Kordi {
public:
    explicit TestKordi(std::vector<std::string> words)
        : ArgumentWords(std::move(words)), Kordi(ArgumentWords::argc(), ArgumentWords::argv(), 80) {}

    std::vector<FlexibleFitConformation> m_solutions;
    // Per slot: the Euler angles the slot held when it was correlated, and
    // the number of candidate harvests.
    std::vector<std::vector<std::array<double, 3>>> m_correlated;
    std::vector<int> m_harvests;
    std::vector<int> m_initialised;
    std::vector<unsigned long> m_refinedBy;

    void initThreaded() override {
        const std::size_t n = getNThread();
        m_threadedEulerAngles.assign(n, {{0.0, 0.0, 0.0}});
        m_threadedPaddedMapValues.assign(n, {});
        m_correlated.assign(n, {});
        m_harvests.assign(n, 0);
        m_initialised.assign(n, 0);
    }
    unsigned long getNSolutions() const override { return m_solutions.size(); }
    unsigned long getNClusteres() const override { return m_solutions.size(); }
    void initCrossCorrelation(bool) override {}
    void threadedInitCrossCorrelation(unsigned long i) override { ++m_initialised.at(i); }
    void refineTopConformation(unsigned long i, unsigned long k) override { m_refinedBy.at(k) = i; }
    void clusterSolutions() override {}
    void computeCrossCorrelation() override {}
    void threadedComputeCrossCorrelation(unsigned long i) override {
        m_correlated.at(i).push_back(m_threadedEulerAngles.at(i));
    }
    void threadedGetTopConformationsOpt(unsigned long i) override { ++m_harvests.at(i); }
    void mergeConformationOpt() override {}

    cVector3 getConformationTau(unsigned long k) const override { return m_solutions.at(k).getTau(); }
    std::array<double, 3> getConformationAngle(unsigned long k) const override {
        const FlexibleFitConformation& c = m_solutions.at(k);
        return {{c.mGamma, c.mBeta, c.mAlpha}};
    }
    const std::array<double, 3>& getConformationDTau(unsigned long k) const override {
        return m_solutions.at(k).mDTau;
    }
    cMatrix33 getConformationRotation(unsigned long k) const override {
        const FlexibleFitConformation& c = m_solutions.at(k);
        cMatrix33 R;
        R.rotationXYZ(c.mAlpha, c.mBeta, c.mGamma);
        return R;
    }
    arma::Col<double> getConformationIRotation(unsigned long k) const override {
        const FlexibleFitConformation& c = m_solutions.at(k);
        return arma::Col<double>{c.mDAlpha, c.mDBeta, c.mDGamma};
    }
    std::shared_ptr<const cGrid> getConformationGrid(unsigned long k) const override {
        return m_solutions.at(k).mGrid;
    }
    arma::Col<double> getConformationEta(unsigned long k) const override { return m_solutions.at(k).mEta; }
    double getConformationScore(unsigned long k) const override { return m_solutions.at(k).mScore; }
    double getConformationFlexScore(unsigned long k) const override { return m_solutions.at(k).mFlexScore; }

    // The driver's state, for the checks.
    using Kordi::m_atoms;
    using Kordi::m_map;
    using Kordi::m_croppedMap;
    using Kordi::m_normalModes;
    using Kordi::m_paddedMapGrid;
    using Kordi::m_paddedMapValues;
    using Kordi::m_paddedStructureGrid;
    using Kordi::m_sigma;
    using Kordi::m_structureGrid;
    using Kordi::m_system;
    using Kordi::m_threadedEulerAngles;
    using Kordi::m_threadedPaddedMapValues;
    using Kordi::m_totalMass;
    using Kordi::m_trustRegion;
    using Kordi::m_windowOffset;
    using Kordi::window;
    using Kordi::m_trustRegionDAngle;
    using Kordi::m_trustRegionDx;
    using Kordi::m_trustRegionEta;
    using Kordi::m_trustRegionRadius;
    using Kordi::m_nonConvexCount;
};

// The command line of a test run: the inputs, the output directory, then
// any further words.
inline std::vector<std::string> arguments(const std::string& pdb, const std::string& map, const std::string& odir,
                                          std::vector<std::string> more = {}) {
    std::vector<std::string> words = {"varnelo", "--ipdb", pdb, "--iedm", map, "--odir", odir};
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// The stages that place the grids of a driver whose slots are allocated:
// the map, the structure, the structure's grid and the window.
inline void placeGrids(TestKordi& kordi) {
    kordi.loadEdm();
    kordi.loadPdb();
    cSequentialTimer timer;
    kordi.computeStructureEdm(timer);
    kordi.zeroPadd();
}

// The driver of the command line with its slots sized, its map and structure
// loaded and its grids placed and padded, as the stages of a run leave them;
// their console output is swallowed.
inline std::unique_ptr<TestKordi> placedDriver(std::vector<std::string> words) {
    testing::internal::CaptureStdout();
    auto kordi = std::make_unique<TestKordi>(std::move(words));
    kordi->initThreaded();
    placeGrids(*kordi);
    testing::internal::GetCapturedStdout();
    return kordi;
}

}  // namespace korditest

#endif
