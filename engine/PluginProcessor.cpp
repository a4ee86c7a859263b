#include "PluginProcessor.h"

#include "ParameterIDs.h"
#include "PluginEditor.h"
#include "StateReader.h"
#include "kestrowave_platform.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
/** False for a text whose exponent JUCE's reading of numbers cannot hold in an int: JUCE then
    overflows (undefined behaviour) and the number it gives is arbitrary. Mirrors that reading:
    whitespace, a sign, digits with at most one point, then the exponent; digits past the 18th
    of the whole part add to the exponent, which the count of whole digits here bounds. */
bool juceReadsTheExponentOf (const juce::String& text)
{
    constexpr juce::int64 largest = std::numeric_limits<int>::max();

    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '-' || *p == '+')
        ++p;

    juce::int64 wholeDigits = 0;
    bool anyDigit = false, pointFound = false;

    for (;; ++p)
    {
        if (p.isDigit())
        {
            anyDigit = true;
            wholeDigits += pointFound ? 0 : 1;
        }
        else if (! pointFound && *p == '.')
        {
            pointFound = true;
        }
        else
        {
            break;
        }
    }

    // Without a digit JUCE gives 0 before it looks for an exponent.
    if (! anyDigit || (*p != 'e' && *p != 'E'))
        return true;

    ++p;
    const auto negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    juce::int64 exponent = 0;

    for (; p.isDigit(); ++p)
        if ((exponent = exponent * 10 + (*p - '0')) > largest)
            return false;

    return negative || exponent + wholeDigits <= largest;
}

/** A parameter that stays at its last finite value when a host hands it one that is no finite
    number. JUCE stores a new value before anyone hears of it and keeps setValue to itself, so the
    stored value is put back at once, before the listeners (the parameter state among them) read
    it. A float parameter's range already turns an infinity into its nearer end. */
template <typename Base, typename Value>
class FiniteParameter final : public Base
{
public:
    using Base::Base;

private:
    void valueChanged (Value) override
    {
        juce::AudioProcessorParameter& parameter = *this;

        if (const auto normalised = parameter.getValue(); std::isfinite (normalised))
            lastFinite = normalised;
        else
            parameter.setValue (lastFinite);
    }

    std::atomic<float> lastFinite { static_cast<juce::AudioProcessorParameter&> (*this).getValue() };
};

using FiniteFloatParameter = FiniteParameter<juce::AudioParameterFloat, float>;
using FiniteBoolParameter = FiniteParameter<juce::AudioParameterBool, bool>;

/** Notes a value that is no finite number handed to a parameter's listeners. JUCE hands them the
    value as the host sent it, after the parameter has refused it, so the knobs, the switches and
    the host would show it. Registered before any window's attachment and called after it, as
    JUCE calls the newest listener first. Only an atomic flag is set here: this may run on the
    render thread. */
class RefusedValueWatch final : private juce::AudioProcessorParameter::Listener
{
public:
    explicit RefusedValueWatch (juce::AudioProcessorParameter& watched) : parameter (watched) { parameter.addListener (this); }
    ~RefusedValueWatch() override { parameter.removeListener (this); }

    /** On the message thread: hands every listener the value the parameter really holds. */
    void announceRealValueIfRefused()
    {
        if (refused.exchange (false))
            parameter.sendValueChangedMessageToListeners (parameter.getValue());
    }

private:
    void parameterValueChanged (int, float newValue) override
    {
        if (! std::isfinite (newValue))
            refused = true;
    }

    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::atomic<bool> refused { false };
};
} // namespace

/** Puts the real value of every parameter that was handed one that is no finite number back
    before its listeners, from the message thread, a few times a second. */
class PluginAudioProcessor::RefusedValueAnnouncer final : private juce::Timer
{
public:
    explicit RefusedValueAnnouncer (juce::AudioProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
            watches.push_back (std::make_unique<RefusedValueWatch> (*parameter));

        startTimer (50);
    }

    ~RefusedValueAnnouncer() override { stopTimer(); }

private:
    void timerCallback() override
    {
        for (auto& watch : watches)
            watch->announceRealValueIfRefused();
    }

    std::vector<std::unique_ptr<RefusedValueWatch>> watches;
};

//==============================================================================
PluginAudioProcessor::PluginAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      kestrowave::MenuAudioProcessor ("Default", "marlune", &parameterState),
      parameterState (*this, nullptr, "Parameters", parameterLayout()),
      filters (parameterState),
      distortions (parameterState),
      powerValue (rawParameterValue (parameterState, ParameterIDs::power)),
      destroyValue (rawParameterValue (parameterState, ParameterIDs::destroy)),
      bottomDriveID (ParameterIDs::distorBottom),
      topDriveID (ParameterIDs::distorTop),
      refusedValueAnnouncer (std::make_unique<RefusedValueAnnouncer> (*this))
{
    auto applicationDirectory = getApplicationDirectory();
    auto userPresetDirectory = getUserPresetDirectory();

    auto model = std::make_unique<kestrowave::Menu> (productCode,
                                                     defaultPresetName,
                                                     this,
                                                     std::move (applicationDirectory),
                                                     std::move (userPresetDirectory),
                                                     processorState);
    model->loadPresets();
    menu = std::move (model);

    // Both slots keep the state as constructed, from before the default preset is applied.
    menu->stateSlotA.reset();
    menu->stateSlotB.reset();
    getStateInformation (menu->stateSlotA);
    getStateInformation (menu->stateSlotB);

    menu->versionTextPosition = { 295, 59 };
    menu->powerParameterID = ParameterIDs::power;
    menu->loadDefaultPreset();
}

PluginAudioProcessor::~PluginAudioProcessor() = default;

//==============================================================================
juce::AudioProcessorValueTreeState& PluginAudioProcessor::getProcessorState() { return parameterState; }

juce::File PluginAudioProcessor::getApplicationDirectory()
{
    return kestrowave::platform::getSpecialLocation (juce::File::commonApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Kestro-Wave")
        .getChildFile ("Marlune");
}

juce::File PluginAudioProcessor::getUserPresetDirectory()
{
    return kestrowave::platform::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Audio")
        .getChildFile ("Presets")
        .getChildFile ("Kestro-Wave")
        .getChildFile ("Marlune")
        .getChildFile ("User");
}

juce::AudioProcessorValueTreeState::ParameterLayout PluginAudioProcessor::parameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    auto addFloat = [&parameters] (const char* id, const char* name, float start, float end, float interval, float defaultValue)
    {
        parameters.push_back (std::make_unique<FiniteFloatParameter> (juce::ParameterID { id, 1 },
                                                                    name,
                                                                    juce::NormalisableRange<float> (start, end, interval, 1.0f),
                                                                    defaultValue));
    };

    parameters.push_back (std::make_unique<FiniteBoolParameter> (juce::ParameterID { ParameterIDs::power, 1 }, "Power", true));
    addFloat (ParameterIDs::gainBottom, "Gain Bottom", -25.0f, 25.0f, 0.01f, 0.0f);
    addFloat (ParameterIDs::freqBottom, "Freq Bottom", 10.0f, 800.0f, 1.0f, 405.0f);
    addFloat (ParameterIDs::qBottom, "Q Bottom", 0.3f, 5.0f, 0.01f, 2.66f);
    addFloat (ParameterIDs::distorBottom, "Distor Bottom", 1.0f, 100.0f, 0.01f, 1.0f);
    addFloat (ParameterIDs::gainTop, "Gain Top", -25.0f, 25.0f, 0.01f, 0.0f);
    addFloat (ParameterIDs::freqTop, "Freq Top", 200.0f, 2000.0f, 1.0f, 1100.0f);
    addFloat (ParameterIDs::qTop, "Q Top", 0.3f, 5.0f, 0.01f, 2.66f);
    addFloat (ParameterIDs::distorTop, "Distor Top", 1.0f, 100.0f, 0.01f, 1.0f);
    parameters.push_back (std::make_unique<FiniteBoolParameter> (juce::ParameterID { ParameterIDs::destroy, 1 }, "Destroy", false));

    return { parameters.begin(), parameters.end() };
}

//==============================================================================
void PluginAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A size below one would leave no room for any slice of a block, and a host's size is not
    // trusted with the path buffers' memory.
    largestBlockSize = juce::jlimit (1, longestSlice, maximumExpectedSamplesPerBlock);

    const auto numChannels = getTotalNumOutputChannels();
    const juce::dsp::ProcessSpec spec { sampleRate,
                                        static_cast<juce::uint32> (largestBlockSize),
                                        static_cast<juce::uint32> (numChannels) };

    filters.prepare (spec);

    distortions.prepareEngine (distortions.bottomConvolution, spec);
    distortions.prepareEngine (distortions.topConvolution, spec);

    bottomBuffer.setSize (numChannels, largestBlockSize, false, false, false);
    topBuffer.setSize (numChannels, largestBlockSize, false, false, false);

    prepared.store (true, std::memory_order_release);
}

void PluginAudioProcessor::releaseResources() {}

bool PluginAudioProcessor::isBusesLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

void PluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Render thread: nothing here allocates, locks or searches the parameter state.
    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    // Some hosts render before they prepare (a VST3 host may process before activating, or
    // flush parameters with an empty block): that audio leaves as it came.
    if (! prepared.load (std::memory_order_acquire) || powerValue.load() == 0.0f)
        return;

    // What is no audio (NaN, an infinity, a level no filter can carry) enters the effect as
    // silence, so that no state of the engine ever holds it.
    Filters::silenceUnsafeSamples (buffer);

    const bool destroyMode = destroyValue.load() != 0.0f;

    filters.processBottomFilter (buffer);
    filters.processTopFilter (buffer);

    // The path buffers hold the largest block announced to prepareToPlay: a longer block runs
    // through the paths in consecutive slices of that length, so nothing grows here.
    const auto numSamples = buffer.getNumSamples();
    const auto sliceLength = largestBlockSize;

    for (int start = 0; start < numSamples; start += sliceLength)
    {
        juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                        start, juce::jmin (sliceLength, numSamples - start));
        processPaths (slice, destroyMode);
    }

    // The single-precision 0.91201, not the -0.8 dB factor (0.91201084).
    buffer.applyGain (0.91201f);
}

void PluginAudioProcessor::processPaths (juce::AudioBuffer<float>& slice, bool destroyMode)
{
    // Both paths start from the same filtered samples.
    bottomBuffer.makeCopyOf (slice, true);
    topBuffer.makeCopyOf (slice, true);

    if (destroyMode)
    {
        distortions.processDestroyEffect (bottomBuffer, bottomDriveID);
        distortions.processDestroyEffect (topBuffer, topDriveID);
    }
    else
    {
        distortions.processSoftClipEffect (bottomBuffer, bottomDriveID);
        distortions.processSoftClipEffect (topBuffer, topDriveID);
    }

    for (int channel = 0; channel < getTotalNumOutputChannels(); ++channel)
    {
        auto* out = slice.getWritePointer (channel);
        const auto* bottom = bottomBuffer.getReadPointer (channel);
        const auto* top = topBuffer.getReadPointer (channel);

        for (int i = 0; i < slice.getNumSamples(); ++i)
            out[i] = (bottom[i] + top[i]) * 0.5f;
    }
}

//==============================================================================
juce::AudioProcessorEditor* PluginAudioProcessor::createEditor()
{
    return new PluginAudioProcessorEditor (*this);
}

bool PluginAudioProcessor::hasEditor() const { return true; }
const juce::String PluginAudioProcessor::getName() const { return "Marlune"; }
bool PluginAudioProcessor::acceptsMidi() const { return false; }
bool PluginAudioProcessor::producesMidi() const { return false; }
bool PluginAudioProcessor::isMidiEffect() const { return false; }
double PluginAudioProcessor::getTailLengthSeconds() const { return 0.0; }
int PluginAudioProcessor::getNumPrograms() { return 1; }
int PluginAudioProcessor::getCurrentProgram() { return 0; }
void PluginAudioProcessor::setCurrentProgram (int) {}
const juce::String PluginAudioProcessor::getProgramName (int) { return {}; }
void PluginAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void PluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState() first flushes parameter values the state's timer has not copied yet, so a
    // value set just before a save is never lost; the bytes are the tree's content.
    const juce::ScopedLock lock (stateLock);
    juce::MemoryOutputStream stream (destData, false);
    parameterState.copyState().writeToStream (stream);
}

void PluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto tree = StateReader::read (data, static_cast<size_t> (juce::jmax (0, sizeInBytes)));

    if (! tree.isValid())
        return;

    dropValuesThatAreNoFiniteNumber (tree);

    const juce::ScopedLock lock (stateLock);
    parameterState.replaceState (tree);
    menu->stateRestored.exchange (true);
}

void PluginAudioProcessor::dropValuesThatAreNoFiniteNumber (juce::ValueTree& tree)
{
    // The parameter state binds every child whose "id" names a parameter and reads its "value"
    // as a float; without a value the parameter takes its default. Only a text names one.
    for (auto child : tree)
    {
        const auto& id = child.getProperty ("id");

        if (! id.isString() || parameterState.getParameter (id.toString()) == nullptr)
            continue;

        // A text JUCE cannot read is refused before JUCE is asked for its number.
        if (const auto* value = child.getPropertyPointer ("value");
            value != nullptr
            && ((value->isString() && ! juceReadsTheExponentOf (value->toString()))
                || ! (std::abs (static_cast<double> (*value)) <= std::numeric_limits<float>::max())))
        {
            child.removeProperty ("value", nullptr);
        }
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginAudioProcessor();
}
