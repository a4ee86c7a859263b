#include "ImpulseResponse.h"

#include "BinaryData.h"
#include "Distortions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <numeric>

namespace
{
/** The response as the file holds it: at most two channels. */
juce::AudioBuffer<float> decode (double& rate)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (
        new juce::MemoryInputStream (destroyImpulseResponse, static_cast<size_t> (destroyImpulseResponseSize), false), true));

    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 20) || reader->sampleRate <= 0.0)
        return {};

    juce::AudioBuffer<float> buffer (juce::jlimit (1, 2, static_cast<int> (reader->numChannels)), static_cast<int> (reader->lengthInSamples));
    reader->read (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, buffer.getNumSamples());
    rate = reader->sampleRate;
    return buffer;
}

/** Leaves out what lies below -80 dB at both ends, over all channels. */
juce::AudioBuffer<float> trim (const juce::AudioBuffer<float>& response)
{
    const auto threshold = juce::Decibels::decibelsToGain (-80.0f);
    auto first = response.getNumSamples(), last = -1;

    for (int channel = 0; channel < response.getNumChannels(); ++channel)
        for (int i = 0; i < response.getNumSamples(); ++i)
            if (std::abs (response.getSample (channel, i)) >= threshold)
            {
                first = std::min (first, i);
                last = std::max (last, i);
            }

    if (last < first)
        return {};

    juce::AudioBuffer<float> trimmed (response.getNumChannels(), last - first + 1);
    for (int channel = 0; channel < response.getNumChannels(); ++channel)
        trimmed.copyFrom (channel, 0, response, channel, first, trimmed.getNumSamples());
    return trimmed;
}

/** Scales the response to a root of summed squares of 0.125 in its loudest channel, summed in
    single precision as the engines do it when they normalise a response themselves. */
void normalise (juce::AudioBuffer<float>& response)
{
    float largest = 0.0f;
    for (int channel = 0; channel < response.getNumChannels(); ++channel)
    {
        const auto* samples = response.getReadPointer (channel);
        largest = std::max (largest, std::accumulate (samples, samples + response.getNumSamples(), 0.0f,
                                                      [] (float sum, float sample) { return sum + sample * sample; }));
    }

    if (largest < 1.0e-8f)
        return;

    const auto factor = 0.125f / std::sqrt (largest);
    for (int channel = 0; channel < response.getNumChannels(); ++channel)
        juce::FloatVectorOperations::multiply (response.getWritePointer (channel), factor, response.getNumSamples());
}

/** A low-pass kernel of minimum phase, tabulated finely in zero crossings of the linear-phase
    design it is made from: a sinc over 40 crossings each side under a Kaiser window of β 9, which
    keeps what passes beyond the band below -90 dB and leaves 0.4 of the lower rate flat. Nothing
    of it comes before the sample it belongs to, so a response resampled through it starts where
    it started, with its gain at every frequency of the band kept; a linear-phase kernel would
    ring before the response's first sample, and cutting that off changes its gain.

    It is computed in double precision by tools/make_resampling_kernel.cpp and built in, so that
    it is the same whichever FFT the platform has. */
class MinimumPhaseKernel
{
public:
    static constexpr int zeroCrossings = 40;

    /** Length in crossings, from 0. */
    static constexpr double length = 2.0 * zeroCrossings;

    MinimumPhaseKernel()
    {
        const auto* bytes = reinterpret_cast<const juce::uint8*> (BinaryData::resampling_kernel_f32);
        const auto size = static_cast<size_t> (BinaryData::resampling_kernel_f32Size);

        // The design's length and one zero after it, little-endian.
        jassert (size == sizeof (juce::uint32) * tableLength);
        table.assign (tableLength, 0.0f);

        for (size_t i = 0; i < tableLength && (i + 1) * sizeof (juce::uint32) <= size; ++i)
        {
            const auto word = juce::ByteOrder::littleEndianInt (bytes + i * sizeof (juce::uint32));
            std::memcpy (&table[i], &word, sizeof word);
        }
    }

    /** At t crossings from its start: 0 before and from its length on. */
    double operator() (double t) const
    {
        if (t < 0.0 || t >= length)
            return 0.0;

        const auto position = t * stepsPerCrossing;
        const auto index = static_cast<size_t> (position);
        const auto fraction = position - static_cast<double> (index);
        return table[index] + fraction * (table[index + 1] - table[index]);
    }

private:
    static constexpr int stepsPerCrossing = 256;
    static constexpr size_t tableLength = 2 * zeroCrossings * stepsPerCrossing + 2;
    std::vector<float> table;
};
} // namespace

juce::AudioBuffer<float> ImpulseResponse::resample (const juce::AudioBuffer<float>& response, double sourceRate, double targetRate)
{
    if (sourceRate == targetRate || response.getNumSamples() == 0)
        return response;

    static const MinimumPhaseKernel kernel;

    // In source samples: the ratio of the rates, the cut-off as a fraction of the source rate
    // (a little under the lower Nyquist frequency), the kernel's length.
    const auto ratio = targetRate / sourceRate;
    const auto cutoff = 0.475 * std::min (1.0, ratio);
    const auto crossingsPerSample = 2.0 * cutoff;
    const auto kernelLength = MinimumPhaseKernel::length / crossingsPerSample;
    const auto gain = crossingsPerSample / ratio;

    const auto sourceLength = response.getNumSamples();
    const auto numChannels = response.getNumChannels();
    const auto length = std::max (1, static_cast<int> (std::lround (sourceLength * ratio)));
    juce::AudioBuffer<float> result (numChannels, length);

    // The kernel's weights for one output sample, shared by the channels.
    std::vector<double> weights (static_cast<size_t> (std::ceil (kernelLength)) + 2);

    for (int m = 0; m < length; ++m)
    {
        const auto t = m / ratio;
        const auto first = std::max (0, static_cast<int> (std::floor (t - kernelLength)));
        const auto last = std::min (sourceLength - 1, static_cast<int> (std::floor (t)));
        const auto count = static_cast<size_t> (last - first + 1);

        for (size_t k = 0; k < count; ++k)
            weights[k] = kernel ((t - first - static_cast<double> (k)) * crossingsPerSample);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* source = response.getReadPointer (channel, first);
            double sum = 0.0;
            for (size_t k = 0; k < count; ++k)
                sum += source[k] * weights[k];
            result.setSample (channel, m, static_cast<float> (sum * gain));
        }
    }

    return result;
}

void ImpulseResponse::decodeOnce()
{
    if (std::exchange (decoded, true))
        return;

    original = trim (decode (originalRate));
    normalise (original);
}

double ImpulseResponse::getOriginalRate()
{
    decodeOnce();
    return originalRate;
}

const juce::AudioBuffer<float>& ImpulseResponse::atRate (double sampleRate)
{
    decodeOnce();

    const auto rate = std::isfinite (sampleRate) ? juce::jlimit (lowestRate, highestRate, sampleRate) : originalRate;

    if (originalRate <= 0.0 || rate == originalRate)
        return original;

    if (rate != resampledRate)
    {
        resampled = resample (original, originalRate, rate);
        resampledRate = rate;
    }

    return resampled;
}
