#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

/** The bottom and the top peaking filter, run one after the other over each block. */
class Filters
{
public:
    using FilterSet = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    explicit Filters (juce::AudioProcessorValueTreeState& state);
    ~Filters();

    void processBottomFilter (juce::AudioBuffer<float>& buffer);
    void processTopFilter (juce::AudioBuffer<float>& buffer);

    juce::AudioProcessorValueTreeState& parameterState;
    double sampleRate = 0.0;
    FilterSet bottomFilter;
    FilterSet topFilter;

private:
    struct PeakParameters
    {
        std::atomic<float>& gainDecibels;
        std::atomic<float>& frequency;
        std::atomic<float>& q;
    };

    void process (FilterSet& filterSet, const PeakParameters& parameters, juce::AudioBuffer<float>& buffer);

    // Resolved once so that the render thread never searches the parameter state.
    const PeakParameters bottomParameters;
    const PeakParameters topParameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Filters)
};
