#ifndef VARNELO_APPLICATION_EXTENDEDSTDOUTPUT_H
#define VARNELO_APPLICATION_EXTENDEDSTDOUTPUT_H

#include <ostream>
#include <string>

#include <tclap/ArgException.h>
#include <tclap/CmdLineInterface.h>
#include <tclap/StdOutput.h>

namespace TCLAP {

// The library's console output with the listing rules of the program's
// parser: hidden arguments are left out, the built-in switches ("help",
// "version", "changelog") come after every other argument, wide descriptions
// are printed with their own wrapping, and the change log has a form of its
// own.  Version output is the library's.
class ExtendedStdOutput : public StdOutput {
public:
    void usage(CmdLineInterface& c) override;
    void failure(CmdLineInterface& c, ArgException& e) override;
    // A newline, "<program>  ChangeLog:", the change-log text; no blank line
    // follows, unlike the version output.
    virtual void changelog(CmdLineInterface& c);

protected:
    void briefUsage(CmdLineInterface& c, std::ostream& os) const;
    void longListing(CmdLineInterface& c, std::ostream& os) const;
    // Five blanks before every line, lines of at most 70 wide characters
    // broken after a blank, ',' or '|', and a blank line after the text.
    void wideSpacePrint(std::ostream& os, const std::wstring& text) const;
};

}  // namespace TCLAP

#endif
