#include "Application/Kordi.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "Application/BlasThreads.h"
#include "Application/CorrelationWindow.h"
#include "Application/RunError.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/fccf.h"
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
      m_windowOffset{{0, 0, 0}},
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
    if (m_workflow.m_nopadding.getValue()) {
        m_windowOffset = {{0, 0, 0}};
        cGrid::paddTwoGridsToPowerTwo(m_map.mGrid, *m_structureGrid, m_paddedMapGrid, *m_paddedStructureGrid, m_log,
                                      true);
    } else {
        const CorrelationWindow window(m_mapValues, m_map.mGrid, rotationSet(), m_workflow.m_filtersigma.getValue(),
                                       *m_structureGrid, m_nThread);
        m_windowOffset = window.getOffset();
        window.layOut(m_map.mGrid, *m_structureGrid, m_paddedMapGrid, *m_paddedStructureGrid);
        const std::array<unsigned int, 3>& counts = window.getCounts();
        m_log.printInfo(" Best grid size ", cVector3(counts[0], counts[1], counts[2]));
    }
    ElectronDensity::copyWindow(m_mapValues, m_map.mGrid, m_windowOffset, m_paddedMapGrid, m_paddedMapValues);
    m_threadedMapRotations.clear();
    for (std::uint64_t i = 0; i < m_nThread; ++i) m_threadedMapRotations.emplace_back(m_mapValues, m_map.mGrid);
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

void Kordi::threadedSetEulerAngles(const std::array<double, 3>& angles, unsigned long i) {
    std::vector<double>& buffer = m_threadedPaddedMapValues.at(i);
    // The buffer is written through its data pointer, which is only safe at
    // the padded size that the slot's correlation object was built on.
    if (static_cast<std::int64_t>(buffer.size()) != m_paddedMapGrid.getTotalSize())
        throw std::logic_error("threadedSetEulerAngles: slot " + std::to_string(i) +
                               " holds no padded map buffer");
    m_threadedEulerAngles.at(i) = angles;
    m_threadedMapRotations.at(i).turn(angles, m_workflow.m_filtersigma.getValue(), m_windowOffset, m_paddedMapGrid,
                                      buffer.data());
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
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w"), &std::fclose);
    bool written = file != nullptr;
    if (written) {
        written = writeSolutionModels(file.get());
        // Buffered data reaches the file only here, so a full disk may show
        // first at the close.
        if (std::fclose(file.release()) != 0) written = false;
    }
    if (!written) {
        m_log.printInfo("[ERROR] couldn't create the file ", path);
        m_resultsLost = true;
        return;
    }
    if (!writePDB((odir + "/original.pdb").c_str(), m_atoms.data(), static_cast<int>(m_atoms.size()), nullptr))
        m_resultsLost = true;
    if (!m_map.save(odir + "/edm.map")) m_resultsLost = true;
}

bool Kordi::writeSolutionModels(FILE* file) const {
    if (!m_structureGrid) throw std::logic_error("saveTopSolution: the structure grid has not been placed");
    const std::size_t nAtoms = m_atoms.size();
    const cBBox& mapBox = m_map.mGrid.mBBox;
    const cVector3 centroid = getCenter(m_positions);
    const cVector3& windowOrigin = m_paddedMapGrid.mBBox.mMin;
    const cVector3 gridShift = windowOrigin - m_structureGrid->mBBox.mMin;
    const cVector3 p0 = (mapBox.mMin + mapBox.mMax) * 0.5 - m_map.mGrid.mCellDim;

    // The matrices that turn rotation increments about p0 into atom
    // displacements depend on the atom alone, not on the solution.
    std::vector<cMatrix33> rotationDof(nAtoms);
    for (std::size_t a = 0; a < nAtoms; ++a) {
        const arma::Mat<double> B = fccf::getRotationDoffMatrix(m_positions[a], {{p0.x, p0.y, p0.z}});
        rotationDof[a] = cMatrix33(B(0, 0), B(0, 1), B(0, 2), B(1, 0), B(1, 1), B(1, 2), B(2, 0), B(2, 1), B(2, 2));
    }

    const unsigned long n = getNSolutions();
    for (unsigned long k = 0; k < n; ++k) {
        const cVector3 gridTau = getConformationTau(k);
        const cVector3 tau = cVector3(gridTau.z, gridTau.y, gridTau.x) + gridShift;
        const cMatrix33 R = getConformationRotation(k);
        const std::shared_ptr<const cGrid> grid = getConformationGrid(k);
        if (!grid) throw std::logic_error("saveTopSolution: solution " + std::to_string(k) + " has no grid");
        const cVector3 corrected = grid->unwrapTranslation(tau, centroid, windowOrigin);
        const std::array<double, 3> angles = getConformationAngle(k);
        const std::array<double, 3>& dTau = getConformationDTau(k);
        const arma::Col<double> dR = getConformationIRotation(k);
        const arma::Col<double> eta = getConformationEta(k);
        arma::Col<double> displacement;
        if (!eta.is_empty()) {
            if (!m_normalModes) throw std::logic_error("saveTopSolution: mode amplitudes without normal modes");
            displacement = m_normalModes->mModes * eta;
        }

        bool ok = std::fprintf(file, "MODEL        %zu     \n", static_cast<std::size_t>(k)) >= 0;
        ok = ok && std::fprintf(file, "REMARK   6 CCF score      : %f\n", getConformationScore(k)) >= 0;
        ok = ok && std::fprintf(file, "REMARK   7 CCF tau        : %f %f %f\n", corrected.x, corrected.y,
                                corrected.z) >= 0;
        ok = ok && std::fprintf(file, "REMARK   8 CCF R          : %f %f %f\n", angles[0], angles[1], angles[2]) >= 0;
        ok = ok && std::fprintf(file, "REMARK   9 CCF flex score : %f\n", getConformationFlexScore(k)) >= 0;
        ok = ok && std::fprintf(file, "REMARK  10 CCF dTau       : %f %f %f\n", dTau[0], dTau[1], dTau[2]) >= 0;
        ok = ok && std::fprintf(file, "REMARK  11 CCF dR         : %f %f %f\n", dR(0), dR(1), dR(2)) >= 0;
        ok = ok && std::fputs("REMARK  12 CCF eta        : ", file) >= 0;
        for (arma::uword m = 0; ok && m < eta.n_elem; ++m) ok = std::fprintf(file, "%f ", eta(m)) >= 0;
        ok = ok && std::fputs("\n", file) >= 0;
        if (!ok) return false;

        const cVector3 rotationIncrement(dR(0), dR(1), dR(2));
        const cVector3 translationIncrement(dTau[0], dTau[1], dTau[2]);
        for (std::size_t a = 0; a < nAtoms; ++a) {
            const cVector3 x(m_positions[a][0], m_positions[a][1], m_positions[a][2]);
            cVector3 increment = translationIncrement + rotationDof[a] * rotationIncrement;
            if (!eta.is_empty()) increment += cVector3(displacement(3 * a), displacement(3 * a + 1), displacement(3 * a + 2));
            cPDBAtom moved(m_atoms[a]);
            moved.mPosition = R * (x - p0 + corrected) + R * increment + p0;
            if (!writeLinePDB(file, &moved)) return false;
        }
        if (std::fputs("ENDMDL\n", file) < 0) return false;
    }
    return !std::ferror(file);
}
