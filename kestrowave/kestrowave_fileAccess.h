#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>

/** The preset library's own access to folders and files. Everything in a preset folder comes
    from outside: names need not be UTF-8, a "file" may be a FIFO, a device or a link to one,
    and a folder may contain links back into itself. JUCE trusts names to be UTF-8 and reads
    whatever it opens to the end, so the library lists folders and reads files through here. */
namespace kestrowave::fileaccess
{
/** True when the bytes are UTF-8 as the standard defines it: no overlong forms, no surrogates,
    nothing above U+10FFFF. JUCE's decoder trusts its input, so nothing else may reach it. */
bool isValidUTF8 (const char* bytes, size_t numBytes) noexcept;

/** The next entry of a folder stream (readdir) whose name is UTF-8; entries with other names
    are passed over. JUCE's own listings read folders through this on Linux. */
dirent* readListableEntry (DIR* folder);

/** The whole content of a regular file (symbolic links followed) of at most maxBytes. Nothing
    when the path names anything else (devices are never opened, a FIFO never waited on), when
    the file is larger, cannot be read, or does not give exactly its size in bytes. */
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, size_t maxBytes);

/** True when nothing at all stands at the path, not even a symbolic link that leads nowhere. */
bool nothingAt (const juce::File& path);

/** True when a folder itself (not a symbolic link to one) stands at the path and holds entries,
    or cannot be read: no file can take its place. */
bool filledFolderAt (const juce::File& path);

/** A folder held open for listing: the folder that is listed is the folder that was identified. */
class OpenFolder
{
public:
    /** Device and inode: one real folder, however many paths lead to it. */
    using Identity = std::pair<std::uint64_t, std::uint64_t>;

    /** What a listing of the folder depends on: which folder it is, and when an entry last came,
        went or was renamed in it (its modification time, in nanoseconds). */
    struct Stamp
    {
        Identity identity {};
        std::int64_t modified = 0;

        bool operator== (const Stamp& other) const noexcept
        {
            return identity == other.identity && modified == other.modified;
        }

        bool operator!= (const Stamp& other) const noexcept { return ! operator== (other); }
    };

    struct Entry
    {
        juce::String name;     // the bytes on disk, known to be UTF-8
        bool isFolder = false; // after following a symbolic link
        Identity identity {};  // of the folder it leads to, for a folder
    };

    /** Whether an entry that is no folder is wanted, told by its name's bytes alone. */
    using NameTest = bool (*) (const char* name, size_t length);

    /** What listings may still spend; each takes from it, so one budget bounds a whole walk.
        Looking at an entry (following its links) costs far more than reading it, so an entry is
        looked at only when it may be listed, and looks that list nothing are bounded apart. */
    struct Budget
    {
        size_t entries = 0;        // entries read, whatever they turn out to be
        size_t folders = 0;        // folders still to be found; once none, none is looked for
        size_t fruitlessLooks = 0; // looks that list nothing; once none, only an entry with a
                                   // wanted name is looked at (unless a folder, it is a file)
    };

    /** Opens the folder at the path (links followed); isOpen() tells whether it worked. */
    static OpenFolder open (const juce::File& folder);

    OpenFolder() = default;
    OpenFolder (OpenFolder&& other) noexcept;
    OpenFolder& operator= (OpenFolder&& other) noexcept;
    ~OpenFolder();

    bool isOpen() const noexcept { return stream != nullptr; }
    Identity identity() const noexcept { return folderStamp.identity; }
    /** The folder's stamp as it was opened, before any entry was read. */
    Stamp stamp() const noexcept { return folderStamp; }

    /** The folder's entries that are folders (links followed) or wanted files, in the order the
        system gives them; never ".", "..", names made only of dots, or names that are not UTF-8
        (they could neither be shown nor saved by name). The folder is read once: a second call
        goes on where the first stopped. */
    std::vector<Entry> list (Budget& budget, NameTest wanted);

private:
    OpenFolder (void* streamToOwn, Stamp stamp) noexcept;

    void* stream = nullptr; // the system's directory stream
    Stamp folderStamp;

    JUCE_DECLARE_NON_COPYABLE (OpenFolder)
};

/** Device and inode of whatever stands at the path itself (a symbolic link is not followed);
    nothing when nothing stands there. */
std::optional<OpenFolder::Identity> identityAt (const juce::File& path);

/** The stamp of the folder the path leads to (links followed); nothing when no folder is there. */
std::optional<OpenFolder::Stamp> folderStampAt (const juce::File& path);

/** Writes the bytes into a hidden temporary file beside the target and, once they are all on
    disk, renames it onto the target: a link standing at the target is replaced, never followed,
    and a failed write leaves the target and its folder as they were. The temporary file's name
    is short whatever the target's, so every name the folder takes can be written. Missing parent
    folders are made. Fails with the system's reason when the target does not now hold the bytes. */
juce::Result replaceFileWith (const juce::File& target, const juce::MemoryBlock& bytes);
} // namespace kestrowave::fileaccess
