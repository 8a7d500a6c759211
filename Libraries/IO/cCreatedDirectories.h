#ifndef VARNELO_IO_CCREATEDDIRECTORIES_H
#define VARNELO_IO_CCREATEDDIRECTORIES_H

#include <sys/types.h>

#include <string>
#include <vector>

// A directory created with its missing parents, as mkdir -p does, and
// removed again, unless kept, when this goes: only the directories that this
// process made itself, only while they are empty, the deepest first.  A
// directory that was there, or that another process made meanwhile (mkdir
// found it), stays, and so does one into which anything was put.  A stopping
// signal (IO/StoppingSignals) removes them the same way, after the files
// that it removes.
//
// The path is followed one name at a time through directory descriptors: a
// link that stood on the path already is followed as the kernel would follow
// it, and each directory made is removed by its name in the descriptor of
// the directory it was made in, while that name is still it.  A name that
// was replaced meanwhile by a link or by another directory is never removed,
// and nothing is removed through a link put on the path later.
class cCreatedDirectories {
public:
    cCreatedDirectories();
    // Removes the directories made, unless kept.
    ~cCreatedDirectories();
    cCreatedDirectories(const cCreatedDirectories&) = delete;
    cCreatedDirectories& operator=(const cCreatedDirectories&) = delete;

    // Creates path with its missing parents.  False when it cannot, error()
    // giving the system's cause; those made on the way are removed all the
    // same.
    bool create(const std::string& path);
    // The directories stay, whatever happens later.
    void keep();
    const std::string& error() const { return mError; }

private:
    // A directory made: its name in the directory open as parent.
    struct Made {
        int parent;
        std::string name;
        dev_t device;
        ino_t inode;
        int signalSlot;
    };
    int enter(int current, const std::string& name);
    void letGo(bool remove);

    std::vector<Made> mMade;
    std::string mError;
};

#endif
