#ifndef VARNELO_IO_APPENDTOFILE_H
#define VARNELO_IO_APPENDTOFILE_H

#include <string>

// Appends text to the regular file at path (created when absent; a symbolic
// link is followed) and puts it on the disk.  Returns the empty text, else
// the cause as the system words it ("Is a directory", "No space left on
// device"); what stands under path and is not a regular file (a FIFO, a
// device) is neither waited on nor written, the cause saying what it is.
std::string appendToFile(const std::string& path, const std::string& text);

#endif
