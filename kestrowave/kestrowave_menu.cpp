#include "kestrowave_menu.h"

namespace kestrowave
{
//==============================================================================
MenuAudioProcessor::MenuAudioProcessor (juce::String defaultPresetNameToUse,
                                        juce::String productCodeToUse,
                                        juce::AudioProcessorValueTreeState* processorStateToUse)
    : defaultPresetName (std::move (defaultPresetNameToUse)),
      productCode (std::move (productCodeToUse)),
      processorState (processorStateToUse)
{
}

MenuAudioProcessor::~MenuAudioProcessor() = default;

juce::File MenuAudioProcessor::getApplicationDirectory() { return {}; }
juce::File MenuAudioProcessor::getUserPresetDirectory() { return {}; }

//==============================================================================
Menu::Menu (juce::String productCodeToUse,
            juce::String defaultPresetNameToUse,
            juce::AudioProcessor* processorToUse,
            juce::File applicationDirectoryToUse,
            juce::File userPresetDirectoryToUse,
            juce::AudioProcessorValueTreeState* processorStateToUse)
    : productCode (std::move (productCodeToUse)),
      processor (processorToUse),
      applicationDirectory (std::move (applicationDirectoryToUse)),
      userPresetDirectory (std::move (userPresetDirectoryToUse)),
      defaultPresetName (std::move (defaultPresetNameToUse)),
      processorState (processorStateToUse)
{
}
} // namespace kestrowave
