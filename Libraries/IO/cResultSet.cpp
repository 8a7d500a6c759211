#include "IO/cResultSet.h"

#include <algorithm>

#include "IO/StoppingSignals.h"

cResultSet::cResultSet() = default;

cResultSet::~cResultSet() = default;

cResultFile& cResultSet::open(const std::string& path) {
    // Two writers of one path would share its temporary name.
    mFiles.erase(std::remove_if(mFiles.begin(), mFiles.end(),
                                [&path](const std::unique_ptr<cResultFile>& file) { return file->path() == path; }),
                 mFiles.end());
    mFiles.push_back(std::make_unique<cResultFile>(path));
    return *mFiles.back();
}

bool cResultSet::commit() {
    mError.clear();
    std::vector<std::unique_ptr<cResultFile>> files;
    files.swap(mFiles);
    for (const std::unique_ptr<cResultFile>& file : files)
        if (!file->finish()) {
            mError = "could not write " + file->path() + ": " + file->error();
            return false;
        }
    const StoppingSignalsHeld held;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!files[i]->commit()) {
            mError = "could not give " + files[i]->path() + " its name: " + files[i]->error() + " (the " +
                     std::to_string(i) + " result files before it took theirs)";
            return false;
        }
    return true;
}
