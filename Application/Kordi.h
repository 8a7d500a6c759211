#ifndef VARNELO_APPLICATION_KORDI_H
#define VARNELO_APPLICATION_KORDI_H

#include <armadillo>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Application/CorrelationWindow.h"
#include "Application/FittingWorkflow.h"
#include "Application/OutputDirectory.h"
#include "CrossCorrelation/CroppedMap.h"
#include "CrossCorrelation/MapRotation.h"
#include "DensityReader/cDensityMapCCP4.h"
#include "IO/cInfo.h"
#include "IO/cResultSet.h"
#include "IO/cTimer.h"
#include "Math/cGrid.h"
#include "Math/cMatrix33.h"
#include "Math/cVector3.h"
#include "Optimization/ScaledOracle.h"
#include "Optimization/ScaledTrustRegion.h"
#include "PDB/cPDBAtom.h"

class NormalModeEngine;
class cAtomGrid;
class System;
struct NetworkDefect;
struct RunSizes;

// The search driver: the data of one run and the stages that load the map
// and the structure, build the elastic network and its normal modes, place
// and pad the grids, sample the rotations, size the trust region and write
// the solution files.  The entry point calls the stages in order on the main
// thread; the threaded operations are called by worker i for slot i only.
// A concrete driver supplies the correlation objects, the per-slot candidate
// sets, merging, clustering, refinement and the per-solution accessors.
//
// Failures that end the run (an output directory that cannot be written or
// is in use by another run, a map that cannot be loaded or holds no data, a
// neighbour search that is refused, a result file that cannot be written)
// are thrown as RunError; the entry point prints the message and ends with
// status 1.
//
// The result files of a run (the solution files, the copies of the inputs,
// "density.map") are one set: written under temporary names, they take
// their names together in commitResults, or, when the run fails or is
// stopped before, are removed, every earlier result staying as it was.  The
// run log gets the run's block only once they have, in the same step
// (commitResultsWithRunLog).
class Kordi {
public:
    // The names of the run's results: the solution files (".pdb" follows)
    // and the copies of the inputs in the output directory, the simulated
    // density in the working directory.
    static constexpr const char* RIGID_SOLUTION_NAME = "Rigid_solution";
    static constexpr const char* SOLUTION_NAME = "Solution";
    static constexpr const char* MAP_COPY_NAME = "edm.map";
    static constexpr const char* STRUCTURE_COPY_NAME = "original.pdb";
    static constexpr const char* SIMULATED_DENSITY_NAME = "density.map";

    // Parses the command line (usage errors, help, version and change log
    // end the process inside this call) and prepares the output directory,
    // locked until the driver goes (Application/OutputDirectory); throws
    // RunError when it stands in the way of the results.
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
    //
    // Reads the map, keeps the block of it around its density (the map as
    // the search reads it) and writes its copy, odir/edm.map, into the
    // result set.
    void loadEdm();
    // Reads the structure; refuses one whose atoms all lie on one point.
    void loadPdb();
    void buildHessian();
    void performNMA();
    // Places the structure's grid on the map's lattice; records its own
    // interval from timer.
    void computeStructureEdm(cSequentialTimer& timer);
    // Lays out the grids the scan correlates on: unless --nopadding, the
    // window of the map grid that the filtered map reaches under the scan's
    // rotations (CorrelationWindow, found by checkFeasibility, or here if it
    // did not run); with it, the map's own grid.  Then the map as the window
    // shows it.
    void zeroPadd();
    std::vector<std::array<double, 3>> getEulerAngles();
    // Sizes the trust region of the off-grid steps from the cell size, the
    // angular step and maxrmsd, and logs its parts: the translation length
    // of one cell, the root-mean-square displacement that one rotation step
    // gives the atoms (at most the translation length) and the RMSD allowed
    // to the normal modes.  The steps are bounded by how far they move the
    // atoms, each part bounding its own (DisplacementMetric).
    void initThreadedRefineTopConformations();
    // The parts of that trust region (angstrom, the first three squared):
    // the cell's diagonal; the root-mean-square displacement of one rotation
    // step about the centre of mass, as computed and limited to the first;
    // |maxrmsd|.
    struct OffGridBounds {
        double sqTranslation, sqUnclampedTurn, sqTurn, deformation;
    };
    OffGridBounds offGridBounds() const;

    // Checks of the run, in the order of a run.  Each refusal throws
    // RunError with one line that says what to change.
    //
    // After the map and the structure are loaded, before anything long
    // runs: refuses more modes than the residue blocks can give, a sigma
    // under which an atom's Gaussian can underflow on the map's grid, a map
    // with fewer than 3 points along an axis (all of them on its faces), a
    // map without contrast (every voxel the same value); then finds the
    // window of the map grid that the scan correlates on (with --nopadding,
    // the map's own grid), which decides the size of the scan's buffers, and
    // refuses a filter level that keeps no point of the map under any
    // rotation of the scan, naming the highest that keeps one; a run whose
    // estimated peak memory exceeds the machine's; last, a run whose
    // structure files could not be written (refuseResultsBeyondPdbColumns).
    void checkFeasibility();
    // How long checkFeasibility searched for the window (seconds): the
    // padding stage's time, which the entry point adds to that stage's entry.
    double getWindowSearchSeconds() const { return m_windowSearchSeconds; }
    // After the grids are placed: one warning on standard error with the
    // number of atoms that lie outside the grid the scan correlates on, and
    // their share of the mass; their density is left out of every score.
    void warnAtomsOutsideScanGrid();
    // After the merge: refuses a run that kept no solution, naming the
    // likely cause (a map and a structure that do not meet).
    void refuseEmptyResult();
    // Writes odir/<name>.pdb into the run's result set: one model per
    // solution, at most SolutionFileWriter::MAX_MODELS, with a warning when
    // there are more.  A file that cannot be written completely is reported
    // with its cause (the log's "[ERROR] couldn't create the file " line and
    // "Error: " on standard error) and ends the run (RunError): nothing of
    // the set can be committed any more.
    void saveTopSolution(std::string name);
    // Writes odir/original.pdb, the structure as loaded, into the result set
    // (loadEdm wrote odir/edm.map there, while it held the file's values); a
    // failure ends the run likewise.
    void saveInputCopies();
    // Gives every result file of the run its name (IO/cResultSet), after
    // which the output directory stays even if the run then fails; throws
    // RunError when that fails, the earlier results being kept.
    void commitResults();
    // Appends the run's effective settings to odir/log.txt, once the results
    // have their names; throws RunError, with the system's reason, when the
    // block cannot be written.
    void appendRunLog() const;
    // Both as one step that no stopping signal splits (IO/StoppingSignals):
    // a signal that arrives once the results begin to take their names takes
    // effect only when the run log's block names them too, so that the log
    // never shows an earlier run's settings beside these results.  Throws as
    // commitResults does; returns appendRunLog's message when the block could
    // not be written (the results then stand), else the empty text.
    std::string commitResultsWithRunLog();

    // Single-threaded operations beside the search.
    //
    // Section title " Scanning rotation (a0, a1, a2) " (each angle "%f");
    // stores the angles as the driver's own and turns the map into the
    // padded map values as threadedSetEulerAngles turns it into a slot's
    // buffer.  std::logic_error before zeroPadd.
    void setEulerAngles(const std::array<double, 3>& angles);
    // Fits the input structure, from the placement it was read in, into the
    // map: the overlap of its simulated density (moved by translation,
    // infinitesimal rotation about the centre of the map's box and mode
    // amplitudes) with the filtered map is maximised by quasi-Newton
    // trust-region minimisation.  With maxrmsd 0 (the default) the trust
    // region holds the mode amplitudes at 0, so the fit is rigid whatever
    // nmodes.  Writes the moved atoms (ATOM lines only) to
    // odir/Refined-<file name of ipdb>.  Titles " Optimizing the input pdb "
    // and " Saving optimized solution "; the optimisation's time goes into
    // the first entry, the writing is left to the caller's next mark.
    // Leaves the structure grid on the map's lattice one cell lower.  Needs
    // loadEdm, loadPdb, performNMA and
    // initThreadedRefineTopConformations (std::logic_error otherwise).  A
    // file that cannot be written completely is reported ("[ERROR] couldn't
    // create the file ") and remembered (hasLostResults); returns whether
    // the file was written.
    bool refineInputPDB(cSequentialTimer& timer);

    // Worker i only, for its own slot.
    void threadedZeroPadd(unsigned long i);
    // Stores the angles as slot i's and turns the map into slot i's buffer.
    // rotation: their number in the scan's rotation set (getEulerAngles),
    // when they come from it; the turn then interpolates only what the
    // window search found the filter keeps of it.
    void threadedSetEulerAngles(const std::array<double, 3>& angles, unsigned long i,
                                std::optional<std::size_t> rotation = std::nullopt);

    // What the entry point reads and marks.
    cInfo& getLog() { return m_log; }
    const FittingWorkflow& getWorkflow() const { return m_workflow; }
    std::uint64_t getNonConvexCount() const { return m_nonConvexCount.load(); }
    // True when the file of refineInputPDB could not be written completely.
    bool hasLostResults() const { return m_resultsLost; }

protected:
    double m_sigma;
    // The lowest and highest value of the map as the file holds them.
    double m_lowestMapValue, m_highestMapValue;
    // The map as the search reads it (the lower faces 0), kept where its
    // density is.
    CroppedMap m_croppedMap;
    // The largest absolute value of the map as the search reads it (1 for a
    // map of zeros): the unit of its scores.
    double m_mapScale;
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
    // The region of every off-grid step (refinement, multistep, input
    // refinement), set by initThreadedRefineTopConformations.
    ScaledTrustRegion m_trustRegion;
    std::atomic<std::uint64_t> m_nonConvexCount;
    std::uint64_t m_nThread;
    FittingWorkflow m_workflow;
    cInfo m_log;

    // The scan's window, from checkFeasibility on (nullptr before).
    const CorrelationWindow* window() const { return m_window.get(); }
    // An output file of the run could not be written completely.
    void markResultsLost() { m_resultsLost = true; }
    // The largest absolute value of the map as the search reads it (1 for a
    // map of zeros, or before loadEdm): the unit of the scores, which are
    // linear in the map's values, and so of every bar set on them, so that
    // a map's placements do not depend on the unit of its values.
    double mapScale() const { return m_mapScale; }
    // The score a placement must exceed to become a candidate:
    // ElectronDensity::EPSILON in the map's unit, a fortieth of what one atom
    // scores with all its density on the map's highest value, and still some
    // 1e11 times the rounding of the FFT correlation (at most 1e-15 of that
    // value in the maps measured).
    double candidateThreshold() const;

    // A new file of the run's result set (IO/cResultSet).
    cResultFile& openResultFile(const std::string& path) { return m_results.open(path); }
    // Ends the run after a result file could not be written (the writer has
    // said why): RunError.
    [[noreturn]] void stopWithoutResults() const;

    // Minimises an objective over the off-grid degrees of freedom from 0
    // (Minimiser: TrustRegionSolver or BfgsTrustRegionSolver, tolerance
    // 1e-11, at most 20000 steps) within the trust region of
    // initThreadedRefineTopConformations, and returns the point reached.
    // The objectives are correlations with the map, so the minimiser sees
    // them in the map's unit (mapScale), where its tolerances hold.
    template <class Minimiser>
    arma::Col<double> minimiseOffGrid(std::shared_ptr<SecondOrderOracle> objective) const {
        return minimiseInTrustRegion<Minimiser>(m_trustRegion, std::move(objective), 1e-11, 20000, mapScale());
    }

private:
    // Writes the models of the solutions into file; the empty text, else
    // the cause of the failure.
    std::string writeSolutionModels(cResultFile& file) const;
    // The map's three point counts.
    std::array<unsigned int, 3> mapCounts() const;
    // The point counts of the grids that the scan correlates on: the map's
    // with padding off, else the window's.
    std::array<unsigned int, 3> scanGridCounts() const;
    // Finds the window (m_window) and refuses a filter level that keeps no
    // point.
    void findCorrelationWindow();
    // The grid of the structure's density: its atoms' Gaussians, the box
    // corners moved outward onto the map's lattice.
    cGrid structureGridOnMapLattice() const;
    // The atoms of each residue block, by block number.
    std::vector<std::uint64_t> atomsPerBlock() const;
    // After loading: refuses a structure whose atoms all lie on one point
    // (or that holds one atom), naming the point.
    void refuseStructureWithoutExtent() const;
    void refuseModesBeyondBlocks() const;
    void refuseUnsoundSigma() const;
    void refuseMapOfFacesOnly() const;
    void refuseFlatMap() const;
    // At least as many rotations as the scan's set holds, from the step
    // alone, before the set is built.
    double rotationCountBound() const;
    // The rotation set is built before the estimate (the window search turns
    // the map by each rotation): one that cannot be held is refused first.
    void refuseRotationSetBeyondMemory() const;
    // What the program, its libraries and its threads reserve, the first of
    // the sizes of the run.
    RunSizes reserveSizes() const;
    // Before the map at path is read: refuses a run under a limit that its
    // values would meet, beside the program and the BLAS library's own
    // threads, which may take their buffers at any moment.
    void refuseMapReadingBeyondLimits(const std::string& path) const;
    // The sizes of the run, for its memory estimate.
    RunSizes runSizes(const std::array<unsigned int, 3>& scanCounts);
    // Logs the estimate of the peak memory before it judges it
    // (MemoryVerdict).
    void refuseRunBeyondMemory(const std::array<unsigned int, 3>& scanCounts);
    // The entries of the elastic network's neighbour list, counted on a cell
    // grid as the network is built.
    std::uint64_t countNetworkPairs();
    // Ends the message of a run beyond memory, and the run, when atoms far
    // from the rest of the structure stretch the scan's grid beyond the map.
    void refuseStrayAtoms(std::ostringstream& message, const std::array<unsigned int, 3>& scanCounts,
                          const std::array<unsigned int, 3>& structureCounts) const;
    // Sorts the atoms into cells of the network's cutoff; a cutoff or a
    // structure the cells cannot hold ends the run.
    void sortAtomsIntoNetworkCells(cAtomGrid& grid);
    void refuseNetworkDefect(const NetworkDefect& defect) const;
    // The centre of the map's box, about which the density models turn the
    // structure by the rotation increments of the off-grid steps.
    cVector3 rotationIncrementCentre() const;
    // The point about which the solution files turn the structure: the
    // centre of the map's box less one cell.
    cVector3 solutionTurningPoint() const;
    // Last of checkFeasibility: refuses a run whose structure files could
    // not be written, because an atom's line does not fit the columns of a
    // PDB ATOM line as read, or because the map lies so far from 0 that its
    // placements (PlacementReach) could put atoms beyond the coordinates
    // those columns hold.
    void refuseResultsBeyondPdbColumns() const;

    // Input-structure refinement.
    //
    // odir + "/Refined-" + the part of the ipdb path after its last '/'.
    std::string refinedStructurePath() const;
    // Minimises the negated overlap of the density model rotating about
    // centre with target (the filtered map on the model's grid), within the
    // trust region of the off-grid steps; returns the degrees of freedom
    // (translation, rotation, modes).
    arma::Col<double> fitInputStructure(const cVector3& centre, const std::vector<double>& target);
    // The displacement column (3 per atom) of the degrees of freedom x.
    arma::Col<double> inputStructureDisplacement(const arma::Col<double>& x, const cVector3& centre) const;
    // The rotations of the scan, without the section title.
    std::vector<std::array<double, 3>> rotationSet() const;

    // Per slot, the map rotation with its storage, kept from rotation to
    // rotation.
    std::vector<MapRotation> m_threadedMapRotations;
    // The scan's window (with --nopadding, the whole map's), from
    // checkFeasibility on.
    std::unique_ptr<CorrelationWindow> m_window;
    double m_windowSearchSeconds;
    // The address space of the program as the driver was made, before the
    // input: its code, its libraries and what they reserved for themselves
    // (programSpaceBytes).
    double m_programSpace;
    // The part of it that a limit on data counts (programDataBytes).
    double m_programData;
    // Declared before the result set, so that the lock is let go only after
    // the set has removed what it did not commit.
    OutputDirectory m_output;
    cResultSet m_results;
    bool m_resultsLost;
};

#endif
