/*
 * Builds real material for the preset tests: state bytes from a throwaway processor, folder
 * layouts on disk, text views of folder nodes, look-ups of a node by its names, and menus made the
 * way the processor makes its own.
 */
#include "PresetFixture.h"

#include "PluginProcessor.h"

namespace presetfixture
{
// Values are given in plain units and converted to the normalised 0 to 1 range that
// setValueNotifyingHost expects.
juce::MemoryBlock stateBytes (ParameterValues values)
{
    // Folders of its own, so that making the bytes never scans or writes the caller's fixture.
    TestFolders scratch;
    PluginAudioProcessor processor;

    for (const auto& [id, value] : values)
    {
        auto* parameter = processor.parameterState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);
    return bytes;
}

juce::MemoryBlock untouchedStateBytes()
{
    return stateBytes ({});
}

// An entry ending in "/" becomes a folder with the slash dropped. Any other entry becomes a file,
// and its parent folders are created first, so "Bass/Sub/Low.preset" also makes Bass and Sub.
void layOut (const juce::File& folder, std::initializer_list<const char*> entries, const juce::MemoryBlock& bytes)
{
    for (const auto* text : entries)
    {
        const auto entry = juce::String::fromUTF8 (text);

        if (entry.endsWithChar ('/'))
        {
            folder.getChildFile (entry.dropLastCharacters (1)).createDirectory();
        }
        else
        {
            const auto file = folder.getChildFile (entry);
            file.getParentDirectory().createDirectory();
            file.replaceWithData (bytes.getData(), bytes.getSize());
        }
    }
}

juce::StringArray childNames (const juce::ValueTree& folderNode)
{
    juce::StringArray names;

    for (const auto& child : folderNode)
        names.add (child["name"].toString() + (child.hasType ("presets") ? "/" : ""));

    return names;
}

// Recursive, so nesting shows as braces, e.g. "Bass/{Deep.preset, Sub/{Low.preset}}, Top.preset".
juce::String outline (const juce::ValueTree& folderNode)
{
    juce::StringArray parts;

    for (const auto& child : folderNode)
    {
        if (child.hasType ("presets"))
            parts.add (child["name"].toString() + "/{" + outline (child) + "}");
        else
            parts.add (child["name"].toString());
    }

    return parts.joinIntoString (", ");
}

// Each name picks the first child with that name. Once a step fails, the node stays invalid, and
// an empty path returns folderNode itself.
juce::ValueTree nodeAt (const juce::ValueTree& folderNode, const juce::String& relativePath)
{
    auto node = folderNode;

    for (const auto& name : juce::StringArray::fromTokens (relativePath, "/", ""))
        node = node.getChildWithProperty ("name", name);

    return node;
}

// The dynamic_cast yields null for a null processor or one that is no MenuAudioProcessor, and then
// the menu is given no processor state.
std::unique_ptr<kestrowave::Menu> makeMenu (const TestFolders& folders, juce::AudioProcessor* processor)
{
    auto* owner = dynamic_cast<kestrowave::MenuAudioProcessor*> (processor);

    return std::make_unique<kestrowave::Menu> ("marlune",
                                               "Default",
                                               processor,
                                               folders.applicationFolder(),
                                               folders.userPresetFolder(),
                                               owner != nullptr ? owner->processorState : nullptr);
}

juce::StringArray everythingBelow (const juce::File& root)
{
    juce::StringArray paths;

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
        paths.add (entry.getFile().getRelativePathFrom (root) + (entry.isDirectory() ? "/" : ""));

    // Sorted case-sensitively, since false means the case is not ignored.
    paths.sort (false);
    return paths;
}

float parameterValue (juce::AudioProcessorValueTreeState& state, const char* id)
{
    return state.getRawParameterValue (id)->load();
}
} // namespace presetfixture
