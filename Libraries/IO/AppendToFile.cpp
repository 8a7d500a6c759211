#include "IO/AppendToFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "IO/FileKind.h"
#include "IO/OpenThroughOwnLinks.h"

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

// "a symbolic link owned by nobody (uid 65534), not by the user running the
// program", after "reached through sh/central.log, " for a link other than
// the path itself.
std::string describeForeignLink(const ForeignLink& link) {
    const std::string owned =
        "a symbolic link owned by " + describeUser(link.owner) + ", not by the user running the program";
    return link.isThePathItself ? owned : "reached through " + link.path + ", " + owned;
}

}  // namespace

std::string whyLinkIsNotFollowed(const std::string& path) {
    const OwnLinksOpening look = openThroughOwnLinks(path, O_PATH);
    if (look.descriptor >= 0) close(look.descriptor);
    return look.foreignLink ? describeForeignLink(*look.foreignLink) : "";
}

std::string appendToFile(const std::string& path, const std::string& text) {
    // Looked at before it is opened, so that a device or a FIFO is not even
    // opened.
    const OwnLinksOpening look = openThroughOwnLinks(path, O_PATH);
    if (look.foreignLink) return "it is " + describeForeignLink(*look.foreignLink);
    struct stat info;
    if (look.descriptor >= 0) {
        const bool unwritable = fstat(look.descriptor, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
        close(look.descriptor);
        if (unwritable) return "it is " + describeFileKind(info.st_mode);
    }
    // Opened through the links that may be followed only, whatever stands
    // there by now; not waiting for the reader of a FIFO that took the name
    // meanwhile: it is refused below.
    const OwnLinksOpening opening =
        openThroughOwnLinks(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
    if (opening.foreignLink) return "it is " + describeForeignLink(*opening.foreignLink);
    if (opening.descriptor < 0) return systemWords(opening.error);
    const int descriptor = opening.descriptor;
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
