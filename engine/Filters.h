#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

/** The bottom and the top peaking filter, run one after the other over each block. */
class Filters
{
public:
    using FilterSet = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    using Coefficients = std::array<double, 5>; // b0, b1, b2, a1, a2, normalised by a0

    explicit Filters (juce::AudioProcessorValueTreeState& state);
    ~Filters();

    /** Takes the sample rate and makes one filter per channel it names, every state reset. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    void processBottomFilter (juce::AudioBuffer<float>& buffer);
    void processTopFilter (juce::AudioBuffer<float>& buffer);

    /** What the filter ran with in its last block. */
    Coefficients getBottomCoefficients() const;
    Coefficients getTopCoefficients() const;

    /** No sample of audio comes near this level (about 193 dB above full scale); the filters'
        gain stays below 2^10, so from here up to the largest float they stay finite. */
    static constexpr float largestSafeSample = 0x1p32f;

    /** Replaces every sample that is no finite number, or lies beyond largestSafeSample, with
        silence; true when there was one. The check is one vectorised pass over the block. */
    static bool silenceUnsafeSamples (juce::AudioBuffer<float>& buffer);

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

    /** A channel's state in double precision, and the last two samples in and out of the
        single-precision filter, from which that state is taken over where it was not kept. */
    struct WideChannel
    {
        double state1 = 0.0, state2 = 0.0;
        float inputs[2] {}, outputs[2] {};
    };

    struct Peak
    {
        Peak (FilterSet& set, const PeakParameters& peakParameters) : filterSet (set), parameters (peakParameters) {}

        FilterSet& filterSet;
        const PeakParameters parameters;

        // Once single precision has fallen short, the filter stays in double precision until its
        // state is at rest: the single-precision filter's state can only be reset from outside.
        bool wide = false;
        // The channels' double-precision state is the one a filter in double precision all along
        // would hold now: always while wide, and while single precision runs near its limit.
        bool tracking = false;
        bool soundInSinglePrecision = true;
        bool nearSinglePrecisionLimit = false;
        std::array<double, 4> checkedSettings {}; // sample rate, gain, frequency, Q
        // What the single-precision filter last ran with: its state was made by these, whatever
        // the block that takes over asks for.
        std::array<float, 5> singleCoefficients {};
        Coefficients wideCoefficients {};
        std::vector<WideChannel> channels;
    };

    void process (Peak& peak, juce::AudioBuffer<float>& buffer);
    static void takeOverSinglePrecisionState (Peak& peak, int numChannels);
    void runInDoublePrecision (Peak& peak, juce::AudioBuffer<float>& buffer, bool writeOutput, float gainDecibels, float frequency, float q);
    static Coefficients coefficientsOf (const Peak& peak);
    static bool isAtRest (const Peak& peak);

    /** Below this ω = 2π f / fs the single-precision filter's output strays from the design's by
        more than 1e-5, and a hand-over from its state rings on with the difference: the
        double-precision state is kept beside it from here down. */
    static constexpr double trackedBelowOmega = 0.05;

    // Parameters resolved once so that the render thread never searches the parameter state.
    Peak bottom;
    Peak top;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Filters)
};
