/*
 * Google Test cases for the preset menu's folder scanning, its files.xml list file and its change
 * detection, run against folder layouts built under a TestFolders root. Each test lays out folders
 * and preset files with layOut and builds a Menu through presetfixture::makeMenu. It then either
 * calls getFileTreeFromDirectory on one folder, or calls loadPresets or followPresetFolders for
 * the whole three-category tree, and checks the resulting ValueTree by child names, outline
 * strings or node identity. Identity matters because juce::ValueTree equality compares the shared
 * underlying object, so tests tell a rescan from a kept tree by comparing nodes taken before and
 * after. POSIX helpers set folder modification times, rewrite a file without touching its folder
 * and, on Linux, record the entries made in a folder through inotify.
 */
#include "PresetFixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if JUCE_LINUX
 #include <sys/inotify.h>
 #include <unistd.h>
#endif

using kestrowave::Menu;
using presetfixture::childNames;
using presetfixture::layOut;
using presetfixture::outline;

namespace
{
// Contents written into every preset file the tests create; only the files' presence and names
// matter to a listing, and overwriteInPlace reuses the same bytes.
const juce::MemoryBlock someBytes ("state", 5);

/** Checks names against consecutive groups; inside a group (entries that compare equal) any order goes. */
void expectGroups (const juce::StringArray& names, const std::vector<juce::StringArray>& groups)
{
    // Position in names consumed so far; each group takes the next group.size() names, so groups
    // must be listed in the order the names should appear.
    int index = 0;

    for (const auto& group : groups)
    {
        juce::StringArray actual;

        // Stops early if names runs out, leaving actual shorter than the group so the comparison
        // below fails instead of reading past the end.
        for (int i = 0; i < group.size() && index < names.size(); ++i)
            actual.add (names[index++]);

        auto expected = group;
        // Sorting both sides the same case-sensitive way makes order within a group irrelevant:
        // for the group { "A B.preset", "AB.preset" } either listing of those two names passes.
        expected.sort (false);
        actual.sort (false);
        EXPECT_EQ (actual, expected) << "whole list: " << names.joinIntoString (" | ");
    }

    // Catches names left over after the last group, such as a listed entry no group expected.
    EXPECT_EQ (index, names.size()) << "whole list: " << names.joinIntoString (" | ");
}

#if JUCE_LINUX
/** The names of the entries made in a folder, or moved into it, while the action runs. */
juce::StringArray entriesMadeIn (const juce::File& folder, const std::function<void()>& action)
{
    juce::StringArray names;
    // Non-blocking, so the read loop below ends with -1 once the queued events are drained instead
    // of waiting for more.
    const int watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);

    // IN_CREATE catches entries made directly under their name and IN_MOVED_TO catches ones
    // renamed into the folder, so a file written under a temporary name and then moved into place
    // would show both names.
    if (watch < 0 || ::inotify_add_watch (watch, folder.getFullPathName().toRawUTF8(), IN_CREATE | IN_MOVED_TO) < 0)
    {
        ADD_FAILURE() << "inotify is not available";
        return names;
    }

    // The action runs synchronously after the watch is set, so every entry it makes is already
    // queued when reading starts.
    action();

    // Aligned for inotify_event because events are read in place from this buffer; each read
    // returns whole events only.
    alignas (inotify_event) char buffer[16384];

    for (ssize_t length; (length = ::read (watch, buffer, sizeof (buffer))) > 0;)
    {
        // Each record is a fixed header followed by len bytes of null-padded name, so the next
        // record starts sizeof (inotify_event) + len further on.
        for (const char* p = buffer; p < buffer + length;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (p);
            // Events about the watched folder itself carry no name (len 0) and are kept as an
            // empty string.
            names.add (event->len > 0 ? juce::String::fromUTF8 (event->name) : juce::String());
            p += sizeof (inotify_event) + event->len;
        }
    }

    ::close (watch);
    return names;
}
#endif
} // namespace

TEST (PresetTreeTest, aFolderListsItsEntriesInNaturalOrderIgnoringCaseAndSpaces)
{
    // One listing case: entries are laid out with a trailing slash marking a folder, and expected
    // holds consecutive groups for expectGroups.
    struct Row
    {
        const char* name;
        std::initializer_list<const char*> entries;
        std::vector<juce::StringArray> expected;
    };

    // In the third row spaces are dropped before comparing, so "A Z" compares as "AZ" and follows
    // "AA", while the tab in "A\tZ" stays and sorts ahead of the second A in "AA"; likewise "Z ap"
    // compares as "Zap" and follows "Zack".
    const Row rows[] = {
        { "numbers as numbers, folders among presets",
          { "Bass/", "Bass 2/", "Bass.preset", "Lead 10.preset", "Lead 2.preset" },
          { { "Bass/" }, { "Bass.preset" }, { "Bass 2/" }, { "Lead 2.preset" }, { "Lead 10.preset" } } },
        { "letter case does not count",
          { "cherry.preset", "Banana.preset", "apple.preset" },
          { { "apple.preset" }, { "Banana.preset" }, { "cherry.preset" } } },
        { "spaces are dropped, other white space is a character that sorts first",
          { "Zack.preset", "Z ap.preset", "A\tZ.preset", "AA.preset", "A Z.preset" },
          { { "A\tZ.preset" }, { "AA.preset" }, { "A Z.preset" }, { "Zack.preset" }, { "Z ap.preset" } } },
        { "names that compare equal stand together in either order",
          { "pad.preset", "Pad.preset", "AB.preset", "A B.preset", "Mid.preset" },
          { { "A B.preset", "AB.preset" }, { "Mid.preset" }, { "Pad.preset", "pad.preset" } } },
        { "only preset files of any case; folders whatever their name; hidden entries too",
          { "X.PRESET", "notes.txt", "Old.preset/", ".hidden.preset", "readme", "Lead.preset.bak", ".git/" },
          { { ".git/" }, { ".hidden.preset" }, { "Old.preset/" }, { "X.PRESET" } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A fresh TestFolders per row keeps each listing from seeing the previous row's entries.
        TestFolders folders;
        const auto folder = folders.root().getChildFile ("Some Folder");
        layOut (folder, row.entries, someBytes);

        // The root node is expected to be typed "presets" and named after the scanned folder
        // itself, with its entries as children.
        const auto node = presetfixture::makeMenu (folders)->getFileTreeFromDirectory (folder);

        EXPECT_EQ (node.getType().toString(), "presets");
        EXPECT_EQ (node["name"].toString(), "Some Folder");
        expectGroups (childNames (node), row.expected);
    }
}

TEST (PresetTreeTest, nodesCarryTheFileNameAndFullPathAndSubFoldersAreScannedToAnyDepth)
{
    TestFolders folders;
    const auto folder = folders.root().getChildFile ("Bank");
    // Pads/Empty/ makes an empty folder, which the outline shows as Empty/{} rather than leaving
    // it out.
    layOut (folder, { "Pads/Warm/Deep Pad.preset", "Pads/Airy.preset", "Pads/Empty/", "Lead.preset" }, someBytes);

    const auto node = presetfixture::makeMenu (folders)->getFileTreeFromDirectory (folder);

    // outline writes folders as name/{children} in the listing's natural order, so Lead.preset
    // precedes Pads/.
    EXPECT_EQ (outline (node), "Lead.preset, Pads/{Airy.preset, Empty/{}, Warm/{Deep Pad.preset}}");

    const auto deep = presetfixture::nodeAt (node, "Pads/Warm/Deep Pad.preset");
    ASSERT_TRUE (deep.isValid());
    EXPECT_EQ (deep.getType().toString(), "preset");
    // Properties are checked by index: name must be the first and path the second.
    EXPECT_EQ (deep.getPropertyName (0).toString(), "name");
    EXPECT_EQ (deep.getPropertyName (1).toString(), "path");
    // The path is the scanned folder's full path joined with the relative path, using the names as
    // found.
    EXPECT_EQ (deep["path"].toString(), folder.getFullPathName() + "/Pads/Warm/Deep Pad.preset");
    // Folder nodes carry no path property, so reading it gives an empty string.
    EXPECT_EQ (presetfixture::nodeAt (node, "Pads")["path"].toString(), "");
}

TEST (PresetTreeTest, linksAreFollowedButALinkBackIntoTheCurrentDescentIsSkipped)
{
    TestFolders folders;
    const auto elsewhere = folders.root().getChildFile ("elsewhere");
    const auto bank = folders.root().getChildFile ("Bank");
    layOut (elsewhere, { "Shared.preset", "Inner/Deep.preset" }, someBytes);
    layOut (bank, { "Own/A.preset" }, someBytes);

    // Each link is created at link pointing to target; the last two lead back into Bank, one
    // directly from inside it and one by way of the linked elsewhere folder.
    const struct { juce::File target; juce::File link; } links[] = {
        { elsewhere, bank.getChildFile ("Linked") },                       // an unrelated folder
        { elsewhere, bank.getChildFile ("Mirror") },                       // the same folder a second time
        { elsewhere.getChildFile ("Shared.preset"), bank.getChildFile ("Single.preset") },
        { bank.getChildFile ("Own"), bank.getChildFile ("Own/Back") },     // the folder itself
        { bank, bank.getChildFile ("Own/Up") },                            // an enclosing folder
        { bank, elsewhere.getChildFile ("Inner/Home") },                   // back in, through the linked folder
    };

    for (const auto& l : links)
        ASSERT_TRUE (l.target.createSymbolicLink (l.link, false)) << l.link.getFullPathName();

    const auto node = presetfixture::makeMenu (folders)->getFileTreeFromDirectory (bank);

    // Linked and Mirror are both listed in full, so reaching the same folder twice is not a cycle;
    // Own/Back and Own/Up are dropped because they lead to a folder already on the path being
    // descended, and Inner/Home is dropped under Linked and Mirror because there it leads back to
    // Bank.
    EXPECT_EQ (outline (node),
               "Linked/{Inner/{Deep.preset}, Shared.preset}, Mirror/{Inner/{Deep.preset}, Shared.preset}, "
               "Own/{A.preset}, Single.preset");
    // Paths follow the links' own names rather than their targets, so the preset reached through
    // Linked reports a path under Bank.
    EXPECT_EQ (presetfixture::nodeAt (node, "Linked/Inner/Deep.preset")["path"].toString(),
               bank.getFullPathName() + "/Linked/Inner/Deep.preset");
}

TEST (PresetTreeTest, anEntryIsListedByWhatItLeadsToAndThenByItsOwnName)
{
    TestFolders folders;
    const auto elsewhere = folders.root().getChildFile ("elsewhere");
    const auto bank = folders.root().getChildFile ("Bank");
    layOut (elsewhere, { "Kit/Hit.preset", "Lead.preset", "readme.txt" }, someBytes);
    layOut (bank, { "Pads/Soft.preset" }, someBytes);

    // A folder whatever its name; anything else only under a preset name, even when it leads nowhere.
    const struct { juce::String target; const char* link; } links[] = {
        { bank.getChildFile ("Pads").getFullPathName(), "Alias" },
        { bank.getChildFile ("Alias").getFullPathName(), "Chain" },           // a link to a link to a folder
        { elsewhere.getChildFile ("Kit").getFullPathName(), "Kit.preset" },
        { elsewhere.getChildFile ("Kit").getFullPathName(), "notes.txt" },
        { elsewhere.getChildFile ("Lead.preset").getFullPathName(), "Lead.PRESET" },
        { elsewhere.getChildFile ("Lead.preset").getFullPathName(), "Copy" },
        { elsewhere.getChildFile ("readme.txt").getFullPathName(), "Readme" },
        { elsewhere.getChildFile ("missing").getFullPathName(), "Gone.preset" },
        { elsewhere.getChildFile ("missing").getFullPathName(), "Gone" },
        { "/dev/null", "Null.preset" },
    };

    for (const auto& l : links)
        ASSERT_TRUE (juce::File::createSymbolicLink (bank.getChildFile (l.link), l.target, false)) << l.link;

    // A named pipe is neither a folder nor a regular file; only the one with a preset name is
    // expected in the listing.
    for (const char* fifo : { "Pipe.preset", "pipe" })
        ASSERT_EQ (::mkfifo (bank.getChildFile (fifo).getFullPathName().toRawUTF8(), 0644), 0) << fifo;

    const auto node = presetfixture::makeMenu (folders)->getFileTreeFromDirectory (bank);

    // Every link to a folder appears as a folder with the target's contents, even Kit.preset and
    // notes.txt; Copy and Readme lead to files but lack a preset name and are dropped; Gone.preset
    // is listed though its target is missing while Gone is not; Lead.PRESET shows the extension
    // matches in any case.
    EXPECT_EQ (outline (node),
               "Alias/{Soft.preset}, Chain/{Soft.preset}, Gone.preset, Kit.preset/{Hit.preset}, Lead.PRESET, "
               "notes.txt/{Hit.preset}, Null.preset, Pads/{Soft.preset}, Pipe.preset");

    // Entries that are not folders report the path of the entry in Bank itself, not what a link
    // resolves to.
    for (const auto* name : { "Gone.preset", "Lead.PRESET", "Null.preset", "Pipe.preset" })
        EXPECT_EQ (presetfixture::nodeAt (node, name)["path"].toString(), bank.getFullPathName() + "/" + name);

    // A folder reached through a link under a non-preset name still yields paths under that link's
    // name.
    EXPECT_EQ (presetfixture::nodeAt (node, "notes.txt/Hit.preset")["path"].toString(), bank.getFullPathName() + "/notes.txt/Hit.preset");
}

TEST (PresetTreeTest, aLibraryOfThousandsOfFoldersIsListedWhole)
{
    // Forty banks of sixty folders with a preset each, beside a store of three hundred folders
    // without any, as a library kept under version control has.
    TestFolders folders;
    const auto library = folders.root().getChildFile ("Library");
    // Relative paths of everything the scan should list, with a trailing slash on folders,
    // matching how collect builds its entries.
    juce::StringArray expected;

    // That comes to 2741 folders (40 banks, 2400 sound folders, .store and its 300 children) and
    // 2400 presets.
    for (int bank = 1; bank <= 40; ++bank)
    {
        const auto bankName = "Bank " + juce::String (bank);
        expected.add (bankName + "/");

        for (int folder = 1; folder <= 60; ++folder)
        {
            const auto folderName = bankName + "/Sound " + juce::String (folder);
            // File::create makes missing parent folders, so one call creates the bank, the sound
            // folder and the preset.
            library.getChildFile (folderName + "/Patch.preset").create();
            expected.add (folderName + "/");
            expected.add (folderName + "/Patch.preset");
        }
    }

    expected.add (".store/");

    for (int store = 0; store < 300; ++store)
    {
        // Names are three-digit hex, e.g. store 255 gives ".store/0ff"; the children of a hidden
        // folder are expected to be listed like any other.
        const auto storeName = ".store/" + juce::String::toHexString (store).paddedLeft ('0', 3);
        library.getChildFile (storeName).createDirectory();
        expected.add (storeName + "/");
    }

    // Both lists are sorted the same way before comparing, so this test does not depend on the
    // scan's natural order.
    expected.sort (false);

    const auto node = presetfixture::makeMenu (folders)->getFileTreeFromDirectory (library);

    juce::StringArray listed;

    // Held in a std::function so the lambda can call itself for each sub-folder; prefix is the
    // relative path of the folder being walked, ending in a slash except at the top.
    const std::function<void (const juce::ValueTree&, const juce::String&)> collect = [&] (const juce::ValueTree& folder, const juce::String& prefix)
    {
        for (const auto& child : folder)
        {
            const auto path = prefix + child["name"].toString();

            // Nodes typed "presets" are folders; anything else is taken as a preset and its stored
            // path checked against library plus the relative path.
            if (child.hasType ("presets"))
            {
                listed.add (path + "/");
                collect (child, path + "/");
            }
            else
            {
                listed.add (path);
                EXPECT_EQ (child["path"].toString(), library.getFullPathName() + "/" + path);
            }
        }
    };

    collect (node, {});
    listed.sort (false);
    EXPECT_TRUE (listed == expected);
}

TEST (PresetTreeTest, aMissingFolderGivesANamedNodeWithoutChildren)
{
    TestFolders folders;
    // No folder is created, so the scan meets a path that does not exist and is still expected to
    // return a node carrying its name.
    const auto node = presetfixture::makeMenu (folders)->getFileTreeFromDirectory (folders.root().getChildFile ("Nowhere"));

    EXPECT_EQ (node.getType().toString(), "presets");
    EXPECT_EQ (node["name"].toString(), "Nowhere");
    EXPECT_EQ (node.getNumChildren(), 0);
}

TEST (PresetTreeTest, theDefaultPresetComesFirstOnlyAtTheFactoryTopLevelAndOnlyByItsExactName)
{
    // factory is laid out in the Factory folder; expectedFactory is its top-level order after
    // loading, and hasDefault says whether getDefaultTree should find a node.
    struct Row
    {
        const char* name;
        std::initializer_list<const char*> factory;
        juce::StringArray expectedFactory;
        bool hasDefault;
    };

    const Row rows[] = {
        { "moved in front of names that sort before it",
          { "Bass.preset", "Zed.preset", "Default.preset", "Arp.preset" },
          { "Default.preset", "Arp.preset", "Bass.preset", "Zed.preset" }, true },
        { "another letter case is an ordinary preset",
          { "Zed.preset", "default.preset", "Arp.preset" },
          { "Arp.preset", "default.preset", "Zed.preset" }, false },
        { "another extension case is an ordinary preset",
          { "Default.PRESET", "Arp.preset" },
          { "Arp.preset", "Default.PRESET" }, false },
        { "one in a sub-folder is an ordinary preset",
          { "Arp.preset", "Sub/Default.preset", "Zed.preset" },
          { "Arp.preset", "Sub/", "Zed.preset" }, false },
        { "without one the plain order stays",
          { "Zed.preset", "Arp.preset" },
          { "Arp.preset", "Zed.preset" }, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TestFolders folders;
        layOut (folders.factoryFolder(), row.factory, someBytes);
        // Artists and User each hold a Default.preset too; the expectations below keep it in plain
        // order there, so the move to the front is only for Factory.
        layOut (folders.artistsFolder(), { "Default.preset", "Ambient.preset" }, someBytes);
        layOut (folders.userPresetFolder(), { "Default.preset", "Ambient.preset" }, someBytes);

        auto menu = presetfixture::makeMenu (folders);
        // loadPresets builds the full tree that getCategoryTree and getDefaultTree then read from.
        menu->loadPresets();

        EXPECT_EQ (childNames (menu->getCategoryTree (Menu::factory)), row.expectedFactory);
        EXPECT_EQ (childNames (menu->getCategoryTree (Menu::artists)), juce::StringArray ("Ambient.preset", "Default.preset"));
        EXPECT_EQ (childNames (menu->getCategoryTree (Menu::user)), juce::StringArray ("Ambient.preset", "Default.preset"));

        const auto defaultPreset = menu->getDefaultTree();
        EXPECT_EQ (defaultPreset.isValid(), row.hasDefault);

        if (row.hasDefault)
        {
            // ValueTree equality compares the shared object, so this checks that the default tree
            // is the very node listed first under Factory, not a copy.
            EXPECT_EQ (defaultPreset, menu->getCategoryTree (Menu::factory).getChild (0));
        }
    }
}

TEST (PresetTreeTest, emptyFoldersGiveThreeCategoriesAndFilesXmlInJucesExactForm)
{
    TestFolders folders;
    // Long enough that JUCE wraps the attribute list after it.
    const juce::String longName = "A preset name long enough to pass the sixty character wrap.preset";
    layOut (folders.factoryFolder(), { longName.toRawUTF8() }, someBytes);
    // User is never laid out, yet the checks below still want an empty User category, as a missing
    // folder gives a named node without children.
    layOut (folders.artistsFolder(), {}, someBytes);

    auto menu = presetfixture::makeMenu (folders);
    menu->loadPresets();

    // presetTree is read directly; its root is typed "Files" with one child per category, in the
    // order Factory, Artists, User.
    const auto& tree = menu->presetTree;
    EXPECT_EQ (tree.getType().toString(), "Files");
    ASSERT_EQ (tree.getNumChildren(), 3);

    const char* const categories[] = { "Factory", "Artists", "User" };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (categories[i]);
        const auto category = tree.getChild (i);
        EXPECT_EQ (category.getType().toString(), categories[i]);
        // Category nodes carry no properties; the name sits on the single presets child beneath
        // each.
        EXPECT_EQ (category.getNumProperties(), 0);
        ASSERT_EQ (category.getNumChildren(), 1);
        EXPECT_EQ (category.getChild (0).getType().toString(), "presets");
        EXPECT_EQ (category.getChild (0)["name"].toString(), categories[i]);
    }

    const auto presetPath = folders.factoryFolder().getChildFile (longName).getFullPathName();
    // JUCE's default XML output: CRLF line endings, a blank line after the declaration, two-space
    // indent, and attributes moved to a new line aligned under the first once a line grows too
    // long, which the long preset name forces here.
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<Files>\r\n"
        "  <Factory>\r\n"
        "    <presets name=\"Factory\">\r\n"
        "      <preset name=\"" + longName + "\"\r\n"
        "              path=\"" + presetPath + "\"/>\r\n"
        "    </presets>\r\n"
        "  </Factory>\r\n"
        "  <Artists>\r\n"
        "    <presets name=\"Artists\"/>\r\n"
        "  </Artists>\r\n"
        "  <User>\r\n"
        "    <presets name=\"User\"/>\r\n"
        "  </User>\r\n"
        "</Files>\r\n";

    // files.xml is expected in the application folder once loadPresets returns.
    EXPECT_EQ (folders.applicationFolder().getChildFile ("files.xml").loadFileAsString(), expected);
}

TEST (PresetTreeTest, theListFileNeverEmptiesThePresetListAndIsRewrittenWhereItCanBe)
{
    // What should stand at the list file's place after loading: a parsed file matching the tree,
    // the untouched folder, or nothing.
    enum class Afterwards { rewritten, stillAFolder, nothingThere };

    struct Row
    {
        const char* name;
        std::function<void (const TestFolders&)> prepare;
        const char* expectedType;
        juce::StringArray expectedFactory;
        Afterwards listFile;
    };

    const auto listFileOf = [] (const TestFolders& f) { return f.applicationFolder().getChildFile ("files.xml"); };

    // Whatever the list file holds, the Factory and User lists come from the folders; only a list
    // file that parses lends its root name, as the Library row shows, and its Gone.preset entry is
    // not kept.
    const Row rows[] = {
        { "missing", [] (const TestFolders&) {}, "Files", { "Arp.preset" }, Afterwards::rewritten },
        { "empty", [&] (const TestFolders& f) { listFileOf (f).create(); }, "Files", { "Arp.preset" }, Afterwards::rewritten },
        { "damaged",
          [&] (const TestFolders& f) { listFileOf (f).replaceWithText ("<Library><Factory><presets name=\"Factory\">"); },
          "Files", { "Arp.preset" }, Afterwards::rewritten },
        { "no XML at all", [&] (const TestFolders& f) { listFileOf (f).replaceWithText ("just some text"); },
          "Files", { "Arp.preset" }, Afterwards::rewritten },
        { "another root name, listing a preset that is gone",
          [&] (const TestFolders& f)
          {
              listFileOf (f).replaceWithText ("<Library><Factory><presets name=\"Factory\">"
                                              "<preset name=\"Gone.preset\" path=\"/nowhere/Gone.preset\"/>"
                                              "</presets></Factory></Library>");
          },
          "Library", { "Arp.preset" }, Afterwards::rewritten },
        { "a folder stands where the list file belongs",
          [&] (const TestFolders& f) { listFileOf (f).getChildFile ("keep.txt").create(); },
          "Files", { "Arp.preset" }, Afterwards::stillAFolder },
        { "a file stands where the application folder belongs",
          [] (const TestFolders& f)
          {
              // The factory presets laid out earlier go too, which is why this row expects an
              // empty Factory list while User still lists its presets; a plain file then takes the
              // folder's place so nothing can be written inside it.
              f.applicationFolder().deleteRecursively();
              f.applicationFolder().replaceWithText ("in the way");
          },
          "Files", {}, Afterwards::nothingThere },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TestFolders folders;
        layOut (folders.factoryFolder(), { "Arp.preset" }, someBytes);
        layOut (folders.userPresetFolder(), { "Mine.preset", "Sub/Deep.preset" }, someBytes);
        // prepare runs after the presets are laid out and before the Menu exists, so loading meets
        // the list file already in its prepared state.
        row.prepare (folders);

        auto menu = presetfixture::makeMenu (folders);
        menu->loadPresets();

        EXPECT_EQ (menu->presetTree.getType().toString(), row.expectedType);
        EXPECT_EQ (childNames (menu->getCategoryTree (Menu::factory)), row.expectedFactory);
        EXPECT_EQ (outline (menu->getCategoryTree (Menu::user)), "Mine.preset, Sub/{Deep.preset}");
        // Artists is never laid out, yet its category tree exists after every row.
        EXPECT_TRUE (menu->getCategoryTree (Menu::artists).isValid());

        const auto listFile = listFileOf (folders);

        switch (row.listFile)
        {
            case Afterwards::rewritten:
            {
                const auto xml = juce::XmlDocument::parse (listFile);
                ASSERT_NE (xml, nullptr);
                EXPECT_EQ (xml->getTagName(), row.expectedType);
                // isEquivalentTo compares content rather than identity, so the file must hold the
                // same tree as the one loaded in memory.
                EXPECT_TRUE (juce::ValueTree::fromXml (*xml).isEquivalentTo (menu->presetTree));
                break;
            }
            case Afterwards::stillAFolder:
                EXPECT_TRUE (listFile.getChildFile ("keep.txt").existsAsFile());
                break;
            case Afterwards::nothingThere:
                EXPECT_FALSE (listFile.exists());
                EXPECT_EQ (folders.applicationFolder().loadFileAsString(), "in the way");
                break;
        }
    }
}

#if JUCE_LINUX
// Linux only, as it watches the application folder through inotify via entriesMadeIn.
TEST (PresetTreeTest, aFilledFolderInTheListFilesPlaceIsNeverWrittenAtAndAnythingElseIsReplaced)
{
    // JUCE retries replacing a folder that holds entries with sleeps, for nothing: not even a
    // temporary file is made.
    struct Row
    {
        const char* name;
        std::function<void (const TestFolders&)> prepare;
        // Whether loading should create files.xml in the application folder; when false, no entry
        // of any name may appear there.
        bool written;
    };

    const auto listFileOf = [] (const TestFolders& f) { return f.applicationFolder().getChildFile ("files.xml"); };
    // A folder outside the application folder, the target in the link row, checked at the end to
    // still hold keep.txt.
    const auto outsideOf = [] (const TestFolders& f) { return f.root().getChildFile ("outside"); };

    const Row rows[] = {
        { "missing", [] (const TestFolders&) {}, true },
        { "a folder", [&] (const TestFolders& f) { listFileOf (f).getChildFile ("keep.txt").create(); }, false },
        { "an empty folder, which JUCE removes", [&] (const TestFolders& f) { listFileOf (f).createDirectory(); }, true },
        { "a link to a folder",
          [&] (const TestFolders& f)
          {
              outsideOf (f).getChildFile ("keep.txt").create();
              outsideOf (f).createSymbolicLink (listFileOf (f), false);
          },
          true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TestFolders folders;
        layOut (folders.factoryFolder(), { "Arp.preset" }, someBytes);
        // The application folder must exist before prepare puts things in it and before
        // entriesMadeIn sets its watch there.
        folders.applicationFolder().createDirectory();
        row.prepare (folders);
        const auto listFile = listFileOf (folders);

        auto menu = presetfixture::makeMenu (folders);
        // Only entries created or moved in during loadPresets are recorded; those made by prepare
        // came before the watch.
        const auto made = entriesMadeIn (folders.applicationFolder(), [&] { menu->loadPresets(); });

        EXPECT_EQ (childNames (menu->getCategoryTree (Menu::factory)), juce::StringArray ("Arp.preset"));

        if (row.written)
        {
            EXPECT_TRUE (made.contains ("files.xml")) << made.joinIntoString (", ");
            // Where a link stood, a regular file replaces the link itself instead of writing
            // through it into the folder it led to.
            EXPECT_TRUE (listFile.existsAsFile() && ! listFile.isSymbolicLink());
            EXPECT_EQ (juce::ValueTree::fromXml (listFile.loadFileAsString()).getType().toString(), "Files");
        }
        else
        {
            EXPECT_TRUE (made.isEmpty()) << made.joinIntoString (", ");
            // A folder with entries stays a real folder, while the empty one in the row above it
            // is expected to be replaced.
            EXPECT_TRUE (listFile.isDirectory() && ! listFile.isSymbolicLink());
        }

        // A folder a link led to keeps what it held.
        if (outsideOf (folders).exists())
        {
            EXPECT_EQ (presetfixture::everythingBelow (outsideOf (folders)), juce::StringArray ("keep.txt"));
        }
    }
}
#endif

TEST (PresetTreeTest, aRescanMakesEveryNodeAnewAndOnlyThenForgetsRemovedFiles)
{
    TestFolders folders;
    layOut (folders.userPresetFolder(), { "Keep.preset", "Old.preset" }, someBytes);

    auto menu = presetfixture::makeMenu (folders);
    menu->loadPresets();

    // currentPreset holds the first User node, Keep.preset, from the first scan.
    menu->currentPreset = menu->getCategoryTree (Menu::user).getChild (0);
    ASSERT_TRUE (menu->currentPreset.isAChildOf (menu->presetTree));

    ASSERT_TRUE (folders.userPresetFolder().getChildFile ("Old.preset").deleteFile());
    // Deleting the file alone leaves the loaded tree as it was: nothing is rescanned until
    // loadPresets runs again.
    EXPECT_EQ (childNames (menu->getCategoryTree (Menu::user)), juce::StringArray ("Keep.preset", "Old.preset"));

    menu->loadPresets();

    EXPECT_EQ (childNames (menu->getCategoryTree (Menu::user)), juce::StringArray ("Keep.preset"));
    // The rescan builds new nodes, so the node held before is no longer inside presetTree even
    // though Keep.preset still exists.
    EXPECT_FALSE (menu->currentPreset.isAChildOf (menu->presetTree));
}

namespace
{
/** Sets the modification time of every folder at and below root, as if they had last changed an
    hour before this moment. */
void ageFolders (const juce::File& root, std::time_t when)
{
    // times[0] is the access time, left alone by UTIME_OMIT; times[1] is the modification time,
    // set to when with zero nanoseconds.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { when, 0 } };
    ::utimensat (AT_FDCWD, root.getFullPathName().toRawUTF8(), times, 0);

    // Recursive and folders only, so preset files keep their own times.
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
        ::utimensat (AT_FDCWD, entry.getFile().getFullPathName().toRawUTF8(), times, 0);
}

void overwriteInPlace (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // No O_CREAT, so the file must already exist; truncating and writing the same file leaves the
    // folder's entries, and so its modification time, unchanged.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // On failure ASSERT_GE returns from this helper, so nothing is written to an invalid
    // descriptor.
    ASSERT_GE (descriptor, 0);
    EXPECT_EQ (::write (descriptor, bytes.getData(), bytes.getSize()), static_cast<ssize_t> (bytes.getSize()));
    ::close (descriptor);
}
} // namespace

TEST (PresetTreeTest, theFoldersAreOnlyLookedAtUntilAnEntryComesGoesOrIsRenamed)
{
    struct Row
    {
        const char* name;
        std::function<void (const TestFolders&)> change;
        bool timesPutBack; // the folders' times are set back to what the scan saw: only their identity tells
        // What presetFoldersChanged is expected to report after the change.
        bool changed;
        bool entriesChanged; // the tree takes a new scan
    };

    const auto user = [] (const TestFolders& folders) { return folders.userPresetFolder(); };

    // A preset written in place changes no folder, and a new notes.txt moves a folder's time but
    // no listed entry: only the latter counts as changed, and neither takes a new scan. The last
    // row swaps User for a link to a folder with the same entries, so the folders change while the
    // listing does not.
    const Row rows[] = {
        { "nothing", [] (const TestFolders&) {}, false, false, false },
        { "a preset's bytes rewritten in place", [user] (const TestFolders& f) { overwriteInPlace (user (f).getChildFile ("Mine.preset"), someBytes); },
          false, false, false },
        { "a file that is no preset added", [user] (const TestFolders& f) { ASSERT_TRUE (user (f).getChildFile ("notes.txt").create()); },
          false, true, false },
        { "a preset added in a sub-folder", [user] (const TestFolders& f) { layOut (user (f), { "Pads/Airy.preset" }, someBytes); },
          false, true, true },
        { "a factory preset removed", [] (const TestFolders& f) { ASSERT_TRUE (f.factoryFolder().getChildFile ("Lead.preset").deleteFile()); },
          false, true, true },
        { "a preset renamed", [user] (const TestFolders& f) { ASSERT_TRUE (user (f).getChildFile ("Mine.preset").moveFileTo (user (f).getChildFile ("Yours.preset"))); },
          false, true, true },
        { "a sub-folder replaced by another of its name",
          [user] (const TestFolders& f)
          {
              const auto pads = user (f).getChildFile ("Pads");
              ASSERT_TRUE (pads.moveFileTo (user (f).getChildFile ("Old Pads")));
              // A new Pads folder with other presets; the times are then put back, so only the
              // folder being a different one can reveal the change.
              layOut (user (f), { "Pads/Warm.preset", "Pads/Other.preset" }, someBytes);
          },
          true, true, true },
        { "the User folder replaced by a link to another folder",
          [user] (const TestFolders& f)
          {
              const auto elsewhere = f.root().getChildFile ("Elsewhere");
              layOut (elsewhere, { "Mine.preset", "Pads/Warm.preset" }, someBytes);
              ASSERT_TRUE (user (f).moveFileTo (user (f).getSiblingFile ("User before")));
              ASSERT_TRUE (elsewhere.createSymbolicLink (user (f), false));
          },
          true, true, false },
    };

    // One timestamp for every row, so times put back match those the scan saw.
    const auto anHourAgo = std::time (nullptr) - 3600;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TestFolders folders;
        layOut (folders.factoryFolder(), { "Default.preset", "Lead.preset", "Bass/Deep.preset" }, someBytes);
        layOut (folders.userPresetFolder(), { "Mine.preset", "Pads/Warm.preset" }, someBytes);
        ASSERT_TRUE (folders.artistsFolder().createDirectory());
        // Aging every folder an hour back makes the first scan count as up to date; a scan made
        // right after a change does not, as the next test shows, and the check just after loading
        // expects no change.
        ageFolders (folders.root(), anHourAgo);

        auto menu = presetfixture::makeMenu (folders);
        menu->loadPresets();
        ASSERT_FALSE (menu->presetFoldersChanged());
        const auto mine = presetfixture::nodeAt (menu->getCategoryTree (Menu::user), "Mine.preset");
        menu->currentPreset = presetfixture::nodeAt (menu->getCategoryTree (Menu::user), "Pads/Warm.preset");
        // Kept to compare node identity after following the folders.
        const auto current = menu->currentPreset;

        row.change (folders);

        if (row.timesPutBack)
            ageFolders (folders.root(), anHourAgo);

        EXPECT_EQ (menu->presetFoldersChanged(), row.changed);
        // followPresetFolders is expected to return true only when the listed entries differ and
        // it took a new tree.
        EXPECT_EQ (menu->followPresetFolders(), row.entriesChanged);
        // Identity, not content: with entries unchanged the same node must still be in the tree.
        EXPECT_EQ (presetfixture::nodeAt (menu->getCategoryTree (Menu::user), "Mine.preset") == mine, ! row.entriesChanged)
            << "a scan that finds the same entries keeps every node";
        EXPECT_EQ (menu->currentPreset == current, ! row.entriesChanged);
        // Even after the User folder became a link, the preset is still resolved under the User
        // folder's path.
        EXPECT_EQ (menu->getPresetFile (menu->currentPreset), folders.userPresetFolder().getChildFile ("Pads/Warm.preset"));
        EXPECT_TRUE (menu->currentPreset.isAChildOf (menu->presetTree));
    }
}

TEST (PresetTreeTest, aScanThatCameTooSoonAfterAChangeIsNeverTakenAsUpToDate)
{
    TestFolders folders;
    layOut (folders.userPresetFolder(), { "Mine.preset" }, someBytes);
    const auto user = folders.userPresetFolder();

    // The folder changed a moment ago, and changes again within the same tick of its clock: its
    // time stays what the scan saw.
    auto menu = presetfixture::makeMenu (folders);
    menu->loadPresets();
    struct stat seen {};
    // The folder's time as the scan left it, restored after adding Fresh.preset so the change
    // leaves the time where the scan saw it.
    ASSERT_EQ (::stat (user.getFullPathName().toRawUTF8(), &seen), 0);
    layOut (user, { "Fresh.preset" }, someBytes);
    const struct timespec times[2] = { { 0, UTIME_OMIT }, seen.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, user.getFullPathName().toRawUTF8(), times, 0), 0);

    // Still reported: the scan came too close to the folder's last change for that time to prove
    // nothing changed since.
    EXPECT_TRUE (menu->presetFoldersChanged());
    EXPECT_TRUE (menu->followPresetFolders());
    EXPECT_EQ (childNames (menu->getCategoryTree (Menu::user)), juce::StringArray ("Fresh.preset", "Mine.preset"));
}

TEST (PresetTreeTest, aModelNeverScannedScansWhenFirstAskedToFollowTheFolders)
{
    TestFolders folders;
    layOut (folders.userPresetFolder(), { "Mine.preset" }, someBytes);
    auto menu = presetfixture::makeMenu (folders);

    // Before any load there is nothing to compare with, so the folders count as changed and
    // following them runs the first scan, including writing files.xml.
    EXPECT_TRUE (menu->presetFoldersChanged());
    EXPECT_TRUE (menu->followPresetFolders());
    EXPECT_EQ (childNames (menu->getCategoryTree (Menu::user)), juce::StringArray ("Mine.preset"));
    EXPECT_TRUE (folders.applicationFolder().getChildFile ("files.xml").existsAsFile());
}

TEST (PresetTreeTest, categoryLookUpsGiveAnInvalidTreeWhereThereIsNothing)
{
    TestFolders folders;
    auto menu = presetfixture::makeMenu (folders);

    // No load has happened, so presetTree holds nothing and both lookups give invalid trees.
    EXPECT_FALSE (menu->getCategoryTree (Menu::user).isValid());
    EXPECT_FALSE (menu->getDefaultTree().isValid());

    juce::ValueTree userRoot ("presets");
    // A hand-built tree: Factory has no presets child, Artists is absent, and User sits at index 1
    // rather than where a scan puts it, holding userRoot.
    menu->presetTree = juce::ValueTree ("Files");
    menu->presetTree.appendChild (juce::ValueTree ("Factory"), nullptr);
    menu->presetTree.appendChild (juce::ValueTree ("User"), nullptr);
    menu->presetTree.getChild (1).appendChild (userRoot, nullptr);

    // A category with no child counts as nothing, the same as a missing one.
    EXPECT_FALSE (menu->getCategoryTree (Menu::factory).isValid());
    EXPECT_FALSE (menu->getCategoryTree (Menu::artists).isValid());
    // Found even at index 1, and it is the very node appended above, not a copy.
    EXPECT_EQ (menu->getCategoryTree (Menu::user), userRoot);
    // Without a factory presets node there is no default.
    EXPECT_FALSE (menu->getDefaultTree().isValid());
}

TEST (PresetTreeTest, comparatorComparesNamesOnly)
{
    // comparator is expected to order by the name property alone; the node type plays no part, so
    // a folder and a preset are ranked only by their names.
    const comparator order;
    const auto named = [] (const char* type, const char* name)
    {
        juce::ValueTree node (type);
        if (name != nullptr)
            node.setProperty ("name", name, nullptr);
        return node;
    };

    struct Row { juce::ValueTree first, second; int expectedSign; };
    // A folder named Bass sorts before Bass.preset, which sorts before Bass 2; numbers compare by
    // value, so 10 follows 2; spaces and letter case are ignored; a node without a name sorts
    // before a named one.
    const Row rows[] = {
        { named ("presets", "Bass"), named ("preset", "Bass.preset"), -1 },
        { named ("preset", "Bass.preset"), named ("presets", "Bass 2"), -1 },
        { named ("preset", "Lead 10.preset"), named ("preset", "Lead 2.preset"), 1 },
        { named ("preset", "A B.preset"), named ("preset", "AB.preset"), 0 },
        { named ("preset", "pad.preset"), named ("preset", "PAD.preset"), 0 },
        { named ("preset", nullptr), named ("preset", "A.preset"), -1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.first["name"].toString() + " vs " + row.second["name"].toString());
        const auto result = order.compareElements (row.first, row.second);
        // Reduces the result to its sign, e.g. a result of 7 gives 1 - 0 = 1, so only the
        // direction is compared.
        EXPECT_EQ ((result > 0) - (result < 0), row.expectedSign);
    }
}
