#ifndef VARNELO_TESTS_IO_FILESIZELIMIT_H
#define VARNELO_TESTS_IO_FILESIZELIMIT_H

#include <signal.h>
#include <sys/resource.h>

// While it lives, writes that would make a file longer than limit bytes
// fail with EFBIG ("File too large"), as writes fail on a full disk, for any
// user, root included: the soft file-size limit is lowered, and SIGXFSZ,
// which would otherwise end the process, is ignored.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &m_savedAction);
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        sigaction(SIGXFSZ, &m_savedAction, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved;
    struct sigaction m_savedAction;
};

#endif
