#ifndef VARNELO_APPLICATION_KORDI_H
#define VARNELO_APPLICATION_KORDI_H

#include <armadillo>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Application/FittingWorkflow.h"
#include "CrossCorrelation/MapRotation.h"
#include "DensityReader/cDensityMapCCP4.h"
#include "IO/cInfo.h"
#include "IO/cTimer.h"
#include "Math/cGrid.h"
#include "Math/cMatrix33.h"
#include "Math/cVector3.h"
#include "PDB/cPDBAtom.h"

class NormalModeEngine;
class System;

// The search driver: the data of one run and the stages that load the map
// and the structure, build the elastic network and its normal modes, place
// and pad the grids, sample the rotations, size the trust region and write
// the solution files.  The entry point calls the stages in order on the main
// thread; the threaded operations are called by worker i for slot i only.
// A concrete driver supplies the correlation objects, the per-slot candidate
// sets, merging, clustering, refinement and the per-solution accessors.
//
// Failures that end the run (an output directory that cannot be written, a
// map that cannot be loaded or holds no data, a neighbour search that is
// refused) are thrown as RunError; the entry point prints the message and
// ends with status 1.  The run log is appended by the destructor only after
// markRunComplete.
class Kordi {
public:
    // Parses the command line (usage errors, help, version and change log
    // end the process inside this call), creates the output directory with
    // its parents and checks that a file can be written there.  Throws
    // RunError when the directory cannot be created or written.
    Kordi(int argc, char** argv, int width);
    virtual ~Kordi();
    Kordi(const Kordi&) = delete;
    Kordi& operator=(const Kordi&) = delete;

    // Sizes the per-thread slots (Euler angles, padded map buffers,
    // correlation objects, candidate sets) to the thread count.
    virtual void initThreaded() = 0;
    virtual unsigned long getNSolutions() const = 0;
    virtual unsigned long getNClusteres() const = 0;
    virtual void initCrossCorrelation(bool threaded) = 0;
    virtual void threadedInitCrossCorrelation(unsigned long i) = 0;
    // Refines solution k from worker i.
    virtual void refineTopConformation(unsigned long i, unsigned long k) = 0;
    virtual void clusterSolutions() = 0;
    virtual void computeCrossCorrelation() = 0;
    virtual void threadedComputeCrossCorrelation(unsigned long i) = 0;
    virtual void threadedGetTopConformationsOpt(unsigned long i) = 0;
    virtual void mergeConformationOpt() = 0;
    // The translation of solution k as FlexibleFitConformation::getTau
    // returns it (z, y, x).
    virtual cVector3 getConformationTau(unsigned long k) const = 0;
    // Its Euler angles in the order gamma, beta, alpha.
    virtual std::array<double, 3> getConformationAngle(unsigned long k) const = 0;
    virtual const std::array<double, 3>& getConformationDTau(unsigned long k) const = 0;
    // rotationXYZ(alpha, beta, gamma).
    virtual cMatrix33 getConformationRotation(unsigned long k) const = 0;
    // Its three rotation increments.
    virtual arma::Col<double> getConformationIRotation(unsigned long k) const = 0;
    // The grid on which its translation indices are defined.
    virtual std::shared_ptr<const cGrid> getConformationGrid(unsigned long k) const = 0;
    virtual arma::Col<double> getConformationEta(unsigned long k) const = 0;
    virtual double getConformationScore(unsigned long k) const = 0;
    virtual double getConformationFlexScore(unsigned long k) const = 0;

    unsigned long getNThread() const { return m_nThread; }

    // Stages of the main thread, in the order of a run.
    void loadEdm();
    void loadPdb();
    void buildHessian();
    void performNMA();
    // Places the structure's grid on the map's lattice; records its own
    // interval from timer.
    void computeStructureEdm(cSequentialTimer& timer);
    // Lays out the grids the scan correlates on: unless --nopadding, the
    // window of the map grid that the filtered map reaches under the scan's
    // rotations, with a margin (CorrelationWindow); with it, the map's own
    // grid.  Then the map as the window shows it.
    void zeroPadd();
    std::vector<std::array<double, 3>> getEulerAngles();
    void initThreadedRefineTopConformations();
    // Writes odir/<name>.pdb (one model per solution), odir/original.pdb and
    // odir/edm.map.  A file that cannot be written completely is reported
    // and remembered (hasLostResults); the run goes on.
    void saveTopSolution(std::string name);

    // Worker i only, for its own slot.
    void threadedZeroPadd(unsigned long i);
    // Stores the angles as slot i's and turns the map into slot i's buffer.
    void threadedSetEulerAngles(const std::array<double, 3>& angles, unsigned long i);

    // What the entry point reads and marks.
    cInfo& getLog() { return m_log; }
    const FittingWorkflow& getWorkflow() const { return m_workflow; }
    std::uint64_t getNonConvexCount() const { return m_nonConvexCount.load(); }
    // True when some output file could not be written completely: the run
    // lost results and must not end with status 0.
    bool hasLostResults() const { return m_resultsLost; }
    // The run went through every stage: the destructor appends the run log.
    void markRunComplete() { m_runComplete = true; }

protected:
    double m_sigma;
    std::vector<double> m_mapValues;
    std::vector<cPDBAtom> m_atoms;
    std::vector<int> m_atomId2CalphaId;
    std::vector<double> m_masses;
    double m_totalMass;
    std::vector<std::array<double, 3>> m_positions;
    // The map on the padded map grid, for the single-threaded operations.
    std::vector<double> m_paddedMapValues;
    std::shared_ptr<System> m_system;
    std::shared_ptr<NormalModeEngine> m_normalModes;
    cDensityMapCCP4 m_map;
    // The map's lattice around the structure.
    std::shared_ptr<cGrid> m_structureGrid;
    std::shared_ptr<cGrid> m_paddedStructureGrid;
    cGrid m_paddedMapGrid;
    std::array<double, 3> m_eulerAngles;
    arma::Col<double> m_modeAmplitudes;
    std::vector<std::array<double, 3>> m_threadedEulerAngles;
    std::vector<std::vector<double>> m_threadedPaddedMapValues;
    // Map index of the padded map grid's point (0, 0, 0): the padded map
    // grid shows the map through this window.
    std::array<std::int64_t, 3> m_windowOffset;
    double m_trustRegionRadius;
    double m_trustRegionDx;
    double m_trustRegionDAngle;
    double m_trustRegionEta;
    std::atomic<std::uint64_t> m_nonConvexCount;
    std::uint64_t m_nThread;
    FittingWorkflow m_workflow;
    cInfo m_log;

    // An output file of the run could not be written completely.
    void markResultsLost() { m_resultsLost = true; }

private:
    void prepareOutputDirectory() const;
    // The models of every solution; false when a write failed.
    bool writeSolutionModels(FILE* file) const;
    // The map's three point counts.
    std::array<unsigned int, 3> mapCounts() const;
    // The rotations of the scan, without the section title.
    std::vector<std::array<double, 3>> rotationSet() const;

    // Per slot, the map rotation with its storage, kept from rotation to
    // rotation.
    std::vector<MapRotation> m_threadedMapRotations;
    bool m_runComplete;
    bool m_resultsLost;
};

#endif
