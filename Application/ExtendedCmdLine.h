#ifndef VARNELO_APPLICATION_EXTENDEDCMDLINE_H
#define VARNELO_APPLICATION_EXTENDEDCMDLINE_H

#include <string>

#include <tclap/CmdLine.h>

#include "Application/ExtendedStdOutput.h"

namespace TCLAP {

// The library's command line with a change log: a third built-in switch,
// "changelog" with the flag "log", prints it and exits with status 0.  Its
// output object lists hidden arguments nowhere and the built-in switches
// last.
class ExtendedCmdLine : public CmdLine {
public:
    ExtendedCmdLine(const std::string& message, char delimiter = ' ', const std::string& version = "none",
                    const std::string& changeLog = "", bool helpAndVersion = true);

    std::string& getChangeLog() { return _changeLog; }

protected:
    std::string _changeLog;
    ExtendedStdOutput _extendedOutput;
};

}  // namespace TCLAP

#endif
