#include "Application/ChangeLogVisitor.h"

#include <tclap/ArgException.h>

#include "Application/ExtendedStdOutput.h"

namespace TCLAP {

void ChangeLogVisitor::visit() {
    // An output object without a change-log form has nothing to print.
    if (auto* out = dynamic_cast<ExtendedStdOutput*>(*_out)) out->changelog(*_cmd);
    throw ExitException(0);
}

}  // namespace TCLAP
