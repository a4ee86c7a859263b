/*
 * Feeds the processor damaged state bytes, both as host state and as preset files, and checks that
 * it ends in a sound state: every parameter finite and within its range, finite audio, and no
 * parameter value that is not a finite number saved back. damagedStates builds one shared table of
 * hand-built byte streams that claim huge counts or deep nesting, trees whose PARAM values are not
 * finite numbers, every cut and single bit flip of a valid state, and seeded random bytes, each
 * marked with whether a tree should be restored. Every row starts by restoring the same state and
 * clearing stateRestored, so no result carries over from the row before. Further tests compare cut
 * states with JUCE's own reading, check which value texts survive, start processors over a damaged
 * default preset and restore the deepest accepted state on a small stack.
 */
#include "EngineTestSupport.h"
#include "StateBytes.h"
#include "TestFolders.h"

#include "PluginProcessor.h"
#include "StateReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using engine_test::plain;
using statebytes::Writer;

namespace
{
// Plain range and default of a parameter, as the processor is expected to declare them.
struct ParameterRange
{
    const char* id;
    float start, end, defaultValue;
};

// Includes POWER and DESTROY as well as the eight knob parameters; expectSoundState checks all
// ten.
const ParameterRange parameterRanges[] = {
    { "POWER", 0.0f, 1.0f, 1.0f },
    { "GAIN_BOTTOM", -25.0f, 25.0f, 0.0f },
    { "FREQ_BOTTOM", 10.0f, 800.0f, 405.0f },
    { "Q_BOTTOM", 0.3f, 5.0f, 2.66f },
    { "DISTOR_BOTTOM", 1.0f, 100.0f, 1.0f },
    { "GAIN_TOP", -25.0f, 25.0f, 0.0f },
    { "FREQ_TOP", 200.0f, 2000.0f, 1100.0f },
    { "Q_TOP", 0.3f, 5.0f, 2.66f },
    { "DISTOR_TOP", 1.0f, 100.0f, 1.0f },
    { "DESTROY", 0.0f, 1.0f, 0.0f },
};

// A value for every parameter, none of them its default.
const std::pair<const char*, float> setValues[] = {
    { "POWER", 0.0f }, { "GAIN_BOTTOM", -12.5f }, { "FREQ_BOTTOM", 77.0f }, { "Q_BOTTOM", 4.2f },
    { "DISTOR_BOTTOM", 63.21f }, { "GAIN_TOP", 24.99f }, { "FREQ_TOP", 1500.0f }, { "Q_TOP", 0.31f },
    { "DISTOR_TOP", 99.99f }, { "DESTROY", 1.0f },
};

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr int largest = std::numeric_limits<int>::max();

// The processor's saved bytes, compared whole to show whether a restore changed anything.
juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** A state of ours, for a small tree and for bytes to damage. */
juce::ValueTree someState()
{
    // A Parameters tree with one PARAM child per entry of setValues, each holding an id and a
    // value property.
    juce::ValueTree tree ("Parameters");

    for (const auto& [id, value] : setValues)
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr).setProperty ("value", value, nullptr);
        tree.appendChild (param, nullptr);
    }

    return tree;
}

juce::MemoryBlock withValue (const char* id, const juce::var& value)
{
    auto tree = someState();
    // Only the matching PARAM child changes; the new value may be any var, including texts, binary
    // data and arrays.
    tree.getChildWithProperty ("id", id).setProperty ("value", value, nullptr);
    return statebytes::bytesOf (tree);
}

/** Children nested depth levels deep below a state's type. */
juce::MemoryBlock deepChildren (int depth)
{
    Writer writer;

    // Each level writes a name, a property count of 0 and a child count of 1, so every node holds
    // exactly one child.
    for (int level = 0; level < depth; ++level)
        writer.name (level == 0 ? "Parameters" : "c").count (0).count (1);

    // The innermost node has no properties and no children, which closes the chain.
    return writer.name ("c").count (0).count (0).bytes();
}

juce::MemoryBlock deepArrays (int depth)
{
    Writer writer;
    // A single property named a, whose value is the nested array.
    writer.name ("Parameters").count (1).name ("a");

    for (int level = 0; level < depth; ++level)
        writer.arrayOf (1);

    // The innermost array holds the int 1; the root then has no children.
    return writer.intValue (1).count (0).bytes();
}

/** As many children of four bytes each as a preset file may hold. */
juce::MemoryBlock fourMiBOfChildren()
{
    // Marked in the table as yielding no tree, and also used as a damaged default preset.
    return statebytes::nodesAndValues (1048571, 0);
}

/** Trees and arrays each nested as deep as a state may be. */
juce::MemoryBlock deepestAccepted()
{
    Writer writer;
    writer.name ("Parameters").count (1).name ("a");

    // maxNesting - 1 arrays deep, which the small-stack test expects to read back from the saved
    // state.
    for (int level = 1; level < StateReader::maxNesting; ++level)
        writer.arrayOf (1);

    // The property's value ends here; the root then gets one child, starting the tree's chain.
    writer.intValue (1).count (1);

    // Root, maxNesting - 2 nodes that each hold one child, and the final leaf make a chain
    // maxNesting nodes long, as depthOf is expected to report.
    for (int level = 2; level < StateReader::maxNesting; ++level)
        writer.name ("c").count (0).count (1);

    return writer.name ("c").count (0).count (0).bytes();
}

struct Damage
{
    // Shown through SCOPED_TRACE, so a failure names its row.
    std::string name;
    juce::MemoryBlock bytes;
    // Whether restoring these bytes is expected to set stateRestored.
    bool yieldsTree;
};

std::vector<Damage> damagedStates()
{
    // The valid bytes that every cut and bit flip starts from.
    const auto nearlyValid = statebytes::bytesOf (someState());

    std::vector<Damage> rows {
        { "16 bytes claiming 2^31-1 properties", Writer().name ("Parameters").count (largest).bytes(), true },
        { "an array claiming 2^31-1 items", Writer().name ("Parameters").count (1).name ("p").arrayOf (largest).intValue (1).bytes(), true },
        { "17 bytes claiming 2^30 children", Writer().name ("Parameters").count (0).count (1 << 30).name ("PARAM").bytes(), true },
        { "a binary value claiming 2^31-1 bytes",
          Writer().name ("Parameters").count (1).name ("b").count (largest).raw ({ statebytes::binaryMarker, 1 }).bytes(), true },
        { "a text claiming 2^31-1 bytes",
          Writer().name ("Parameters").count (1).name ("s").count (largest).raw ({ statebytes::stringMarker, 'x' }).bytes(), true },
        { "a count of the smallest int", Writer().name ("Parameters").raw ({ 0x84, 0, 0, 0, 0x80 }).count (0).bytes(), true },
        { "children nested 50,000 deep", deepChildren (50000), false },
        { "arrays nested 70,000 deep", deepArrays (70000), false },
        { "nodes and values at their limits", statebytes::nodesAndValues (StateReader::maxNodes, StateReader::maxValues), true },
        { "one node past the limit", statebytes::nodesAndValues (StateReader::maxNodes + 1, 0), false },
        { "one value past the limit", statebytes::nodesAndValues (StateReader::maxValues / 8 + 1, StateReader::maxValues + 1), false },
        { "4 MiB of four-byte children", fourMiBOfChildren(), false },
        { "a PARAM value of NaN", withValue ("GAIN_BOTTOM", notANumber), true },
        { "a PARAM value of infinity", withValue ("POWER", infinity), true },
        { "a PARAM value of minus infinity", withValue ("DESTROY", -infinity), true },
        { "a PARAM value beyond a float", withValue ("FREQ_TOP", 1.0e300), true },
        { "a PARAM value of the text nan", withValue ("Q_TOP", "nan"), true },
        { "a PARAM value of the text -inf", withValue ("DISTOR_TOP", "-inf"), true },
        { "a PARAM value that is a word", withValue ("FREQ_BOTTOM", "loud"), true },
        { "a PARAM value that is binary", withValue ("Q_BOTTOM", juce::var (juce::MemoryBlock ("\xff\xff", 2))), true },
        { "a PARAM value that is an array", withValue ("GAIN_TOP", juce::Array<juce::var> { notANumber, infinity }), true },
        { "a PARAM value that is a huge int64", withValue ("DISTOR_BOTTOM", std::numeric_limits<juce::int64>::min()), true },
        { "a NaN value in a child of another type that names a parameter",
          Writer().name ("Parameters").count (0).count (1).name ("Other").count (2)
              .name ("id").stringValue ("GAIN_BOTTOM").name ("value").doubleValue (notANumber).count (0).bytes(), true },
        { "a PARAM id that is a number", Writer().name ("Parameters").count (0).count (1).name ("PARAM").count (2)
                                              .name ("id").intValue (7).name ("value").doubleValue (notANumber).count (0).bytes(), true },
    };

    // Length 0 is the only cut expected to yield no tree; every longer prefix is expected to
    // restore.
    for (size_t length = 0; length < nearlyValid.getSize(); ++length)
        rows.push_back ({ "cut to " + std::to_string (length) + " bytes", juce::MemoryBlock (nearlyValid.getData(), length), length > 0 });

    // The type's first letter has two bits set: no single flip makes it 0.
    for (size_t bit = 0; bit < nearlyValid.getSize() * 8; ++bit)
    {
        auto flipped = nearlyValid;
        // Bit 13, for example, XORs byte 1 with 0x20.
        flipped[bit / 8] = static_cast<char> (flipped[bit / 8] ^ (1 << (bit % 8)));
        rows.push_back ({ "bit " + std::to_string (bit) + " flipped", flipped, true });
    }

    // Too short to nest past the limit or to hold enough names: only a type whose first
    // character decodes to 0 (a first byte of 0 among them) yields no tree.
    std::mt19937 random (97);

    for (int i = 0; i < 300; ++i)
    {
        // The fixed seed of 97 makes the 300 rows the same on every run; lengths run from 1 to 300
        // bytes.
        juce::MemoryBlock bytes (1 + random() % 300);

        for (size_t b = 0; b < bytes.getSize(); ++b)
            bytes[b] = static_cast<char> (random());

        // The bytes are read as UTF-8 text, and only the first decoded character decides the
        // expectation.
        const auto text = bytes.toString();
        const auto firstCharacter = juce::CharPointer_UTF8 (text.toRawUTF8()).getAndAdvance();
        rows.push_back ({ "random bytes " + std::to_string (i), bytes, firstCharacter != 0 });
    }

    return rows;
}

class DamagedStateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // 48 kHz with 256-sample blocks; startFrom is the state that every row restores first.
        engine_test::prepare (processor, 48000.0, blockSize);
        startFrom = statebytes::bytesOf (someState());
    }

    void restoreStartingState()
    {
        processor.setStateInformation (startFrom.getData(), static_cast<int> (startFrom.getSize()));
        // Cleared after the starting restore, which itself may set the flag, so a row that yields
        // no tree is seen as false.
        processor.menu->stateRestored = false;
    }

    std::vector<float> parameterValues()
    {
        std::vector<float> values;

        // In parameterRanges order, so two readings can be compared as whole vectors.
        for (const auto& range : parameterRanges)
            values.push_back (plain (processor, range.id));

        return values;
    }

    /** Every parameter finite and in its range, the audio finite, and no value that is no
        finite number written for a parameter. */
    void expectSoundState()
    {
        for (const auto& range : parameterRanges)
        {
            const auto value = plain (processor, range.id);
            EXPECT_TRUE (std::isfinite (value)) << range.id;
            EXPECT_GE (value, range.start) << range.id;
            EXPECT_LE (value, range.end) << range.id;
        }

        // One block of the stored test signal; a non-finite state value would show up as
        // non-finite samples.
        const auto output = engine_test::render (processor, input, { blockSize });

        for (int channel = 0; channel < output.getNumChannels(); ++channel)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (output.getSample (channel, i))) << "channel " << channel << ", sample " << i;

        const auto saved = stateOf (processor);
        // The saved state is read back so that values the processor keeps in its tree, not only
        // the live parameters, are checked.
        const auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());

        for (const auto& range : parameterRanges)
        {
            for (const auto& child : tree)
            {
                // Any child whose id names a parameter is checked, whatever its type.
                if (child["id"].toString() == range.id && child.hasProperty ("value"))
                {
                    EXPECT_TRUE (std::isfinite (static_cast<double> (child["value"]))) << range.id;
                }
            }
        }
    }

    static constexpr int blockSize = 256;
    TestFolders folders;
    PluginAudioProcessor processor;
    juce::MemoryBlock startFrom;
    // Made once per fixture: 2 channels of one block at 48 kHz.
    const juce::AudioBuffer<float> input = engine_test::makeSignal (2, blockSize, 48000.0);
};
} // namespace

TEST_F (DamagedStateTest, damagedBytesFromTheHostLeaveASoundState)
{
    for (const auto& row : damagedStates())
    {
        SCOPED_TRACE (row.name);
        restoreStartingState();
        const auto before = stateOf (processor);

        processor.setStateInformation (row.bytes.getData(), static_cast<int> (row.bytes.getSize()));

        // The flag reports whether the bytes gave a tree; it is expected to match the row exactly
        // in both directions.
        EXPECT_EQ (processor.menu->stateRestored.load(), row.yieldsTree);

        if (! row.yieldsTree)
        {
            // Refused bytes must leave the saved state byte for byte as it was.
            EXPECT_EQ (stateOf (processor), before);
        }

        expectSoundState();
    }
}

TEST_F (DamagedStateTest, damagedPresetFilesLeaveASoundState)
{
    const auto file = folders.root().getChildFile ("Damaged.preset");

    for (const auto& row : damagedStates())
    {
        SCOPED_TRACE (row.name);
        restoreStartingState();
        const auto before = parameterValues();
        const auto childrenBefore = processor.parameterState.state.getNumChildren();

        // JUCE's replaceWithData with no bytes deletes the file instead of leaving it empty, so
        // the empty row makes the empty file directly.
        if (row.bytes.getSize() == 0)
            ASSERT_TRUE (file.deleteFile() && file.create());
        else
            ASSERT_TRUE (file.replaceWithData (row.bytes.getData(), row.bytes.getSize()));

        processor.menu->loadPresetFile (file);

        EXPECT_EQ (processor.menu->stateRestored.load(), row.yieldsTree);
        // The path is expected to name the file even when its bytes yield no tree.
        EXPECT_EQ (processor.parameterState.state["path"].toString(), file.getFullPathName());

        if (! row.yieldsTree)
        {
            EXPECT_EQ (parameterValues(), before);
            // A refused file must add or drop no children of the parameter state either.
            EXPECT_EQ (processor.parameterState.state.getNumChildren(), childrenBefore);
        }

        expectSoundState();
    }
}

TEST_F (DamagedStateTest, aCutStateIsRestoredAsJuceReadsIt)
{
    // JUCE reads every cut of a state in bounded work; the parameter state then takes its tree.
    auto tree = someState();
    tree.setProperty ("path", "/presets/Cut.preset", nullptr);
    const auto bytes = statebytes::bytesOf (tree);
    // Restored only through replaceState with JUCE's own reading, so it shows what an unguarded
    // restore of each cut would give.
    PluginAudioProcessor reference;

    // Starts at 1 because the empty cut yields no tree at all.
    for (size_t length = 1; length <= bytes.getSize(); ++length)
    {
        SCOPED_TRACE (length);
        restoreStartingState();
        // Both processors start every length from the same state, so their trees differ only by
        // how each takes the cut.
        reference.setStateInformation (startFrom.getData(), static_cast<int> (startFrom.getSize()));

        processor.setStateInformation (bytes.getData(), static_cast<int> (length));
        reference.parameterState.replaceState (juce::ValueTree::readFromData (bytes.getData(), length));

        for (const auto& range : parameterRanges)
            EXPECT_EQ (plain (processor, range.id), plain (reference, range.id)) << range.id;

        // Equal saved bytes mean the processor also kept every property and child that JUCE read,
        // not just equal parameter values.
        EXPECT_EQ (stateOf (processor), stateOf (reference));
    }
}

TEST_F (DamagedStateTest, valuesThatAreNoFiniteNumberLeaveTheirParameterAtItsDefault)
{
    // The last three are texts whose exponent no int holds: JUCE's reading overflows on them.
    const juce::var badValues[] = { notANumber, infinity, -infinity, 1.0e39, -4.0e38, "nan", "NaN", "inf", "-inf", "infinity", "1e400",
                                    "1e4444444444", " -7.5E+2147483648", "2e-99999999999" };

    for (const auto& target : parameterRanges)
    {
        for (const auto& bad : badValues)
        {
            SCOPED_TRACE (std::string (target.id) + " = " + bad.toString().toStdString());
            restoreStartingState();

            const auto bytes = withValue (target.id, bad);
            processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

            EXPECT_TRUE (processor.menu->stateRestored.load());

            for (const auto& [id, value] : setValues)
                EXPECT_NEAR (plain (processor, id), juce::String (id) == target.id ? target.defaultValue : value, 1.0e-4f) << id;

            // The value that was refused is not written again either.
            const auto saved = stateOf (processor);
            const auto child = juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithProperty ("id", target.id);
            ASSERT_TRUE (child.isValid());
            // A missing value property is allowed; a present one must hold the default.
            if (child.hasProperty ("value"))
            {
                EXPECT_NEAR (static_cast<double> (child["value"]), target.defaultValue, 1.0e-4);
            }

            expectSoundState();
        }
    }
}

TEST_F (DamagedStateTest, textsJuceReadsKeepTheValueJuceReads)
{
    // FREQ_TOP runs from 200 to 2000 with its default at 1100; below the range reads as 200.
    const std::pair<const char*, float> rows[] = {
        { "1.25e3", 1250.0f },
        { "  -3E0", 200.0f },
        { "+2.5e+00000000000000000000000002", 250.0f },
        { "5000e-0000000000000000000000001", 500.0f },
        { "00000000000000000000000000000000000000300", 300.0f },
        { "700e", 700.0f },
        { "-4x", 200.0f },
        { "e99999999999", 200.0f },
        { ".e99999999999", 200.0f },
        { "10000000000000000000e-2147483600", 200.0f },
        { "1e2147483600", 1100.0f }, // an infinity: the default
    };

    // Rows below the range clamp to 200: "  -3E0" reads as -3, and "700e" reads as 700 with the
    // stray e ignored.
    for (const auto& [text, expected] : rows)
    {
        SCOPED_TRACE (text);
        restoreStartingState();

        const auto bytes = withValue ("FREQ_TOP", text);
        processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

        // The tolerance of 1e-3 allows for the round trip through the parameter's normalised
        // value.
        EXPECT_NEAR (plain (processor, "FREQ_TOP"), expected, 1.0e-3f);
        expectSoundState();
    }
}

TEST_F (DamagedStateTest, aValueThatIsNoFiniteNumberLeavesTheOtherChildrenAndPropertiesAsTheyCame)
{
    auto tree = someState();
    tree.setProperty ("path", "/presets/Odd.preset", nullptr);
    // The note property must survive the refusal of its sibling value.
    tree.getChildWithProperty ("id", "GAIN_TOP").setProperty ("value", notANumber, nullptr).setProperty ("note", "kept", nullptr);
    tree.appendChild (juce::ValueTree ("Extra").setProperty ("value", notANumber, nullptr), nullptr);
    const auto bytes = statebytes::bytesOf (tree);

    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    const auto& state = processor.parameterState.state;
    EXPECT_EQ (state["path"].toString(), "/presets/Odd.preset");
    EXPECT_EQ (state.getChildWithProperty ("id", "GAIN_TOP")["note"].toString(), "kept");
    // Names no parameter: the parameter state never reads it.
    EXPECT_TRUE (std::isnan (static_cast<double> (state.getChildWithName ("Extra")["value"])));
    // GAIN_TOP falls back to its default of 0, while FREQ_TOP keeps 1500 from setValues.
    EXPECT_EQ (plain (processor, "GAIN_TOP"), 0.0f);
    EXPECT_EQ (plain (processor, "FREQ_TOP"), 1500.0f);
}

TEST_F (DamagedStateTest, aDamagedDefaultPresetStillLetsEveryInstanceStart)
{
    // A few rows of the damaged table, placed where a new processor reads its default preset.
    const std::pair<const char*, juce::MemoryBlock> rows[] = {
        { "properties claimed past the end", Writer().name ("Parameters").count (largest).bytes() },
        { "children claimed past the end", Writer().name ("Parameters").count (0).count (1 << 30).name ("PARAM").bytes() },
        { "children nested 50,000 deep", deepChildren (50000) },
        { "4 MiB of four-byte children", fourMiBOfChildren() },
        { "a NaN value", withValue ("GAIN_BOTTOM", notANumber) },
    };

    for (const auto& [name, bytes] : rows)
    {
        SCOPED_TRACE (name);
        // Fresh folders per row, so each processor finds only this row's default preset.
        TestFolders scratch;
        const auto file = scratch.factoryFolder().getChildFile ("Default.preset");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        PluginAudioProcessor started;

        // Construction alone is expected to load the default preset and record its path, even when
        // its bytes are damaged.
        EXPECT_EQ (started.parameterState.state["path"].toString(), file.getFullPathName());

        for (const auto& range : parameterRanges)
        {
            const auto value = plain (started, range.id);
            EXPECT_TRUE (std::isfinite (value)) << range.id;
            EXPECT_GE (value, range.start) << range.id;
            EXPECT_LE (value, range.end) << range.id;
        }
    }
}

TEST_F (DamagedStateTest, theDeepestStateTakenIsRestoredSavedAndFreedOnASmallStack)
{
    // The smallest stack hosts commonly give the threads that restore and save a state.
    struct Restorer final : juce::Thread
    {
        Restorer (PluginAudioProcessor& p, const juce::MemoryBlock& deep, const juce::MemoryBlock& plain)
            : juce::Thread ("restorer", 512 * 1024), processor (p), deepBytes (deep), plainBytes (plain) {}

        void run() override
        {
            // Restoring, saving and then replacing the deep state all run on this thread, so
            // reading, writing and freeing the deep tree must each fit the small stack.
            processor.setStateInformation (deepBytes.getData(), static_cast<int> (deepBytes.getSize()));
            restored = processor.menu->stateRestored.load();
            processor.getStateInformation (saved);
            // Replacing the deep state with startFrom is what frees the deep tree here.
            processor.setStateInformation (plainBytes.getData(), static_cast<int> (plainBytes.getSize()));
        }

        PluginAudioProcessor& processor;
        const juce::MemoryBlock deepBytes, plainBytes;
        juce::MemoryBlock saved;
        // Read by the test only after waitForThreadToExit has returned.
        bool restored = false;
    };

    // Cleared so that restored reflects only the deep restore on the thread.
    processor.menu->stateRestored = false;
    Restorer restorer (processor, deepestAccepted(), startFrom);
    ASSERT_TRUE (restorer.startThread());
    // A timeout of -1 waits as long as the thread runs.
    ASSERT_TRUE (restorer.waitForThreadToExit (-1));

    EXPECT_TRUE (restorer.restored);
    const auto saved = StateReader::read (restorer.saved.getData(), restorer.saved.getSize());
    // The saved tree is expected to keep the full accepted depth, and the array its maxNesting - 1
    // levels.
    EXPECT_EQ (statebytes::depthOf (saved), StateReader::maxNesting);
    EXPECT_EQ (statebytes::nestingOf (saved["a"]), StateReader::maxNesting - 1);
    // 1500 comes from the final restore of startFrom on the thread.
    EXPECT_EQ (plain (processor, "FREQ_TOP"), 1500.0f);
}
