#pragma once

// Plain single-precision reference formulas for the effect, written independently of the
// engine's classes so that tests can compare the engine against them sample by sample.

#include <array>
#include <cmath>
#include <vector>

namespace reference
{
/** RBJ peaking equaliser, normalised by a0: { b0, b1, b2, a1, a2 }. */
inline std::array<float, 5> peakCoefficients (double sampleRate, float frequency, float q, float gainDecibels)
{
    const float gainFactor = gainDecibels > -100.0f ? std::pow (10.0f, gainDecibels * 0.05f) : 0.0f;
    const float a = std::max (0.0f, std::sqrt (gainFactor));
    const float omega = (6.2831855f * std::max (frequency, 2.0f)) / static_cast<float> (sampleRate);
    const float alpha = std::sin (omega) / (q * 2.0f);
    const float c = -2.0f * std::cos (omega);
    const float a0Inverse = 1.0f / (1.0f + alpha / a);

    return { (1.0f + alpha * a) * a0Inverse, c * a0Inverse, (1.0f - alpha * a) * a0Inverse,
             c * a0Inverse, (1.0f - alpha / a) * a0Inverse };
}

/** One channel of a second-order filter in transposed direct form II. */
struct Biquad
{
    float state1 = 0.0f, state2 = 0.0f;

    void process (const std::array<float, 5>& k, float* samples, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float input = samples[i];
            const float output = input * k[0] + state1;
            samples[i] = output;
            state1 = (input * k[1]) - (output * k[3]) + state2;
            state2 = (input * k[2]) - (output * k[4]);
        }

        // Tiny state values are flushed at the end of every block.
        if (std::abs (state1) <= 1.0e-8f) state1 = 0.0f;
        if (std::abs (state2) <= 1.0e-8f) state2 = 0.0f;
    }
};

/** The same peaking equaliser designed in double precision: { b0, b1, b2, a1, a2 }. */
inline std::array<double, 5> widePeakCoefficients (double sampleRate, double frequency, double q, double gainDecibels)
{
    const double a = std::pow (10.0, gainDecibels / 40.0);
    const double omega = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
    const double alpha = std::sin (omega) / (2.0 * q);
    const double c = -2.0 * std::cos (omega);
    const double a0 = 1.0 + alpha / a;

    return { (1.0 + alpha * a) / a0, c / a0, (1.0 - alpha * a) / a0, c / a0, (1.0 - alpha / a) / a0 };
}

/** One channel of a transposed direct form II in double precision. Its state carries over a
    change of coefficients: only the coefficients change. */
struct WideBiquad
{
    double state1 = 0.0, state2 = 0.0;

    void process (const std::array<double, 5>& k, const float* input, double* output, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const double x = input[i];
            const double y = x * k[0] + state1;
            output[i] = y;
            state1 = x * k[1] - y * k[3] + state2;
            state2 = x * k[2] - y * k[4];
        }
    }
};

/** tanh (k x / 2) / ln k with k = drive + 1, in the logistic form. */
inline float softClip (float x, float drive)
{
    const float k = drive + 1.0f;
    const float s = 1.0f / (std::exp (-k * x) + 1.0f);
    return ((s + s) - 1.0f) / std::log (k);
}

/** The destroy mode's asymmetric shaper, before convolution. */
inline float destroyShape (float x, float drive)
{
    const float divisor = 0x1.5c3158p-5f;
    const float t = std::exp ((x * 0.1f) / divisor);
    return std::atan ((t - 1.0f) * (drive * 16.0f)) * 0.63661975f * 0.5f;
}

constexpr float outputScale = 0.91201f;
} // namespace reference
