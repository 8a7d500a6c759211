/*
 * Writes a command line's usage, its parse errors and its change log as text. The one-line summary
 * and the long listing walk the arguments in the same order: exclusive groups, then the ordinary
 * arguments that are not hidden, then the built-in switches. A parse error ends in an
 * ExitException, which leaves it to the caller to stop the process. Nothing is kept between calls;
 * everything is read from the command line object passed in.
 */
#include "Application/ExtendedStdOutput.h"

#include <iostream>
#include <list>
#include <vector>

#include <tclap/Arg.h>
#include <tclap/XorHandler.h>

#include "Application/ArgListing.h"
#include "Application/ExtendedCmdLine.h"

namespace TCLAP {

namespace {

const int kWidth = 75;
// Leaves out the margin of five blanks, so 5 + 70 fills the same 75 columns as kWidth, which
// includes its indent.
const std::size_t kWideWidth = 70;

bool isBuiltIn(const Arg* a) {
    const std::string& name = a->getName();
    return name == "help" || name == "version" || name == "changelog";
}

// The library's own switches do not derive from ArgListing; the cast gives null for them and they
// count as shown.
bool isHidden(const Arg* a) {
    const auto* listing = dynamic_cast<const ArgListing*>(a);
    return listing != nullptr && listing->isHidden();
}

bool isWideBreak(wchar_t c) { return c == L' ' || c == L',' || c == L'|'; }

// UTF-8, whatever the process locale: the program never sets one, and the
// C locale cannot represent anything beyond ASCII.
std::string toUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t wc : text) {
        auto c = static_cast<unsigned long>(wc);
        // Surrogates and values past the last code point have no UTF-8 form and become U+FFFD; a
        // negative wchar_t turns into a huge unsigned value and is caught here too.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 gives 0xC3 0xA9: its upper bits, 3, go into the lead byte and its lower six
            // bits, 0x29, into the continuation byte.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

void ExtendedStdOutput::usage(CmdLineInterface& c) {
    std::cout << std::endl << "USAGE: " << std::endl << std::endl;
    briefUsage(c, std::cout);
    std::cout << std::endl << std::endl << "Where: " << std::endl << std::endl;
    longListing(c, std::cout);
}

void ExtendedStdOutput::failure(CmdLineInterface& c, ArgException& e) {
    const std::string progName = c.getProgramName();
    std::cerr << "PARSE ERROR: " << e.argId() << std::endl
              << "             " << e.error() << std::endl
              << std::endl;
    // Without a help switch there is nothing to refer the user to, so the full usage is printed
    // instead, on standard output.
    if (c.hasHelpAndVersion()) {
        std::cerr << "Brief USAGE: " << std::endl;
        briefUsage(c, std::cerr);
        std::cerr << std::endl
                  << "For complete USAGE and HELP type: " << std::endl
                  << "   " << progName << " " << Arg::nameStartString() << "help" << std::endl
                  << std::endl;
    } else {
        usage(c);
    }
    throw ExitException(1);
}

void ExtendedStdOutput::changelog(CmdLineInterface& c) {
    static const std::string kNoChangeLog;
    auto* cmd = dynamic_cast<ExtendedCmdLine*>(&c);
    const std::string& text = cmd != nullptr ? cmd->getChangeLog() : kNoChangeLog;
    std::cout << std::endl << c.getProgramName() << "  ChangeLog:\n" << text << std::endl;
}

void ExtendedStdOutput::briefUsage(CmdLineInterface& c, std::ostream& os) const {
    const std::list<Arg*>& argList = c.getArgList();
    const std::string progName = c.getProgramName();
    XorHandler& xorHandler = c.getXorHandler();
    const std::vector<std::vector<Arg*>>& xorList = xorHandler.getXorList();

    std::string s = progName + " ";
    for (const std::vector<Arg*>& group : xorList) {
        s += " {";
        for (const Arg* a : group) s += a->shortID() + "|";
        // The loop leaves a trailing '|', which becomes the closing brace: " {-a|-b|" turns into "
        // {-a|-b}".
        s[s.length() - 1] = '}';
    }
    for (Arg* a : argList)
        if (!xorHandler.contains(a) && !isBuiltIn(a) && !isHidden(a)) s += " " + a->shortID();
    for (const Arg* a : argList)
        if (isBuiltIn(a)) s += " " + a->shortID();

    // The summary starts with the name and two blanks, so continuation lines align under the first
    // argument: a name of 3 letters gives 5. The cap of 37 keeps room for text on those lines when
    // the name is long.
    int secondLineOffset = static_cast<int>(progName.length()) + 2;
    if (secondLineOffset > kWidth / 2) secondLineOffset = kWidth / 2;
    spacePrint(os, s, kWidth, 3, secondLineOffset);
}

void ExtendedStdOutput::longListing(CmdLineInterface& c, std::ostream& os) const {
    const std::list<Arg*>& argList = c.getArgList();
    const std::string message = c.getMessage();
    XorHandler& xorHandler = c.getXorHandler();
    const std::vector<std::vector<Arg*>>& xorList = xorHandler.getXorList();

    for (const std::vector<Arg*>& group : xorList) {
        for (auto it = group.begin(); it != group.end(); ++it) {
            spacePrint(os, (*it)->longID(), kWidth, 3, 3);
            spacePrint(os, (*it)->getDescription(), kWidth, 5, 0);
            if (it + 1 != group.end()) spacePrint(os, "-- OR --", kWidth, 9, 0);
        }
        os << std::endl << std::endl;
    }

    for (Arg* a : argList) {
        if (xorHandler.contains(a) || isBuiltIn(a) || isHidden(a)) continue;
        spacePrint(os, a->longID(), kWidth, 3, 3);
        const std::string description = a->getDescription();
        if (!description.empty()) {
            spacePrint(os, description, kWidth, 5, 0);
            os << std::endl;
        }
        const auto* listing = dynamic_cast<const ArgListing*>(a);
        // The raw text is tested because getWDescription goes through labelledWDescription, which
        // also receives the required flag and its label.
        if (listing != nullptr && !listing->getRawWDescription().empty()) {
            wideSpacePrint(os, listing->getWDescription());
            os << std::endl;
        }
    }

    for (const Arg* a : argList) {
        if (!isBuiltIn(a)) continue;
        spacePrint(os, a->longID(), kWidth, 3, 3);
        spacePrint(os, a->getDescription(), kWidth, 5, 0);
        os << std::endl;
    }

    if (!message.empty()) spacePrint(os, message, kWidth, 3, 0);
}

void ExtendedStdOutput::wideSpacePrint(std::ostream& os, const std::wstring& text) const {
    const std::size_t len = text.length();
    if (len <= kWideWidth) {
        os << "     " << toUtf8(text) << std::endl;
    } else {
        std::size_t pos = 0;
        while (pos < len) {
            std::size_t lineLen = len - pos;
            if (lineLen >= kWideWidth) {
                // text[len] is the terminating null, so a remainder of
                // exactly the line width looks for an earlier break.
                lineLen = kWideWidth;
                if (!isWideBreak(text[pos + kWideWidth])) {
                    // Searches backwards for a break and ends the line before it. With a blank at
                    // offset 66 and no break after it, 66 characters are printed and the blank is
                    // skipped; a ',' or '|' would open the next line instead. With no break at all
                    // the word is cut at 70.
                    for (std::size_t k = kWideWidth - 1; k >= 1; --k) {
                        if (isWideBreak(text[pos + k])) {
                            lineLen = k;
                            break;
                        }
                    }
                }
            }
            for (std::size_t i = 0; i < lineLen; ++i) {
                // The newline is taken along with its line, so the next round starts behind it and
                // pos advances even when the newline comes first.
                if (text[pos + i] == L'\n') {
                    lineLen = i + 1;
                    break;
                }
            }
            os << "     " << toUtf8(text.substr(pos, lineLen)) << std::endl;
            pos += lineLen;
            while (pos < len && text[pos] == L' ') ++pos;
        }
    }
    os << std::endl;
}

}  // namespace TCLAP
