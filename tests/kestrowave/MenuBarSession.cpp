#include "MenuBarSession.h"

#include "MessageLoop.h"

#include <cmath>
#include <limits>

namespace menubarsession
{
// Produces the binary form from writeToStream, which is the same form gainIn reads back with
// readFromData.
juce::MemoryBlock presetBytes (float gainBottom, const juce::var& path)
{
    juce::ValueTree state ("Parameters");
    juce::ValueTree gain ("PARAM");
    gain.setProperty ("id", "GAIN_BOTTOM", nullptr);
    gain.setProperty ("value", gainBottom, nullptr);
    state.appendChild (gain, nullptr);

    // Any value that is no empty text, as hostile state bytes may hold.
    if (! path.isVoid() && ! (path.isString() && path.toString().isEmpty()))
        state.setProperty ("path", path, nullptr);

    juce::MemoryOutputStream stream;
    state.writeToStream (stream);
    return stream.getMemoryBlock();
}

// Returns NaN when there is no GAIN_BOTTOM child with a value, for instance in bytes that do not
// parse as a tree, so callers can tell presets from other files with std::isnan.
float gainIn (const juce::MemoryBlock& bytes)
{
    const auto state = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    const auto gain = state.getChildWithProperty ("id", "GAIN_BOTTOM");

    if (! gain.hasProperty ("value"))
        return std::numeric_limits<float>::quiet_NaN();

    return static_cast<float> (gain["value"]);
}

void writePreset (const juce::File& file, float gainBottom)
{
    const auto bytes = presetBytes (gainBottom);
    // Creates missing folders first, so nested paths such as Bass/Deep.preset can be written.
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.getData(), bytes.getSize());
}

std::map<juce::String, juce::String> filesBelow (const juce::File& root)
{
    std::map<juce::String, juce::String> files;

    // Searches recursively and lists files only, keyed by path relative to root: Bass/Deep.preset
    // written with -5 maps to "gain" followed by that value, and a 10-byte file holding no gain
    // maps to "10 bytes".
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);
        const auto gain = gainIn (bytes);
        files[entry.getFile().getRelativePathFrom (root)] = std::isnan (gain) ? juce::String (static_cast<int> (bytes.getSize())) + " bytes"
                                                                              : "gain " + juce::String (gain);
    }

    return files;
}

void settle()
{
    // Three rounds: a command may post a click whose command posts once more.
    for (int round = 0; round < 3; ++round)
    {
        // The flag is shared, so the posted lambda still owns it if the wait gives up and the call
        // runs later.
        auto reached = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([reached] { *reached = true; });

        // The posted call runs after everything queued before it, so reaching it means that
        // earlier work has run.
        messageloop::runUntil ([reached] { return *reached; }, 3000, 1);
    }
}

bool runLoopUntil (const std::function<bool()>& condition)
{
    return messageloop::runUntil (condition, 3000, 5);
}

// Each file gets a different gain, so the map from filesBelow shows which preset ended up where;
// names mix letter case and nested folders.
std::vector<std::pair<juce::File, float>> libraryPresets (const TestFolders& folders)
{
    return {
        { folders.factoryFolder().getChildFile ("Default.preset"), -12.0f },
        { folders.factoryFolder().getChildFile ("Bass/Deep.preset"), -5.0f },
        { folders.factoryFolder().getChildFile ("Bass/Sub.preset"), -4.0f },
        { folders.factoryFolder().getChildFile ("Lead.preset"), 3.0f },
        { folders.factoryFolder().getChildFile ("soft.preset"), 5.0f },
        { folders.artistsFolder().getChildFile ("Ambient.preset"), 8.0f },
        { folders.userPresetFolder().getChildFile ("Mine.preset"), 11.0f },
        { folders.userPresetFolder().getChildFile ("Pads/Bass.preset"), 16.0f },
        { folders.userPresetFolder().getChildFile ("Pads/lower.preset"), 15.0f },
        { folders.userPresetFolder().getChildFile ("Pads/Warm.preset"), 14.0f },
        { folders.userPresetFolder().getChildFile ("quiet.preset"), 19.0f },
        { folders.userPresetFolder().getChildFile ("Zed.preset"), 17.0f },
    };
}

void layOutLibrary (const TestFolders& folders)
{
    for (const auto& [file, gain] : libraryPresets (folders))
        writePreset (file, gain);
}

//==============================================================================
Session::Session (const std::function<void (const TestFolders&)>& layOut, bool open, Desktop desktop)
    : standIns (kestrowave::desktop::StandIns {
          // Never a real browser, whatever the test.
          [this] (const juce::URL& page) { pagesOpened.push_back (page.toString (true)); },
          desktop == Desktop::real ? nullptr : std::function<void (juce::FileChooser&, int, std::function<void (const juce::File&)>)> {
              [this] (juce::FileChooser&, int flags, std::function<void (const juce::File&)> answer)
              { panels.push_back ({ flags, std::move (answer) }); } },
          desktop == Desktop::real ? nullptr : std::function<void (const juce::String&, const juce::String&, juce::ModalComponentManager::Callback*)> {
              [this] (const juce::String& title, const juce::String& message, juce::ModalComponentManager::Callback* callback)
              { boxes.push_back ({ title, message, std::unique_ptr<juce::ModalComponentManager::Callback> (callback) }); } },
          desktop == Desktop::real ? nullptr : std::function<void (const juce::String&, const juce::String&)> {
              [this] (const juce::String& title, const juce::String& message) { boxes.push_back ({ title, message, nullptr }); } } })
{
    // The folders are on disk before the processor is constructed.
    layOut (folders);
    processor = std::make_unique<PluginAudioProcessor>();

    if (open)
        openBar();
}

Session::~Session()
{
    // Resets the bar before the processor, since the bar was built from the processor's menu.
    bar.reset();
    processor.reset();
}

juce::ValueTree Session::node (kestrowave::Menu::Category category, const juce::String& relativePath)
{
    return presetfixture::nodeAt (menu().getCategoryTree (category), relativePath);
}

void Session::openBar()
{
    bar = std::make_unique<kestrowave::MenuComponent> (menu());

    // The default preset applied at construction raised the flag; let the first tick show it,
    // as it does within a tenth of a second of the window opening.
    runLoopUntil ([this] { return ! menu().stateRestored.load(); });
}

void Session::closeBar()
{
    bar.reset();
}

void Session::click (kestrowave::MenuComponent::ButtonIndex index)
{
    // Casts the index to a position in buttons, and settle then runs whatever the click posted.
    bar->buttons[static_cast<size_t> (index)]->triggerClick();
    settle();
}

void Session::turn (const char* parameterID, float plainValue)
{
    auto* parameter = processor->parameterState.getParameter (parameterID);
    // Wrapped in a gesture as a host edit would be; the plain value is mapped to 0..1 through the
    // parameter's own range.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    parameter->endChangeGesture();
}

float Session::heard (const char* parameterID)
{
    return presetfixture::parameterValue (processor->parameterState, parameterID);
}
} // namespace menubarsession
