/*
 * Measures elapsed seconds against two clock marks, the start and the last interval's end, and
 * prints them with a label.
 */
#include "IO/cTimer.h"

#include <cstdio>

namespace {

timespec now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

double secondsBetween(timespec const& from, timespec const& to) {
    // The nanosecond term may be negative: from 1.9 s to 2.1 s gives -0.8 + 1 = 0.2.
    return static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9 + static_cast<double>(to.tv_sec - from.tv_sec);
}

}  // namespace

void cTimer::printTime(char const* label) { std::printf("%s \t\t%g s\n", label, getTime()); }

void cTimer::printTimeInterval(char const* label) { std::printf("%s \t\t%g s\n", label, getTimeInterval()); }

cSequentialTimer::cSequentialTimer() : mStart(now()), mLast(mStart) {}

double cSequentialTimer::getTimeInterval() {
    const timespec t = now();
    const double d = secondsBetween(mLast, t);
    mIntervals.push_back(d);
    // Reusing the reading t, not a new one, leaves no gap between intervals.
    mLast = t;
    return d;
}

double cSequentialTimer::getTime() { return secondsBetween(mStart, now()); }

void cSequentialTimer::beginMeasurement() {
    mStart = now();
    mLast = mStart;
}
