#include "MenuBarSession.h"
#include "MessageLoop.h"
#include "StubProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <limits>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using kestrowave::Menu;
using kestrowave::MenuComponent;
using menubarsession::filesBelow;
using menubarsession::gainIn;
using menubarsession::presetBytes;
using menubarsession::runLoopUntil;
using menubarsession::Session;
using menubarsession::settle;
using menubarsession::writePreset;
using presetfixture::outline;

namespace
{
const auto openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
const auto saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;

juce::String pathOf (const juce::ValueTree& node)
{
    return node["path"].toString();
}

juce::MemoryBlock stateOf (PluginAudioProcessor& processor)
{
    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);
    return bytes;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

void emptyFactoryAndUser (const TestFolders& folders)
{
    writePreset (folders.artistsFolder().getChildFile ("Ambient.preset"), 8.0f);
}

void userOnly (const TestFolders& folders)
{
    writePreset (folders.userPresetFolder().getChildFile ("Mine.preset"), 11.0f);
    writePreset (folders.userPresetFolder().getChildFile ("Zed.preset"), 17.0f);
}

const char* const libraryUserOutline = "Mine.preset, Pads/{Bass.preset, lower.preset, Warm.preset}, quiet.preset, Zed.preset";
} // namespace

//==============================================================================
TEST (MenuCommandsTest, theHomeAndManualsButtonsOpenTheMakersPagesAndNoOtherCommandOpensOne)
{
    Session session;
    const juce::String host (MARLUNE_WEB_HOST);
    ASSERT_TRUE (host.startsWith ("https://"));
    ASSERT_FALSE (host.endsWithChar ('/'));

    struct Row { MenuComponent::ButtonIndex button; juce::String page; };

    const Row rows[] = {
        { MenuComponent::homeButton, host },
        { MenuComponent::manualsButton, host + "/pages/plug-in-manuals" },
    };

    for (const auto& row : rows)
    {
        session.pagesOpened.clear();
        session.click (row.button);
        EXPECT_EQ (session.pagesOpened, std::vector<juce::String> { row.page });
    }

    session.pagesOpened.clear();

    for (const auto button : { MenuComponent::powerButton, MenuComponent::previousButton, MenuComponent::nextButton,
                               MenuComponent::aButton, MenuComponent::copyButton, MenuComponent::bButton })
        session.click (button);

    EXPECT_TRUE (session.pagesOpened.empty());
    EXPECT_TRUE (session.panels.empty());
    EXPECT_TRUE (session.boxes.empty());
}

//==============================================================================
TEST (MenuCommandsTest, previousAndNextStepThroughTheCurrentFolderWithoutWrappingAndOntoFolders)
{
    struct Row
    {
        const char* name;
        std::function<juce::ValueTree (Session&)> start;
        MenuComponent::ButtonIndex button;
        std::function<juce::ValueTree (Session&)> expected;
        float heard;      // the knob is at 1 before the click: 1 means nothing was applied
        const char* labelText;
    };

    const auto factory = [] (const char* path) { return [path] (Session& s) { return s.node (Menu::factory, path); }; };
    const auto user = [] (const char* path) { return [path] (Session& s) { return s.node (Menu::user, path); }; };
    const auto none = [] (Session&) { return juce::ValueTree(); };

    // Factory root: Default.preset, Bass/, Lead.preset, soft.preset. User root: Mine.preset, Pads/, quiet.preset, Zed.preset.
    const Row rows[] = {
        { "previous on the first entry", factory ("Default.preset"), MenuComponent::previousButton, factory ("Default.preset"), 1.0f, "Default" },
        { "next on the last entry", factory ("soft.preset"), MenuComponent::nextButton, factory ("soft.preset"), 1.0f, "soft" },
        { "next onto a folder", factory ("Default.preset"), MenuComponent::nextButton, factory ("Bass"), 1.0f, "Bass" },
        { "next from a folder onto a preset", factory ("Bass"), MenuComponent::nextButton, factory ("Lead.preset"), 3.0f, "Lead" },
        { "previous onto a folder", user ("quiet.preset"), MenuComponent::previousButton, user ("Pads"), 1.0f, "Pads" },
        { "previous onto a preset", user ("Zed.preset"), MenuComponent::previousButton, user ("quiet.preset"), 19.0f, "quiet" },
        { "inside a sub-folder", user ("Pads/Bass.preset"), MenuComponent::nextButton, user ("Pads/lower.preset"), 15.0f, "lower" },
        { "the last of a sub-folder", user ("Pads/Warm.preset"), MenuComponent::nextButton, user ("Pads/Warm.preset"), 1.0f, "Warm" },
        { "nothing current", none, MenuComponent::nextButton, none, 1.0f, "User" },
        { "a current node outside the tree", [] (Session&) { return juce::ValueTree ("preset").setProperty ("name", "Loose.preset", nullptr); },
          MenuComponent::previousButton, nullptr, 1.0f, "User" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        const auto start = row.start (session);
        session.menu().currentPreset = start;
        session.turn ("GAIN_BOTTOM", 1.0f);

        session.click (row.button);

        EXPECT_EQ (session.menu().currentPreset, row.expected != nullptr ? row.expected (session) : start);
        EXPECT_EQ (session.heard(), row.heard);
        EXPECT_EQ (session.bar->presetLabel->text, row.labelText);
        EXPECT_EQ (session.bar->presetLabel->label.getText(), row.labelText);
    }
}

TEST (MenuCommandsTest, steppingOntoAFolderAppliesTheFileNamedLikeItBesideIt)
{
    Session session ([] (const TestFolders& folders)
    {
        writePreset (folders.userPresetFolder().getChildFile ("Alpha.preset"), 1.0f);
        writePreset (folders.userPresetFolder().getChildFile ("Pads/Warm.preset"), 14.0f);
        writePreset (folders.userPresetFolder().getChildFile ("Pads.preset"), 9.0f);
    });
    auto& menu = session.menu();
    ASSERT_EQ (outline (menu.getCategoryTree (Menu::user)), "Alpha.preset, Pads/{Warm.preset}, Pads.preset");
    menu.currentPreset = session.node (Menu::user, "Alpha.preset");

    // The command itself, with no turn of the message loop in which the timer could run.
    session.bar->buttonClicked (session.bar->buttons[MenuComponent::nextButton].get());

    EXPECT_EQ (menu.currentPreset, session.node (Menu::user, "Pads"));
    EXPECT_EQ (session.heard(), 9.0f);
    EXPECT_EQ (session.bar->presetLabel->text, "Pads");
    EXPECT_TRUE (menu.stateRestored.load());

    // The applied state names the file, so the timer's next tick shows the file's own node.
    static_cast<juce::Timer&> (*session.bar).timerCallback();

    EXPECT_EQ (menu.currentPreset, session.node (Menu::user, "Pads.preset"));
    EXPECT_EQ (session.heard(), 9.0f);
    EXPECT_EQ (session.bar->presetLabel->text, "Pads");
    EXPECT_FALSE (menu.stateRestored.load());
}

//==============================================================================
TEST (MenuCommandsTest, saveWritesTheStateUnderTheChosenNameInTheCurrentPresetsFolder)
{
    struct Row
    {
        const char* name;
        Menu::Category category;
        const char* current;
        const char* chosenName;
        const char* userOutline;
        const char* written;      // "user/..." or "factory/...", inside that category's folder
        const char* currentName;  // "name" of the node current afterwards
    };

    const Row rows[] = {
        { "a factory preset is current: into the user folder itself", Menu::factory, "Lead.preset", "Bright",
          "Bright, Mine.preset, Pads/{Bass.preset, lower.preset, Warm.preset}, quiet.preset, Zed.preset", "user/Bright.preset", "Bright" },
        { "an artists preset is current", Menu::artists, "Ambient.preset", "Night Sky",
          "Mine.preset, Night Sky, Pads/{Bass.preset, lower.preset, Warm.preset}, quiet.preset, Zed.preset", "user/Night Sky.preset", "Night Sky" },
        { "a user preset in a sub-folder: beside it", Menu::user, "Pads/Warm.preset", "Airy",
          "Mine.preset, Pads/{Airy, Bass.preset, lower.preset, Warm.preset}, quiet.preset, Zed.preset", "user/Pads/Airy.preset", "Airy" },
        { "over a same-folder entry whose file name is all lower case: its node is replaced", Menu::user, "Pads/Warm.preset", "lower",
          "Mine.preset, Pads/{Bass.preset, lower, Warm.preset}, quiet.preset, Zed.preset", "user/Pads/lower.preset", "lower" },
        { "over a same-folder entry with capitals: its file is overwritten, two nodes until the next scan", Menu::user, "Pads/Warm.preset", "Bass",
          "Mine.preset, Pads/{Bass, Bass.preset, lower.preset, Warm.preset}, quiet.preset, Zed.preset", "user/Pads/Bass.preset", "Bass" },
        { "over the current preset's own lower-case file, typed in capitals", Menu::user, "quiet.preset", "QUIET",
          libraryUserOutline, "user/quiet.preset", "quiet.preset" },
        { "over a lower-case factory preset that is current: in its own category", Menu::factory, "soft.preset", "Soft",
          libraryUserOutline, "factory/soft.preset", "soft.preset" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();
        menu.currentPreset = session.node (row.category, row.current);
        ASSERT_TRUE (menu.currentPreset.isValid());
        session.turn ("GAIN_BOTTOM", 7.0f);

        const auto elsewhere = session.folders.root().getChildFile ("Elsewhere");
        ASSERT_TRUE (elsewhere.createDirectory());
        const auto before = filesBelow (session.folders.root());

        session.click (MenuComponent::saveButton);
        ASSERT_EQ (session.panels.size(), 1u);
        EXPECT_EQ (session.panels[0].flags, saveFlags);
        // The panel showed another folder; only the name typed there counts.
        session.panels[0].answer (elsewhere.getChildFile (juce::String (row.chosenName) + ".preset"));

        const std::map<juce::String, juce::File> roots = { { "user", session.folders.userPresetFolder() },
                                                           { "factory", session.folders.factoryFolder() } };
        const juce::String written (row.written);
        const auto target = roots.at (written.upToFirstOccurrenceOf ("/", false, false))
                                .getChildFile (written.fromFirstOccurrenceOf ("/", false, false));

        auto expectedFiles = before;
        expectedFiles[target.getRelativePathFrom (session.folders.root())] = "gain 7";
        EXPECT_EQ (filesBelow (session.folders.root()), expectedFiles);

        const auto savedBytes = bytesOf (target);
        EXPECT_EQ (gainIn (savedBytes), 7.0f);
        EXPECT_EQ (savedBytes, stateOf (*session.processor));
        EXPECT_EQ (savedBytes, menu.stateSlotA);

        EXPECT_EQ (outline (menu.getCategoryTree (Menu::user)), row.userOutline);
        EXPECT_EQ (menu.currentPreset["name"].toString(), row.currentName);
        EXPECT_EQ (menu.getPresetFile (menu.currentPreset), target);
        EXPECT_EQ (session.bar->presetLabel->text, target.getFileNameWithoutExtension());
        EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

TEST (MenuCommandsTest, aSavedNewNodeKeepsThePendingPathInTheFolderOfThePresetThatWasCurrent)
{
    struct Row { const char* name; Menu::Category category; const char* current; juce::File expectedPath; };

    Session session;
    const auto user = session.folders.userPresetFolder();

    // The file is derived from the node's place; "path" stays what the pending node was given.
    const Row rows[] = {
        { "a factory preset was current", Menu::factory, "Bass/Deep.preset", session.folders.factoryFolder().getChildFile ("Bass/bright.preset") },
        { "a user preset was current", Menu::user, "Pads/Warm.preset", user.getChildFile ("Pads/bright.preset") },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto& menu = session.menu();
        menu.currentPreset = session.node (row.category, row.current);
        const auto parent = row.category == Menu::user ? menu.currentPreset.getParent() : menu.getCategoryTree (Menu::user);

        session.click (MenuComponent::saveButton);
        session.panels.back().answer (session.folders.root().getChildFile ("Bright.preset"));

        EXPECT_EQ (menu.currentPreset.getParent(), parent);
        EXPECT_EQ (menu.currentPreset["name"].toString(), "Bright");
        EXPECT_EQ (pathOf (menu.currentPreset), row.expectedPath.getFullPathName());
        EXPECT_FALSE (menu.pendingPreset.isValid());
    }
}

TEST (MenuCommandsTest, savingOverTheCurrentPresetsOwnPathKeepsThePendingNodeAndTheTree)
{
    Session session;
    auto& menu = session.menu();
    const auto quiet = session.node (Menu::user, "quiet.preset");
    menu.currentPreset = quiet;

    session.click (MenuComponent::saveButton);
    session.panels[0].answer (session.folders.userPresetFolder().getChildFile ("Quiet.preset"));

    EXPECT_EQ (menu.currentPreset, quiet);
    EXPECT_EQ (menu.pendingPreset["name"].toString(), "Quiet");
    EXPECT_EQ (pathOf (menu.pendingPreset), pathOf (quiet));
}

TEST (MenuCommandsTest, savingWhileThePlaceholderIsCurrentPutsTheNewPresetInItsPlace)
{
    Session session (emptyFactoryAndUser);
    auto& menu = session.menu();
    ASSERT_EQ (outline (menu.getCategoryTree (Menu::user)), "Unnamed.preset");
    ASSERT_EQ (menu.currentPreset["name"].toString(), "Unnamed.preset");
    session.turn ("GAIN_BOTTOM", -3.0f);

    session.click (MenuComponent::saveButton);
    session.panels[0].answer (session.folders.root().getChildFile ("First.preset"));

    EXPECT_EQ (outline (menu.getCategoryTree (Menu::user)), "First");
    EXPECT_EQ (menu.currentPreset["name"].toString(), "First");
    EXPECT_EQ (gainIn (bytesOf (session.folders.userPresetFolder().getChildFile ("First.preset"))), -3.0f);
    EXPECT_FALSE (session.folders.userPresetFolder().getChildFile ("Unnamed.preset").exists());
    EXPECT_EQ (session.bar->presetLabel->text, "First");
}

TEST (MenuCommandsTest, aCancelledSavePanelChangesNothing)
{
    Session session;
    auto& menu = session.menu();
    menu.currentPreset = session.node (Menu::user, "Mine.preset");
    session.turn ("GAIN_BOTTOM", 7.0f);
    const auto before = filesBelow (session.folders.root());
    const auto tree = menu.presetTree.createCopy();
    const auto slotA = menu.stateSlotA;
    session.bar->presetLabel->text = "untouched";

    session.click (MenuComponent::saveButton);
    session.panels[0].answer (juce::File());

    EXPECT_EQ (filesBelow (session.folders.root()), before);
    EXPECT_TRUE (menu.presetTree.isEquivalentTo (tree));
    EXPECT_EQ (menu.currentPreset, session.node (Menu::user, "Mine.preset"));
    EXPECT_FALSE (menu.pendingPreset.isValid());
    EXPECT_EQ (menu.stateSlotA, slotA);
    EXPECT_EQ (session.bar->presetLabel->text, "untouched");
}

TEST (MenuCommandsTest, saveRefreshesTheActiveSlotOnly)
{
    Session session;
    auto& menu = session.menu();
    session.click (MenuComponent::bButton);
    ASSERT_EQ (menu.activeStateSlot, 1);
    session.turn ("GAIN_BOTTOM", 9.0f);
    const auto slotA = menu.stateSlotA;

    session.click (MenuComponent::saveButton);
    session.panels[0].answer (session.folders.root().getChildFile ("Nine.preset"));

    EXPECT_EQ (gainIn (menu.stateSlotB), 9.0f);
    EXPECT_EQ (menu.stateSlotB, bytesOf (session.folders.userPresetFolder().getChildFile ("Nine.preset")));
    EXPECT_EQ (menu.stateSlotA, slotA);
}

//==============================================================================
namespace
{
/** A folder in which nothing can be created or renamed. Root ignores permission bits, so for
    root the folder is made immutable; anyone else gets a read-only mode. */
class UnwritableFolder
{
public:
    explicit UnwritableFolder (const juce::File& folderToLock)
        : folder (folderToLock), asRoot (geteuid() == 0)
    {
        if (asRoot)
            run ({ "chattr", "+i", folder.getFullPathName() });
        else
            folder.setReadOnly (true);

        const auto probe = folder.getChildFile ("probe");
        locked = probe.create().failed();
        probe.deleteFile();
    }

    ~UnwritableFolder()
    {
        if (asRoot)
            run ({ "chattr", "-i", folder.getFullPathName() });
        else
            folder.setReadOnly (false);
    }

    bool isLocked() const { return locked; }

private:
    static void run (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (process.start (command, 0))
            process.waitForProcessToFinish (10000);
    }

    juce::File folder;
    bool asRoot;
    bool locked = false;
};

/** Caps the size of every file this process writes, as a full disk would: the kernel refuses
    the bytes past the cap (a short write), or every byte when the cap is 0. */
class FileSizeCap
{
public:
    explicit FileSizeCap (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &previous);
        auto capped = previous;
        capped.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &capped);
    }

    ~FileSizeCap()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace

TEST (MenuCommandsTest, aSaveThatCannotBeWrittenKeepsThePresetFileThatWasThere)
{
    struct Row { const char* name; std::function<std::shared_ptr<void> (Session&)> obstruct; };

    const Row rows[] = {
        { "the folder cannot be written",
          [] (Session& s) -> std::shared_ptr<void>
          {
              auto lock = std::make_shared<UnwritableFolder> (s.folders.userPresetFolder());
              return lock->isLocked() ? lock : nullptr;
          } },
        { "the disk takes only part of the bytes", [] (Session&) { return std::make_shared<FileSizeCap> (24); } },
        { "the disk takes none of the bytes", [] (Session&) { return std::make_shared<FileSizeCap> (0); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();
        const auto quiet = session.node (Menu::user, "quiet.preset");
        menu.currentPreset = quiet;
        session.turn ("GAIN_BOTTOM", 7.0f);
        session.click (MenuComponent::saveButton);
        const auto before = filesBelow (session.folders.root());

        {
            const auto obstruction = row.obstruct (session);
            ASSERT_NE (obstruction, nullptr) << "this machine cannot make a folder unwritable";
            session.panels[0].answer (session.folders.root().getChildFile ("quiet.preset"));
        }

        EXPECT_EQ (filesBelow (session.folders.root()), before);
        EXPECT_EQ (gainIn (bytesOf (session.folders.userPresetFolder().getChildFile ("quiet.preset"))), 19.0f);
        EXPECT_EQ (menu.currentPreset, quiet);
    }
}

TEST (MenuCommandsTest, aNewPresetThatCannotBeWrittenIsStillListedAndNothingLandsElsewhere)
{
    Session session;
    auto& menu = session.menu();
    menu.currentPreset = session.node (Menu::user, "Pads/Warm.preset");
    session.click (MenuComponent::saveButton);
    // A file stands where the sub-folder belongs: nothing can be made inside it, not even by root.
    const auto pads = session.folders.userPresetFolder().getChildFile ("Pads");
    ASSERT_TRUE (pads.deleteRecursively());
    ASSERT_TRUE (pads.replaceWithText ("in the way"));
    const auto before = filesBelow (session.folders.root());

    session.panels[0].answer (session.folders.root().getChildFile ("Airy.preset"));

    EXPECT_EQ (filesBelow (session.folders.root()), before);
    EXPECT_EQ (pads.loadFileAsString(), "in the way");
    EXPECT_EQ (menu.currentPreset["name"].toString(), "Airy");
    EXPECT_EQ (outline (session.node (Menu::user, "Pads")), "Airy, Bass.preset, lower.preset, Warm.preset");
}

//==============================================================================
TEST (MenuCommandsTest, deleteAsksFirstAndRemovesOnlyAUserPresetThenTheDefaultIsChosenAgain)
{
    struct Row
    {
        const char* name;
        std::function<void (const TestFolders&)> library;
        std::function<juce::ValueTree (Session&)> current;
        bool boxShown;
        int answer;
        const char* deletedFile;                           // relative to the user folder
        std::function<juce::ValueTree (Session&)> expectedCurrent;
        float heard;                                       // the knob is at 2 before the answer
        const char* label;                                 // "untouched" when nothing was refreshed
    };

    const auto user = [] (const char* path) { return [path] (Session& s) { return s.node (Menu::user, path); }; };
    const auto factory = [] (const char* path) { return [path] (Session& s) { return s.node (Menu::factory, path); }; };
    const auto artists = [] (const char* path) { return [path] (Session& s) { return s.node (Menu::artists, path); }; };
    const auto none = [] (Session&) { return juce::ValueTree(); };
    const auto lib = menubarsession::layOutLibrary;

    const Row rows[] = {
        { "a user preset, yes: the default is applied again", lib, user ("Mine.preset"), true, 1, "Mine.preset",
          factory ("Default.preset"), -12.0f, "Default" },
        { "a user preset in a sub-folder, yes", lib, user ("Pads/Warm.preset"), true, 1, "Pads/Warm.preset",
          factory ("Default.preset"), -12.0f, "Default" },
        { "a user preset, no", lib, user ("Mine.preset"), true, 0, nullptr, user ("Mine.preset"), 2.0f, "untouched" },
        { "no factory presets: the first user entry, not applied", userOnly, user ("Zed.preset"), true, 1, "Zed.preset",
          user ("Mine.preset"), 2.0f, "Mine" },
        { "a factory preset: no box", lib, factory ("Lead.preset"), false, 0, nullptr, factory ("Lead.preset"), 2.0f, "untouched" },
        { "an artists preset: no box", lib, artists ("Ambient.preset"), false, 0, nullptr, artists ("Ambient.preset"), 2.0f, "untouched" },
        { "nothing current: the box, and yes only refreshes", lib, none, true, 1, nullptr, none, 2.0f, "User" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session (row.library);
        auto& menu = session.menu();
        menu.currentPreset = row.current (session);
        session.turn ("GAIN_BOTTOM", 2.0f);
        session.bar->presetLabel->text = "untouched";
        const auto before = filesBelow (session.folders.userPresetFolder());
        const auto machineBefore = filesBelow (session.folders.factoryFolder().getParentDirectory());

        session.click (MenuComponent::deleteButton);

        ASSERT_EQ (session.boxes.size(), row.boxShown ? 1u : 0u);

        if (row.boxShown)
        {
            EXPECT_EQ (session.boxes[0].title, "Delete preset");
            EXPECT_EQ (session.boxes[0].message, "Are you sure you want to delete the current preset?");
            session.boxes[0].callback->modalStateFinished (row.answer);
        }

        auto expectedFiles = before;
        if (row.deletedFile != nullptr)
            expectedFiles.erase (row.deletedFile);

        EXPECT_EQ (filesBelow (session.folders.userPresetFolder()), expectedFiles);
        EXPECT_EQ (menu.currentPreset, row.expectedCurrent (session));
        EXPECT_EQ (session.heard(), row.heard);
        EXPECT_EQ (session.bar->presetLabel->text, row.label);
        EXPECT_EQ (filesBelow (session.folders.factoryFolder().getParentDirectory()), machineBefore);
    }
}

TEST (MenuCommandsTest, deletingAUserPresetWhoseFileHasGoneRemovesItsNodeAndScansAgain)
{
    Session session;
    auto& menu = session.menu();
    menu.currentPreset = session.node (Menu::user, "Zed.preset");
    session.click (MenuComponent::deleteButton);
    ASSERT_TRUE (session.folders.userPresetFolder().getChildFile ("Zed.preset").deleteFile());
    writePreset (session.folders.userPresetFolder().getChildFile ("Added Meanwhile.preset"), 4.0f);

    session.boxes[0].callback->modalStateFinished (1);

    EXPECT_EQ (outline (menu.getCategoryTree (Menu::user)),
               "Added Meanwhile.preset, Mine.preset, Pads/{Bass.preset, lower.preset, Warm.preset}, quiet.preset");
    EXPECT_EQ (menu.currentPreset, menu.getDefaultTree());
}

//==============================================================================
TEST (MenuCommandsTest, loadAppliesTheChosenFileAndTheTimerShowsItOnlyWhenTheTreeListsIt)
{
    struct Row
    {
        const char* name;
        std::function<juce::File (Session&)> chosen;
        float heard;                 // the knob is at 2 before the answer
        bool pathRecorded;
        std::function<juce::ValueTree (Session&)> expectedCurrent;
    };

    const auto outside = [] (Session& s)
    {
        const auto file = s.folders.root().getChildFile ("Elsewhere/Outside.preset");
        writePreset (file, 21.0f);
        return file;
    };
    const auto defaultPreset = [] (Session& s) { return s.node (Menu::factory, "Default.preset"); };

    const Row rows[] = {
        { "a file outside the preset folders", outside, 21.0f, true, defaultPreset },
        { "a listed preset", [] (Session& s) { return s.folders.userPresetFolder().getChildFile ("Zed.preset"); }, 17.0f, true,
          [] (Session& s) { return s.node (Menu::user, "Zed.preset"); } },
        { "cancelled", [] (Session&) { return juce::File(); }, 2.0f, false, defaultPreset },
        { "a folder", [] (Session& s) { return s.folders.userPresetFolder().getChildFile ("Pads"); }, 2.0f, false, defaultPreset },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();
        session.turn ("GAIN_BOTTOM", 2.0f);
        ASSERT_TRUE (runLoopUntil ([&] { return ! menu.stateRestored.load(); }));
        const auto chosen = row.chosen (session);
        const auto before = filesBelow (session.folders.root());

        session.click (MenuComponent::loadButton);
        ASSERT_EQ (session.panels.size(), 1u);
        EXPECT_EQ (session.panels[0].flags, openFlags);
        session.panels[0].answer (chosen);

        EXPECT_EQ (session.heard(), row.heard);
        EXPECT_EQ (session.processor->parameterState.state["path"].toString(),
                   row.pathRecorded ? chosen.getFullPathName() : session.folders.factoryFolder().getChildFile ("Default.preset").getFullPathName());
        EXPECT_EQ (menu.currentPreset, defaultPreset (session)) << "the load itself changes no node";

        EXPECT_TRUE (runLoopUntil ([&] { return ! menu.stateRestored.load(); }));
        EXPECT_EQ (menu.currentPreset, row.expectedCurrent (session));
        EXPECT_EQ (session.bar->presetLabel->text, menu.getPresetFile (row.expectedCurrent (session)).getFileNameWithoutExtension());
        EXPECT_EQ (filesBelow (session.folders.root()), before);
    }
}

TEST (MenuCommandsTest, anAnswerThatArrivesAfterTheMenuBarHasGoneChangesNothing)
{
    struct Row
    {
        const char* name;
        MenuComponent::ButtonIndex button;
        std::function<void (Session&)> answer;
    };

    const Row rows[] = {
        { "load panel", MenuComponent::loadButton,
          [] (Session& s) { s.panels.at (0).answer (s.folders.userPresetFolder().getChildFile ("Zed.preset")); } },
        { "save panel", MenuComponent::saveButton,
          [] (Session& s) { s.panels.at (0).answer (s.folders.userPresetFolder().getChildFile ("Written After.preset")); } },
        { "delete box", MenuComponent::deleteButton, [] (Session& s) { s.boxes.at (0).callback->modalStateFinished (1); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();
        const auto mine = session.node (Menu::user, "Mine.preset");
        menu.currentPreset = mine;
        session.turn ("GAIN_BOTTOM", 2.0f);
        const auto before = filesBelow (session.folders.root());
        const auto tree = menu.presetTree.createCopy();

        session.click (row.button);
        session.closeBar();
        row.answer (session);
        settle();

        EXPECT_EQ (filesBelow (session.folders.root()), before);
        EXPECT_TRUE (menu.presetTree.isEquivalentTo (tree));
        EXPECT_EQ (menu.currentPreset, mine);
        EXPECT_FALSE (menu.pendingPreset.isValid());
        EXPECT_EQ (session.heard(), 2.0f);
        EXPECT_FALSE (menu.stateRestored.load());
    }
}

//==============================================================================
TEST (MenuCommandsTest, aAndBKeepTwoStatesAndEachSwitchStoresWhatWasHeard)
{
    struct Step
    {
        const char* name;
        std::function<void (Session&)> act;
        bool aOn, bOn;
        int active;
        float heard, slotA, slotB;
    };

    const auto click = [] (MenuComponent::ButtonIndex button) { return [button] (Session& s) { s.click (button); }; };
    const auto turnTo = [] (float gain) { return [gain] (Session& s) { s.turn ("GAIN_BOTTOM", gain); }; };

    // The slots were filled before the default preset (-12) was applied, with the untouched 0 dB.
    const Step steps[] = {
        { "edit under A", turnTo (3.0f), true, false, 0, 3.0f, 0.0f, 0.0f },
        { "A while A is active", click (MenuComponent::aButton), true, false, 0, 3.0f, 0.0f, 0.0f },
        { "B", click (MenuComponent::bButton), false, true, 1, 0.0f, 3.0f, 0.0f },
        { "edit under B", turnTo (-7.0f), false, true, 1, -7.0f, 3.0f, 0.0f },
        { "B while B is active", click (MenuComponent::bButton), false, true, 1, -7.0f, 3.0f, 0.0f },
        { "A", click (MenuComponent::aButton), true, false, 0, 3.0f, 3.0f, -7.0f },
        { "B again: the edit made under B survived", click (MenuComponent::bButton), false, true, 1, -7.0f, 3.0f, -7.0f },
        { "copy while B is active", click (MenuComponent::copyButton), true, false, 0, -7.0f, -7.0f, -7.0f },
        { "edit under A", turnTo (12.0f), true, false, 0, 12.0f, -7.0f, -7.0f },
        { "copy while A is active", click (MenuComponent::copyButton), false, true, 1, 12.0f, 12.0f, 12.0f },
    };

    Session session;
    auto& menu = session.menu();
    ASSERT_EQ (session.heard(), -12.0f);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.act (session);

        EXPECT_EQ (session.bar->buttons[MenuComponent::aButton]->getToggleState(), step.aOn);
        EXPECT_EQ (session.bar->buttons[MenuComponent::bButton]->getToggleState(), step.bOn);
        EXPECT_EQ (menu.activeStateSlot, step.active);
        EXPECT_EQ (session.heard(), step.heard);
        EXPECT_EQ (gainIn (menu.stateSlotA), step.slotA);
        EXPECT_EQ (gainIn (menu.stateSlotB), step.slotB);
    }
}

TEST (MenuCommandsTest, afterASwitchTheTimerShowsThePresetTheAppliedSlotNames)
{
    Session session;
    auto& menu = session.menu();
    const auto lead = session.node (Menu::factory, "Lead.preset");
    const auto ticked = [&] { return runLoopUntil ([&] { return ! menu.stateRestored.load(); }); };

    session.click (MenuComponent::nextButton);   // onto the folder Bass
    session.click (MenuComponent::nextButton);   // Lead, applied under A
    ASSERT_EQ (menu.currentPreset, lead);
    ASSERT_TRUE (ticked());

    session.click (MenuComponent::bButton);      // B's state from before any preset names no file
    ASSERT_TRUE (ticked());
    EXPECT_EQ (menu.currentPreset, lead);
    EXPECT_EQ (session.bar->presetLabel->text, "Lead");

    session.click (MenuComponent::nextButton);   // soft, applied under B
    ASSERT_TRUE (ticked());
    ASSERT_EQ (session.bar->presetLabel->text, "soft");

    session.click (MenuComponent::aButton);
    ASSERT_TRUE (ticked());
    EXPECT_EQ (menu.currentPreset, lead);
    EXPECT_EQ (session.bar->presetLabel->text, "Lead");
    EXPECT_EQ (session.heard(), 3.0f);
}

//==============================================================================
TEST (MenuCommandsTest, aNameTypedIntoTheLabelBecomesThePendingPresetAndTheSavedNameReplacesIt)
{
    Session session;
    auto& menu = session.menu();
    menu.currentPreset = session.node (Menu::user, "Pads/Warm.preset");
    session.bar->loadMenu (true);

    session.bar->presetLabel->label.setText ("Soft Pad", juce::sendNotificationSync);

    EXPECT_EQ (menu.pendingPreset["name"].toString(), "Soft Pad");
    EXPECT_EQ (pathOf (menu.pendingPreset), session.folders.userPresetFolder().getChildFile ("Pads/soft pad.preset").getFullPathName());
    EXPECT_EQ (menu.currentPreset, session.node (Menu::user, "Pads/Warm.preset"));

    session.click (MenuComponent::saveButton);
    session.panels[0].answer (session.folders.root().getChildFile ("Evening.preset"));

    EXPECT_EQ (menu.currentPreset["name"].toString(), "Evening");
    EXPECT_FALSE (menu.pendingPreset.isValid());
    EXPECT_TRUE (session.folders.userPresetFolder().getChildFile ("Pads/Evening.preset").existsAsFile());
    EXPECT_FALSE (session.folders.userPresetFolder().getChildFile ("Pads/Soft Pad.preset").exists());
}

//==============================================================================
TEST (MenuCommandsTest, aStateTheHostRestoredWhileTheWindowWasClosedIsShownAtTheFirstTick)
{
    Session session (menubarsession::layOutLibrary, false);
    auto& menu = session.menu();
    const auto zed = session.folders.userPresetFolder().getChildFile ("Zed.preset").getFullPathName();
    const auto bytes = presetBytes (17.0f, zed);
    session.processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
    ASSERT_TRUE (menu.stateRestored.load());

    session.bar = std::make_unique<MenuComponent> (menu);
    EXPECT_EQ (session.bar->presetLabel->text, "Default");

    EXPECT_TRUE (runLoopUntil ([&] { return ! menu.stateRestored.load(); }));
    EXPECT_EQ (menu.currentPreset, session.node (Menu::user, "Zed.preset"));
    EXPECT_EQ (session.bar->presetLabel->text, "Zed");
    EXPECT_EQ (session.heard(), 17.0f);
}

TEST (MenuCommandsTest, theTimerOnlyClearsTheFlagWhenTheRestoredStateNamesNoListedPreset)
{
    struct Row { const char* name; juce::var path; };

    const Row rows[] = {
        { "no path", {} },
        { "a path outside the tree", "/nowhere/Zed.preset" },
        { "a listed path in other letter case", "ZED" },
        { "a path that is NaN", std::numeric_limits<double>::quiet_NaN() },
        { "a path that is an array", juce::Array<juce::var> { 1, "x" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();
        const auto path = row.path.isString() && row.path.toString() == "ZED"
                              ? juce::var (session.folders.userPresetFolder().getChildFile ("ZED.preset").getFullPathName())
                              : row.path;
        const auto bytes = presetBytes (6.0f, path);
        session.bar->presetLabel->text = "untouched";

        session.processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
        static_cast<juce::Timer&> (*session.bar).timerCallback();

        EXPECT_FALSE (menu.stateRestored.load());
        EXPECT_EQ (menu.currentPreset, session.node (Menu::factory, "Default.preset"));
        EXPECT_EQ (session.bar->presetLabel->text, "untouched");
        EXPECT_EQ (session.heard(), 6.0f);
    }
}

TEST (MenuCommandsTest, aRestoreNotYetShownIsDroppedWhenTheMenuBarGoes)
{
    Session session;
    auto& menu = session.menu();
    const auto bytes = presetBytes (17.0f, session.folders.userPresetFolder().getChildFile ("Zed.preset").getFullPathName());
    session.processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    session.closeBar();
    EXPECT_FALSE (menu.stateRestored.load());

    session.openBar();
    static_cast<juce::Timer&> (*session.bar).timerCallback();
    EXPECT_EQ (menu.currentPreset, session.node (Menu::factory, "Default.preset"));
    EXPECT_EQ (session.bar->presetLabel->text, "Default");
}

TEST (MenuCommandsTest, withoutAMenuProcessorTheTimerOnlyClearsTheFlag)
{
    TestFolders folders;
    menubarsession::layOutLibrary (folders);
    StubProcessor<> stub;
    auto menu = presetfixture::makeMenu (folders, &stub);
    menu->loadPresets();
    menu->currentPreset = presetfixture::nodeAt (menu->getCategoryTree (Menu::user), "Mine.preset");
    MenuComponent bar (*menu);
    menu->stateRestored = true;

    static_cast<juce::Timer&> (bar).timerCallback();

    EXPECT_FALSE (menu->stateRestored.load());
    EXPECT_EQ (bar.presetLabel->text, "Mine");
}

TEST (MenuCommandsTest, restoresOnAnotherThreadWhileTheTimerRunsEndWithTheLastOneShown)
{
    Session session;
    auto& menu = session.menu();
    const auto mine = presetBytes (11.0f, session.folders.userPresetFolder().getChildFile ("Mine.preset").getFullPathName());
    const auto zed = presetBytes (17.0f, session.folders.userPresetFolder().getChildFile ("Zed.preset").getFullPathName());
    std::atomic<bool> finished { false };

    // The host's thread: many restores, the last one naming Zed.
    std::thread host ([&]
    {
        for (int i = 0; i < 400; ++i)
        {
            const auto& bytes = i % 2 == 0 ? mine : zed;
            session.processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
        }

        finished = true;
    });

    for (int i = 0; i < 100000 && ! finished; ++i)
    {
        static_cast<juce::Timer&> (*session.bar).timerCallback();
        messageloop::runFor (1);
    }

    host.join();
    ASSERT_TRUE (finished.load());
    EXPECT_TRUE (runLoopUntil ([&] { return ! menu.stateRestored.load(); }));
    EXPECT_EQ (menu.currentPreset, session.node (Menu::user, "Zed.preset"));
    EXPECT_EQ (session.bar->presetLabel->text, "Zed");
    EXPECT_EQ (session.heard(), 17.0f);
}
