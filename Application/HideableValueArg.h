#ifndef VARNELO_APPLICATION_HIDEABLEVALUEARG_H
#define VARNELO_APPLICATION_HIDEABLEVALUEARG_H

#include <string>
#include <vector>

#include <tclap/ArgException.h>
#include <tclap/ValueArg.h>

#include "Application/ArgListing.h"

namespace TCLAP {

// A value argument that can be kept out of the usage text while still being
// accepted on the command line.
template <class T>
class HideableValueArg : public ValueArg<T>, public ArgListing {
public:
    HideableValueArg(const std::string& flag, const std::string& name, const std::string& desc, bool req, T value,
                     const std::string& typeDesc, Visitor* v = nullptr, bool hidden = false)
        : ValueArg<T>(flag, name, desc, req, value, typeDesc, v), ArgListing(hidden) {}

    // The constraint's short ID is the type label that the usage shows.
    HideableValueArg(const std::string& flag, const std::string& name, const std::string& desc, bool req, T value,
                     Constraint<T>* constraint, Visitor* v = nullptr, bool hidden = false)
        : ValueArg<T>(flag, name, desc, req, value, constraint, v), ArgListing(hidden) {}

    // An empty word after the flag would leave the declared default in
    // place while the option counts as given; it is a parse error instead,
    // told before the value checks, which would judge that default.
    bool processArg(int* i, std::vector<std::string>& args) override {
        const std::size_t next = static_cast<std::size_t>(*i) + 1;
        if (!(this->_ignoreable && Arg::ignoreRest()) && this->argMatches(args[*i]) && next < args.size() &&
            args[next].empty())
            throw ArgParseException("The value of this argument is empty.", this->toString());
        return ValueArg<T>::processArg(i, args);
    }

    std::wstring getWDescription() const override {
        return labelledWDescription(this->_required, this->_requireLabel);
    }
};

}  // namespace TCLAP

#endif
