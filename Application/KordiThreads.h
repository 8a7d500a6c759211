#ifndef VARNELO_APPLICATION_KORDITHREADS_H
#define VARNELO_APPLICATION_KORDITHREADS_H

#include <array>
#include <memory>

#include "Application/BaseThread.h"
#include "Application/DynamicParallelForEach.h"

class Kordi;

// The workers of the search driver's four parallel stages.  Worker i calls
// the driver's threaded operations for slot i only.  A worker whose driver
// was not set fails with std::logic_error (carried to the runner).

class KordiThread : public BaseThread {
public:
    KordiThread(unsigned long index, std::shared_ptr<Mutex> mutex);
    void setKordi(Kordi* kordi) { m_kordi = kordi; }

protected:
    Kordi& kordi() const;

    Kordi* m_kordi = nullptr;
};

// Copies the padded map into the worker's own buffer.
class KordiZeroPaddThread : public KordiThread {
public:
    using KordiThread::KordiThread;

protected:
    void runInternal() override;
};

// Prepares the worker's correlation object.
class KordiInitCrossCorrelationThread : public KordiThread {
public:
    using KordiThread::KordiThread;

protected:
    void runInternal() override;
};

// One rotation of the scan: turn the map into the worker's buffer,
// correlate, keep the best translations in the worker's set.  The scan hands
// rotations out one by one: their cost is uneven (the first rotations a set
// sees, and those near the answer, have many candidates to record), and
// fixed blocks left the workers idle for up to half of the scan.
class KordiRotationThread : public DynamicForEachThread {
public:
    KordiRotationThread(unsigned long index, std::shared_ptr<Mutex> mutex);
    // angles holds at least as many triples as the loop has indices.
    void setContext(Kordi* kordi, const std::array<double, 3>* angles);

protected:
    void doStep(unsigned long k) override;

private:
    const std::array<double, 3>* m_angles = nullptr;
    Kordi* m_kordi = nullptr;
};

// The refinement of solution k.
class KordiRefineConformationThread : public DynamicForEachThread {
public:
    KordiRefineConformationThread(unsigned long index, std::shared_ptr<Mutex> mutex);
    void setKordi(Kordi* kordi) { m_kordi = kordi; }

protected:
    void doStep(unsigned long k) override;

private:
    Kordi* m_kordi = nullptr;
};

#endif
