#ifndef VARNELO_APPLICATION_STATICPARALLELFOREACH_H
#define VARNELO_APPLICATION_STATICPARALLELFOREACH_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "Application/BaseThread.h"
#include "Application/ParallelRunner.h"
#include "Application/ProgressBar.h"

// A worker of a static loop: it runs doStep on every index of its own
// contiguous block [first, end), in ascending order, counting each step in
// the loop's shared counter and progress bar under the shared mutex.  When a
// step of any worker fails, the others stop before their next step.
class StaticForEachThread : public BaseThread {
public:
    StaticForEachThread(unsigned long index, std::shared_ptr<Mutex> mutex);

    void setRange(unsigned long first, unsigned long end);
    // The loop's shared state; all three live as long as the loop.
    void setShared(ProgressBar* progress, std::uint64_t* steps, bool* stop);

protected:
    void runInternal() override;
    virtual void doStep(unsigned long k) = 0;

    unsigned long m_first = 0;
    unsigned long m_end = 0;
    ProgressBar* m_progress = nullptr;
    std::uint64_t* m_steps = nullptr;

private:
    bool* m_stop = nullptr;
};

// Runs doStep over the indices 0 .. count-1 on n workers, worker i taking
// the block [i chunk, min((i+1) chunk, count)) with chunk = ceil(count / n):
// one block per worker, so that each worker's slot sees its indices in order
// and the lock is taken only to count.  The caller gives every worker its
// context, then calls run() on getRunner().  The destructor ends the
// progress bar's line.
template <typename T>
class StaticParallelForEach {
public:
    // Throws std::invalid_argument for indices without any worker.
    StaticParallelForEach(std::uint64_t nWorkers, std::uint64_t count);
    virtual ~StaticParallelForEach();
    StaticParallelForEach(const StaticParallelForEach&) = delete;
    StaticParallelForEach& operator=(const StaticParallelForEach&) = delete;

    ParallelRunner<T>& getRunner() { return m_runner; }

private:
    ParallelRunner<T> m_runner;
    ProgressBar m_progress;
    std::uint64_t m_steps;
    bool m_stop;
};

template <typename T>
StaticParallelForEach<T>::StaticParallelForEach(std::uint64_t nWorkers, std::uint64_t count)
    : m_runner(nWorkers), m_progress(static_cast<int>(count)), m_steps(0), m_stop(false) {
    if (nWorkers == 0 && count > 0) throw std::invalid_argument("Error: a parallel loop needs at least one worker");
    if (nWorkers == 0) return;
    const std::uint64_t chunk =
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(count) / static_cast<double>(nWorkers)));
    for (std::uint64_t i = 0; i < nWorkers; ++i) {
        // Late workers get an empty block; the products stay far from
        // overflow since chunk * n is about count.
        const std::uint64_t first = std::min(i * chunk, count);
        const std::uint64_t end = std::min((i + 1) * chunk, count);
        m_runner[i].setRange(first, end);
        m_runner[i].setShared(&m_progress, &m_steps, &m_stop);
    }
}

template <typename T>
StaticParallelForEach<T>::~StaticParallelForEach() {
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

#endif
