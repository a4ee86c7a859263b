/*
 * Tests how Menu finds and creates its preset folders on disk. Each test gets fresh TestFolders
 * and a Menu built over them, and compares what getDirectory returns, and what it leaves on disk,
 * against the paths TestFolders gives. The checks cover: a new Menu touching no file, each folder
 * kind creating its missing parent folders, a deleted folder being created again, a file in the
 * folder's place being left alone, and out-of-range kinds giving an empty path.
 */
#include "PresetFixture.h"

#include <gtest/gtest.h>

using kestrowave::Menu;
using presetfixture::everythingBelow;

namespace
{
// folders is declared before menu, so it is already built when makeMenu reads its paths.
class MenuFoldersTest : public testing::Test
{
protected:
    TestFolders folders;
    std::unique_ptr<Menu> menu = presetfixture::makeMenu (folders);
};
} // namespace

TEST_F (MenuFoldersTest, constructionStoresItsValuesAndTouchesNoFile)
{
    // Checked before anything else: building the Menu alone must leave the root empty.
    EXPECT_TRUE (everythingBelow (folders.root()).isEmpty());

    EXPECT_EQ (menu->productCode, "marlune");
    EXPECT_EQ (menu->defaultPresetName, "Default");
    EXPECT_EQ (menu->processor, nullptr);
    EXPECT_EQ (menu->activeStateSlot, 0);
    EXPECT_EQ (menu->stateSlotA.getSize(), 0u);
    EXPECT_EQ (menu->stateSlotB.getSize(), 0u);
    EXPECT_EQ (menu->applicationDirectory, folders.applicationFolder());
    EXPECT_EQ (menu->userPresetDirectory, folders.userPresetFolder());
    EXPECT_FALSE (menu->presetTree.isValid());
    EXPECT_FALSE (menu->currentPreset.isValid());
    EXPECT_FALSE (menu->pendingPreset.isValid());
    EXPECT_EQ (menu->versionTextPosition, juce::Point<int> (0, 0));
    EXPECT_TRUE (menu->powerParameterID.isEmpty());
    EXPECT_FALSE (menu->stateRestored.load());
}

TEST_F (MenuFoldersTest, eachKindOfFolderIsCreatedWithTheFoldersAboveIt)
{
    struct Row { Menu::DirectoryType type; juce::File expected; juce::StringArray createdAfterwards; };

    // Cumulative: each row sees what the rows before it created.
    const Row rows[] = {
        { Menu::factoryFolder, folders.factoryFolder(),
          { "machine/", "machine/Application Support/", "machine/Application Support/Kestro-Wave/",
            "machine/Application Support/Kestro-Wave/Marlune/", "machine/Application Support/Kestro-Wave/Marlune/Presets/",
            "machine/Application Support/Kestro-Wave/Marlune/Presets/Factory/" } },
        { Menu::artistsFolder, folders.artistsFolder(),
          { "machine/Application Support/Kestro-Wave/Marlune/Presets/Artists/" } },
        { Menu::applicationFolder, folders.applicationFolder(), {} },
        { Menu::userFolder, folders.userPresetFolder(),
          { "user/", "user/Audio/", "user/Audio/Presets/", "user/Audio/Presets/Kestro-Wave/",
            "user/Audio/Presets/Kestro-Wave/Marlune/", "user/Audio/Presets/Kestro-Wave/Marlune/User/" } },
    };

    // After each row this list is sorted case-sensitively and compared whole with everything below
    // the root.
    juce::StringArray expectedSoFar;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.expected.getFullPathName());
        EXPECT_EQ (menu->getDirectory (row.type), row.expected);
        EXPECT_TRUE (row.expected.isDirectory());

        // The applicationFolder row adds nothing: its folder already exists once the factory row
        // has run.
        expectedSoFar.addArray (row.createdAfterwards);
        expectedSoFar.sort (false);
        EXPECT_EQ (everythingBelow (folders.root()), expectedSoFar);
    }
}

TEST_F (MenuFoldersTest, aFolderRemovedWhileRunningIsCreatedAgain)
{
    // The first call creates the chain, so the second call must notice the deletion on disk and
    // create the folder again.
    menu->getDirectory (Menu::userFolder);
    ASSERT_TRUE (folders.userPresetFolder().deleteRecursively());

    EXPECT_EQ (menu->getDirectory (Menu::userFolder), folders.userPresetFolder());
    EXPECT_TRUE (folders.userPresetFolder().isDirectory());
}

TEST_F (MenuFoldersTest, aFileWhereTheFolderBelongsIsReturnedAndLeftAlone)
{
    // The parent is created first so replaceWithText can put a file where the User folder belongs.
    ASSERT_TRUE (folders.userPresetFolder().getParentDirectory().createDirectory());
    ASSERT_TRUE (folders.userPresetFolder().replaceWithText ("not a folder"));

    EXPECT_EQ (menu->getDirectory (Menu::userFolder), folders.userPresetFolder());
    EXPECT_TRUE (folders.userPresetFolder().existsAsFile());
    EXPECT_EQ (folders.userPresetFolder().loadFileAsString(), "not a folder");
}

TEST_F (MenuFoldersTest, unknownKindsGiveAnEmptyPathAndCreateNothing)
{
    // These values lie outside the four kinds used above, on both sides and far beyond.
    for (const int value : { 4, -1, 1000 })
    {
        SCOPED_TRACE (value);
        EXPECT_EQ (menu->getDirectory (static_cast<Menu::DirectoryType> (value)).getFullPathName(), "");
        EXPECT_TRUE (everythingBelow (folders.root()).isEmpty());
    }
}
