/*
 * Turns a count of steps into a one-line text bar whose closing carriage return lets the next
 * drawing overwrite it.
 */
#include "Application/ProgressBar.h"

#include <cstdio>
#include <string>

// No fraction from 0 to 1 fills -1 cells, so the first drawing is never skipped.
ProgressBar::ProgressBar(int total) : m_total(total), m_width(WIDTH), m_last(-1) {}

void ProgressBar::update(std::uint64_t done) {
    if (m_total <= 0) return;
    draw(static_cast<float>(done) / static_cast<float>(m_total));
}

void ProgressBar::draw(float x) {
    const int n = static_cast<int>(x * static_cast<float>(m_width));
    if (n == m_last) return;
    m_last = n;
    std::string line;
    line.reserve(static_cast<std::size_t>(m_width) + 16);
    line += '[';
    for (int j = 0; j < m_width; ++j) line += j < n ? '=' : (j == n ? '>' : ' ');
    line += "] ";
    line += std::to_string(static_cast<int>(static_cast<double>(x) * 100.0));
    line += " %\r";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}
