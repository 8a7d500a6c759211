#ifndef VARNELO_APPLICATION_MUTEX_H
#define VARNELO_APPLICATION_MUTEX_H

#include <pthread.h>

// One POSIX mutex with default attributes, shared by the workers of one
// parallel stage.  It has lock and unlock, so std::lock_guard<Mutex> holds it
// for a scope.
class Mutex {
public:
    // Throws std::system_error when the mutex cannot be initialised.
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

private:
    pthread_mutex_t m_mutex;
};

#endif
