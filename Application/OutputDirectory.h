#ifndef VARNELO_APPLICATION_OUTPUTDIRECTORY_H
#define VARNELO_APPLICATION_OUTPUTDIRECTORY_H

#include <string>
#include <vector>

#include "IO/cCreatedDirectories.h"
#include "IO/cDirectoryLock.h"

// Where a run writes: its output directory (--odir), locked against other
// runs for as long as this lives, and the working directory, where some
// results go too.  Everything that could keep the results from being saved
// is found in prepare, before hours of search rather than after them.
//
// A run that ends without results leaves no directory that it made: when
// this goes (or a stopping signal ends the run) the output directory and the
// parents that prepare created are removed while they are empty, unless
// keep was called (IO/cCreatedDirectories).
class OutputDirectory {
public:
    // Creates directory with its parents, checks that a file can be created
    // there and in the working directory, locks it (IO/cDirectoryLock), and
    // checks that no directory, FIFO, socket or device stands under the name
    // of a result (resultNames in the output directory, workingResultNames
    // in the working directory) and that the run log can be appended to.
    // Throws RunError, saying what stands in the way and what to do.
    void prepare(const std::string& directory, const std::vector<std::string>& resultNames,
                 const std::vector<std::string>& workingResultNames);

    // "odir/log.txt", the run log that each complete run appends its block to.
    std::string runLogPath() const { return mDirectory + "/log.txt"; }

    // The run's results took their names in the directory: it stays, with
    // the parents made for it, however the run ends.
    void keep() { mCreated.keep(); }

private:
    void lock();
    void refuseNamesResultsCannotTake(const std::vector<std::string>& resultNames,
                                      const std::vector<std::string>& workingResultNames) const;

    std::string mDirectory;
    // Before the lock, which thus goes first, with its file in the directory.
    cCreatedDirectories mCreated;
    cDirectoryLock mLock;
};

#endif
