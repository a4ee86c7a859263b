#include "kestrowave_menu.h"

#include "kestrowave_fileAccess.h"
#include "kestrowave_presetList.h"

#include <algorithm>
#include <map>
#include <vector>

namespace
{
namespace ids
{
const juce::Identifier files ("Files");
const juce::Identifier factory ("Factory");
const juce::Identifier artists ("Artists");
const juce::Identifier user ("User");
const juce::Identifier presets ("presets");
const juce::Identifier preset ("preset");
const juce::Identifier name ("name");
const juce::Identifier path ("path");
} // namespace ids

const char* const presetListFileName = "files.xml";
const char* const placeholderName = "Unnamed.preset";

// A preset holds one parameter state of a few hundred bytes; a thousand times that is still
// read in a moment, while a device, a FIFO or a huge file is never read at all.
constexpr size_t maxPresetFileBytes = 4 * 1024 * 1024;

// About a quarter of a million presets with long paths, well past the most the scan lists; a
// longer list costs only its root's name, as a damaged one does.
constexpr size_t maxPresetListBytes = 64 * 1024 * 1024;

// Bounds on one folder scan, far beyond real libraries (a few levels, some thousands of
// presets) but small enough that any layout, a link to "/" included, is scanned in moments:
// sub-folder levels looked into, times one folder's entries are shown, nodes made, entries read.
constexpr int maxFolderDepth = 64;
constexpr int maxShowingsPerFolder = 16;
constexpr int maxNodesPerScan = 150000;
constexpr size_t maxEntriesPerScan = 250000;

// What presets do not pay for is bounded much tighter. Folders: each that a listing finds (a look
// at it, later an open and a listing) and each further node of a folder shown again; once they
// are spent, further sub-folders are left out, while the folders already found are still listed.
// Fruitless looks: following an entry's links only to find neither folder nor preset costs as
// much as finding one; once they are spent, only entries named as presets are looked at. Ten
// thousand of each is some hundred times the folders of a large library, and a few tenths of a
// second at most.
constexpr size_t maxFoldersPerScan = 10000;
constexpr size_t maxFruitlessLooksPerScan = 10000;

// Listing a folder costs as much as several presets, and far more on some system folders. A
// folder that holds presets pays for its listing with them; those that hold none (system folders,
// a version-control store, folders that cannot be read) are bounded on their own, at several
// times the three hundred or so of a library kept under version control. Once they are spent no
// folder is listed any more.
constexpr int maxFoldersWithoutPresetsPerScan = 1000;

// The coarsest clock a folder's times may come from (FAT keeps two seconds). A folder whose times
// lie this close to a scan may change again within the same tick and keep them, so such a scan
// is never taken as up to date.
constexpr juce::int64 folderClockResolutionMs = 2000;

/** A node outside the tree that carries a path of its own: a pending name, or a preset the
    folders no longer hold. */
bool standsForAFileOutsideTheTree (const juce::ValueTree& node)
{
    const auto& path = node[ids::path];
    return node.isValid() && ! node.getParent().isValid() && path.isString() && path.toString().startsWithChar ('/');
}

// Only U+0020 goes: "A B" and "AB" are the same entry to a reader of the menu.
juce::String sortKeyOf (const juce::String& name)
{
    return name.replace (" ", "");
}

int compareSortKeys (const juce::String& first, const juce::String& second)
{
    return first.compareNatural (second, false);
}

// The same test as File::hasFileExtension ("preset") on the entry's full path, made on the
// name's bytes before any string exists. No character but these ASCII ones lower-cases to them,
// so comparing bytes without case agrees with JUCE's comparison of characters.
bool hasPresetExtension (const char* name, size_t length)
{
    constexpr char extension[] = ".preset";
    constexpr size_t extensionLength = sizeof (extension) - 1;

    if (length < extensionLength)
        return false;

    const auto* end = name + length - extensionLength;

    for (size_t i = 0; i < extensionLength; ++i)
        if ((end[i] >= 'A' && end[i] <= 'Z' ? end[i] - 'A' + 'a' : end[i]) != extension[i])
            return false;

    return true;
}

/** One scan of a folder tree into folder and preset nodes, made to stay small whatever the
    layout. Each real folder (device and inode, however many links lead to it) is listed once and
    its entries are put into the tree at most maxShowingsPerFolder times, so two links to one
    folder both show it but links that lead into each other cannot multiply it. A link back into
    a folder the path already passes through is left out, as a loop. The tree is filled level by
    level, so when the bounds on entries, folders and nodes are reached it is the deepest levels
    of some vast tree that go, never the entries near the top. A folder the scan does not look
    into (unreadable, too deep, or shown often enough) is listed without entries. */
class FolderScan
{
public:
    using OpenFolder = kestrowave::fileaccess::OpenFolder;
    using ListedFolders = std::vector<std::pair<juce::File, std::optional<OpenFolder::Stamp>>>;

    /** listed, when given, receives each folder the scan opens, or tries to, with its stamp. */
    explicit FolderScan (ListedFolders* listedToUse = nullptr)
        : foldersListed (listedToUse)
    {
    }

    juce::ValueTree scan (const juce::File& directory)
    {
        auto root = makeFolderNode (directory.getFileName());
        auto folder = OpenFolder::open (directory);
        record (directory, folder);

        if (folder.isOpen())
        {
            listings.emplace (folder.identity(), listingOf (folder));
            places.push_back ({ root, juce::File::addTrailingSeparator (directory.getFullPathName()), folder.identity(), 0, -1 });

            // Filling a place appends the places of its sub-folders: one level after the other.
            for (size_t index = 0; index < places.size() && nodesLeft > 0; ++index)
                fill (index);
        }

        return root;
    }

private:
    using Identity = OpenFolder::Identity;

    struct Listing
    {
        std::vector<OpenFolder::Entry> entries; // folders and presets in `comparator` order
    };

    /** Where one folder stands in the tree: a folder node still to be filled. */
    struct Place
    {
        juce::ValueTree node;
        juce::String path; // with a trailing separator, as JUCE's own listing builds paths
        Identity identity;
        int depth;
        int parent; // index into places, -1 at the top
    };

    void record (const juce::File& path, const OpenFolder& folder)
    {
        if (foldersListed != nullptr)
            foldersListed->emplace_back (path, folder.isOpen() ? std::optional (folder.stamp()) : kestrowave::fileaccess::folderStampAt (path));
    }

    juce::ValueTree makeFolderNode (const juce::String& name)
    {
        --nodesLeft;
        juce::ValueTree node (ids::presets);
        node.setProperty (ids::name, name, nullptr);
        return node;
    }

    juce::ValueTree makePresetNode (const juce::String& name, const juce::String& path)
    {
        --nodesLeft;
        juce::ValueTree node (ids::preset);
        node.setProperty (ids::name, name, nullptr);
        node.setProperty (ids::path, path, nullptr);
        return node;
    }

    Listing listingOf (OpenFolder& folder)
    {
        struct Sorted
        {
            juce::String sortKey;
            OpenFolder::Entry* entry;
        };

        // Only folders and presets come back: nothing else is worth a string, let alone a look.
        auto listed = folder.list (budget, hasPresetExtension);
        std::vector<Sorted> sorted;
        sorted.reserve (listed.size());

        for (auto& entry : listed)
            sorted.push_back ({ sortKeyOf (entry.name), &entry });

        // The order `comparator` gives, with each key made once. Sorting before the nodes go into
        // the tree also spares ValueTree::sort, which moves children one by one (quadratic in the
        // width). Keys that compare equal fall back to the plain names, so ties come out the same
        // every time; a merge sort stays inside the range even if natural order is not a strict
        // weak order.
        std::stable_sort (sorted.begin(), sorted.end(), [] (const Sorted& a, const Sorted& b)
        {
            if (const auto order = compareSortKeys (a.sortKey, b.sortKey); order != 0)
                return order < 0;

            return a.entry->name < b.entry->name;
        });

        Listing listing;
        listing.entries.reserve (sorted.size());
        bool holdsPresets = false;

        for (const auto& item : sorted)
        {
            holdsPresets = holdsPresets || ! item.entry->isFolder;
            listing.entries.push_back (std::move (*item.entry));
        }

        if (! holdsPresets)
            --foldersWithoutPresetsLeft;

        return listing;
    }

    /** The folder's listing, read the first time the folder is filled. */
    const Listing* findListing (const Place& place)
    {
        if (const auto found = listings.find (place.identity); found != listings.end())
            return &found->second;

        if (foldersWithoutPresetsLeft <= 0)
            return nullptr;

        const auto path = juce::File::createFileWithoutCheckingPath (place.path);
        auto folder = OpenFolder::open (path);
        record (path, folder);

        // Not the folder that was there a moment ago: as good as unreadable.
        if (! folder.isOpen() || folder.identity() != place.identity)
        {
            --foldersWithoutPresetsLeft;
            return nullptr;
        }

        return &listings.emplace (place.identity, listingOf (folder)).first->second;
    }

    bool passesThrough (int placeIndex, const Identity& identity) const
    {
        for (auto index = placeIndex; index >= 0; index = places[static_cast<size_t> (index)].parent)
            if (places[static_cast<size_t> (index)].identity == identity)
                return true;

        return false;
    }

    void fill (size_t index)
    {
        // A copy: appending places below may move the vector.
        auto place = places[index];
        const auto showing = ++showings[place.identity];

        if (showing > maxShowingsPerFolder)
            return;

        const auto* listing = findListing (place);

        if (listing == nullptr)
            return;

        for (const auto& entry : listing->entries)
        {
            if (nodesLeft <= 0)
                break;

            if (! entry.isFolder)
            {
                place.node.appendChild (makePresetNode (entry.name, place.path + entry.name), nullptr);
                continue;
            }

            if (passesThrough (static_cast<int> (index), entry.identity))
                continue;

            // The listing paid for its folders once; each further showing pays for its own.
            if (showing > 1)
            {
                if (budget.folders == 0)
                    continue;

                --budget.folders;
            }

            auto child = makeFolderNode (entry.name);
            place.node.appendChild (child, nullptr);

            if (place.depth < maxFolderDepth)
                places.push_back ({ child, place.path + entry.name + "/", entry.identity, place.depth + 1, static_cast<int> (index) });
        }
    }

    ListedFolders* foldersListed;
    std::map<Identity, Listing> listings;
    std::map<Identity, int> showings;
    std::vector<Place> places;
    int nodesLeft = maxNodesPerScan;
    int foldersWithoutPresetsLeft = maxFoldersWithoutPresetsPerScan;
    OpenFolder::Budget budget { maxEntriesPerScan, maxFoldersPerScan, maxFruitlessLooksPerScan };
};
} // namespace

int comparator::compareElements (const juce::ValueTree& first, const juce::ValueTree& second) const
{
    return compareSortKeys (sortKeyOf (first[ids::name].toString()), sortKeyOf (second[ids::name].toString()));
}

namespace kestrowave
{
//==============================================================================
MenuAudioProcessor::MenuAudioProcessor (juce::String defaultPresetNameToUse,
                                        juce::String productCodeToUse,
                                        juce::AudioProcessorValueTreeState* processorStateToUse)
    : defaultPresetName (std::move (defaultPresetNameToUse)),
      productCode (std::move (productCodeToUse)),
      processorState (processorStateToUse)
{
}

MenuAudioProcessor::~MenuAudioProcessor() = default;

juce::File MenuAudioProcessor::getApplicationDirectory() { return {}; }
juce::File MenuAudioProcessor::getUserPresetDirectory() { return {}; }

//==============================================================================
Menu::Menu (juce::String productCodeToUse,
            juce::String defaultPresetNameToUse,
            juce::AudioProcessor* processorToUse,
            juce::File applicationDirectoryToUse,
            juce::File userPresetDirectoryToUse,
            juce::AudioProcessorValueTreeState* processorStateToUse)
    : productCode (std::move (productCodeToUse)),
      processor (processorToUse),
      applicationDirectory (std::move (applicationDirectoryToUse)),
      userPresetDirectory (std::move (userPresetDirectoryToUse)),
      defaultPresetName (std::move (defaultPresetNameToUse)),
      processorState (processorStateToUse)
{
}

juce::File Menu::getDirectory (DirectoryType type)
{
    juce::File folder;

    switch (type)
    {
        case applicationFolder:
            folder = applicationDirectory;
            break;

        case factoryFolder:
        case artistsFolder:
            if (! applicationDirectory.exists())
                applicationDirectory.createDirectory();

            folder = applicationDirectory.getChildFile ("Presets")
                         .getChildFile (type == factoryFolder ? "Factory" : "Artists");
            break;

        case userFolder:
            folder = userPresetDirectory;
            break;

        default:
            break;
    }

    // A file standing where the folder belongs is left alone; callers then simply find nothing.
    if (folder != juce::File() && ! folder.exists())
        folder.createDirectory();

    return folder;
}

//==============================================================================
void Menu::loadPresets()
{
    const auto listFile = getDirectory (applicationFolder).getChildFile (presetListFileName);

    if (listFile.existsAsFile())
    {
        // Only the root's type survives the fresh scan below, so an old list never hides a preset,
        // and the type is all that is read of it.
        if (const auto bytes = fileaccess::readRegularFile (listFile, maxPresetListBytes))
            if (const auto type = presetlist::readRootElementType (bytes->getData(), bytes->getSize()))
                presetTree = juce::ValueTree (juce::Identifier (*type));
    }
    else
    {
        savePresets();
    }

    if (! presetTree.isValid())
        presetTree = juce::ValueTree (ids::files);

    presetTree.copyPropertiesAndChildrenFrom (scanFolders(), nullptr);
    savePresets();
}

void Menu::savePresets()
{
    const auto listFile = getDirectory (applicationFolder).getChildFile (presetListFileName);

    if (! listFile.existsAsFile())
    {
        // File::create would follow a link that leads nowhere and make its target, outside the
        // application folder; the write below replaces such a link itself.
        if (fileaccess::nothingAt (listFile))
            listFile.create();

        if (! presetTree.isValid())
            presetTree = juce::ValueTree (ids::files);
    }

    // writeTo goes through a temporary file, so a failed write leaves the old list intact. Nothing
    // can replace a folder that holds entries, though: JUCE would retry that with sleeps for half
    // a second and fail all the same. Anything else in the way, a link included, is replaced.
    if (presetTree.isValid() && ! fileaccess::filledFolderAt (listFile))
        if (const auto xml = presetTree.createXml())
            xml->writeTo (listFile, juce::XmlElement::TextFormat());
}

juce::ValueTree Menu::scanFolders()
{
    ListedFolders listed;
    const auto scanStart = juce::Time::currentTimeMillis();
    auto fresh = scanCategories (&listed);
    const auto scanEnd = juce::Time::currentTimeMillis();

    const auto closeToTheScan = [scanStart, scanEnd] (std::int64_t nanoseconds)
    {
        const auto milliseconds = nanoseconds / 1000000;
        return milliseconds >= scanStart - folderClockResolutionMs && milliseconds <= scanEnd + folderClockResolutionMs;
    };

    lastScanTooRecent = std::any_of (listed.begin(), listed.end(), [&closeToTheScan] (const auto& folder)
    {
        return folder.second.has_value() && closeToTheScan (folder.second->modified);
    });
    listedFolders = std::move (listed);

    // The default preset comes first, matched exactly as getDefaultTree matches it.
    auto factoryRoot = fresh.getChildWithName (ids::factory).getChild (0);

    if (const auto defaultPreset = factoryRoot.getChildWithProperty (ids::name, defaultPresetName + ".preset"); defaultPreset.isValid())
    {
        factoryRoot.removeChild (defaultPreset, nullptr);
        factoryRoot.addChild (defaultPreset, 0, nullptr);
    }

    return fresh;
}

juce::ValueTree Menu::getCurrentDirectoriesValueTree()
{
    return scanCategories (nullptr);
}

juce::ValueTree Menu::scanCategories (ListedFolders* listed)
{
    juce::ValueTree root (ids::files);

    const std::pair<const juce::Identifier*, DirectoryType> categories[] = {
        { &ids::factory, factoryFolder },
        { &ids::artists, artistsFolder },
        { &ids::user, userFolder },
    };

    for (const auto& [type, folderType] : categories)
    {
        juce::ValueTree category (*type);
        category.appendChild (FolderScan (listed).scan (getDirectory (folderType)), nullptr);
        root.appendChild (category, nullptr);
    }

    return root;
}

juce::ValueTree Menu::getFileTreeFromDirectory (const juce::File& directory)
{
    return FolderScan().scan (directory);
}

juce::ValueTree Menu::getCategoryTree (Category category)
{
    const auto& type = category == user ? ids::user : category == artists ? ids::artists : ids::factory;
    return presetTree.getChildWithName (type).getChild (0);
}

juce::ValueTree Menu::getDefaultTree()
{
    // Matched exactly: "default.preset" or a Default.preset in a sub-folder is an ordinary preset.
    const juce::String defaultFileName = defaultPresetName + ".preset";

    for (const auto& child : getCategoryTree (factory))
        if (child[ids::name].toString() == defaultFileName)
            return child;

    return {};
}

bool Menu::presetFoldersChanged() const
{
    if (! presetTree.isValid() || lastScanTooRecent)
        return true;

    return std::any_of (listedFolders.begin(), listedFolders.end(), [] (const auto& folder)
    {
        return fileaccess::folderStampAt (folder.first) != folder.second;
    });
}

bool Menu::followPresetFolders()
{
    if (! presetFoldersChanged())
        return false;

    // Never scanned: the first scan is a whole start's.
    if (! presetTree.isValid())
    {
        loadPresets();
        return true;
    }

    const auto fresh = scanFolders();

    // Folders touched without a change to their entries keep the tree, and every node in it.
    const auto sameEntries = [this, &fresh]
    {
        if (fresh.getNumChildren() != presetTree.getNumChildren())
            return false;

        for (int i = 0; i < fresh.getNumChildren(); ++i)
            if (! fresh.getChild (i).isEquivalentTo (presetTree.getChild (i)))
                return false;

        return true;
    };

    if (sameEntries())
        return false;

    // The scan made every node anew; the current preset is known again by its file. A node
    // outside the tree is known only by a path of its own.
    const auto previous = currentPreset;
    const bool known = previous.isAChildOf (presetTree) || standsForAFileOutsideTheTree (previous);
    const auto file = known ? getPresetFile (previous) : juce::File();

    presetTree.copyPropertiesAndChildrenFrom (fresh, nullptr);
    savePresets();

    if (! known)
        return true;

    if (const auto found = findNodeOfFile (file); found.isValid() && found.getType() == previous.getType())
    {
        currentPreset = found;
        return true;
    }

    // The placeholder stands for no file: while the User folder is empty it stays its one entry.
    auto userRoot = getCategoryTree (user);

    if (previous[ids::name].toString() == placeholderName && ! previous.hasProperty (ids::path)
        && userRoot.isValid() && userRoot.getNumChildren() == 0)
    {
        if (auto oldParent = previous.getParent(); oldParent.isValid())
            oldParent.removeChild (previous, nullptr);

        userRoot.appendChild (previous, nullptr);
        return true;
    }

    // Gone from the folders: it stays current, as what is heard, and keeps its file's name and
    // place, so that previous and next go on from there.
    juce::ValueTree gone (previous.getType());
    gone.setProperty (ids::name, file.getFileName(), nullptr);
    gone.setProperty (ids::path, file.getFullPathName(), nullptr);
    currentPreset = gone;
    return true;
}

juce::ValueTree Menu::findNodeOfFile (const juce::File& file)
{
    const std::pair<Category, DirectoryType> categories[] = {
        { factory, factoryFolder },
        { artists, artistsFolder },
        { user, userFolder },
    };

    for (const auto& [category, folderType] : categories)
    {
        const auto folder = getDirectory (folderType);
        auto node = getCategoryTree (category);

        if (! node.isValid() || (file != folder && ! file.isAChildOf (folder)))
            continue;

        juce::StringArray names;

        for (auto step = file; step != folder; step = step.getParentDirectory())
            names.insert (0, step.getFileName());

        for (const auto& name : names)
            node = node.getChildWithProperty (ids::name, name);

        return node;
    }

    return {};
}

Menu::Place Menu::getPlace (const juce::ValueTree& node)
{
    if (const auto parent = node.getParent(); parent.isValid())
        return { parent, parent.indexOf (node), true };

    if (! standsForAFileOutsideTheTree (node))
        return {};

    const auto folder = findNodeOfFile (juce::File (node[ids::path].toString()).getParentDirectory());

    if (! folder.hasType (ids::presets))
        return {};

    // The entries stand in comparator order: it would come after those that sort before it.
    const comparator order;
    int index = 0;

    while (index < folder.getNumChildren() && order.compareElements (folder.getChild (index), node) < 0)
        ++index;

    return { folder, index, false };
}

//==============================================================================
juce::File Menu::getPresetFile (juce::ValueTree node)
{
    // A node outside the tree with a path of its own is a preset the folders no longer hold.
    if (standsForAFileOutsideTheTree (node))
        return juce::File (node[ids::path].toString());

    auto relative = "/" + node[ids::name].toString();

    for (auto parent = node.getParent(); parent.isValid() && parent.hasType (ids::presets); parent = parent.getParent())
        relative = "/" + parent[ids::name].toString() + relative;

    const auto category = getCategoryOfValueTree (node);
    const auto folderType = category == factory ? factoryFolder : category == artists ? artistsFolder : userFolder;
    const auto folder = getDirectory (folderType);

    // The climb ended with the root folder node, which names the category folder itself.
    relative = relative.fromFirstOccurrenceOf (folder.getFileNameWithoutExtension(), false, true);

    auto file = juce::File (folder.getFullPathName() + relative);

    // A folder is no preset: its node stands for the folder itself, points and all ("Keys.v2").
    if (node.hasType (ids::presets))
        return file;

    // A preset's name is kept whole, points and all ("Mix 2.0"); anything else that is no
    // preset has its extension replaced.
    if (! file.hasFileExtension ("preset"))
        file = node.hasType (ids::preset) ? juce::File (file.getFullPathName() + ".preset")
                                          : file.withFileExtension ("preset");

    return file;
}

Menu::Category Menu::getCategoryOfValueTree (juce::ValueTree node)
{
    if (standsForAFileOutsideTheTree (node))
    {
        const juce::File file (node[ids::path].toString());

        if (file.isAChildOf (getDirectory (factoryFolder)))
            return factory;

        if (file.isAChildOf (getDirectory (artistsFolder)))
            return artists;

        return user;
    }

    if (node.isAChildOf (getCategoryTree (factory)))
        return factory;

    if (node.isAChildOf (getCategoryTree (artists)))
        return artists;

    return user;
}

void Menu::loadPreset (const juce::ValueTree& node)
{
    currentPreset = node;
    pendingPreset = {};

    // A folder is no preset, even beside a file named like it.
    if (! currentPreset.hasType (ids::preset))
        return;

    const auto file = getPresetFile (currentPreset);

    if (file.existsAsFile())
        loadPresetFile (file);
}

void Menu::loadPresetFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    // Anything but a regular file of a sane size (a FIFO, a device, a huge file) is a file that
    // cannot be read. A file that changed while it was read, or a short read, is not a preset we
    // can trust either.
    const auto bytes = fileaccess::readRegularFile (file, maxPresetFileBytes);

    if (! bytes.has_value())
        return;

    if (processor == nullptr)
        return;

    auto* menuProcessor = dynamic_cast<MenuAudioProcessor*> (processor);

    if (menuProcessor == nullptr)
        return;

    // One step for a host that saves or restores the state on its own thread: it sees the state
    // before the load or the new state with its path, never one without the other.
    const juce::ScopedLock lock (menuProcessor->stateLock);

    processor->setStateInformation (bytes->getData(), static_cast<int> (bytes->getSize()));

    // Recorded even when the bytes were refused: the menu bar recognises the preset by it.
    menuProcessor->getProcessorState().state.setProperty (ids::path, file.getFullPathName(), nullptr);
}

void Menu::loadDefaultPreset()
{
    pendingPreset = {};

    if (const auto factoryRoot = getCategoryTree (factory); factoryRoot.isValid() && factoryRoot.getNumChildren() > 0)
    {
        if (const auto defaultPreset = getDefaultTree(); defaultPreset.isValid())
            loadPreset (defaultPreset);

        return;
    }

    auto userRoot = getCategoryTree (user);

    if (userRoot.isValid() && userRoot.getNumChildren() > 0)
    {
        currentPreset = userRoot.getChild (0);
        return;
    }

    juce::ValueTree placeholder (ids::preset);
    placeholder.setProperty (ids::name, placeholderName, nullptr);

    if (userRoot.isValid())
        userRoot.appendChild (placeholder, nullptr);

    currentPreset = placeholder;
}

void Menu::changeName (const juce::String& name)
{
    // Only the folder of the derived file counts; the file itself need not exist.
    const auto folder = getPresetFile (currentPreset).getParentDirectory();
    const auto target = folder.getChildFile (name.toLowerCase() + ".preset");

    juce::ValueTree pending (ids::preset);
    pending.setProperty (ids::name, name, nullptr);
    pending.setProperty (ids::path, target.getFullPathName(), nullptr);
    pendingPreset = pending;
}

juce::ValueTree Menu::findChildWithPath (juce::ValueTree& tree, const juce::String& path)
{
    if (path.isEmpty())
        return {};

    for (auto child : tree)
    {
        juce::ValueTree result;

        // A folder with entries is searched, never compared itself.
        if (child.getNumChildren() > 0)
            result = findChildWithPath (child, path);
        else if (child[ids::path].toString() == path)
            result = child;

        if (result.isValid())
            return result;
    }

    return {};
}
} // namespace kestrowave
