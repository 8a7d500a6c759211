#ifndef VARNELO_MECHANICS_NETWORKFAULT_H
#define VARNELO_MECHANICS_NETWORKFAULT_H

#include <string>

// The single exit of the elastic network and of the normal modes: a
// structure that cannot give a network (an isolated atom, two atoms on one
// spot) or modes that cannot be computed leave the run nothing to go on
// with.  Writes "Error : " and the message on standard error, whatever the
// console log's quiet flag, and ends the process with status 1.
[[noreturn]] void stopOnNetworkFault(std::string const& message);

#endif
