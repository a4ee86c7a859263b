/*
 * Checks how the preset menu model turns tree nodes into files and categories, prepares a renamed
 * pending preset, searches its tree by path, and loads preset files into a processor. The look-up
 * fixture lays out real files in a temporary folder and scans them with a model that has no
 * processor. The load fixture builds a full processor over files holding real state bytes and
 * resets it to a known state before each check. Most tests are tables of rows run under
 * SCOPED_TRACE, so a failure names its case.
 */
#include "PresetFixture.h"
#include "StubProcessor.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

using kestrowave::Menu;
using presetfixture::layOut;
using presetfixture::nodeAt;
using presetfixture::parameterValue;

namespace
{
// Written into every file the look-up fixture lays out; only names and places are checked there,
// so the content does not matter.
const juce::MemoryBlock someBytes ("state", 5);

// A detached "preset" node carrying only a name and no path, used for nodes outside the scanned
// tree or appended as placeholders.
juce::ValueTree presetNode (const juce::String& name)
{
    juce::ValueTree node ("preset");
    node.setProperty ("name", name, nullptr);
    return node;
}

// Returns the child rather than the parent so calls nest to build several levels in one
// expression; ValueTree is a shared handle, so the returned child is the node now in the tree.
juce::ValueTree appendTo (juce::ValueTree parent, juce::ValueTree child)
{
    parent.appendChild (child, nullptr);
    return child;
}

/** Folders with presets in all three categories and a model scanned over them (no processor). */
class PresetFileLookUpTest : public testing::Test
{
protected:
    // Five presets in all, three factory, one artists and one user, which the recursive walk below
    // counts; the files must exist before loadPresets so the scan sees them.
    void SetUp() override
    {
        layOut (folders.factoryFolder(), { "Bass/Deep.preset", "Bass/Sub/Low.preset", "Top.preset" }, someBytes);
        layOut (folders.artistsFolder(), { "Y.preset" }, someBytes);
        layOut (folders.userPresetFolder(), { "Sub/X.preset" }, someBytes);
        menu->loadPresets();
    }

    juce::ValueTree factoryRoot() { return menu->getCategoryTree (Menu::factory); }
    juce::ValueTree artistsRoot() { return menu->getCategoryTree (Menu::artists); }
    juce::ValueTree userRoot() { return menu->getCategoryTree (Menu::user); }

    TestFolders folders;
    // Declared after folders, so the folders exist when makeMenu runs and outlive the menu, which
    // is destroyed first.
    std::unique_ptr<Menu> menu = presetfixture::makeMenu (folders);
};
} // namespace

TEST_F (PresetFileLookUpTest, theFileIsDerivedFromTheNodesPlaceInTheTree)
{
    const auto factory = folders.factoryFolder();
    const auto user = folders.userPresetFolder();
    const auto besideUser = user.getParentDirectory();

    struct Row { const char* name; std::function<juce::ValueTree()> node; juce::File expected; };

    // Nodes under a category root get a file built from their ancestors' names, with ".preset"
    // added unless the name already ends in it, so "Lead 1.5" gives "Lead 1.5.preset"; nodes with
    // no category fall back to a file beside the user folder, unless a detached node carries a
    // full path.
    const Row rows[] = {
        { "scanned, two folders down", [&] { return nodeAt (factoryRoot(), "Bass/Sub/Low.preset"); }, factory.getChildFile ("Bass/Sub/Low.preset") },
        { "scanned artist preset", [&] { return nodeAt (artistsRoot(), "Y.preset"); }, folders.artistsFolder().getChildFile ("Y.preset") },
        { "scanned user preset", [&] { return nodeAt (userRoot(), "Sub/X.preset"); }, user.getChildFile ("Sub/X.preset") },
        { "the stored path plays no part",
          [&] { return nodeAt (factoryRoot(), "Top.preset").setProperty ("path", "/elsewhere/Other.preset", nullptr); },
          factory.getChildFile ("Top.preset") },
        { "folder names come from the nodes, not the disk",
          [&] { return appendTo (appendTo (userRoot(), juce::ValueTree ("presets").setProperty ("name", "Not On DISK", nullptr)),
                                 presetNode ("Mine.preset")); },
          user.getChildFile ("Not On DISK/Mine.preset") },
        { "a folder node is its folder", [&] { return nodeAt (factoryRoot(), "Bass"); }, factory.getChildFile ("Bass") },
        { "a name without extension", [&] { return appendTo (userRoot(), presetNode ("Warm Pad")); }, user.getChildFile ("Warm Pad.preset") },
        { "a name with points is kept whole", [&] { return appendTo (factoryRoot(), presetNode ("Lead 1.5")); }, factory.getChildFile ("Lead 1.5.preset") },
        { "a point and a space", [&] { return appendTo (userRoot(), presetNode ("Vol. 2")); }, user.getChildFile ("Vol. 2.preset") },
        { "a folder node's name is kept whole", [&] { return appendTo (userRoot(), juce::ValueTree ("presets").setProperty ("name", "Mix 2.0", nullptr)); },
          user.getChildFile ("Mix 2.0") },
        { "an extension in capitals stays", [&] { return appendTo (artistsRoot(), presetNode ("Loud.PRESET")); },
          folders.artistsFolder().getChildFile ("Loud.PRESET") },
        { "an invalid node", [] { return juce::ValueTree(); }, besideUser.getChildFile ("User.preset") },
        { "a node outside the tree", [] { return presetNode ("Nice.preset"); }, besideUser.getChildFile ("User.preset") },
        { "a node outside the tree whose name holds the user folder's name",
          [] { return presetNode ("MyUserSound.preset"); }, besideUser.getChildFile ("UserSound.preset") },
        { "a category's root folder node is no descendant of itself", [&] { return factoryRoot(); }, user },
        { "a preset outside the tree with a path of its own, as one the folders no longer hold",
          [&] { return presetNode ("Gone.preset").setProperty ("path", factory.getChildFile ("Bass/Gone.preset").getFullPathName(), nullptr); },
          factory.getChildFile ("Bass/Gone.preset") },
        { "a path that is no full path is no file of its own",
          [] { return presetNode ("Nice.preset").setProperty ("path", "Nice.preset", nullptr); }, besideUser.getChildFile ("User.preset") },
        { "a category node", [&] { return menu->presetTree.getChild (0); }, besideUser.getChildFile ("User.preset") },
    };

    // Each row's lambda runs only here, so nodes appended to the shared tree are added in row
    // order and stay there for later rows.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Only the full path names are compared, so each row's expected file must be spelled out
        // as an absolute path.
        EXPECT_EQ (menu->getPresetFile (row.node()).getFullPathName(), row.expected.getFullPathName());
    }
}

// Every "preset" node the scan produced must map back to exactly the path the scan stored on it.
TEST_F (PresetFileLookUpTest, everyScannedPresetsFileIsItsPath)
{
    int checked = 0;

    // Held in a std::function so the lambda can call itself for each child folder.
    std::function<void (const juce::ValueTree&)> visit = [&] (const juce::ValueTree& node)
    {
        for (const auto& child : node)
        {
            if (child.hasType ("preset"))
            {
                SCOPED_TRACE (child["path"].toString());
                EXPECT_EQ (menu->getPresetFile (child).getFullPathName(), child["path"].toString());
                ++checked;
            }

            visit (child);
        }
    };

    visit (menu->presetTree);
    // The count guards against a walk that finds nothing and so passes vacuously: 3 factory + 1
    // artists + 1 user = 5.
    EXPECT_EQ (checked, 5);
}

// The artists folder is removed after the scan, so deriving a file under it must recreate the
// folder on disk.
TEST_F (PresetFileLookUpTest, aMissingCategoryFolderIsCreatedWhenAFileIsDerived)
{
    ASSERT_TRUE (folders.artistsFolder().deleteRecursively());

    menu->getPresetFile (nodeAt (artistsRoot(), "Y.preset"));

    EXPECT_TRUE (folders.artistsFolder().isDirectory());
}

// Only proper descendants of a category's root folder, or detached nodes whose full path lies in
// that category's folder, belong to it; roots, category nodes, the tree's root and invalid nodes
// all count as user.
TEST_F (PresetFileLookUpTest, nodesBelongToTheCategoryTheyDescendFromAndEverythingElseToUser)
{
    struct Row { const char* name; std::function<juce::ValueTree()> node; Menu::Category expected; };

    const Row rows[] = {
        { "factory preset", [&] { return nodeAt (factoryRoot(), "Bass/Sub/Low.preset"); }, Menu::factory },
        { "factory sub-folder", [&] { return nodeAt (factoryRoot(), "Bass"); }, Menu::factory },
        { "artist preset", [&] { return nodeAt (artistsRoot(), "Y.preset"); }, Menu::artists },
        { "user preset", [&] { return nodeAt (userRoot(), "Sub/X.preset"); }, Menu::user },
        { "factory root folder node", [&] { return factoryRoot(); }, Menu::user },
        { "artists category node", [&] { return menu->presetTree.getChild (1); }, Menu::user },
        { "the tree's root", [&] { return menu->presetTree; }, Menu::user },
        { "invalid node", [] { return juce::ValueTree(); }, Menu::user },
        { "node outside the tree", [] { return presetNode ("Top.preset"); }, Menu::user },
        { "a factory preset the folders no longer hold",
          [&] { return presetNode ("Gone.preset").setProperty ("path", folders.factoryFolder().getChildFile ("Bass/Gone.preset").getFullPathName(), nullptr); },
          Menu::factory },
        { "an artists preset the folders no longer hold",
          [&] { return presetNode ("Gone.preset").setProperty ("path", folders.artistsFolder().getChildFile ("Gone.preset").getFullPathName(), nullptr); },
          Menu::artists },
        { "a user preset the folders no longer hold",
          [&] { return presetNode ("Gone.preset").setProperty ("path", folders.userPresetFolder().getChildFile ("Gone.preset").getFullPathName(), nullptr); },
          Menu::user },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (menu->getCategoryOfValueTree (row.node()), row.expected);
    }
}

// changeName must build a detached pending "preset" node holding the name as typed but a
// lower-cased path in the current file's folder, e.g. "MiXeD Case" on Bass/Deep.preset gives
// Bass/mixed case.preset, while leaving the current preset, the tree and the disk as they were.
TEST_F (PresetFileLookUpTest, changeNamePreparesALowerCasePathInTheFolderOfTheCurrentPresetsFile)
{
    struct Row { const char* name; std::function<juce::ValueTree()> current; juce::String entered; juce::File expected; };

    const Row rows[] = {
        { "user preset in a sub-folder", [&] { return nodeAt (userRoot(), "Sub/X.preset"); }, "Warm Pad",
          folders.userPresetFolder().getChildFile ("Sub/warm pad.preset") },
        { "factory preset", [&] { return nodeAt (factoryRoot(), "Bass/Deep.preset"); }, "MiXeD Case",
          folders.factoryFolder().getChildFile ("Bass/mixed case.preset") },
        { "a node with no file of its own", [&] { return appendTo (userRoot(), presetNode ("Unnamed.preset")); }, "Solo",
          folders.userPresetFolder().getChildFile ("solo.preset") },
        { "nothing current", [] { return juce::ValueTree(); }, "Solo",
          folders.userPresetFolder().getParentDirectory().getChildFile ("solo.preset") },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        menu->currentPreset = row.current();
        const auto current = menu->currentPreset;
        // A deep copy, because presetTree is a shared handle and a plain copy would change along
        // with it.
        const auto treeBefore = menu->presetTree.createCopy();

        menu->changeName (row.entered);

        EXPECT_EQ (menu->pendingPreset.getType().toString(), "preset");
        EXPECT_EQ (menu->pendingPreset["name"].toString(), row.entered);
        EXPECT_EQ (menu->pendingPreset["path"].toString(), row.expected.getFullPathName());
        EXPECT_FALSE (menu->pendingPreset.getParent().isValid());
        EXPECT_EQ (menu->currentPreset, current);
        EXPECT_TRUE (menu->presetTree.isEquivalentTo (treeBefore));
        EXPECT_FALSE (row.expected.exists());
    }
}

//==============================================================================
TEST (FindChildWithPathTest, searchesDepthFirstComparingLeavesExactly)
{
    // A null path leaves the node with no "path" property at all.
    const auto leaf = [] (const char* name, const char* path)
    {
        auto node = presetNode (name);
        if (path != nullptr)
            node.setProperty ("path", path, nullptr);
        return node;
    };

    // Child order matters because the search goes depth-first: the folder carrying "/p/F" comes
    // before the leaf "F", and the Sub duplicate comes before the top-level one.
    juce::ValueTree root ("Files");
    auto factory = appendTo (appendTo (root, juce::ValueTree ("Factory")), juce::ValueTree ("presets").setProperty ("name", "Factory", nullptr));
    const auto a = appendTo (factory, leaf ("A.preset", "/p/A.preset"));
    auto folderWithPath = appendTo (factory, juce::ValueTree ("presets").setProperty ("path", "/p/F", nullptr));
    appendTo (folderWithPath, leaf ("Inside.preset", "/p/Inside.preset"));
    auto sub = appendTo (factory, juce::ValueTree ("presets").setProperty ("name", "Sub", nullptr));
    const auto firstDuplicate = appendTo (sub, leaf ("Dup.preset", "/p/Dup.preset"));
    appendTo (factory, leaf ("Dup.preset", "/p/Dup.preset"));
    const auto afterTheFolder = appendTo (factory, leaf ("F", "/p/F"));
    appendTo (factory, juce::ValueTree ("presets").setProperty ("name", "Empty", nullptr));
    auto user = appendTo (appendTo (root, juce::ValueTree ("User")), juce::ValueTree ("presets").setProperty ("name", "User", nullptr));
    appendTo (user, leaf ("Unnamed.preset", nullptr));

    struct Row { const char* path; juce::ValueTree expected; };
    // Matching is exact: case and a trailing slash both make a path differ, and a relative or
    // empty path finds no node, not even the leaf that has no path.
    const Row rows[] = {
        { "", {} },
        { "/p/A.preset", a },
        { "/P/A.PRESET", {} },
        { "/p/A.preset/", {} },
        { "/p/Dup.preset", firstDuplicate },
        { "/p/F", afterTheFolder },
        { "Unnamed.preset", {} },
        { "/p/Missing.preset", {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.path);
        EXPECT_EQ (Menu::findChildWithPath (root, row.path), row.expected);
    }

    // An invalid root has no children to search, so the result is invalid too.
    juce::ValueTree invalid;
    EXPECT_FALSE (Menu::findChildWithPath (invalid, "/p/A.preset").isValid());
}

//==============================================================================
namespace
{
/** Presets with real state bytes and a processor constructed over them; no default preset, so the
    processor starts with its own values. */
class PresetLoadTest : public testing::Test
{
protected:
    // Files go on disk before the processor is built so its menu's scan finds them; startFrom then
    // fixes the state every test starts from.
    void SetUp() override
    {
        layOut (folders.factoryFolder(), { "Bass/Deep.preset" }, deepBytes);
        layOut (folders.userPresetFolder(), { "Mine.preset" }, mineBytes);
        processor = std::make_unique<PluginAudioProcessor>();
        menu = processor->menu.get();
        startFrom (beforeBytes);
    }

    // Restores the given state and then clears the recorded "path" and the restored flag, so each
    // check sees only what the call under test sets.
    void startFrom (const juce::MemoryBlock& bytes)
    {
        processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
        processor->parameterState.state.removeProperty ("path", nullptr);
        menu->stateRestored = false;
    }

    float value (const char* id) { return parameterValue (processor->parameterState, id); }
    juce::String recordedPath() { return processor->parameterState.state["path"].toString(); }

    // Each set of bytes comes from its own fresh processor with just these parameters changed,
    // e.g. deepBytes holds GAIN_BOTTOM -12.5 and FREQ_TOP 1500 and leaves GAIN_TOP at its default.
    const juce::MemoryBlock deepBytes = presetfixture::stateBytes ({ { "GAIN_BOTTOM", -12.5f }, { "FREQ_TOP", 1500.0f } });
    const juce::MemoryBlock mineBytes = presetfixture::stateBytes ({ { "DISTOR_TOP", 42.0f } });
    const juce::MemoryBlock beforeBytes = presetfixture::stateBytes ({ { "GAIN_TOP", 7.0f } });

    TestFolders folders;
    std::unique_ptr<PluginAudioProcessor> processor;
    Menu* menu = nullptr;
};
} // namespace

// changeName runs first so that a pending node exists, which loading must then clear.
TEST_F (PresetLoadTest, loadingANodeMakesItCurrentAndAppliesItsFile)
{
    const auto deep = nodeAt (menu->getCategoryTree (Menu::factory), "Bass/Deep.preset");
    menu->changeName ("Pending");

    menu->loadPreset (deep);

    EXPECT_EQ (menu->currentPreset, deep);
    EXPECT_FALSE (menu->pendingPreset.isValid());
    EXPECT_EQ (value ("GAIN_BOTTOM"), -12.5f);
    EXPECT_EQ (value ("FREQ_TOP"), 1500.0f);
    // GAIN_TOP returns from the starting 7 to 0, which shows the file's whole state replaced the
    // old one rather than being merged into it.
    EXPECT_EQ (value ("GAIN_TOP"), 0.0f);
    EXPECT_EQ (recordedPath(), folders.factoryFolder().getChildFile ("Bass/Deep.preset").getFullPathName());
    EXPECT_TRUE (menu->stateRestored.load());
}

// The node's stored path points at Deep's file, yet Mine's bytes (DISTOR_TOP 42) are applied and
// Mine's path is recorded, because the file comes from the node's place in the tree.
TEST_F (PresetLoadTest, theFileReadIsTheDerivedOneWhateverTheNodesPathSays)
{
    auto mine = nodeAt (menu->getCategoryTree (Menu::user), "Mine.preset");
    mine.setProperty ("path", folders.factoryFolder().getChildFile ("Bass/Deep.preset").getFullPathName(), nullptr);

    menu->loadPreset (mine);

    EXPECT_EQ (value ("DISTOR_TOP"), 42.0f);
    EXPECT_EQ (value ("GAIN_BOTTOM"), 0.0f);
    EXPECT_EQ (recordedPath(), folders.userPresetFolder().getChildFile ("Mine.preset").getFullPathName());
}

// Folders, placeholders and the pending node still become current, but no bytes are applied:
// GAIN_TOP stays 7, no flag is raised and no path is recorded.
TEST_F (PresetLoadTest, aNodeWithoutAFileStillBecomesCurrentAndNothingIsRead)
{
    struct Row { const char* name; std::function<juce::ValueTree()> node; };
    const Row rows[] = {
        { "folder node", [&] { return nodeAt (menu->getCategoryTree (Menu::factory), "Bass"); } },
        { "folder node beside a preset file named like it",
          [&]
          {
              // Made after the scan, so only the disk holds it; a folder node's file is the folder
              // itself, never this sibling file.
              layOut (folders.factoryFolder(), { "Bass.preset" }, deepBytes);
              return nodeAt (menu->getCategoryTree (Menu::factory), "Bass");
          } },
        { "placeholder", [&] { return appendTo (menu->getCategoryTree (Menu::user), presetNode ("Unnamed.preset")); } },
        { "pending node", [&] { menu->changeName ("Not Saved"); return menu->pendingPreset; } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto node = row.node();

        menu->loadPreset (node);

        EXPECT_EQ (menu->currentPreset, node);
        EXPECT_FALSE (menu->pendingPreset.isValid());
        EXPECT_EQ (value ("GAIN_TOP"), 7.0f);
        EXPECT_FALSE (menu->stateRestored.load());
        EXPECT_FALSE (processor->parameterState.state.hasProperty ("path"));
    }
}

// Files that can be opened have their path recorded even when nothing is applied; empty files and
// ones that start with a zero byte change nothing, while the text file is applied and resets
// GAIN_TOP to 0.
TEST_F (PresetLoadTest, loadingAFileAppliesWhatItCanAndRecordsThePathOfEveryFileItRead)
{
    const auto elsewhere = folders.root().getChildFile ("elsewhere");
    elsewhere.createDirectory();

    struct Row
    {
        const char* name;
        std::function<juce::File()> file;
        float gainTop, gainBottom;
        bool pathRecorded, flagRaised;
    };

    // Writes the given bytes to a file in a folder outside all the preset folders.
    const auto withBytes = [&] (const char* name, const void* data, size_t size)
    {
        const auto file = elsewhere.getChildFile (name);

        // replaceWithData deletes the file when it is given no bytes.
        if (size == 0)
            file.create();
        else
            file.replaceWithData (data, size);

        return file;
    };

    const char zeroFirst[] = { 0, 'P', 'a', 'r' };
    const juce::String text ("notes, not a state");

    const Row rows[] = {
        { "a preset outside the preset folders", [&] { return withBytes ("Loaded.preset", deepBytes.getData(), deepBytes.getSize()); },
          0.0f, -12.5f, true, true },
        { "an empty file", [&] { return withBytes ("Empty.preset", "", 0); }, 7.0f, 0.0f, true, false },
        { "a first byte of zero", [&] { return withBytes ("Zero.preset", zeroFirst, sizeof (zeroFirst)); }, 7.0f, 0.0f, true, false },
        { "a foreign file", [&] { return withBytes ("notes.txt", text.toRawUTF8(), text.getNumBytesAsUTF8()); }, 0.0f, 0.0f, true, true },
        { "a missing file", [&] { return elsewhere.getChildFile ("Missing.preset"); }, 7.0f, 0.0f, false, false },
        { "a folder", [&] { return elsewhere; }, 7.0f, 0.0f, false, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Reset for each row, because earlier rows change parameters, the flag and the recorded
        // path.
        startFrom (beforeBytes);
        const auto file = row.file();

        menu->loadPresetFile (file);

        EXPECT_EQ (value ("GAIN_TOP"), row.gainTop);
        EXPECT_EQ (value ("GAIN_BOTTOM"), row.gainBottom);
        EXPECT_EQ (menu->stateRestored.load(), row.flagRaised);
        EXPECT_EQ (recordedPath(), row.pathRecorded ? file.getFullPathName() : juce::String());
        EXPECT_FALSE (menu->currentPreset.isValid());
    }
}

namespace
{
// Counts calls to setStateInformation, so the test can see whether the menu handed it any bytes.
struct CountingProcessor final : StubProcessor<>
{
    void setStateInformation (const void*, int) override { ++restores; }

    int restores = 0;
};
} // namespace

// makeMenu passes the menu no processor state unless the processor is a MenuAudioProcessor, so
// neither this processor nor a missing one ends up with a restored state.
TEST (PresetLoadWithoutMenuProcessorTest, aProcessorThatIsNoMenuProcessorIsNeverGivenTheBytes)
{
    TestFolders folders;
    const auto file = folders.root().getChildFile ("Some.preset");
    ASSERT_TRUE (file.replaceWithText ("Parameters"));

    CountingProcessor other;
    // The menu is a temporary that lives until the end of this statement, which is long enough for
    // the load.
    presetfixture::makeMenu (folders, &other)->loadPresetFile (file);
    EXPECT_EQ (other.restores, 0);

    auto withoutProcessor = presetfixture::makeMenu (folders);
    withoutProcessor->loadPresetFile (file);
    EXPECT_FALSE (withoutProcessor->stateRestored.load());
}
