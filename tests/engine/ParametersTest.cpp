/*
 * Checks what PluginAudioProcessor shows a host and its own menu base class. It checks the ten
 * parameters in order with their ranges and defaults, and how host values snap to steps. It checks
 * the accepted bus layouts, the fixed processor answers and the folder paths. It also covers the
 * MenuAudioProcessor wiring and editor creation. Most tests share the ProcessorTest fixture. Two
 * small local stubs show how the menu base behaves on its own, and how an AudioProcessor that does
 * not derive from it fails the cast.
 */
#include "PluginProcessor.h"
#include "StubProcessor.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// One expected parameter; isSwitch means it must be an AudioParameterBool, whose default is read
// as on when defaultValue is nonzero.
struct ParameterRow
{
    const char* id;
    const char* name;
    bool isSwitch;
    float start, end, interval, defaultValue;
};

// Every number is written as a float literal: the single-precision values are what the host sees.
const ParameterRow expectedParameters[] = {
    { "POWER", "Power", true, 0.0f, 1.0f, 1.0f, 1.0f },
    { "GAIN_BOTTOM", "Gain Bottom", false, -25.0f, 25.0f, 0.01f, 0.0f },
    { "FREQ_BOTTOM", "Freq Bottom", false, 10.0f, 800.0f, 1.0f, 405.0f },
    { "Q_BOTTOM", "Q Bottom", false, 0.3f, 5.0f, 0.01f, 2.66f },
    { "DISTOR_BOTTOM", "Distor Bottom", false, 1.0f, 100.0f, 0.01f, 1.0f },
    { "GAIN_TOP", "Gain Top", false, -25.0f, 25.0f, 0.01f, 0.0f },
    { "FREQ_TOP", "Freq Top", false, 200.0f, 2000.0f, 1.0f, 1100.0f },
    { "Q_TOP", "Q Top", false, 0.3f, 5.0f, 0.01f, 2.66f },
    { "DISTOR_TOP", "Distor Top", false, 1.0f, 100.0f, 0.01f, 1.0f },
    { "DESTROY", "Destroy", true, 0.0f, 1.0f, 1.0f, 0.0f },
};

// folders is declared before processor, so it is built first and destroyed last.
class ProcessorTest : public testing::Test
{
protected:
    TestFolders folders;
    PluginAudioProcessor processor;
};
} // namespace

TEST_F (ProcessorTest, listsTenParametersInHostOrderWithTheirRangesAndDefaults)
{
    const auto& parameters = processor.getParameters();
    // Asserted because the loop below indexes ten rows without a bounds check.
    ASSERT_EQ (parameters.size(), 10);

    for (int index = 0; index < 10; ++index)
    {
        const auto& row = expectedParameters[index];
        SCOPED_TRACE (row.id);

        // Only a RangedAudioParameter exposes the ID and range, so the test stops here if the cast
        // fails.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), row.id);
        // A maximum length of 100 is well over every name, so none is shortened.
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr, row.isSwitch);

        const auto& range = parameter->getNormalisableRange();
        // Exact float comparison holds because each row is written as a float literal.
        EXPECT_EQ (range.start, row.start);
        EXPECT_EQ (range.end, row.end);
        EXPECT_EQ (range.interval, row.interval);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);

        if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            EXPECT_EQ (floatParameter->get(), row.defaultValue);
        else
            EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (parameter)->get(), row.defaultValue != 0.0f);

        // The parameter state keeps its value on the interval's steps, which for 2.66 is the
        // neighbouring float 2.6599998.
        EXPECT_NEAR (processor.parameterState.getRawParameterValue (row.id)->load(), row.defaultValue, 1.0e-6f);
    }
}

// These decimals are the exact values of the floats nearest 2.66, 0.3 and 0.01.
TEST_F (ProcessorTest, singlePrecisionConstantsAreTheExactFloatValues)
{
    auto* q = dynamic_cast<juce::AudioParameterFloat*> (processor.parameterState.getParameter ("Q_BOTTOM"));
    ASSERT_NE (q, nullptr);
    EXPECT_EQ (static_cast<double> (q->get()), 2.6600000858306884765625);
    EXPECT_EQ (static_cast<double> (q->getNormalisableRange().start), 0.300000011920928955078125);
    EXPECT_EQ (static_cast<double> (q->getNormalisableRange().interval), 0.00999999977648258209228515625);
}

TEST_F (ProcessorTest, hostValuesBetweenStepsLandOnAStep)
{
    struct Case { const char* id; float requested; float expected; };
    const Case cases[] = {
        { "GAIN_BOTTOM", 3.14159f, 3.14f },
        { "GAIN_TOP", -24.996f, -25.0f },
        { "FREQ_BOTTOM", 404.6f, 405.0f },
        { "FREQ_TOP", 1999.4f, 1999.0f },
        { "Q_TOP", 2.666f, 2.67f },
        { "DISTOR_BOTTOM", 50.004f, 50.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* parameter = processor.parameterState.getParameter (c.id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.requested));
        const auto value = processor.parameterState.getRawParameterValue (c.id)->load();
        EXPECT_NEAR (value, c.expected, 1.0e-4f);

        const auto range = parameter->getNormalisableRange();
        // Counting steps from the range start should give a whole number when the stored value
        // sits on the grid.
        const auto steps = (value - range.start) / range.interval;
        EXPECT_NEAR (steps, std::round (steps), 1.0e-3f);
    }
}

// Only mono to mono and stereo to stereo pass; mismatched, disabled and multichannel sets are
// rejected.
TEST_F (ProcessorTest, acceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set input; Set output; bool accepted; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::create7point1(), Set::create7point1(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.input.getDescription() + " -> " + c.output.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted);
    }

    juce::AudioProcessor::BusesLayout noBuses;
    // A layout with no buses at all is rejected too.
    EXPECT_FALSE (processor.isBusesLayoutSupported (noBuses));
}

TEST_F (ProcessorTest, busesAreOneStereoInputAndOneStereoOutput)
{
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
}

TEST_F (ProcessorTest, givesTheFixedAnswers)
{
    EXPECT_EQ (processor.getName(), "Marlune");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);

    // Empty program names are returned for valid, out-of-range and negative indices.
    for (auto index : { 0, 5, -1 })
        EXPECT_EQ (processor.getProgramName (index), "");

    // Neither call changes anything that can be seen: the current program stays 0 and its name
    // stays empty.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}

TEST_F (ProcessorTest, foldersAreFixedPathsAndCreateNothing)
{
    const auto application = processor.getApplicationDirectory();
    const auto user = processor.getUserPresetDirectory();

    EXPECT_EQ (application, folders.applicationFolder());
    EXPECT_EQ (user, folders.userPresetFolder());

    // Deleting the parents shows that the getters below neither cache existence nor recreate the
    // folders.
    application.getParentDirectory().deleteRecursively();
    user.getParentDirectory().deleteRecursively();

    EXPECT_EQ (processor.getApplicationDirectory(), application);
    EXPECT_EQ (processor.getUserPresetDirectory(), user);
    EXPECT_FALSE (application.exists());
    EXPECT_FALSE (user.exists());
}

TEST_F (ProcessorTest, menuBaseHoldsTheModelAndReachesTheProcessorsState)
{
    // Casting through the framework base must lead back to the same object, so the menu base sits
    // in PluginAudioProcessor's own hierarchy.
    juce::AudioProcessor& asFrameworkProcessor = processor;
    auto* asMenuProcessor = dynamic_cast<kestrowave::MenuAudioProcessor*> (&asFrameworkProcessor);

    ASSERT_EQ (asMenuProcessor, &processor);
    EXPECT_EQ (&asMenuProcessor->getProcessorState(), &processor.parameterState);
    // Two calls return the same object, not a new one each time.
    EXPECT_EQ (&processor.getProcessorState(), &processor.getProcessorState());
    EXPECT_EQ (processor.processorState, &processor.parameterState);
    EXPECT_EQ (processor.productCode, "marlune");
    EXPECT_EQ (processor.defaultPresetName, "Default");
    ASSERT_NE (processor.menu, nullptr);
    // The menu holds the framework processor and the same two folders that the fixture expects.
    EXPECT_EQ (processor.menu->processor, &asFrameworkProcessor);
    EXPECT_EQ (processor.menu->applicationDirectory, folders.applicationFolder());
    EXPECT_EQ (processor.menu->userPresetDirectory, folders.userPresetFolder());
}

namespace
{
// A menu processor built straight from the stub with a null state pointer, so the base class's
// defaults can be seen without a real plugin.
struct BareMenuProcessor final : StubProcessor<kestrowave::MenuAudioProcessor>
{
    BareMenuProcessor() : StubProcessor ("Default", "bare", nullptr) {}
    juce::AudioProcessorValueTreeState& getProcessorState() override { return *processorState; }
};

// A stub on the plain framework processor, used as a non-menu processor in the cast check.
struct UnrelatedProcessor final : StubProcessor<>
{
};
} // namespace

TEST (MenuAudioProcessorTest, baseFoldersAreEmptyAndOtherProcessorsAreNotMenuProcessors)
{
    BareMenuProcessor bare;
    // The base class on its own reports empty folder paths and creates no menu.
    EXPECT_EQ (bare.getApplicationDirectory().getFullPathName(), "");
    EXPECT_EQ (bare.getUserPresetDirectory().getFullPathName(), "");
    EXPECT_EQ (bare.menu, nullptr);

    UnrelatedProcessor other;
    juce::AudioProcessor& asFrameworkProcessor = other;
    EXPECT_EQ (dynamic_cast<kestrowave::MenuAudioProcessor*> (&asFrameworkProcessor), nullptr);
}

TEST_F (ProcessorTest, editorsComeAndGoIndependently)
{
    // Each editor is owned here and must refer back to this processor.
    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (&first->processor, &processor);
    // The first editor is destroyed before the second is made, to show a new one can follow a
    // deleted one.
    first.reset();

    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (&second->processor, &processor);
}
