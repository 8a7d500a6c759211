#include "Application/ArgListing.h"

namespace TCLAP {

std::wstring ArgListing::labelledWDescription(bool required, const std::string& requireLabel) const {
    if (!required) return _wdescription;
    // Require labels are plain ASCII ("required", "OR required").
    return L"(" + std::wstring(requireLabel.begin(), requireLabel.end()) + L")  " + _wdescription;
}

}  // namespace TCLAP
