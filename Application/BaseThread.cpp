#include "Application/BaseThread.h"

#include <utility>

BaseThread::BaseThread(unsigned long index, std::shared_ptr<Mutex> mutex)
    : m_mutex(std::move(mutex)), m_index(index), m_thread() {}

BaseThread::~BaseThread() {}

bool BaseThread::run() {
    m_error = nullptr;
    m_startError = pthread_create(&m_thread, nullptr, &BaseThread::runInternalFunction, this);
    return m_startError == 0;
}

bool BaseThread::join() { return pthread_join(m_thread, nullptr) == 0; }

void BaseThread::exit() { pthread_exit(nullptr); }

void* BaseThread::runInternalFunction(void* self) {
    BaseThread* thread = static_cast<BaseThread*>(self);
    try {
        thread->runInternal();
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        // pthread_exit unwinds the stack with a foreign exception, which
        // has no C++ object to keep (current_exception gives none) and must
        // go on to end the thread.
        if (!error) throw;
        thread->m_error = error;
    }
    return nullptr;
}
