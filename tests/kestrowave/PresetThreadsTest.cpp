#include "MenuBarSession.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

using kestrowave::Menu;
using kestrowave::MenuComponent;
using menubarsession::gainIn;
using menubarsession::Session;
using menubarsession::writePreset;

namespace
{
// The message thread's share of the work; the host keeps going until it is done.
constexpr int messageThreadRounds = 1500;
// Far more than the host manages while the message thread works, so this only bounds a hang.
constexpr int maxHostRounds = 2000000;

/** Every preset file of the library by path with the bottom gain it sets: a state naming one of
    these paths must carry its gain. */
std::map<juce::String, float> libraryGains (const TestFolders& folders)
{
    std::map<juce::String, float> gains;

    for (const auto& [file, gain] : menubarsession::libraryPresets (folders))
        gains[file.getFullPathName()] = gain;

    return gains;
}

void collectPresets (const juce::ValueTree& folder, std::vector<juce::ValueTree>& presets)
{
    for (const auto& child : folder)
    {
        if (child.hasType ("preset"))
            presets.push_back (child);

        collectPresets (child, presets);
    }
}
} // namespace

// A host saves and restores the state on its own thread (an autosave, an undo of the project)
// while the user loads presets, steps through them, saves and deletes them. Every state the host
// reads must be whole: the parameters of one preset with that preset's own path.
TEST (PresetThreadsTest, aHostSavingAndRestoringOnItsThreadWhileTheUserBrowsesSavesAndDeletesAlwaysGetsAWholeState)
{
    Session session;
    auto& menu = session.menu();
    auto& processor = *session.processor;
    const auto gains = libraryGains (session.folders);
    const auto userFiles = menubarsession::filesBelow (session.folders.userPresetFolder());

    std::atomic<bool> messageThreadDone { false };
    std::atomic<int> hostRounds { 0 };
    int brokenStates = 0;
    juce::String firstBrokenState;
    std::map<juce::String, int> pathsSeen;
    // States naming a preset saved during the run, checked against its file once it is written.
    const auto savedPrefix = session.folders.userPresetFolder().getFullPathName();
    std::vector<std::pair<juce::String, float>> savedStatesSeen;

    std::thread host ([&]
    {
        // Restores go back a few saves, so the state moves between presets on this side too.
        std::array<juce::MemoryBlock, 8> recent;

        for (int round = 0; round < maxHostRounds && ! messageThreadDone; ++round)
        {
            auto& saved = recent[static_cast<size_t> (round) % recent.size()];
            saved.reset();
            processor.getStateInformation (saved);

            const auto path = juce::ValueTree::readFromData (saved.getData(), saved.getSize())["path"].toString();
            const auto gain = gainIn (saved);
            const auto expected = gains.find (path);
            ++pathsSeen[path];

            if (expected == gains.end() && path.startsWith (savedPrefix) && path.contains ("/Saved "))
            {
                if (savedStatesSeen.size() < 100000)
                    savedStatesSeen.emplace_back (path, gain);
            }
            else if (expected == gains.end() || expected->second != gain)
            {
                if (brokenStates++ == 0)
                    firstBrokenState = "path \"" + path + "\" with gain " + juce::String (gain);
            }

            const auto& restore = recent[static_cast<size_t> (round + 5) % recent.size()];

            if (! restore.isEmpty())
                processor.setStateInformation (restore.getData(), static_cast<int> (restore.getSize()));

            hostRounds = round + 1;
        }
    });

    const juce::StringArray deletable { "Mine.preset", "quiet.preset", "Zed.preset", "Pads/Warm.preset" };
    juce::Array<juce::File> savedFiles;
    const auto click = [&session] (MenuComponent::ButtonIndex index)
    {
        session.bar->buttonClicked (session.bar->buttons[static_cast<size_t> (index)].get());
    };

    for (int round = 0; round < messageThreadRounds; ++round)
    {
        switch (round % 6)
        {
            case 0:
            {
                // A popup entry: the chosen node is loaded and the bar refreshed.
                std::vector<juce::ValueTree> presets;
                collectPresets (menu.presetTree, presets);

                if (! presets.empty())
                {
                    menu.loadPreset (presets[static_cast<size_t> (round / 6) % presets.size()]);
                    session.bar->loadMenu (true);
                }
                break;
            }

            case 1: click (MenuComponent::previousButton); break;
            case 2: click (MenuComponent::nextButton); break;
            case 3: static_cast<juce::Timer&> (*session.bar).timerCallback(); break;

            case 4:
                if (round % 24 == 4)
                {
                    const auto name = deletable[(round / 24) % deletable.size()];
                    const auto node = session.node (Menu::user, name);

                    if (node.isValid())
                    {
                        menu.currentPreset = node;
                        click (MenuComponent::deleteButton);

                        if (! session.boxes.empty())
                            session.boxes.back().callback->modalStateFinished (1);

                        // Back on disk for the scan of the next delete.
                        const auto file = session.folders.userPresetFolder().getChildFile (name);
                        writePreset (file, gains.at (file.getFullPathName()));
                    }
                }
                else if (round % 24 == 16)
                {
                    // Saved under a new name beside the current preset: from the moment its bytes
                    // are taken, the state names the new file.
                    click (MenuComponent::saveButton);
                    session.panels.back().answer (session.folders.userPresetFolder().getChildFile ("Saved " + juce::String (round) + ".preset"));
                    const auto saved = menu.getPresetFile (menu.currentPreset);

                    if (saved.getFileName().startsWith ("Saved "))
                        savedFiles.add (saved);
                    else
                        ADD_FAILURE() << "the save made no preset current: " << saved.getFullPathName();
                }
                break;

            default: messageloop::runFor (0); break;
        }
    }

    messageThreadDone = true;
    host.join();

    for (const auto& [path, gain] : savedStatesSeen)
    {
        juce::MemoryBlock bytes;

        if (! juce::File (path).loadFileAsData (bytes) || gainIn (bytes) != gain)
            if (brokenStates++ == 0)
                firstBrokenState = "path \"" + path + "\" with gain " + juce::String (gain) + ", its file " + juce::String (gainIn (bytes));
    }

    EXPECT_EQ (brokenStates, 0) << "first: " << firstBrokenState;
    EXPECT_GT (hostRounds.load(), 0);
    EXPECT_GE (pathsSeen.size(), 3u) << "the host saw the state of at least three presets";
    EXPECT_FALSE (savedFiles.isEmpty());

    for (const auto& file : savedFiles)
    {
        SCOPED_TRACE (file.getFullPathName());
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_TRUE (file.deleteFile());
    }

    // Afterwards the model and the state still work together: the folders hold what they held,
    // and a load gives that preset's state and path.
    menu.loadPresets();
    EXPECT_EQ (menubarsession::filesBelow (session.folders.userPresetFolder()), userFiles);

    const auto zed = session.node (Menu::user, "Zed.preset");
    ASSERT_TRUE (zed.isValid());
    menu.loadPreset (zed);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    EXPECT_EQ (gainIn (state), 17.0f);
    EXPECT_EQ (juce::ValueTree::readFromData (state.getData(), state.getSize())["path"].toString(),
               session.folders.userPresetFolder().getChildFile ("Zed.preset").getFullPathName());
}
