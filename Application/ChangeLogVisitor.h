#ifndef VARNELO_APPLICATION_CHANGELOGVISITOR_H
#define VARNELO_APPLICATION_CHANGELOGVISITOR_H

#include <tclap/CmdLineInterface.h>
#include <tclap/CmdLineOutput.h>
#include <tclap/Visitor.h>

namespace TCLAP {

// Prints the change log through the command line's current output object and
// ends parsing with status 0, as the help and version switches do.
class ChangeLogVisitor : public Visitor {
public:
    ChangeLogVisitor(CmdLineInterface* cmd, CmdLineOutput** out) : _cmd(cmd), _out(out) {}
    ChangeLogVisitor(const ChangeLogVisitor&) = delete;
    ChangeLogVisitor& operator=(const ChangeLogVisitor&) = delete;

    void visit() override;

protected:
    CmdLineInterface* _cmd;
    // The command line may replace its output object after this visitor is
    // made, so the visitor follows the command line's pointer.
    CmdLineOutput** _out;
};

}  // namespace TCLAP

#endif
