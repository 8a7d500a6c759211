/*
 * Defines the program's options, checks them one by one and together, and supplies the values that
 * depend on the loaded map and structure. The constructor ties each constrained option to its
 * check and registers the options; parse lets the library read the arguments and then applies the
 * rules that span several options or depend on the machine. After that the effective values can be
 * asked for, once the map's cell size and point counts and the atom positions are known. The run
 * log uses those same methods, so it shows the derived values and not the declared defaults.
 */
#include "Application/FittingWorkflow.h"

#include <sched.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <thread>

#include <tclap/ArgException.h>

#include "CrossCorrelation/ElectronDensity.h"
#include "Application/ShellQuote.h"
#include "IO/AppendToFile.h"
#include "Application/SolutionFileWriter.h"
#include "Math/GeometryHelpers.h"

namespace {

// The processors this process may run on: its CPU affinity, which a
// container or taskset can narrow below the machine's hardware threads.
std::uint64_t availableProcessors() {
    // The call fails when the kernel's mask does not fit a cpu_set_t; the hardware thread count
    // then stands in. That count is 0 when it is unknown, so 1 replaces it and the result is at
    // least 1, as the check on nthread demands.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::uint64_t>(CPU_COUNT(&set));
    const unsigned int n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

bool isPositiveFinite(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

// The checks apply to values given on the command line, not to the declared defaults. The 0 of
// sigma and the 400 of dangle would fail their own checks: they are placeholders, as is the 0 of
// clusterThreshold, and these three must be read through the effective methods. A final true hides
// an option from the usage, but it is still accepted.
FittingWorkflow::FittingWorkflow()
    : TCLAP::ExtendedCmdLine("No message set.", ' ', "No version set.", "", true),
      m_modesCheck("unsigned integer", "an integer from 0 to " + std::to_string(MAX_MODES),
                   [](const std::uint64_t& n) { return n <= MAX_MODES; }),
      m_threadsCheck("unsigned integer", "an integer from 1 to " + std::to_string(MAX_THREADS),
                     [](const std::uint64_t& n) { return n >= 1 && n <= MAX_THREADS; }),
      m_positiveCheck("double", "a positive finite number", isPositiveFinite),
      m_nonNegativeCheck("double", "a finite number of at least 0",
                         [](const double& v) { return std::isfinite(v) && v >= 0.0; }),
      m_sigmaCheck("double",
                   "a positive finite number below about 73.87 (a wider Gaussian stays under the density "
                   "threshold everywhere and has no cut-off radius)",
                   [](const double& s) { return isPositiveFinite(s) && ElectronDensity::hasCutoffRadius(s, DENSITY_THRESHOLD); }),
      m_dangleCheck("double",
                    "a number of degrees above 0 and at most " + std::to_string(static_cast<int>(MAX_DANGLE)) +
                        " (one full turn)",
                    [](const double& d) { return isPositiveFinite(d) && d <= MAX_DANGLE; }),
      m_maxrmsdCheck("double",
                     "a number of Angstrom from 0 to " + std::to_string(static_cast<int>(MAX_RMSD)) +
                         " (a larger deformation along the normal modes tears any structure apart and can move "
                         "atoms beyond the coordinates of a PDB file)",
                     [](const double& r) { return r >= 0.0 && r <= MAX_RMSD; }),
      m_countCheck("integer", "an integer of at least 1", [](const int& n) { return n >= 1; }),
      m_ipdb("", "ipdb", "path to the input pdb file", true, "", "string"),
      m_iedm("", "iedm", "path to the input edm file", true, "", "string"),
      m_nmodes("", "nmodes", "number of normal modes used. default value : 20", false, 0, &m_modesCheck, nullptr,
               true),
      m_nthread("", "nthread", "number of thread used. default value : the number of core of the machine", false,
                availableProcessors(), &m_threadsCheck),
      m_cutoff("", "cutoff", "cutoff distance used by the spring model (in Angstrom). default value : 10", false, 10,
               &m_positiveCheck, nullptr, true),
      m_stiffness("", "stiffness", "the spring constant of our anisotropic network model. default value : 1", false,
                  1, &m_positiveCheck, nullptr, true),
      m_maxrmsd("", "maxrmsd", "Maximum RMSD produced by the normal modes (in Angstrom). default value : 0", false, 0,
                &m_maxrmsdCheck, nullptr, true),
      m_sigma("", "sigma", "width of our guassian in Angstrom. default value : max(dh)", false, 0, &m_sigmaCheck),
      m_filtersigma("", "filtersigma",
                    "(no unit). Only the values of the map that deviate more than filtersigma*stdandard deviation "
                    "from the average value of the map will be kept. Specify -3 if you want to keep all the data "
                    "from map. Default value 0",
                    false, 0, "double"),
      m_dangle("", "dangle",
               "space between two rotation angles. default value : 360 / (4 pi max(N))^{1/3}.This sampling is very "
               "coarse and the user may provide a better estimate ",
               false, 400, &m_dangleCheck),
      m_clusterThreshold("", "clusterThreshold",
                         "the distance between two clusters (in Angstrom). default value : 0.5*radius of gyration",
                         false, 0, &m_nonNegativeCheck),
      m_odir("", "odir", "the path to the directory in which the solutions will be put. default value : ./", false,
             "./", "string"),
      m_nsolutions("", "nsolutions",
                   "number of solutions computed value : \t * 1000 if clustering is disabled.   * 1000*nclusters if "
                   " clustering is enabled",
                   false, 1000, &m_countCheck),
      m_nclusters("", "nclusters", "number of clustered solutions default value : 10", false, 10, &m_countCheck),
      m_clustering("", "clustering", "turn the clustering on (default)"),
      m_nopadding("", "nopadding", "turn the padding off and the periodicity on"),
      m_multistep("", "multistep", "use multistep algorithm to refine the top conformations", false, nullptr, true) {
    // The library keeps pointers to the options, which therefore have to live as long as the
    // command line; as members they do. A name that is already taken makes add throw. The order of
    // these calls determines the order of the usage listing.
    add(m_cutoff);
    add(m_maxrmsd);
    add(m_sigma);
    add(m_filtersigma);
    add(m_dangle);
    add(m_nmodes);
    add(m_nthread);
    add(m_stiffness);
    add(m_nsolutions);
    add(m_nclusters);
    add(m_ipdb);
    add(m_iedm);
    add(m_odir);
    add(m_clustering);
    add(m_clusterThreshold);
    add(m_nopadding);
    add(m_multistep);
}

// Forwards to this class's own vector overload, so that the checks made after the library's
// parsing run for both ways in.
void FittingWorkflow::parse(int argc, const char* const* argv) {
    std::vector<std::string> args(argv, argv + argc);
    parse(args);
}

void FittingWorkflow::parse(std::vector<std::string>& args) {
    TCLAP::CmdLine::parse(args);
    try {
        // Runs once every given option has passed its own check, so both counts are at least 1
        // here. The refusal comes before the warnings, so a run that is turned down prints no
        // advice first.
        checkSolutionCapacity();
        warnOfModelLimit();
        warnOfThreadsBeyondProcessors();
    } catch (TCLAP::ArgException& e) {
        // With the library's exception handling switched off, the caller receives the error
        // itself.
        if (!getExceptionHandling()) throw;
        // The output's failure method reports the error and then throws ExitException. The throw
        // happens inside a handler, so it needs a try block of its own.
        try {
            _output->failure(*this, e);
        } catch (TCLAP::ExitException& ee) {
            std::exit(ee.getExitStatus());
        }
    }
}

void FittingWorkflow::checkSolutionCapacity() const {
    if (!useClustering()) return;
    // Widened before multiplying, as the product of two ints may not fit an int: 1000000 * 3000 =
    // 3000000000 is above INT_MAX and refused, while the defaults give 1000 * 10 = 10000.
    const long long capacity = static_cast<long long>(m_nsolutions.getValue()) * m_nclusters.getValue();
    if (capacity > INT_MAX)
        throw TCLAP::CmdLineParseException("nsolutions * nclusters = " + std::to_string(capacity) +
                                               " solutions exceed the largest solution count, " +
                                               std::to_string(INT_MAX),
                                           m_nsolutions.toString());
}

void FittingWorkflow::warnOfModelLimit() const {
    // Clustering keeps at most one solution per cluster.
    const bool clustering = useClustering();
    const int models = clustering ? m_nclusters.getValue() : m_nsolutions.getValue();
    if (models <= static_cast<int>(SolutionFileWriter::MAX_MODELS)) return;
    std::cerr << "Warning: " << (clustering ? "--nclusters " : "--nsolutions ") << models << " asks for more than the "
              << SolutionFileWriter::MAX_MODELS << " models that a PDB file can number; the solution files will hold "
              << "the best " << SolutionFileWriter::MAX_MODELS << std::endl;
}

void FittingWorkflow::warnOfThreadsBeyondProcessors() const {
    // The default of nthread comes from the same count, so normally only a given --nthread can
    // exceed it.
    const std::uint64_t threads = m_nthread.getValue();
    const std::uint64_t processors = availableProcessors();
    if (threads <= processors) return;
    std::cerr << "Warning: --nthread " << threads << " asks for more threads than the " << processors
              << (processors == 1 ? " processor" : " processors") << " this run may use: the threads beyond "
              << processors << " only take turns with the others, and each holds its own correlation buffers, so "
              << "the run takes longer and needs more memory than with --nthread " << processors << std::endl;
}

bool FittingWorkflow::useClustering() const {
    // Being given counts, not the value: --nclusters 10 repeats the default and still turns
    // clustering on, as does --clusterThreshold 0.
    return m_clustering.getValue() || m_clusterThreshold.isSet() || m_nclusters.isSet();
}

double FittingWorkflow::effectiveSigma(const cVector3& cellSize) const {
    // Asks whether the option was given, because the declared default of 0 is no usable width.
    if (m_sigma.isSet()) return m_sigma.getValue();
    return std::max(cellSize.x, std::max(cellSize.y, cellSize.z));
}

double FittingWorkflow::effectiveDangle(const unsigned int* counts) const {
    if (m_dangle.isSet()) return m_dangle.getValue();
    const unsigned int m = std::max(counts[0], std::max(counts[1], counts[2]));
    // With a largest count of 100 this is 360 / (400 pi)^(1/3), about 33.4 degrees. The three
    // counts must not all be 0, as the divisor would be 0.
    return 360.0 / std::pow(static_cast<double>(m) * 4.0 * M_PI, 0.3333333333333333);
}

double FittingWorkflow::effectiveClusterThreshold(const std::vector<std::array<double, 3>>& positions) const {
    if (m_clusterThreshold.isSet()) return m_clusterThreshold.getValue();
    return getRadiusOfGyration(positions);
}

int FittingWorkflow::solutionCapacity() const {
    // Cannot overflow after parse, because checkSolutionCapacity has refused products above
    // INT_MAX.
    if (useClustering()) return m_nsolutions.getValue() * m_nclusters.getValue();
    return m_nsolutions.getValue();
}

// Call after parse, with the map and structure loaded: counts must point to three values, and
// positions supply the default cluster threshold. The whole block is built in memory and handed to
// appendToFile in one call, whose result is returned unchanged.
std::string FittingWorkflow::saveArgumentLog(const std::string& path, const cVector3& cellSize,
                                             const unsigned int* counts,
                                             const std::vector<std::array<double, 3>>& positions) const {
    std::ostringstream out;

    const std::time_t now = std::time(nullptr);
    char stamp[64];
    // ctime's form, closing newline included.
    if (ctime_r(&now, stamp) == nullptr) stamp[0] = '\0';
    out << "run of " << stamp << "\n";

    // Paths are quoted where needed so that a blank or a newline in one
    // cannot split the command line or forge another run's block.
    out << shellQuote(_progName) << " --ipdb " << shellQuote(m_ipdb.getValue()) << " --iedm "
        << shellQuote(m_iedm.getValue()) << " --nthread " << m_nthread.getValue() << " --sigma "
        << effectiveSigma(cellSize) << " --filtersigma " << m_filtersigma.getValue() << " --dangle "
        << effectiveDangle(counts);
    // Any of three options turns clustering on, so the switch is written out together with the
    // threshold and cluster count in force, even if only one of them was given.
    if (useClustering())
        out << " --clustering " << " --clusterThreshold " << effectiveClusterThreshold(positions) << " --nclusters "
            << m_nclusters.getValue();
    out << " --nsolutions " << solutionCapacity() << " --odir " << shellQuote(m_odir.getValue());
    // The options that the usage does not show, and the padding switch, only
    // when given: the line then still reproduces the run.
    if (m_nmodes.isSet()) out << " --nmodes " << m_nmodes.getValue();
    if (m_cutoff.isSet()) out << " --cutoff " << m_cutoff.getValue();
    if (m_stiffness.isSet()) out << " --stiffness " << m_stiffness.getValue();
    if (m_maxrmsd.isSet()) out << " --maxrmsd " << m_maxrmsd.getValue();
    if (m_nopadding.isSet()) out << " --nopadding";
    if (m_multistep.isSet()) out << " --multistep";
    out << "\n\n";
    return appendToFile(path, out.str());
}
