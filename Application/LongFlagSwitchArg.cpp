#include "Application/LongFlagSwitchArg.h"

#include <tclap/ArgException.h>

namespace TCLAP {

// The library refuses flags longer than one character in its constructor,
// so the base is built without a flag and the flag is set here, under the
// library's remaining flag rule.
LongFlagSwitchArg::LongFlagSwitchArg(const std::string& flag, const std::string& name, const std::string& desc,
                                     bool def, Visitor* v)
    : SwitchArg("", name, desc, def, v) {
    _flag = flag;
    if (_name != Arg::ignoreNameString() &&
        (_flag == Arg::flagStartString() || _flag == Arg::nameStartString() || _flag == " "))
        throw SpecificationException("Argument flag cannot be either '" + Arg::flagStartString() + "' or '" +
                                         Arg::nameStartString() + "' or a space.",
                                     toString());
}

bool LongFlagSwitchArg::processArg(int* i, std::vector<std::string>& args) {
    if (_flag.length() <= 1) return SwitchArg::processArg(i, args);
    if (_ignoreable && Arg::ignoreRest()) return false;
    if (!argMatches(args[*i])) return false;

    if (_xorSet) throw CmdLineParseException("Mutually exclusive argument already set!", toString());
    if (_alreadySet) throw CmdLineParseException("Argument already set!", toString());
    _alreadySet = true;
    _value = !_value;
    _checkWithVisitor();
    return true;
}

}  // namespace TCLAP
