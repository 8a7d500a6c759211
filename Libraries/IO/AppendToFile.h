#ifndef VARNELO_IO_APPENDTOFILE_H
#define VARNELO_IO_APPENDTOFILE_H

#include <string>

// Appends text to the regular file at path (created when absent) and puts it
// on the disk.  Returns the empty text, else the cause as the system words
// it ("Is a directory", "No space left on device"); what stands under path
// and is not a regular file (a FIFO, a device) is neither waited on nor
// written, the cause saying what it is.
//
// A symbolic link on the way to the file - under path, among its
// directories, or where a link leads - is followed only when the user
// running or root owns it (IO/OpenThroughOwnLinks), whatever is renamed
// over a name while the file is looked for: a user's own link, or chain of
// links, to a central file works, while one that someone else put into a
// directory they can write to cannot make the program append to a file
// elsewhere.  A dangling own link makes the file it points to.
std::string appendToFile(const std::string& path, const std::string& text);

// Why a link on the way to path is not followed for an append: "a symbolic
// link owned by nobody (uid 65534), not by the user running the program"
// when it is path itself, else "reached through sh/central.log, a symbolic
// link owned by ..." naming the link; empty when every link on the way may
// be followed.
std::string whyLinkIsNotFollowed(const std::string& path);

#endif
