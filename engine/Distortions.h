#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

/** The built-in impulse response of the destroy mode: one complete RIFF WAVE file. */
extern const char* const destroyImpulseResponse;
extern const int destroyImpulseResponseSize;

/** The two distortion paths: a soft clipper, or in destroy mode an asymmetric shaper followed
    by convolution with the built-in impulse response, each path in its own engine. */
class Distortions
{
public:
    explicit Distortions (juce::AudioProcessorValueTreeState& state);

    void processSoftClipEffect (juce::AudioBuffer<float>& buffer, juce::String driveParameterID);
    void processDestroyEffect (juce::AudioBuffer<float>& buffer, juce::String driveParameterID);

    /** Prepares one engine and hands it the built-in response; it decodes on its own thread. */
    static void prepareEngine (juce::dsp::Convolution& engine, const juce::dsp::ProcessSpec& spec);

    juce::AudioProcessorValueTreeState& parameterState;
    juce::dsp::Convolution bottomConvolution;
    juce::dsp::Convolution topConvolution;

private:
    std::atomic<float>* findDrive (const juce::String& driveParameterID) const;

    // Resolved once so that the render thread never searches the parameter state.
    std::atomic<float>& bottomDrive;
    std::atomic<float>& topDrive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Distortions)
};
