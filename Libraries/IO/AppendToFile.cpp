#include "IO/AppendToFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "IO/FileKind.h"

namespace {

std::string systemWords(int errorNumber) { return std::generic_category().message(errorNumber); }

}  // namespace

std::string appendToFile(const std::string& path, const std::string& text) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return "it is " + describeFileKind(info.st_mode);
    // Not waiting for the reader of a FIFO that took the name meanwhile: it
    // is refused below.
    const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) return systemWords(errno);
    std::string cause;
    if (fstat(descriptor, &info) != 0)
        cause = systemWords(errno);
    else if (!S_ISREG(info.st_mode))
        cause = "it is " + describeFileKind(info.st_mode);
    for (std::size_t done = 0; cause.empty() && done < text.size();) {
        const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
        if (written < 0 && errno != EINTR) cause = systemWords(errno);
        if (written > 0) done += static_cast<std::size_t>(written);
    }
    if (cause.empty() && fdatasync(descriptor) != 0 && errno != EINVAL) cause = systemWords(errno);
    if (close(descriptor) != 0 && cause.empty()) cause = systemWords(errno);
    return cause;
}
