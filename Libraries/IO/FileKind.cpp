/*
 * Turns the type bits of a mode into words for messages; one shared test decides what results may
 * replace, for a mode already at hand or a path looked up here.
 */
#include "IO/FileKind.h"

#include <cerrno>
#include <system_error>

std::string describeFileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    // Reached by elimination, so a mode that no test above matches gets this name too.
    return "a regular file";
}

namespace {

bool resultsCanReplace(mode_t mode) { return S_ISREG(mode) || S_ISLNK(mode); }

}  // namespace

std::string whyResultsCannotReplace(mode_t mode) {
    if (resultsCanReplace(mode)) return "";
    if (S_ISDIR(mode)) return std::generic_category().message(EISDIR);
    return "it is " + describeFileKind(mode);
}

std::string kindThatResultsCannotReplace(const std::string& path) {
    struct stat info;
    // Not stat: a link to a directory must count as a replaceable link, not as "a directory".
    if (lstat(path.c_str(), &info) != 0) return "";
    if (resultsCanReplace(info.st_mode)) return "";
    return describeFileKind(info.st_mode);
}
