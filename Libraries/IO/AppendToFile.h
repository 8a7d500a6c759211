#ifndef VARNELO_IO_APPENDTOFILE_H
#define VARNELO_IO_APPENDTOFILE_H

#include <string>

// Appends text to the regular file at path (created when absent) and puts it
// on the disk.  Returns the empty text, else the cause as the system words
// it ("Is a directory", "No space left on device"); what stands under path
// and is not a regular file (a FIFO, a device) is neither waited on nor
// written, the cause saying what it is.
//
// A symbolic link under path is followed only when the user running owns it,
// as the kernel's protected-symlinks rule has it for shared directories: a
// user's own link to a central file works, while one that someone else put
// into a directory they can write to cannot make the program append to a
// file elsewhere.
std::string appendToFile(const std::string& path, const std::string& text);

// Why the link at path is not followed for an append: "a symbolic link owned
// by nobody (uid 65534), not by the user running the program"; empty when
// path is no link or the user running owns it.
std::string whyLinkIsNotFollowed(const std::string& path);

#endif
