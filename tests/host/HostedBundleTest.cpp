// Loads the built VST3 and LV2 bundles in our test host (another process, on JUCE's own plug-in
// hosting) and holds what they do against the processor run in this process.

#include "BlockRenderer.h"
#include "ChildCommand.h"
#include "EngineTestSupport.h"
#include "IsolatedCommand.h"
#include "PluginProcessor.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <tuple>

namespace
{
struct OurParameter
{
    const char* id;
    const char* name;
    float start, end, defaultValue;
};

// The ten parameters in the processor's order, with their ranges and plain defaults.
constexpr int numParameters = 10;

const OurParameter ourParameters[numParameters] = {
    { "POWER", "Power", 0.0f, 1.0f, 1.0f },
    { "GAIN_BOTTOM", "Gain Bottom", -25.0f, 25.0f, 0.0f },
    { "FREQ_BOTTOM", "Freq Bottom", 10.0f, 800.0f, 405.0f },
    { "Q_BOTTOM", "Q Bottom", 0.3f, 5.0f, 2.66f },
    { "DISTOR_BOTTOM", "Distor Bottom", 1.0f, 100.0f, 1.0f },
    { "GAIN_TOP", "Gain Top", -25.0f, 25.0f, 0.0f },
    { "FREQ_TOP", "Freq Top", 200.0f, 2000.0f, 1100.0f },
    { "Q_TOP", "Q Top", 0.3f, 5.0f, 2.66f },
    { "DISTOR_TOP", "Distor Top", 1.0f, 100.0f, 1.0f },
    { "DESTROY", "Destroy", 0.0f, 1.0f, 0.0f },
};

float normalised (const OurParameter& parameter, float plain)
{
    return (plain - parameter.start) / (parameter.end - parameter.start);
}

/** Plain values for the ten parameters, in the processor's order. */
using Settings = std::array<float, numParameters>;

void applySettings (juce::AudioProcessor& processor, const Settings& settings)
{
    for (int i = 0; i < numParameters; ++i)
        processor.getParameters()[i]->setValueNotifyingHost (normalised (ourParameters[i], settings[static_cast<size_t> (i)]));
}

juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

//==============================================================================
struct HostedParameter
{
    int index = -1;
    juce::String id, name;
    float value = 0.0f, defaultValue = 0.0f;
    bool isBypass = false;
};

using Listing = std::vector<HostedParameter>;

/** Our ten parameters in a host's listing, in the processor's order; formats list them in
    orders of their own, but every one keeps the names. */
std::vector<HostedParameter> oursIn (const Listing& listing)
{
    std::vector<HostedParameter> found;

    for (const auto& ours : ourParameters)
        for (const auto& hosted : listing)
            if (hosted.name == ours.name && ! hosted.isBypass)
                found.push_back (hosted);

    return found;
}

struct HostRun
{
    int exitCode = -1;
    juce::String output;
    std::vector<Listing> listings;                    // one per "params" command
    std::map<juce::String, juce::StringArray> lines; // the other lines' fields, by keyword
};

enum class Format
{
    vst3,
    lv2
};

std::string nameOf (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }

void PrintTo (Format format, std::ostream* stream) { *stream << nameOf (format); }

/** Runs the test host, in a process of its own, on one of the built bundles. */
class BundleHost
{
public:
    BundleHost (Format formatToHost, juce::File scratchFolder)
        : format (formatToHost), scratch (std::move (scratchFolder))
    {
    }

    enum class Network
    {
        machines,
        ownLoopback
    };

    HostRun run (const juce::StringArray& commands, Network network = Network::machines) const
    {
        // timeout ends a host that hangs, so that reading its output comes to an end. The plug-in
        // keeps its machine-wide presets under /opt and, run as root, creates them there: the
        // hosted plug-in gets an empty /opt of its own, as TestFolders gives the processor in
        // this process.
        IsolatedCommand isolated (scratch.getChildFile ("hosted"));

        if (network == Network::ownLoopback)
            isolated.withPrivateNetwork();

        auto commandLine = isolated.wrap ({ MARLUNE_TEST_HOST }, hostTimeLimitSeconds);

        if (format == Format::vst3)
            commandLine.addArray ({ "VST3", juce::File (MARLUNE_VST3_BINARY_FOLDER).getParentDirectory().getParentDirectory().getFullPathName() });
        else
            commandLine.addArray ({ "LV2", MARLUNE_LV2_URI, juce::File (MARLUNE_LV2_BUNDLE).getParentDirectory().getFullPathName() });

        commandLine.addArray (commands);

        HostRun result;
        ChildCommand child;

        if (! child.start (commandLine))
        {
            ADD_FAILURE() << "cannot start " << commandLine.joinIntoString (" ");
            return result;
        }

        result.output = child.readAllProcessOutput();

        if (! child.waitForProcessToFinish (10000))
        {
            child.kill();
            ADD_FAILURE() << "the test host did not finish:\n" << result.output;
            return result;
        }

        result.exitCode = child.getExitCode();
        EXPECT_NE (result.exitCode, IsolatedCommand::timedOutExitCode) << "the test host ran out of time:\n" << result.output;
        parse (result);
        return result;
    }

    /** The host's index of each of our parameters, in the processor's order. */
    std::vector<int> indicesOfOurParameters() const
    {
        const auto listed = run ({ "load", "params" });
        std::vector<int> indices;

        if (listed.listings.size() == 1)
            for (const auto& hosted : oursIn (listed.listings[0]))
                indices.push_back (hosted.index);

        EXPECT_EQ (indices.size(), static_cast<size_t> (numParameters)) << listed.output;
        return indices;
    }

    static juce::StringArray setCommands (const std::vector<int>& indices, const Settings& settings)
    {
        juce::StringArray commands;

        for (size_t i = 0; i < indices.size(); ++i)
            commands.addArray ({ "set", juce::String (indices[i]), juce::String (normalised (ourParameters[i], settings[i]), 9) });

        return commands;
    }

private:
    static constexpr int hostTimeLimitSeconds = 120;

    static void parse (HostRun& result)
    {
        for (const auto& line : juce::StringArray::fromLines (result.output))
        {
            juce::StringArray fields;
            fields.addTokens (line, "\t", {});

            if (fields[0] != "param")
            {
                result.lines[fields[0]] = fields;
                continue;
            }

            HostedParameter parameter;
            parameter.index = fields[1].getIntValue();
            parameter.id = fields[2];
            parameter.name = fields[3];
            parameter.value = fields[4].getFloatValue();
            parameter.defaultValue = fields[5].getFloatValue();
            parameter.isBypass = fields[6] == "bypass";

            if (parameter.index == 0 || result.listings.empty())
                result.listings.emplace_back();

            result.listings.back().push_back (parameter);
        }
    }

    Format format;
    juce::File scratch;
};

class HostedBundle : public testing::TestWithParam<Format>
{
protected:
    juce::File scratch (const char* name) const { return folders.root().getChildFile (name); }

    TestFolders folders;
    BundleHost host { GetParam(), folders.root() };
};

std::string formatName (const testing::TestParamInfo<Format>& info) { return nameOf (info.param); }
} // namespace

TEST_P (HostedBundle, loadsWithOurTenParametersAtTheirDefaults)
{
    const auto pluginState = scratch ("fresh.state");
    const auto run = host.run ({ "load", "params", "save-plugin-state", pluginState.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.listings.size(), 1u) << run.output;

    const auto ours = oursIn (run.listings[0]);
    ASSERT_EQ (ours.size(), static_cast<size_t> (numParameters)) << run.output;

    // Besides ours, the only parameter is the bypass switch that the format's wrapper adds.
    EXPECT_EQ (run.listings[0].size(), ours.size() + 1) << run.output;

    for (size_t i = 0; i < ours.size(); ++i)
    {
        const auto& expected = ourParameters[i];
        SCOPED_TRACE (expected.id);

        EXPECT_NEAR (ours[i].defaultValue, normalised (expected, expected.defaultValue), 1.0e-6f);
        EXPECT_NEAR (ours[i].value, normalised (expected, expected.defaultValue), 1.0e-6f);

        // VST3 keeps the processor's order; LV2 parameters are properties named by URI and listed by it.
        if (GetParam() == Format::vst3)
            EXPECT_EQ (ours[i].index, static_cast<int> (i));
        else
            EXPECT_EQ (ours[i].id, juce::String ("des:") + MARLUNE_LV2_URI + ":" + expected.id);
    }

    PluginAudioProcessor processor;
    EXPECT_EQ (contentOf (pluginState), stateOf (processor));
}

// VST3 only: JUCE's LV2 hosting makes a plug-in's window only on an X display, and this program
// runs without one.
TEST (HostedBundleUnload, windowsClosedWhileTheirRequestsHangThenUnloadingEndsCleanly)
{
    // The bundles ask the update host they were built with; on a loopback of the host's own, a
    // service there takes each connection and never answers the handshake.
    const juce::String updateHost (MARLUNE_UPDATE_HOST);
    if (! updateHost.startsWith ("127.0.0.1:") || ! IsolatedCommand::canIsolateNetwork())
        GTEST_SKIP() << "needs bundles that ask 127.0.0.1 and a network namespace of the host's own";

    const TestFolders folders;
    const BundleHost host (Format::vst3, folders.root());

    // Each window closed while the service held its request; the host then ended the instance
    // and shut JUCE down, which released the bundle, with request threads still running. Their
    // code must still be there when they end, and they must end. A cancelled request may end
    // before the unload on a slow machine, so runs are repeated (a few at most) until one unloads
    // under running threads; every run must end cleanly.
    bool unloadedUnderRunningThreads = false;

    for (int attempt = 0; attempt < 4 && ! unloadedUnderRunningThreads; ++attempt)
    {
        auto run = host.run ({ "hold-update-port", updateHost.fromLastOccurrenceOf (":", false, false),
                               "load", "editor-cycles", "12", "unload" },
                             BundleHost::Network::ownLoopback);

        ASSERT_EQ (run.exitCode, 0) << run.output;
        ASSERT_GT (run.lines["editor-cycles"][2].getIntValue(), 0) << run.output;
        ASSERT_EQ (run.lines["still-loaded"][1], "1") << run.output;
        ASSERT_EQ (run.lines["threads-left"][1], "0") << run.output;
        unloadedUnderRunningThreads = run.lines["threads-after-unload"][1].getIntValue() > 0;
    }

    EXPECT_TRUE (unloadedUnderRunningThreads) << "no run unloaded the bundle while a request thread still ran";
}

TEST_P (HostedBundle, stateRoundTripsThroughTheHostIntoAFreshInstance)
{
    // Every value differs from its default, so each one has to travel through the restore.
    const Settings changed { 0.0f, 7.5f, 120.0f, 0.71f, 12.34f, -18.25f, 1800.0f, 4.2f, 99.99f, 1.0f };
    const auto indices = host.indicesOfOurParameters();
    ASSERT_EQ (indices.size(), static_cast<size_t> (numParameters));

    const auto hostState = scratch ("host.state");
    const auto firstBytes = scratch ("first.bytes");
    const auto secondBytes = scratch ("second.bytes");

    // Each flush runs the audio callback for a while: LV2 carries parameter changes in it.
    juce::StringArray commands { "load", "prepare", "48000", "512" };
    commands.addArray (BundleHost::setCommands (indices, changed));
    commands.addArray ({ "flush", "params",
                         "save-state", hostState.getFullPathName(),
                         "save-plugin-state", firstBytes.getFullPathName(),
                         "load", "prepare", "48000", "512",
                         "load-state", hostState.getFullPathName(),
                         "flush", "params",
                         "save-plugin-state", secondBytes.getFullPathName() });

    const auto run = host.run (commands);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.listings.size(), 2u) << run.output;

    const auto beforeSave = oursIn (run.listings[0]);
    const auto restored = oursIn (run.listings[1]);
    ASSERT_EQ (beforeSave.size(), static_cast<size_t> (numParameters));
    ASSERT_EQ (restored.size(), static_cast<size_t> (numParameters));

    for (size_t i = 0; i < beforeSave.size(); ++i)
    {
        SCOPED_TRACE (ourParameters[i].id);
        EXPECT_NEAR (beforeSave[i].value, normalised (ourParameters[i], changed[i]), 1.0e-6f);
        EXPECT_NEAR (restored[i].value, normalised (ourParameters[i], changed[i]), 1.0e-6f);
    }

    PluginAudioProcessor processor;
    applySettings (processor, changed);
    const auto inProcess = stateOf (processor);

    EXPECT_EQ (contentOf (firstBytes), inProcess);
    EXPECT_EQ (contentOf (secondBytes), inProcess);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedBundle, testing::Values (Format::vst3, Format::lv2), formatName);

//==============================================================================
namespace
{
struct RenderCase
{
    const char* name;
    Settings settings;
};

void PrintTo (const RenderCase& renderCase, std::ostream* stream) { *stream << renderCase.name; }

const RenderCase renderCases[] = {
    { "defaults", { 1.0f, 0.0f, 405.0f, 2.66f, 1.0f, 0.0f, 1100.0f, 2.66f, 1.0f, 0.0f } },
    { "boostedFiltersHighDrives", { 1.0f, 18.0f, 150.0f, 0.8f, 60.0f, 12.5f, 1600.0f, 3.5f, 85.0f, 0.0f } },
    { "destroy", { 1.0f, -6.0f, 90.0f, 2.0f, 20.0f, 9.0f, 700.0f, 1.2f, 5.0f, 1.0f } },
};

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;

/** Three seconds and a partial block of two sines per channel over noise, interleaved. */
std::vector<float> makeInput()
{
    constexpr int numFrames = 3 * 48000 + 100;
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    juce::Random noise (20240611);
    std::vector<float> samples;

    for (int frame = 0; frame < numFrames; ++frame)
    {
        const auto t = frame / sampleRate;
        samples.push_back (static_cast<float> (0.30 * std::sin (twoPi * 97.0 * t) + 0.20 * std::sin (twoPi * 1234.0 * t))
                           + 0.05f * (noise.nextFloat() * 2.0f - 1.0f));
        samples.push_back (static_cast<float> (0.25 * std::sin (twoPi * 211.0 * t + 0.5) + 0.15 * std::sin (twoPi * 3300.0 * t))
                           + 0.05f * (noise.nextFloat() * 2.0f - 1.0f));
    }

    return samples;
}

std::vector<float> floatsOf (const juce::File& file)
{
    const auto bytes = contentOf (file);
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), samples.size() * sizeof (float));
    return samples;
}

class HostedBundleRender : public testing::TestWithParam<std::tuple<Format, RenderCase>>
{
protected:
    juce::File scratch (const char* name) const { return folders.root().getChildFile (name); }

    TestFolders folders;
    BundleHost host { std::get<0> (GetParam()), folders.root() };
};

std::string renderName (const testing::TestParamInfo<std::tuple<Format, RenderCase>>& info)
{
    return nameOf (std::get<0> (info.param)) + "_" + std::get<1> (info.param).name;
}
} // namespace

TEST_P (HostedBundleRender, bundleRendersBitForBitWhatTheProcessorRenders)
{
    const auto& settings = std::get<1> (GetParam()).settings;
    const auto input = makeInput();

    const auto inputFile = scratch ("input.raw");
    const auto outputFile = scratch ("output.raw");
    ASSERT_TRUE (inputFile.replaceWithData (input.data(), input.size() * sizeof (float)));

    const auto indices = host.indicesOfOurParameters();
    ASSERT_EQ (indices.size(), static_cast<size_t> (numParameters));

    juce::StringArray commands { "load", "prepare", juce::String (sampleRate), juce::String (blockSize), "settle" };
    commands.addArray (BundleHost::setCommands (indices, settings));
    commands.addArray ({ "flush", "render", inputFile.getFullPathName(), outputFile.getFullPathName() });

    const auto run = host.run (commands);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto hosted = floatsOf (outputFile);

    PluginAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    BlockRenderer renderer (processor, numChannels, blockSize);
    const auto settled = renderer.settleConvolution();
    ASSERT_TRUE (settled.failure.isEmpty()) << settled.failure;
    applySettings (processor, settings);
    ASSERT_GE (renderer.flushToSilence(), 0);
    const auto inProcess = renderer.render (input);

    // Both sides heard destroy mode's impulse response before they started, or neither did.
    ASSERT_EQ (run.lines.count ("settled"), 1u) << run.output;
    EXPECT_EQ (run.lines.at ("settled")[1], settled.heardImpulseResponse ? "1" : "0") << run.output;

    ASSERT_EQ (hosted.size(), inProcess.size());
    EXPECT_GT (juce::FloatVectorOperations::findMaximum (inProcess.data(), static_cast<int> (inProcess.size())), 0.01f);

    const auto firstDifference = std::mismatch (hosted.begin(), hosted.end(), inProcess.begin(),
                                                [] (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; });

    if (firstDifference.first != hosted.end())
    {
        const auto index = firstDifference.first - hosted.begin();
        ADD_FAILURE() << "first difference at frame " << index / numChannels << ", channel " << index % numChannels
                      << ": hosted " << *firstDifference.first << ", in process " << *firstDifference.second;
    }
}

INSTANTIATE_TEST_SUITE_P (FormatsAndSettings,
                          HostedBundleRender,
                          testing::Combine (testing::Values (Format::vst3, Format::lv2), testing::ValuesIn (renderCases)),
                          renderName);

//==============================================================================
namespace
{
/** LV2 only: JUCE's VST3 client copies each block into scratch channels of the length the host
    announced before the processor sees it, so a VST3 host must never send a longer one. */
class HostedLv2Render : public testing::TestWithParam<RenderCase>
{
protected:
    juce::File scratch (const char* name) const { return folders.root().getChildFile (name); }

    TestFolders folders;
    BundleHost host { Format::lv2, folders.root() };
};
} // namespace

TEST_P (HostedLv2Render, blocksLongerThanAnnouncedRenderAsIfTheLargestHadBeenAnnounced)
{
    const auto& settings = GetParam().settings;
    const auto input = makeInput();
    const std::vector<int> lengths { 257, 300, 512, 4096, 17, 300, 4096, 1000 };
    const auto largest = *std::max_element (lengths.begin(), lengths.end());
    constexpr int announced = 256;

    const auto inputFile = scratch ("input.raw");
    const auto outputFile = scratch ("output.raw");
    ASSERT_TRUE (inputFile.replaceWithData (input.data(), input.size() * sizeof (float)));

    const auto indices = host.indicesOfOurParameters();
    ASSERT_EQ (indices.size(), static_cast<size_t> (numParameters));

    juce::StringArray lengthList;
    for (const auto length : lengths)
        lengthList.add (juce::String (length));

    juce::StringArray commands { "load", "prepare", juce::String (sampleRate), juce::String (announced) };
    commands.addArray (BundleHost::setCommands (indices, settings));
    commands.addArray ({ "flush", "render-in-blocks", inputFile.getFullPathName(), outputFile.getFullPathName(), lengthList.joinIntoString (",") });

    // A clean exit alone would pass a host that skipped the render: it must report it too.
    const auto run = host.run (commands);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.lines.count ("rendered"), 1u) << run.output;
    const auto hosted = floatsOf (outputFile);

    PluginAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, largest);
    processor.prepareToPlay (sampleRate, largest);
    applySettings (processor, settings);

    BlockRenderer renderer (processor, numChannels, largest);
    ASSERT_GE (renderer.flushToSilence(), 0);
    const auto inProcess = renderer.render (input, lengths);

    ASSERT_EQ (hosted.size(), inProcess.size());
    EXPECT_GT (juce::FloatVectorOperations::findMaximum (inProcess.data(), static_cast<int> (inProcess.size())), 0.01f);

    float largestDifference = 0.0f;
    for (size_t i = 0; i < hosted.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (hosted[i])) << "frame " << i / numChannels;
        largestDifference = std::max (largestDifference, std::abs (hosted[i] - inProcess[i]));
    }

    // Soft clip is the same arithmetic however the block is cut; the convolution may round
    // differently where a slice ends.
    if (settings.back() == 0.0f)
        EXPECT_EQ (largestDifference, 0.0f);
    else
        EXPECT_LT (largestDifference, engine_test::convolutionRounding);
}

INSTANTIATE_TEST_SUITE_P (Settings, HostedLv2Render, testing::ValuesIn (renderCases),
                          [] (const testing::TestParamInfo<RenderCase>& caseInfo) { return std::string (caseInfo.param.name); });
