#include "Mechanics/NetworkFault.h"

#include <cstdio>
#include <cstdlib>

void stopOnNetworkFault(std::string const& message) {
    // The log writes through printf; flush it so that what it printed comes
    // before the error in a merged stream.
    std::fflush(stdout);
    std::fprintf(stderr, "Error : %s\n", message.c_str());
    std::exit(1);
}
