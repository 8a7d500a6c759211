/*
 * Lines up console output by cutting two ready-made fill strings, one of dots and one of '=', to
 * the length each line still needs. A printed title also appends an entry of zero seconds to
 * mTimings, which the next unnamed saveTimeInterval fills in. The closing table reads those
 * entries and mTotalTime, so both must be stored before it is printed.
 */
#include "IO/cInfo.h"

#include <cstdio>
#include <cstring>

namespace {
// Blanks that indent the entries of an array value line.
const char kBlanks[] = "                                                              ";
}  // namespace

// The fills hold 98 characters and a terminator; a larger width gives no longer fill, since the
// precision in "%.*s" is only an upper limit.
cInfo::cInfo(int width) : mQuiet(false), mWidth(width), mTotalTime(0.0) {
    std::memset(mDots, '.', 98);
    mDots[98] = '\0';
    std::memset(mRule, '=', 98);
    mRule[98] = '\0';
}

// "%s%.*s" with the label and its dot fill; a label longer than the width
// gives a negative precision, which printf treats as absent (all 98 dots).
void cInfo::printValuePrefix(char const* label) {
    std::printf("%s%.*s", label, mWidth - static_cast<int>(std::strlen(label)), mDots);
}

void cInfo::printUnitAndNewline(char const* unit) {
    if (unit) std::printf(" %s", unit);
    std::putchar('\n');
}

// %g keeps six significant digits: 1234567.0 is logged as 1.23457e+06.
void cInfo::printInfo(char const* label, double value, char const* unit) {
    if (mQuiet) return;
    printValuePrefix(label);
    std::printf(" : %g", value);
    printUnitAndNewline(unit);
}

void cInfo::printInfo(char const* label, float value, char const* unit) {
    printInfo(label, static_cast<double>(value), unit);
}

void cInfo::printInfo(char const* label, int value, char const* unit) {
    if (mQuiet) return;
    printValuePrefix(label);
    std::printf(" : %d", value);
    printUnitAndNewline(unit);
}

// Only unit may be null; value goes straight to %s.
void cInfo::printInfo(char const* label, char const* value, char const* unit) {
    if (mQuiet) return;
    printValuePrefix(label);
    std::printf(" : %s", value);
    printUnitAndNewline(unit);
}

void cInfo::printInfo(char const* label, std::string const& value, char const* unit) {
    printInfo(label, value.c_str(), unit);
}

void cInfo::printInfo(char const* label, cVector3 const& value, char const* unit) {
    if (mQuiet) return;
    printValuePrefix(label);
    if (unit)
        std::printf(" : [%g %s, %g %s, %g %s]", value.x, unit, value.y, unit, value.z, unit);
    else
        std::printf(" : [%g, %g, %g]", value.x, value.y, value.z);
    std::putchar('\n');
}

// The values are numbered from 1. With width 40 and a label of 4 characters, 5 blanks, "[ 1]" and
// 31 dots again make 40, so the colons line up with those of single values.
void cInfo::printInfo(char const* label, double const* values, int n, char const* unit) {
    if (mQuiet) return;
    const int length = static_cast<int>(std::strlen(label));
    std::printf("%s :\n", label);
    for (int j = 1; j <= n; ++j) {
        std::printf("%.*s[%2d]%.*s : %g", length + 1, kBlanks, j, mWidth - length - 5, mDots, values[j - 1]);
        printUnitAndNewline(unit);
    }
}

// An odd remainder puts the extra '=' on the right: width 80 and a title of 11 leave 69, split 34
// and 35.
void cInfo::printCentred(char const* title) {
    const int d = mWidth - static_cast<int>(std::strlen(title));
    std::printf("%.*s%s%.*s\n", d / 2, mRule, title, d % 2 != 0 ? d / 2 + 1 : d / 2, mRule);
}

// A title skipped by mQuiet opens no timings entry.
void cInfo::printInfo(char const* title) {
    if (mQuiet) return;
    printCentred(title);
    mTimings.emplace_back(title, 0.0);
}

// Replaces the last entry's time, not adds to it.
void cInfo::saveTimeInterval(double seconds) {
    // Before any title there is no entry to hold the time: keep it under an
    // empty name rather than losing it.
    if (mTimings.empty())
        mTimings.emplace_back("", seconds);
    else
        mTimings.back().second = seconds;
}

// The new entry becomes the last, the one a later unnamed call overwrites.
void cInfo::saveTimeInterval(char const* name, double seconds) { mTimings.emplace_back(name, seconds); }

void cInfo::setTotalTime(double seconds) { mTotalTime = seconds; }

// Prints whatever mQuiet says.
void cInfo::printTimings() {
    std::printf("%.*s\n", mWidth, mRule);
    printCentred(" Timing : ");
    std::printf("%.*s\n", mWidth, mRule);
    for (auto const& entry : mTimings)
        std::printf("%s%.*s : %g s\n", entry.first.c_str(), mWidth - static_cast<int>(entry.first.size()), mDots,
                    entry.second);
    std::printf("%.*s\n", mWidth, mDots);
    // 13 is the length of "Total time : ".
    std::printf("%s%.*s : %g s\n", "Total time : ", mWidth - 13, mDots, mTotalTime);
    std::printf("%.*s\n", mWidth, mRule);
}

// Any other kind prints just the closing rule.
void cInfo::printHeader(char const* title, int kind) {
    if (kind == 0) {
        std::printf("%.*s\n", mWidth, mRule);
        printCentred(title);
    } else if (kind == 1) {
        std::printf("%.*s\n", mWidth, mDots);
        std::printf("%s%.*s : %g s\n", title, mWidth - static_cast<int>(std::strlen(title)), mDots, mTotalTime);
    }
    std::printf("%.*s\n", mWidth, mRule);
}
