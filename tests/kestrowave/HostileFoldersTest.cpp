// Preset folders as a user can really have them: names that are not UTF-8, FIFOs and devices
// where files belong, huge or hostile "files.xml", dangling links, links that lead into each
// other or to "/", very deep and very wide folders. Every layout is built for real in the test's
// temporary folders and a real processor is created over it.

#include "PresetFixture.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if JUCE_LINUX
 #include <sys/fsuid.h>
#endif

using kestrowave::Menu;

namespace
{
//==============================================================================
// Paths as bytes: names here need not be UTF-8, so they never go through juce::String.

std::string bytesOf (const juce::File& file)
{
    // Yields the JUCE path as UTF-8 bytes; odd names are appended to it afterwards as raw bytes by
    // Fixture::join, so they never pass through juce::String.
    return file.getFullPathName().toStdString();
}

// Creates or truncates the file at a byte path with mode 0644 and writes the content in one write
// call. A failure is recorded with ADD_FAILURE, which does not abort, so the layout build carries
// on.
void writeFile (const std::string& path, const std::string& content)
{
    const int descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (descriptor < 0)
    {
        ADD_FAILURE() << "cannot create " << path << ": " << std::strerror (errno);
        return;
    }

    // Any count other than the full size is reported, and the descriptor is closed in either case.
    if (::write (descriptor, content.data(), content.size()) != static_cast<ssize_t> (content.size()))
        ADD_FAILURE() << "cannot write " << path;

    ::close (descriptor);
}

// Overload for state blobs: copies exactly getSize() bytes into a std::string, so zero bytes
// inside the block are kept.
void writeFile (const std::string& path, const juce::MemoryBlock& content)
{
    writeFile (path, std::string (static_cast<const char*> (content.getData()), content.getSize()));
}

void makeFolder (const std::string& path)
{
    // An existing folder counts as success, so a layout may name a folder that
    // presetfixture::layOut has already made.
    if (::mkdir (path.c_str(), 0755) != 0 && errno != EEXIST)
        ADD_FAILURE() << "cannot create folder " << path << ": " << std::strerror (errno);
}

void makeLink (const std::string& target, const std::string& link)
{
    // The target is stored as given, so a relative target such as "../F2" resolves against the
    // folder holding the link.
    if (::symlink (target.c_str(), link.c_str()) != 0)
        ADD_FAILURE() << "cannot link " << link << ": " << std::strerror (errno);
}

void makeFifo (const std::string& path)
{
    // Opening a FIFO for reading blocks until a writer appears, which is what makes one hostile
    // where a preset or list file is expected.
    if (::mkfifo (path.c_str(), 0644) != 0)
        ADD_FAILURE() << "cannot make FIFO " << path << ": " << std::strerror (errno);
}

/** A file of that size that takes no room on disk: a hole. */
void makeSparseFile (const std::string& path, const std::string& start, off_t size)
{
    // The leading bytes are written first so the file begins like real content; truncate then
    // extends it with zeros, e.g. "Parameters" grown to 3 << 30 = 3,221,225,472 bytes.
    writeFile (path, start);

    if (::truncate (path.c_str(), size) != 0)
        ADD_FAILURE() << "cannot grow " << path << ": " << std::strerror (errno);
}

/** Deep trees need a descriptor per level, in the fixture's own walks. */
void allowOpenDescriptors (rlim_t wanted)
{
    rlimit limit {};

    // Only the soft limit is raised, and only when it is below wanted; if getrlimit fails nothing
    // changes.
    if (::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted)
    {
        // With a finite hard limit the soft limit is capped at it, e.g. wanted 4096 and hard limit
        // 1024 gives 1024; the result of setrlimit is not checked.
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min (wanted, limit.rlim_max);
        ::setrlimit (RLIMIT_NOFILE, &limit);
    }
}

// Lists the names in an open folder without giving up the caller's descriptor, because fdopendir
// takes ownership of what it is given and closedir closes it.
std::vector<std::string> namesIn (int folder)
{
    std::vector<std::string> names;
    // The duplicate shares its read position with folder, hence the rewinddir before reading.
    const int listing = ::dup (folder);

    // If fdopendir fails, the duplicate is closed by hand in the else branch and the list comes
    // back empty.
    if (auto* stream = ::fdopendir (listing))
    {
        ::rewinddir (stream);

        // "." and ".." are dropped so the recursive walks never climb back up or revisit the same
        // folder.
        while (const auto* entry = ::readdir (stream))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);

        ::closedir (stream);
    }
    else
    {
        ::close (listing);
    }

    return names;
}

//==============================================================================
/** Everything below a folder as it stands on disk, links not followed: each entry's kind; for a
    regular file its inode and its bytes (or its size and time when large), for a link its
    target. Any file written, replaced or created shows as a difference. */
using Snapshot = std::map<std::string, std::string>;

// Turns one non-folder entry into a text that differs whenever the entry is changed: links by
// target, special files by type bits, regular files by inode and size plus either their bytes or
// their modification time.
std::string describeEntry (int folder, const std::string& name, const struct stat& info)
{
    if (S_ISLNK (info.st_mode))
    {
        // readlinkat does not terminate the target, so the returned length decides how much is
        // kept; a failing call (-1) is clamped to 0, leaving just "link to ".
        std::string target (4096, '\0');
        const auto length = ::readlinkat (folder, name.c_str(), target.data(), target.size());
        return "link to " + target.substr (0, static_cast<size_t> (std::max<ssize_t> (0, length)));
    }

    // FIFOs, devices and sockets are described by type only and never opened, so taking a snapshot
    // cannot block on a FIFO.
    if (! S_ISREG (info.st_mode))
        return "special " + std::to_string (info.st_mode & S_IFMT);

    // The inode is in the text, so replacing a file with a new one holding the same bytes still
    // shows up as a change.
    auto description = "file " + std::to_string (info.st_ino) + " of " + std::to_string (info.st_size);

    // Above 64 KiB the bytes are not read and the modification time to the nanosecond stands in
    // for them; the 3 GiB sparse default and the 200 MB list are described this way.
    if (info.st_size > 65536)
        return description + " at " + std::to_string (info.st_mtim.tv_sec) + "." + std::to_string (info.st_mtim.tv_nsec);

    // Empty files need no read, as with the 100,000 empty presets.
    if (info.st_size == 0)
        return description;

    // O_NOFOLLOW and O_NONBLOCK keep the open from following a link or blocking on a FIFO should
    // the entry have changed since fstatat.
    const int file = ::openat (folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (file < 0)
        return description + " unreadable";

    std::string content (static_cast<size_t> (info.st_size), '\0');
    const auto got = ::read (file, content.data(), content.size());
    ::close (file);
    // A short or failed read keeps only what was got, clamped at zero bytes.
    return description + ": " + content.substr (0, static_cast<size_t> (std::max<ssize_t> (0, got)));
}

// Kept small: a deep tree is walked with one frame per level.
void addToSnapshot (int folder, const std::string& prefix, Snapshot& snapshot)
{
    // Each level of recursion keeps one more descriptor open, so the 2,000-deep tree needs the
    // raised descriptor limit.
    for (const auto& name : namesIn (folder))
    {
        // Keys start with "/" relative to the walked root, e.g. "/outside/sentinel.txt", the same
        // form as listFileKey.
        const auto path = prefix + "/" + name;
        struct stat info {};

        // Links are recorded, never followed, so the looping links and the link to "/" do not pull
        // other trees into the snapshot.
        if (::fstatat (folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        {
            // An entry that was listed but no longer exists when stat runs.
            snapshot[path] = "vanished";
        }
        else if (! S_ISDIR (info.st_mode))
        {
            snapshot[path] = describeEntry (folder, name, info);
        }
        else
        {
            snapshot[path] = "folder";
            // A folder that cannot be opened, such as one with mode 0, is still recorded as
            // "folder", only without its contents.
            const int sub = ::openat (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

            if (sub >= 0)
            {
                addToSnapshot (sub, path, snapshot);
                ::close (sub);
            }
        }
    }
}

Snapshot snapshotOf (const juce::File& root)
{
    Snapshot snapshot;
    // The root itself is opened by path; if that fails the snapshot is empty.
    const int folder = ::open (bytesOf (root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folder >= 0)
    {
        // An empty prefix makes every key begin with "/".
        addToSnapshot (folder, {}, snapshot);
        ::close (folder);
    }

    return snapshot;
}

/** Removes everything below a folder, however deep or strangely named (JUCE's own removal
    works by path and stops where paths get too long). */
void removeBelow (int folder)
{
    // Deletes depth first using names relative to folder descriptors, so neither total path length
    // nor the bytes of a name matter.
    for (const auto& name : namesIn (folder))
    {
        struct stat info {};

        // Under AT_SYMLINK_NOFOLLOW a link to a folder is not a folder, so it is unlinked as a
        // link and its target, even "/", is left alone.
        if (::fstatat (folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (info.st_mode))
        {
            ::fchmodat (folder, name.c_str(), 0700, 0);
            // The fchmodat to 0700 just before lets a folder locked with mode 0 be opened and
            // emptied.
            const int sub = ::openat (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

            if (sub >= 0)
            {
                // Children go first because only an empty folder can be removed by the unlinkat
                // with AT_REMOVEDIR; errors are ignored.
                removeBelow (sub);
                ::close (sub);
            }

            ::unlinkat (folder, name.c_str(), AT_REMOVEDIR);
        }
        else
        {
            ::unlinkat (folder, name.c_str(), 0);
        }
    }
}

void removeEverythingBelow (const juce::File& root)
{
    // The root folder itself is kept; only what lies below it is removed.
    const int folder = ::open (bytesOf (root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folder >= 0)
    {
        removeBelow (folder);
        ::close (folder);
    }
}

// Sets every folder below to 0777 so the processor can still create and replace entries such as
// files.xml after the thread drops to an ordinary file-system user; files keep their modes.
void makeWritableBelow (int folder)
{
    for (const auto& name : namesIn (folder))
    {
        struct stat info {};

        // Links to folders fail the S_ISDIR test here and are skipped.
        if (::fstatat (folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (info.st_mode))
        {
            ::fchmodat (folder, name.c_str(), 0777, 0);
            const int sub = ::openat (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

            if (sub >= 0)
            {
                makeWritableBelow (sub);
                ::close (sub);
            }
        }
    }
}

void makeEverythingWritable (const juce::File& root)
{
    const int folder = ::open (bytesOf (root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folder >= 0)
    {
        makeWritableBelow (folder);
        ::close (folder);
    }
}

//==============================================================================
/** While it lives, this thread's file access is that of an ordinary user. Permission bits stop
    no root process, and the tests run as root; Linux lets one thread take another file-system
    user, which drops the capability to override them. */
class ScopedOrdinaryFileAccess
{
public:
    ScopedOrdinaryFileAccess()
    {
       #if JUCE_LINUX
        // Only a root process is switched; the group is changed before the user.
        if (::geteuid() == 0)
        {
            ::setfsgid (nobody);
            ::setfsuid (nobody);
            changed = true;
            // setfsuid returns the previous id and changes nothing when given -1, so this reads
            // back the current id to confirm the switch took hold.
            permissionsApply = ::setfsuid (static_cast<uid_t> (-1)) == nobody;
            return;
        }
       #endif

        // Without the switch, permission bits apply only when the process is not root.
        permissionsApply = ::geteuid() != 0;
    }

    ~ScopedOrdinaryFileAccess()
    {
       #if JUCE_LINUX
        // Restores user and then group to 0, in the reverse order of the constructor, and only
        // when the constructor changed them.
        if (changed)
        {
            ::setfsuid (0);
            ::setfsgid (0);
        }
       #endif
    }

    // False means permission bits would be bypassed, so a test that relies on them must not run.
    bool permissionsApply = false;

private:
    static constexpr unsigned nobody = 65534;
    bool changed = false;
};

//==============================================================================
struct Fixture
{
    // A reference: the TestFolders must outlive the Fixture, as both are locals in
    // expectLayoutIsHandled.
    const TestFolders& folders;
    // Lies under the same root as the preset folders but is none of them, so anything written
    // there also shows in the snapshot.
    juce::File outside;

    // Called with no argument, these give the folder's own path.
    std::string factory (const std::string& relative = {}) const { return join (folders.factoryFolder(), relative); }
    std::string user (const std::string& relative = {}) const { return join (folders.userPresetFolder(), relative); }
    std::string listFile() const { return join (folders.applicationFolder(), "files.xml"); }
    std::string elsewhere (const std::string& relative) const { return join (outside, relative); }

    static std::string join (const juce::File& folder, const std::string& relative)
    {
        // An empty relative gives the folder path without a trailing slash; otherwise the raw
        // bytes are appended as they are.
        return relative.empty() ? bytesOf (folder) : bytesOf (folder) + "/" + relative;
    }
};

// One row: how to build a hostile layout on top of the ordinary presets, and what the processor
// must show afterwards.
struct Layout
{
    const char* name;
    std::function<void (const Fixture&)> build;
    // "Category/relative/path" of entries that must be listed besides the ordinary presets.
    std::vector<std::string> alsoListed = {};
    // When false, the processor must keep the untouched parameter values, leave stateRestored
    // false and set no "path".
    bool defaultApplied = true;
    // Tag the root of files.xml must have once the processor exists; rows whose own "<Library>"
    // list is expected to stay set "Library".
    const char* listType = "Files";
    // Row-specific checks after the processor exists.
    std::function<void (const Fixture&, PluginAudioProcessor&)> check = nullptr;
    // When true, the tree is made writable and the processor is built under
    // ScopedOrdinaryFileAccess.
    bool asOrdinaryUser = false;
};

// Laid out before every layout; each must stay listed whatever the layout adds.
const std::vector<std::string> ordinaryPresets {
    "Factory/Default.preset", "Factory/Bass/Deep.preset", "Artists/Guest.preset", "User/Mine.preset", "User/Sub/Keep.preset",
};

// Splits at the first slash: "User/Sub/Keep.preset" gives category "User" and relative
// "Sub/Keep.preset", looked up in that category's tree. Any category other than Factory and
// Artists maps to the user tree.
juce::ValueTree listedNode (Menu& menu, const std::string& categoryAndPath)
{
    const auto text = juce::String::fromUTF8 (categoryAndPath.data(), static_cast<int> (categoryAndPath.size()));
    const auto category = text.upToFirstOccurrenceOf ("/", false, false);
    const auto relative = text.fromFirstOccurrenceOf ("/", false, false);
    const auto root = menu.getCategoryTree (category == "Factory" ? Menu::factory : category == "Artists" ? Menu::artists : Menu::user);
    return presetfixture::nodeAt (root, relative);
}

juce::File categoryFolder (const TestFolders& folders, const std::string& categoryAndPath)
{
    // The same split done on raw bytes, giving the folder the entry's "path" must start with.
    const auto category = categoryAndPath.substr (0, categoryAndPath.find ('/'));
    return category == "Factory" ? folders.factoryFolder() : category == "Artists" ? folders.artistsFolder() : folders.userPresetFolder();
}

juce::StringArray userEntryNames (Menu& menu)
{
    auto names = presetfixture::childNames (menu.getCategoryTree (Menu::user));
    // Case-sensitive sort, so comparisons do not depend on the order the menu lists entries in.
    names.sort (false);
    return names;
}

juce::String fromBytes (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}

//==============================================================================
class HostileFoldersTest : public testing::Test
{
protected:
    void expectLayoutIsHandled (const Layout& layout);

    // State of a processor nobody changed, expected whenever the default preset must not be
    // applied.
    const juce::MemoryBlock untouched = presetfixture::untouchedStateBytes();
    // Two parameters with values of their own, so applying the default shows in both GAIN_BOTTOM
    // and DISTOR_TOP.
    const juce::MemoryBlock defaultBytes = presetfixture::stateBytes ({ { "GAIN_BOTTOM", -12.5f }, { "DISTOR_TOP", 63.0f } });
    const juce::MemoryBlock otherBytes = presetfixture::stateBytes ({ { "GAIN_BOTTOM", 20.0f } });
};

// Runs one layout from scratch: fresh folders, the ordinary presets, the layout's changes, a
// snapshot, the processor, then the listing, default state, files.xml, the row's own check and a
// second snapshot compared with the first.
void HostileFoldersTest::expectLayoutIsHandled (const Layout& layout)
{
    SCOPED_TRACE (layout.name);
    // New temporary folders on each call, so no layout sees another's leftovers.
    TestFolders folders;

    // Whatever fails, the deep and unreadable trees go too (JUCE's removal stops at them).
    struct Removal
    {
        const TestFolders& folders;
        // Runs on every way out, including failed ASSERTs and GTEST_SKIP, which return from this
        // function.
        ~Removal() { removeEverythingBelow (folders.root()); }
    } removal { folders };

    const Fixture fixture { folders, folders.root().getChildFile ("outside") };

    presetfixture::layOut (folders.factoryFolder(), { "Default.preset" }, defaultBytes);
    presetfixture::layOut (folders.factoryFolder(), { "Bass/Deep.preset" }, otherBytes);
    presetfixture::layOut (folders.artistsFolder(), { "Guest.preset" }, otherBytes);
    presetfixture::layOut (folders.userPresetFolder(), { "Mine.preset", "Sub/Keep.preset" }, otherBytes);
    // Content in the outside folder, so writing or replacing anything there is caught by the
    // snapshots.
    presetfixture::layOut (fixture.outside, { "sentinel.txt", "Inner/keep.preset" }, otherBytes);

    // An ordinary user must be able to write the list file, as on a real machine.
    if (layout.asOrdinaryUser)
        makeEverythingWritable (folders.root());

    // build runs after the folders were made writable, so anything it locks with chmod 0 stays
    // locked.
    layout.build (fixture);

    // The list file's key in snapshot form; it is dropped from both snapshots, as the processor
    // may write that file alone.
    const auto listFileKey = "/" + folders.applicationFolder().getRelativePathFrom (folders.root()).toStdString() + "/files.xml";
    // Taken after the layout is built and before the processor exists.
    auto before = snapshotOf (folders.root());
    before.erase (listFileKey);

    std::unique_ptr<PluginAudioProcessor> processor;

    if (layout.asOrdinaryUser)
    {
        // Only construction runs as the ordinary user; access is restored when this block ends,
        // before any check.
        const ScopedOrdinaryFileAccess access;

        // GTEST_SKIP returns from this function, so this layout's checks are skipped, while
        // Removal still empties the root.
        if (! access.permissionsApply)
            GTEST_SKIP() << "permission bits cannot be made to apply to this process";

        processor = std::make_unique<PluginAudioProcessor>();
    }
    else
    {
        processor = std::make_unique<PluginAudioProcessor>();
    }

    auto& menu = *processor->menu;

    // Every ordinary preset is listed beside the bad entries, with the path it has on disk.
    auto expectedListed = ordinaryPresets;
    // The row's extra entries are appended so they are checked the same way as the ordinary
    // presets.
    expectedListed.insert (expectedListed.end(), layout.alsoListed.begin(), layout.alsoListed.end());

    for (const auto& entry : expectedListed)
    {
        const auto node = listedNode (menu, entry);
        // Folders are only required to exist; preset nodes must also carry the right "path".
        EXPECT_TRUE (node.isValid()) << "not listed: " << entry;

        if (node.hasType ("preset"))
        {
            // Category folder plus the bytes after the first slash, e.g. "User/Sub/Keep.preset"
            // expects the user folder followed by "/Sub/Keep.preset".
            EXPECT_EQ (node["path"].toString(),
                       categoryFolder (folders, entry).getFullPathName() + "/" + fromBytes (entry.substr (entry.find ('/') + 1)));
        }
    }

    // The default preset is applied only when it is a readable regular file.
    const auto expectedValues = layout.defaultApplied ? defaultBytes : untouched;
    // false: the stream reads the block in place rather than copying it.
    juce::MemoryInputStream in (expectedValues, false);
    // The expected values are read from this tree's children by their "id" property.
    const auto expectedTree = juce::ValueTree::readFromStream (in);

    for (const auto* id : { "GAIN_BOTTOM", "DISTOR_TOP" })
        EXPECT_EQ (presetfixture::parameterValue (processor->parameterState, id),
                   static_cast<float> (expectedTree.getChildWithProperty ("id", id)["value"])) << id;

    EXPECT_EQ (menu.stateRestored.load(), layout.defaultApplied);
    EXPECT_EQ (processor->parameterState.state["path"].toString(),
               layout.defaultApplied ? folders.factoryFolder().getChildFile ("Default.preset").getFullPathName() : juce::String());
    // Whether or not the default was applied, the current preset is the default tree.
    EXPECT_EQ (menu.currentPreset, menu.getDefaultTree());

    // "files.xml" is now a regular file in the application folder holding the tree.
    struct stat listInfo {};
    // lstat rather than stat: a files.xml left as a link or FIFO fails the regular-file check,
    // because the processor must have replaced it.
    ASSERT_EQ (::lstat (fixture.listFile().c_str(), &listInfo), 0);
    EXPECT_TRUE (S_ISREG (listInfo.st_mode));
    const auto xml = juce::XmlDocument::parse (juce::File (fromBytes (fixture.listFile())).loadFileAsString());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), layout.listType);
    // The saved list must hold exactly the tree the menu shows.
    EXPECT_TRUE (juce::ValueTree::fromXml (*xml).isEquivalentTo (menu.presetTree));

    // Runs before the second snapshot, so anything the row's check writes counts as a change too.
    if (layout.check != nullptr)
        layout.check (fixture, *processor);

    // Nothing else was written, created or replaced: not a preset, not outside the preset folders.
    auto after = snapshotOf (folders.root());
    after.erase (listFileKey);

    // New or changed entries fail, with at most 100 characters of the description shown.
    for (const auto& [path, description] : after)
        if (before.count (path) == 0 || before.at (path) != description)
            ADD_FAILURE() << "changed: " << path << " is now " << description.substr (0, 100);

    // Entries that were there before and have gone.
    for (const auto& [path, description] : before)
        if (after.count (path) == 0)
            ADD_FAILURE() << "gone: " << path;
}
} // namespace

//==============================================================================
TEST_F (HostileFoldersTest, everyLayoutLoadsListsTheOrdinaryPresetsAndWritesOnlyTheListFile)
{
    // 248 + 7 bytes = 255, a name of the full length.
    const std::string longName = std::string (248, 'L') + ".preset";
    std::string accentedName;

    // 124 × 2 + 7 = 255 bytes of name.
    for (int i = 0; i < 124; ++i)
        accentedName += "\xc3\xa9";

    accentedName += ".preset";
    // A folder name of 255 bytes.
    const std::string longFolder (255, 'F');

    const Layout layouts[] = {
        { "names that are not UTF-8 beside names that are",
          [] (const Fixture& f)
          {
              // None of these names, nor the folder below, is in alsoListed or the expected user
              // entries, so all must be left out.
              for (const char* name : { "Bass 5\x80 deal.preset", "\xc0\xaf.preset", "\xe0\x80\xaf Overlong.preset",
                                        "\xed\xa0\x80 Surrogate.preset", "\xf4\x90\x80\x80 Beyond.preset", "Cut \xe2\x82.preset" })
                  writeFile (f.user (name), "not read");

              makeFolder (f.user ("Bad \xff"));
              writeFile (f.user ("Bad \xff/Inside.preset"), "not read");
              writeFile (f.factory ("Lead \x80.preset"), "not read");
              // These three names must be listed, each with its bytes kept in the "path".
              writeFile (f.user ("Caf\xc3\xa9.preset"), "state");
              writeFile (f.user ("\xf0\x9f\x8e\xb9 Keys.preset"), "state");
              writeFile (f.user ("Z\xc2\x80.preset"), "state");
          },
          { "User/Caf\xc3\xa9.preset", "User/\xf0\x9f\x8e\xb9 Keys.preset", "User/Z\xc2\x80.preset" },
          true, "Files",
          [] (const Fixture&, PluginAudioProcessor& p)
          {
              // Exactly these five user entries, with folders ending in "/", so every name left
              // out above is really absent.
              juce::StringArray expected { "Mine.preset", "Sub/", fromBytes ("Caf\xc3\xa9.preset"),
                                           fromBytes ("\xf0\x9f\x8e\xb9 Keys.preset"), fromBytes ("Z\xc2\x80.preset") };
              expected.sort (false);
              EXPECT_EQ (userEntryNames (*p.menu), expected);
              // The factory name with the bad byte must not appear; the order is Default.preset,
              // then Bass/.
              EXPECT_EQ (presetfixture::childNames (p.menu->getCategoryTree (Menu::factory)),
                         juce::StringArray ("Default.preset", "Bass/"));
          } },

        { "names with line breaks, markup characters and 255 bytes",
          [&] (const Fixture& f)
          {
              for (const auto& name : { std::string ("Line\nBreak.preset"), std::string ("Tab\tand \"quotes\" & <angles>.preset"),
                                        longName, accentedName })
                  writeFile (f.user (name), "state");

              makeFolder (f.user (longFolder));
              writeFile (f.user (longFolder + "/Inner.preset"), "state");
          },
          { "User/Line\nBreak.preset", "User/Tab\tand \"quotes\" & <angles>.preset", "User/" + longName, "User/" + accentedName,
            "User/" + longFolder + "/Inner.preset" } },

        { "the default preset links to a preset outside the folders",
          [&] (const Fixture& f)
          {
              ::unlink (f.factory ("Default.preset").c_str());
              // defaultApplied stays true: a default reached through a link to a regular file
              // outside is still applied.
              writeFile (f.elsewhere ("Real.preset"), defaultBytes);
              makeLink (f.elsewhere ("Real.preset"), f.factory ("Default.preset"));
          } },

        { "the default preset is a FIFO",
          [] (const Fixture& f)
          {
              ::unlink (f.factory ("Default.preset").c_str());
              // Row marked defaultApplied false: the FIFO must not be read as the default.
              makeFifo (f.factory ("Default.preset"));
          },
          {}, false },

        { "the default preset links to /dev/zero, a user preset to a FIFO",
          [] (const Fixture& f)
          {
              ::unlink (f.factory ("Default.preset").c_str());
              // The default leads to a device and the user preset to a FIFO outside; both are
              // listed, neither is applied.
              makeLink ("/dev/zero", f.factory ("Default.preset"));
              makeFifo (f.elsewhere ("pipe"));
              makeLink (f.elsewhere ("pipe"), f.user ("Piped.preset"));
          },
          { "User/Piped.preset" }, false, "Files",
          [] (const Fixture&, PluginAudioProcessor& p)
          {
              // Choosing them later reads nothing either.
              auto& menu = *p.menu;
              // Loading the FIFO preset and then the /dev/zero default must both leave
              // stateRestored false and no "path".
              menu.loadPreset (listedNode (menu, "User/Piped.preset"));
              menu.loadPreset (menu.getDefaultTree());
              EXPECT_FALSE (menu.stateRestored.load());
              EXPECT_FALSE (p.parameterState.state.hasProperty ("path"));
          } },

        { "the default preset is three gigabytes",
          [] (const Fixture& f)
          {
              ::unlink (f.factory ("Default.preset").c_str());
              // 3 << 30 bytes, a sparse file that takes no room on disk.
              makeSparseFile (f.factory ("Default.preset"), "Parameters", off_t (3) << 30);
          },
          {}, false },

        { "files.xml is a FIFO", [] (const Fixture& f) { makeFifo (f.listFile()); } },

        { "files.xml links to /dev/zero", [] (const Fixture& f) { makeLink ("/dev/zero", f.listFile()); } },

        { "files.xml of 200 MB whose text names another root",
          [] (const Fixture& f) { makeSparseFile (f.listFile(), "<Library/>", off_t (200) << 20); } },

        { "files.xml nested 100,000 deep",
          [] (const Fixture& f)
          {
              // 100,000 "<a>" tags follow and none is closed.
              std::string text = "<Library>";

              for (int i = 0; i < 100000; ++i)
                  text += "<a>";

              writeFile (f.listFile(), text);
          } },

        // A list that declares entities is refused as a whole.
        { "files.xml with an entity that refers to itself",
          [] (const Fixture& f) { writeFile (f.listFile(), "<!DOCTYPE Library [ <!ENTITY e \"&&&e;\"> ]><Library>&e;</Library>"); } },

        { "files.xml with external entities naming /dev/zero",
          [] (const Fixture& f)
          {
              // The default listType "Files" means a new list replaces this one.
              writeFile (f.listFile(), "<!DOCTYPE Library SYSTEM \"/dev/zero\" [<!ENTITY % p SYSTEM \"/dev/zero\"> %p;]>"
                                       "<Library>&e;</Library>");
          } },

        { "files.xml with an external document type naming /dev/zero",
          [] (const Fixture& f) { writeFile (f.listFile(), "<!DOCTYPE Library SYSTEM \"/dev/zero\"><Library>&e;</Library>"); },
          {}, true, "Library" },

        // JUCE's own reader goes round a loop for ever on this well-formed list.
        { "files.xml with a processing instruction before text",
          [] (const Fixture& f) { writeFile (f.listFile(), "<Library><?pi?>text</Library>"); },
          {}, true, "Library" },

        { "files.xml is a link that leads nowhere",
          [] (const Fixture& f) { makeLink (f.elsewhere ("made-by-link.xml"), f.listFile()); },
          {}, true, "Files",
          [] (const Fixture& f, PluginAudioProcessor&)
          {
              struct stat info {};
              // Nothing was created by writing through the dangling link.
              EXPECT_NE (::lstat (f.elsewhere ("made-by-link.xml").c_str(), &info), 0);
          } },

        { "files.xml links to a list outside",
          [] (const Fixture& f)
          {
              writeFile (f.elsewhere ("list.xml"), "<Library/>");
              // This row expects the list outside to stay the "<Library>" list.
              makeLink (f.elsewhere ("list.xml"), f.listFile());
          },
          {}, true, "Library" },

        { "ten user folders that each link to the other nine",
          [] (const Fixture& f)
          {
              // Ten folders F1 to F10, each with its own preset.
              for (int i = 1; i <= 10; ++i)
              {
                  makeFolder (f.user ("F" + std::to_string (i)));
                  writeFile (f.user ("F" + std::to_string (i) + "/P" + std::to_string (i) + ".preset"), "state");
              }

              // 10 × 9 = 90 links, "to Fj" inside each Fi, all relative.
              for (int i = 1; i <= 10; ++i)
                  for (int j = 1; j <= 10; ++j)
                      if (i != j)
                          makeLink ("../F" + std::to_string (j), f.user ("F" + std::to_string (i) + "/to F" + std::to_string (j)));
          },
          { "User/F1/P1.preset", "User/F2/P2.preset", "User/F3/P3.preset", "User/F4/P4.preset", "User/F5/P5.preset",
            "User/F6/P6.preset", "User/F7/P7.preset", "User/F8/P8.preset", "User/F9/P9.preset", "User/F10/P10.preset",
            "User/F1/to F2/P2.preset", "User/F10/to F1/P1.preset" },
          true, "Files",
          [] (const Fixture&, PluginAudioProcessor& p)
          {
              // A link back into a folder on the way is left out.
              EXPECT_FALSE (listedNode (*p.menu, "User/F1/to F2/to F1").isValid());
          } },

        { "a user folder links to /",
          [] (const Fixture& f) { makeLink ("/", f.user ("Everything")); },
          { "User/Everything" } },

        { "folders nested 2,000 deep",
          [] (const Fixture& f)
          {
              // Raised before the walk that creates 2,000 levels, for the snapshot and listing
              // walks that follow.
              allowOpenDescriptors (4096);
              int folder = ::open (f.user().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

              // Each new level is opened before its parent is closed, so one descriptor is held at
              // a time; the loop stops early if an open fails.
              for (int level = 1; level <= 2000 && folder >= 0; ++level)
              {
                  ::mkdirat (folder, "d", 0755);
                  const int sub = ::openat (folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                  ::close (folder);
                  folder = sub;

                  // Presets at depths 10, 40 and 2000; only the first two are in alsoListed, so
                  // the deepest is not required to be listed.
                  if (level == 10 || level == 40 || level == 2000)
                  {
                      const auto name = "Level " + std::to_string (level) + ".preset";
                      ::close (::openat (folder, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                  }
              }

              ::close (folder);
          },
          { "User/d/d/d/d/d/d/d/d/d/d/Level 10.preset",
            "User/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/Level 40.preset" } },

        { "unreadable folders and files, files.xml among them",
          [] (const Fixture& f)
          {
              makeFolder (f.user ("Locked"));
              writeFile (f.user ("Locked/Hidden.preset"), "state");
              writeFile (f.user ("Sealed.preset"), "state");
              // This row runs as the ordinary user, so these chmod 0 calls really lock the folder,
              // the preset and the list.
              writeFile (f.listFile(), "<Library/>");
              ::chmod (f.user ("Locked").c_str(), 0);
              ::chmod (f.user ("Sealed.preset").c_str(), 0);
              ::chmod (f.listFile().c_str(), 0);
          },
          { "User/Locked", "User/Sealed.preset" }, true, "Files",
          [] (const Fixture&, PluginAudioProcessor& p)
          {
              // The locked folder is listed but shows no children.
              EXPECT_EQ (listedNode (*p.menu, "User/Locked").getNumChildren(), 0);

              const ScopedOrdinaryFileAccess access;
              p.menu->loadPreset (listedNode (*p.menu, "User/Sealed.preset"));
              // Loading the sealed preset must leave "path" equal to the default preset's file.
              EXPECT_EQ (p.parameterState.state["path"].toString(), p.menu->getPresetFile (p.menu->getDefaultTree()).getFullPathName());
          },
          true },
    };

    for (const auto& layout : layouts)
        expectLayoutIsHandled (layout);
}

TEST_F (HostileFoldersTest, aHundredThousandPresetsInOneFolderAreAllListedInNaturalOrder)
{
    // One folder holding 100,000 presets.
    constexpr int count = 100000;
    juce::StringArray expected;

    // Expected in numeric order: "Preset 2" before "Preset 10".
    for (int i = 1; i <= count; ++i)
        expected.add ("Preset " + juce::String (i) + ".preset");

    const Layout layout {
        "100,000 presets in one folder",
        [&] (const Fixture& f)
        {
            makeFolder (f.user ("Many"));
            // The folder descriptor lets every file be created by name alone.
            const int folder = ::open (f.user ("Many").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

            // Empty files, created in reverse so that the order on disk is no help.
            for (int i = count; i >= 1; --i)
                ::close (::openat (folder, ("Preset " + std::to_string (i) + ".preset").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));

            ::close (folder);
        },
        { "User/Many/Preset 1.preset", "User/Many/Preset 100000.preset" },
        true, "Files",
        [&] (const Fixture&, PluginAudioProcessor& p)
        {
            // The whole list of names must match, in the same order.
            EXPECT_TRUE (presetfixture::childNames (listedNode (*p.menu, "User/Many")) == expected);
        }
    };

    expectLayoutIsHandled (layout);
}
