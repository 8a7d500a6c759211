#ifndef VARNELO_APPLICATION_ARGLISTING_H
#define VARNELO_APPLICATION_ARGLISTING_H

#include <string>

namespace TCLAP {

// What the usage listing needs to know about an argument beyond what
// TCLAP::Arg carries: whether to leave it out of the usage text, and an
// optional wide-character description printed after the narrow one.
// Arguments mix this in next to their TCLAP base; the output finds it by
// cross-casting.
class ArgListing {
public:
    virtual ~ArgListing() = default;

    bool isHidden() const { return _hidden; }

    void setWDescription(const std::wstring& description) { _wdescription = description; }
    const std::wstring& getRawWDescription() const { return _wdescription; }

    // The wide description as the listing prints it: prefixed by
    // "(<require label>)  " when the argument is required.
    virtual std::wstring getWDescription() const = 0;

protected:
    explicit ArgListing(bool hidden) : _hidden(hidden) {}

    std::wstring labelledWDescription(bool required, const std::string& requireLabel) const;

    bool _hidden;
    std::wstring _wdescription;
};

}  // namespace TCLAP

#endif
