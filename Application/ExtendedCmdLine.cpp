/*
 * Sets up a command line that prints through its own output object and, when help and version are
 * enabled, offers a change-log switch too.
 */
#include "Application/ExtendedCmdLine.h"

#include "Application/ChangeLogVisitor.h"
#include "Application/LongFlagSwitchArg.h"

namespace TCLAP {

ExtendedCmdLine::ExtendedCmdLine(const std::string& message, char delimiter, const std::string& version,
                                 const std::string& changeLog, bool helpAndVersion)
    : CmdLine(message, delimiter, version, helpAndVersion), _changeLog(changeLog) {
    // Marked as set by the user, so the base does not delete it.
    setOutput(&_extendedOutput);
    if (helpAndVersion) {
        Visitor* v = new ChangeLogVisitor(this, &_output);
        deleteOnExit(v);
        Arg* changeLogSwitch =
            new LongFlagSwitchArg("log", "changelog", "Displays ChangeLog information and exits.", false, v);
        // Registered before add, which throws on a clashing flag or name: the base destructor then
        // still frees the switch.
        deleteOnExit(changeLogSwitch);
        add(changeLogSwitch);
    }
}

}  // namespace TCLAP
