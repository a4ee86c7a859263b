/*
 * Checks which preset a freshly constructed PluginAudioProcessor's menu chooses at start, and what
 * that choice changes. Each test lays preset files out in temporary factory, artists and user
 * folders through the preset fixture, then constructs a processor. It then inspects the menu's
 * current preset, its stateRestored flag, the parameter state and the files on disk. The fixture's
 * three serialized states differ in three parameters, so their values show which file, if any, was
 * applied. Most tests only construct; one deletes a preset and then calls loadPresets before
 * loadDefaultPreset.
 */
#include "PresetFixture.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

using kestrowave::Menu;
using presetfixture::childNames;
using presetfixture::layOut;
using presetfixture::parameterValue;

namespace
{
// The parameters whose values differ between the three fixture states, so comparing just these
// tells the states apart.
const char* const changedIDs[] = { "GAIN_BOTTOM", "DISTOR_TOP", "DESTROY" };

class StartSequenceTest : public testing::Test
{
protected:
    const juce::MemoryBlock untouched = presetfixture::untouchedStateBytes();
    // Factory and artists files carry these values and user files carry otherBytes, so after
    // construction a GAIN_BOTTOM of -12.5 means the factory default was applied and 20 means a
    // user preset's state was.
    const juce::MemoryBlock defaultBytes = presetfixture::stateBytes ({ { "GAIN_BOTTOM", -12.5f }, { "DISTOR_TOP", 63.0f }, { "DESTROY", 1.0f } });
    const juce::MemoryBlock otherBytes = presetfixture::stateBytes ({ { "GAIN_BOTTOM", 20.0f }, { "DISTOR_TOP", 5.0f }, { "DESTROY", 1.0f } });
};
} // namespace

TEST_F (StartSequenceTest, theDefaultPresetIsChosenFromTheFactoryOnlyThenTheFirstUserEntryThenAPlaceholder)
{
    // One start layout: the entries of each folder, the node expected to be current, and whether a
    // preset's state reached the parameters.
    struct Row
    {
        const char* name;
        std::initializer_list<const char*> factory, artists, user;
        // "Category/name" of the node that must be current, or empty for none.
        const char* expectedCurrent;
        bool applied;
    };

    // The second row shows the match is exact and top-level only: "default.preset" in lower case
    // and "Sub/Default.preset" both miss. In the third, sorting puts the folder Beta ahead of Mine
    // and Zed, so the folder itself becomes current. The artists' Default.preset is ignored.
    const Row rows[] = {
        { "factory with a default at its top level",
          { "Arp.preset", "Default.preset", "Sub/Other.preset" }, { "Ambient.preset" }, { "Mine.preset" },
          "Factory/Default.preset", true },
        { "factory without one, even with user presets",
          { "Arp.preset", "Sub/Default.preset", "default.preset" }, {}, { "Mine.preset" },
          "", false },
        { "empty factory: the first user entry, folders and presets mixed, is not read",
          {}, { "Default.preset" }, { "Zed.preset", "Mine.preset", "Beta/Inner.preset" },
          "User/Beta", false },
        { "empty factory, user entry is a preset",
          {}, {}, { "Zed.preset", "Alpha.preset" },
          "User/Alpha.preset", false },
        { "both empty: a placeholder, whatever the artists hold",
          {}, { "Default.preset", "Ambient.preset" }, {},
          "User/Unnamed.preset", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Fresh folders and a fresh processor per row, so no row sees another's files or menu.
        TestFolders folders;
        layOut (folders.factoryFolder(), row.factory, defaultBytes);
        layOut (folders.artistsFolder(), row.artists, defaultBytes);
        layOut (folders.userPresetFolder(), row.user, otherBytes);
        // Snapshot taken before construction, so the check at the end proves construction wrote
        // nothing into the user folder.
        const auto userFilesBefore = presetfixture::everythingBelow (folders.userPresetFolder());

        PluginAudioProcessor processor;
        auto& menu = *processor.menu;

        if (juce::String (row.expectedCurrent).isEmpty())
        {
            EXPECT_FALSE (menu.currentPreset.isValid());
        }
        else
        {
            // "Factory/Default.preset" splits into category "Factory" and name "Default.preset";
            // the current node's parent must be the first child of that category node.
            const auto category = juce::String (row.expectedCurrent).upToFirstOccurrenceOf ("/", false, false);
            const auto name = juce::String (row.expectedCurrent).fromFirstOccurrenceOf ("/", false, false);
            EXPECT_EQ (menu.currentPreset["name"].toString(), name);
            EXPECT_EQ (menu.currentPreset.getParent(), menu.presetTree.getChildWithName (category).getChild (0));
        }

        EXPECT_FALSE (menu.pendingPreset.isValid());
        EXPECT_EQ (menu.stateRestored.load(), row.applied);

        juce::MemoryBlock now;
        processor.getStateInformation (now);
        // The expected values come from the applied default's bytes when the row applies one,
        // otherwise from the processor's untouched state.
        juce::MemoryInputStream in (row.applied ? defaultBytes : untouched, false);
        const auto expectedTree = juce::ValueTree::readFromStream (in);

        // The streamed tree holds one child per parameter with "id" and "value"; the id is
        // appended so a failure names its parameter.
        for (const auto* id : changedIDs)
            EXPECT_EQ (parameterValue (processor.parameterState, id),
                       static_cast<float> (expectedTree.getChildWithProperty ("id", id)["value"])) << id;

        // The state's "path" holds the full path of the applied file, and stays empty when nothing
        // was applied.
        EXPECT_EQ (processor.parameterState.state["path"].toString(),
                   row.applied ? folders.factoryFolder().getChildFile ("Default.preset").getFullPathName() : juce::String());

        // The slots hold the state as constructed, from before any preset was applied.
        EXPECT_EQ (menu.stateSlotA, untouched);
        EXPECT_EQ (menu.stateSlotB, untouched);
        EXPECT_EQ (menu.activeStateSlot, 0);

        // Choosing a start preset writes nothing: no placeholder file, no rewritten list.
        EXPECT_EQ (presetfixture::everythingBelow (folders.userPresetFolder()), userFilesBefore);
        // The list file may exist, but it must not name the placeholder.
        EXPECT_FALSE (folders.applicationFolder().getChildFile ("files.xml").loadFileAsString().contains ("Unnamed"));
    }
}

// With all folders empty, the placeholder is the user root's only child and the current preset. It
// is a "preset" node with a single property, and it maps to Unnamed.preset in the user folder
// without that file being created.
TEST_F (StartSequenceTest, thePlaceholderIsTheOnlyUserEntry)
{
    TestFolders folders;
    PluginAudioProcessor processor;
    auto& menu = *processor.menu;

    const auto userRoot = menu.getCategoryTree (Menu::user);
    ASSERT_EQ (userRoot.getNumChildren(), 1);
    EXPECT_EQ (userRoot.getChild (0), menu.currentPreset);
    EXPECT_EQ (menu.currentPreset.getType().toString(), "preset");
    EXPECT_EQ (menu.currentPreset.getNumProperties(), 1);
    EXPECT_EQ (menu.getPresetFile (menu.currentPreset), folders.userPresetFolder().getChildFile ("Unnamed.preset"));
    EXPECT_FALSE (folders.userPresetFolder().getChildFile ("Unnamed.preset").exists());
}

TEST_F (StartSequenceTest, theModelIsReadyForTheMenuBarAfterConstruction)
{
    TestFolders folders;
    layOut (folders.factoryFolder(), { "Default.preset" }, defaultBytes);

    PluginAudioProcessor processor;
    auto& menu = *processor.menu;

    EXPECT_EQ (menu.versionTextPosition, juce::Point<int> (295, 59));
    EXPECT_EQ (menu.powerParameterID, "POWER");
    EXPECT_EQ (menu.processorState, &processor.parameterState);
    EXPECT_TRUE (menu.stateRestored.load());
    EXPECT_EQ (menu.presetTree.getType().toString(), "Files");
    // Construction writes the preset list, unlike the placeholder file.
    EXPECT_TRUE (folders.applicationFolder().getChildFile ("files.xml").existsAsFile());
}

TEST_F (StartSequenceTest, withoutWriteAccessToTheMachineFolderUserPresetsAreStillListedAndChosen)
{
    TestFolders folders;
    layOut (folders.userPresetFolder(), { "Mine.preset" }, otherBytes);
    // A file where the application folder belongs: nothing can be created there, not even as root.
    ASSERT_TRUE (folders.applicationFolder().getParentDirectory().createDirectory());
    // A plain file at the application folder's path makes creating that folder fail. The test
    // checks that the file's text is left unchanged and that user presets are still read.
    ASSERT_TRUE (folders.applicationFolder().replaceWithText ("in the way"));

    PluginAudioProcessor processor;
    auto& menu = *processor.menu;

    EXPECT_EQ (childNames (menu.getCategoryTree (Menu::user)), juce::StringArray ("Mine.preset"));
    EXPECT_EQ (menu.getCategoryTree (Menu::factory).getNumChildren(), 0);
    EXPECT_EQ (menu.currentPreset["name"].toString(), "Mine.preset");
    // No factory default exists here, so choosing the user preset applies nothing.
    EXPECT_FALSE (menu.stateRestored.load());
    EXPECT_EQ (folders.applicationFolder().loadFileAsString(), "in the way");
}

TEST_F (StartSequenceTest, afterAUserPresetIsDeletedTheDefaultIsAppliedAgain)
{
    TestFolders folders;
    layOut (folders.factoryFolder(), { "Default.preset" }, defaultBytes);
    layOut (folders.userPresetFolder(), { "Mine.preset" }, otherBytes);

    PluginAudioProcessor processor;
    auto& menu = *processor.menu;
    menu.loadPreset (presetfixture::nodeAt (menu.getCategoryTree (Menu::user), "Mine.preset"));
    ASSERT_EQ (parameterValue (processor.parameterState, "GAIN_BOTTOM"), 20.0f);
    // Cleared by hand so the later check proves loadDefaultPreset set it again.
    menu.stateRestored = false;

    ASSERT_TRUE (menu.getPresetFile (menu.currentPreset).deleteFile());
    // The lists are read again first so the deleted preset's node is gone before the default is
    // chosen.
    menu.loadPresets();
    menu.loadDefaultPreset();

    EXPECT_EQ (parameterValue (processor.parameterState, "GAIN_BOTTOM"), -12.5f);
    EXPECT_EQ (menu.currentPreset, menu.getDefaultTree());
    EXPECT_TRUE (menu.stateRestored.load());
    EXPECT_EQ (menu.getCategoryTree (Menu::user).getNumChildren(), 0);
}

TEST_F (StartSequenceTest, destroyingAProcessorWritesNoFile)
{
    TestFolders folders;
    layOut (folders.factoryFolder(), { "Default.preset" }, defaultBytes);
    const auto listFile = folders.applicationFolder().getChildFile ("files.xml");

    auto processor = std::make_unique<PluginAudioProcessor>();
    // The list file is removed after construction, so any write at destruction would show up as a
    // new file or a changed listing.
    ASSERT_TRUE (listFile.deleteFile());
    const auto before = presetfixture::everythingBelow (folders.root());
    processor.reset();

    EXPECT_FALSE (listFile.exists());
    EXPECT_EQ (presetfixture::everythingBelow (folders.root()), before);
}
