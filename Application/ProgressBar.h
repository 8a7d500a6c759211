#ifndef VARNELO_APPLICATION_PROGRESSBAR_H
#define VARNELO_APPLICATION_PROGRESSBAR_H

#include <cstdint>

// The console progress bar of a parallel loop, shared by its workers and
// used only under their mutex: "[", 70 cells of "=", ">" and " ", "] ", the
// percentage and " %\r", redrawn on standard output only when the filled
// length changes.
class ProgressBar {
public:
    static constexpr int WIDTH = 70;

    explicit ProgressBar(int total);

    // Draws the fraction done / total.  A loop without tasks has no fraction
    // and draws nothing.
    void update(std::uint64_t done);
    // Draws fraction x (0 to 1) unless its filled length is the one drawn
    // last.
    void draw(float x);

    int getTotal() const { return m_total; }

private:
    int m_total;
    int m_width;
    int m_last;
};

#endif
