#ifndef VARNELO_APPLICATION_FITTINGWORKFLOW_H
#define VARNELO_APPLICATION_FITTINGWORKFLOW_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Application/ExtendedCmdLine.h"
#include "Application/HideableSwitchArg.h"
#include "Application/HideableValueArg.h"
#include "Application/PredicateConstraint.h"
#include "Math/cVector3.h"

// The program's command line: its options, the rule that switches clustering
// on, the values that stand in for the options whose defaults depend on the
// data, and the run log that repeats a run's settings.  The stages read the
// option values straight from the argument objects.
class FittingWorkflow : public TCLAP::ExtendedCmdLine {
public:
    // Caps far beyond any real fit; larger values would only exhaust the
    // machine (threads) or the memory of the per-mode maps (modes).
    static constexpr std::uint64_t MAX_THREADS = 1024;
    static constexpr std::uint64_t MAX_MODES = 1000;
    // Degrees: one full turn.  A larger angular step samples no other
    // rotations, and the refinement's bound on turning, the chord of one
    // step, would only repeat with every further turn.
    static constexpr double MAX_DANGLE = 360.0;
    // Angstrom.  Normal modes are straight-line motions that tear a structure
    // apart long before this, and it keeps the refined atoms within the
    // coordinates that a PDB file can hold.
    static constexpr double MAX_RMSD = 100.0;
    // The density threshold of every density model; sigma must leave the
    // Gaussian's peak above it.
    static constexpr double DENSITY_THRESHOLD = 1e-4;

    FittingWorkflow();

    // Parses as the library does, then refuses a solution capacity that does
    // not fit an int, in the same way as any other parse error.
    void parse(int argc, const char* const* argv) override;
    void parse(std::vector<std::string>& args);

    // On when the clustering switch, clusterThreshold or nclusters was given.
    bool useClustering() const;

    // The given sigma, else the largest cell size of the map.
    double effectiveSigma(const cVector3& cellSize) const;
    // The given angular step (degrees), else 360 / (4 pi max(N))^(1/3) with
    // max(N) the largest point count of the map.
    double effectiveDangle(const unsigned int* counts) const;
    // The given threshold (Angstrom), else the radius of gyration.
    double effectiveClusterThreshold(const std::vector<std::array<double, 3>>& positions) const;
    // nsolutions * nclusters with clustering, nsolutions without.
    int solutionCapacity() const;

    // Appends the run's time stamp and effective settings to path in one
    // block; returns the empty text, else the cause as the system words it
    // (IO/AppendToFile).  The hidden options and the padding switch follow
    // the other settings when they were given.
    std::string saveArgumentLog(const std::string& path, const cVector3& cellSize, const unsigned int* counts,
                                const std::vector<std::array<double, 3>>& positions) const;

private:
    // Declared before the options, which keep pointers to them.
    TCLAP::PredicateConstraint<std::uint64_t> m_modesCheck;
    TCLAP::PredicateConstraint<std::uint64_t> m_threadsCheck;
    TCLAP::PredicateConstraint<double> m_positiveCheck;
    TCLAP::PredicateConstraint<double> m_nonNegativeCheck;
    TCLAP::PredicateConstraint<double> m_sigmaCheck;
    TCLAP::PredicateConstraint<double> m_dangleCheck;
    TCLAP::PredicateConstraint<double> m_maxrmsdCheck;
    TCLAP::PredicateConstraint<int> m_countCheck;

public:
    // The options, read directly by the stages.  Values that would break a
    // run (no thread, absurd counts, non-positive or non-finite widths and
    // distances, negative deviations and cluster distances, a sigma without
    // density cut-off, an angular step beyond a full turn, a deformation
    // beyond MAX_RMSD, an empty value) are refused while parsing.
    TCLAP::HideableValueArg<std::string> m_ipdb;
    TCLAP::HideableValueArg<std::string> m_iedm;
    TCLAP::HideableValueArg<std::uint64_t> m_nmodes;
    TCLAP::HideableValueArg<std::uint64_t> m_nthread;
    TCLAP::HideableValueArg<double> m_cutoff;
    TCLAP::HideableValueArg<double> m_stiffness;
    TCLAP::HideableValueArg<double> m_maxrmsd;
    TCLAP::HideableValueArg<double> m_sigma;
    TCLAP::HideableValueArg<double> m_filtersigma;
    TCLAP::HideableValueArg<double> m_dangle;
    TCLAP::HideableValueArg<double> m_clusterThreshold;
    TCLAP::HideableValueArg<std::string> m_odir;
    TCLAP::HideableValueArg<int> m_nsolutions;
    TCLAP::HideableValueArg<int> m_nclusters;
    TCLAP::HideableSwitchArg m_clustering;
    TCLAP::HideableSwitchArg m_nopadding;
    TCLAP::HideableSwitchArg m_multistep;

private:
    void checkSolutionCapacity() const;
    // A solution file numbers at most SolutionFileWriter::MAX_MODELS models:
    // a run that may keep more is told so on standard error before it
    // starts.
    void warnOfModelLimit() const;
    // Threads beyond the processors that the run may use only take turns
    // on them while each holds its own buffers: told on standard error
    // before the run starts, which goes on.
    void warnOfThreadsBeyondProcessors() const;
};

#endif
