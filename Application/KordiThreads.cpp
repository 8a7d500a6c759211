/*
 * Bodies of the driver's worker threads: they hold no results themselves but pass their slot
 * number, and in the loop workers the loop index, to the driver.
 */
#include "Application/KordiThreads.h"

#include <stdexcept>
#include <utility>

#include "Application/Kordi.h"

namespace {

Kordi& requireKordi(Kordi* kordi) {
    if (kordi == nullptr) throw std::logic_error("driver worker run without its driver");
    return *kordi;
}

}  // namespace

KordiThread::KordiThread(unsigned long index, std::shared_ptr<Mutex> mutex) : BaseThread(index, std::move(mutex)) {}

Kordi& KordiThread::kordi() const { return requireKordi(m_kordi); }

void KordiZeroPaddThread::runInternal() { kordi().threadedZeroPadd(m_index); }

void KordiInitCrossCorrelationThread::runInternal() { kordi().threadedInitCrossCorrelation(m_index); }

KordiRotationThread::KordiRotationThread(unsigned long index, std::shared_ptr<Mutex> mutex)
    : DynamicForEachThread(index, std::move(mutex)) {}

// Keeps the bare pointer, not a copy, so the angle array must outlive the loop.
void KordiRotationThread::setContext(Kordi* kordi, const std::array<double, 3>* angles) {
    m_kordi = kordi;
    m_angles = angles;
}

void KordiRotationThread::doStep(unsigned long k) {
    Kordi& driver = requireKordi(m_kordi);
    if (m_angles == nullptr) throw std::logic_error("rotation worker run without its angles");
    // k is both array index and rotation number: step 7 turns by m_angles[7] as rotation 7. The
    // array must therefore keep the order of the scan's set, or the turn would interpolate the
    // wrong points.
    driver.threadedSetEulerAngles(m_angles[k], m_index, k);
    driver.threadedComputeCrossCorrelation(m_index);
    driver.threadedGetTopConformationsOpt(m_index);
}

KordiRefineConformationThread::KordiRefineConformationThread(unsigned long index, std::shared_ptr<Mutex> mutex)
    : DynamicForEachThread(index, std::move(mutex)) {}

// Slot first, then solution: both are unsigned long, so swapped arguments would still compile.
void KordiRefineConformationThread::doStep(unsigned long k) { requireKordi(m_kordi).refineTopConformation(m_index, k); }
