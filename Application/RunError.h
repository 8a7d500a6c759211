#ifndef VARNELO_APPLICATION_RUNERROR_H
#define VARNELO_APPLICATION_RUNERROR_H

#include <stdexcept>
#include <string>

// A problem that ends the run: unusable input, an output directory that
// cannot be written, a worker thread that could not be started.  The stages
// throw it instead of ending the process, so that the entry point can print
// the message on standard error, skip every later stage and the run log, and
// end with status 1.
class RunError : public std::runtime_error {
public:
    explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

#endif
