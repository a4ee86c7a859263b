#pragma once

#include "TestFolders.h"
#include "kestrowave_menu.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <initializer_list>
#include <utility>

/** Small helpers that lay out real preset folders in a test's temporary folder. */
namespace presetfixture
{
using ParameterValues = std::initializer_list<std::pair<const char*, float>>;

/** Real state bytes: a fresh processor (in folders of its own) with these plain values set. */
juce::MemoryBlock stateBytes (ParameterValues values);

/** The state bytes of a processor that nothing has touched. */
juce::MemoryBlock untouchedStateBytes();

/** Creates each entry below folder: a name ending in "/" is a folder, any other a file with bytes.
    Names are UTF-8. */
void layOut (const juce::File& folder, std::initializer_list<const char*> entries, const juce::MemoryBlock& bytes);

/** The names of a folder node's children in order, folder nodes marked with a trailing "/". */
juce::StringArray childNames (const juce::ValueTree& folderNode);

/** A folder node and everything below it as text: "Bass/{Deep.preset}, Lead.preset". */
juce::String outline (const juce::ValueTree& folderNode);

/** The child of a folder node reached through names joined by "/", or an invalid tree. */
juce::ValueTree nodeAt (const juce::ValueTree& folderNode, const juce::String& relativePath);

/** A model over the test's folders, built the way the processor builds its own; without a
    processor it is enough for scanning and file look-ups. */
std::unique_ptr<kestrowave::Menu> makeMenu (const TestFolders& folders, juce::AudioProcessor* processor = nullptr);

/** Every path below root, relative to it and sorted, folders marked with a trailing "/". */
juce::StringArray everythingBelow (const juce::File& root);

float parameterValue (juce::AudioProcessorValueTreeState& state, const char* id);
} // namespace presetfixture
