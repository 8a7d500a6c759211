/*
 * Prints the residue numbers and one-letter codes of a segment.
 */
#include "PDB/cPDBSegment.h"

#include <cstdio>

void cPDBSegment::print() const {
    for (auto const& entry : mResidueCodes) std::printf("%d %c\n", entry.first, entry.second);
}
