#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "ImpulseResponse.h"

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

    /** Hands one engine the built-in response at the given rate and prepares it for that rate and
        the channels. When this returns the engine holds and runs the response, with no
        cross-fade pending. */
    void prepareEngine (juce::dsp::Convolution& engine, const juce::dsp::ProcessSpec& spec);

    /** Convolves a buffer of any length in place, in pieces no longer than the engines'
        partition. */
    void convolve (juce::dsp::Convolution& engine, juce::AudioBuffer<float>& buffer) const;

    /** The partition the engines run for a largest block: a short block costs about what its
        own samples cost, whatever size the host announced. */
    static int partitionFor (int largestBlock);

    /** Length of the response's first part, which is convolved at the partition size; the rest
        runs in partitions of this length, delayed by exactly this many samples, so nothing is
        late. A channel does the whole rest's work in the call that completes such a partition. */
    static constexpr int headSize = 1024;

    juce::AudioProcessorValueTreeState& parameterState;
    juce::dsp::Convolution bottomConvolution { juce::dsp::Convolution::NonUniform { headSize } };
    juce::dsp::Convolution topConvolution { juce::dsp::Convolution::NonUniform { headSize } };

private:
    std::atomic<float>* findDrive (const juce::String& driveParameterID) const;
    void staggerTails (juce::dsp::Convolution& engine, int engineIndex, int numChannels) const;

    /** Samples of silence a channel of an engine takes in when prepared, before any audio: the
        channels of both engines end their partitions of the rest evenly spread over headSize
        samples, so that a block of up to a quarter of it does the rest's work of one channel at
        most. */
    static int tailOffset (int engineIndex, int channel, int numChannels);

    // Resolved once so that the render thread never searches the parameter state.
    std::atomic<float>& bottomDrive;
    std::atomic<float>& topDrive;

    int partition = partitionFor (0);

    // Made on the thread that prepares the engines, once for both.
    ImpulseResponse response;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Distortions)
};
