#ifndef VARNELO_CROSSCORRELATION_PARALLELFOR_H
#define VARNELO_CROSSCORRELATION_PARALLELFOR_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// work(i) for every i below count, on up to threads threads (the caller's
// among them) that take the indices one by one.  For the work that the other
// workers of a run wait for, so that their cores help; a count of 0 or 1
// runs everything on the caller's thread.  The first failure is thrown again
// once every thread has stopped; threads the system will not start leave
// their share to the others.  The program's parallel loops (ParallelRunner
// and its kin) live above the libraries, give every worker a slot of its own
// and refuse to run short of threads; this loop serves work inside a
// library, where any thread may take any index.
template <typename Work>
void parallelFor(std::size_t count, unsigned int threads, Work const& work) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto run = [&]() {
        try {
            for (std::size_t i = next++; i < count; i = next++) work(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureLock);
            if (!failure) failure = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t helperCount = std::min<std::size_t>(threads, count);
    helpers.reserve(helperCount);
    for (std::size_t t = 1; t < helperCount; ++t) {
        try {
            helpers.emplace_back(run);
        } catch (std::system_error const&) {
            break;
        }
    }
    run();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

#endif
