#include "Application/DynamicParallelForEach.h"

#include <mutex>
#include <utility>

DynamicForEachThread::DynamicForEachThread(unsigned long index, std::shared_ptr<Mutex> mutex)
    : BaseThread(index, std::move(mutex)) {}

void DynamicForEachThread::setTaskPool(std::vector<unsigned long>* pool) { m_pool = pool; }

void DynamicForEachThread::setProgress(ProgressBar* progress) { m_progress = progress; }

void DynamicForEachThread::runInternal() {
    if (m_pool == nullptr) return;
    for (;;) {
        unsigned long task = 0;
        bool found = false;
        {
            std::lock_guard<Mutex> lock(*m_mutex);
            if (!m_pool->empty()) {
                task = m_pool->back();
                m_pool->pop_back();
                found = true;
                // Taking the last task draws the full bar, so an empty pool
                // has nothing left to draw (and a pool emptied by a failure
                // shows no false completion).
                if (m_progress != nullptr) {
                    const std::uint64_t total = static_cast<std::uint64_t>(m_progress->getTotal());
                    m_progress->update(total - m_pool->size());
                }
            }
        }
        if (!found) return;
        try {
            doStep(task);
        } catch (...) {
            std::lock_guard<Mutex> lock(*m_mutex);
            m_pool->clear();
            throw;
        }
    }
}
