#ifndef VARNELO_APPLICATION_HIDEABLESWITCHARG_H
#define VARNELO_APPLICATION_HIDEABLESWITCHARG_H

#include <string>

#include <tclap/SwitchArg.h>

#include "Application/ArgListing.h"

namespace TCLAP {

// A switch that can be kept out of the usage text while still being accepted
// on the command line.
class HideableSwitchArg : public SwitchArg, public ArgListing {
public:
    HideableSwitchArg(const std::string& flag, const std::string& name, const std::string& desc, bool def = false,
                      Visitor* v = nullptr, bool hidden = false);

    std::wstring getWDescription() const override;
};

}  // namespace TCLAP

#endif
