#ifndef VARNELO_APPLICATION_BASETHREAD_H
#define VARNELO_APPLICATION_BASETHREAD_H

#include <pthread.h>

#include <exception>
#include <memory>

#include "Application/Mutex.h"

// A worker thread with an index: worker i of a stage writes only slot i of
// the driver's per-thread data.  The workers of one stage share one mutex.
//
// An exception that escapes runInternal does not end the process: it is
// kept with the worker (getError) and the thread ends normally, so that the
// thread that started it can rethrow it after joining.
class BaseThread {
public:
    BaseThread(unsigned long index, std::shared_ptr<Mutex> mutex);
    virtual ~BaseThread();
    BaseThread(const BaseThread&) = delete;
    BaseThread& operator=(const BaseThread&) = delete;

    // Starts the thread, which calls runInternal; false when the thread could
    // not be created (getStartError then holds the system's error number).
    bool run();
    // Waits for the thread; false when the wait failed.  The thread's
    // result is not read.
    bool join();
    // Ends the calling thread.
    static void exit();

    unsigned long getIndex() const { return m_index; }
    int getStartError() const { return m_startError; }
    // The exception that ended runInternal in the last run, if any.
    std::exception_ptr getError() const { return m_error; }

protected:
    virtual void runInternal() = 0;

    std::shared_ptr<Mutex> m_mutex;
    unsigned long m_index;
    pthread_t m_thread;

private:
    static void* runInternalFunction(void* self);

    int m_startError = 0;
    std::exception_ptr m_error;
};

#endif
