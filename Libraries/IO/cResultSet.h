#ifndef VARNELO_IO_CRESULTSET_H
#define VARNELO_IO_CRESULTSET_H

#include <memory>
#include <string>
#include <vector>

#include "IO/cResultFile.h"

// The result files of one run, which take their names together at its end
// or not at all, so that no directory shows the results of two runs side by
// side.
//
// Each file is written under its temporary name (IO/cResultFile) and
// finished by its writer once complete.  commit gives them all their names,
// all or none, with the stopping signals held off (IO/StoppingSignals): a
// signal takes effect before the first rename or after the last.  Each
// earlier result is first kept under a second name beside it (a hard link,
// "<path>.kept-<pid>"), so that the name never stops showing a whole file;
// when a rename fails, every file renamed before it is put back, the new
// files under names that had none are removed, and the directory shows the
// earlier results as they were.  After the renames each directory that took
// a name is put on the disk, so that a power cut cannot keep some renames
// and lose others; only then do the kept names go.  A set destroyed before
// its commit, like a process stopped before it, removes every temporary
// file and leaves the earlier results as they were.  Only a process killed
// outright during the renames leaves kept names behind.
//
// Used by one thread at a time.
//
//     cResultSet results;
//     writeModels(results.open(odir + "/Solution.pdb"));   // finishes it
//     writeMap(results.open(odir + "/edm.map"));
//     if (!results.commit()) report(results.error());
class cResultSet {
public:
    cResultSet();
    // Removes the temporary files of the files not committed.
    ~cResultSet();
    cResultSet(const cResultSet&) = delete;
    cResultSet& operator=(const cResultSet&) = delete;

    // A new result file for path, held by the set until the commit.  A path
    // that the set holds already is written anew: its earlier file is
    // dropped.
    cResultFile& open(const std::string& path);
    // Finishes every file, then gives them all their names and empties the
    // set.  False when a file failed or could not take its name: every
    // earlier result is where it was, every temporary file is removed, and
    // error() names the file and the cause.
    bool commit();

    // Why the last commit failed; empty when it did not.
    const std::string& error() const { return mError; }

private:
    std::vector<std::unique_ptr<cResultFile>> mFiles;
    std::string mError;
};

#endif
