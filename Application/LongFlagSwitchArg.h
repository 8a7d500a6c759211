#ifndef VARNELO_APPLICATION_LONGFLAGSWITCHARG_H
#define VARNELO_APPLICATION_LONGFLAGSWITCHARG_H

#include <string>
#include <vector>

#include <tclap/SwitchArg.h>

namespace TCLAP {

// A switch whose flag may be longer than one character, such as "-log".
// A flag of several characters matches only as a whole word: it takes no
// part in combined switches, so "-l" does not select "-log".
class LongFlagSwitchArg : public SwitchArg {
public:
    LongFlagSwitchArg(const std::string& flag, const std::string& name, const std::string& desc, bool def = false,
                      Visitor* v = nullptr);

    bool processArg(int* i, std::vector<std::string>& args) override;
};

}  // namespace TCLAP

#endif
