#include "Application/Mutex.h"

#include <system_error>

Mutex::Mutex() {
    const int rc = pthread_mutex_init(&m_mutex, nullptr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "Error: could not create a mutex");
}

Mutex::~Mutex() { pthread_mutex_destroy(&m_mutex); }

void Mutex::lock() {
    // A default mutex fails only when used wrongly (locked twice by its
    // owner); going on without the lock would corrupt the shared state.
    const int rc = pthread_mutex_lock(&m_mutex);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "Error: could not lock a mutex");
}

void Mutex::unlock() { pthread_mutex_unlock(&m_mutex); }
