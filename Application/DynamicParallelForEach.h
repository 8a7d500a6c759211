#ifndef VARNELO_APPLICATION_DYNAMICPARALLELFOREACH_H
#define VARNELO_APPLICATION_DYNAMICPARALLELFOREACH_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Application/BaseThread.h"
#include "Application/ParallelRunner.h"
#include "Application/ProgressBar.h"

// A worker of a dynamic loop: it takes task indices one at a time from the
// back of the loop's shared pool, under the shared mutex, and runs doStep on
// each until the pool is empty.  When a step of any worker fails, the pool
// is emptied so that the others stop before their next task.
class DynamicForEachThread : public BaseThread {
public:
    DynamicForEachThread(unsigned long index, std::shared_ptr<Mutex> mutex);

    void setTaskPool(std::vector<unsigned long>* pool);
    void setProgress(ProgressBar* progress);

protected:
    void runInternal() override;
    virtual void doStep(unsigned long k) = 0;

    std::vector<unsigned long>* m_pool = nullptr;
    ProgressBar* m_progress = nullptr;
};

// Runs doStep over the indices 0 .. count-1 on n workers that take them one
// by one, in ascending order, whichever worker is free: tasks of uneven cost
// spread evenly.  The caller gives every worker its driver, then calls run()
// on getRunner().  The destructor ends the progress bar's line.
template <typename T>
class DynamicParallelForEach {
public:
    // Throws std::invalid_argument for tasks without any worker.
    DynamicParallelForEach(std::uint64_t nWorkers, std::uint64_t count);
    virtual ~DynamicParallelForEach();
    DynamicParallelForEach(const DynamicParallelForEach&) = delete;
    DynamicParallelForEach& operator=(const DynamicParallelForEach&) = delete;

    ParallelRunner<T>& getRunner() { return m_runner; }

private:
    ParallelRunner<T> m_runner;
    std::vector<unsigned long> m_pool;
    ProgressBar m_progress;
};

template <typename T>
DynamicParallelForEach<T>::DynamicParallelForEach(std::uint64_t nWorkers, std::uint64_t count)
    : m_runner(nWorkers), m_progress(static_cast<int>(count)) {
    if (nWorkers == 0 && count > 0) throw std::invalid_argument("Error: a parallel loop needs at least one worker");
    // Stored from count-1 down to 0, so that taking from the back hands out
    // 0, 1, 2 ...
    m_pool.reserve(count);
    for (std::uint64_t k = count; k > 0; --k) m_pool.push_back(k - 1);
    for (std::uint64_t i = 0; i < nWorkers; ++i) {
        m_runner[i].setTaskPool(&m_pool);
        m_runner[i].setProgress(&m_progress);
    }
}

template <typename T>
DynamicParallelForEach<T>::~DynamicParallelForEach() {
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

#endif
