#include "Filters.h"

#include "ParameterIDs.h"

Filters::Filters (juce::AudioProcessorValueTreeState& state)
    : parameterState (state),
      bottomParameters { rawParameterValue (state, ParameterIDs::gainBottom), rawParameterValue (state, ParameterIDs::freqBottom), rawParameterValue (state, ParameterIDs::qBottom) },
      topParameters { rawParameterValue (state, ParameterIDs::gainTop), rawParameterValue (state, ParameterIDs::freqTop), rawParameterValue (state, ParameterIDs::qTop) }
{
}

Filters::~Filters() = default;

void Filters::processBottomFilter (juce::AudioBuffer<float>& buffer)
{
    process (bottomFilter, bottomParameters, buffer);
}

void Filters::processTopFilter (juce::AudioBuffer<float>& buffer)
{
    process (topFilter, topParameters, buffer);
}

void Filters::process (FilterSet& filterSet, const PeakParameters& parameters, juce::AudioBuffer<float>& buffer)
{
    const auto gainFactor = juce::Decibels::decibelsToGain (parameters.gainDecibels.load());
    const auto frequency = parameters.frequency.load();
    const auto q = parameters.q.load();

    // Recomputed every block. The values are assigned into the coefficient set that every
    // channel's filter shares, whose storage is reused, so nothing is allocated here.
    *filterSet.state = juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (sampleRate, frequency, q, gainFactor);

    juce::dsp::AudioBlock<float> block (buffer);
    filterSet.process (juce::dsp::ProcessContextReplacing<float> (block));
}
