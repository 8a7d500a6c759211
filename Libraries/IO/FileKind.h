#ifndef VARNELO_IO_FILEKIND_H
#define VARNELO_IO_FILEKIND_H

#include <sys/stat.h>

#include <string>

// What a directory entry is, in the words of a message: "a directory", "a
// FIFO", "a socket", "a character device", "a block device", "a symbolic
// link", "a regular file".
std::string describeFileKind(mode_t mode);

// Why a result file cannot take the place of an entry of this mode, for the
// messages of a failed write: the system's "Is a directory", "it is a FIFO",
// ...; empty when it can, for a regular file or a symbolic link (the link
// itself is replaced, never the file it points to).
std::string whyResultsCannotReplace(mode_t mode);

// What stands under path that a result file may not take the place of: the
// empty text when nothing does or what does may be replaced; else its kind
// ("a directory", "a FIFO", ...).  A name that cannot be looked at for
// another reason than its absence is left to the writer, whose failure then
// gives the system's reason.
std::string kindThatResultsCannotReplace(const std::string& path);

#endif
