#include "Filters.h"

#include "ParameterIDs.h"

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>

namespace
{
/** True when any sample is NaN, infinite or beyond the limit. The bit patterns without their sign
    are compared as integers, NaN and the infinities lying above every finite value: unlike a float
    comparison that must treat NaN, this loop vectorises. */
bool anyUnsafeSample (const float* samples, int numSamples)
{
    std::int32_t limit;
    std::memcpy (&limit, &Filters::largestSafeSample, sizeof limit);

    std::int32_t found = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        std::int32_t bits;
        std::memcpy (&bits, samples + i, sizeof bits);
        found |= static_cast<std::int32_t> ((bits & 0x7fffffff) > limit);
    }

    return found != 0;
}

/** The single-precision design loses its poles as ω = 2π f / fs gets small: cos ω rounds towards 1
    and a pole can land on z = 1. Its result is kept wherever it still is the equaliser asked for:
    poles strictly inside the unit circle, the gain at the centre and at DC within half a decibel
    of the design's. */
bool singlePrecisionIsSound (const juce::Array<float>& k, double sampleRate, float frequency, float gainDecibels)
{
    if (k.size() != 5)
        return false;

    const double b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];

    // The triangle of second-order sections whose poles lie inside the unit circle.
    if (! (std::abs (a2) < 1.0 && std::abs (a1) < 1.0 + a2))
        return false;

    const auto z = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / sampleRate);
    const auto centre = std::abs ((b0 + (b1 + b2 * z) * z) / (1.0 + (a1 + a2 * z) * z));
    const auto dc = (b0 + b1 + b2) / (1.0 + a1 + a2);

    const auto withinHalfADecibel = [] (double gain, double design)
    {
        const auto ratio = gain / design;
        return ratio > 0.94406087628592339 && ratio < 1.0592537251772889; // 10^(∓0.5 / 20)
    };

    return withinHalfADecibel (centre, std::pow (10.0, gainDecibels / 20.0)) && withinHalfADecibel (dc, 1.0);
}

/** Keeps the last two samples seen, the later one second. */
void remember (float (&history)[2], const float* samples, int numSamples)
{
    if (numSamples >= 2)
    {
        history[0] = samples[numSamples - 2];
        history[1] = samples[numSamples - 1];
    }
    else if (numSamples == 1)
    {
        history[0] = history[1];
        history[1] = samples[0];
    }
}
} // namespace

Filters::Filters (juce::AudioProcessorValueTreeState& state)
    : parameterState (state),
      bottom { bottomFilter, { rawParameterValue (state, ParameterIDs::gainBottom), rawParameterValue (state, ParameterIDs::freqBottom), rawParameterValue (state, ParameterIDs::qBottom) } },
      top { topFilter, { rawParameterValue (state, ParameterIDs::gainTop), rawParameterValue (state, ParameterIDs::freqTop), rawParameterValue (state, ParameterIDs::qTop) } }
{
}

Filters::~Filters() = default;

void Filters::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    bottomFilter.prepare (spec);
    topFilter.prepare (spec);

    for (auto* peak : { &bottom, &top })
    {
        peak->wide = false;
        peak->tracking = false;
        peak->nearSinglePrecisionLimit = false;
        peak->soundInSinglePrecision = true;
        peak->checkedSettings = {};
        peak->singleCoefficients = {};
        peak->channels.assign (spec.numChannels, {});
    }
}

void Filters::processBottomFilter (juce::AudioBuffer<float>& buffer)
{
    process (bottom, buffer);
}

void Filters::processTopFilter (juce::AudioBuffer<float>& buffer)
{
    process (top, buffer);
}

Filters::Coefficients Filters::getBottomCoefficients() const { return coefficientsOf (bottom); }
Filters::Coefficients Filters::getTopCoefficients() const { return coefficientsOf (top); }

Filters::Coefficients Filters::coefficientsOf (const Peak& peak)
{
    if (peak.wide)
        return peak.wideCoefficients;

    const auto& k = peak.filterSet.state->coefficients;
    if (k.size() != 5)
        return {};

    return { k[0], k[1], k[2], k[3], k[4] };
}

void Filters::process (Peak& peak, juce::AudioBuffer<float>& buffer)
{
    const auto gainDecibels = peak.parameters.gainDecibels.load();
    const auto frequency = peak.parameters.frequency.load();
    const auto q = peak.parameters.q.load();

    // Recomputed every block. The values are assigned into the coefficient set that every
    // channel's filter shares, whose storage is reused, so nothing is allocated here.
    *peak.filterSet.state = juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (sampleRate, frequency, q, juce::Decibels::decibelsToGain (gainDecibels));

    const auto numChannels = std::min (buffer.getNumChannels(), static_cast<int> (peak.channels.size()));

    if (const std::array<double, 4> settings { sampleRate, gainDecibels, frequency, q }; settings != peak.checkedSettings)
    {
        peak.checkedSettings = settings;

        // Only a filter prepared for every channel of the block can change its precision.
        const auto prepared = numChannels == buffer.getNumChannels();
        peak.soundInSinglePrecision = ! prepared || singlePrecisionIsSound (peak.filterSet.state->coefficients, sampleRate, frequency, gainDecibels);
        peak.nearSinglePrecisionLimit = prepared && juce::MathConstants<double>::twoPi * frequency / sampleRate < trackedBelowOmega;
    }

    if (peak.wide && peak.soundInSinglePrecision && isAtRest (peak))
    {
        // The state of silence is the one state the single-precision filter can be given, and
        // the double-precision state is that state too.
        peak.wide = false;
        peak.filterSet.reset();
        peak.tracking = true;
    }

    const auto doublePrecision = peak.wide || ! peak.soundInSinglePrecision;

    if ((doublePrecision || peak.nearSinglePrecisionLimit) && ! peak.tracking)
        takeOverSinglePrecisionState (peak, numChannels);

    if (doublePrecision)
    {
        runInDoublePrecision (peak, buffer, true, gainDecibels, frequency, q);
        peak.wide = peak.tracking = true;
        return;
    }

    // Near its limit the single-precision filter strays from the design, and its state with it:
    // the double-precision state is kept beside it, so that a hand-over goes on from there.
    if (peak.nearSinglePrecisionLimit)
        runInDoublePrecision (peak, buffer, false, gainDecibels, frequency, q);

    peak.tracking = peak.nearSinglePrecisionLimit;

    for (int channel = 0; channel < numChannels; ++channel)
        remember (peak.channels[static_cast<size_t> (channel)].inputs, buffer.getReadPointer (channel), buffer.getNumSamples());

    juce::dsp::AudioBlock<float> block (buffer);
    peak.filterSet.process (juce::dsp::ProcessContextReplacing<float> (block));

    if (const auto& k = peak.filterSet.state->coefficients; k.size() == static_cast<int> (peak.singleCoefficients.size()))
        std::copy (k.begin(), k.end(), peak.singleCoefficients.begin());

    for (int channel = 0; channel < numChannels; ++channel)
        remember (peak.channels[static_cast<size_t> (channel)].outputs, buffer.getReadPointer (channel), buffer.getNumSamples());
}

bool Filters::isAtRest (const Peak& peak)
{
    return std::all_of (peak.channels.begin(), peak.channels.end(), [] (const WideChannel& channel)
    {
        return channel.state1 == 0.0 && channel.state2 == 0.0;
    });
}

void Filters::takeOverSinglePrecisionState (Peak& peak, int numChannels)
{
    // The state the single-precision filter holds after its last two samples in and out, rebuilt
    // with the coefficients it made them with; whatever comes next applies from there, as it
    // would to a filter that had run in double precision all along.
    const auto& k = peak.singleCoefficients;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& wide = peak.channels[static_cast<size_t> (channel)];
        const double x1 = wide.inputs[1], x2 = wide.inputs[0], y1 = wide.outputs[1], y2 = wide.outputs[0];
        wide.state2 = k[2] * x1 - k[4] * y1;
        wide.state1 = k[1] * x1 - k[3] * y1 + k[2] * x2 - k[4] * y2;
    }
}

void Filters::runInDoublePrecision (Peak& peak, juce::AudioBuffer<float>& buffer, bool writeOutput, float gainDecibels, float frequency, float q)
{
    const auto raw = juce::dsp::IIR::ArrayCoefficients<double>::makePeakFilter (sampleRate, frequency, q, juce::Decibels::decibelsToGain (static_cast<double> (gainDecibels)));
    const Coefficients k { raw[0] / raw[3], raw[1] / raw[3], raw[2] / raw[3], raw[4] / raw[3], raw[5] / raw[3] };
    const auto [b0, b1, b2, a1, a2] = k;

    if (writeOutput)
        peak.wideCoefficients = k;

    const auto numChannels = std::min (buffer.getNumChannels(), static_cast<int> (peak.channels.size()));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& wide = peak.channels[static_cast<size_t> (channel)];
        auto* samples = buffer.getWritePointer (channel);
        auto state1 = wide.state1, state2 = wide.state2;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double input = samples[i];
            const auto output = input * b0 + state1;
            state1 = input * b1 - output * a1 + state2;
            state2 = input * b2 - output * a2;

            if (writeOutput)
                samples[i] = static_cast<float> (output);
        }

        // Tiny values are flushed at the end of every block, as the single-precision filter does.
        wide.state1 = std::abs (state1) <= 1.0e-8 ? 0.0 : state1;
        wide.state2 = std::abs (state2) <= 1.0e-8 ? 0.0 : state2;
    }
}

bool Filters::silenceUnsafeSamples (juce::AudioBuffer<float>& buffer)
{
    bool found = false;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        if (! anyUnsafeSample (buffer.getReadPointer (channel), buffer.getNumSamples()))
            continue;

        found = true;
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! (std::abs (samples[i]) <= largestSafeSample))
                samples[i] = 0.0f;
    }

    return found;
}
