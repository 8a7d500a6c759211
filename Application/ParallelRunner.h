#ifndef VARNELO_APPLICATION_PARALLELRUNNER_H
#define VARNELO_APPLICATION_PARALLELRUNNER_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Application/LibraryReserves.h"
#include "Application/Mutex.h"
#include "Application/RunError.h"

// Owns the workers of one parallel stage, numbered from 0, and their shared
// mutex.  The caller fills in each worker's fields, then calls run once.
// T derives from BaseThread and is constructed as T(index, mutex).
template <typename T>
class ParallelRunner {
public:
    explicit ParallelRunner(std::uint64_t nWorkers);
    ParallelRunner(const ParallelRunner&) = delete;
    ParallelRunner& operator=(const ParallelRunner&) = delete;

    std::size_t size() const { return m_workers.size(); }
    T& operator[](std::size_t i) { return *m_workers[i]; }

    // Starts every worker in index order, then joins, in index order, every
    // one that started; returns once all started workers have ended, entry i
    // true when worker i started and was joined.  The work of a stage is
    // complete only when every worker ran it, so after the joins a worker's
    // exception is rethrown (the lowest index first), and a worker that could
    // not be started or joined is reported as a RunError.
    std::vector<bool> run();

private:
    std::vector<std::unique_ptr<T>> m_workers;
    std::shared_ptr<Mutex> m_mutex;
};

template <typename T>
ParallelRunner<T>::ParallelRunner(std::uint64_t nWorkers) : m_mutex(std::make_shared<Mutex>()) {
    m_workers.reserve(nWorkers);
    for (std::uint64_t i = 0; i < nWorkers; ++i) m_workers.push_back(std::make_unique<T>(i, m_mutex));
}

template <typename T>
std::vector<bool> ParallelRunner<T>::run() {
    const std::size_t n = m_workers.size();
    std::vector<bool> started(n, false);
    std::vector<bool> done(n, false);
    for (std::size_t i = 0; i < n; ++i) started[i] = m_workers[i]->run();
    for (std::size_t i = 0; i < n; ++i)
        if (started[i]) done[i] = m_workers[i]->join();

    for (std::size_t i = 0; i < n; ++i)
        if (done[i] && m_workers[i]->getError()) std::rethrow_exception(m_workers[i]->getError());
    for (std::size_t i = 0; i < n; ++i) {
        if (!started[i]) {
            const int error = m_workers[i]->getStartError();
            // The system refuses a thread for want of memory for its stack as
            // it does for a limit on the threads.
            throw RunError("Error: could not start worker thread " + std::to_string(i) + " of " + std::to_string(n) +
                           (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) +
                           (error == EAGAIN ? " (too little memory for its stack, or too many threads)" +
                                                  blasPoolShortageNote()
                                            : ""));
        }
        if (!done[i])
            throw RunError("Error: could not join worker thread " + std::to_string(i) + " of " + std::to_string(n));
    }
    return done;
}

#endif
