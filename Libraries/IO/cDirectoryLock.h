#ifndef VARNELO_IO_CDIRECTORYLOCK_H
#define VARNELO_IO_CDIRECTORYLOCK_H

#include <string>
#include <sys/types.h>

// An advisory lock that one process at a time holds on a directory: an
// exclusive flock on the file ".varnelo.lock" in it, which holds the
// holder's process id so that a refused process can name it.
//
// The lock dies with its process, however it ends, so a run that was
// killed blocks no later one.  The holder removes the lock file when it
// lets go (also when a stopping signal ends it, IO/StoppingSignals), and a
// process that locked a file which was removed meanwhile opens the new one:
// the lock is always on the file that the directory shows.
//
// The name is trusted only when it is a regular file of one link in the
// directory itself: a symbolic link, a hard link to another file, a FIFO, a
// directory or a device planted under it is neither followed, written,
// waited on nor removed, so that whoever can write into a shared directory
// cannot make a run change a file elsewhere.  The holder removes the name
// only while it still is the holder's file.
class cDirectoryLock {
public:
    enum class Outcome { Taken, Busy, Failed, NotALockFile };

    // Holds nothing.
    cDirectoryLock();
    // Lets go of the lock, if held.
    ~cDirectoryLock();
    cDirectoryLock(const cDirectoryLock&) = delete;
    cDirectoryLock& operator=(const cDirectoryLock&) = delete;

    // Takes the lock on directory without waiting.  Busy: another process
    // (or another lock object) holds it, holder() being its process id
    // when known; Failed: the lock file could not be used, error() giving
    // the system's cause; NotALockFile: the name holds something else,
    // error() saying what ("a symbolic link", "a FIFO", "a regular file
    // with 2 links"), which is left as it is.
    Outcome take(const std::string& directory);

    // The process that held the lock when take found it busy; 0 when unknown.
    pid_t holder() const { return mHolder; }
    const std::string& error() const { return mError; }

private:
    void release();

    std::string mPath;
    int mDescriptor;
    // The entry that has a stopping signal remove the lock file; -1 when none.
    int mSignalSlot;
    pid_t mHolder;
    std::string mError;
};

#endif
