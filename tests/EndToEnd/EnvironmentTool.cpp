// A library preloaded into the real binary by the end-to-end tests, as a
// user preloads a tool (a profiler, a time shifter) that reads and changes
// the environment as it loads.  Its constructor
// - writes the environment that it sees, after a first line with the number
//   of threads that OpenBLAS chose as it loaded (0 without OpenBLAS), into
//   the file named by VARNELO_TEST_ENVIRONMENT with "-constructor" appended;
// - sets the variable of VARNELO_TEST_SET ("NAME=VALUE");
// - removes the variable named by VARNELO_TEST_UNSET;
// and as the process ends it writes the environment that the program ran
// with into that file with "-exit" appended.  One entry a line.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

void writeAll(int descriptor, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(descriptor, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeEnvironment(const char* suffix, const char* firstLine) {
    const char* base = std::getenv("VARNELO_TEST_ENVIRONMENT");
    if (base == nullptr) return;
    char path[4096];
    std::snprintf(path, sizeof path, "%s%s", base, suffix);
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) return;
    if (firstLine != nullptr) writeAll(descriptor, firstLine, std::strlen(firstLine));
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        writeAll(descriptor, *entry, std::strlen(*entry));
        writeAll(descriptor, "\n", 1);
    }
    close(descriptor);
}

int blasThreads() {
    using GetThreads = int (*)();
    auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    return get != nullptr ? get() : 0;
}

__attribute__((constructor)) void changeEnvironmentAsLoaded() {
    char threads[32];
    std::snprintf(threads, sizeof threads, "%d\n", blasThreads());
    writeEnvironment("-constructor", threads);
    if (const char* assignment = std::getenv("VARNELO_TEST_SET")) {
        const char* equals = std::strchr(assignment, '=');
        if (equals != nullptr) {
            char name[256];
            std::snprintf(name, sizeof name, "%.*s", static_cast<int>(equals - assignment), assignment);
            setenv(name, equals + 1, 1);
        }
    }
    if (const char* name = std::getenv("VARNELO_TEST_UNSET")) unsetenv(name);
}

__attribute__((destructor)) void writeEnvironmentAtExit() { writeEnvironment("-exit", nullptr); }

}  // namespace
