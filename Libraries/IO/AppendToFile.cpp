#include "IO/AppendToFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "IO/FileKind.h"

namespace {

std::string systemWords(int errorNumber) { return std::generic_category().message(errorNumber); }

// "nobody (uid 65534)", or "uid 65534" for a user the system cannot name.
std::string describeUser(uid_t uid) {
    const std::string number = "uid " + std::to_string(uid);
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return number;
    return std::string(found->pw_name) + " (" + number + ")";
}

}  // namespace

std::string whyLinkIsNotFollowed(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || info.st_uid == geteuid()) return "";
    return "a symbolic link owned by " + describeUser(info.st_uid) + ", not by the user running the program";
}

std::string appendToFile(const std::string& path, const std::string& text) {
    const std::string foreignLink = whyLinkIsNotFollowed(path);
    if (!foreignLink.empty()) return "it is " + foreignLink;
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
