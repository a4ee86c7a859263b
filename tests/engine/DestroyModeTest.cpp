#include "EngineTestSupport.h"
#include "ReferenceDsp.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <complex>

using namespace engine_test;

namespace
{
class DestroyModeTest : public testing::Test
{
protected:
    PluginAudioProcessor& make (double sampleRate = 48000.0)
    {
        processors.push_back (std::make_unique<PluginAudioProcessor>());
        auto& processor = *processors.back();
        prepare (processor, sampleRate, blockSize);
        EXPECT_TRUE (waitForImpulseResponses (processor, blockSize));
        setPlain (processor, "DESTROY", 1.0f);
        return processor;
    }

    juce::AudioBuffer<float> impulse() const
    {
        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        block.setSample (0, 0, 0.8f);
        block.setSample (1, 0, 0.8f);
        return block;
    }

    juce::AudioBuffer<float> silence() const
    {
        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        return block;
    }

    static constexpr int blockSize = 512;
    TestFolders folders;
    std::vector<std::unique_ptr<PluginAudioProcessor>> processors;
};
} // namespace

TEST_F (DestroyModeTest, anImpulseRingsWithTheBuiltInResponse)
{
    auto& processor = make();
    const auto first = render (processor, impulse(), { blockSize });
    const auto second = render (processor, silence(), { blockSize });

    // The response starts at once (resampled to 48 kHz, its peak within a fifth of a
    // millisecond) and is still sounding in the next block.
    EXPECT_GT (first.getMagnitude (0, 0, 10), 0.05f);
    EXPECT_GT (first.getRMSLevel (0, 256, 256), 1.0e-4f);
    EXPECT_GT (second.getRMSLevel (0, 0, blockSize), 1.0e-6f);
}

TEST_F (DestroyModeTest, silenceEndsSilentOnceTheResponseHasDiedAway)
{
    auto& processor = make();
    render (processor, impulse(), { blockSize });

    // The response lasts 0.3122 s; a second later nothing is left.
    juce::AudioBuffer<float> tail (2, 48000);
    tail.clear();
    const auto output = render (processor, tail, { blockSize });
    EXPECT_EQ (output.getMagnitude (47000, 1000), 0.0f);
}

TEST_F (DestroyModeTest, historyWaitsWhileDestroyIsOff)
{
    auto& interrupted = make();
    auto& uninterrupted = make();
    auto& later = make();

    for (auto* processor : { &interrupted, &uninterrupted, &later })
        render (*processor, impulse(), { blockSize });

    setPlain (interrupted, "DESTROY", 0.0f);
    render (interrupted, silence(), { blockSize });
    setPlain (interrupted, "DESTROY", 1.0f);
    render (later, silence(), { blockSize });

    const auto resumed = render (interrupted, silence(), { blockSize });
    const auto next = render (uninterrupted, silence(), { blockSize });
    const auto afterTwo = render (later, silence(), { blockSize });

    // The tail of the last destroy-mode block sounds in the first new one.
    EXPECT_GT (next.getRMSLevel (0, 0, blockSize), 1.0e-6f);
    EXPECT_LT (maxDifference (resumed, next), 1.0e-6f);
    EXPECT_GT (maxDifference (resumed, afterTwo), 100.0f * maxDifference (resumed, next) + 1.0e-6f);
}

TEST_F (DestroyModeTest, responseIsResampledToTheProcessingRate)
{
    auto& at44 = make (44100.0);
    auto& at96 = make (96000.0);

    const auto size44 = at44.distortions.topConvolution.getCurrentIRSize();
    const auto size96 = at96.distortions.topConvolution.getCurrentIRSize();
    EXPECT_EQ (at44.distortions.bottomConvolution.getCurrentIRSize(), size44);
    EXPECT_GT (size44, 4410);
    EXPECT_NEAR (static_cast<double> (size96) / size44, 96000.0 / 44100.0, 0.01);
}

//==============================================================================
namespace
{
/** A processor in destroy mode, prepared the way a host that renders at once prepares it. */
std::unique_ptr<PluginAudioProcessor> freshDestroy (double sampleRate, int blockSize, bool offline = false, int numChannels = 2)
{
    auto processor = std::make_unique<PluginAudioProcessor>();
    const auto layout = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    processor->setBusesLayout (buses);
    processor->setNonRealtime (offline);
    setPlain (*processor, "DESTROY", 1.0f);
    setPlain (*processor, "DISTOR_TOP", 20.0f);
    prepare (*processor, sampleRate, blockSize);
    return processor;
}

/** The longest piece handed to a plain engine at once. */
constexpr int plainPartition = 512;

/** A convolution engine set up plainly: zero latency, one uniform partition for the whole
    response, holding the built-in response the way the processor's engines take it. */
struct PlainEngine
{
    PlainEngine (double sampleRate, int numChannels)
    {
        ImpulseResponse response;
        engine.loadImpulseResponse (juce::AudioBuffer<float> (response.atRate (sampleRate)), sampleRate,
                                    juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                                    juce::dsp::Convolution::Normalise::no);
        // Preparing runs the pending load on this thread and puts the response in place at once.
        engine.prepare ({ sampleRate, static_cast<juce::uint32> (plainPartition), static_cast<juce::uint32> (numChannels) });
    }

    /** Convolves the given samples of a buffer in place. */
    void process (juce::AudioBuffer<float>& buffer, int start, int length)
    {
        for (int done = 0; done < length; done += plainPartition)
        {
            auto piece = juce::dsp::AudioBlock<float> (buffer).getSubBlock (static_cast<size_t> (start + done),
                                                                             static_cast<size_t> (std::min (plainPartition, length - done)));
            engine.process (juce::dsp::ProcessContextReplacing<float> (piece));
        }
    }

    juce::dsp::Convolution engine;
};

/** The destroy path written plainly up to its convolution, which plain engines do: the
    reference filters, both shapers, the engines, the gain, the mean and the output scale. */
juce::AudioBuffer<float> referenceDestroy (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize)
{
    const auto numChannels = input.getNumChannels();
    const auto bottomK = reference::peakCoefficients (sampleRate, 405.0f, 2.66f, 0.0f);
    const auto topK = reference::peakCoefficients (sampleRate, 1100.0f, 2.66f, 0.0f);
    std::vector<reference::Biquad> bottomFilters (static_cast<size_t> (numChannels)), topFilters (static_cast<size_t> (numChannels));
    PlainEngine bottomEngine (sampleRate, numChannels), topEngine (sampleRate, numChannels);
    juce::AudioBuffer<float> output (input), bottom (numChannels, input.getNumSamples()), top (numChannels, input.getNumSamples());

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, output.getNumSamples() - start);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = output.getWritePointer (channel, start);
            bottomFilters[static_cast<size_t> (channel)].process (bottomK, samples, length);
            topFilters[static_cast<size_t> (channel)].process (topK, samples, length);

            for (int i = 0; i < length; ++i)
            {
                bottom.setSample (channel, start + i, reference::destroyShape (samples[i], 1.0f));
                top.setSample (channel, start + i, reference::destroyShape (samples[i], 20.0f));
            }
        }

        bottomEngine.process (bottom, start, length);
        topEngine.process (top, start, length);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = start; i < start + length; ++i)
                output.setSample (channel, i, (bottom.getSample (channel, i) * 2.8f + top.getSample (channel, i) * 2.8f) * 0.5f
                                                  * reference::outputScale);
    }

    return output;
}

} // namespace

TEST_F (DestroyModeTest, aRenderStartedRightAfterPrepareIsTheSettledEffectFromItsFirstSample)
{
    for (const auto sampleRate : { 48000.0, 96000.0 })
    {
        const auto input = makeSignal (2, static_cast<int> (sampleRate), sampleRate, 0.3f);

        // Long after preparing, with both responses in place and any crossfade over.
        auto& settledProcessor = make (sampleRate);
        setPlain (settledProcessor, "DISTOR_TOP", 20.0f);
        const auto settled = render (settledProcessor, input, { blockSize });
        ASSERT_GT (settled.getRMSLevel (0, 0, settled.getNumSamples()), 0.05f);

        for (const auto size : { 1, 37, 512, 4096 })
        {
            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, blocks of " << size);
            const auto realtime = render (*freshDestroy (sampleRate, size), input, { size });
            const auto offline = render (*freshDestroy (sampleRate, size, true), input, { size });

            // The first 50 ms carry the full effect, not the dry shaper.
            const auto start = static_cast<int> (sampleRate * 0.05);
            EXPECT_NEAR (realtime.getRMSLevel (0, 0, start), settled.getRMSLevel (0, 0, start), 1.0e-4f);
            EXPECT_LT (maxDifference (realtime, settled), convolutionRounding);

            // Nothing depends on timing: every run gives the same samples.
            EXPECT_EQ (maxDifference (offline, realtime), 0.0f);
        }
    }
}

TEST_F (DestroyModeTest, preparingAgainStartsAsCleanlyAsTheFirstTime)
{
    auto processor = freshDestroy (48000.0, 512);
    render (*processor, makeSignal (2, 24000, 48000.0, 0.3f), { 512 });

    struct Step { double sampleRate; int blockSize; };
    for (const auto step : { Step { 96000.0, 4096 }, Step { 48000.0, 512 }, Step { 48000.0, 2048 } })
    {
        SCOPED_TRACE (testing::Message() << step.sampleRate << " Hz, " << step.blockSize);
        const auto input = makeSignal (2, static_cast<int> (step.sampleRate / 2), step.sampleRate, 0.3f, 11);

        // The history of the earlier blocks is gone and the response is in place at once.
        prepare (*processor, step.sampleRate, step.blockSize);
        const auto again = render (*processor, input, { step.blockSize });
        const auto first = render (*freshDestroy (step.sampleRate, step.blockSize), input, { step.blockSize });

        EXPECT_EQ (maxDifference (again, first), 0.0f);
    }
}

TEST_F (DestroyModeTest, fromTheFirstSampleTheOutputIsTheDirectConvolutionWithTheTrimmedNormalisedResponse)
{
    // At the response's own rate the engines use its samples as they are, trimmed of what lies
    // below -80 dB at both ends and scaled to a root of summed squares of 0.125.
    const auto decoded = decodeBuiltInResponse();
    ASSERT_EQ (decoded.getNumChannels(), 2);

    int first = decoded.getNumSamples(), last = -1;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < decoded.getNumSamples(); ++i)
            if (std::abs (decoded.getSample (channel, i)) >= 1.0e-4f)
            {
                first = std::min (first, i);
                last = std::max (last, i);
            }
    ASSERT_LT (first, last);

    double largestEnergy = 0.0;
    for (int channel = 0; channel < 2; ++channel)
    {
        double energy = 0.0;
        for (int i = first; i <= last; ++i)
            energy += static_cast<double> (decoded.getSample (channel, i)) * decoded.getSample (channel, i);
        largestEnergy = std::max (largestEnergy, energy);
    }
    const auto scale = 0.125 / std::sqrt (largestEnergy);

    // A third of a second more than the response, so that all of it has been heard.
    constexpr double sampleRate = 44100.0;
    const auto input = makeSignal (2, 16384, sampleRate, 0.3f);
    juce::AudioBuffer<float> expected (2, input.getNumSamples());
    const auto bottomK = reference::peakCoefficients (sampleRate, 405.0f, 2.66f, 0.0f);
    const auto topK = reference::peakCoefficients (sampleRate, 1100.0f, 2.66f, 0.0f);

    for (int channel = 0; channel < 2; ++channel)
    {
        std::vector<float> filtered (input.getReadPointer (channel), input.getReadPointer (channel) + input.getNumSamples());
        reference::Biquad bottomFilter, topFilter;
        bottomFilter.process (bottomK, filtered.data(), static_cast<int> (filtered.size()));
        topFilter.process (topK, filtered.data(), static_cast<int> (filtered.size()));

        // Both paths use the same response, so their shaped sum can be convolved at once.
        std::vector<double> shapedSum (filtered.size());
        for (size_t i = 0; i < filtered.size(); ++i)
            shapedSum[i] = static_cast<double> (reference::destroyShape (filtered[i], 1.0f)) + reference::destroyShape (filtered[i], 20.0f);

        const auto* response = decoded.getReadPointer (channel, first);
        const auto responseLength = last - first + 1;

        for (int n = 0; n < expected.getNumSamples(); ++n)
        {
            double sum = 0.0;
            for (int k = 0; k <= std::min (n, responseLength - 1); ++k)
                sum += static_cast<double> (response[k]) * shapedSum[static_cast<size_t> (n - k)];
            expected.setSample (channel, n, static_cast<float> (sum * scale * 2.8 * 0.5 * reference::outputScale));
        }
    }

    for (const auto size : { 37, 512 })
    {
        SCOPED_TRACE (size);
        const auto output = render (*freshDestroy (sampleRate, size), input, { size });
        EXPECT_LT (maxDifference (output, expected), convolutionRounding);
    }
}

TEST_F (DestroyModeTest, atAnyRateAndBlockUnderAnyAnnouncedSizeTheOutputIsThePlainConvolution)
{
    // However the engines split the response and wherever their partitions end, they convolve
    // with it as one plain engine does: longer blocks than announced, one-sample blocks, blocks
    // that divide no partition, mono.
    struct Case { double sampleRate; int announced, sent, channels; };
    const Case cases[] = { { 48000.0, 64, 64, 2 }, { 48000.0, 512, 64, 2 }, { 48000.0, 2048, 64, 2 }, { 48000.0, 8192, 64, 2 },
                           { 48000.0, 512, 512, 2 }, { 48000.0, 4096, 4096, 2 }, { 48000.0, 256, 37, 2 }, { 48000.0, 1, 1, 2 },
                           { 48000.0, 256, 700, 2 }, { 44100.0, 64, 64, 2 }, { 44100.0, 512, 512, 2 }, { 44100.0, 8192, 64, 2 },
                           { 44100.0, 128, 100, 2 }, { 96000.0, 64, 64, 2 }, { 96000.0, 512, 512, 2 }, { 96000.0, 2048, 37, 2 },
                           { 48000.0, 64, 64, 1 }, { 48000.0, 512, 512, 1 }, { 44100.0, 8192, 37, 1 } };
    float largest = 0.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels at " << c.sampleRate << " Hz, " << c.sent << " under " << c.announced);

        // Half a second: the whole response is heard, from partitions ending at every point.
        const auto input = makeSignal (c.channels, static_cast<int> (c.sampleRate / 2), c.sampleRate, 0.3f);
        const auto expected = referenceDestroy (input, c.sampleRate, c.sent);
        const auto output = render (*freshDestroy (c.sampleRate, c.announced, false, c.channels), input, { c.sent });

        ASSERT_TRUE (isFinite (output));
        ASSERT_GT (expected.getRMSLevel (0, 0, expected.getNumSamples()), 0.05f);
        EXPECT_LT (maxDifference (output, expected), convolutionRounding);
        largest = std::max (largest, maxDifference (output, expected));
    }

    RecordProperty ("largestDifference", std::to_string (largest));
    std::cout << "largest difference from the plain engines: " << largest << std::endl;
}

TEST_F (DestroyModeTest, withTheFiltersInEitherPrecisionOnlyTheConvolutionStandsBetweenThePathsAndTheOutput)
{
    // A second processor with the same settings whose engines hold a one-sample unit response
    // gives the paths' shaped, scaled and mixed samples unconvolved; both paths share one
    // response, so convolving that mix in a plain engine is what the processor must give.
    struct Filter { const char* name; float frequency, q, gain; };
    const Filter filters[] = { { "single precision", 405.0f, 2.66f, 6.0f },
                               { "double precision", 10.0f, 5.0f, -25.0f } }; // single precision falls short here
    struct Case { double sampleRate; int announced, sent; };
    const Case cases[] = { { 48000.0, 64, 64 }, { 48000.0, 8192, 64 }, { 48000.0, 512, 512 }, { 44100.0, 64, 64 },
                           { 44100.0, 512, 37 }, { 96000.0, 512, 512 } };

    for (const auto& filter : filters)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << filter.name << " at " << c.sampleRate << " Hz, " << c.sent << " under " << c.announced);
            auto processor = freshDestroy (c.sampleRate, c.announced);
            auto unconvolved = freshDestroy (c.sampleRate, c.announced);

            for (auto* p : { processor.get(), unconvolved.get() })
            {
                setPlain (*p, "FREQ_BOTTOM", filter.frequency);
                setPlain (*p, "Q_BOTTOM", filter.q);
                setPlain (*p, "GAIN_BOTTOM", filter.gain);
                setPlain (*p, "GAIN_TOP", 4.0f);
            }

            for (auto* engine : { &unconvolved->distortions.bottomConvolution, &unconvolved->distortions.topConvolution })
            {
                juce::AudioBuffer<float> unit (2, 1);
                unit.setSample (0, 0, 1.0f);
                unit.setSample (1, 0, 1.0f);
                engine->loadImpulseResponse (std::move (unit), c.sampleRate, juce::dsp::Convolution::Stereo::yes,
                                             juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
                engine->prepare ({ c.sampleRate, static_cast<juce::uint32> (Distortions::partitionFor (c.announced)), 2 });
            }
            ASSERT_EQ (unconvolved->distortions.topConvolution.getCurrentIRSize(), 1);

            const auto input = makeSignal (2, static_cast<int> (c.sampleRate / 2), c.sampleRate, 0.3f, 5);
            const auto output = render (*processor, input, { c.sent });
            auto expected = render (*unconvolved, input, { c.sent });
            PlainEngine (c.sampleRate, 2).process (expected, 0, expected.getNumSamples());

            ASSERT_GT (expected.getRMSLevel (0, 0, expected.getNumSamples()), 0.05f);
            EXPECT_LT (maxDifference (output, expected), convolutionRounding);
        }
}

//==============================================================================
namespace
{
/** What one engine, prepared as the processor prepares it, does to a unit impulse: the response
    it holds, long enough to have died away. */
std::vector<double> engineResponse (double sampleRate)
{
    PluginAudioProcessor processor;
    auto& distortions = processor.distortions;
    distortions.prepareEngine (distortions.topConvolution, { sampleRate, 512, 1 });

    juce::AudioBuffer<float> impulse (1, static_cast<int> (sampleRate * 0.4));
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    distortions.convolve (distortions.topConvolution, impulse);

    return { impulse.getReadPointer (0), impulse.getReadPointer (0) + impulse.getNumSamples() };
}

/** Gain in dB at a frequency: what the engine does to a sine of it, once the sine has gone on
    longer than the response. */
double gainAt (const std::vector<double>& response, double sampleRate, double frequency)
{
    std::complex<double> sum;
    for (size_t n = 0; n < response.size(); ++n)
        sum += response[n] * std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency * static_cast<double> (n) / sampleRate);
    return 20.0 * std::log10 (std::abs (sum));
}
} // namespace

TEST_F (DestroyModeTest, theConvolutionsGainAtEveryFrequencyIsItsGainAtTheResponsesOwnRate)
{
    const double frequencies[] = { 50.0, 80.0, 125.0, 200.0, 315.0, 500.0, 1000.0, 2000.0, 3150.0, 5000.0, 8000.0, 12500.0, 16000.0 };
    const auto atOwnRate = engineResponse (44100.0);
    double largest = 0.0;

    for (const auto rate : { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0, 705600.0, 768000.0 })
    {
        const auto atRate = engineResponse (rate);

        for (const auto frequency : frequencies)
        {
            if (frequency > 0.4 * rate)
                continue;

            SCOPED_TRACE (testing::Message() << rate << " Hz, a sine of " << frequency << " Hz");
            const auto difference = gainAt (atRate, rate, frequency) - gainAt (atOwnRate, 44100.0, frequency);
            EXPECT_LT (std::abs (difference), 0.3);
            largest = std::max (largest, std::abs (difference));
        }
    }

    std::cout << "largest difference from the gain at 44.1 kHz: " << largest << " dB" << std::endl;
}

TEST_F (DestroyModeTest, aSineInDestroyModeIsAsLoudAtEveryRate)
{
    const auto levelAt = [] (double sampleRate)
    {
        auto processor = freshDestroy (sampleRate, 512);
        setPlain (*processor, "DISTOR_TOP", 1.0f);
        juce::AudioBuffer<float> sine (2, static_cast<int> (sampleRate));
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < sine.getNumSamples(); ++i)
                sine.setSample (channel, i, 0.3f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / sampleRate)));

        // Once the response has been heard in full.
        const auto output = render (*processor, sine, { 512 });
        const auto from = static_cast<int> (sampleRate * 0.5);
        return juce::Decibels::gainToDecibels (static_cast<double> (output.getRMSLevel (0, from, output.getNumSamples() - from)));
    };

    const auto atOwnRate = levelAt (44100.0);
    EXPECT_GT (atOwnRate, -20.0);

    for (const auto rate : { 22050.0, 32000.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        EXPECT_NEAR (levelAt (rate), atOwnRate, 0.5);
    }
}

TEST_F (DestroyModeTest, atTheResponsesOwnRateTheEngineHoldsWhatLoadingTheFileGives)
{
    // Loaded from the file's bytes, the engine trims, normalises and (at its own rate) keeps the
    // samples: the response handed over must be that one.
    juce::dsp::Convolution fromFile;
    fromFile.loadImpulseResponse (destroyImpulseResponse, static_cast<size_t> (destroyImpulseResponseSize),
                                  juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::yes, 0,
                                  juce::dsp::Convolution::Normalise::yes);
    fromFile.prepare ({ 44100.0, 512, 1 });

    juce::AudioBuffer<float> impulse (1, 44100 / 3);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    for (int start = 0; start < impulse.getNumSamples(); start += 512)
    {
        juce::dsp::AudioBlock<float> block (impulse);
        auto piece = block.getSubBlock (static_cast<size_t> (start), static_cast<size_t> (std::min (512, impulse.getNumSamples() - start)));
        fromFile.process (juce::dsp::ProcessContextReplacing<float> (piece));
    }

    const auto ours = engineResponse (44100.0);
    ASSERT_GE (ours.size(), static_cast<size_t> (impulse.getNumSamples()));
    double largest = 0.0;
    for (int i = 0; i < impulse.getNumSamples(); ++i)
        largest = std::max (largest, std::abs (ours[static_cast<size_t> (i)] - impulse.getSample (0, i)));
    EXPECT_LT (largest, convolutionRounding);
    EXPECT_GT (impulse.getMagnitude (0, 0, 64), 0.05f);
}
