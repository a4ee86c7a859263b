#include "kestrowave_fileAccess.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrowave::fileaccess
{
bool isValidUTF8 (const char* bytes, size_t numBytes) noexcept
{
    const auto* data = reinterpret_cast<const unsigned char*> (bytes);
    size_t i = 0;

    const auto continuation = [&] (size_t at, unsigned char low = 0x80, unsigned char high = 0xbf)
    {
        return at < numBytes && data[at] >= low && data[at] <= high;
    };

    while (i < numBytes)
    {
        const auto lead = data[i];

        if (lead < 0x80)
        {
            i += 1;
        }
        else if (lead >= 0xc2 && lead <= 0xdf)
        {
            if (! continuation (i + 1))
                return false;

            i += 2;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            // E0 needs A0..BF (no overlong forms), ED needs 80..9F (no surrogates).
            const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
            const unsigned char high = lead == 0xed ? 0x9f : 0xbf;

            if (! continuation (i + 1, low, high) || ! continuation (i + 2))
                return false;

            i += 3;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            // F0 needs 90..BF (no overlong forms), F4 needs 80..8F (nothing above U+10FFFF).
            const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;

            if (! continuation (i + 1, low, high) || ! continuation (i + 2) || ! continuation (i + 3))
                return false;

            i += 4;
        }
        else
        {
            // A lone continuation byte, C0 and C1 (always overlong) and F5..FF.
            return false;
        }
    }

    return true;
}

dirent* readListableEntry (DIR* folder)
{
    for (;;)
    {
        auto* entry = ::readdir (folder);

        if (entry == nullptr || isValidUTF8 (entry->d_name, std::strlen (entry->d_name)))
            return entry;
    }
}

std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, size_t maxBytes)
{
    const auto isSmallRegularFile = [maxBytes] (const struct stat& info)
    {
        return S_ISREG (info.st_mode) && info.st_size >= 0 && static_cast<std::uint64_t> (info.st_size) <= maxBytes;
    };

    const auto fullPath = file.getFullPathName();
    const auto* path = fullPath.toRawUTF8();
    struct stat info {};

    // Looked at before opening: opening a device can have effects of its own.
    if (::stat (path, &info) != 0 || ! isSmallRegularFile (info))
        return std::nullopt;

    // O_NONBLOCK: if a FIFO took the file's place since, opening it does not wait for a writer.
    const int descriptor = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (descriptor < 0)
        return std::nullopt;

    std::optional<juce::MemoryBlock> result;

    if (::fstat (descriptor, &info) == 0 && isSmallRegularFile (info))
    {
        const auto size = static_cast<size_t> (info.st_size);

        // One spare byte shows a file that grew while it was read.
        juce::MemoryBlock bytes (size + 1);
        size_t count = 0;
        bool failed = false;

        while (count < bytes.getSize())
        {
            const auto got = ::read (descriptor, static_cast<char*> (bytes.getData()) + count, bytes.getSize() - count);

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                failed = true;

            if (got <= 0)
                break;

            count += static_cast<size_t> (got);
        }

        if (! failed && count == size)
        {
            bytes.setSize (size);
            result = std::move (bytes);
        }
    }

    ::close (descriptor);
    return result;
}

bool nothingAt (const juce::File& path)
{
    struct stat info {};
    return ::lstat (path.getFullPathName().toRawUTF8(), &info) != 0 && errno == ENOENT;
}

namespace
{
std::int64_t nanosecondsOf (const struct timespec& time) noexcept
{
    return static_cast<std::int64_t> (time.tv_sec) * 1000000000 + static_cast<std::int64_t> (time.tv_nsec);
}

OpenFolder::Stamp stampOf (const struct stat& info) noexcept
{
   #if defined (__APPLE__)
    const auto& modified = info.st_mtimespec;
   #else
    const auto& modified = info.st_mtim;
   #endif

    return { { static_cast<std::uint64_t> (info.st_dev), static_cast<std::uint64_t> (info.st_ino) }, nanosecondsOf (modified) };
}
} // namespace

std::optional<OpenFolder::Stamp> folderStampAt (const juce::File& path)
{
    struct stat info {};

    if (::stat (path.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return std::nullopt;

    return stampOf (info);
}

std::optional<OpenFolder::Identity> identityAt (const juce::File& path)
{
    struct stat info {};

    if (::lstat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;

    return OpenFolder::Identity { static_cast<std::uint64_t> (info.st_dev), static_cast<std::uint64_t> (info.st_ino) };
}

namespace
{
juce::Result failureOf (int error)
{
    return juce::Result::fail (std::strerror (error));
}

/** Creates a new, empty file with a short hidden name in the folder, readable as the user's
    umask allows (mkstemp would make it private); its descriptor, or -1 with errno set. */
int createTemporaryFileIn (const juce::File& folder, juce::File& created)
{
    juce::Random random;

    // A name taken by another writer is simply tried again, a bounded number of times.
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        created = folder.getChildFile (".saving-" + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8));
        const int descriptor = ::open (created.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);

        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }

    errno = EEXIST;
    return -1;
}

/** Writes all the bytes, or fails with the reason; a write the system cuts short is continued. */
int writeAll (int descriptor, const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t written = 0;

    while (written < bytes.getSize())
    {
        const auto count = ::write (descriptor, data + written, bytes.getSize() - written);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return errno;

        // No progress and no error: the device takes nothing more.
        if (count == 0)
            return ENOSPC;

        written += static_cast<size_t> (count);
    }

    return 0;
}
} // namespace

juce::Result replaceFileWith (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory())
        if (const auto made = folder.createDirectory(); made.failed())
            return made;

    juce::File temporary;
    const int descriptor = createTemporaryFileIn (folder, temporary);

    if (descriptor < 0)
        return failureOf (errno);

    auto error = writeAll (descriptor, bytes);

    // Some file systems report a failed write only when the file is closed.
    if (::close (descriptor) != 0 && error == 0)
        error = errno;

    // rename() puts the file in place in one step and replaces a link itself; a name too long for
    // the folder fails here, with nothing left behind.
    if (error == 0 && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        error = errno;

    if (error != 0)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return failureOf (error);
    }

    return juce::Result::ok();
}

bool filledFolderAt (const juce::File& path)
{
    const auto* name = path.getFullPathName().toRawUTF8();
    struct stat info {};

    if (::lstat (name, &info) != 0 || ! S_ISDIR (info.st_mode))
        return false;

    auto* const stream = ::opendir (name);

    if (stream == nullptr)
        return true;

    bool filled = false;

    while (const auto* entry = ::readdir (stream))
    {
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
        {
            filled = true;
            break;
        }
    }

    ::closedir (stream);
    return filled;
}

//==============================================================================
namespace
{
constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

DIR* streamOf (void* stream) noexcept
{
    return static_cast<DIR*> (stream);
}

bool isOnlyDots (const char* name)
{
    // JUCE's own listing leaves these out too: ".", ".." and their longer kin.
    for (; *name != 0; ++name)
        if (*name != '.')
            return false;

    return true;
}

/** What the listing itself tells of an entry, before anyone looks at it. */
enum class Kind
{
    folder,
    notFolder, // a regular file, a device, a FIFO...
    unknown    // a symbolic link, or a file system that does not say
};

Kind kindOf (const dirent& entry)
{
   #if defined (DT_DIR) && defined (DT_LNK) && defined (DT_UNKNOWN)
    if (entry.d_type == DT_DIR)
        return Kind::folder;

    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return Kind::notFolder;
   #else
    juce::ignoreUnused (entry);
   #endif

    return Kind::unknown;
}

/** Whether the entry leads to a folder, links followed, and which one. */
bool leadsToFolder (int folderDescriptor, const char* name, OpenFolder::Identity& identity)
{
    struct stat info {};

    if (::fstatat (folderDescriptor, name, &info, 0) != 0 || ! S_ISDIR (info.st_mode))
        return false;

    identity = { static_cast<std::uint64_t> (info.st_dev), static_cast<std::uint64_t> (info.st_ino) };
    return true;
}
} // namespace

OpenFolder::OpenFolder (void* streamToOwn, Stamp stamp) noexcept
    : stream (streamToOwn),
      folderStamp (stamp)
{
}

OpenFolder OpenFolder::open (const juce::File& folder)
{
    const int descriptor = ::open (folder.getFullPathName().toRawUTF8(), folderOpenFlags);

    if (descriptor < 0)
        return {};

    struct stat info {};

    if (::fstat (descriptor, &info) == 0 && S_ISDIR (info.st_mode))
    {
        // The stream takes the descriptor over: it is the one listed and the one looked from.
        if (auto* opened = ::fdopendir (descriptor))
            return { opened, stampOf (info) };
    }

    ::close (descriptor);
    return {};
}

OpenFolder::OpenFolder (OpenFolder&& other) noexcept
    : stream (std::exchange (other.stream, nullptr)),
      folderStamp (other.folderStamp)
{
}

OpenFolder& OpenFolder::operator= (OpenFolder&& other) noexcept
{
    if (this != &other)
    {
        if (stream != nullptr)
            ::closedir (streamOf (stream));

        stream = std::exchange (other.stream, nullptr);
        folderStamp = other.folderStamp;
    }

    return *this;
}

OpenFolder::~OpenFolder()
{
    if (stream != nullptr)
        ::closedir (streamOf (stream));
}

std::vector<OpenFolder::Entry> OpenFolder::list (Budget& budget, NameTest wanted)
{
    std::vector<Entry> entries;

    if (! isOpen())
        return entries;

    auto* const folder = streamOf (stream);
    const int descriptor = ::dirfd (folder);

    const auto add = [&entries] (const char* name, size_t length, bool isFolder, Identity identity)
    {
        entries.push_back ({ juce::String::fromUTF8 (name, static_cast<int> (length)), isFolder, identity });
    };

    while (budget.entries > 0)
    {
        const auto* entry = ::readdir (folder);

        if (entry == nullptr)
            break;

        --budget.entries;

        const auto* name = entry->d_name;
        const auto length = std::strlen (name);

        if (isOnlyDots (name) || ! isValidUTF8 (name, length))
            continue;

        const auto kind = kindOf (*entry);
        const bool isWanted = wanted (name, length);

        // Files are most entries, and the listing's word is enough for them.
        if (kind == Kind::notFolder)
        {
            if (isWanted)
                add (name, length, false, {});

            continue;
        }

        // A folder cannot be listed as a file, and a look that may find nothing to list must be
        // paid for. A wanted name is looked at whatever is left: unless it is a folder, it lists
        // as a file.
        if (kind == Kind::folder && budget.folders == 0)
            continue;

        if (! isWanted && (budget.folders == 0 || budget.fruitlessLooks == 0))
            continue;

        // A folder is looked at too: its device and inode are what stop loops, and at a mount
        // point the listing's inode is that of the folder underneath.
        Identity identity;

        if (leadsToFolder (descriptor, name, identity))
        {
            if (budget.folders > 0)
            {
                --budget.folders;
                add (name, length, true, identity);
                continue;
            }
        }
        else if (isWanted)
        {
            add (name, length, false, {});
            continue;
        }

        if (budget.fruitlessLooks > 0)
            --budget.fruitlessLooks;
    }

    return entries;
}
} // namespace kestrowave::fileaccess
