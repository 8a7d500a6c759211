/*
 * Runs a scan in which each worker slot owns a map buffer, a correlation object bound to that
 * buffer's address, and a bounded set of best records. The calls build on each other: initThreaded
 * sizes the slots, the buffers are filled to the grid's size, initCrossCorrelation binds objects
 * to them, and threadedInitCrossCorrelation gives those objects their patterns. Each rotation is
 * then correlated and harvested before the slot's buffer takes the next map. Merging ends the scan
 * by destroying the objects, after which clustering, refinement and the getters work on
 * m_solutions alone.
 */
#include "Application/KordiZarvine.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>

#include "Application/ConformationCluster.h"
#include "CrossCorrelation/CrossCorrelationOracle.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/ThirdOrderCrossCorrelation.h"
#include "NMAEngine/NormalModeEngine.h"
#include "Optimization/TrustRegionSolver.h"

namespace {

// The sharpness of the soft maximum that the multistep search maximises,
// for a map whose largest absolute value is 1.  The soft maximum smooths
// the scores over a width of 1/sharpness, so the sharpness of a run is this
// one divided by its map's scale: in any unit, the same translations share
// the weight, and the search moves the structure the same way.
constexpr double kSoftMaximumSharpness = 10000.0;

}  // namespace

KordiZarvine::KordiZarvine(int argc, char** argv, int width) : Kordi(argc, argv, width) {}

// The correlation objects destroy their FFT plans, which the driver does on
// the main thread, where it is destroyed.
KordiZarvine::~KordiZarvine() = default;

// Only the container of the chosen search gets slots; the other stays empty, and slotCorrelation
// chooses between them by the same switch. The map buffers start empty and must be filled before
// initCrossCorrelation, while the sets are appended, so one call gives one set per slot.
void KordiZarvine::initThreaded() {
    const std::size_t n = getNThread();
    m_threadedEulerAngles.assign(n, {{0.0, 0.0, 0.0}});
    if (m_workflow.m_multistep.getValue())
        m_local_ccf.assign(n, nullptr);
    else
        m_threadedCcf.resize(n);
    m_threadedPaddedMapValues.assign(n, {});
    const std::size_t capacity = static_cast<std::size_t>(m_workflow.solutionCapacity());
    for (std::size_t i = 0; i < n; ++i) m_threadedTopConformations.emplace_back(capacity);
}

unsigned long KordiZarvine::getNSolutions() const {
    const unsigned long capacity = static_cast<unsigned long>(m_workflow.solutionCapacity());
    return std::min<unsigned long>(m_solutions.size(), capacity);
}

unsigned long KordiZarvine::getNClusteres() const {
    const unsigned long nclusters = static_cast<unsigned long>(m_workflow.m_nclusters.getValue());
    return std::min<unsigned long>(nclusters, m_solutions.size());
}

void KordiZarvine::initCrossCorrelation(bool threaded) {
    m_log.printInfo(" Initializing the Cross Correlation function ");
    if (!m_paddedStructureGrid || !m_normalModes)
        throw std::logic_error("initCrossCorrelation: the grids and the normal modes must be in place");
    const std::shared_ptr<const cGrid> grid = m_paddedStructureGrid;
    const std::shared_ptr<const NormalModeEngine> modes = m_normalModes;

    const double threshold = candidateThreshold();
    // A map with scale 0.5 gets sharpness 20000: its scores are half as large, so the product of
    // sharpness and score is unchanged.
    const double sharpness = kSoftMaximumSharpness / mapScale();
    if (!threaded) {
        m_ccf = std::make_unique<ThirdOrderCrossCorrelation>(m_paddedMapValues.data(), grid, m_positions, m_sigma,
                                                             modes, true);
        m_ccf->setCandidateThreshold(threshold);
        return;
    }
    const bool multistep = m_workflow.m_multistep.getValue();
    for (std::size_t i = 0; i < m_threadedPaddedMapValues.size(); ++i) {
        // The objects keep the buffer's address for the whole scan.
        std::vector<double>& buffer = m_threadedPaddedMapValues[i];
        // A buffer still empty from initThreaded fails here, before an object can take its
        // address. Resizing a buffer after this point could move its values and leave the object
        // with a dangling pointer.
        if (static_cast<std::int64_t>(buffer.size()) != grid->getTotalSize())
            throw std::logic_error("initCrossCorrelation: slot " + std::to_string(i) +
                                   " holds no padded map buffer");
        if (multistep) {
            m_local_ccf.at(i) = std::make_shared<CrossCorrelationOracle>(buffer.data(), grid, m_positions, m_sigma,
                                                                         modes, sharpness, false);
            // This must come before slotCorrelation(i) below, which asks the objective for its
            // third-order object and throws if it gets null.
            m_local_ccf[i]->initAsThirdOrder();
        } else {
            m_threadedCcf.at(i) =
                std::make_unique<ThirdOrderCrossCorrelation>(buffer.data(), grid, m_positions, m_sigma, modes, false);
        }
        slotCorrelation(i).setCandidateThreshold(threshold);
    }
}

// An index out of range and an empty slot both leave the pointer null, so one check covers them.
// The reference is good until mergeConformationOpt destroys the objects.
ThirdOrderCrossCorrelation& KordiZarvine::slotCorrelation(unsigned long i) const {
    ThirdOrderCrossCorrelation* ccf = nullptr;
    if (m_workflow.m_multistep.getValue()) {
        if (i < m_local_ccf.size() && m_local_ccf[i]) ccf = m_local_ccf[i]->getThirdOrderCCF();
    } else if (i < m_threadedCcf.size()) {
        ccf = m_threadedCcf[i].get();
    }
    if (ccf == nullptr) throw std::logic_error("slot " + std::to_string(i) + " holds no correlation object");
    return *ccf;
}

const std::shared_ptr<CrossCorrelationOracle>& KordiZarvine::slotOracle(unsigned long i) const {
    if (i >= m_local_ccf.size() || !m_local_ccf[i])
        throw std::domain_error("m_local_ccf[" + std::to_string(i) + "] is null");
    return m_local_ccf[i];
}

void KordiZarvine::prepareSharedPatterns(const cVector3& centre) {
    // The lock is held through the whole evaluation, so a worker arriving meanwhile blocks here
    // and then finds either the finished patterns or the stored error. Released earlier, it would
    // let a second worker evaluate on slot 0's object at the same time.
    std::lock_guard<std::mutex> lock(m_patternMutex);
    if (m_patternError) std::rethrow_exception(m_patternError);
    if (m_patternsReady) return;
    try {
        ThirdOrderCrossCorrelation& first = slotCorrelation(0);
        first.setRotationCenter(centre);
        // The other workers wait for these patterns, so their cores help.
        first.setPatternThreads(static_cast<unsigned int>(m_nThread));
        first.initPatternEdm();
        // Back to one thread, because during the scan the slots work side by side and slot 0 has
        // no idle cores to borrow.
        first.setPatternThreads(1);
        // Set only after the evaluation has succeeded, so that a failure cannot pass for finished
        // patterns.
        m_patternsReady = true;
    } catch (...) {
        m_patternError = std::current_exception();
        throw;
    }
}

void KordiZarvine::threadedInitCrossCorrelation(unsigned long i) {
    const cBBox& box = m_map.mGrid.mBBox;
    // The midpoint of the box: corners (-10, 0, 4) and (30, 20, 8) give (10, 10, 6).
    const cVector3 centre = (box.mMin + box.mMax) * 0.5;
    if (m_workflow.m_multistep.getValue()) {
        CrossCorrelationOracle& oracle = *slotOracle(i);
        oracle.setRotationCenter(centre);
        oracle.initPatternEdm();
        if (i == 0) writeSimulatedDensity();
        return;
    }
    ThirdOrderCrossCorrelation& ccf = slotCorrelation(i);
    prepareSharedPatterns(centre);
    // Slot 0 was centred and given its patterns inside prepareSharedPatterns, whichever worker ran
    // it, so it leaves before the adoption, which would be from itself.
    if (i == 0) {
        writeSimulatedDensity();
        return;
    }
    ccf.setRotationCenter(centre);
    ccf.adoptPatterns(slotCorrelation(0));
}

void KordiZarvine::writeSimulatedDensity() {
    // The density at the structure grid's lattice points, from its first one
    // on, written at the map's points from its first one on.  It is 0 beyond
    // the structure grid, which holds every atom's reach, so only that grid
    // is evaluated, whatever the size of the map's box.
    const auto structureGrid = std::make_shared<const cGrid>(*m_structureGrid);
    const ElectronDensity model(m_positions.data(), m_sigma, m_positions.size(), structureGrid, *m_normalModes,
                                m_modeAmplitudes, ElectronDensity::EPSILON);
    std::vector<double> values(static_cast<std::size_t>(structureGrid->getTotalSize()));
    model.eval(values);
    // Saving goes through a copy because other workers may be reading m_map's box at this moment.
    cDensityMapCCP4 density(m_map);
    if (!density.saveBlock(openResultFile(SIMULATED_DENSITY_NAME), {{0, 0, 0}},
                           {{structureGrid->nx, structureGrid->ny, structureGrid->nz}}, values))
        stopWithoutResults();
}

void KordiZarvine::initOffGridDof(unsigned long i) {
    const std::shared_ptr<CrossCorrelationOracle>& oracle = slotOracle(i);
    ThirdOrderCrossCorrelation& ccf = slotCorrelation(i);
    // The objective reads the slot's buffer, so the rotated map must already be there. The result
    // x is in the solver's scaled variables; getOffGridDof turns it into the translation, rotation
    // and mode amplitudes that the correlation takes.
    const arma::Col<double> x = minimiseOffGrid<TrustRegionSolver>(oracle);
    const auto [translation, rotation, amplitudes] = oracle->getOffGridDof(x);
    ccf.setOffGridDof(translation, rotation, amplitudes);
}

void KordiZarvine::threadedComputeCrossCorrelation(unsigned long i) {
    // The move comes before execute, which must correlate the structure in its moved position; the
    // grid search skips it.
    if (m_workflow.m_multistep.getValue()) initOffGridDof(i);
    slotCorrelation(i).execute();
}

void KordiZarvine::threadedGetTopConformationsOpt(unsigned long i) {
    const std::array<double, 3>& angles = m_threadedEulerAngles.at(i);
    LimitedSizeSet<ZarvineFlexibleFitConformation>& set = m_threadedTopConformations.at(i);
    slotCorrelation(i).addConformations(set, angles[0], angles[1], angles[2],
                                        m_admissionFloor.load(std::memory_order_relaxed));
    // A set with room left gives no bound, since fewer records than the merge keeps are known to
    // reach its worst score. The test for empty also protects rbegin below when the capacity is 0.
    if (set.mSet.empty() || set.mSet.size() < set.mCapacity) return;
    const double worst = set.mSet.rbegin()->mScore;
    double floor = m_admissionFloor.load(std::memory_order_relaxed);
    // Raises the floor to the maximum of both values. A failed exchange reloads floor, so the loop
    // ends once another slot has set one at least as high: with worst scores 5 and 6 from two full
    // sets, the floor ends at 6 in either order. Relaxed order is enough, as a stale, lower floor
    // only admits more points and cannot change the merged result.
    while (floor < worst && !m_admissionFloor.compare_exchange_weak(floor, worst, std::memory_order_relaxed)) {
    }
}

void KordiZarvine::computeCrossCorrelation() {
    if (!m_ccf) throw std::logic_error("computeCrossCorrelation: no correlation object");
    m_ccf->execute(m_log);
}

void KordiZarvine::mergeConformationOpt() {
    m_log.printInfo(" Releasing local ccf memory ");
    m_threadedEulerAngles.clear();
    for (const std::shared_ptr<CrossCorrelationOracle>& oracle : m_local_ccf)
        if (oracle) oracle->clearMemory();
    m_threadedCcf.clear();
    m_ccf.reset();
    m_local_ccf.clear();
    // Buffers of small grids come from the workers' heaps, which keep them
    // resident once freed: handed back, they do not add to the solutions'
    // memory.
    malloc_trim(0);

    m_log.printInfo((" Merging " + std::to_string(getNThread()) + " local conformations").c_str());
    if (m_threadedTopConformations.empty()) {
        m_solutions.clear();
        return;
    }
    // Slot 0's own set receives the others, which saves building a further one, and the loop
    // starts at slot 1. With capacity 2, sets scoring {9, 5} and {8, 7} merge to {9, 8}.
    LimitedSizeSet<ZarvineFlexibleFitConformation>& merged = m_threadedTopConformations[0];
    for (std::size_t s = 1; s < m_threadedTopConformations.size(); ++s)
        for (const ZarvineFlexibleFitConformation& conf : m_threadedTopConformations[s].mSet) merged.add(conf);
    // A copy: the slots' sets stay allocated beside the solutions, which the memory estimate
    // counts as one set more than there are threads.
    m_solutions = merged.toStdVector();
}

void KordiZarvine::clusterSolutions() {
    m_log.printInfo(" Clustering the Solutions ");
    if (!m_structureGrid) throw std::logic_error("clusterSolutions: the structure grid has not been placed");
    const double threshold = m_workflow.effectiveClusterThreshold(m_positions);
    ConformationCluster<ZarvineFlexibleFitConformation> cluster(m_positions, m_paddedMapGrid, m_map.mGrid.mBBox,
                                                                *m_structureGrid, threshold);
    const unsigned long nclusters = static_cast<unsigned long>(m_workflow.m_nclusters.getValue());
    // Records go in best first, the order the merge left. The members then replace the list, so an
    // index k taken before clustering may name another record afterwards.
    for (const ZarvineFlexibleFitConformation& conf : m_solutions) cluster.insertToMap(conf, nclusters);
    m_solutions = cluster.getMembers();
}

void KordiZarvine::refineTopConformation(unsigned long, unsigned long k) {
    // The step needs only the record itself, so the slot index goes unused. Workers may refine
    // different k at once because the list is not resized here; two must not share one k.
    if (!m_solutions.at(k).solveConvexSubProblem(m_trustRegion)) ++m_nonConvexCount;
}

cVector3 KordiZarvine::getConformationTau(unsigned long k) const { return m_solutions.at(k).getTau(); }

std::array<double, 3> KordiZarvine::getConformationAngle(unsigned long k) const {
    const ZarvineFlexibleFitConformation& c = m_solutions.at(k);
    // Gamma comes first, the reverse of the order that rotationXYZ takes in
    // getConformationRotation: alpha 10, beta 20, gamma 30 are returned as {30, 20, 10}.
    return {{c.mGamma, c.mBeta, c.mAlpha}};
}

const std::array<double, 3>& KordiZarvine::getConformationDTau(unsigned long k) const {
    // Refers into the record itself, so it must not be held across a merge or clustering, which
    // replace the records.
    return m_solutions.at(k).mDTau;
}

cMatrix33 KordiZarvine::getConformationRotation(unsigned long k) const {
    const ZarvineFlexibleFitConformation& c = m_solutions.at(k);
    cMatrix33 R;
    R.rotationXYZ(c.mAlpha, c.mBeta, c.mGamma);
    return R;
}

arma::Col<double> KordiZarvine::getConformationIRotation(unsigned long k) const {
    const ZarvineFlexibleFitConformation& c = m_solutions.at(k);
    // The order here is alpha, beta, gamma, unlike getConformationAngle, so the two results cannot
    // be added entry by entry.
    return arma::Col<double>{c.mDAlpha, c.mDBeta, c.mDGamma};
}

std::shared_ptr<const cGrid> KordiZarvine::getConformationGrid(unsigned long k) const {
    // The caller shares ownership, so the grid outlives the record if the solutions are replaced.
    return m_solutions.at(k).mGrid;
}

arma::Col<double> KordiZarvine::getConformationEta(unsigned long k) const { return m_solutions.at(k).mEta; }

double KordiZarvine::getConformationScore(unsigned long k) const { return m_solutions.at(k).mScore; }

double KordiZarvine::getConformationFlexScore(unsigned long k) const { return m_solutions.at(k).mFlexScore; }
