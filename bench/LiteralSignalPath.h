/*
 * Runs the signal path on the processor's own filter sets, branch buffers and convolution engines,
 * so it changes their state just as the real path does. processBlock sends the whole buffer
 * through the bottom filter and then the top filter, copies the result into the bottom and top
 * buffers, shapes each with its own drive, then averages the two back into the input. The helpers
 * read parameters through lookUp, so each call depends on the current parameter values.
 */
#pragma once

// The signal path computed the plain way: parameter IDs built as strings every block, every
// parameter looked up by ID (the drives once per sample), a new coefficient set allocated for
// each filter on every block. It gives the same samples as the processor and is the baseline
// the processor's real-time path is measured against.

#include "PluginProcessor.h"

namespace literal
{
// Each call searches the parameter state by ID and atomically loads the plain value; the shapers
// call it inside their sample loops.
inline float lookUp (PluginAudioProcessor& processor, const juce::String& id)
{
    return processor.parameterState.getRawParameterValue (id)->load();
}

inline void filter (PluginAudioProcessor& processor, Filters::FilterSet& set, const char* gainID, const char* frequencyID, const char* qID,
                    juce::AudioBuffer<float>& buffer)
{
    const auto gain = juce::Decibels::decibelsToGain (lookUp (processor, gainID));
    const auto frequency = lookUp (processor, frequencyID);
    const auto q = lookUp (processor, qID);
    // The gain reaches the filter as a linear factor: 6 dB becomes about 1.995. The new
    // coefficients are copied into the set's shared state, so every channel the set processes uses
    // them.
    auto coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (processor.filters.sampleRate, frequency, q, gain);
    *set.state = *coefficients;

    juce::dsp::AudioBlock<float> block (buffer);
    set.process (juce::dsp::ProcessContextReplacing<float> (block));
}

inline void softClip (PluginAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::String id)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // With k = drive + 1, the result is (2s - 1) / log k, where s is the logistic of k·x.
            // For drive 20, k = 21 and the divisor is about 3.04.
            const float k = lookUp (processor, id) + 1.0f;
            const float s = 1.0f / (std::exp (-k * buffer.getSample (channel, i)) + 1.0f);
            buffer.setSample (channel, i, ((s + s) - 1.0f) / std::log (k));
        }
}

inline void destroy (PluginAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::String id)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float d = lookUp (processor, id);
            const float t = std::exp ((buffer.getSample (channel, i) * 0.1f) / 0x1.5c3158p-5f);
            buffer.setSample (channel, i, std::atan ((t - 1.0f) * (d * 16.0f)) * 0.63661975f * 0.5f);
        }

    // Any ID other than "DISTOR_BOTTOM" selects the top engine.
    auto& engine = id == "DISTOR_BOTTOM" ? processor.distortions.bottomConvolution : processor.distortions.topConvolution;
    processor.distortions.convolve (engine, buffer);
    buffer.applyGain (2.8f);
}

inline void processBlock (PluginAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    // With power off the block returns untouched, passing the input through.
    if (lookUp (processor, "POWER") == 0.0f)
        return;

    const bool destroyMode = lookUp (processor, "DESTROY") != 0.0f;

    // The two filters run in series on one buffer before the split, so both branches hear both
    // filters.
    filter (processor, processor.filters.bottomFilter, "GAIN_BOTTOM", "FREQ_BOTTOM", "Q_BOTTOM", buffer);
    filter (processor, processor.filters.topFilter, "GAIN_TOP", "FREQ_TOP", "Q_TOP", buffer);

    processor.bottomBuffer.makeCopyOf (buffer, true);
    processor.topBuffer.makeCopyOf (buffer, true);

    if (destroyMode)
    {
        destroy (processor, processor.bottomBuffer, juce::String ("DISTOR_BOTTOM"));
        destroy (processor, processor.topBuffer, juce::String ("DISTOR_TOP"));
    }
    else
    {
        softClip (processor, processor.bottomBuffer, juce::String ("DISTOR_BOTTOM"));
        softClip (processor, processor.topBuffer, juce::String ("DISTOR_TOP"));
    }

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, (processor.bottomBuffer.getSample (channel, i) + processor.topBuffer.getSample (channel, i)) * 0.5f);

    buffer.applyGain (0.91201f);
}
} // namespace literal
