/*
 * Builds the start-up banner as one string, centring a fixed table of lines, and writes it to
 * standard output.
 */
#include "Application/Banner.h"

#include <unistd.h>

#include <cstdio>

namespace {

struct BannerLine {
    const char* plain;
    // The same text with its escape sequences.
    const char* terminal;
};

const BannerLine kLines[] = {
    {"", ""},
    {"Varnelo", "Varnelo"},
    {"Reference: XXX", "Reference: XXX"},
    {"XXX", "XXX"},
};

std::string repeat(char c, int n) { return n > 0 ? std::string(static_cast<std::size_t>(n), c) : std::string(); }

}  // namespace

std::string formatHeader(int width, bool terminal) {
    std::string out = "*" + repeat('*', width) + "*\n";
    for (const BannerLine& line : kLines) {
        // Measured on the plain text, since escape sequences take no columns. Width 20 with
        // "Varnelo" (7) leaves 13: 6 dashes left, 7 right. A text wider than the frame gets no
        // dashes and pushes the closing '*' out.
        const int free = width - static_cast<int>(std::string(line.plain).size());
        const int left = free >= 0 ? free / 2 : 0;
        const int right = free >= 0 ? free - left : 0;
        out += "*" + repeat('-', left) + (terminal ? line.terminal : line.plain) + repeat('-', right) + "*\n";
    }
    out += "*" + repeat('-', width) + "*\n";
    out += "*" + repeat('*', width) + "*\n";
    return out;
}

void printHeader(int width) {
    std::fputs(formatHeader(width, isatty(STDOUT_FILENO) != 0).c_str(), stdout);
    std::fflush(stdout);
}
