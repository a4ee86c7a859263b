/*
 * Checks the processor's soft-clip path sample for sample against a plain reference built from
 * ReferenceDsp: two peak filters in series, the filtered signal shaped at both drives, the mean of
 * the two, then the output scale. apply sets the parameters and reads back what the processor
 * holds, so the reference runs on the stored values. Each test then prepares the processor and
 * renders the input in a given sequence of block sizes. Other tests compare two processors that
 * differ only in what they were told or shown: bypass, empty blocks, blocks before preparing,
 * oversize blocks and a huge announced size. These must give identical output, or output within
 * convolutionRounding in destroy mode.
 */
#include "EngineTestSupport.h"
#include "ReferenceDsp.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace engine_test;

namespace
{
// One parameter set and the sample rate. The field order is the order used by the aggregate rows
// below and by apply's return.
struct Settings
{
    const char* name;
    double sampleRate;
    float gainBottom, freqBottom, qBottom, distorBottom;
    float gainTop, freqTop, qTop, distorTop;
};

// Rows cover the defaults, boosts with high drive, cuts at the lowest frequency at 44.1 kHz with
// an off-step gain, and unequal drives at 96 kHz; row 1 serves as the shared non-default set in
// later tests.
const Settings settingsTable[] = {
    { "defaults", 48000.0, 0.0f, 405.0f, 2.66f, 1.0f, 0.0f, 1100.0f, 2.66f, 1.0f },
    { "boosted and driven", 48000.0, 25.0f, 80.0f, 0.7f, 37.5f, 12.0f, 1800.0f, 5.0f, 100.0f },
    { "cut, lowest frequency", 44100.0, -25.0f, 10.0f, 0.3f, 1.0f, -12.34f, 200.0f, 1.5f, 5.55f },
    { "different drives, 96 kHz", 96000.0, 3.0f, 800.0f, 2.0f, 2.0f, -3.0f, 2000.0f, 0.3f, 80.0f },
};

/** The soft-clip signal path written plainly: filters in series, two shaped copies, mean, scale. */
juce::AudioBuffer<float> referenceSoftClip (const juce::AudioBuffer<float>& input, const Settings& s, std::initializer_list<int> blockSizes)
{
    juce::AudioBuffer<float> output (input);
    const auto bottom = reference::peakCoefficients (s.sampleRate, s.freqBottom, s.qBottom, s.gainBottom);
    const auto top = reference::peakCoefficients (s.sampleRate, s.freqTop, s.qTop, s.gainTop);
    // Copied into a vector so the list can be indexed cyclically.
    std::vector<int> sizes (blockSizes);

    for (int channel = 0; channel < output.getNumChannels(); ++channel)
    {
        // Fresh filter state for each channel, so the channels share nothing and start from rest,
        // as a freshly prepared processor does.
        reference::Biquad bottomFilter, topFilter;
        auto* samples = output.getWritePointer (channel);

        // Filters in the same slices the processor sees, cycling through the list, because the
        // comparison is exact. For {512, 0, 100, 700, 1} over 6000 samples the slices run 512, 0,
        // 100, 700, 1, 512, and so on, and the last slice is cut to what is left. A 0 entry only
        // advances blockIndex. The list must hold at least one non-zero size, or the loop never
        // ends.
        for (int start = 0, blockIndex = 0; start < output.getNumSamples(); ++blockIndex)
        {
            const auto length = std::min (sizes[static_cast<size_t> (blockIndex) % sizes.size()], output.getNumSamples() - start);
            bottomFilter.process (bottom, samples + start, length);
            topFilter.process (top, samples + start, length);
            start += length;
        }

        // Shaping is per sample and comes after all the filtering, so block boundaries cannot
        // affect it.
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const auto filtered = samples[i];
            samples[i] = (reference::softClip (filtered, s.distorBottom) + reference::softClip (filtered, s.distorTop)) * 0.5f
                       * reference::outputScale;
        }
    }

    return output;
}

/** Sets the parameters and returns what they hold: the processor keeps values on their steps. */
Settings apply (PluginAudioProcessor& processor, const Settings& s)
{
    setPlain (processor, "GAIN_BOTTOM", s.gainBottom);
    setPlain (processor, "FREQ_BOTTOM", s.freqBottom);
    setPlain (processor, "Q_BOTTOM", s.qBottom);
    setPlain (processor, "DISTOR_BOTTOM", s.distorBottom);
    setPlain (processor, "GAIN_TOP", s.gainTop);
    setPlain (processor, "FREQ_TOP", s.freqTop);
    setPlain (processor, "Q_TOP", s.qTop);
    setPlain (processor, "DISTOR_TOP", s.distorTop);

    // The values come back through plain, so any rounding a parameter applies, for example to the
    // gain of -12.34, reaches the reference exactly as the processor will use it.
    return { s.name, s.sampleRate,
             plain (processor, "GAIN_BOTTOM"), plain (processor, "FREQ_BOTTOM"), plain (processor, "Q_BOTTOM"), plain (processor, "DISTOR_BOTTOM"),
             plain (processor, "GAIN_TOP"), plain (processor, "FREQ_TOP"), plain (processor, "Q_TOP"), plain (processor, "DISTOR_TOP") };
}

class SignalPathTest : public testing::Test
{
protected:
    TestFolders folders;
};
} // namespace

TEST_F (SignalPathTest, softClipPathMatchesTheReferenceSampleForSample)
{
    // Block sizes include an empty block and one longer than the size announced to prepareToPlay.
    const auto blockSizes = { 512, 0, 100, 700, 1 };

    for (const auto& settings : settingsTable)
    {
        SCOPED_TRACE (settings.name);
        PluginAudioProcessor processor;
        // held feeds the reference; the sample rate comes from the table row either way.
        const auto held = apply (processor, settings);
        prepare (processor, settings.sampleRate, 512);

        const auto input = makeSignal (2, 6000, settings.sampleRate);
        const auto output = render (processor, input, blockSizes);

        // Exact equality: the processor must perform the same float arithmetic as the reference.
        EXPECT_EQ (maxDifference (output, referenceSoftClip (input, held, blockSizes)), 0.0f);
    }
}

TEST_F (SignalPathTest, monoLayoutRunsTheSamePathOnItsOneChannel)
{
    PluginAudioProcessor processor;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor.setBusesLayout (mono));

    // Row 1 with its stored values, on the single channel of a mono layout.
    const auto held = apply (processor, settingsTable[1]);
    prepare (processor, held.sampleRate, 256);

    const auto input = makeSignal (1, 3000, held.sampleRate);
    const auto output = render (processor, input, { 256 });

    EXPECT_EQ (maxDifference (output, referenceSoftClip (input, held, { 256 })), 0.0f);
}

TEST_F (SignalPathTest, defaultsGiveScaledTanhOverLn2)
{
    PluginAudioProcessor processor;
    prepare (processor, 48000.0, 512);

    const auto input = makeSignal (2, 4800, 48000.0);
    const auto output = render (processor, input, { 512 });

    // At 0 dB the filters only add rounding error, so the whole effect is 0.91201 tanh (x) / ln 2.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (channel, i),
                         0.91201 * std::tanh (input.getSample (channel, i)) / std::log (2.0), 2.0e-5);

    // A fresh processor, so the filters start from rest. A 1e-4 impulse is small enough that
    // tanh(x) is close to x, so its first output sample divided by the input is close to 0.91201 /
    // ln 2, about 1.3158.
    juce::AudioBuffer<float> small (2, 64);
    small.clear();
    small.setSample (0, 0, 1.0e-4f);
    juce::MidiBuffer midi;
    PluginAudioProcessor fresh;
    prepare (fresh, 48000.0, 512);
    fresh.processBlock (small, midi);
    EXPECT_NEAR (small.getSample (0, 0) / 1.0e-4f, 1.3158f, 1.0e-3f); // about +2.4 dB for small signals
}

TEST_F (SignalPathTest, fullDriveLimitsEveryPath)
{
    PluginAudioProcessor processor;
    setPlain (processor, "DISTOR_BOTTOM", 100.0f);
    setPlain (processor, "DISTOR_TOP", 100.0f);
    prepare (processor, 48000.0, 512);

    auto input = makeSignal (2, 9600, 48000.0, 4.0f);
    const auto output = render (processor, input, { 512 });
    // 0.91201 / ln 101 is about 0.1976. The loudest output sample must lie within one part in a
    // million above that value and above 99% of it.
    const auto limit = 0.91201 / std::log (101.0);

    EXPECT_LE (output.getMagnitude (0, output.getNumSamples()), limit * (1.0 + 1.0e-6));
    EXPECT_GT (output.getMagnitude (0, output.getNumSamples()), 0.99 * limit);

    PluginAudioProcessor quiet;
    setPlain (quiet, "DISTOR_BOTTOM", 100.0f);
    setPlain (quiet, "DISTOR_TOP", 100.0f);
    prepare (quiet, 48000.0, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> stereo (2, 1);
    stereo.clear();
    stereo.setSample (0, 0, 1.0e-5f);
    quiet.processBlock (stereo, midi);
    // With drive 100 on both paths, a tiny first sample is expected to come out about 0.91201 *
    // 101 / (2 ln 101), roughly 9.98 times larger.
    EXPECT_NEAR (stereo.getSample (0, 0) / 1.0e-5f, 0.91201 * 101.0 / (2.0 * std::log (101.0)), 1.0e-2);
}

// A boosted bottom filter and a high top drive still give exact zeros for zero input.
TEST_F (SignalPathTest, silenceStaysSilentInSoftClipMode)
{
    PluginAudioProcessor processor;
    setPlain (processor, "GAIN_BOTTOM", 25.0f);
    setPlain (processor, "DISTOR_TOP", 63.0f);
    prepare (processor, 48000.0, 512);

    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    const auto output = render (processor, silence, { 512 });
    EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f);
}

// Two identical processors; only switched is shown the power-off blocks. Those blocks must come
// out bit for bit unchanged in both modes, and afterwards the two processors must agree exactly,
// so bypassed blocks leave every state as it was.
TEST_F (SignalPathTest, powerOffPassesAudioBitForBitAndKeepsEveryState)
{
    const auto& settings = settingsTable[1];
    PluginAudioProcessor switched, continuous;
    for (auto* processor : { &switched, &continuous })
    {
        apply (*processor, settings);
        prepare (*processor, 48000.0, 512);
    }

    // Three different signals, so that an unchanged output cannot come from a block repeating
    // itself.
    const auto first = makeSignal (2, 512, 48000.0, 0.5f, 1);
    const auto during = makeSignal (2, 512, 48000.0, 0.9f, 2);
    const auto after = makeSignal (2, 512, 48000.0, 0.5f, 3);

    EXPECT_EQ (maxDifference (render (switched, first, { 512 }), render (continuous, first, { 512 })), 0.0f);

    setPlain (switched, "POWER", 0.0f);
    for (auto destroy : { 0.0f, 1.0f })
    {
        setPlain (switched, "DESTROY", destroy);
        EXPECT_EQ (maxDifference (render (switched, during, { 512 }), during), 0.0f);
    }
    setPlain (switched, "DESTROY", 0.0f);
    setPlain (switched, "POWER", 1.0f);

    // The filters carry on from the last processed block, as if the switched-off blocks never came.
    EXPECT_EQ (maxDifference (render (switched, after, { 512 }), render (continuous, after, { 512 })), 0.0f);
}

TEST_F (SignalPathTest, blocksBeforePrepareToPlayPassUntouchedAndTheFirstPreparedBlockStartsAfresh)
{
    // A host that renders before it prepares: whatever the switches say, the audio leaves as it came.
    struct Row { const char* name; float power, destroy; };
    const Row rows[] = {
        { "soft clip", 1.0f, 0.0f },
        { "destroy", 1.0f, 1.0f },
        { "power off", 0.0f, 0.0f },
    };

    for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE (layout.getDescription().toStdString() + ", " + row.name);
            PluginAudioProcessor processor;
            juce::AudioProcessor::BusesLayout buses;
            buses.inputBuses.add (layout);
            buses.outputBuses.add (layout);
            ASSERT_TRUE (processor.setBusesLayout (buses));

            const auto held = apply (processor, settingsTable[1]);
            setPlain (processor, "POWER", row.power);
            setPlain (processor, "DESTROY", row.destroy);

            // Longer than any block a prepared processor was told of, and empty, among them.
            const auto early = makeSignal (layout.size(), 512 + 0 + 5000 + 1, 48000.0, 0.9f, 5);
            // 512 + 0 + 5000 + 1 = 5513 samples, exactly the total of the block list, so every
            // sample goes through an unprepared block and must come out unchanged.
            EXPECT_EQ (maxDifference (render (processor, early, { 512, 0, 5000, 1 }), early), 0.0f);

            // Prepared, with the switches as the reference runs: the filters start from rest.
            setPlain (processor, "POWER", 1.0f);
            setPlain (processor, "DESTROY", 0.0f);
            prepare (processor, held.sampleRate, 512);

            const auto input = makeSignal (layout.size(), 3000, held.sampleRate);
            // The reference starts from rest, so nothing left by the unprepared blocks may reach
            // the prepared output.
            EXPECT_EQ (maxDifference (render (processor, input, { 512, 0, 700 }), referenceSoftClip (input, held, { 512, 0, 700 })), 0.0f);
        }
    }
}

TEST_F (SignalPathTest, channelsDoNotInfluenceEachOther)
{
    PluginAudioProcessor withRight, withoutRight;
    for (auto* processor : { &withRight, &withoutRight })
    {
        apply (*processor, settingsTable[1]);
        prepare (*processor, 48000.0, 512);
    }

    auto loud = makeSignal (2, 4096, 48000.0);
    auto leftOnly = loud;
    // The right channel is silenced in only one copy. The left outputs must match exactly and the
    // silenced right channel must stay exactly 0.
    leftOnly.clear (1, 0, leftOnly.getNumSamples());

    const auto a = render (withRight, loud, { 512 });
    const auto b = render (withoutRight, leftOnly, { 512 });

    for (int i = 0; i < a.getNumSamples(); ++i)
    {
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i));
        ASSERT_EQ (b.getSample (1, i), 0.0f);
    }
}

TEST_F (SignalPathTest, zeroLengthBlockChangesNothing)
{
    PluginAudioProcessor touched, untouched;
    for (auto* processor : { &touched, &untouched })
    {
        apply (*processor, settingsTable[1]);
        prepare (*processor, 48000.0, 512);
    }

    const auto input = makeSignal (2, 1024, 48000.0);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;

    // Both processors see the same audio; only touched then gets two empty blocks with a destroy
    // switch between them. The next real block must be identical for both.
    render (touched, input, { 512 });
    render (untouched, input, { 512 });
    touched.processBlock (empty, midi);
    setPlain (touched, "DESTROY", 1.0f);
    touched.processBlock (empty, midi);
    setPlain (touched, "DESTROY", 0.0f);

    const auto next = makeSignal (2, 512, 48000.0, 0.5f, 9);
    EXPECT_EQ (maxDifference (render (touched, next, { 512 }), render (untouched, next, { 512 })), 0.0f);
}

TEST_F (SignalPathTest, blocksLongerThanAnnouncedSoundAsIfTheLargestHadBeenAnnounced)
{
    // The last sequence mixes sizes above and below 256, a 0 and a 2049, and every sequence starts
    // with a block longer than the smaller announcement.
    const std::vector<int> sequences[] = { { 257 }, { 300 }, { 512 }, { 4096 }, { 300, 17, 4096, 256, 0, 1000, 2049 } };
    const auto input = makeSignal (2, 12000, 48000.0);

    for (const auto destroy : { 0.0f, 1.0f })
        for (const auto& sequence : sequences)
        {
            SCOPED_TRACE (testing::Message() << "destroy " << destroy << ", first block " << sequence.front());
            PluginAudioProcessor announcedSmall, announcedLargest;

            for (auto* processor : { &announcedSmall, &announcedLargest })
            {
                apply (*processor, settingsTable[1]);
                setPlain (*processor, "DESTROY", destroy);
            }

            prepare (announcedSmall, 48000.0, 256);
            // The reference is told the largest block in the sequence, so none of its blocks is
            // ever oversize.
            prepare (announcedLargest, 48000.0, *std::max_element (sequence.begin(), sequence.end()));

            const auto sliced = render (announcedSmall, input, sequence);
            const auto whole = render (announcedLargest, input, sequence);
            ASSERT_TRUE (isFinite (sliced));

            // Soft clip is the same arithmetic on every sample; the convolution may round
            // differently where a slice ends.
            if (destroy == 0.0f)
                EXPECT_EQ (maxDifference (sliced, whole), 0.0f);
            else
                EXPECT_LT (maxDifference (sliced, whole), convolutionRounding);

            // Guards against two silent outputs agreeing trivially.
            EXPECT_GT (whole.getRMSLevel (0, 0, whole.getNumSamples()), 0.01f);
        }
}

TEST_F (SignalPathTest, anAnnouncedSizeNoBufferShouldHoldIsCappedAndItsBlocksStillSoundTheSame)
{
    // The first block is 1000 samples longer than longestSlice, so the huge-announcement processor
    // must slice it just as the small one does.
    const auto input = makeSignal (2, PluginAudioProcessor::longestSlice + 5000, 48000.0);
    const std::vector<int> sequence { PluginAudioProcessor::longestSlice + 1000, 4000 };

    for (const auto destroy : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "destroy " << destroy);
        PluginAudioProcessor announcedHuge, announcedSmall;

        for (auto* processor : { &announcedHuge, &announcedSmall })
        {
            apply (*processor, settingsTable[1]);
            setPlain (*processor, "DESTROY", destroy);
        }

        // Path buffers of this size would take 16 GiB.
        prepare (announcedHuge, 48000.0, std::numeric_limits<int>::max());
        prepare (announcedSmall, 48000.0, 512);
        // However large the announcement, neither path buffer holds more than longestSlice
        // samples.
        EXPECT_LE (announcedHuge.bottomBuffer.getNumSamples(), PluginAudioProcessor::longestSlice);
        EXPECT_LE (announcedHuge.topBuffer.getNumSamples(), PluginAudioProcessor::longestSlice);

        const auto fromHuge = render (announcedHuge, input, sequence);
        const auto fromSmall = render (announcedSmall, input, sequence);
        ASSERT_TRUE (isFinite (fromHuge));

        if (destroy == 0.0f)
            EXPECT_EQ (maxDifference (fromHuge, fromSmall), 0.0f);
        else
            EXPECT_LT (maxDifference (fromHuge, fromSmall), convolutionRounding);
    }
}

// One note-on at sample 3 must still be the only event after a block.
TEST_F (SignalPathTest, midiPassesUntouched)
{
    PluginAudioProcessor processor;
    prepare (processor, 48000.0, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    processor.processBlock (block, midi);
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOn());
}
