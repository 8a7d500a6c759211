#ifndef VARNELO_APPLICATION_OUTPUTDIRECTORY_H
#define VARNELO_APPLICATION_OUTPUTDIRECTORY_H

#include <string>
#include <vector>

#include "IO/cDirectoryLock.h"

// Where a run writes: its output directory (--odir), locked against other
// runs for as long as this lives, and the working directory, where some
// results go too.  Everything that could keep the results from being saved
// is found in prepare, before hours of search rather than after them.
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

private:
    void lock();
    void refuseNamesResultsCannotTake(const std::vector<std::string>& resultNames,
                                      const std::vector<std::string>& workingResultNames) const;

    std::string mDirectory;
    cDirectoryLock mLock;
};

#endif
