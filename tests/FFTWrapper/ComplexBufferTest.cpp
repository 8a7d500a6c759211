#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "FFTWrapper/ComplexBuffer.h"

TEST(ComplexBuffer, AlignedForFftwAndMovable) {
    dft::ComplexBuffer a(7);
    ASSERT_NE(a.data(), nullptr);
    EXPECT_EQ(a.size(), 7u);
    EXPECT_EQ(fftw_alignment_of(&a.data()[0][0]), 0);
    a.data()[6][1] = 2.5;

    fftw_complex* held = a.data();
    dft::ComplexBuffer b(std::move(a));
    EXPECT_EQ(b.data(), held);
    EXPECT_EQ(b.size(), 7u);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);

    dft::ComplexBuffer c(3);
    c = std::move(b);
    EXPECT_EQ(c.data(), held);
    EXPECT_EQ(c.data()[6][1], 2.5);

    // A vector of buffers, as a set of spectra is held, grows by moving them.
    std::vector<dft::ComplexBuffer> spectra;
    for (int i = 0; i < 5; ++i) spectra.emplace_back(4);
    for (auto const& s : spectra) EXPECT_EQ(s.size(), 4u);
}

TEST(ComplexBuffer, SizeBeyondMemoryThrowsBadAlloc) {
    // Without the overflow check the byte count would wrap to a small block.
    EXPECT_THROW(dft::ComplexBuffer(SIZE_MAX / 8), std::bad_alloc);
    EXPECT_THROW(dft::ComplexBuffer(SIZE_MAX / 16 + 1), std::bad_alloc);
}
