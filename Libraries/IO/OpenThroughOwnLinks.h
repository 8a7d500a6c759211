#ifndef VARNELO_IO_OPENTHROUGHOWNLINKS_H
#define VARNELO_IO_OPENTHROUGHOWNLINKS_H

#include <sys/types.h>

#include <optional>
#include <string>

// A symbolic link that was not followed: its path as the walk reached it
// (the real directories that led to it, relative when the path opened was),
// its owner, and whether it is the path opened itself rather than a link
// among its directories or one that a followed link led to.
struct ForeignLink {
    std::string path;
    uid_t owner = 0;
    bool isThePathItself = false;
};

// What openThroughOwnLinks found: an open descriptor, which the caller
// closes; else the link that stood in the way; else the system's error
// number.
struct OwnLinksOpening {
    int descriptor = -1;
    std::optional<ForeignLink> foreignLink;
    int error = 0;
};

// Opens path as open(2) does with flags and mode (O_CLOEXEC always), but
// follows a symbolic link - among its directories, at its end, or anywhere
// a link leads - only when the user running or root owns it.  A link that
// another user planted in a directory they can write to therefore cannot
// make the caller open a file elsewhere.
//
// The names are looked up one at a time, each in the directory that the
// previous ones led to, held open, and a link is read from the very entry
// whose owner was checked: renaming something else over a name meanwhile
// changes nothing that was already looked at, and the last name is opened
// without following a link, so what the descriptor is open on is what the
// checked links led to.  A relative link target counts from the link's own
// directory; more than 40 links (a loop) fail with ELOOP.
OwnLinksOpening openThroughOwnLinks(const std::string& path, int flags, mode_t mode = 0);

#endif
