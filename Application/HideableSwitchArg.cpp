/*
 * Joins the library's switch with ArgListing, which keeps the hidden flag and labels the wide
 * description from the switch's required state.
 */
#include "Application/HideableSwitchArg.h"

namespace TCLAP {

HideableSwitchArg::HideableSwitchArg(const std::string& flag, const std::string& name, const std::string& desc,
                                     bool def, Visitor* v, bool hidden)
    : SwitchArg(flag, name, desc, def, v), ArgListing(hidden) {}

std::wstring HideableSwitchArg::getWDescription() const { return labelledWDescription(_required, _requireLabel); }

}  // namespace TCLAP
