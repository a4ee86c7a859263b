// Samples and parameter values that are no audio, or no number: the effect treats them as
// silence or keeps its last value, and its output is finite and back to normal once the engine's
// memory has passed.

#include "EngineTestSupport.h"
#include "Filters.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace engine_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                return false;
    return true;
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;
    return true;
}

class UnsafeInputTest : public testing::Test
{
protected:
    /** A prepared processor with the built-in response loaded and every filter and drive away
        from its default. */
    std::unique_ptr<PluginAudioProcessor> make (bool destroy)
    {
        auto processor = std::make_unique<PluginAudioProcessor>();
        prepare (*processor, rate, blockSize);
        EXPECT_TRUE (waitForImpulseResponses (*processor, blockSize));
        setPlain (*processor, "GAIN_BOTTOM", 12.0f);
        setPlain (*processor, "FREQ_BOTTOM", 80.0f);
        setPlain (*processor, "Q_BOTTOM", 0.7f);
        setPlain (*processor, "GAIN_TOP", 25.0f);
        setPlain (*processor, "Q_TOP", 5.0f);
        setPlain (*processor, "DISTOR_TOP", 40.0f);
        setPlain (*processor, "DESTROY", destroy ? 1.0f : 0.0f);
        return processor;
    }

    TestFolders folders;
};
} // namespace

TEST_F (UnsafeInputTest, onlySamplesThatAreNoAudioBecomeSilence)
{
    struct Case { float value; bool kept; };
    const auto justAbove = std::nextafter (Filters::largestSafeSample, infinity);
    const Case cases[] = {
        { notANumber, false }, { -notANumber, false }, { infinity, false }, { -infinity, false }, { 3.0e38f, false },
        { -std::numeric_limits<float>::max(), false }, { justAbove, false }, { -justAbove, false },
        { Filters::largestSafeSample, true }, { -Filters::largestSafeSample, true }, { 1.0f, true },
        { -0.0f, true }, { std::numeric_limits<float>::denorm_min(), true }, { 1000.0f, true },
    };

    // 13 samples: the value sits first, inside the vectorised part and in the remainder.
    for (const auto& c : cases)
        for (const int position : { 0, 5, 12 })
        {
            SCOPED_TRACE (testing::Message() << c.value << " at " << position);
            auto block = makeSignal (2, 13, rate);
            block.setSample (1, position, c.value);
            const auto before = block;

            EXPECT_EQ (Filters::silenceUnsafeSamples (block), ! c.kept);

            auto expected = before;
            if (! c.kept)
                expected.setSample (1, position, 0.0f);
            EXPECT_TRUE (sameBits (block, expected));
        }
}

TEST_F (UnsafeInputTest, theOutputStaysFiniteAndRecoversInBothModes)
{
    using Place = std::function<void (juce::AudioBuffer<float>&, float)>;
    const Place oneSample = [] (auto& b, float v) { b.setSample (0, 100, v); };
    const Place wholeBlock = [] (auto& b, float v) { for (int c = 0; c < 2; ++c) for (int i = 0; i < blockSize; ++i) b.setSample (c, i, v); };
    const Place bothChannels = [] (auto& b, float v) { b.setSample (0, 300, v); b.setSample (1, 511, -v); };

    struct Case { const char* name; float value; Place place; };
    const Case cases[] = {
        { "one NaN", notANumber, oneSample },
        { "one +inf", infinity, bothChannels },
        { "one -inf", -infinity, oneSample },
        { "a block of NaN", notANumber, wholeBlock },
        { "an impulse of 3e38", 3.0e38f, bothChannels },
        { "an impulse at the largest level taken as audio", Filters::largestSafeSample, bothChannels },
    };

    // Half a second covers the response (0.31 s) and the filters' ringing at these settings.
    // Beyond it two instances with different pasts differ only by rounding, which the steep
    // shapers magnify to a few thousandths at most.
    const auto memory = static_cast<int> (rate * 0.5);
    constexpr float tolerance = 1.0e-2f;
    const auto lead = makeSignal (2, blockSize * 10, rate, 0.5f, 1);
    const auto after = makeSignal (2, blockSize * 100, rate, 0.5f, 2);

    for (const auto destroy : { false, true })
    {
        const auto fresh = render (*make (destroy), after, { blockSize });
        ASSERT_TRUE (allFinite (fresh));

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << (destroy ? ", destroy" : ", soft clip"));
            auto hit = make (destroy);
            auto twin = make (destroy);
            const auto clean = makeSignal (2, blockSize, rate, 0.5f, 3);
            auto spoilt = clean, silenced = clean;
            c.place (spoilt, c.value);
            c.place (silenced, std::abs (c.value) <= Filters::largestSafeSample ? c.value : 0.0f);

            // Up to the last sample, the twin that met silence where the bad values were sounds
            // exactly the same.
            for (const auto* input : std::initializer_list<const juce::AudioBuffer<float>*> { &lead, &spoilt, &after })
            {
                const auto output = render (*hit, *input, { blockSize });
                EXPECT_TRUE (allFinite (output));
                EXPECT_TRUE (sameBits (output, render (*twin, input == &spoilt ? silenced : *input, { blockSize })));

                if (input != &after)
                    continue;

                float worst = 0.0f;
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = memory; i < output.getNumSamples(); ++i)
                        worst = std::max (worst, std::abs (output.getSample (channel, i) - fresh.getSample (channel, i)));
                EXPECT_LT (worst, tolerance);
            }
        }
    }
}

TEST_F (UnsafeInputTest, powerOffPassesEvenNaNUntouchedAndLeavesTheEngineAlone)
{
    auto switched = make (true);
    auto continuous = make (true);
    const auto first = makeSignal (2, blockSize, rate, 0.5f, 4);
    render (*switched, first, { blockSize });
    render (*continuous, first, { blockSize });

    setPlain (*switched, "POWER", 0.0f);
    auto spoilt = makeSignal (2, blockSize, rate, 0.5f, 5);
    spoilt.setSample (0, 3, notANumber);
    spoilt.setSample (1, 9, -infinity);
    spoilt.setSample (1, 10, 3.0e38f);
    EXPECT_TRUE (sameBits (render (*switched, spoilt, { blockSize }), spoilt));

    setPlain (*switched, "POWER", 1.0f);
    const auto next = makeSignal (2, blockSize * 4, rate, 0.5f, 6);
    EXPECT_TRUE (sameBits (render (*switched, next, { blockSize }), render (*continuous, next, { blockSize })));
}

TEST_F (UnsafeInputTest, aParameterHandedNoFiniteNumberKeepsItsLastValue)
{
    PluginAudioProcessor processor;
    prepare (processor, rate, blockSize);

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();
        const auto isSwitch = dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr;
        SCOPED_TRACE (id);

        // A value off the default, on the parameter's steps.
        ranged->setValueNotifyingHost (isSwitch ? 1.0f - ranged->getValue() : 0.37f);
        const auto normalised = ranged->getValue();
        const auto plainValue = processor.parameterState.getRawParameterValue (id)->load();

        for (const auto bad : { notANumber, -notANumber, infinity, -infinity })
        {
            SCOPED_TRACE (bad);
            // The VST3 and LV2 clients call setValueNotifyingHost; a host may call setValue alone.
            ranged->setValueNotifyingHost (bad);
            static_cast<juce::AudioProcessorParameter*> (ranged)->setValue (bad);

            const auto raw = processor.parameterState.getRawParameterValue (id)->load();
            EXPECT_TRUE (std::isfinite (ranged->getValue()));
            EXPECT_TRUE (std::isfinite (raw));

            // A float parameter's range turns an infinity into its nearer end, as JUCE's clients
            // do with a plain value; NaN, and anything non-finite at a switch, changes nothing.
            if (isSwitch || std::isnan (bad))
            {
                EXPECT_EQ (ranged->getValue(), normalised);
                EXPECT_EQ (raw, plainValue);
            }
            else
            {
                EXPECT_EQ (ranged->getValue(), bad > 0 ? 1.0f : 0.0f);
            }

            ranged->setValueNotifyingHost (normalised);
        }
    }

    // Every parameter handed NaN at once: the block that follows is finite, in both modes.
    for (const auto destroy : { 0.0f, 1.0f })
    {
        setPlain (processor, "DESTROY", destroy);
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (notANumber);

        EXPECT_TRUE (allFinite (render (processor, makeSignal (2, blockSize * 8, rate), { blockSize })));
        EXPECT_EQ (plain (processor, "DESTROY"), destroy);
    }
}
