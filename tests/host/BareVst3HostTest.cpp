// A VST3 host with nothing of JUCE in it: it loads the built bundle's library itself and drives
// the component through the interfaces alone, in orders that hosts are seen to use, including
// processing before the component has been activated.

#include "ReferenceDsp.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>

using namespace Steinberg;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlockSize = 512;
constexpr int numChannels = 2;

/** What the host calls itself; the component asks for it through its context. */
class HostContext final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* text = "Bare host";
        int i = 0;
        for (; text[i] != 0; ++i)
            name[i] = static_cast<Vst::TChar> (text[i]);
        name[i] = 0;
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
    {
        *object = nullptr;
        return kNotImplemented;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid))
        {
            *object = this;
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    // Lives on the test's stack, longer than the component.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

/** The bundle's library, entered as the Linux module interface asks, and its factory. */
class Module
{
public:
    Module()
    {
        library = dlopen (MARLUNE_VST3_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
        {
            problem = std::string ("dlopen: ") + dlerror();
            return;
        }

        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (PLUGIN_API*) ();
        auto entry = reinterpret_cast<Entry> (dlsym (library, "ModuleEntry"));
        exit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit"));
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (library, "GetPluginFactory"));

        if (entry == nullptr || exit == nullptr || getFactory == nullptr)
            problem = "the library lacks ModuleEntry, ModuleExit or GetPluginFactory";
        else if (! (entered = entry (library)))
            problem = "ModuleEntry failed";
        else if ((factory = getFactory()) == nullptr)
            problem = "no factory";
    }

    ~Module()
    {
        if (factory != nullptr)
            factory->release();

        if (entered)
            exit();

        // The library asks to stay loaded until the process ends.
        if (library != nullptr)
            dlclose (library);
    }

    /** The component of the audio effect class, or null. */
    Vst::IComponent* createComponent() const
    {
        for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
                continue;

            void* component = nullptr;
            if (factory->createInstance (info.cid, Vst::IComponent::iid, &component) == kResultOk)
                return static_cast<Vst::IComponent*> (component);
        }

        return nullptr;
    }

    std::string problem;

private:
    void* library = nullptr;
    bool (*exit)() = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

/** Two channels of audio: two sines and noise, different on each channel. */
std::vector<std::vector<float>> makeSignal (int numSamples)
{
    std::vector<std::vector<float>> signal (numChannels, std::vector<float> (static_cast<size_t> (numSamples)));
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = i / sampleRate;
            const auto tone = 0.3 * std::sin (6.283185307179586 * (220.0 + 50.0 * channel) * t)
                            + 0.2 * std::sin (6.283185307179586 * 3100.0 * t);
            signal[static_cast<size_t> (channel)][static_cast<size_t> (i)] = static_cast<float> (tone) + noise (random);
        }

    return signal;
}

/** One process call on a stretch of the signal. Without buses it is a host flushing parameters:
    no audio at all. The outputs start out as a value no processing gives. */
struct Call
{
    tresult result = kResultFalse;
    std::vector<std::vector<float>> output;
};

constexpr float untouched = 1234.5f;

Call process (Vst::IAudioProcessor& processor, const std::vector<std::vector<float>>& signal, int start, int numSamples, bool withBuses)
{
    Call call;
    call.output.assign (numChannels, std::vector<float> (static_cast<size_t> (std::max (numSamples, 1)), untouched));

    float* inputs[numChannels];
    float* outputs[numChannels];
    std::vector<std::vector<float>> inputCopy (numChannels);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto& source = signal[static_cast<size_t> (channel)];
        inputCopy[static_cast<size_t> (channel)].assign (source.begin() + start, source.begin() + start + std::max (numSamples, 1));
        inputs[channel] = inputCopy[static_cast<size_t> (channel)].data();
        outputs[channel] = call.output[static_cast<size_t> (channel)].data();
    }

    Vst::AudioBusBuffers inputBus {};
    inputBus.numChannels = numChannels;
    inputBus.channelBuffers32 = inputs;
    Vst::AudioBusBuffers outputBus {};
    outputBus.numChannels = numChannels;
    outputBus.channelBuffers32 = outputs;

    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = withBuses ? 1 : 0;
    data.numOutputs = withBuses ? 1 : 0;
    data.inputs = withBuses ? &inputBus : nullptr;
    data.outputs = withBuses ? &outputBus : nullptr;

    call.result = processor.process (data);
    call.output.resize (numChannels);
    for (auto& channel : call.output)
        channel.resize (static_cast<size_t> (numSamples));
    return call;
}

/** The effect at its default settings, written plainly: both filters at 0 dB, whatever their
    frequency and Q, leave every sample as it is; both paths soft-clip at drive 1; mean; scale. */
float processedAtDefaults (float x)
{
    const auto filtered = x;
    return (reference::softClip (filtered, 1.0f) + reference::softClip (filtered, 1.0f)) * 0.5f * reference::outputScale;
}

float largestDifference (const std::vector<float>& output, const std::vector<float>& signal, int start, bool processed)
{
    float worst = 0.0f;

    for (size_t i = 0; i < output.size(); ++i)
    {
        const auto x = signal[static_cast<size_t> (start) + i];
        const auto difference = std::abs (output[i] - (processed ? processedAtDefaults (x) : x));
        worst = std::isnan (difference) ? INFINITY : std::max (worst, difference);
    }

    return worst;
}

struct EarlyCall
{
    const char* name;
    int numSamples;
    bool withBuses;
};

void PrintTo (const EarlyCall& row, std::ostream* stream) { *stream << row.name; }

/** The library is entered once for the whole program, as a host does, and left before it ends. */
class LoadedModule : public testing::Environment
{
public:
    void SetUp() override { module = std::make_unique<Module>(); }
    void TearDown() override { module.reset(); }

    static inline std::unique_ptr<Module> module;
};

class BareVst3Host : public testing::TestWithParam<EarlyCall>
{
};
} // namespace

TEST_P (BareVst3Host, processingBeforeActivationPassesTheAudioThroughAndTheUsualOrderProcessesIt)
{
    const auto& row = GetParam();
    auto& module = *LoadedModule::module;
    ASSERT_EQ (module.problem, "");

    HostContext host;
    Vst::IComponent* component = module.createComponent();
    ASSERT_NE (component, nullptr);
    ASSERT_EQ (component->initialize (&host), kResultOk);

    void* queried = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, &queried), kResultOk);
    auto* processor = static_cast<Vst::IAudioProcessor*> (queried);

    EXPECT_EQ (component->activateBus (Vst::kAudio, Vst::kInput, 0, true), kResultOk);
    EXPECT_EQ (component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultOk);

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };
    ASSERT_EQ (processor->setupProcessing (setup), kResultOk);

    const auto signal = makeSignal (8 * maxBlockSize);

    // Before setActive (true): the component has never been prepared.
    for (int repeat = 0; repeat < 3; ++repeat)
    {
        const auto early = process (*processor, signal, repeat * maxBlockSize, row.numSamples, row.withBuses);
        EXPECT_EQ (early.result, kResultOk) << "call " << repeat;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto& output = early.output[static_cast<size_t> (channel)];
            if (row.withBuses)
                EXPECT_EQ (largestDifference (output, signal[static_cast<size_t> (channel)], repeat * maxBlockSize, false), 0.0f)
                    << "channel " << channel << ", call " << repeat;
        }
    }

    // Then the usual order, from the start of the signal: processed as from a fresh start.
    ASSERT_EQ (component->setActive (true), kResultOk);
    ASSERT_EQ (processor->setProcessing (true), kResultOk);

    const int lengths[] = { 512, 0, 300, 1, 512, 211 };
    int start = 0;

    for (const auto length : lengths)
    {
        const auto call = process (*processor, signal, start, length, true);
        EXPECT_EQ (call.result, kResultOk);

        for (int channel = 0; channel < numChannels; ++channel)
            EXPECT_EQ (largestDifference (call.output[static_cast<size_t> (channel)], signal[static_cast<size_t> (channel)], start, true), 0.0f)
                << "block at " << start << " of " << length << ", channel " << channel;

        start += length;
    }

    processor->setProcessing (false);
    component->setActive (false);
    component->terminate();
    processor->release();
    component->release();
}

const EarlyCall earlyCalls[] = {
    { "aFullBlock", maxBlockSize, true },
    { "aShortBlock", 100, true },
    { "anEmptyBlock", 0, true },
    { "aParameterFlushWithNoBuses", 0, false },
};

INSTANTIATE_TEST_SUITE_P (EarlyCalls, BareVst3Host, testing::ValuesIn (earlyCalls),
                          [] (const testing::TestParamInfo<EarlyCall>& row) { return std::string (row.param.name); });

/** The plug-in keeps its machine-wide presets under /opt and creates them there when run as root,
    and its user presets under $HOME: this process gets an empty /opt of its own where the
    machine lets it (a mount namespace of its own), and always a home of its own. A preset left
    on the machine would otherwise change the defaults the test expects. */
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    char pattern[] = "/tmp/marlune-bare-host-XXXXXX";
    const auto* scratchName = mkdtemp (pattern);
    if (scratchName == nullptr)
        return 2;

    const std::filesystem::path scratch (scratchName);
    std::filesystem::create_directories (scratch / "machine");
    std::filesystem::create_directories (scratch / "home");
    setenv ("HOME", (scratch / "home").c_str(), 1);

    // JUCE takes an empty DISPLAY for :0, which may be another program's private X server.
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        setenv ("DISPLAY", ":65000", 1);

    const auto isolated = unshare (CLONE_NEWNS) == 0
                       && mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                       && mount ((scratch / "machine").c_str(), "/opt", nullptr, MS_BIND, nullptr) == 0;

    if (! isolated)
        std::fprintf (stderr, "note: /opt is the machine's; a preset there may change the defaults\n");

    testing::AddGlobalTestEnvironment (new LoadedModule);
    const auto result = RUN_ALL_TESTS();

    if (isolated)
        umount2 ("/opt", MNT_DETACH);

    std::error_code ignored;
    std::filesystem::remove_all (scratch, ignored);
    return result;
}
