#ifndef VARNELO_IO_CRESULTFILE_H
#define VARNELO_IO_CRESULTFILE_H

#include <cstddef>
#include <string>

// A result file that readers see whole or not at all.  The bytes go to a
// temporary file beside the target, "<path>.incomplete-<pid>", which takes
// the target's name only in commit, once every byte is written and on the
// disk; until then an older file under the target's name stays as it was.
//
// A temporary file that is never committed is removed by the destructor,
// and by a signal that stops the process while the file exists
// (IO/StoppingSignals).  Only a process killed outright (SIGKILL, a crash, a
// power cut) leaves one behind, under a name that says what it is.
//
// A symbolic link under the target's name is replaced by the file; the file
// it pointed to is left alone, so that whoever can write into a shared
// directory cannot make a run replace a file elsewhere.  A directory, FIFO,
// socket or device under the name is neither written nor replaced: the file
// fails at once, saying what stands there ("it is a FIFO").
//
// Failures are kept, not thrown: the first one stops every later step, and
// error() gives its cause as the system words it ("No space left on
// device").  One writer per target path at a time.
//
//     cResultFile file(path);
//     file.write(text.data(), text.size());
//     if (!file.commit()) report(path, file.error());
//
// Files that must take their names together go through IO/cResultSet.
class cResultFile {
public:
    // Creates the temporary file; a failure shows in good() and error().
    explicit cResultFile(const std::string& path);
    // Removes the temporary file unless it was committed.
    ~cResultFile();
    cResultFile(const cResultFile&) = delete;
    cResultFile& operator=(const cResultFile&) = delete;

    // Appends size bytes; false once any step has failed.
    bool write(const void* data, std::size_t size);
    // Puts the file on the disk and closes it, still under its temporary
    // name; false when this or an earlier step failed, the temporary file
    // then being removed.  Later calls only repeat the outcome.
    bool finish();
    // Finishes the file and renames it over the target; false when this or
    // an earlier step failed, the target then being left untouched and the
    // temporary file removed.
    bool commit();

    // The path the file was opened for.
    const std::string& path() const { return mPath; }
    bool good() const { return mError.empty(); }
    // The cause of the first failure; empty while there is none.
    const std::string& error() const { return mError; }

private:
    void fail(int errorNumber);
    // Closes and removes the temporary file.
    void discard();

    std::string mPath;
    // Empty when there is nothing to rename: failed.
    std::string mTemporaryPath;
    int mDescriptor;
    // The entry that lets the signal handler remove the temporary file; -1
    // when it has none.
    int mSignalSlot;
    std::string mError;
};

#endif
