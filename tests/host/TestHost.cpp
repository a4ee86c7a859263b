// A command-line plug-in host for the integration tests. It loads a built VST3 or LV2 bundle
// through JUCE's plug-in hosting, the way a DAW does, and runs a list of commands against it,
// in order, in one process:
//
//   marlune_test_host VST3 <path of the .vst3 bundle> COMMAND...
//   marlune_test_host LV2 <plug-in URI> <folder that holds the .lv2 bundle> COMMAND...
//
//   load                    create a fresh instance (replacing the current one)
//   params                  one line per parameter: param, index, ID, name, value, default, bypass
//   set INDEX VALUE         set a parameter to a normalised value
//   prepare RATE BLOCK      stereo in and out
//   settle                  wait, by processing, until destroy mode has its impulse response
//   flush                   process silence until the output is exactly zero
//   render IN OUT           raw interleaved float32 stereo, in blocks of the prepared size
//   render-in-blocks IN OUT LENGTHS   the same in blocks of the comma-separated lengths, in turn
//   time-blocks SECONDS LENGTH  process noise at 0.3 in blocks of LENGTH samples, timing every
//                           processBlock call; report the mean and the worst recurring block (for
//                           each block position modulo 64 the median over the run, then the
//                           largest), in microseconds
//   save-state FILE         the host's state of the instance (what a project stores)
//   load-state FILE         restore such a state
//   save-plugin-state FILE  the plug-in's own state bytes, taken out of the format's wrapping
//   show-editor FILE        open the plug-in's window in a host window, wait until the X server
//                           shows it painted, and write what the screen shows of it as a PNG
//   show-editor-like FILE EXPECTED   the same, reading the screen until it shows the PNG EXPECTED
//   hold-update-port PORT   a service on 127.0.0.1:PORT that takes connections and never answers
//                           the TLS handshake; it lasts until the host ends
//   editor-cycles N         create the plug-in's window N times and close it again: at once, or
//                           with a held port once its request is caught there; reports the
//                           requests held
//   unload                  (last) end the instance and shut JUCE down, which unloads the
//                           bundle, as a host does with its last instance; then report how long
//                           that took, the threads still running, whether the bundle is mapped, and
//                           wait (bounded) until only the threads from before JUCE remain
//
// Output lines are tab-separated and begin with a keyword; any failure ends the run with a
// message on stderr and exit code 1.

#include "BlockRenderer.h"
#include "BlockTimes.h"
#include "QueuedXEvents.h"
#include "SilentNetwork.h"
#include "XScreenshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace
{
struct HostFailure
{
    juce::String message;
};

[[noreturn]] void fail (const juce::String& message) { throw HostFailure { message }; }

std::vector<float> readFloats (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes) || bytes.getSize() % sizeof (float) != 0)
        fail ("cannot read float samples from " + file.getFullPathName());

    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), bytes.getSize());
    return samples;
}

void writeBytes (const juce::File& file, const void* data, size_t size)
{
    if (! file.replaceWithData (data, size))
        fail ("cannot write " + file.getFullPathName());
}

// JUCE's VST3 client stores the processor's bytes followed by its own trailer: an int64 0, a
// "JUCEPrivateData" tree, that tree's size as int64 and the name once more.
juce::MemoryBlock withoutJuceVst3Trailer (const juce::MemoryBlock& componentState)
{
    static const juce::String marker ("JUCEPrivateData");
    const auto markerSize = static_cast<size_t> (marker.length());
    const auto* bytes = static_cast<const char*> (componentState.getData());
    auto size = componentState.getSize();

    if (size < markerSize + 2 * sizeof (juce::int64)
        || juce::String (juce::CharPointer_UTF8 (bytes + size - markerSize), juce::CharPointer_UTF8 (bytes + size)) != marker)
        fail ("the VST3 component state carries no JUCE trailer");

    const auto treeSize = static_cast<size_t> (juce::ByteOrder::littleEndianInt64 (bytes + size - markerSize - sizeof (juce::int64)));
    const auto trailerSize = sizeof (juce::int64) + treeSize + sizeof (juce::int64) + markerSize;

    if (trailerSize > size)
        fail ("the VST3 component state's trailer is longer than the state");

    return { bytes, size - trailerSize };
}

juce::MemoryBlock pluginBytesFromVst3State (const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    const auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;

    juce::MemoryBlock componentState;

    if (component == nullptr || ! componentState.fromBase64Encoding (component->getAllSubText()))
        fail ("the VST3 host state holds no component state");

    return withoutJuceVst3Trailer (componentState);
}

// JUCE's LV2 client stores the processor's bytes as one string property, "<URI>:StateString",
// in JUCE's base-64 form; the host's state is that property written as Turtle.
juce::MemoryBlock pluginBytesFromLv2State (const juce::MemoryBlock& hostState, const juce::String& pluginUri)
{
    const auto turtle = hostState.toString();
    const auto property = turtle.indexOf (pluginUri + ":StateString>");

    if (property < 0)
        fail ("the LV2 host state holds no state string:\n" + turtle);

    auto open = turtle.indexOfChar (property, '"');

    while (open >= 0 && turtle[open + 1] == '"')
        ++open; // a long literal opens with three quotes

    const auto close = open >= 0 ? turtle.indexOfChar (open + 1, '"') : -1;
    juce::MemoryBlock bytes;

    if (close < 0 || ! bytes.fromBase64Encoding (turtle.substring (open + 1, close).trim()))
        fail ("the LV2 state string is not JUCE base-64:\n" + turtle);

    return bytes;
}

int threadsOfThisProcess()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

class TestHost
{
public:
    TestHost (const juce::String& formatName, juce::String pluginIdentifier, const juce::String& lv2Folder,
              std::unique_ptr<SilentNetwork>& heldPort)
        : identifier (std::move (pluginIdentifier)), heldUpdatePort (heldPort)
    {
        if (formatName == "VST3")
            format = new juce::VST3PluginFormat();
        else if (formatName == "LV2")
            format = new juce::LV2PluginFormat();
        else
            fail ("unknown format " + formatName);

        formats.addFormat (format);

        if (lv2Folder.isNotEmpty())
            format->searchPathsForPlugins (juce::FileSearchPath (lv2Folder), true);
    }

    ~TestHost()
    {
        renderer.reset();
        instance.reset();
    }

    int run (const juce::StringArray& words)
    {
        for (int i = 0; i < words.size();)
        {
            const auto& command = words[i++];
            auto argument = [&]
            {
                if (i >= words.size())
                    fail (command + " needs more arguments");

                return words[i++];
            };

            if (command == "load")
                load();
            else if (command == "params")
                printParameters();
            else if (command == "set")
            {
                const auto index = argument().getIntValue();
                setParameter (index, argument().getFloatValue());
            }
            else if (command == "prepare")
            {
                const auto rate = argument().getDoubleValue();
                prepare (rate, argument().getIntValue());
            }
            else if (command == "settle")
                settle();
            else if (command == "flush")
                flush();
            else if (command == "render")
            {
                const auto input = juce::File (argument());
                render (input, juce::File (argument()));
            }
            else if (command == "render-in-blocks")
            {
                const auto input = juce::File (argument());
                const auto output = juce::File (argument());
                render (input, output, blockLengths (argument()));
            }
            else if (command == "time-blocks")
            {
                const auto seconds = argument().getDoubleValue();
                timeBlocks (seconds, argument().getIntValue());
            }
            else if (command == "save-state")
                saveState (juce::File (argument()));
            else if (command == "load-state")
                loadState (juce::File (argument()));
            else if (command == "save-plugin-state")
                savePluginState (juce::File (argument()));
            else if (command == "show-editor")
                showEditor (juce::File (argument()));
            else if (command == "show-editor-like")
            {
                const juce::File file (argument());
                showEditor (file, readPicture (juce::File (argument())));
            }
            else if (command == "hold-update-port")
                holdUpdatePort (argument().getIntValue());
            else if (command == "editor-cycles")
                cycleEditors (argument().getIntValue());
            else if (command == "unload")
            {
                if (i != words.size())
                    fail ("unload must be the last command");

                unloadRequested = true;
            }
            else
                fail ("unknown command " + command);
        }

        return 0;
    }

    /** Whether the commands ended with "unload", which main carries out after this host has gone. */
    bool wantsUnload() const noexcept { return unloadRequested; }

private:
    static constexpr int numChannels = 2;

    juce::AudioPluginInstance& current()
    {
        if (instance == nullptr)
            fail ("no instance: run load first");

        return *instance;
    }

    void load()
    {
        renderer.reset();
        instance.reset();

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifier);

        if (found.isEmpty())
            fail ("no plug-in found in " + identifier);

        bool finished = false;
        juce::String error;

        formats.createPluginInstanceAsync (*found[0], sampleRate, blockSize,
                                           [&] (std::unique_ptr<juce::AudioPluginInstance> created, const juce::String& message)
                                           {
                                               instance = std::move (created);
                                               error = message;
                                               finished = true;
                                           });

        // Some formats finish creating the instance through the message loop.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;

        while (! finished && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        if (instance == nullptr)
            fail ("cannot create an instance: " + (finished ? error : juce::String ("timed out")));

        print ({ "loaded", instance->getName(), format->getName() });
    }

    void printParameters()
    {
        auto& plugin = current();
        const auto& parameters = plugin.getParameters();

        for (int index = 0; index < parameters.size(); ++index)
        {
            auto* parameter = parameters[index];
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);

            print ({ "param",
                     juce::String (index),
                     hosted != nullptr ? hosted->getParameterID() : juce::String(),
                     parameter->getName (1024),
                     juce::String (parameter->getValue(), 9),
                     juce::String (parameter->getDefaultValue(), 9),
                     parameter == plugin.getBypassParameter() ? "bypass" : "" });
        }
    }

    void setParameter (int index, float normalised)
    {
        auto* parameter = current().getParameters()[index];

        if (parameter == nullptr)
            fail ("no parameter " + juce::String (index));

        parameter->setValueNotifyingHost (normalised);
    }

    void prepare (double rate, int samplesPerBlock)
    {
        auto& plugin = current();
        sampleRate = rate;
        blockSize = samplesPerBlock;

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());

        if (! plugin.setBusesLayout (stereo))
            fail ("the plug-in refuses stereo in and out");

        plugin.prepareToPlay (sampleRate, blockSize);
        renderer = std::make_unique<BlockRenderer> (plugin, numChannels, blockSize);
    }

    BlockRenderer& preparedRenderer()
    {
        if (renderer == nullptr)
            fail ("not prepared: run prepare first");

        return *renderer;
    }

    void settle()
    {
        const auto result = preparedRenderer().settleConvolution();

        if (result.failure.isNotEmpty())
            fail (result.failure);

        print ({ "settled", result.heardImpulseResponse ? "1" : "0", juce::String (result.blocksProcessed) });
    }

    void flush()
    {
        const auto blocks = preparedRenderer().flushToSilence();

        if (blocks < 0)
            fail ("the output never fell silent");

        print ({ "flushed", juce::String (blocks) });
    }

    static std::vector<int> blockLengths (const juce::String& list)
    {
        std::vector<int> lengths;

        for (const auto& token : juce::StringArray::fromTokens (list, ",", {}))
        {
            const auto length = token.getIntValue();

            if (length < 1 || length > 1 << 20 || lengths.size() > 1000)
                fail ("block lengths are 1 to 1048576 samples, at most 1000 of them: " + list);

            lengths.push_back (length);
        }

        if (lengths.empty())
            fail ("no block lengths");

        return lengths;
    }

    void render (const juce::File& inputFile, const juce::File& outputFile, const std::vector<int>& lengths = {})
    {
        const auto output = preparedRenderer().render (readFloats (inputFile), lengths);
        writeBytes (outputFile, output.data(), output.size() * sizeof (float));
        print ({ "rendered", juce::String (output.size() / numChannels) });
    }

    void timeBlocks (double seconds, int length)
    {
        constexpr int positions = 64;
        auto& plugin = current();
        preparedRenderer();

        if (! (seconds > 0.0 && seconds <= 3600.0) || length < 1 || length > blockSize)
            fail ("time-blocks takes 0 to 3600 seconds and a length from 1 to the prepared block size");

        const auto numBlocks = juce::jmax (positions, static_cast<int> (seconds * sampleRate / length));
        juce::AudioBuffer<float> block (numChannels, length);
        juce::MidiBuffer midi;
        juce::Random noise (28);
        std::vector<std::vector<double>> times (positions);
        double total = 0.0;

        for (int index = 0; index < numBlocks; ++index)
        {
            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < length; ++i)
                    block.setSample (channel, i, 0.3f * (noise.nextFloat() * 2.0f - 1.0f));

            const auto start = std::chrono::steady_clock::now();
            plugin.processBlock (block, midi);
            const auto elapsed = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();

            times[static_cast<size_t> (index % positions)].push_back (elapsed);
            total += elapsed;
        }

        const auto worstRecurring = worstRecurringTime (times);
        print ({ "block-times", juce::String (numBlocks), juce::String (total / numBlocks, 2), juce::String (worstRecurring, 2) });
    }

    void saveState (const juce::File& file)
    {
        juce::MemoryBlock state;
        current().getStateInformation (state);
        writeBytes (file, state.getData(), state.getSize());
        print ({ "saved", juce::String (state.getSize()) });
    }

    void loadState (const juce::File& file)
    {
        juce::MemoryBlock state;

        if (! file.loadFileAsData (state))
            fail ("cannot read " + file.getFullPathName());

        current().setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        print ({ "restored", juce::String (state.getSize()) });
    }

    void savePluginState (const juce::File& file)
    {
        juce::MemoryBlock state;
        current().getStateInformation (state);

        const auto bytes = format->getName() == "VST3" ? pluginBytesFromVst3State (state)
                                                      : pluginBytesFromLv2State (state, identifier);
        writeBytes (file, bytes.getData(), bytes.getSize());
        print ({ "saved-plugin-state", juce::String (bytes.getSize()) });
    }

    /** A host's plug-in window: the editor as its content, under the window manager's title bar. */
    class HostWindow : public juce::DocumentWindow
    {
    public:
        HostWindow (const juce::String& title, juce::AudioProcessorEditor& editor)
            : juce::DocumentWindow (title, juce::Colours::darkgrey, juce::DocumentWindow::closeButton, false)
        {
            setUsingNativeTitleBar (true);
            setContentNonOwned (&editor, true);
            setTopLeftPosition (40, 60);

            // The X window is made at the editor's size: one made at the default minimum and
            // resized while the window manager frames it may be read back at that minimum,
            // and the host would then shrink the plug-in to it.
            addToDesktop();
            setVisible (true);
        }

        void closeButtonPressed() override {}
    };

    // Where the X server has put the editor: the window manager may still move the window after
    // JUCE last heard of its position, so the window's place comes from the server itself.
    static juce::Rectangle<int> editorAreaOnScreen (juce::Component& window, juce::Component& editor)
    {
        auto* peer = window.getPeer();

        if (peer == nullptr)
            return {};

        const auto windowOnScreen = xscreen::windowArea (reinterpret_cast<unsigned long> (peer->getNativeHandle()));

        if (windowOnScreen.isEmpty())
            return {};

        return editor.getLocalBounds() + windowOnScreen.getPosition() + window.getLocalPoint (&editor, juce::Point<int>());
    }

    static bool sameImages (const juce::Image& a, const juce::Image& b)
    {
        if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    static bool isBlank (const juce::Image& image)
    {
        const auto first = image.getPixelAt (0, 0);

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != first)
                    return false;

        return true;
    }

    static juce::Image readPicture (const juce::File& file)
    {
        auto picture = juce::ImageFileFormat::loadFrom (file);

        if (! picture.isValid())
            fail ("cannot read the picture " + file.getFullPathName());

        return picture;
    }

    // A plug-in may show its window before it has painted it: with an expected picture, the screen
    // is read until it shows that picture (or the readings run out, and the last one is written).
    static bool looksLike (const juce::Image& shown, const juce::Image& expected)
    {
        constexpr int channelTolerance = 6;
        constexpr int strayPixelsAllowed = 40;

        if (! expected.isValid())
            return true;

        if (shown.getBounds() != expected.getBounds())
            return false;

        int differing = 0;

        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
            {
                const auto p = shown.getPixelAt (x, y), q = expected.getPixelAt (x, y);
                differing += std::abs (p.getRed() - q.getRed()) > channelTolerance
                          || std::abs (p.getGreen() - q.getGreen()) > channelTolerance
                          || std::abs (p.getBlue() - q.getBlue()) > channelTolerance;
            }

        return differing <= strayPixelsAllowed;
    }

    void showEditor (const juce::File& file, const juce::Image& expected = {})
    {
        auto& plugin = current();
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());

        if (editor == nullptr)
            fail ("the plug-in made no editor");

        auto window = std::make_unique<HostWindow> (plugin.getName(), *editor);

        for (int round = 0; round < 1000 && ! editor->isShowing(); ++round)
            runMessageLoop (10);

        if (! editor->isShowing())
            fail ("the plug-in's window never showed");

        // The plug-in paints through the message loop, perhaps in a window of its own inside
        // ours: the screen is read until two readings agree and show more than one colour.
        juce::Image shown, previous;

        for (int reading = 0; reading < 200; ++reading)
        {
            runMessageLoop (50);
            shown = xscreen::grabScreenArea (editorAreaOnScreen (*window, *editor));

            if (shown.isValid() && ! isBlank (shown) && sameImages (shown, previous) && looksLike (shown, expected))
                break;

            previous = shown;
        }

        if (! shown.isValid() || (! sameImages (shown, previous) && ! expected.isValid()))
            fail ("the plug-in's window never settled on the screen");

        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (! out.openedOk() || ! png.writeImageToStream (shown, out))
            fail ("cannot write " + file.getFullPathName());

        print ({ "editor", juce::String (editor->getWidth()), juce::String (editor->getHeight()) });

        window.reset();
        editor.reset();
    }

    void holdUpdatePort (int port)
    {
        heldUpdatePort = std::make_unique<SilentNetwork> (SilentNetwork::Kind::silentHandshake, port);

        if (heldUpdatePort->problem().isNotEmpty())
            fail (heldUpdatePort->problem());
    }

    void cycleEditors (int count)
    {
        auto& plugin = current();
        int held = 0;

        for (int cycle = 0; cycle < count; ++cycle)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());

            if (editor == nullptr)
                fail ("the plug-in made no editor");

            // With a held port, the window closes once its request is caught in the handshake
            // (bounded: a plug-in with requests enough under way asks nothing).
            for (int round = 0; round < 100 && heldUpdatePort != nullptr; ++round)
            {
                runMessageLoop (10);

                if (const auto taken = heldUpdatePort->takeHeldConnections(); taken > 0)
                {
                    held += taken;
                    break;
                }
            }
        }

        print ({ "editor-cycles", juce::String (count), juce::String (held) });
    }

    static void runMessageLoop (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
        dispatchQueuedXEvents();
    }

    static void print (const juce::StringArray& fields)
    {
        std::cout << fields.joinIntoString ("\t") << std::endl;
    }

    juce::AudioPluginFormatManager formats;
    juce::AudioPluginFormat* format = nullptr; // owned by formats
    juce::String identifier;
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<BlockRenderer> renderer;
    std::unique_ptr<SilentNetwork>& heldUpdatePort;
    bool unloadRequested = false;
};

/** The shared object of a bundle as the host loaded it, if it is still mapped into the process. */
bool isStillLoaded (const juce::String& formatName, const juce::String& identifier, const juce::String& lv2Folder)
{
    const auto bundle = formatName == "VST3" ? juce::File (identifier) : juce::File (lv2Folder).getChildFile ("Marlune.lv2");
    const auto library = formatName == "VST3" ? bundle.getChildFile ("Contents/x86_64-linux/Marlune.so")
                                              : bundle.getChildFile ("Marlune.so");

    auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);

    if (handle == nullptr)
        return false;

    dlclose (handle);
    return true;
}

/** After the unload: what was still under way, then a bounded wait for the plug-in's threads. */
int reportAfterUnload (int threadsBeforeJuce, bool stillLoaded)
{
    auto print = [] (const juce::StringArray& fields) { std::cout << fields.joinIntoString ("\t") << std::endl; };

    print ({ "threads-after-unload", juce::String (threadsOfThisProcess() - threadsBeforeJuce) });
    print ({ "still-loaded", stillLoaded ? "1" : "0" });

    for (int round = 0; round < 600 && threadsOfThisProcess() > threadsBeforeJuce; ++round)
        juce::Thread::sleep (100);

    const auto left = threadsOfThisProcess() - threadsBeforeJuce;
    print ({ "threads-left", juce::String (left) });
    return left == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray words;

    for (int i = 1; i < argc; ++i)
        words.add (juce::CharPointer_UTF8 (argv[i]));

    const auto isLv2 = words[0] == "LV2";

    if (words.size() < (isLv2 ? 3 : 2))
    {
        std::cerr << "usage: marlune_test_host VST3 BUNDLE COMMAND...\n"
                     "       marlune_test_host LV2 URI FOLDER COMMAND...\n";
        return 2;
    }

    const auto threadsBeforeJuce = threadsOfThisProcess();
    const auto formatName = words[0], identifier = words[1], lv2Folder = isLv2 ? words[2] : juce::String();
    std::unique_ptr<SilentNetwork> heldUpdatePort; // outlives JUCE and the plug-in
    auto juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    bool unload = false;

    try
    {
        TestHost host (formatName, identifier, lv2Folder, heldUpdatePort);
        words.removeRange (0, isLv2 ? 3 : 2);

        if (const auto result = host.run (words); result != 0)
            return result;

        unload = host.wantsUnload();
    }
    catch (const HostFailure& failure)
    {
        std::cerr << "error: " << failure.message << std::endl;
        return 1;
    }

    if (! unload)
        return 0;

    // JUCE's shutdown releases the plug-in's module: its exit function runs and it is closed.
    const auto unloadStart = juce::Time::getMillisecondCounterHiRes();
    juce.reset();
    std::cout << "unload-ms\t" << juce::Time::getMillisecondCounterHiRes() - unloadStart << std::endl;

    return reportAfterUnload (threadsBeforeJuce, isStillLoaded (formatName, identifier, lv2Folder));
}
