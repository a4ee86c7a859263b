// The convolution engines transform with JUCE's FFT, which on Linux must be FFTW's: planned as JUCE
// plans it, FFTW gives the very same bits, which JUCE's own fallback transform does not.

#include <juce_dsp/juce_dsp.h>

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <vector>

TEST (FftTest, theEnginesTransformsAreFftws)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> level (-1.0f, 1.0f);

    // The sizes the engines transform: their first part's partitions and the rest's.
    for (const int order : { 6, 8, 9, 11 })
    {
        SCOPED_TRACE (order);
        const auto size = 1 << order;
        const auto bins = size / 2 + 1;

        std::vector<float> input (static_cast<size_t> (size));
        for (auto& sample : input)
            sample = level (random);

        std::vector<float> ours (static_cast<size_t> (2 * size));
        std::copy (input.begin(), input.end(), ours.begin());
        juce::dsp::FFT (order).performRealOnlyForwardTransform (ours.data(), true);

        // In place, with no promise of alignment, by estimate: as JUCE plans it.
        std::vector<float> fftws (static_cast<size_t> (2 * bins));
        auto* plan = fftwf_plan_dft_r2c_1d (size, fftws.data(), reinterpret_cast<fftwf_complex*> (fftws.data()),
                                            FFTW_UNALIGNED | FFTW_ESTIMATE);
        ASSERT_NE (plan, nullptr);
        std::copy (input.begin(), input.end(), fftws.begin());
        fftwf_execute (plan);
        fftwf_destroy_plan (plan);

        EXPECT_EQ (std::memcmp (ours.data(), fftws.data(), fftws.size() * sizeof (float)), 0);

        // And a transform it is: its first bin is the sum of the samples.
        const auto sum = std::accumulate (input.begin(), input.end(), 0.0);
        EXPECT_NEAR (ours[0], sum, 1.0e-4 * size);
    }
}
