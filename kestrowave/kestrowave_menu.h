#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace kestrowave
{
class Menu;

/** Processor base of the preset library: a plug-in's processor derives from it to own a
    preset model and to tell the library where its presets live. */
class MenuAudioProcessor : public virtual juce::AudioProcessor
{
public:
    MenuAudioProcessor (juce::String defaultPresetNameToUse,
                        juce::String productCodeToUse,
                        juce::AudioProcessorValueTreeState* processorStateToUse);

    virtual juce::AudioProcessorValueTreeState& getProcessorState() = 0;
    virtual juce::File getApplicationDirectory();
    virtual juce::File getUserPresetDirectory();
    ~MenuAudioProcessor() override;

    std::unique_ptr<Menu> menu;
    juce::String defaultPresetName;
    juce::String productCode;
    juce::AudioProcessorValueTreeState* processorState = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuAudioProcessor)
};

/** The preset model: one per processor, owned by its MenuAudioProcessor base. */
class Menu
{
public:
    Menu (juce::String productCode,
          juce::String defaultPresetName,
          juce::AudioProcessor* processor,
          juce::File applicationDirectory,
          juce::File userPresetDirectory,
          juce::AudioProcessorValueTreeState* processorState);

    juce::String productCode;
    juce::AudioProcessor* processor = nullptr;
    juce::File applicationDirectory;
    juce::File userPresetDirectory;
    juce::String defaultPresetName;
    juce::AudioProcessorValueTreeState* processorState = nullptr;
    std::atomic<bool> stateRestored { false };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Menu)
};
} // namespace kestrowave
