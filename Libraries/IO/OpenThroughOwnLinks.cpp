#include "IO/OpenThroughOwnLinks.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

namespace {

// As many links as the kernel follows in one path name before it gives up.
constexpr int cMostLinks = 40;

// A descriptor closed when it goes or is replaced; AT_FDCWD, the working
// directory, is never closed.
class HeldDescriptor {
public:
    explicit HeldDescriptor(int descriptor) : mDescriptor(descriptor) {}
    ~HeldDescriptor() { replace(-1); }
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;

    void replace(int descriptor) {
        if (mDescriptor >= 0) close(mDescriptor);
        mDescriptor = descriptor;
    }
    int get() const { return mDescriptor; }
    int release() { return std::exchange(mDescriptor, -1); }

private:
    int mDescriptor;
};

// The way from where the walk started to the directory it stands in, for
// naming a link there.  Every name on it is a real directory, so ".." takes
// the last one back.
class WayInWords {
public:
    void startAtTheRoot() {
        mAbsolute = true;
        mNames.clear();
    }
    void enter(const std::string& name) {
        if (name == ".") return;
        if (name != "..")
            mNames.push_back(name);
        else if (!mNames.empty() && mNames.back() != "..")
            mNames.pop_back();
        else if (!mAbsolute)
            mNames.push_back("..");
    }
    std::string named(const std::string& name) const {
        std::string text = mAbsolute ? "/" : "";
        for (const std::string& directory : mNames) text += directory + "/";
        return text + name;
    }

private:
    bool mAbsolute = false;
    std::vector<std::string> mNames;
};

// Puts the names of text before the pending ones.  A text that ends in '/'
// names a directory: "." stands for its last name then.
void prependNames(const std::string& text, std::deque<std::string>& pending) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (text.back() == '/') names.push_back(".");
    pending.insert(pending.begin(), names.begin(), names.end());
}

// The target of the link that the descriptor (O_PATH | O_NOFOLLOW) is open
// on; nothing, with errno set, when it cannot be read.
std::optional<std::string> readLink(int link) {
    char buffer[PATH_MAX];
    const ssize_t length = readlinkat(link, "", buffer, sizeof buffer);
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) == sizeof buffer) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

bool mayBeFollowed(const struct stat& link) { return link.st_uid == geteuid() || link.st_uid == 0; }

}  // namespace

OwnLinksOpening openThroughOwnLinks(const std::string& path, int flags, mode_t mode) {
    OwnLinksOpening outcome;
    const auto failed = [&outcome](int error) {
        outcome.error = error;
        return outcome;
    };
    if (path.empty()) return failed(ENOENT);

    HeldDescriptor directory(AT_FDCWD);
    WayInWords way;
    const auto startAtTheRoot = [&]() {
        directory.replace(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        way.startAtTheRoot();
        return directory.get() >= 0;
    };
    if (path.front() == '/' && !startAtTheRoot()) return failed(errno);
    std::deque<std::string> pending;
    prependNames(path, pending);

    // Whether the last name pending is still the path's own, no link having
    // been followed in its place.
    bool lastNameIsThePaths = true;
    int linksFollowed = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        const bool last = pending.empty();

        // The last name is opened as asked, but never through a link: a link
        // there is refused (ELOOP), or opened itself under O_PATH, and then
        // looked at like any other.
        HeldDescriptor entry(-1);
        bool openedAsAsked = false;
        if (last) {
            entry.replace(openat(directory.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
            if (entry.get() < 0 && errno != ELOOP) return failed(errno);
            openedAsAsked = entry.get() >= 0;
        }
        if (!openedAsAsked) entry.replace(openat(directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info;
        if (entry.get() < 0 || fstat(entry.get(), &info) != 0) return failed(errno);

        if (S_ISLNK(info.st_mode)) {
            if (!mayBeFollowed(info)) {
                outcome.foreignLink = ForeignLink{way.named(name), info.st_uid, last && lastNameIsThePaths};
                return outcome;
            }
            if (++linksFollowed > cMostLinks) return failed(ELOOP);
            // Read from the entry whose owner was checked, not by its name.
            const std::optional<std::string> target = readLink(entry.get());
            if (!target) return failed(errno);
            if (target->empty()) return failed(ENOENT);
            if (target->front() == '/' && !startAtTheRoot()) return failed(errno);
            prependNames(*target, pending);
            if (last) lastNameIsThePaths = false;
        } else if (openedAsAsked) {
            outcome.descriptor = entry.release();
            return outcome;
        } else if (last) {
            // A link at the open and none now: the name changed meanwhile, so
            // it is opened again, as many times as links are followed.
            if (++linksFollowed > cMostLinks) return failed(ELOOP);
            pending.push_front(name);
        } else if (!S_ISDIR(info.st_mode)) {
            return failed(ENOTDIR);
        } else {
            directory.replace(entry.release());
            way.enter(name);
        }
    }
    return failed(ENOENT);
}
