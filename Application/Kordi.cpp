#include "Application/Kordi.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "Application/BlasThreads.h"
#include "Application/RunError.h"
#include "Application/SolutionFileWriter.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "Math/GeometryHelpers.h"
#include "Mechanics/NeighbourList.h"
#include "Mechanics/System.h"
#include "NMAEngine/NormalModeEngine.h"
#include "PDB/AtomListConversions.h"
#include "PDB/PDBWriters.h"
#include "PDB/StructureLoader.h"
#include "PDB/cAtomGrid.h"
#include "Sampler/cAngularSampler.h"

Kordi::Kordi(int argc, char** argv, int width)
    : m_sigma(0.0),
      m_totalMass(0.0),
      m_eulerAngles{{0.0, 0.0, 0.0}},
      m_trustRegionRadius(0.0),
      m_trustRegionDx(0.0),
      m_trustRegionDAngle(0.0),
      m_trustRegionEta(0.0),
      m_nonConvexCount(0),
      m_nThread(0),
      m_log(width),
      m_runComplete(false),
      m_resultsLost(false) {
    m_workflow.parse(argc, argv);
    m_modeAmplitudes.zeros(m_workflow.m_nmodes.getValue());
    prepareOutputDirectory();
    m_nThread = m_workflow.m_nthread.getValue();
    m_threadedRotationPositions.resize(m_nThread);
    m_threadedRotationValues.resize(m_nThread);
    // Before any linear algebra runs: every worker is already one core.
    limitBlasToCallingThread();
}

Kordi::~Kordi() {
    if (!m_runComplete) return;
    try {
        const std::array<unsigned int, 3> counts = mapCounts();
        m_workflow.saveArgumentLog(m_workflow.m_odir.getValue() + "/log.txt", m_map.mGrid.mCellDim, counts.data(),
                                   m_positions);
    } catch (...) {
        // The log repeats the settings of a finished run; failing to write it
        // loses no result, and a destructor must not throw.
    }
}

void Kordi::prepareOutputDirectory() const {
    const std::string& odir = m_workflow.m_odir.getValue();
    std::error_code ec;
    std::filesystem::create_directories(odir, ec);
    if (ec) throw RunError("Error: could not create the output directory " + odir + ": " + ec.message());
    if (!std::filesystem::is_directory(odir, ec))
        throw RunError("Error: the output directory " + odir + " is not a directory");

    // Hours of search must not end in results that cannot be saved: a file
    // is created and removed now to find out.
    std::string probe = odir + "/.varnelo-write-test-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        throw RunError("Error: could not write into the output directory " + odir + ": " + std::strerror(errno));
    close(fd);
    unlink(probe.c_str());
}

std::array<unsigned int, 3> Kordi::mapCounts() const {
    return {{m_map.mGrid.nx, m_map.mGrid.ny, m_map.mGrid.nz}};
}

void Kordi::loadEdm() {
    m_log.printInfo(" Reading input EDM file ");
    const std::string& path = m_workflow.m_iedm.getValue();
    m_log.printInfo(" Input EDM file ", path);
    bool loaded = false;
    try {
        loaded = m_map.load(path);
    } catch (const std::runtime_error& e) {
        throw RunError(e.what());
    }
    // The map has reported what was wrong on standard error.
    if (!loaded) throw RunError("Error: could not load CCP4 density map file " + path);
    m_sigma = m_workflow.effectiveSigma(m_map.mGrid.mCellDim);
    m_mapValues = m_map.getValue();
    if (m_mapValues.empty()) throw RunError("Error: CCP4 density map file " + path + " holds no density values");
}

void Kordi::loadPdb() {
    m_log.printInfo(" Reading input PDB file ");
    const std::string& path = m_workflow.m_ipdb.getValue();
    m_log.printInfo(" Input PDB file ", path);
    loadFromPDB(path.c_str(), m_atoms, m_masses, m_atomId2CalphaId);
    m_totalMass = std::accumulate(m_masses.begin(), m_masses.end(), 0.0);
    m_log.printInfo(" Number of atoms ", static_cast<int>(m_atoms.size()), " ");
    m_log.printInfo(" Total mass ", m_totalMass, " ");
    m_positions = pdbAtoms2Positions(m_atoms);
}

void Kordi::buildHessian() {
    m_log.printInfo(" Constructing Hessian ");
    cAtomGrid grid;
    if (!grid.initPointer(m_atoms.data(), static_cast<int>(m_atoms.size()), nullptr, m_workflow.m_cutoff.getValue()))
        throw RunError("Error: could not search the neighbours of the elastic network within the cutoff " +
                       std::to_string(m_workflow.m_cutoff.getValue()));
    cPDBAtom::cNeighbourList pairs;
    grid.constructNeighbourList(m_atoms.data(), static_cast<int>(m_atoms.size()), &pairs);
    const NeighbourList<std::array<double, 3>> list(pairs);
    m_system = std::make_shared<System>(list, m_masses, m_workflow.m_stiffness.getValue(), &m_log);
}

void Kordi::performNMA() {
    m_log.printInfo(" Computing normal modes of the structure ");
    m_normalModes = std::make_shared<NormalModeEngine>(
        m_system, m_positions, m_masses, m_atomId2CalphaId, static_cast<unsigned int>(m_workflow.m_nmodes.getValue()),
        1.0 / (2.0 * NormalModeEngine::BOLTZMANN_CONSTANT), &m_log);
}

void Kordi::computeStructureEdm(cSequentialTimer& timer) {
    m_log.printInfo(" Constructing the grid of the EDM of the structure ");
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
    m_structureGrid = std::make_shared<cGrid>(box, counts.data());
    m_structureGrid->setCellDim(s);

    m_log.saveTimeInterval(timer.getTimeInterval());
}

void Kordi::zeroPadd() {
    m_log.printInfo(" Zero padding the grids and densities ");
    if (!m_structureGrid) throw std::logic_error("zeroPadd: the structure grid has not been placed");
    m_paddedStructureGrid = std::make_shared<cGrid>();
    cGrid::paddTwoGridsToPowerTwo(m_map.mGrid, *m_structureGrid, m_paddedMapGrid, *m_paddedStructureGrid, m_log,
                                  m_workflow.m_nopadding.getValue());
    ElectronDensity::zeroPadd(m_mapValues, m_map.mGrid, m_paddedMapGrid, m_paddedMapValues);
}

void Kordi::threadedZeroPadd(unsigned long i) {
    ElectronDensity::zeroPadd(m_mapValues, m_map.mGrid, m_paddedMapGrid, m_threadedPaddedMapValues.at(i));
}

std::vector<std::array<double, 3>> Kordi::getEulerAngles() {
    m_log.printInfo(" Loading the rotation angles ");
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

void Kordi::threadedSetEulerAngles(const std::array<double, 3>& angles, unsigned long i) {
    std::vector<double>& buffer = m_threadedPaddedMapValues.at(i);
    // The buffer is written through its data pointer, which is only safe at
    // the padded size that the slot's correlation object was built on.
    if (static_cast<std::int64_t>(buffer.size()) != m_paddedMapGrid.getTotalSize())
        throw std::logic_error("threadedSetEulerAngles: slot " + std::to_string(i) +
                               " holds no padded map buffer");
    m_threadedEulerAngles.at(i) = angles;
    ElectronDensity::rotateNonZeroPadded(m_mapValues, m_map.mGrid, angles, m_paddedMapGrid, buffer.data(),
                                         m_workflow.m_filtersigma.getValue(), m_threadedRotationPositions.at(i),
                                         m_threadedRotationValues.at(i));
}

void Kordi::initThreadedRefineTopConformations() {
    double mass = 0.0;
    const cMatrix33 inertia = getInertiaTensor(m_atoms, mass);
    const cVector3& s = m_map.mGrid.mCellDim;
    const double sqDx = s | s;
    const std::array<unsigned int, 3> counts = mapCounts();
    const double step = m_workflow.effectiveDangle(counts.data());
    const double halfStepSine = std::sin(step * M_PI / 360.0);
    double sqDAngle = (4.0 / mass) * halfStepSine * halfStepSine * (inertia.m00 + inertia.m11 + inertia.m22);
    m_log.printInfo(" sqDAngleNorm Original Norm", std::sqrt(sqDAngle));
    if (sqDx < sqDAngle) sqDAngle = sqDx;
    const double maxrmsd = m_workflow.m_maxrmsd.getValue();
    const double sqEta = maxrmsd * maxrmsd * m_totalMass;

    m_trustRegionRadius = std::sqrt(sqDx + sqDAngle + sqEta);
    m_trustRegionDx = std::sqrt(sqDx);
    m_trustRegionDAngle = std::sqrt(sqDAngle);
    m_trustRegionEta = std::sqrt(sqEta);

    m_log.printInfo(" Trust Region Norm", m_trustRegionRadius);
    m_log.printInfo(" sqDxNorm Norm", sqDx);
    m_log.printInfo(" sqDAngleNorm Norm", sqDAngle);
    m_log.printInfo(" sqEtaNorm Norm", sqEta);
    m_nonConvexCount = 0;
}

void Kordi::saveTopSolution(std::string name) {
    const std::string& odir = m_workflow.m_odir.getValue();
    const std::string path = odir + "/" + name + ".pdb";
    const std::string cause = writeSolutionModels(path);
    if (!cause.empty()) {
        m_log.printInfo("[ERROR] couldn't create the file ", path + ": " + cause);
        std::fflush(stdout);
        std::fprintf(stderr, "Error: could not write the solution file %s: %s\n", path.c_str(), cause.c_str());
        m_resultsLost = true;
        return;
    }
    if (!writePDB((odir + "/original.pdb").c_str(), m_atoms.data(), static_cast<int>(m_atoms.size()), nullptr))
        m_resultsLost = true;
    if (!m_map.save(odir + "/edm.map")) m_resultsLost = true;
}

std::string Kordi::writeSolutionModels(const std::string& path) const {
    if (!m_structureGrid) throw std::logic_error("saveTopSolution: the structure grid has not been placed");
    const cBBox& mapBox = m_map.mGrid.mBBox;
    const cVector3 centroid = getCenter(m_positions);
    const cVector3 gridShift = mapBox.mMin - m_structureGrid->mBBox.mMin;
    const cVector3 p0 = (mapBox.mMin + mapBox.mMax) * 0.5 - m_map.mGrid.mCellDim;

    const unsigned long n = getNSolutions();
    const std::size_t count = std::min<std::size_t>(n, SolutionFileWriter::MAX_MODELS);
    if (count < n) {
        std::fflush(stdout);
        std::fprintf(stderr, "Warning: %s holds the best %zu of %lu solutions: PDB model numbers end at %zu\n",
                     path.c_str(), count, n, SolutionFileWriter::MAX_MODELS);
    }
    std::vector<SolutionModel> models(count);
    for (std::size_t k = 0; k < count; ++k) {
        SolutionModel& model = models[k];
        const cVector3 gridTau = getConformationTau(k);
        const cVector3 tau = cVector3(gridTau.z, gridTau.y, gridTau.x) + gridShift;
        model.R = getConformationRotation(k);
        const std::shared_ptr<const cGrid> grid = getConformationGrid(k);
        if (!grid) throw std::logic_error("saveTopSolution: solution " + std::to_string(k) + " has no grid");
        model.tau = mapBox.getCorrectedTau(tau, model.R, *grid, centroid);
        model.score = getConformationScore(k);
        model.angles = getConformationAngle(k);
        model.flexScore = getConformationFlexScore(k);
        model.dTau = getConformationDTau(k);
        const arma::Col<double> dR = getConformationIRotation(k);
        model.dR = cVector3(dR(0), dR(1), dR(2));
        model.eta = getConformationEta(k);
        if (!model.eta.is_empty() && !m_normalModes)
            throw std::logic_error("saveTopSolution: mode amplitudes without normal modes");
    }
    const SolutionFileWriter writer(m_atoms, m_positions, p0, m_normalModes ? &m_normalModes->mModes : nullptr,
                                    m_nThread);
    return writer.write(path, models);
}
