#ifndef VARNELO_IO_CTIMER_H
#define VARNELO_IO_CTIMER_H

#include <ctime>
#include <vector>

// Abstract wall-clock timer, in seconds.
class cTimer {
public:
    virtual ~cTimer() {}
    virtual double getTimeInterval() = 0;
    virtual double getTime() = 0;

    // "%s \t\t%g s\n" with the label and the time since the start.
    void printTime(char const* label);
    // The same with the time since the last mark (which moves the mark).
    void printTimeInterval(char const* label);
};

// Time since a start mark and between consecutive marks.  The clock is
// monotonic, so a change of the system time cannot make a stage last a
// negative or absurd time.
class cSequentialTimer : public cTimer {
public:
    cSequentialTimer();

    // Seconds since the last mark; records the interval and moves the mark.
    double getTimeInterval() override;
    // Seconds since the start mark.
    double getTime() override;
    // Restarts both marks; the recorded intervals remain.
    virtual void beginMeasurement();

    std::vector<double> const& getIntervals() const { return mIntervals; }

private:
    timespec mStart;
    timespec mLast;
    std::vector<double> mIntervals;
};

#endif
