#include "kestrowave_menu.h"

#include <algorithm>
#include <vector>

#if ! JUCE_WINDOWS
 #include <cstdlib>
#endif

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

/** The folder's path with every symbolic link resolved: two paths to one folder give one text. */
juce::String canonicalPathOf (const juce::File& folder)
{
   #if JUCE_WINDOWS
    return folder.getLinkedTarget().getFullPathName();
   #else
    if (auto* resolved = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr))
    {
        const auto text = juce::String::fromUTF8 (resolved);
        std::free (resolved);
        return text;
    }

    return folder.getFullPathName();
   #endif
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

/** A folder's entry with its sort key worked out once, not again at every comparison. */
struct ScannedEntry
{
    juce::String sortKey;
    juce::ValueTree node;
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
        // Only the root's type survives the fresh scan below, so an old list never hides a preset.
        if (const auto xml = juce::XmlDocument (listFile).getDocumentElement())
            presetTree = juce::ValueTree::fromXml (*xml);
    }
    else
    {
        savePresets();
    }

    if (! presetTree.isValid())
        presetTree = juce::ValueTree (ids::files);

    const auto fresh = getCurrentDirectoriesValueTree();
    presetTree.copyPropertiesAndChildrenFrom (fresh, nullptr);

    auto defaultPreset = getDefaultTree();
    auto factoryRoot = getCategoryTree (factory);

    if (factoryRoot.isValid() && defaultPreset.isValid())
    {
        factoryRoot.removeChild (defaultPreset, nullptr);
        factoryRoot.addChild (defaultPreset, 0, nullptr);
    }

    savePresets();
}

void Menu::savePresets()
{
    const auto listFile = getDirectory (applicationFolder).getChildFile (presetListFileName);

    if (! listFile.existsAsFile())
    {
        listFile.create();

        if (! presetTree.isValid())
            presetTree = juce::ValueTree (ids::files);
    }

    // writeTo goes through a temporary file, so a failed write leaves the old list intact.
    if (presetTree.isValid())
        if (const auto xml = presetTree.createXml())
            xml->writeTo (listFile, juce::XmlElement::TextFormat());
}

juce::ValueTree Menu::getCurrentDirectoriesValueTree()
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
        category.appendChild (getFileTreeFromDirectory (getDirectory (folderType)), nullptr);
        root.appendChild (category, nullptr);
    }

    return root;
}

juce::ValueTree Menu::getFileTreeFromDirectory (const juce::File& directory)
{
    juce::StringArray foldersOnThisDescent;
    return scanFolder (directory, canonicalPathOf (directory), foldersOnThisDescent);
}

juce::ValueTree Menu::scanFolder (const juce::File& directory,
                                  const juce::String& canonicalPath,
                                  juce::StringArray& foldersOnThisDescent)
{
    // Following links is wanted, but a link back to a folder we are already inside would be
    // followed again at every level until the OS refuses the path.
    if (foldersOnThisDescent.contains (canonicalPath))
        return {};

    foldersOnThisDescent.add (canonicalPath);

    juce::Array<juce::File> folders;
    std::vector<ScannedEntry> entries;

    for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*",
                                                            juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::yes))
    {
        const auto& file = entry.getFile();

        // The iterator's flag comes from stat(), which follows links like File::isDirectory.
        if (entry.isDirectory())
        {
            folders.add (file);
        }
        else if (file.hasFileExtension ("preset"))
        {
            juce::ValueTree preset (ids::preset);
            preset.setProperty (ids::name, file.getFileName(), nullptr);
            preset.setProperty (ids::path, file.getFullPathName(), nullptr);
            entries.push_back ({ sortKeyOf (file.getFileName()), preset });
        }
    }

    for (const auto& folder : folders)
    {
        // Only a link can lead elsewhere; any other folder's real path follows from ours.
        const auto folderCanonicalPath = folder.isSymbolicLink() ? canonicalPathOf (folder)
                                                                 : canonicalPath + "/" + folder.getFileName();

        if (auto child = scanFolder (folder, folderCanonicalPath, foldersOnThisDescent); child.isValid())
            entries.push_back ({ sortKeyOf (folder.getFileName()), child });
    }

    // The order `comparator` gives, with each key made once. Sorting before the nodes go into the
    // tree also spares ValueTree::sort, which moves children one by one (quadratic in the width).
    // Keys that compare equal fall back to the plain names, so ties come out the same every time;
    // a merge sort stays inside the range even if natural order is not a strict weak order.
    std::stable_sort (entries.begin(), entries.end(), [] (const ScannedEntry& a, const ScannedEntry& b)
    {
        if (const auto order = compareSortKeys (a.sortKey, b.sortKey); order != 0)
            return order < 0;

        return a.node[ids::name].toString() < b.node[ids::name].toString();
    });

    juce::ValueTree node (ids::presets);
    node.setProperty (ids::name, directory.getFileName(), nullptr);

    for (const auto& entry : entries)
        node.appendChild (entry.node, nullptr);

    foldersOnThisDescent.remove (foldersOnThisDescent.size() - 1);
    return node;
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

//==============================================================================
juce::File Menu::getPresetFile (juce::ValueTree node)
{
    auto relative = "/" + node[ids::name].toString();

    for (auto parent = node.getParent(); parent.isValid() && parent.hasType (ids::presets); parent = parent.getParent())
        relative = "/" + parent[ids::name].toString() + relative;

    const auto category = getCategoryOfValueTree (node);
    const auto folderType = category == factory ? factoryFolder : category == artists ? artistsFolder : userFolder;
    const auto folder = getDirectory (folderType);

    // The climb ended with the root folder node, which names the category folder itself.
    relative = relative.fromFirstOccurrenceOf (folder.getFileNameWithoutExtension(), false, true);

    auto file = juce::File (folder.getFullPathName() + relative);

    if (! file.hasFileExtension ("preset"))
        file = file.withFileExtension ("preset");

    return file;
}

Menu::Category Menu::getCategoryOfValueTree (juce::ValueTree node)
{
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

    const auto file = getPresetFile (currentPreset);

    if (file.existsAsFile())
        loadPresetFile (file);
}

void Menu::loadPresetFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    juce::MemoryBlock bytes;
    juce::int64 size = 0;
    size_t count = 0;

    {
        juce::FileInputStream stream (file);

        if (! stream.openedOk())
            return;

        size = file.getSize();
        count = stream.readIntoMemoryBlock (bytes, -1);
    }

    // A file that changed while it was read, or a short read, is not a preset we can trust.
    if (static_cast<juce::int64> (count) != size)
        return;

    if (processor == nullptr)
        return;

    auto* menuProcessor = dynamic_cast<MenuAudioProcessor*> (processor);

    if (menuProcessor == nullptr)
        return;

    processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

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
