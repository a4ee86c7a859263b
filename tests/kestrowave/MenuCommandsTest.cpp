/*
 * Drives the menu bar's commands as a user would through a Session whose browser, file panels and
 * yes/no boxes are recorded, so each test clicks a button, answers the recorded panel or box and
 * then checks the files on disk, the preset tree, the current and pending nodes, the A/B slots,
 * the label and the gain heard. filesBelow lists every file with the gain its bytes set, so a
 * whole folder compares as one map and any stray file shows. The default library and the small
 * layouts here (emptyFactoryAndUser, userOnly) give each preset a distinct gain. Tests cover web
 * pages, stepping, saving with its name rules, overwrite boxes and write failures, deleting, other
 * instances changing the folders, loading, the two slots and host restores shown by the bar's
 * timer tick.
 */
#include "MenuBarSession.h"
#include "MessageLoop.h"
#include "StubProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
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
// The exact flags the load panel must be opened with.
const auto openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
// Save flags include warnAboutOverwriting, so the panel itself warns when the chosen file exists;
// that is why rows choosing an existing file by its full name expect no box from the bar.
const auto saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;

// The node's "path" property as text.
juce::String pathOf (const juce::ValueTree& node)
{
    return node["path"].toString();
}

// The processor's whole state as the host would receive it, compared byte for byte with saved
// files and slots.
juce::MemoryBlock stateOf (PluginAudioProcessor& processor)
{
    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);
    return bytes;
}

// The file's bytes, for comparing with a state or with the bytes before a save.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Only an Artists preset is written, so the User and Factory folders start empty.
void emptyFactoryAndUser (const TestFolders& folders)
{
    writePreset (folders.artistsFolder().getChildFile ("Ambient.preset"), 8.0f);
}

// Two User presets and no Factory ones, for the delete row where no default can be applied.
void userOnly (const TestFolders& folders)
{
    writePreset (folders.userPresetFolder().getChildFile ("Mine.preset"), 11.0f);
    writePreset (folders.userPresetFolder().getChildFile ("Zed.preset"), 17.0f);
}

// The User outline of the full library, expected whenever a save adds no node to the User tree.
const char* const libraryUserOutline = "Mine.preset, Pads/{Bass.preset, lower.preset, Warm.preset}, quiet.preset, Zed.preset";
} // namespace

//==============================================================================
TEST (MenuCommandsTest, theHomeAndManualsButtonsOpenTheMakersPagesAndNoOtherCommandOpensOne)
{
    // A default session: the library laid out and the bar open.
    Session session;
    const juce::String host (MARLUNE_WEB_HOST);
    // The host must start with https and have no trailing slash, so appending the manuals path
    // gives exactly one slash.
    ASSERT_TRUE (host.startsWith ("https://"));
    ASSERT_FALSE (host.endsWithChar ('/'));

    struct Row { MenuComponent::ButtonIndex button; juce::String page; };

    const Row rows[] = {
        { MenuComponent::homeButton, host },
        { MenuComponent::manualsButton, host + "/pages/plug-in-manuals" },
    };

    for (const auto& row : rows)
    {
        // Cleared per row, so only the pages this click opened are compared.
        session.pagesOpened.clear();
        session.click (row.button);
        EXPECT_EQ (session.pagesOpened, std::vector<juce::String> { row.page });
    }

    session.pagesOpened.clear();

    // None of these six buttons may open a page, a panel or a box.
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
    // start and expected are functions of the session, since every row builds a fresh session with
    // its own nodes.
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
    // An invalid tree: no current preset.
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
        // A fresh session per row, so one row's stepping cannot move the next row's start.
        Session session;
        const auto start = row.start (session);
        // Set directly, without applying the file, so only the click below applies anything.
        session.menu().currentPreset = start;
        // Turned after setting the start, so a heard value other than 1 can only come from the
        // click.
        session.turn ("GAIN_BOTTOM", 1.0f);

        // Goes through the message loop, as a user's click does.
        session.click (row.button);

        // A row without expected keeps its start, which for the loose node means it stays current
        // while outside the tree.
        EXPECT_EQ (session.menu().currentPreset, row.expected != nullptr ? row.expected (session) : start);
        EXPECT_EQ (session.heard(), row.heard);
        // The label field and the inner label's shown text must both name the result.
        EXPECT_EQ (session.bar->presetLabel->text, row.labelText);
        EXPECT_EQ (session.bar->presetLabel->label.getText(), row.labelText);
    }
}

TEST (MenuCommandsTest, aFolderIsNoPresetSoSteppingOntoItAppliesNothingAndTheNextStepMovesOn)
{
    struct Entry { const char* name; float gain; }; // a name ending in "/" is a folder
    struct Row { const char* name; std::vector<Entry> entries; };

    // Each folder stands beside a preset whose file name it once gave when cut at its last point,
    // or when ".preset" was added to it. Entries in the folder's order.
    const Row rows[] = {
        { "Keys.v2 beside Keys.preset", { { "Alpha.preset", 2.0f }, { "Keys.preset", 3.0f }, { "Keys.v2/", 0.0f }, { "Zulu.preset", 4.0f } } },
        { "Bass beside Bass.preset", { { "Alpha.preset", 2.0f }, { "Bass/", 0.0f }, { "Bass.preset", 5.0f }, { "Zulu.preset", 4.0f } } },
        { "Lead.old beside Lead.preset", { { "Alpha.preset", 2.0f }, { "Lead.old/", 0.0f }, { "Lead.preset", 6.0f }, { "Zulu.preset", 4.0f } } },
        { "Pads v1.5 beside Pads v1.preset", { { "Alpha.preset", 2.0f }, { "Pads v1.5/", 0.0f }, { "Pads v1.preset", 7.0f }, { "Zulu.preset", 4.0f } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Lays out the row's entries; each folder gets an Inside.preset at gain 30, so it exists
        // on disk and a gain of 30 would show its content was applied.
        Session session ([&row] (const TestFolders& folders)
        {
            for (const auto& entry : row.entries)
            {
                const juce::String name (entry.name);
                writePreset (folders.userPresetFolder().getChildFile (name.endsWithChar ('/') ? name + "Inside.preset" : name),
                             name.endsWithChar ('/') ? 30.0f : entry.gain);
            }
        });
        auto& menu = session.menu();

        juce::StringArray order;
        for (const auto& entry : row.entries)
            order.add (entry.name);

        // The tree must list the entries in the row's order, so stepping by index matches stepping
        // through the tree.
        ASSERT_EQ (presetfixture::childNames (menu.getCategoryTree (Menu::user)).joinIntoString (", "), order.joinIntoString (", "));

        // Calls buttonClicked directly instead of posting a click, then runs one timer tick by
        // hand.
        const auto press = [&session] (MenuComponent::ButtonIndex button)
        {
            session.bar->buttonClicked (session.bar->buttons[static_cast<size_t> (button)].get());
            // The tick that once made the file named like the folder current again.
            static_cast<juce::Timer&> (*session.bar).timerCallback();
        };

        // The first entry is loaded below, so its gain is what is heard at the start.
        float heard = row.entries[0].gain;

        // A folder keeps whatever was heard; the label index counts only presets before the entry:
        // in "Bass beside Bass.preset", Bass.preset at index 2 has one preset before it, Alpha.
        const auto expectAt = [&] (size_t index)
        {
            const juce::String name (row.entries[index].name);
            const bool isFolder = name.endsWithChar ('/');
            int presetsBefore = 0;

            for (size_t i = 0; i < index; ++i)
                presetsBefore += juce::String (row.entries[i].name).endsWithChar ('/') ? 0 : 1;

            if (! isFolder)
                heard = row.entries[index].gain;

            // A folder's node is found by its name without the slash; a preset's by its file name.
            EXPECT_EQ (menu.currentPreset, session.node (Menu::user, isFolder ? name.dropLastCharacters (1) : name)) << name;
            EXPECT_EQ (session.heard(), heard) << name;
            // A folder's label drops the slash, a preset's drops the 7 characters of ".preset".
            EXPECT_EQ (session.bar->presetLabel->text, isFolder ? name.dropLastCharacters (1) : name.dropLastCharacters (7));
            EXPECT_EQ (session.bar->presetLabel->index, presetsBefore) << name;
        };

        // Applies the first entry and lets one tick show it before any stepping.
        menu.loadPreset (session.node (Menu::user, row.entries[0].name));
        static_cast<juce::Timer&> (*session.bar).timerCallback();

        // Steps forward through every entry in turn.
        for (size_t index = 1; index < row.entries.size(); ++index)
        {
            press (MenuComponent::nextButton);
            expectAt (index);
        }

        // A further next at the last entry stays there.
        press (MenuComponent::nextButton);
        expectAt (row.entries.size() - 1);

        // Back again with an edit not yet saved: a folder keeps what is heard.
        session.turn ("GAIN_BOTTOM", 12.0f);
        // An unsaved edit: folders passed on the way back keep 12 until a preset is reached, e.g.
        // from Zulu back onto Keys.v2 still 12, then Keys.preset 3.
        heard = 12.0f;

        // index-- > 0 tests before decrementing, so the body sees size - 2 first and 0 last.
        for (auto index = row.entries.size() - 1; index-- > 0;)
        {
            press (MenuComponent::previousButton);
            expectAt (index);
        }
    }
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
        bool asked;               // the file existed and the panel (in another folder) did not ask
    };

    // Nodes the save creates are named without ".preset" ("Bright") while scanned ones keep their
    // file name ("quiet.preset"); a name matching the current preset's file in any letter case
    // writes over that file in its own category, Factory included, and keeps its node.
    const Row rows[] = {
        { "a factory preset is current: into the user folder itself", Menu::factory, "Lead.preset", "Bright",
          "Bright, Mine.preset, Pads/{Bass.preset, lower.preset, Warm.preset}, quiet.preset, Zed.preset", "user/Bright.preset", "Bright", false },
        { "an artists preset is current", Menu::artists, "Ambient.preset", "Night Sky",
          "Mine.preset, Night Sky, Pads/{Bass.preset, lower.preset, Warm.preset}, quiet.preset, Zed.preset", "user/Night Sky.preset", "Night Sky", false },
        { "a user preset in a sub-folder: beside it", Menu::user, "Pads/Warm.preset", "Airy",
          "Mine.preset, Pads/{Airy, Bass.preset, lower.preset, Warm.preset}, quiet.preset, Zed.preset", "user/Pads/Airy.preset", "Airy", false },
        { "over a same-folder entry whose file name is all lower case: its node is replaced", Menu::user, "Pads/Warm.preset", "lower",
          "Mine.preset, Pads/{Bass.preset, lower, Warm.preset}, quiet.preset, Zed.preset", "user/Pads/lower.preset", "lower", true },
        { "over a same-folder entry with capitals: its file is overwritten, two nodes until the next scan", Menu::user, "Pads/Warm.preset", "Bass",
          "Mine.preset, Pads/{Bass, Bass.preset, lower.preset, Warm.preset}, quiet.preset, Zed.preset", "user/Pads/Bass.preset", "Bass", true },
        { "over the current preset's own lower-case file, typed in capitals", Menu::user, "quiet.preset", "QUIET",
          libraryUserOutline, "user/quiet.preset", "quiet.preset", true },
        { "over a lower-case factory preset that is current: in its own category", Menu::factory, "soft.preset", "Soft",
          libraryUserOutline, "factory/soft.preset", "soft.preset", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();
        // Made current directly, so only the save changes the tree or the files.
        menu.currentPreset = session.node (row.category, row.current);
        ASSERT_TRUE (menu.currentPreset.isValid());
        // 7 shows up as "gain 7" in filesBelow for whatever file the save writes.
        session.turn ("GAIN_BOTTOM", 7.0f);

        // The folder the panel answers from; the save must ignore it and use only the name.
        const auto elsewhere = session.folders.root().getChildFile ("Elsewhere");
        ASSERT_TRUE (elsewhere.createDirectory());
        // Taken after Elsewhere exists, so the folder itself is not counted as a change.
        const auto before = filesBelow (session.folders.root());

        session.click (MenuComponent::saveButton);
        // Exactly one save panel, with the save flags.
        ASSERT_EQ (session.panels.size(), 1u);
        EXPECT_EQ (session.panels[0].flags, saveFlags);
        // The panel showed another folder; only the name typed there counts.
        session.panels[0].answer (elsewhere.getChildFile (juce::String (row.chosenName) + ".preset"));
        // The bar asks only when the file exists and the panel, showing another folder or another
        // letter case, could not have warned.
        ASSERT_EQ (session.boxes.size(), row.asked ? 1u : 0u);

        if (row.asked)
        {
            EXPECT_EQ (session.boxes[0].title, "Replace preset");
            EXPECT_EQ (filesBelow (session.folders.root()), before) << "nothing is written before the answer";
            // Answers yes; only after this may anything be written.
            session.boxes[0].callback->modalStateFinished (1);
        }

        // Maps the prefix of row.written to a category folder to build the expected target.
        const std::map<juce::String, juce::File> roots = { { "user", session.folders.userPresetFolder() },
                                                           { "factory", session.folders.factoryFolder() } };
        const juce::String written (row.written);
        const auto target = roots.at (written.upToFirstOccurrenceOf ("/", false, false))
                                .getChildFile (written.fromFirstOccurrenceOf ("/", false, false));

        auto expectedFiles = before;
        // Everything as before plus the target at gain 7, whether it was new or overwritten.
        expectedFiles[target.getRelativePathFrom (session.folders.root())] = "gain 7";
        EXPECT_EQ (filesBelow (session.folders.root()), expectedFiles);

        const auto savedBytes = bytesOf (target);
        EXPECT_EQ (gainIn (savedBytes), 7.0f);
        // The file holds exactly the processor's state, and slot A, active by default, is
        // refreshed with the same bytes.
        EXPECT_EQ (savedBytes, stateOf (*session.processor));
        EXPECT_EQ (savedBytes, menu.stateSlotA);

        // Shows whether the save added, replaced or kept User nodes.
        EXPECT_EQ (outline (menu.getCategoryTree (Menu::user)), row.userOutline);
        EXPECT_EQ (menu.currentPreset["name"].toString(), row.currentName);
        // The node now current resolves to the written file.
        EXPECT_EQ (menu.getPresetFile (menu.currentPreset), target);
        EXPECT_EQ (session.bar->presetLabel->text, target.getFileNameWithoutExtension());
        // Nothing is written where the panel was pointed.
        EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

TEST (MenuCommandsTest, aSavedNewNodeKeepsThePendingPathInTheFolderOfThePresetThatWasCurrent)
{
    struct Row { const char* name; Menu::Category category; const char* current; juce::File expectedPath; };

    // One session for both rows; each save leaves pendingPreset empty for the next.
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
        // The new node goes beside a current User preset, or into the User root when the current
        // preset is in another category.
        const auto parent = row.category == Menu::user ? menu.currentPreset.getParent() : menu.getCategoryTree (Menu::user);

        session.click (MenuComponent::saveButton);
        // Answered from the root folder; only the typed name counts.
        session.panels.back().answer (session.folders.root().getChildFile ("Bright.preset"));

        EXPECT_EQ (menu.currentPreset.getParent(), parent);
        EXPECT_EQ (menu.currentPreset["name"].toString(), "Bright");
        // The path keeps the pending node's form, the name lower-cased in the current preset's own
        // folder, so a current Factory Bass/Deep gives the Factory folder's Bass/bright.preset
        // while the node itself sits in the User root.
        EXPECT_EQ (pathOf (menu.currentPreset), row.expectedPath.getFullPathName());
        // A completed save consumes the pending node.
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
    // The answer differs from the current file only in letter case.
    session.panels[0].answer (session.folders.userPresetFolder().getChildFile ("Quiet.preset"));
    ASSERT_EQ (session.boxes.size(), 1u) << "the panel asked about Quiet.preset, not quiet.preset";
    // Answers yes to replacing.
    session.boxes[0].callback->modalStateFinished (1);

    // The current node stays quiet's own node; no new node is made.
    EXPECT_EQ (menu.currentPreset, quiet);
    EXPECT_EQ (menu.pendingPreset["name"].toString(), "Quiet");
    // The pending node takes the typed name but keeps quiet's path.
    EXPECT_EQ (pathOf (menu.pendingPreset), pathOf (quiet));
}

TEST (MenuCommandsTest, savingWhileThePlaceholderIsCurrentPutsTheNewPresetInItsPlace)
{
    // With no Factory and no User presets the User tree holds one placeholder, made current.
    Session session (emptyFactoryAndUser);
    auto& menu = session.menu();
    ASSERT_EQ (outline (menu.getCategoryTree (Menu::user)), "Unnamed.preset");
    ASSERT_EQ (menu.currentPreset["name"].toString(), "Unnamed.preset");
    // A gain of -3 marks the bytes of this save.
    session.turn ("GAIN_BOTTOM", -3.0f);

    session.click (MenuComponent::saveButton);
    // Answered from the root folder; the file still goes to the User folder.
    session.panels[0].answer (session.folders.root().getChildFile ("First.preset"));

    // The saved node takes the placeholder's place instead of joining it.
    EXPECT_EQ (outline (menu.getCategoryTree (Menu::user)), "First");
    EXPECT_EQ (menu.currentPreset["name"].toString(), "First");
    EXPECT_EQ (gainIn (bytesOf (session.folders.userPresetFolder().getChildFile ("First.preset"))), -3.0f);
    // The placeholder never gets a file.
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
    // A deep copy, so later changes to the tree cannot alter this reference.
    const auto tree = menu.presetTree.createCopy();
    const auto slotA = menu.stateSlotA;
    // A marker text that any label refresh would overwrite.
    session.bar->presetLabel->text = "untouched";

    session.click (MenuComponent::saveButton);
    // An empty file is how a cancelled panel answers.
    session.panels[0].answer (juce::File());

    // Nothing may change: files, tree, current and pending nodes, slot A or label.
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
    // Makes B the active slot.
    session.click (MenuComponent::bButton);
    ASSERT_EQ (menu.activeStateSlot, 1);
    session.turn ("GAIN_BOTTOM", 9.0f);
    // Kept to show the inactive slot is left alone.
    const auto slotA = menu.stateSlotA;

    session.click (MenuComponent::saveButton);
    session.panels[0].answer (session.folders.root().getChildFile ("Nine.preset"));

    // The active slot B receives exactly the bytes written to the file.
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
    // Locks the folder, then probes whether creating a file in it really fails.
    explicit UnwritableFolder (const juce::File& folderToLock)
        : folder (folderToLock), asRoot (geteuid() == 0)
    {
        // An effective user ID of 0 means root, which ignores permission bits.
        if (asRoot)
            run ({ "chattr", "+i", folder.getFullPathName() });
        else
            folder.setReadOnly (true);

        // Creates a probe file; locked is true only if that failed, and the probe is removed in
        // case it was made.
        const auto probe = folder.getChildFile ("probe");
        locked = probe.create().failed();
        probe.deleteFile();
    }

    // Undoes whichever lock was used, so the folder can be cleaned up afterwards.
    ~UnwritableFolder()
    {
        if (asRoot)
            run ({ "chattr", "-i", folder.getFullPathName() });
        else
            folder.setReadOnly (false);
    }

    bool isLocked() const { return locked; }

private:
    // Waits up to ten seconds; a command that fails to start is ignored, since the probe decides
    // whether the lock holds.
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
    // Lowers only the soft file-size limit of the process, keeping the previous limit to restore.
    explicit FileSizeCap (rlim_t bytes)
    {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // process.
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &previous);
        auto capped = previous;
        capped.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &capped);
    }

    // Restores the limit first, then the previous handler.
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

TEST (MenuCommandsTest, aSaveThatCannotBeWrittenSaysWhyInABoxAndChangesNothing)
{
    using Obstruction = std::function<std::shared_ptr<void> (Session&)>;
    // chosen is what the panel returns; target is the file the message must name; obstruct makes
    // the failure and reason is the errno expected for it.
    struct Row
    {
        const char* name;
        Menu::Category category;
        const char* current;
        std::function<juce::File (Session&)> chosen; // as the panel returns it
        const char* target;                          // below the root of the test's folders
        Obstruction obstruct;
        std::function<int (Session&)> reason;         // the errno the system gives for it
    };

    const auto user = [] (const char* name) { return [name] (Session& s) { return s.folders.userPresetFolder().getChildFile (name); }; };
    const auto factory = [] (const char* name) { return [name] (Session& s) { return s.folders.factoryFolder().getChildFile (name); }; };
    // Yields nullptr when the probe finds the folder still writable, which the test turns into a
    // failure.
    const auto lock = [] (std::function<juce::File (Session&)> folder)
    {
        return Obstruction ([folder] (Session& s) -> std::shared_ptr<void>
        {
            auto locked = std::make_shared<UnwritableFolder> (folder (s));
            return locked->isLocked() ? locked : nullptr;
        });
    };
    const auto userFolder = [] (Session& s) { return s.folders.userPresetFolder(); };
    const auto factoryFolder = [] (Session& s) { return s.folders.factoryFolder(); };
    // Root is refused by the immutable flag, anyone else by the folder's mode.
    const auto refused = [] (Session&) { return geteuid() == 0 ? EPERM : EACCES; };
    const auto tooLarge = [] (Session&) { return EFBIG; };
    // A cap of 24 bytes lets the write start and stop short; a cap of 0 refuses every byte.
    const Obstruction partOfTheBytes = [] (Session&) { return std::make_shared<FileSizeCap> (24); };
    const Obstruction noneOfTheBytes = [] (Session&) { return std::make_shared<FileSizeCap> (0); };
    // A file stands where the sub-folder belongs: nothing can be made inside it, not even by root.
    const Obstruction fileForFolder = [] (Session& s) -> std::shared_ptr<void>
    {
        const auto pads = s.folders.userPresetFolder().getChildFile ("Pads");
        // Replaces the Pads folder with a text file; the returned int only marks success.
        return pads.deleteRecursively() && pads.replaceWithText ("in the way") ? std::make_shared<int> (0) : nullptr;
    };
    // Asks the system itself what making the folder gives now that a file stands there; run after
    // the obstruction, so the reason matches this machine.
    const auto makingTheFolder = [] (Session& s)
    {
        const auto pads = s.folders.userPresetFolder().getChildFile ("Pads");
        return ::mkdir (pads.getFullPathName().toRawUTF8(), 0755) == 0 ? 0 : errno;
    };

    // The full paths below the test root where the User and Factory folders lie, so the message is
    // checked against the complete target path.
    const auto usersRoot = [] (const char* path) { return juce::String ("user/Audio/Presets/Kestro-Wave/Marlune/User/") + path; };
    const auto machinesFactory = [] (const char* path) { return juce::String ("machine/Application Support/Kestro-Wave/Marlune/Presets/Factory/") + path; };

    // "Fresh" typed without extension must still target Fresh.preset; the last row saves over the
    // current lower-case Factory preset, so the write goes to the Factory folder.
    const Row rows[] = {
        { "an existing preset, the folder cannot be written", Menu::user, "quiet.preset", user ("quiet.preset"), "quiet.preset", lock (userFolder), refused },
        { "an existing preset, the disk takes only part of the bytes", Menu::user, "quiet.preset", user ("quiet.preset"), "quiet.preset", partOfTheBytes, tooLarge },
        { "an existing preset, the disk takes none of the bytes", Menu::user, "quiet.preset", user ("quiet.preset"), "quiet.preset", noneOfTheBytes, tooLarge },
        { "a new preset, the folder cannot be written", Menu::user, "Mine.preset", user ("Fresh"), "Fresh.preset", lock (userFolder), refused },
        { "a new preset, the disk takes only part of the bytes", Menu::user, "Mine.preset", user ("Fresh"), "Fresh.preset", partOfTheBytes, tooLarge },
        { "a new preset, the disk takes none of the bytes", Menu::user, "Mine.preset", user ("Fresh.preset"), "Fresh.preset", noneOfTheBytes, tooLarge },
        { "a new preset in a sub-folder that is a file now", Menu::user, "Pads/Warm.preset", user ("Pads/Airy"), "Pads/Airy.preset", fileForFolder, makingTheFolder },
        { "the current factory preset, named in lower case, saved under its own name in a machine folder that cannot be written",
          Menu::factory, "soft.preset", factory ("soft.preset"), nullptr, lock (factoryFolder), refused },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();
        const auto current = session.node (row.category, row.current);
        ASSERT_TRUE (current.isValid());
        menu.currentPreset = current;
        // Typing into the label makes a pending node; the failed save must leave it as it was.
        session.bar->presetLabel->label.setText ("Typed Before", juce::sendNotificationSync);
        const auto pending = menu.pendingPreset;
        // Set after the typing, so any later label refresh would overwrite it.
        session.bar->presetLabel->text = "untouched";
        session.turn ("GAIN_BOTTOM", 7.0f);
        // The state's "path" before the save, which a failed save must not change.
        const auto pathBefore = session.processor->parameterState.state["path"];
        const auto slotA = menu.stateSlotA;
        // Clicked before obstructing, so the panel is open while the obstruction is made.
        session.click (MenuComponent::saveButton);

        const auto obstruction = row.obstruct (session);
        ASSERT_NE (obstruction, nullptr) << "this machine cannot obstruct the write";
        const auto before = filesBelow (session.folders.root());
        const auto tree = menu.presetTree.createCopy();
        // Rows without a target save over the current Factory preset soft.preset.
        const auto target = session.folders.root().getChildFile (row.target != nullptr ? usersRoot (row.target) : machinesFactory ("soft.preset"));
        const auto reason = row.reason (session);
        ASSERT_NE (reason, 0);

        session.panels[0].answer (row.chosen (session));
        // Runs posted messages so a box shown later still arrives before the checks.
        settle();

        ASSERT_EQ (session.boxes.size(), 1u);
        EXPECT_EQ (session.boxes[0].title, "Save preset");
        // The title, the full target path and the system's own text for the errno.
        EXPECT_EQ (session.boxes[0].message,
                   "The preset could not be saved as \"" + target.getFullPathName() + "\": " + juce::String (std::strerror (reason)) + ".");
        // No callback marks a warning box rather than a yes/no question.
        EXPECT_EQ (session.boxes[0].callback, nullptr);

        EXPECT_EQ (filesBelow (session.folders.root()), before) << "no empty, partial or temporary file";
        EXPECT_TRUE (menu.presetTree.isEquivalentTo (tree));
        EXPECT_EQ (menu.currentPreset, current);
        EXPECT_EQ (menu.pendingPreset, pending);
        EXPECT_EQ (menu.stateSlotA, slotA);
        EXPECT_EQ (session.processor->parameterState.state["path"], pathBefore);
        EXPECT_EQ (session.bar->presetLabel->text, "untouched");
    }
}

TEST (MenuCommandsTest, everyNameTheFolderTakesIsSavedAndALongerOneIsRefusedWithTheReason)
{
    struct Row
    {
        const char* name;
        const char* character; // in UTF-8
        int count;
        bool overItsOwnFile;   // the preset of that name exists and is current
    };

    const char* const twoBytes = "\xc3\xa9";     // e with an acute accent
    const char* const threeBytes = "\xe9\x9f\xb3"; // a CJK character

    // Whether a name fits is computed from the folder's limit, so rows bracket it from both sides;
    // with a limit of 255 bytes, 248 ASCII letters plus ".preset" give 255 and fit while 249 do
    // not, as do 124 and 125 two-byte letters and 82 and 83 three-byte characters.
    const Row rows[] = {
        { "ASCII, 235 bytes", "a", 235, false },
        { "ASCII, 248 bytes", "a", 248, false },
        { "ASCII, 249 bytes", "a", 249, false },
        { "two-byte letters, 118 of them", twoBytes, 118, false },
        { "two-byte letters, 124 of them", twoBytes, 124, false },
        { "two-byte letters, 125 of them", twoBytes, 125, false },
        { "three-byte characters, 80 of them", threeBytes, 80, false },
        { "three-byte characters, 82 of them", threeBytes, 82, false },
        { "three-byte characters, 83 of them", threeBytes, 83, false },
        { "over its own file, ASCII, 241 bytes", "a", 241, true },
        { "over its own file, two-byte letters, 124 of them", twoBytes, 124, true },
        { "over its own file, three-byte characters, 80 of them", threeBytes, 80, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The name built as raw UTF-8 bytes; its byte count is what the limit counts.
        std::string bytes;

        for (int i = 0; i < row.count; ++i)
            bytes += row.character;

        const auto name = juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
        // The library plus, in the rows over its own file, a preset of that long name at gain 3.
        Session session ([&] (const TestFolders& folders)
        {
            menubarsession::layOutLibrary (folders);

            // Written directly: JUCE's own replacement goes through a temporary file whose name
            // would be too long.
            if (row.overItsOwnFile)
            {
                const auto old = presetBytes (3.0f);
                ASSERT_TRUE (folders.userPresetFolder().getChildFile (name + ".preset").appendData (old.getData(), old.getSize()));
            }
        });

        auto& menu = session.menu();
        const auto user = session.folders.userPresetFolder();
        const auto target = user.getChildFile (name + ".preset");
        // The longest file name the User folder's file system takes, in bytes.
        const auto longestName = ::pathconf (user.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
        ASSERT_GT (longestName, 0);
        // The name fits when its bytes together with ".preset" stay within that limit.
        const bool fits = bytes.size() + std::strlen (".preset") <= static_cast<size_t> (longestName);

        // Over its own file the long-named preset is current; otherwise Mine is.
        menu.currentPreset = session.node (Menu::user, row.overItsOwnFile ? name + ".preset" : "Mine.preset");
        ASSERT_TRUE (menu.currentPreset.isValid());
        const auto current = menu.currentPreset;
        session.turn ("GAIN_BOTTOM", 7.0f);
        session.bar->presetLabel->text = "untouched";
        const auto before = filesBelow (session.folders.root());
        const auto tree = menu.presetTree.createCopy();

        session.click (MenuComponent::saveButton);
        // The panel returns the full target path.
        session.panels[0].answer (target);
        settle();

        // A fitting name is saved and shown; a longer one is refused with ENAMETOOLONG and changes
        // nothing.
        if (fits)
        {
            EXPECT_TRUE (session.boxes.empty());
            auto expectedFiles = before;
            expectedFiles[target.getRelativePathFrom (session.folders.root())] = "gain 7";
            // Only the target is added, at gain 7.
            EXPECT_EQ (filesBelow (session.folders.root()), expectedFiles) << "the preset and nothing else, no temporary file";
            EXPECT_EQ (bytesOf (target), stateOf (*session.processor));
            EXPECT_EQ (menu.getPresetFile (menu.currentPreset), target);
            EXPECT_EQ (session.bar->presetLabel->text, name);
        }
        else
        {
            ASSERT_EQ (session.boxes.size(), 1u);
            EXPECT_EQ (session.boxes[0].title, "Save preset");
            EXPECT_EQ (session.boxes[0].message,
                       "The preset could not be saved as \"" + target.getFullPathName() + "\": " + juce::String (std::strerror (ENAMETOOLONG)) + ".");
            EXPECT_EQ (filesBelow (session.folders.root()), before);
            EXPECT_TRUE (menu.presetTree.isEquivalentTo (tree));
            EXPECT_EQ (menu.currentPreset, current);
            EXPECT_EQ (session.bar->presetLabel->text, "untouched");
        }
    }
}

TEST (MenuCommandsTest, saveKeepsEveryPointOfTheChosenNameAndLeavesItsNeighboursAlone)
{
    struct Row { const char* typed; const char* name; };

    // Each name once cut at its last point would have hit a neighbour.
    const Row rows[] = {
        { "Pad v1.2", "Pad v1.2" },
        { "Pad v1.2.preset", "Pad v1.2" },
        { "Pad v1.2.PRESET", "Pad v1.2" },
        { "Mix 2.0", "Mix 2.0" },
        { "Vol. 2", "Vol. 2" },
    };

    const auto layOut = [] (const TestFolders& folders)
    {
        userOnly (folders);
        // Each neighbour is the name a chosen name gives when cut at its last point, e.g. "Pad
        // v1.2" cut gives "Pad v1".
        for (const auto* neighbour : { "Pad v1.preset", "Mix 2.preset", "Vol.preset" })
            writePreset (folders.userPresetFolder().getChildFile (neighbour), 1.0f);
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.typed);
        Session session (layOut);
        auto& menu = session.menu();
        menu.currentPreset = session.node (Menu::user, "Mine.preset");
        const auto user = session.folders.userPresetFolder();
        const auto before = filesBelow (session.folders.root());
        std::map<juce::String, juce::MemoryBlock> neighbours;

        // Records every file directly in the User folder, so any change to a neighbour shows.
        for (const auto& entry : juce::RangedDirectoryIterator (user, false, "*", juce::File::findFiles))
            neighbours[entry.getFile().getFileName()] = bytesOf (entry.getFile());

        session.turn ("GAIN_BOTTOM", 7.0f);
        session.click (MenuComponent::saveButton);
        // Typed in the User folder, with or without an extension in any case.
        session.panels[0].answer (user.getChildFile (row.typed));

        // Only a trailing ".preset" in any case is dropped: "Pad v1.2.PRESET" becomes "Pad
        // v1.2.preset".
        const auto target = user.getChildFile (juce::String (row.name) + ".preset");
        EXPECT_TRUE (session.boxes.empty());
        EXPECT_EQ (bytesOf (target), stateOf (*session.processor));

        // No neighbour's bytes change.
        for (const auto& [fileName, bytes] : neighbours)
            EXPECT_EQ (bytesOf (user.getChildFile (fileName)), bytes) << fileName;

        auto expectedFiles = before;
        expectedFiles[target.getRelativePathFrom (session.folders.root())] = "gain 7";
        EXPECT_EQ (filesBelow (session.folders.root()), expectedFiles);

        EXPECT_EQ (menu.currentPreset["name"].toString(), row.name);
        EXPECT_EQ (menu.getPresetFile (menu.currentPreset), target);
        EXPECT_EQ (session.bar->presetLabel->text, row.name);
        // The User root's node of that name is the current one.
        EXPECT_EQ (menu.getCategoryTree (Menu::user).getChildWithProperty ("name", row.name), menu.currentPreset);
    }
}

TEST (MenuCommandsTest, aLinkStandingWhereThePresetGoesIsReplacedAndWhatItLeadsToStays)
{
    struct Row { const char* name; bool outsideFileExists; const char* typed; bool asked; };

    // The bar asks only when the name was typed without extension, since the panel already warned
    // about a chosen file.
    const Row rows[] = {
        { "a link that leads nowhere, chosen as the file", false, "Bright.preset", false },
        { "a link that leads nowhere, typed without extension", false, "Bright", true },
        { "a link to a file outside, chosen as the file", true, "Bright.preset", false },
        { "a link to a file outside, typed without extension", true, "Bright", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();
        menu.currentPreset = session.node (Menu::user, "Mine.preset");
        const auto outside = session.folders.root().getChildFile ("Outside");
        // A folder beside the presets, where the link leads.
        ASSERT_TRUE (outside.createDirectory());
        const auto outsideFile = outside.getChildFile ("Kept.preset");

        if (row.outsideFileExists)
            writePreset (outsideFile, 23.0f);

        const auto link = session.folders.userPresetFolder().getChildFile ("Bright.preset");
        // A link at Bright.preset, leading to a file that may not exist.
        ASSERT_EQ (symlink (outsideFile.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        const auto outsideBefore = filesBelow (outside);
        session.turn ("GAIN_BOTTOM", 7.0f);

        session.click (MenuComponent::saveButton);
        session.panels[0].answer (session.folders.userPresetFolder().getChildFile (row.typed));
        ASSERT_EQ (session.boxes.size(), row.asked ? 1u : 0u);

        // Answers yes when the bar asked.
        if (row.asked)
            session.boxes[0].callback->modalStateFinished (1);

        // Whatever the link led to stays as it was.
        EXPECT_EQ (filesBelow (outside), outsideBefore);
        EXPECT_EQ (outsideFile.existsAsFile(), row.outsideFileExists);
        // The link is gone, a regular file with the processor's state in its place.
        EXPECT_FALSE (link.isSymbolicLink());
        EXPECT_EQ (bytesOf (link), stateOf (*session.processor));
        EXPECT_EQ (menu.currentPreset["name"].toString(), "Bright");
    }
}

TEST (MenuCommandsTest, withASubFolderPresetCurrentAnExistingNameTypedThereIsAskedAbout)
{
    struct Row { const char* name; const char* typed; bool asked; int answer; bool written; };

    const Row rows[] = {
        { "typed without extension, yes", "Bass", true, 1, true },
        { "typed without extension, no", "Bass", true, 0, false },
        { "typed as the file: the panel asked already", "Bass.preset", false, 0, true },
        { "a new name: nothing to ask", "Dusk", false, 0, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();
        // A preset in the Pads sub-folder, so names are typed in that folder.
        const auto warm = session.node (Menu::user, "Pads/Warm.preset");
        menu.currentPreset = warm;
        session.bar->presetLabel->text = "untouched";
        session.turn ("GAIN_BOTTOM", 7.0f);
        const auto pads = session.folders.userPresetFolder().getChildFile ("Pads");
        const auto before = filesBelow (session.folders.root());
        const auto tree = menu.presetTree.createCopy();

        // Opens the save panel with Warm current.
        session.click (MenuComponent::saveButton);
        // The panel returns the name typed in the folder it shows.
        session.panels[0].answer (pads.getChildFile (row.typed));
        ASSERT_EQ (session.boxes.size(), row.asked ? 1u : 0u);

        if (row.asked)
        {
            EXPECT_EQ (session.boxes[0].title, "Replace preset");
            EXPECT_EQ (session.boxes[0].message, "A preset named \"Bass\" already exists. Do you want to replace it?");
            // 1 says replace, 0 says keep.
            session.boxes[0].callback->modalStateFinished (row.answer);
        }

        // The typed text up to its first point plus ".preset": "Bass" and "Bass.preset" both give
        // Bass.preset, "Dusk" gives Dusk.preset.
        const auto target = pads.getChildFile (juce::String (row.typed).upToFirstOccurrenceOf (".", false, false) + ".preset");

        if (row.written)
        {
            EXPECT_EQ (bytesOf (target), stateOf (*session.processor));
            EXPECT_EQ (menu.getPresetFile (menu.currentPreset), target);
            EXPECT_EQ (session.bar->presetLabel->text, target.getFileNameWithoutExtension());
        }
        else
        {
            // Answered no: files, tree, current node and label stay.
            EXPECT_EQ (filesBelow (session.folders.root()), before);
            EXPECT_TRUE (menu.presetTree.isEquivalentTo (tree));
            EXPECT_EQ (menu.currentPreset, warm);
            EXPECT_EQ (session.bar->presetLabel->text, "untouched");
        }
    }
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

    // Deleting a User preset applies the Factory default again; with no Factory presets the first
    // User entry becomes current without being applied, so 2 is still heard; Factory, Artists and
    // folder nodes get no box.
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
        { "a user folder beside a preset named like it: no box, it is no preset",
          [] (const TestFolders& folders)
          {
              // Adds Pads.preset beside the Pads folder, so the current folder node shares a name
              // with a preset.
              menubarsession::layOutLibrary (folders);
              writePreset (folders.userPresetFolder().getChildFile ("Pads.preset"), 9.0f);
          },
          user ("Pads"), false, 0, nullptr, user ("Pads"), 2.0f, "untouched" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Each row lays out its own library.
        Session session (row.library);
        auto& menu = session.menu();
        menu.currentPreset = row.current (session);
        // Turned to 2 so that an applied preset shows as another gain.
        session.turn ("GAIN_BOTTOM", 2.0f);
        session.bar->presetLabel->text = "untouched";
        // The User folder and the folder holding the Factory folder are both recorded, to show the
        // delete touches nothing outside the User folder.
        const auto before = filesBelow (session.folders.userPresetFolder());
        const auto machineBefore = filesBelow (session.folders.factoryFolder().getParentDirectory());

        session.click (MenuComponent::deleteButton);

        ASSERT_EQ (session.boxes.size(), row.boxShown ? 1u : 0u);

        if (row.boxShown)
        {
            EXPECT_EQ (session.boxes[0].title, "Delete preset");
            EXPECT_EQ (session.boxes[0].message, "Are you sure you want to delete the current preset?");
            // Answers the delete question with the row's answer.
            session.boxes[0].callback->modalStateFinished (row.answer);
        }

        // Only the deleted file leaves the listing.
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
    // The file is gone before the click; the box still asks.
    ASSERT_TRUE (session.folders.userPresetFolder().getChildFile ("Zed.preset").deleteFile());
    session.click (MenuComponent::deleteButton);
    // A file added while the box is open, which the delete's rescan must find.
    writePreset (session.folders.userPresetFolder().getChildFile ("Added Meanwhile.preset"), 4.0f);

    // Yes: the node is removed and the folders are scanned again.
    session.boxes[0].callback->modalStateFinished (1);

    // Zed has left the tree and the new file is listed.
    EXPECT_EQ (outline (menu.getCategoryTree (Menu::user)),
               "Added Meanwhile.preset, Mine.preset, Pads/{Bass.preset, lower.preset, Warm.preset}, quiet.preset");
    // With its preset gone, the default becomes current.
    EXPECT_EQ (menu.currentPreset, menu.getDefaultTree());
}

TEST (MenuCommandsTest, theDeleteBoxDeletesOnlyThePresetItWasOpenedForAndOnlyItsFile)
{
    struct Row
    {
        const char* name;
        std::function<void (Session&)> meanwhile;   // while the box is open
        bool mineDeleted;
    };

    // Mine's file in the User folder of the session given.
    const auto mineFile = [] (Session& s) { return s.folders.userPresetFolder().getChildFile ("Mine.preset"); };

    // Each row changes something while the box is open; the delete goes ahead only when the node
    // and the file it was opened for are both still there.
    const Row rows[] = {
        { "nothing happened: Mine goes", [] (Session&) {}, true },
        { "a host restore made Zed current: Mine goes, Zed stays",
          [] (Session& s)
          {
              // State bytes at gain 17 whose "path" names Zed's file, as a host would restore
              // them.
              const auto bytes = presetBytes (17.0f, s.folders.userPresetFolder().getChildFile ("Zed.preset").getFullPathName());
              s.processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
              // One tick shows the restore, making Zed current.
              static_cast<juce::Timer&> (*s.bar).timerCallback();
              ASSERT_EQ (s.menu().currentPreset, s.node (Menu::user, "Zed.preset"));
          },
          true },
        { "another file took Mine's place: nothing goes",
          [mineFile] (Session& s)
          {
              // Written under another name, then moved over Mine, so another file stands at Mine's
              // path.
              const auto other = s.folders.userPresetFolder().getChildFile (".other");
              writePreset (other, 30.0f);
              ASSERT_TRUE (other.moveFileTo (mineFile (s)));
          },
          false },
        { "Mine's file went: nothing else goes", [mineFile] (Session& s) { ASSERT_TRUE (mineFile (s).deleteFile()); }, false },
        { "a scan replaced Mine's node: nothing goes", [] (Session& s) { s.menu().loadPresets(); }, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();
        menu.currentPreset = session.node (Menu::user, "Mine.preset");
        session.click (MenuComponent::deleteButton);
        ASSERT_EQ (session.boxes.size(), 1u);

        // Runs while the box waits for its answer.
        row.meanwhile (session);
        // A delete scans again and so rewrites files.xml; the preset files are what count.
        const auto before = filesBelow (session.folders.userPresetFolder());
        // Taken after the change, so the expected state includes it.
        const auto current = menu.currentPreset;
        const auto tree = menu.presetTree.createCopy();

        // Yes, to the box opened before the change.
        session.boxes[0].callback->modalStateFinished (1);

        auto expectedFiles = before;
        if (row.mineDeleted)
            expectedFiles.erase ("Mine.preset");

        EXPECT_EQ (filesBelow (session.folders.userPresetFolder()), expectedFiles);

        // Mine deleted: its node is gone and the default is current; otherwise tree and current
        // node stay.
        if (row.mineDeleted)
        {
            EXPECT_FALSE (session.node (Menu::user, "Mine.preset").isValid());
            EXPECT_EQ (menu.currentPreset, menu.getDefaultTree());
        }
        else
        {
            EXPECT_TRUE (menu.presetTree.isEquivalentTo (tree));
            EXPECT_EQ (menu.currentPreset, current);
        }
    }
}

//==============================================================================
namespace
{
/** A second instance of the plug-in in the same host, over the same folders, with its window open.
    Its panels and boxes are answered through the session's stand-ins. */
struct OtherInstance
{
    PluginAudioProcessor processor;
    // Declared after processor, so the bar is built over that processor's menu and destroyed
    // before it.
    MenuComponent bar { *processor.menu };

    // Calls buttonClicked directly, without the message loop.
    void press (MenuComponent::ButtonIndex button) { bar.buttonClicked (bar.buttons[static_cast<size_t> (button)].get()); }
};

juce::ValueTree listFileOf (const TestFolders& folders)
{
    // Parses files.xml from the application folder into a tree for lookups.
    return juce::ValueTree::fromXml (folders.applicationFolder().getChildFile ("files.xml").loadFileAsString());
}
} // namespace

TEST (MenuCommandsTest, theListFollowsTheFoldersWhenAnotherInstanceOrTheUserChangesThem)
{
    struct Row
    {
        const char* name;
        std::function<void (Session&, OtherInstance&)> meanwhile;
        const char* start;           // in User
        MenuComponent::ButtonIndex press;
        const char* userPopup;       // the User submenu, when the popup was opened
        const char* currentFile;     // in User
        bool currentListed;
        const char* label;
        float heard;
        const char* listFile;        // in User: listed in "files.xml" afterwards, or "-" and not listed
    };

    // The other instance makes Mine current, sets gain 21 and saves as Fresh; its panel is
    // recorded in this session's panels.
    const auto savesFresh = [] (Session& s, OtherInstance& other)
    {
        auto& menu = *other.processor.menu;
        menu.currentPreset = presetfixture::nodeAt (menu.getCategoryTree (Menu::user), "Mine.preset");
        auto* gain = other.processor.parameterState.getParameter ("GAIN_BOTTOM");
        // The plain value 21 converted to the parameter's 0 to 1 range.
        gain->setValueNotifyingHost (gain->convertTo0to1 (21.0f));
        other.press (MenuComponent::saveButton);
        s.panels.back().answer (s.folders.userPresetFolder().getChildFile ("Fresh.preset"));
        ASSERT_TRUE (s.folders.userPresetFolder().getChildFile ("Fresh.preset").existsAsFile());
    };
    // The other instance makes Zed current and deletes it, answering yes in this session's boxes.
    const auto deletesZed = [] (Session& s, OtherInstance& other)
    {
        auto& menu = *other.processor.menu;
        menu.currentPreset = presetfixture::nodeAt (menu.getCategoryTree (Menu::user), "Zed.preset");
        other.press (MenuComponent::deleteButton);
        s.boxes.back().callback->modalStateFinished (1);
        ASSERT_FALSE (s.folders.userPresetFolder().getChildFile ("Zed.preset").exists());
    };
    // The user copies a file in directly, with no instance involved.
    const auto copiesAiryIn = [] (Session& s, OtherInstance&)
    {
        writePreset (s.folders.userPresetFolder().getChildFile ("Pads/Airy.preset"), 9.0f);
    };

    // The expected User submenu: the Pads folder first, then the root presets in order.
    const char* const pads = "Pads/{01.Bass, 02.lower, 03.Warm}";
    const auto popup = [pads] (const char* rest) { return juce::String (pads) + ", " + rest; };
    const auto withFresh = popup ("01.Fresh, 02.Mine, 03.quiet, 04.Zed");
    const auto withoutZed = popup ("01.Mine, 02.quiet");

    // The presets button reopens the popup from a fresh scan, so Mine's label number moves to 02
    // once Fresh comes before it; a deleted Zed still playing stays current and named 03.Zed
    // though no longer in the tree.
    const Row rows[] = {
        { "another instance saves Fresh: the popup lists it", savesFresh, "Mine.preset", MenuComponent::presetsButton,
          withFresh.toRawUTF8(), "Mine.preset", true, "02.Mine", 11.0f, "Fresh.preset" },
        { "another instance saves Fresh: previous from Mine reaches it", savesFresh, "Mine.preset", MenuComponent::previousButton,
          nullptr, "Fresh.preset", true, "01.Fresh", 21.0f, "Fresh.preset" },
        { "another instance deletes Zed: the popup lacks it", deletesZed, "quiet.preset", MenuComponent::presetsButton,
          withoutZed.toRawUTF8(), "quiet.preset", true, "02.quiet", 19.0f, "-Zed.preset" },
        { "another instance deletes Zed: next from quiet finds nothing further", deletesZed, "quiet.preset", MenuComponent::nextButton,
          nullptr, "quiet.preset", true, "02.quiet", 19.0f, "-Zed.preset" },
        { "another instance deletes Zed while it plays here: the label still names it", deletesZed, "Zed.preset", MenuComponent::presetsButton,
          withoutZed.toRawUTF8(), "Zed.preset", false, "03.Zed", 17.0f, "-Zed.preset" },
        { "another instance deletes Zed while it plays here: previous goes on from its place", deletesZed, "Zed.preset", MenuComponent::previousButton,
          nullptr, "quiet.preset", true, "02.quiet", 19.0f, "-Zed.preset" },
        { "another instance deletes Zed while it plays here: next finds nothing further", deletesZed, "Zed.preset", MenuComponent::nextButton,
          nullptr, "Zed.preset", false, "03.Zed", 17.0f, "-Zed.preset" },
        { "the user copies a preset into a sub-folder: previous from Bass reaches it", copiesAiryIn, "Pads/Bass.preset", MenuComponent::previousButton,
          nullptr, "Pads/Airy.preset", true, "01.Airy", 9.0f, "Pads/Airy.preset" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();
        const auto user = session.folders.userPresetFolder();
        // Applies the start preset and lets the timer show it, so the flag is clear before
        // anything changes.
        menu.loadPreset (session.node (Menu::user, row.start));
        session.bar->loadMenu (true);
        ASSERT_TRUE (runLoopUntil ([&menu] { return ! menu.stateRestored.load(); }));

        {
            // The other instance lives only for the change and is gone before the click here.
            OtherInstance other;
            row.meanwhile (session, other);
        }

        // Goes through the message loop, as a user's click does.
        session.click (row.press);

        if (row.userPopup != nullptr)
        {
            juce::StringArray entries;
            // Finds the User submenu of the popup the click opened.
            const auto* userMenu = [&]() -> const juce::PopupMenu*
            {
                for (juce::PopupMenu::MenuItemIterator it (*session.bar->presetMenu); it.next();)
                    if (it.getItem().text == "User")
                        return it.getItem().subMenu.get();

                return nullptr;
            }();

            ASSERT_NE (userMenu, nullptr);

            // Lists User entries with one level of sub-folders, matching the expected text.
            for (juce::PopupMenu::MenuItemIterator it (*userMenu); it.next();)
            {
                auto entry = it.getItem().text;

                if (it.getItem().subMenu != nullptr)
                {
                    juce::StringArray inner;
                    for (juce::PopupMenu::MenuItemIterator sub (*it.getItem().subMenu); sub.next();)
                        inner.add (sub.getItem().text);
                    entry << "/{" << inner.joinIntoString (", ") << "}";
                }

                entries.add (entry);
            }

            EXPECT_EQ (entries.joinIntoString (", "), row.userPopup);
            // Closes the popup and runs the loop so it is gone before the checks go on.
            juce::PopupMenu::dismissAllActiveMenus();
            settle();
        }

        const auto& label = *session.bar->presetLabel;
        EXPECT_EQ (menu.getPresetFile (menu.currentPreset), user.getChildFile (row.currentFile));
        // Whether the current node is still part of the preset tree.
        EXPECT_EQ (menu.currentPreset.isAChildOf (menu.presetTree), row.currentListed);
        // Prefix and name together, e.g. "02.Mine".
        EXPECT_EQ (kestrowave::Label::getIndexString (label.index, label.isFactory) + label.text, row.label);
        EXPECT_EQ (session.heard(), row.heard);

        const juce::String listed (row.listFile);
        auto list = listFileOf (session.folders);
        const auto path = user.getChildFile (listed.trimCharactersAtStart ("-")).getFullPathName();
        // files.xml must list the path, or for a "-" entry must not, since it is written after the
        // scan.
        EXPECT_EQ (Menu::findChildWithPath (list, path).isValid(), ! listed.startsWithChar ('-')) << "files.xml was written after the scan";
    }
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

    // A preset at gain 21 in a folder outside the preset folders.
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
        // Waits until the restore from building the session has been shown.
        ASSERT_TRUE (runLoopUntil ([&] { return ! menu.stateRestored.load(); }));
        // Called before the file listing, so a file this makes counts as already there.
        const auto chosen = row.chosen (session);
        const auto before = filesBelow (session.folders.root());

        // The load panel opens; nothing happens until its answer.
        session.click (MenuComponent::loadButton);
        ASSERT_EQ (session.panels.size(), 1u);
        EXPECT_EQ (session.panels[0].flags, openFlags);
        session.panels[0].answer (chosen);

        EXPECT_EQ (session.heard(), row.heard);
        // A real file chosen records its path in the state; cancel or a folder leaves the Default
        // preset's path.
        EXPECT_EQ (session.processor->parameterState.state["path"].toString(),
                   row.pathRecorded ? chosen.getFullPathName() : session.folders.factoryFolder().getChildFile ("Default.preset").getFullPathName());
        EXPECT_EQ (menu.currentPreset, defaultPreset (session)) << "the load itself changes no node";

        // The timer tick then shows the load, making the listed file's node current.
        EXPECT_TRUE (runLoopUntil ([&] { return ! menu.stateRestored.load(); }));
        EXPECT_EQ (menu.currentPreset, row.expectedCurrent (session));
        // The label names the file of the expected current node.
        EXPECT_EQ (session.bar->presetLabel->text, menu.getPresetFile (row.expectedCurrent (session)).getFileNameWithoutExtension());
        // Loading writes no file.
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

    // Each row answers the panel or box after the bar has closed.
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

        // Opens the panel or box, then closes the bar before answering.
        session.click (row.button);
        session.closeBar();
        row.answer (session);
        settle();

        // The late answer writes nothing and changes no node, gain or flag.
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

    // Makes a step that clicks a given button.
    const auto click = [] (MenuComponent::ButtonIndex button) { return [button] (Session& s) { s.click (button); }; };
    // Makes a step that turns the bottom gain to a given value.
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
    // The default preset is applied when the session starts.
    ASSERT_EQ (session.heard(), -12.0f);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.act (session);

        // The ButtonIndex values index the bar's buttons directly.
        EXPECT_EQ (session.bar->buttons[MenuComponent::aButton]->getToggleState(), step.aOn);
        EXPECT_EQ (session.bar->buttons[MenuComponent::bButton]->getToggleState(), step.bOn);
        EXPECT_EQ (menu.activeStateSlot, step.active);
        // Gain heard, then the gain each slot's stored state sets.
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
    // Runs the loop until the timer has cleared the restore flag.
    const auto ticked = [&] { return runLoopUntil ([&] { return ! menu.stateRestored.load(); }); };

    session.click (MenuComponent::nextButton);   // onto the folder Bass
    session.click (MenuComponent::nextButton);   // Lead, applied under A
    ASSERT_EQ (menu.currentPreset, lead);
    ASSERT_TRUE (ticked());

    session.click (MenuComponent::bButton);      // B's state from before any preset names no file
    ASSERT_TRUE (ticked());
    // B's state names no file, so the tick leaves Lead current.
    EXPECT_EQ (menu.currentPreset, lead);
    EXPECT_EQ (session.bar->presetLabel->text, "Lead");

    session.click (MenuComponent::nextButton);   // soft, applied under B
    ASSERT_TRUE (ticked());
    // Soft is applied under B and shown.
    ASSERT_EQ (session.bar->presetLabel->text, "soft");

    session.click (MenuComponent::aButton);
    ASSERT_TRUE (ticked());
    // Switching back to A shows Lead, the preset A's state names.
    EXPECT_EQ (menu.currentPreset, lead);
    EXPECT_EQ (session.bar->presetLabel->text, "Lead");
    // 3 is Lead's gain in the library.
    EXPECT_EQ (session.heard(), 3.0f);
}

//==============================================================================
TEST (MenuCommandsTest, aSavedPresetIsTheOneItsStateNamesWhereverThatStateGoesNext)
{
    /** Where the state goes after the save; a host's new instance, when it opens one, is what
        shows the result. */
    struct Instance
    {
        // Stays empty unless a row opens a new instance.
        std::unique_ptr<PluginAudioProcessor> processor;
        std::unique_ptr<MenuComponent> bar;
    };

    struct Row { const char* name; std::function<void (Session&, Instance&)> then; };

    // Waits until the timer has shown any pending restore.
    const auto shown = [] (kestrowave::Menu& menu) { return runLoopUntil ([&menu] { return ! menu.stateRestored.load(); }); };
    // Applies Zed and lets the tick show it, so the saved Airy is no longer current.
    const auto loadZed = [shown] (Session& s)
    {
        s.menu().loadPreset (s.node (Menu::user, "Zed.preset"));
        s.bar->loadMenu (true);
        ASSERT_TRUE (shown (s.menu()));
        ASSERT_EQ (s.bar->presetLabel->text, "Zed");
    };
    const auto airyFile = [] (Session& s) { return s.folders.userPresetFolder().getChildFile ("Pads/Airy.preset"); };

    const Row rows[] = {
        { "the copy button", [] (Session& s, Instance&) { s.click (MenuComponent::copyButton); } },
        { "a switch to the other slot, which names Lead, and back",
          [shown] (Session& s, Instance&)
          {
              s.click (MenuComponent::bButton);
              ASSERT_TRUE (shown (s.menu()));
              ASSERT_EQ (s.bar->presetLabel->text, "Lead");
              s.click (MenuComponent::aButton);
          } },
        { "the host's state restored after another preset was loaded",
          [loadZed] (Session& s, Instance&)
          {
              juce::MemoryBlock saved;
              s.processor->getStateInformation (saved);
              loadZed (s);
              s.processor->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
          } },
        { "the host's project reopened in a new instance",
          [] (Session& s, Instance& reopened)
          {
              juce::MemoryBlock saved;
              s.processor->getStateInformation (saved);
              reopened.processor = std::make_unique<PluginAudioProcessor>();
              reopened.processor->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
              reopened.bar = std::make_unique<MenuComponent> (*reopened.processor->menu);
          } },
        { "the saved file loaded again after another preset",
          [loadZed, airyFile] (Session& s, Instance&)
          {
              loadZed (s);
              s.click (MenuComponent::loadButton);
              s.panels.back().answer (airyFile (s));
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        Session session;
        auto& menu = session.menu();

        // Slot B names Lead, slot A Warm, where an edit is saved as Airy beside it.
        session.click (MenuComponent::bButton);
        // Applied while B is active.
        menu.loadPreset (session.node (Menu::factory, "Lead.preset"));
        // Switching to A stores Lead's state in B.
        session.click (MenuComponent::aButton);
        // Applied under A, then shown.
        menu.loadPreset (session.node (Menu::user, "Pads/Warm.preset"));
        session.bar->loadMenu (true);
        ASSERT_TRUE (shown (menu));
        ASSERT_EQ (session.bar->presetLabel->text, "Warm");
        // The edit that the save below writes as Airy beside Warm.
        session.turn ("GAIN_BOTTOM", 7.0f);

        session.click (MenuComponent::saveButton);
        // The panel's answer is the Airy file in Pads.
        session.panels.back().answer (airyFile (session));
        ASSERT_EQ (session.bar->presetLabel->text, "Airy");

        const auto airy = airyFile (session).getFullPathName();
        const auto saved = bytesOf (airyFile (session));
        // The processor's state and the saved file both name Airy's path.
        EXPECT_EQ (session.processor->parameterState.state["path"].toString(), airy) << "the state names the saved file";
        EXPECT_EQ (juce::ValueTree::readFromData (saved.getData(), saved.getSize())["path"].toString(), airy) << "the file names itself";
        // Slot A holds exactly the saved bytes.
        EXPECT_EQ (menu.stateSlotA, saved);

        Instance reopened;
        row.then (session, reopened);

        // Checks the reopened instance when the row made one, otherwise the session itself.
        auto& shownMenu = reopened.processor != nullptr ? *reopened.processor->menu : menu;
        auto& shownBar = reopened.bar != nullptr ? *reopened.bar : *session.bar;
        auto& heardIn = reopened.processor != nullptr ? *reopened.processor : *session.processor;
        // Each route ends with Airy shown and its gain heard.
        EXPECT_TRUE (shown (shownMenu));
        EXPECT_EQ (shownMenu.getPresetFile (shownMenu.currentPreset).getFullPathName(), airy);
        EXPECT_EQ (shownBar.presetLabel->text, "Airy");
        EXPECT_EQ (presetfixture::parameterValue (heardIn.parameterState, "GAIN_BOTTOM"), 7.0f);
    }
}

TEST (MenuCommandsTest, aNameTypedIntoTheLabelBecomesThePendingPresetAndTheSavedNameReplacesIt)
{
    Session session;
    auto& menu = session.menu();
    menu.currentPreset = session.node (Menu::user, "Pads/Warm.preset");
    // Shows Warm on the label.
    session.bar->loadMenu (true);

    // Typing into the label with a synchronous notification.
    session.bar->presetLabel->label.setText ("Soft Pad", juce::sendNotificationSync);

    EXPECT_EQ (menu.pendingPreset["name"].toString(), "Soft Pad");
    // The pending node's path lower-cases the typed name in the current preset's folder.
    EXPECT_EQ (pathOf (menu.pendingPreset), session.folders.userPresetFolder().getChildFile ("Pads/soft pad.preset").getFullPathName());
    EXPECT_EQ (menu.currentPreset, session.node (Menu::user, "Pads/Warm.preset"));

    session.click (MenuComponent::saveButton);
    // The name given in the panel wins over the typed one.
    session.panels[0].answer (session.folders.root().getChildFile ("Evening.preset"));

    EXPECT_EQ (menu.currentPreset["name"].toString(), "Evening");
    EXPECT_FALSE (menu.pendingPreset.isValid());
    EXPECT_TRUE (session.folders.userPresetFolder().getChildFile ("Pads/Evening.preset").existsAsFile());
    // No file of the typed name is made.
    EXPECT_FALSE (session.folders.userPresetFolder().getChildFile ("Pads/Soft Pad.preset").exists());
}

//==============================================================================
TEST (MenuCommandsTest, aStateTheHostRestoredWhileTheWindowWasClosedIsShownAtTheFirstTick)
{
    // Built without a bar, as with the window closed.
    Session session (menubarsession::layOutLibrary, false);
    auto& menu = session.menu();
    const auto zed = session.folders.userPresetFolder().getChildFile ("Zed.preset").getFullPathName();
    // Bytes at gain 17 whose "path" names Zed's file.
    const auto bytes = presetBytes (17.0f, zed);
    session.processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
    // The restore waits for a bar to show it.
    ASSERT_TRUE (menu.stateRestored.load());

    session.bar = std::make_unique<MenuComponent> (menu);
    // A new bar shows the current preset until its first tick.
    EXPECT_EQ (session.bar->presetLabel->text, "Default");

    // The first tick shows Zed and clears the flag.
    EXPECT_TRUE (runLoopUntil ([&] { return ! menu.stateRestored.load(); }));
    EXPECT_EQ (menu.currentPreset, session.node (Menu::user, "Zed.preset"));
    EXPECT_EQ (session.bar->presetLabel->text, "Zed");
    EXPECT_EQ (session.heard(), 17.0f);
}

TEST (MenuCommandsTest, theTimerOnlyClearsTheFlagWhenTheRestoredStateNamesNoListedPreset)
{
    struct Row { const char* name; juce::var path; };

    // Rows whose path names no listed preset: none, an outside path, another letter case, a number
    // and an array.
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
        // Builds ZED.preset in the User folder, matching the listed Zed.preset only when case is
        // ignored.
        const auto path = row.path.isString() && row.path.toString() == "ZED"
                              ? juce::var (session.folders.userPresetFolder().getChildFile ("ZED.preset").getFullPathName())
                              : row.path;
        // Bytes at gain 6 with the row's path.
        const auto bytes = presetBytes (6.0f, path);
        session.bar->presetLabel->text = "untouched";

        session.processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
        // One tick run directly.
        static_cast<juce::Timer&> (*session.bar).timerCallback();

        // The flag is cleared, yet the current node and label stay as before.
        EXPECT_FALSE (menu.stateRestored.load());
        EXPECT_EQ (menu.currentPreset, session.node (Menu::factory, "Default.preset"));
        EXPECT_EQ (session.bar->presetLabel->text, "untouched");
        // The restore itself applied the state, so 6 is heard.
        EXPECT_EQ (session.heard(), 6.0f);
    }
}

TEST (MenuCommandsTest, aRestoreNotYetShownIsDroppedWhenTheMenuBarGoes)
{
    Session session;
    auto& menu = session.menu();
    const auto bytes = presetBytes (17.0f, session.folders.userPresetFolder().getChildFile ("Zed.preset").getFullPathName());
    session.processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    // Closing the bar drops the restore not yet shown.
    session.closeBar();
    EXPECT_FALSE (menu.stateRestored.load());

    session.openBar();
    // A tick of the new bar shows the default, not Zed.
    static_cast<juce::Timer&> (*session.bar).timerCallback();
    EXPECT_EQ (menu.currentPreset, session.node (Menu::factory, "Default.preset"));
    EXPECT_EQ (session.bar->presetLabel->text, "Default");
}

TEST (MenuCommandsTest, withoutAMenuProcessorTheTimerOnlyClearsTheFlag)
{
    TestFolders folders;
    menubarsession::layOutLibrary (folders);
    // A processor that is not the plug-in's own, so the menu has none to restore through.
    StubProcessor<> stub;
    auto menu = presetfixture::makeMenu (folders, &stub);
    menu->loadPresets();
    menu->currentPreset = presetfixture::nodeAt (menu->getCategoryTree (Menu::user), "Mine.preset");
    MenuComponent bar (*menu);
    // Marks a restore for the bar to show.
    menu->stateRestored = true;

    static_cast<juce::Timer&> (bar).timerCallback();

    EXPECT_FALSE (menu->stateRestored.load());
    // The label stays on Mine.
    EXPECT_EQ (bar.presetLabel->text, "Mine");
}

TEST (MenuCommandsTest, restoresOnAnotherThreadWhileTheTimerRunsEndWithTheLastOneShown)
{
    Session session;
    auto& menu = session.menu();
    const auto mine = presetBytes (11.0f, session.folders.userPresetFolder().getChildFile ("Mine.preset").getFullPathName());
    const auto zed = presetBytes (17.0f, session.folders.userPresetFolder().getChildFile ("Zed.preset").getFullPathName());
    // Set by the host thread after its last restore.
    std::atomic<bool> finished { false };

    // The host's thread: many restores, the last one naming Zed.
    std::thread host ([&]
    {
        // 400 restores alternate Mine and Zed; the last, i = 399, is odd and names Zed.
        for (int i = 0; i < 400; ++i)
        {
            const auto& bytes = i % 2 == 0 ? mine : zed;
            session.processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
        }

        finished = true;
    });

    // Ticks and short loop runs alternate with the restores until the host thread ends, within
    // 100000 rounds.
    for (int i = 0; i < 100000 && ! finished; ++i)
    {
        static_cast<juce::Timer&> (*session.bar).timerCallback();
        messageloop::runFor (1);
    }

    // Joined before the checks, so every restore has happened.
    host.join();
    ASSERT_TRUE (finished.load());
    // The final restore is shown once the flag clears: Zed current, named and heard.
    EXPECT_TRUE (runLoopUntil ([&] { return ! menu.stateRestored.load(); }));
    EXPECT_EQ (menu.currentPreset, session.node (Menu::user, "Zed.preset"));
    EXPECT_EQ (session.bar->presetLabel->text, "Zed");
    EXPECT_EQ (session.heard(), 17.0f);
}
