#ifndef VARNELO_IO_CINFO_H
#define VARNELO_IO_CINFO_H

#include <string>
#include <utility>
#include <vector>

#include "Math/cVector3.h"

// The console log: value lines (a label padded with dots, " : ", the value
// and an optional unit), section titles centred between runs of '=', and at
// the end a table of stage times.  Everything goes to standard output
// through printf, so it interleaves in order with other printf output.
class cInfo {
public:
    explicit cInfo(int width);

    // Value lines; they print nothing while mQuiet is set.
    void printInfo(char const* label, double value, char const* unit = nullptr);
    void printInfo(char const* label, float value, char const* unit = nullptr);
    void printInfo(char const* label, int value, char const* unit = nullptr);
    void printInfo(char const* label, char const* value, char const* unit = nullptr);
    void printInfo(char const* label, std::string const& value, char const* unit = nullptr);
    void printInfo(char const* label, cVector3 const& value, char const* unit = nullptr);
    void printInfo(char const* label, double const* values, int n, char const* unit = nullptr);

    // A section title: prints it centred and opens a timings entry.
    void printInfo(char const* title);

    // Sets the seconds of the most recent timings entry.
    void saveTimeInterval(double seconds);
    void saveTimeInterval(char const* name, double seconds);
    void setTotalTime(double seconds);
    void printTimings();
    // kind 0: a rule and the title centred; kind 1: a dotted rule and the
    // title with the total time; both end with a rule of '='.
    void printHeader(char const* title, int kind);

    std::vector<std::pair<std::string, double>> const& getTimings() const { return mTimings; }

    // Silences value lines and titles (not the timings) while set.
    bool mQuiet;

private:
    void printValuePrefix(char const* label);
    void printUnitAndNewline(char const* unit);
    void printCentred(char const* title);

    int mWidth;
    char mDots[99];
    char mRule[99];
    double mTotalTime;
    std::vector<std::pair<std::string, double>> mTimings;
};

#endif
