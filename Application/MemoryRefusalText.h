#ifndef VARNELO_APPLICATION_MEMORYREFUSALTEXT_H
#define VARNELO_APPLICATION_MEMORYREFUSALTEXT_H

#include <string>

#include "Application/MemoryVerdict.h"

// The words of a memory refusal that MemoryVerdict decided.

// "Error: this run would need about 1.2 GiB of address space, more than the
// 800 MiB of this process's memory limit (ulimit -v, on address space)".
std::string refusalOpening(const MemoryRefusal& refusal, const MemoryBudget& budget);

// What follows the opening: the parts of the stage, which add up to the need
// stated, then the changes with which the run would fit ("it would fit with
// --nthread 1 and --nsolutions 20"), or where no option makes it fit, what
// else to change.
std::string refusalBreakdown(const MemoryRefusal& refusal, const MemoryBudget& budget);

#endif
