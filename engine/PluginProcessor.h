#pragma once

#include "Distortions.h"
#include "Filters.h"
#include "kestrowave_menu.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

class PluginAudioProcessor : public kestrowave::MenuAudioProcessor
{
public:
    PluginAudioProcessor();

    juce::AudioProcessorValueTreeState& getProcessorState() override;
    juce::File getApplicationDirectory() override;
    juce::File getUserPresetDirectory() override;
    ~PluginAudioProcessor() override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock; // double precision keeps JUCE's default
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    const juce::String getName() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    double getTailLengthSeconds() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout parameterLayout();

    juce::AudioProcessorValueTreeState parameterState;
    juce::AudioBuffer<float> bottomBuffer;
    juce::AudioBuffer<float> topBuffer;
    Filters filters;
    Distortions distortions;

private:
    /** Removes a "value" that is no finite number as a float (NaN, an infinity, as a number or
        as text) or a text whose exponent JUCE cannot read, so that its parameter falls back to
        its default. */
    void dropValuesThatAreNoFiniteNumber (juce::ValueTree& tree);

    /** Copies a slice of the filtered block into both path buffers, distorts each and writes
        their mean back into the slice. The slice is never longer than the path buffers. */
    void processPaths (juce::AudioBuffer<float>& slice, bool destroyMode);

    // Resolved once so that the render thread never searches the parameter state.
    std::atomic<float>& powerValue;
    std::atomic<float>& destroyValue;
    // Built once: handing a path its drive ID then only shares the string.
    const juce::String bottomDriveID;
    const juce::String topDriveID;
    // What prepareToPlay announced, from 1 to longestSlice; 0 until it is first called.
    int largestBlockSize = 0;
    // Raised at the end of the first prepareToPlay and never lowered: until then no filter,
    // engine or path buffer is ready, and blocks pass through untouched. A host may prepare on
    // another thread than it renders on: released there, acquired on the render thread, so a
    // block that sees it raised sees everything prepareToPlay wrote.
    std::atomic<bool> prepared { false };

public:
    /** The path buffers never hold more than this: a host announcing more gets its blocks in
        slices of this length rather than buffers of any size it names. */
    static constexpr int longestSlice = 1 << 16;

private:
    // Declared last: it listens to the parameters, so it goes before them.
    class RefusedValueAnnouncer;
    std::unique_ptr<RefusedValueAnnouncer> refusedValueAnnouncer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginAudioProcessor)
};
