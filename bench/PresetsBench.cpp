// Processor construction (folder scan, sort, "files.xml" write, default preset) against the floor
// of the same work: a bare recursive directory walk over the same preset folders. Then opening the
// preset popup over the same folders: as it once was (the menu rebuilt), now (a look at each folder
// first), and after one preset has been added or removed (a fresh scan).

#include "PluginProcessor.h"
#include "TestFolders.h"
#include "kestrowave_menuComponent.h"
#include "kestrowave_platform.h"
#include "kestrowave_presetList.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const int sizes[] = { 100, 1000, 10000 };

TestFolders* fixtureRoot = nullptr;

juce::MemoryBlock realPresetBytes()
{
    PluginAudioProcessor processor;
    auto* gain = processor.parameterState.getParameter ("GAIN_BOTTOM");
    gain->setValueNotifyingHost (gain->convertTo0to1 (-6.0f));

    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);
    return bytes;
}

/** One machine and one user folder per size, filled once: nine tenths of the presets in the
    Factory, the rest in User, spread over about sqrt(n) banks with a nested folder in each, so
    both the number of folders and their width grow with n. */
struct PresetTree
{
    juce::File machine, user;

    juce::File factory() const { return machine.getChildFile ("Application Support/Kestro-Wave/Marlune/Presets/Factory"); }
    juce::File userPresets() const { return user.getChildFile ("Audio/Presets/Kestro-Wave/Marlune/User"); }
};

PresetTree makeTree (int presetCount, const juce::MemoryBlock& bytes)
{
    const auto base = fixtureRoot->root().getChildFile ("size-" + juce::String (presetCount));
    PresetTree tree { base.getChildFile ("machine"), base.getChildFile ("user") };

    const auto banks = juce::jmax (1, static_cast<int> (std::lround (std::sqrt (presetCount))));
    const auto factoryCount = presetCount * 9 / 10;

    tree.factory().createDirectory();
    tree.factory().getChildFile ("Default.preset").replaceWithData (bytes.getData(), bytes.getSize());

    for (int index = 1; index < presetCount; ++index)
    {
        const auto category = index < factoryCount ? tree.factory() : tree.userPresets();
        auto folder = category.getChildFile ("Bank " + juce::String (index % banks + 1));

        if (index % 4 == 0)
            folder = folder.getChildFile ("Layers");

        const auto name = juce::String (index % 3 == 0 ? "Bright " : "dark ") + juce::String (index) + ".preset";
        folder.createDirectory();
        folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
    }

    tree.userPresets().createDirectory();
    return tree;
}

const PresetTree& treeOfSize (int presetCount)
{
    static const auto bytes = realPresetBytes();
    static std::map<int, PresetTree> trees;

    if (const auto found = trees.find (presetCount); found != trees.end())
        return found->second;

    return trees.emplace (presetCount, makeTree (presetCount, bytes)).first->second;
}

struct ScopedTree
{
    explicit ScopedTree (const PresetTree& tree)
        : machine (juce::File::commonApplicationDataDirectory, tree.machine),
          user (juce::File::userApplicationDataDirectory, tree.user)
    {
    }

    kestrowave::platform::ScopedSpecialLocation machine, user;
};

/** Builds and destroys processors; only the construction is timed. */
void constructProcessors (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto processor = std::make_unique<PluginAudioProcessor>();
        benchmark::DoNotOptimize (processor->menu->presetTree);

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}

void processorConstruction (benchmark::State& state)
{
    const auto& tree = treeOfSize (static_cast<int> (state.range (0)));
    const ScopedTree scoped (tree);

    constructProcessors (state);

    state.SetComplexityN (state.range (0));
}

/** The same construction over empty preset folders: the engine's and the preset set-up's
    fixed cost, which no preset count changes. */
void processorConstructionWithoutPresets (benchmark::State& state)
{
    const auto empty = fixtureRoot->root().getChildFile ("empty");
    const ScopedTree scoped ({ empty.getChildFile ("machine"), empty.getChildFile ("user") });

    constructProcessors (state);
}

/** The same construction where ten user folders each link to the other nine, which a scan that
    walked every path would list millions of times. */
void processorConstructionOverFoldersLinkedToEachOther (benchmark::State& state)
{
    const auto base = fixtureRoot->root().getChildFile ("linked");
    const PresetTree tree { base.getChildFile ("machine"), base.getChildFile ("user") };

    if (! base.exists())
    {
        tree.factory().createDirectory();

        for (int i = 1; i <= 10; ++i)
            for (int preset = 1; preset <= 10; ++preset)
                tree.userPresets().getChildFile ("F" + juce::String (i)).getChildFile ("P" + juce::String (preset) + ".preset").create();

        for (int i = 1; i <= 10; ++i)
            for (int j = 1; j <= 10; ++j)
                if (i != j)
                    tree.userPresets().getChildFile ("F" + juce::String (j))
                        .createSymbolicLink (tree.userPresets().getChildFile ("F" + juce::String (i)).getChildFile ("to F" + juce::String (j)), false);
    }

    const ScopedTree scoped (tree);
    constructProcessors (state);
}

/** The same construction where one user folder links to "/": everything the machine holds is
    below it, and only the scan's own bounds end the walk. */
void processorConstructionOverUserFolderLinkedToRoot (benchmark::State& state)
{
    const auto base = fixtureRoot->root().getChildFile ("linked-to-root");
    const PresetTree tree { base.getChildFile ("machine"), base.getChildFile ("user") };

    if (! base.exists())
    {
        tree.factory().createDirectory();
        tree.userPresets().createDirectory();
        juce::File ("/").createSymbolicLink (tree.userPresets().getChildFile ("Everything"), false);
    }

    const ScopedTree scoped (tree);
    constructProcessors (state);
}

/** The same construction over 100,000 empty presets in one user folder: every one is listed. */
void processorConstructionOverOneFolderOfManyPresets (benchmark::State& state)
{
    const auto base = fixtureRoot->root().getChildFile ("one-wide-folder");
    const PresetTree tree { base.getChildFile ("machine"), base.getChildFile ("user") };

    if (! base.exists())
    {
        tree.factory().createDirectory();
        const auto many = tree.userPresets().getChildFile ("Many");
        many.createDirectory();

        for (int i = 1; i <= 100000; ++i)
            many.getChildFile ("Preset " + juce::String (i) + ".preset").create();
    }

    const ScopedTree scoped (tree);
    constructProcessors (state);
}

/** The same construction over empty preset folders where "files.xml" is missing at every start,
    or where a folder holding an entry stands in its place, which no write can replace. */
void processorConstructionWithListFile (benchmark::State& state, bool folderInItsPlace)
{
    const auto base = fixtureRoot->root().getChildFile (folderInItsPlace ? "list-is-a-folder" : "list-is-missing");
    const PresetTree tree { base.getChildFile ("machine"), base.getChildFile ("user") };
    const auto listFile = tree.factory().getParentDirectory().getSiblingFile ("files.xml");

    tree.factory().createDirectory();
    tree.userPresets().createDirectory();

    if (folderInItsPlace)
        listFile.getChildFile ("keep.txt").create();

    const ScopedTree scoped (tree);

    for (auto _ : state)
    {
        auto processor = std::make_unique<PluginAudioProcessor>();
        benchmark::DoNotOptimize (processor->menu->presetTree);

        state.PauseTiming();
        processor.reset();

        if (! folderInItsPlace)
            listFile.deleteFile();

        state.ResumeTiming();
    }
}

/** The preset model's own share of the construction: what the start sequence does over a
    processor that already exists. */
void presetStartSequence (benchmark::State& state)
{
    const auto& tree = treeOfSize (static_cast<int> (state.range (0)));
    const ScopedTree scoped (tree);
    PluginAudioProcessor processor;

    for (auto _ : state)
    {
        auto menu = std::make_unique<kestrowave::Menu> (processor.productCode, processor.defaultPresetName, &processor,
                                                        processor.getApplicationDirectory(), processor.getUserPresetDirectory(),
                                                        processor.processorState);
        menu->loadPresets();
        processor.getStateInformation (menu->stateSlotA);
        processor.getStateInformation (menu->stateSlotB);
        menu->loadDefaultPreset();
        benchmark::DoNotOptimize (menu->presetTree);

        state.PauseTiming();
        menu.reset();
        state.ResumeTiming();
    }

    state.SetComplexityN (state.range (0));
}

/** Reading the root's name from the "files.xml" that the start sequence wrote for the tree. */
void presetListRead (benchmark::State& state)
{
    const auto& tree = treeOfSize (static_cast<int> (state.range (0)));
    const auto listFile = tree.factory().getParentDirectory().getSiblingFile ("files.xml");

    if (! listFile.existsAsFile())
    {
        const ScopedTree scoped (tree);
        PluginAudioProcessor processor;
    }

    juce::MemoryBlock bytes;
    listFile.loadFileAsData (bytes);

    for (auto _ : state)
        benchmark::DoNotOptimize (kestrowave::presetlist::readRootElementType (bytes.getData(), bytes.getSize()));

    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (bytes.getSize()));
    state.SetComplexityN (state.range (0));
}

/** Sets every folder of the tree to have last changed an hour ago: a scan then has no reason to
    distrust the folders' times, as on a machine where the presets were installed a while ago. */
const PresetTree& aged (const PresetTree& tree)
{
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { std::time (nullptr) - 3600, 0 } };

    for (const auto& root : { tree.machine, tree.user })
    {
        ::utimensat (AT_FDCWD, root.getFullPathName().toRawUTF8(), times, 0);

        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findDirectories))
            ::utimensat (AT_FDCWD, entry.getFile().getFullPathName().toRawUTF8(), times, 0);
    }

    return tree;
}

/** A processor over a tree of the benchmark's size, its folders settled, and a menu bar over it. */
struct OpenWindow
{
    explicit OpenWindow (const PresetTree& tree)
        : scoped (aged (tree))
    {
    }

    ScopedTree scoped;
    PluginAudioProcessor processor;
    kestrowave::MenuComponent bar { *processor.menu };
};

/** What opening the popup cost before the list followed the folders: the menu rebuilt. */
void presetPopupOpenAsBefore (benchmark::State& state)
{
    OpenWindow window (treeOfSize (static_cast<int> (state.range (0))));

    for (auto _ : state)
    {
        window.bar.loadMenu (false);
        benchmark::DoNotOptimize (window.bar.presetMenu);
    }
}

/** Opening the popup now, over folders that have not changed: a look at each, then the menu. */
void presetPopupOpen (benchmark::State& state)
{
    OpenWindow window (treeOfSize (static_cast<int> (state.range (0))));

    if (window.processor.menu->presetFoldersChanged())
        state.SkipWithError ("the folders never settled");

    for (auto _ : state)
    {
        window.bar.preparePresetMenu();
        benchmark::DoNotOptimize (window.bar.presetMenu);
    }
}

/** Opening the popup after another instance added or removed one preset: a fresh scan, the
    current preset found again, "files.xml" written, the label and the menu. */
void presetPopupOpenAfterOneChange (benchmark::State& state)
{
    const auto& tree = treeOfSize (static_cast<int> (state.range (0)));
    OpenWindow window (tree);
    const auto changing = tree.userPresets().getChildFile ("Bank 1/Changing.preset");
    const juce::MemoryBlock bytes ("state", 5);

    for (auto _ : state)
    {
        state.PauseTiming();

        if (changing.existsAsFile())
            changing.deleteFile();
        else
            changing.replaceWithData (bytes.getData(), bytes.getSize());

        state.ResumeTiming();

        window.bar.preparePresetMenu();
        benchmark::DoNotOptimize (window.bar.presetMenu);
    }

    changing.deleteFile();
}

/** Counts the files below a folder with opendir/readdir: the least any scan of these folders
    does (d_type is trusted; only entries the kernel cannot type are looked up). */
int walkFolder (int parentDescriptor, const char* name)
{
    const auto descriptor = ::openat (parentDescriptor, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (descriptor < 0)
        return 0;

    auto* stream = ::fdopendir (descriptor);

    if (stream == nullptr)
    {
        ::close (descriptor);
        return 0;
    }

    int files = 0;

    while (const auto* entry = ::readdir (stream))
    {
        if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
            continue;

        auto isFolder = entry->d_type == DT_DIR;

        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
        {
            struct stat info {};
            isFolder = ::fstatat (descriptor, entry->d_name, &info, 0) == 0 && S_ISDIR (info.st_mode);
        }

        files += isFolder ? walkFolder (descriptor, entry->d_name) : 1;
    }

    ::closedir (stream);
    return files;
}

void bareDirectoryWalk (benchmark::State& state)
{
    const auto& tree = treeOfSize (static_cast<int> (state.range (0)));
    const juce::File folders[] = { tree.factory().getParentDirectory().getChildFile ("Artists"), tree.factory(), tree.userPresets() };

    for (auto _ : state)
    {
        int entries = 0;

        for (const auto& folder : folders)
            entries += walkFolder (AT_FDCWD, folder.getFullPathName().toRawUTF8());

        benchmark::DoNotOptimize (entries);
    }

    state.SetComplexityN (state.range (0));
}

void registerAll()
{
    benchmark::RegisterBenchmark ("processorConstructionWithoutPresets", processorConstructionWithoutPresets)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("processorConstructionOverFoldersLinkedToEachOther", processorConstructionOverFoldersLinkedToEachOther)
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("processorConstructionOverUserFolderLinkedToRoot", processorConstructionOverUserFolderLinkedToRoot)
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("processorConstructionOverOneFolderOfManyPresets", processorConstructionOverOneFolderOfManyPresets)
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("processorConstructionWithListFileMissing", processorConstructionWithListFile, false)
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("processorConstructionWithListFileAFolder", processorConstructionWithListFile, true)
        ->Unit (benchmark::kMillisecond);

    for (const auto size : sizes)
    {
        benchmark::RegisterBenchmark ("bareDirectoryWalk", bareDirectoryWalk)->Arg (size)->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ("presetStartSequence", presetStartSequence)->Arg (size)->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ("presetListRead", presetListRead)->Arg (size)->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ("processorConstruction", processorConstruction)->Arg (size)->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ("presetPopupOpenAsBefore", presetPopupOpenAsBefore)->Arg (size)->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ("presetPopupOpen", presetPopupOpen)->Arg (size)->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ("presetPopupOpenAfterOneChange", presetPopupOpenAfterOneChange)->Arg (size)->Unit (benchmark::kMillisecond);
    }
}

/** Prints the console report, then each measurement beside the bare walk of the same size, in
    wall-clock time and in CPU time (the difference is mostly the fsync of "files.xml"). */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        // With --benchmark_repetitions the median stands for the size; it comes after the single runs.
        for (const auto& run : runs)
        {
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && run.aggregate_name != "median"))
                continue;

            const auto size = run.run_name.args.empty() ? 0 : std::stoi (run.run_name.args);
            times[run.run_name.function_name][size] = { run.GetAdjustedRealTime(), run.GetAdjustedCPUTime() };
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();

        const auto cell = [] (Time time, Time walk)
        {
            return (juce::String (time.wall, 2) + " (" + juce::String (time.wall / walk.wall, 2) + "x) / "
                    + juce::String (time.cpu, 2) + " (" + juce::String (time.cpu / walk.cpu, 2) + "x)").paddedRight (' ', 34);
        };

        auto& out = GetOutputStream();
        const auto fixed = times["processorConstructionWithoutPresets"][0];
        out << "\nprocessor construction without presets: " << juce::String (fixed.wall, 2) << " ms wall / "
            << juce::String (fixed.cpu, 2) << " ms CPU\n"
            << "presets | bare walk ms wall / CPU | start sequence ms wall / CPU       | processor construction ms wall / CPU\n";

        for (const auto size : sizes)
        {
            const auto walk = times["bareDirectoryWalk"][size];
            out << juce::String (size).paddedLeft (' ', 7) << " | "
                << (juce::String (walk.wall, 2) + " / " + juce::String (walk.cpu, 2)).paddedRight (' ', 22) << " | "
                << cell (times["presetStartSequence"][size], walk) << " | "
                << cell (times["processorConstruction"][size], walk) << "\n";
        }

        out << "\npresets | popup as before ms | popup now ms | more than before ms | after one change ms | start sequence ms\n";

        for (const auto size : sizes)
        {
            const auto before = times["presetPopupOpenAsBefore"][size].wall;
            const auto now = times["presetPopupOpen"][size].wall;
            out << juce::String (size).paddedLeft (' ', 7) << " | " << juce::String (before, 3).paddedRight (' ', 17) << " | "
                << juce::String (now, 3).paddedRight (' ', 12) << " | " << juce::String (now - before, 3).paddedRight (' ', 19) << " | "
                << juce::String (times["presetPopupOpenAfterOneChange"][size].wall, 2).paddedRight (' ', 19) << " | "
                << juce::String (times["presetStartSequence"][size].wall, 2) << "\n";
        }
    }

private:
    struct Time { double wall = 0.0, cpu = 0.0; };
    std::map<std::string, std::map<int, Time>> times;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    TestFolders folders;
    fixtureRoot = &folders;

    benchmark::Initialize (&argc, argv);
    registerAll();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
