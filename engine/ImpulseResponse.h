#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The built-in response of the destroy mode as the convolution engines take it up at a
    processing rate: decoded, trimmed of what lies below -80 dB at both ends, scaled to a root of
    summed squares of 0.125 at its own rate, then resampled so that its gain at every frequency
    stays what it is at its own rate. */
class ImpulseResponse
{
public:
    /** The response for a processing rate. The last one made is kept for the next call at the
        same rate. A rate that is no number, or lies outside lowestRate to highestRate, gets the
        response of the nearest rate within them (of the response's own rate for no number). */
    const juce::AudioBuffer<float>& atRate (double sampleRate);

    /** The rate of the response as its file holds it; 0 when the file could not be read. */
    double getOriginalRate();

    /** A response resampled without changing what it does to a signal: band-limited to the
        lower of the two rates' Nyquist frequencies, every sample scaled by sourceRate /
        targetRate, so that its gain at each frequency both rates can carry stays the same.
        The result starts where the source starts and lasts as long. The band limit is causal:
        nothing comes out before the source's first sample, and sharp detail is delayed by about
        three samples of the lower rate, with its gain kept. */
    static juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& response, double sourceRate, double targetRate);

    static constexpr double lowestRate = 1000.0;
    static constexpr double highestRate = 1536000.0;

private:
    void decodeOnce();

    bool decoded = false;
    juce::AudioBuffer<float> original;
    double originalRate = 0.0;
    juce::AudioBuffer<float> resampled;
    double resampledRate = 0.0;
};
