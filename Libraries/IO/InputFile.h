#ifndef VARNELO_IO_INPUTFILE_H
#define VARNELO_IO_INPUTFILE_H

#include <string>

// Why the file at path cannot be read as an input file, in the system's
// words ("No such file or directory", "Permission denied", "Too many levels
// of symbolic links", "Is a directory"), or "" when it is a regular file that
// opens for reading.  Pipes and devices are "not a regular file": a pipe
// without a writer would hold the run for ever, and neither has a size to
// read up to.
std::string inputFileProblem(const std::string& path);

#endif
