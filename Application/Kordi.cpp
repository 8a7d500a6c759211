#include "Application/Kordi.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "Application/CorrelationWindow.h"
#include "Application/LibraryReserves.h"
#include "Application/RunError.h"
#include "Application/SolutionFileWriter.h"
#include "CrossCorrelation/ConformationOracle.h"
#include "CrossCorrelation/DisplacementMetric.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/fccf.h"
#include "Math/GeometryHelpers.h"
#include "Application/MemoryRefusalText.h"
#include "Application/MemoryVerdict.h"
#include "Application/PlacementReach.h"
#include "IO/MachineMemory.h"
#include "IO/StoppingSignals.h"
#include "Mechanics/NeighbourList.h"
#include "Mechanics/NetworkFault.h"
#include "Mechanics/System.h"
#include "NMAEngine/NormalModeEngine.h"
#include "Optimization/BfgsTrustRegionSolver.h"
#include "PDB/AtomLineFormat.h"
#include "PDB/AtomListConversions.h"
#include "PDB/PDBWriters.h"
#include "PDB/StructureFileError.h"
#include "PDB/StructureLoader.h"
#include "PDB/StrayAtoms.h"
#include "PDB/cAtomGrid.h"
#include "Sampler/cAngularSampler.h"

Kordi::Kordi(int argc, char** argv, int width)
    : m_sigma(0.0),
      m_lowestMapValue(0.0),
      m_highestMapValue(0.0),
      m_mapScale(1.0),
      m_totalMass(0.0),
      m_eulerAngles{{0.0, 0.0, 0.0}},
      m_windowOffset{{0, 0, 0}},
      m_trustRegionRadius(0.0),
      m_trustRegionDx(0.0),
      m_trustRegionDAngle(0.0),
      m_trustRegionEta(0.0),
      m_nonConvexCount(0),
      m_nThread(0),
      m_log(width),
      m_windowSearchSeconds(0.0),
      m_programSpace(0.0),
      m_programData(0.0),
      m_resultsLost(false) {
    m_workflow.parse(argc, argv);
    m_modeAmplitudes.zeros(m_workflow.m_nmodes.getValue());
    m_output.prepare(m_workflow.m_odir.getValue(),
                     {MAP_COPY_NAME, RIGID_SOLUTION_NAME + std::string(".pdb"), STRUCTURE_COPY_NAME,
                      SOLUTION_NAME + std::string(".pdb")},
                     {SIMULATED_DENSITY_NAME});
    m_nThread = m_workflow.m_nthread.getValue();
    // Before any linear algebra runs: every worker is already one core.
    limitLibraryThreads();
    m_programSpace = programSpaceBytes();
    m_programData = programDataBytes();
}

Kordi::~Kordi() = default;

void Kordi::appendRunLog() const {
    const std::array<unsigned int, 3> counts = mapCounts();
    const std::string path = m_output.runLogPath();
    const std::string cause = m_workflow.saveArgumentLog(path, m_map.mGrid.mCellDim, counts.data(), m_positions);
    if (!cause.empty())
        throw RunError("Error: could not append the run's settings to " + path + ": " + cause +
                       " (the results of the run are saved)");
}

std::array<unsigned int, 3> Kordi::mapCounts() const {
    return {{m_map.mGrid.nx, m_map.mGrid.ny, m_map.mGrid.nz}};
}

namespace {

// The lowest and the highest of values (not empty, all finite) in lanes
// that the compiler turns into vector operations: a map in a large box has
// hundreds of millions.  A map of one value gives its first.
void lowestAndHighest(std::vector<float> const& values, double& lowest, double& highest) {
    constexpr std::size_t kLanes = 16;
    float low[kLanes], high[kLanes];
    std::fill(low, low + kLanes, values.front());
    std::fill(high, high + kLanes, values.front());
    std::size_t l = 0;
    for (; l + kLanes <= values.size(); l += kLanes)
        for (std::size_t a = 0; a < kLanes; ++a) {
            low[a] = std::min(low[a], values[l + a]);
            high[a] = std::max(high[a], values[l + a]);
        }
    for (; l < values.size(); ++l) {
        low[0] = std::min(low[0], values[l]);
        high[0] = std::max(high[0], values[l]);
    }
    lowest = *std::min_element(low, low + kLanes);
    highest = *std::max_element(high, high + kLanes);
    if (lowest == highest) lowest = highest = values.front();
}

// How far (degrees) a cell angle may be from a right angle.
constexpr double kRightAngleTolerance = 0.01;

// The scan samples the map on an orthogonal grid, one spacing per axis: the
// points of a skewed cell would be read in the wrong places, and the fit
// would come out wrong without a word.
void refuseSkewedCell(const cDensityMapCCP4& map, const std::string& path) {
    bool skewed = false;
    for (const float angle : {map.ALPHA, map.BETA, map.GAMMA})
        if (!(std::fabs(angle - 90.0) <= kRightAngleTolerance)) skewed = true;
    if (!skewed) return;
    std::ostringstream message;
    message << "Error: CCP4 density map file " << path << " has cell angles ALPHA, BETA, GAMMA = " << map.ALPHA
            << ", " << map.BETA << ", " << map.GAMMA
            << " degrees, but the fit samples the map on an orthogonal grid: resample the map on an orthogonal grid "
               "(cell angles of 90 degrees) first";
    throw RunError(message.str());
}

}  // namespace

void Kordi::loadEdm() {
    m_log.printInfo(" Reading input EDM file ");
    const std::string& path = m_workflow.m_iedm.getValue();
    m_log.printInfo(" Input EDM file ", path);
    refuseMapReadingBeyondLimits(path);
    // The file's values are held only while the map is read: the run keeps
    // the block of the map around its density, and writes the copy of the
    // map from the values as read.
    std::vector<float> fileValues;
    bool loaded = false;
    try {
        loaded = m_map.loadFileValues(path, fileValues);
    } catch (const std::runtime_error& e) {
        throw RunError(e.what());
    }
    // The map has reported what was wrong on standard error.
    if (!loaded) throw RunError("Error: could not load CCP4 density map file " + path);
    refuseSkewedCell(m_map, path);
    m_sigma = m_workflow.effectiveSigma(m_map.mGrid.mCellDim);
    if (fileValues.empty()) throw RunError("Error: CCP4 density map file " + path + " holds no density values");
    lowestAndHighest(fileValues, m_lowestMapValue, m_highestMapValue);
    if (!m_map.saveFileValues(openResultFile(m_workflow.m_odir.getValue() + "/" + MAP_COPY_NAME), fileValues))
        stopWithoutResults();

    CroppedMap::Index low, high, offset{{0, 0, 0}};
    CroppedMap::Counts counts{{1, 1, 1}};
    if (m_map.findNonZeroValueBox(fileValues, low, high)) CroppedMap::blockAround(m_map.mGrid, low, high, offset, counts);
    m_croppedMap = CroppedMap(m_map.mGrid, offset, counts, m_map.getValueBlock(fileValues, offset, counts));
    double largest = 0.0;
    for (double v : m_croppedMap.getBlockValues()) largest = std::max(largest, std::fabs(v));
    m_mapScale = largest > 0.0 ? largest : 1.0;
}

void Kordi::loadPdb() {
    m_log.printInfo(" Reading input PDB file ");
    const std::string& path = m_workflow.m_ipdb.getValue();
    m_log.printInfo(" Input PDB file ", path);
    try {
        loadFromPDB(path.c_str(), m_atoms, m_masses, m_atomId2CalphaId);
    } catch (const StructureFileError& e) {
        throw RunError(e.what());
    }
    m_totalMass = std::accumulate(m_masses.begin(), m_masses.end(), 0.0);
    m_log.printInfo(" Number of atoms ", static_cast<int>(m_atoms.size()), " ");
    m_log.printInfo(" Total mass ", m_totalMass, " ");
    m_positions = pdbAtoms2Positions(m_atoms);
    refuseStructureWithoutExtent();
}

void Kordi::refuseStructureWithoutExtent() const {
    // Atoms on one spot (coordinates lost in a conversion) give every
    // rotation of the scan the same placement, and a radius of gyration of 0
    // as the default cluster threshold, under which no two of the copies of
    // that one placement would merge: nothing a fit could tell.
    const std::array<double, 3>& spot = m_positions.front();
    for (const std::array<double, 3>& p : m_positions)
        if (p != spot) return;
    char where[160];
    std::snprintf(where, sizeof(where), "(%.3f, %.3f, %.3f)", spot[0], spot[1], spot[2]);
    const std::string& path = m_workflow.m_ipdb.getValue();
    const std::string what = m_positions.size() == 1
                                 ? "structure file " + path + " holds a single atom, at "
                                 : "all " + std::to_string(m_positions.size()) + " atoms of structure file " + path +
                                       " lie on one point, ";
    throw RunError("Error: " + what + where +
                   ": a structure without extent has no orientation for the search to find (every rotation places "
                   "it alike) and no size to tell its placements apart by; check its coordinates");
}

void Kordi::buildHessian() {
    m_log.printInfo(" Constructing Hessian ");
    // A rigid search uses no modes and so needs no network: a structure that
    // cannot give one (an isolated ion, two atoms on one spot) still fits.
    if (m_workflow.m_nmodes.getValue() == 0) return;
    cAtomGrid grid;
    sortAtomsIntoNetworkCells(grid);
    cPDBAtom::cNeighbourList pairs;
    grid.constructNeighbourList(m_atoms.data(), static_cast<int>(m_atoms.size()), &pairs);
    const NeighbourList<std::array<double, 3>> list(pairs);
    refuseNetworkDefect(findNetworkDefect(list, m_atoms.size()));
    m_system = std::make_shared<System>(list, m_masses, m_workflow.m_stiffness.getValue(), &m_log);
}

void Kordi::sortAtomsIntoNetworkCells(cAtomGrid& grid) {
    if (!grid.initPointer(m_atoms.data(), static_cast<int>(m_atoms.size()), nullptr, m_workflow.m_cutoff.getValue()))
        throw RunError("Error: could not search the neighbours of the elastic network within the cutoff " +
                       std::to_string(m_workflow.m_cutoff.getValue()));
}

std::uint64_t Kordi::countNetworkPairs() {
    cAtomGrid grid;
    sortAtomsIntoNetworkCells(grid);
    return grid.countNeighbourPairs(m_atoms.data(), static_cast<int>(m_atoms.size()));
}

void Kordi::performNMA() {
    m_log.printInfo(" Computing normal modes of the structure ");
    // The correlations of a rigid search read only the mode count, 0.
    if (m_workflow.m_nmodes.getValue() == 0) {
        m_normalModes = std::make_shared<NormalModeEngine>(0u);
        return;
    }
    m_normalModes = std::make_shared<NormalModeEngine>(
        m_system, m_positions, m_masses, m_atomId2CalphaId, static_cast<unsigned int>(m_workflow.m_nmodes.getValue()),
        1.0 / (2.0 * NormalModeEngine::BOLTZMANN_CONSTANT), &m_log);
}

void Kordi::computeStructureEdm(cSequentialTimer& timer) {
    m_log.printInfo(" Constructing the grid of the EDM of the structure ");
    m_structureGrid = std::make_shared<cGrid>(structureGridOnMapLattice());
    m_log.saveTimeInterval(timer.getTimeInterval());
}

cGrid Kordi::structureGridOnMapLattice() const {
    cBBox box = ElectronDensity::getBoundingBox(m_positions, m_sigma, ElectronDensity::EPSILON, 1);

    // The box corners move onto the map's lattice; fmod keeps the sign of
    // its dividend, so a corner below the map origin moves up to the lattice
    // point above it.
    const cVector3 o = m_map.mGrid.mBBox.mMin;
    const cVector3 s = m_map.mGrid.mCellDim;
    double* mins[3] = {&box.mMin.x, &box.mMin.y, &box.mMin.z};
    double* maxs[3] = {&box.mMax.x, &box.mMax.y, &box.mMax.z};
    const double origin[3] = {o.x, o.y, o.z};
    const double cell[3] = {s.x, s.y, s.z};
    for (int a = 0; a < 3; ++a) {
        const double rMin = std::fmod(*mins[a] - origin[a], cell[a]);
        const double rMax = std::fmod(*maxs[a] - origin[a], cell[a]);
        *mins[a] -= rMin;
        *maxs[a] += rMax;
    }
    std::array<unsigned int, 3> counts = mapCounts();
    cGrid grid(box, counts.data());
    grid.setCellDim(s);
    return grid;
}

void Kordi::zeroPadd() {
    m_log.printInfo(" Zero padding the grids and densities ");
    if (!m_structureGrid) throw std::logic_error("zeroPadd: the structure grid has not been placed");
    m_paddedStructureGrid = std::make_shared<cGrid>();
    if (m_workflow.m_nopadding.getValue()) {
        m_windowOffset = {{0, 0, 0}};
        cGrid::paddTwoGridsToPowerTwo(m_map.mGrid, *m_structureGrid, m_paddedMapGrid, *m_paddedStructureGrid, m_log,
                                      true);
    } else {
        if (!m_window) findCorrelationWindow();
        m_windowOffset = m_window->getOffset();
        m_window->layOut(m_map.mGrid, *m_structureGrid, m_paddedMapGrid, *m_paddedStructureGrid);
        const std::array<unsigned int, 3>& counts = m_window->getCounts();
        m_log.printInfo(" Best grid size ", cVector3(counts[0], counts[1], counts[2]));
    }
    m_croppedMap.copyWindow(m_windowOffset, m_paddedMapGrid, m_paddedMapValues);
    m_threadedMapRotations.clear();
    for (std::uint64_t i = 0; i < m_nThread; ++i) m_threadedMapRotations.emplace_back(m_croppedMap);
}

void Kordi::threadedZeroPadd(unsigned long i) { m_threadedPaddedMapValues.at(i) = m_paddedMapValues; }

std::vector<std::array<double, 3>> Kordi::getEulerAngles() {
    m_log.printInfo(" Loading the rotation angles ");
    return rotationSet();
}

std::vector<std::array<double, 3>> Kordi::rotationSet() const {
    const std::array<unsigned int, 3> counts = mapCounts();
    std::vector<std::array<double, 3>> angles =
        cAngularSampler::constructRotations(m_workflow.effectiveDangle(counts.data()));
    bool hasIdentity = false;
    for (const auto& a : angles)
        if (norm(a) < 1e-11) {
            hasIdentity = true;
            break;
        }
    if (!hasIdentity) angles.push_back({{0.0, 0.0, 0.0}});
    return angles;
}

void Kordi::threadedSetEulerAngles(const std::array<double, 3>& angles, unsigned long i,
                                   std::optional<std::size_t> rotation) {
    std::vector<double>& buffer = m_threadedPaddedMapValues.at(i);
    // The buffer is written through its data pointer, which is only safe at
    // the padded size that the slot's correlation object was built on.
    if (static_cast<std::int64_t>(buffer.size()) != m_paddedMapGrid.getTotalSize())
        throw std::logic_error("threadedSetEulerAngles: slot " + std::to_string(i) +
                               " holds no padded map buffer");
    m_threadedEulerAngles.at(i) = angles;
    MapRotation& mapRotation = m_threadedMapRotations.at(i);
    const MapRotation::Kept* kept = rotation && m_window ? m_window->keptBy(*rotation, angles) : nullptr;
    if (kept != nullptr)
        mapRotation.turn(*kept, m_windowOffset, m_paddedMapGrid, buffer.data());
    else
        mapRotation.turn(angles, m_workflow.m_filtersigma.getValue(), m_windowOffset, m_paddedMapGrid, buffer.data());
}

Kordi::OffGridBounds Kordi::offGridBounds() const {
    OffGridBounds bounds;
    const cVector3& s = m_map.mGrid.mCellDim;
    bounds.sqTranslation = s | s;
    // How far a rotation step moves the atoms does not depend on where the
    // coordinates have their origin: the inertia is taken about the centre
    // of mass, the turning about any other point being a translation that
    // the translation part covers.
    const std::array<unsigned int, 3> counts = mapCounts();
    const double step = m_workflow.effectiveDangle(counts.data());
    const double halfStepSine = std::sin(step * M_PI / 360.0);
    bounds.sqUnclampedTurn =
        (4.0 / m_totalMass) * halfStepSine * halfStepSine * getInertiaTraceAboutCenterOfMass(m_atoms);
    bounds.sqTurn = std::min(bounds.sqUnclampedTurn, bounds.sqTranslation);
    bounds.deformation = std::fabs(m_workflow.m_maxrmsd.getValue());
    return bounds;
}

void Kordi::initThreadedRefineTopConformations() {
    const OffGridBounds bounds = offGridBounds();
    const double sqDx = bounds.sqTranslation;
    m_log.printInfo(" sqDAngleNorm Original Norm", std::sqrt(bounds.sqUnclampedTurn));
    const double sqDAngle = bounds.sqTurn;
    const double sqEta = bounds.deformation * bounds.deformation * m_totalMass;

    m_trustRegionRadius = std::sqrt(sqDx + sqDAngle + sqEta);
    m_trustRegionDx = std::sqrt(sqDx);
    m_trustRegionDAngle = std::sqrt(sqDAngle);
    m_trustRegionEta = std::sqrt(sqEta);

    m_log.printInfo(" Trust Region Norm", m_trustRegionRadius);
    m_log.printInfo(" sqDxNorm Norm", sqDx);
    m_log.printInfo(" sqDAngleNorm Norm", sqDAngle);
    m_log.printInfo(" sqEtaNorm Norm", sqEta);

    const cVector3 centre = rotationIncrementCentre();
    const arma::Mat<double> noModes(3 * m_positions.size(), 0);
    // A rigid run builds no network, and its mode engine holds no matrix.
    const bool hasModes = m_normalModes && m_normalModes->mModes.n_cols > 0;
    const arma::Mat<double>& modes = hasModes ? m_normalModes->mModes : noModes;
    const DisplacementMetric metric(m_positions, m_masses, {{centre.x, centre.y, centre.z}}, modes);
    // sqEta is maxrmsd^2 in the modes' mass-weighted unit, so its part in
    // angstroms is |maxrmsd|.
    m_trustRegion = metric.getTrustRegion(m_trustRegionDx, m_trustRegionDAngle, bounds.deformation);
    m_nonConvexCount = 0;
}

cVector3 Kordi::solutionTurningPoint() const {
    const cBBox& mapBox = m_map.mGrid.mBBox;
    return (mapBox.mMin + mapBox.mMax) * 0.5 - m_map.mGrid.mCellDim;
}

cVector3 Kordi::rotationIncrementCentre() const {
    const cBBox& box = m_map.mGrid.mBBox;
    return (box.mMin + box.mMax) * 0.5;
}

void Kordi::saveTopSolution(std::string name) {
    const std::string path = m_workflow.m_odir.getValue() + "/" + name + ".pdb";
    const std::string cause = writeSolutionModels(openResultFile(path));
    if (cause.empty()) return;
    m_log.printInfo("[ERROR] couldn't create the file ", path + ": " + cause);
    std::fflush(stdout);
    std::fprintf(stderr, "Error: could not write the solution file %s: %s\n", path.c_str(), cause.c_str());
    stopWithoutResults();
}

void Kordi::saveInputCopies() {
    const std::string& odir = m_workflow.m_odir.getValue();
    if (!writePDB(openResultFile(odir + "/" + STRUCTURE_COPY_NAME), m_atoms.data(), static_cast<int>(m_atoms.size())))
        stopWithoutResults();
}

void Kordi::commitResults() {
    if (!m_results.commit()) throw RunError("Error: " + m_results.error());
    m_output.keep();
}

std::string Kordi::commitResultsWithRunLog() {
    const StoppingSignalsHeld held;
    commitResults();
    try {
        appendRunLog();
    } catch (const RunError& e) {
        return e.what();
    }
    return "";
}

void Kordi::stopWithoutResults() const {
    throw RunError("Error: the run stops without results, as one of its result files could not be written; the "
                   "results of earlier runs are left as they were");
}

std::string Kordi::writeSolutionModels(cResultFile& file) const {
    if (!m_structureGrid) throw std::logic_error("saveTopSolution: the structure grid has not been placed");
    const cVector3 centroid = getCenter(m_positions);
    const cVector3& windowOrigin = m_paddedMapGrid.mBBox.mMin;
    const cVector3 gridShift = windowOrigin - m_structureGrid->mBBox.mMin;
    const cVector3 p0 = solutionTurningPoint();

    const unsigned long n = getNSolutions();
    const std::size_t count = std::min<std::size_t>(n, SolutionFileWriter::MAX_MODELS);
    if (count < n) {
        std::fflush(stdout);
        std::fprintf(stderr, "Warning: %s holds the best %zu of %lu solutions: PDB model numbers end at %zu\n",
                     file.path().c_str(), count, n, SolutionFileWriter::MAX_MODELS);
    }
    std::vector<SolutionModel> models(count);
    for (std::size_t k = 0; k < count; ++k) {
        SolutionModel& model = models[k];
        const cVector3 gridTau = getConformationTau(k);
        const cVector3 tau = cVector3(gridTau.z, gridTau.y, gridTau.x) + gridShift;
        model.R = getConformationRotation(k);
        const std::shared_ptr<const cGrid> grid = getConformationGrid(k);
        if (!grid) throw std::logic_error("saveTopSolution: solution " + std::to_string(k) + " has no grid");
        model.tau = grid->unwrapTranslation(tau, centroid, windowOrigin);
        model.score = getConformationScore(k);
        model.angles = getConformationAngle(k);
        model.flexScore = getConformationFlexScore(k);
        model.dTau = getConformationDTau(k);
        const arma::Col<double> dR = getConformationIRotation(k);
        model.dR = cVector3(dR(0), dR(1), dR(2));
        model.eta = getConformationEta(k);
    }
    // The increments turn the structure about the point the density model
    // turned it about when they were found, not about p0: p0 places the grid
    // translation, one voxel diagonal away, and turning about it would add a
    // translation that the refinement never asked for.
    const SolutionFileWriter writer(m_atoms, m_positions, p0, rotationIncrementCentre(),
                                    m_normalModes ? &m_normalModes->mModes : nullptr, m_nThread);
    return writer.write(file, models);
}

void Kordi::setEulerAngles(const std::array<double, 3>& angles) {
    char title[160];
    std::snprintf(title, sizeof(title), " Scanning rotation (%f, %f, %f) ", angles[0], angles[1], angles[2]);
    m_log.printInfo(title);
    // The values are written through their data pointer, which is only safe
    // at the padded size.
    if (m_paddedMapValues.empty() ||
        static_cast<std::int64_t>(m_paddedMapValues.size()) != m_paddedMapGrid.getTotalSize())
        throw std::logic_error("setEulerAngles: the map has not been zero padded");
    m_eulerAngles = angles;
    // Turned as a worker turns it, into the same window of the map grid.
    MapRotation rotation(m_croppedMap);
    rotation.turn(angles, m_workflow.m_filtersigma.getValue(), m_windowOffset, m_paddedMapGrid,
                  m_paddedMapValues.data());
}

bool Kordi::refineInputPDB(cSequentialTimer& timer) {
    m_log.printInfo(" Optimizing the input pdb ");
    if (m_croppedMap.getGrid().getTotalSize() == 0 || m_atoms.empty() || !m_normalModes)
        throw std::logic_error("refineInputPDB: the map, the structure and the normal modes must be loaded");
    if (m_trustRegion.size() == 0)
        throw std::logic_error("refineInputPDB: the trust region has not been sized");

    // The density is simulated on the map's lattice one cell lower, the
    // lattice on which the map's values sit (its origin is the file's origin
    // plus one cell).
    const cVector3& cell = m_map.mGrid.mCellDim;
    m_structureGrid = std::make_shared<cGrid>(m_map.mGrid);
    m_structureGrid->mBBox = cBBox(m_map.mGrid.mBBox.mMin - cell, m_map.mGrid.mBBox.mMax - cell);
    std::vector<double> target = m_croppedMap.wholeValues();
    fccf::filterValues(target, m_workflow.m_filtersigma.getValue());

    // The structure is written rotated about the centre its density model
    // rotated about, so that the file holds the placement that was fitted.
    const cVector3 centre = rotationIncrementCentre();
    const arma::Col<double> x = fitInputStructure(centre, target);
    m_log.saveTimeInterval(timer.getTimeInterval());

    m_log.printInfo(" Saving optimized solution ");
    const std::string path = refinedStructurePath();
    if (!writePDB(path.c_str(), m_atoms.data(), static_cast<int>(m_atoms.size()),
                  inputStructureDisplacement(x, centre), nullptr)) {
        m_log.printInfo("[ERROR] couldn't create the file ", path);
        markResultsLost();
        return false;
    }
    return true;
}

std::string Kordi::refinedStructurePath() const {
    const std::string& ipdb = m_workflow.m_ipdb.getValue();
    const std::size_t slash = ipdb.rfind('/');
    const std::string name = slash == std::string::npos ? ipdb : ipdb.substr(slash + 1);
    return m_workflow.m_odir.getValue() + "/Refined-" + name;
}

arma::Col<double> Kordi::fitInputStructure(const cVector3& centre, const std::vector<double>& target) {
    const auto density = std::make_shared<ElectronDensity>(m_positions.data(), m_sigma, m_positions.size(),
                                                           m_structureGrid, *m_normalModes, m_modeAmplitudes,
                                                           ElectronDensity::EPSILON);
    density->setRotationCenter(centre);
    const unsigned long n = 6 + m_modeAmplitudes.n_elem;
    const auto oracle = std::make_shared<ConformationOracle>(target, density, n);
    return minimiseOffGrid<BfgsTrustRegionSolver>(oracle);
}

arma::Col<double> Kordi::inputStructureDisplacement(const arma::Col<double>& x, const cVector3& centre) const {
    const auto [t, rotation, eta] = fccf::splitOffGridDof(x);
    const arma::Col<double> w{rotation[0], rotation[1], rotation[2]};
    // A rigid run has no mode matrix at all (no network was built).
    arma::Col<double> d = eta.is_empty() ? arma::Col<double>(3 * m_positions.size(), arma::fill::zeros)
                                         : arma::Col<double>(m_normalModes->mModes * eta);
    const std::array<double, 3> c{{centre.x, centre.y, centre.z}};
    for (std::size_t a = 0; a < m_positions.size(); ++a) {
        const arma::Col<double> turn = fccf::getRotationDoffMatrix(m_positions[a], c) * w;
        for (arma::uword k = 0; k < 3; ++k) d(3 * a + k) += t[k] + turn(k);
    }
    return d;
}

namespace {

// An atom as a reader finds it in the structure file: "atom 1661 (ZN  ZN A100)".
std::string describeAtom(const cPDBAtom& atom) {
    std::ostringstream text;
    text << "atom " << atom.mSerial << " (" << atom.mAtomName << " " << atom.mResidueName << " " << atom.mChainId
         << atom.mResidueSeq << ")";
    return text.str();
}

// v rounded up (or down) to three significant digits, so that the value
// printed is itself on the sound side of the bound it names.
double roundedToThreeDigits(double v, bool up) {
    const double scale = std::pow(10.0, 2.0 - std::floor(std::log10(std::max(std::fabs(v), 1e-300))));
    return up ? std::ceil(v * scale * (1.0 + 1e-12)) / scale : std::floor(v * scale * (1.0 - 1e-12)) / scale;
}

}  // namespace

std::array<unsigned int, 3> Kordi::scanGridCounts() const {
    if (m_workflow.m_nopadding.getValue()) return mapCounts();
    if (!m_window) throw std::logic_error("scanGridCounts: the window of the scan has not been found");
    return m_window->getCounts();
}

void Kordi::findCorrelationWindow() {
    const auto start = std::chrono::steady_clock::now();
    const double level = m_workflow.m_filtersigma.getValue();
    // With --nopadding the scan correlates on the map's own grid, and the
    // search only finds out whether the filter keeps anything.
    m_window = std::make_unique<CorrelationWindow>(m_croppedMap, rotationSet(), level, structureGridOnMapLattice(),
                                                   m_nThread, !m_workflow.m_nopadding.getValue());
    m_windowSearchSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (m_window->keepsAnyPoint()) return;

    std::ostringstream message;
    message << "Error: the filter level --filtersigma " << level
            << " keeps no voxel of the map under any rotation of the scan, so there is nothing to fit the "
               "structure into; ";
    const double largest = m_window->getLargestKeepingLevel();
    if (std::isfinite(largest)) {
        // Rounded down, so that the level named keeps a voxel.
        message << "the largest level that keeps one is " << roundedToThreeDigits(largest, false)
                << " (the default 0 keeps the voxels above the mean)";
    } else {
        message << "the map holds no value that the search reads (the voxels on the faces of its box are read "
                   "as 0)";
    }
    throw RunError(message.str());
}

void Kordi::checkFeasibility() {
    refuseModesBeyondBlocks();
    refuseUnsoundSigma();
    refuseMapOfFacesOnly();
    refuseFlatMap();
    refuseRotationSetBeyondMemory();
    findCorrelationWindow();
    refuseRunBeyondMemory(scanGridCounts());
    refuseResultsBeyondPdbColumns();
}

void Kordi::refuseResultsBeyondPdbColumns() const {
    // The lines of the atoms, less their coordinates, are the same in every
    // structure file of the run, and the copy of the structure keeps its
    // coordinates as read.
    for (const cPDBAtom& atom : m_atoms) {
        const std::string why = atomLineOverflow(atom, atom.mPosition);
        if (!why.empty())
            throw RunError("Error: " + describeAtom(atom) + " of structure file " + m_workflow.m_ipdb.getValue() +
                           ": " + why + ", so the structure files of the run (" + STRUCTURE_COPY_NAME +
                           " and the solutions) could not hold it");
    }

    // The centroid lands on the box of the grid the scan correlates on.
    const cVector3& cell = m_map.mGrid.mCellDim;
    const std::array<unsigned int, 3> counts = scanGridCounts();
    const cVector3 low = m_workflow.m_nopadding.getValue() ? m_map.mGrid.mBBox.mMin : m_window->origin(m_map.mGrid);
    const cBBox scanBox(low, low + cVector3(counts[0] * cell.x, counts[1] * cell.y, counts[2] * cell.z));
    const OffGridBounds bounds = offGridBounds();
    const double offGrid = std::sqrt(bounds.sqTranslation) + std::sqrt(bounds.sqTurn) + bounds.deformation;
    const cVector3 p0 = solutionTurningPoint();
    const double reach = placementReach(scanBox, p0, m_positions, offGrid).total();

    const double centre[3] = {p0.x, p0.y, p0.z};
    for (int a = 0; a < 3; ++a) {
        if (centre[a] - reach >= LOWEST_ATOM_LINE_COORDINATE && centre[a] + reach <= HIGHEST_ATOM_LINE_COORDINATE)
            continue;
        const cBBox& box = m_map.mGrid.mBBox;
        char text[600];
        std::snprintf(text, sizeof(text),
                      "Error: the map %s lies from (%.3f, %.3f, %.3f) to (%.3f, %.3f, %.3f) A: placements of the "
                      "structure in it may put atoms up to %.3f A from its centre, at %c from %.3f to %.3f A, beyond "
                      "the %.3f to %.3f A that the coordinate columns of a PDB file hold, so the solution files "
                      "could not be written; move the map's origin (and the structure with it) nearer to 0",
                      m_workflow.m_iedm.getValue().c_str(), box.mMin.x, box.mMin.y, box.mMin.z, box.mMax.x,
                      box.mMax.y, box.mMax.z, reach, "xyz"[a], centre[a] - reach, centre[a] + reach,
                      LOWEST_ATOM_LINE_COORDINATE, HIGHEST_ATOM_LINE_COORDINATE);
        throw RunError(text);
    }
}

std::vector<std::uint64_t> Kordi::atomsPerBlock() const {
    std::vector<std::uint64_t> atoms;
    for (int block : m_atomId2CalphaId) {
        if (static_cast<std::size_t>(block) >= atoms.size()) atoms.resize(block + 1, 0);
        ++atoms[block];
    }
    return atoms;
}

void Kordi::refuseModesBeyondBlocks() const {
    // Every residue block moves as a rigid body: 6 coordinates each, of
    // which the motions of the whole structure give no mode.
    const std::uint64_t modes = m_workflow.m_nmodes.getValue();
    const std::uint64_t blocks = atomsPerBlock().size();
    const std::uint64_t available = blocks > 1 ? 6 * blocks - 6 : 0;
    if (modes == 0 || modes <= available) return;
    std::ostringstream message;
    message << "Error: --nmodes " << modes << " asks for more normal modes than the " << blocks
            << " residue blocks of the structure can give: at most " << available
            << " (6 per block, less the 6 motions of the whole structure)";
    throw RunError(message.str());
}

void Kordi::refuseUnsoundSigma() const {
    // An atom lies at most half a cell diagonal from its nearest grid point;
    // a Gaussian that falls below the density threshold before that
    // distance can leave the atom with no grid point at all.
    const cVector3& cell = m_map.mGrid.mCellDim;
    const double reach = 0.5 * std::sqrt(cell | cell);
    const double threshold = ElectronDensity::EPSILON;
    if (ElectronDensity::hasCutoffRadius(m_sigma, threshold) &&
        ElectronDensity::cutoffRadius(m_sigma, threshold) >= reach)
        return;
    std::ostringstream message;
    message << "Error: sigma " << m_sigma
            << (m_workflow.m_sigma.isSet() ? " (--sigma)" : " (the largest voxel size, the default of --sigma)")
            << " does not suit the map's voxel size " << cell.x << " x " << cell.y << " x " << cell.z
            << " A: an atom's Gaussian falls below the density threshold " << threshold
            << " before it reaches its nearest grid point (up to " << reach
            << " A away), so atoms would vanish from the simulated density; ";
    const double smallest = ElectronDensity::smallestSigmaReaching(reach, threshold);
    if (std::isfinite(smallest))
        message << "the smallest sound value is --sigma " << roundedToThreeDigits(smallest, true);
    else
        message << "no sigma reaches that far: the voxels are too coarse";
    throw RunError(message.str());
}

void Kordi::refuseMapOfFacesOnly() const {
    // The search reads the voxels on the faces of the map's box as 0; with
    // 2 points along an axis nothing else is left, and the filter level,
    // in standard deviations of no contrast at all, would be 0 / 0.
    const std::array<unsigned int, 3> counts = mapCounts();
    for (int a = 0; a < 3; ++a) {
        if (counts[a] >= 3) continue;
        std::ostringstream message;
        message << "Error: the map " << m_workflow.m_iedm.getValue() << " has " << counts[a] << " points along its "
                << "xyz"[a] << " axis, all on the faces of its box, whose voxels the search reads as 0: a map "
                << "needs at least 3 points along each axis to hold any density the search can fit into";
        throw RunError(message.str());
    }
}

void Kordi::refuseFlatMap() const {
    // The values as the file holds them: the search reads the voxels of the
    // lower faces as 0, which lends a constant map a contrast it lacks.
    if (m_lowestMapValue != m_highestMapValue) return;
    std::ostringstream message;
    message << "Error: every voxel of the map " << m_workflow.m_iedm.getValue() << " holds the value "
            << m_lowestMapValue << ": a map without contrast has no density to fit the structure into";
    throw RunError(message.str());
}

double Kordi::rotationCountBound() const {
    const std::array<unsigned int, 3> counts = mapCounts();
    return rotationsAtStep(m_workflow.effectiveDangle(counts.data()));
}

void Kordi::refuseRotationSetBeyondMemory() const {
    const std::array<unsigned int, 3> counts = mapCounts();
    refuseRotationSetBeyond(MemoryBudget(), rotationCountBound(), m_workflow.effectiveDangle(counts.data()));
}

RunSizes Kordi::reserveSizes() const {
    RunSizes sizes;
    sizes.programSpace = m_programSpace;
    sizes.programData = m_programData;
    sizes.threadStack = threadStackBytes();
    sizes.threadArena = mallocArenaBytes();
    sizes.stackCache = threadStackCacheBytes();
    sizes.blasBuffer = blasBufferBytes();
    sizes.blasPoolThreads = blasPoolThreads();
    return sizes;
}

void Kordi::refuseMapReadingBeyondLimits(const std::string& path) const {
    // A file that cannot be looked at is reported as it is opened.
    struct stat file;
    if (stat(path.c_str(), &file) != 0) return;
    const MemoryBudget budget;
    MemoryRefusal refusal;
    if (readingBeyondLimits(reserveSizes(), static_cast<double>(file.st_size), budget, refusal))
        throw RunError(refusalOpening(refusal, budget) + refusalBreakdown(refusal, budget));
}

RunSizes Kordi::runSizes(const std::array<unsigned int, 3>& scanCounts) {
    RunSizes sizes = reserveSizes();
    sizes.mapCounts = mapCounts();
    sizes.blockCounts = m_croppedMap.getBlockCounts();
    sizes.scanCounts = scanCounts;
    const cGrid structureGrid = structureGridOnMapLattice();
    sizes.structureCounts = {{structureGrid.nx, structureGrid.ny, structureGrid.nz}};
    sizes.atoms = m_atoms.size();
    sizes.modes = std::min<std::uint64_t>(m_workflow.m_nmodes.getValue(), 3 * sizes.atoms);
    if (sizes.modes > 0) {
        sizes.neighbourPairs = countNetworkPairs();
        const std::vector<std::uint64_t> blockAtoms = atomsPerBlock();
        sizes.blocks = blockAtoms.size();
        sizes.pointBlocks = std::count(blockAtoms.begin(), blockAtoms.end(), 1);
    }
    sizes.threads = m_nThread;
    sizes.keepSolutions(static_cast<std::uint64_t>(m_workflow.solutionCapacity()));
    sizes.rotations = rotationCountBound();
    const double radius = ElectronDensity::cutoffRadius(m_sigma, ElectronDensity::EPSILON);
    const cVector3& cell = m_map.mGrid.mCellDim;
    sizes.pointsPerAtom = 1.0;
    for (double s : {cell.x, cell.y, cell.z}) sizes.pointsPerAtom *= 2.0 * std::floor(radius / s) + 1.0;
    sizes.multistep = m_workflow.m_multistep.getValue();
    return sizes;
}

void Kordi::refuseRunBeyondMemory(const std::array<unsigned int, 3>& scanCounts) {
    const RunSizes sizes = runSizes(scanCounts);
    const std::array<unsigned int, 3> counts = mapCounts();
    RunChoices choices;
    choices.nsolutions = static_cast<std::uint64_t>(m_workflow.m_nsolutions.getValue());
    choices.dangle = m_workflow.effectiveDangle(counts.data());
    choices.nopadding = m_workflow.m_nopadding.getValue();
    choices.cutoff = m_workflow.m_cutoff.getValue();
    const MemoryBudget budget;
    const MemoryVerdict verdict(sizes, choices, budget);
    const double mib = 1024.0 * 1024.0;
    m_log.printInfo(" Estimated peak memory ", verdict.estimate().total() / mib, "MiB");
    m_log.printInfo(" Estimated address space ", verdict.estimate().totalAddressSpace() / mib, "MiB");
    m_log.printInfo(" Estimated writable memory ", verdict.estimate().totalDataSpace() / mib, "MiB");
    if (verdict.fits()) return;
    const MemoryRefusal refusal = verdict.refusal();
    std::ostringstream message;
    message << refusalOpening(refusal, budget);
    refuseStrayAtoms(message, scanCounts, sizes.structureCounts);
    message << refusalBreakdown(refusal, budget);
    throw RunError(message.str());
}

void Kordi::refuseStrayAtoms(std::ostringstream& message, const std::array<unsigned int, 3>& scanCounts,
                             const std::array<unsigned int, 3>& structureCounts) const {
    // Only a structure wider than the map can make the scan's grid larger
    // than the map's, which it must hold whole.
    const std::array<unsigned int, 3> counts = mapCounts();
    if (structureCounts[0] <= counts[0] && structureCounts[1] <= counts[1] && structureCounts[2] <= counts[2]) return;
    const StrayAtoms stray = findStrayAtoms(m_positions);
    if (stray.atoms.empty()) return;

    std::array<double, 3> low = m_positions.front(), high = m_positions.front();
    for (const std::array<double, 3>& p : m_positions)
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], p[a]);
            high[a] = std::max(high[a], p[a]);
        }
    const cVector3& cell = m_map.mGrid.mCellDim;
    const auto decimals = [](double v, int places) {
        char text[64];
        std::snprintf(text, sizeof(text), "%.*f", places, v);
        return std::string(text);
    };
    message << ", for a grid of the scan of " << scanCounts[0] << " x " << scanCounts[1] << " x " << scanCounts[2]
            << " points, which must hold the whole structure: it spans " << decimals(high[0] - low[0], 1) << " x "
            << decimals(high[1] - low[1], 1) << " x " << decimals(high[2] - low[2], 1) << " A, against the map's "
            << decimals(counts[0] * cell.x, 1) << " x " << decimals(counts[1] * cell.y, 1) << " x "
            << decimals(counts[2] * cell.z, 1) << " A, because ";
    // The farthest few by name; the rest counted.
    const std::size_t named = std::min<std::size_t>(stray.atoms.size(), 3);
    for (std::size_t k = 0; k < named; ++k) {
        const cPDBAtom& atom = m_atoms.at(stray.atoms[k]);
        message << (k == 0 ? "" : (k + 1 == named && named == stray.atoms.size() ? " and " : ", "))
                << describeAtom(atom) << " at (" << decimals(atom.mPosition.x, 3) << ", "
                << decimals(atom.mPosition.y, 3) << ", " << decimals(atom.mPosition.z, 3) << ")";
    }
    if (named < stray.atoms.size()) message << " and " << stray.atoms.size() - named << " more atoms";
    message << (stray.atoms.size() == 1 ? " lies " : " lie ") << decimals(stray.distances.back(), 1);
    if (stray.atoms.size() > 1) message << " to " << decimals(stray.distances.front(), 1);
    message << " A from the centre of the structure, where 95 % of its atoms lie within "
            << decimals(stray.coreRadius, 1) << " A of it: check " << (stray.atoms.size() == 1 ? "its" : "their")
            << " coordinates in " << m_workflow.m_ipdb.getValue();
    throw RunError(message.str());
}

void Kordi::refuseNetworkDefect(const NetworkDefect& defect) const {
    if (defect.kind == NetworkDefect::Kind::None) return;
    std::ostringstream message;
    const double cutoff = m_workflow.m_cutoff.getValue();
    const std::uint64_t modes = m_workflow.m_nmodes.getValue();
    if (defect.kind == NetworkDefect::Kind::IsolatedAtom)
        message << "Error: " << describeAtom(m_atoms.at(defect.atomA)) << " has no neighbour within --cutoff "
                << cutoff << " A, but the elastic network of the normal modes (--nmodes " << modes
                << ") needs one for every atom: give a larger --cutoff, remove the atom, or fit rigidly "
                   "(--nmodes 0)";
    else
        message << "Error: " << describeAtom(m_atoms.at(defect.atomA)) << " and "
                << describeAtom(m_atoms.at(defect.atomB))
                << " lie on one spot, where a spring of the elastic network of the normal modes (--nmodes " << modes
                << ", --cutoff " << cutoff
                << " A) has no direction: remove one of them, or fit rigidly (--nmodes 0)";
    throw RunError(message.str());
}

void Kordi::warnAtomsOutsideScanGrid() {
    if (!m_paddedStructureGrid) throw std::logic_error("warnAtomsOutsideScanGrid: the grids have not been placed");
    const cGrid& grid = *m_paddedStructureGrid;
    const double low[3] = {grid.mBBox.mMin.x, grid.mBBox.mMin.y, grid.mBBox.mMin.z};
    const double cell[3] = {grid.mCellDim.x, grid.mCellDim.y, grid.mCellDim.z};
    std::size_t outside = 0;
    double outsideMass = 0.0;
    for (std::size_t a = 0; a < m_positions.size(); ++a) {
        bool inside = true;
        for (int d = 0; d < 3; ++d) {
            const double last = low[d] + (grid.count(d) - 1.0) * cell[d];
            inside = inside && m_positions[a][d] >= low[d] && m_positions[a][d] <= last;
        }
        if (inside) continue;
        ++outside;
        outsideMass += m_masses[a];
    }
    if (outside == 0) return;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Warning: %zu of %zu atoms (%.1f %% of the mass) lie outside the %u x %u x %u grid of the scan: "
                 "their density is left out of every score, and the placements are those of the rest of the "
                 "structure\n",
                 outside, m_positions.size(), 100.0 * outsideMass / m_totalMass, grid.nx, grid.ny, grid.nz);
}

double Kordi::candidateThreshold() const { return ElectronDensity::EPSILON * mapScale(); }

void Kordi::refuseEmptyResult() {
    if (getNSolutions() > 0) return;
    // A filter level that keeps no voxel under any rotation was refused
    // before the scan; what is left is a map and a structure that do not meet.
    std::ostringstream message;
    message << "Error: no placement scored above the candidate threshold " << candidateThreshold() << " ("
            << ElectronDensity::EPSILON << " times the largest absolute value of the map, " << mapScale()
            << "), so there is no solution to write; the map holds no positive density where the structure's "
               "density could meet it; check that the map and the structure belong together, that the density "
               "is positive, and the filter level --filtersigma "
            << m_workflow.m_filtersigma.getValue();
    throw RunError(message.str());
}
