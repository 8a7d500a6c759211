#ifndef VARNELO_APPLICATION_PREDICATECONSTRAINT_H
#define VARNELO_APPLICATION_PREDICATECONSTRAINT_H

#include <functional>
#include <string>
#include <utility>

#include <tclap/Constraint.h>

namespace TCLAP {

// A value check run by the parser as soon as a value is read.  The short ID
// stays the plain type label, so the usage text is the same as without the
// check; the description is what a refused value is told it must be.
template <class T>
class PredicateConstraint : public Constraint<T> {
public:
    PredicateConstraint(std::string typeLabel, std::string description, std::function<bool(const T&)> accepts)
        : _typeLabel(std::move(typeLabel)), _description(std::move(description)), _accepts(std::move(accepts)) {}

    std::string description() const override { return _description; }
    std::string shortID() const override { return _typeLabel; }
    bool check(const T& value) const override { return _accepts(value); }

private:
    std::string _typeLabel;
    std::string _description;
    std::function<bool(const T&)> _accepts;
};

}  // namespace TCLAP

#endif
