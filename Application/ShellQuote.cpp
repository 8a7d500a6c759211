/*
 * One pass over the bytes decides between three forms, tried from the plainest to the one with
 * escapes.
 */
#include "Application/ShellQuote.h"

#include <cstdio>

namespace {

bool needsNoQuoting(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '/' || c == '+' || c == ',' || c == ':' || c == '=' || c == '@' || c == '%';
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string shellQuote(const std::string& word) {
    // An empty word is not plain and comes out as '', since bare it would vanish from the command
    // line.
    bool plain = !word.empty();
    bool control = false;
    for (unsigned char c : word) {
        plain = plain && needsNoQuoting(c);
        control = control || isControl(c);
    }
    if (plain) return word;

    if (!control) {
        std::string out = "'";
        // Single quotes allow no escape inside, so a quote closes them, adds \' and reopens them:
        // it's becomes 'it'\''s'.
        for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    std::string out = "$'";
    for (unsigned char c : word) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            default:
                if (isControl(c)) {
                    char hex[5];
                    // Two digits fill the escape, so bash reads \x01A as byte 1 followed by A.
                    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "'";
}
