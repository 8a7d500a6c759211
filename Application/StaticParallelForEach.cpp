/*
 * Counts each step under the shared lock, then runs it with the lock released, so workers overlap
 * and the bar shows steps begun, not finished. Both setters belong before the thread starts.
 */
#include "Application/StaticParallelForEach.h"

#include <mutex>
#include <utility>

StaticForEachThread::StaticForEachThread(unsigned long index, std::shared_ptr<Mutex> mutex)
    : BaseThread(index, std::move(mutex)) {}

void StaticForEachThread::setRange(unsigned long first, unsigned long end) {
    m_first = first;
    m_end = end;
}

void StaticForEachThread::setShared(ProgressBar* progress, std::uint64_t* steps, bool* stop) {
    m_progress = progress;
    m_steps = steps;
    m_stop = stop;
}

void StaticForEachThread::runInternal() {
    // A worker with an empty block leaves before the check, so it needs no shared state.
    if (m_first >= m_end) return;
    if (m_progress == nullptr || m_steps == nullptr || m_stop == nullptr)
        throw std::logic_error("StaticForEachThread: worker run outside a loop");
    for (unsigned long k = m_first; k < m_end; ++k) {
        {
            std::lock_guard<Mutex> lock(*m_mutex);
            if (*m_stop) return;
            ++*m_steps;
            m_progress->update(*m_steps);
        }
        try {
            doStep(k);
        } catch (...) {
            // The counting lock was released before doStep, so taking it again here does not
            // deadlock.
            std::lock_guard<Mutex> lock(*m_mutex);
            *m_stop = true;
            throw;
        }
    }
}
