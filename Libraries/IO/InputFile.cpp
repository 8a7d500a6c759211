#include "IO/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string inputFileProblem(const std::string& path) {
    // Opened without waiting, so that a pipe without a writer is told
    // rather than waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat status {};
    std::string problem;
    if (fstat(fd, &status) != 0)
        problem = std::strerror(errno);
    else if (S_ISDIR(status.st_mode))
        problem = std::strerror(EISDIR);
    else if (!S_ISREG(status.st_mode))
        problem = "not a regular file";
    close(fd);
    return problem;
}
