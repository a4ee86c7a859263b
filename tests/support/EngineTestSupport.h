#pragma once

#include "PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <random>

namespace engine_test
{
inline void setPlain (PluginAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float plain (PluginAudioProcessor& processor, const char* id)
{
    return processor.parameterState.getRawParameterValue (id)->load();
}

/** What a host does before the first block. */
inline void prepare (PluginAudioProcessor& processor, double sampleRate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

/** A deterministic test signal: two sines and some noise, different on every channel. */
inline juce::AudioBuffer<float> makeSignal (int numChannels, int numSamples, double sampleRate, float level = 0.5f, unsigned seed = 7)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.2f, 0.2f);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = static_cast<double> (i) / sampleRate;
            const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 30.0 * channel) * t)
                            + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1234.5 * t);
            buffer.setSample (channel, i, level * (static_cast<float> (tone) * 0.6f + noise (random)));
        }

    return buffer;
}

inline float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
    return worst;
}

/** Largest difference allowed between two convolutions of the same samples with the same
    response that partition it differently, or cut it into different calls: float rounding. */
constexpr float convolutionRounding = 2.0e-5f;

inline bool isFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                return false;
    return true;
}

/** Runs a whole signal through the processor in blocks of the given sizes, cycling through them. */
inline juce::AudioBuffer<float> render (PluginAudioProcessor& processor, const juce::AudioBuffer<float>& input, const std::vector<int>& sizes)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;

    for (int start = 0, blockIndex = 0; start < output.getNumSamples(); ++blockIndex)
    {
        const auto length = std::min (sizes[static_cast<size_t> (blockIndex) % sizes.size()], output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
        processor.processBlock (block, midi);
        start += length;
    }

    return output;
}

/** Processes destroy-mode blocks of silence until both engines hold the built-in response and
    any crossfade to it has finished, bounded in blocks and in time. */
inline bool waitForImpulseResponses (PluginAudioProcessor& processor, int blockSize)
{
    const auto wasDestroy = plain (processor, "DESTROY");
    setPlain (processor, "DESTROY", 1.0f);

    juce::AudioBuffer<float> silence (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    bool loaded = false;

    // Before the switch the engines hold a placeholder of a sample or two; the built-in
    // response lasts about a fifth of a second even after trimming.
    const auto loadedSize = static_cast<int> (processor.getSampleRate() * 0.1);

    while (! loaded && juce::Time::getMillisecondCounter() < deadline)
    {
        silence.clear();
        processor.processBlock (silence, midi);
        loaded = processor.distortions.bottomConvolution.getCurrentIRSize() > loadedSize
              && processor.distortions.topConvolution.getCurrentIRSize() > loadedSize;
        if (! loaded)
            juce::Thread::yield();
    }

    // A further half second lets the crossfade to the new response finish.
    const auto settleBlocks = static_cast<int> (processor.getSampleRate() * 0.5) / blockSize + 1;
    for (int i = 0; i < settleBlocks; ++i)
    {
        silence.clear();
        processor.processBlock (silence, midi);
    }

    setPlain (processor, "DESTROY", wasDestroy);
    return loaded;
}
/** The built-in response as its WAVE file holds it, decoded here rather than by an engine. */
inline juce::AudioBuffer<float> decodeBuiltInResponse()
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (destroyImpulseResponse, static_cast<size_t> (destroyImpulseResponseSize), false), true));

    juce::AudioBuffer<float> buffer;
    if (reader != nullptr)
    {
        buffer.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    }
    return buffer;
}
} // namespace engine_test
