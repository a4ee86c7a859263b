/*
 * Tests how the plugin processor saves its parameter state to bytes and restores it from them. The
 * helpers save through getStateInformation, read a parameter's plain value through its atomic, set
 * a parameter in its own units, and serialise a hand-edited ValueTree into bytes for
 * setStateInformation. The fixture clears the menu's stateRestored flag before each test, so a
 * test can check whether a restore raised it. The tests cover a full round trip, partial and
 * edited trees, inputs that leave the state unchanged, foreign or truncated bytes, and byte-exact
 * repeat saves.
 */
#include "PluginProcessor.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

namespace
{
// Fills a fresh block, so the saved bytes can be compared with EXPECT_EQ.
juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Returns the plain value rather than the 0..1 form, e.g. 405 for FREQ_BOTTOM at its default.
float valueOf (PluginAudioProcessor& processor, const char* id)
{
    return processor.parameterState.getRawParameterValue (id)->load();
}

// Turns a value in the parameter's own units into 0..1 through its range before sending it, so
// callers write -12.5 for a gain, not a normalised figure.
void setPlain (PluginAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Writes the tree in ValueTree's stream form, the form the saved bytes take, so an edited copy of
// the state can be fed back to setStateInformation.
juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    return block;
}

class StateTest : public testing::Test
{
protected:
    // Lowering the flag first means a raised flag can only come from this test's own restore.
    void SetUp() override { processor.menu->stateRestored = false; }

    void expectAllDefaults()
    {
        // One entry for each of the ten parameters that the saved tree holds as children.
        const std::pair<const char*, float> defaults[] = {
            { "POWER", 1.0f }, { "GAIN_BOTTOM", 0.0f }, { "FREQ_BOTTOM", 405.0f }, { "Q_BOTTOM", 2.66f },
            { "DISTOR_BOTTOM", 1.0f }, { "GAIN_TOP", 0.0f }, { "FREQ_TOP", 1100.0f }, { "Q_TOP", 2.66f },
            { "DISTOR_TOP", 1.0f }, { "DESTROY", 0.0f },
        };

        for (const auto& [id, value] : defaults)
            EXPECT_NEAR (valueOf (processor, id), value, 1.0e-6f) << id;
    }

    // Declared before the processor, so it is constructed before it and destroyed after it.
    TestFolders folders;
    PluginAudioProcessor processor;
};
} // namespace

TEST_F (StateTest, roundTripGivesASecondProcessorTheFirstOnesValuesAndRaisesItsFlag)
{
    // Every parameter is set away from its default, so a restore that fell back to a default would
    // fail here.
    const std::pair<const char*, float> changes[] = {
        { "POWER", 0.0f }, { "GAIN_BOTTOM", -12.5f }, { "FREQ_BOTTOM", 77.0f }, { "Q_BOTTOM", 4.2f },
        { "DISTOR_BOTTOM", 63.21f }, { "GAIN_TOP", 24.99f }, { "FREQ_TOP", 1500.0f }, { "Q_TOP", 0.31f },
        { "DISTOR_TOP", 99.99f }, { "DESTROY", 1.0f },
    };

    for (const auto& [id, value] : changes)
        setPlain (processor, id, value);

    // Saved straight after the changes, before the parameter state's timer has had a chance to run.
    const auto bytes = stateOf (processor);

    PluginAudioProcessor second;
    // Cleared here as well, because the fixture's SetUp only clears the fixture's own processor.
    second.menu->stateRestored = false;
    second.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    for (const auto& [id, value] : changes)
        EXPECT_NEAR (valueOf (second, id), value, 1.0e-4f) << id;

    EXPECT_TRUE (second.menu->stateRestored.load());
    // Byte equality shows that the second instance now saves exactly what the first one did.
    EXPECT_EQ (stateOf (second), bytes);
}

TEST_F (StateTest, restoredValueIsInPlaceBeforeTheCallReturns)
{
    auto tree = processor.parameterState.copyState();
    // Only FREQ_TOP's value property is edited, so any other change after the restore would come
    // from setStateInformation itself.
    tree.getChildWithProperty ("id", "FREQ_TOP").setProperty ("value", 1500.0f, nullptr);
    const auto bytes = bytesOf (tree);

    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    EXPECT_EQ (valueOf (processor, "FREQ_TOP"), 1500.0f);
    EXPECT_TRUE (processor.menu->stateRestored.load());
}

TEST_F (StateTest, partialStatesFallBackToDefaultsAndGainMissingChildren)
{
    setPlain (processor, "Q_BOTTOM", 4.0f);
    setPlain (processor, "DESTROY", 1.0f);

    auto tree = processor.parameterState.copyState();
    // Q_BOTTOM keeps its child but loses its value, and DESTROY loses its whole child; both must
    // come back at their defaults of 2.66 and 0.
    tree.getChildWithProperty ("id", "Q_BOTTOM").removeProperty ("value", nullptr);
    tree.removeChild (tree.getChildWithProperty ("id", "DESTROY"), nullptr);
    tree.getChildWithProperty ("id", "GAIN_TOP").setProperty ("value", 7.0f, nullptr);
    const auto bytes = bytesOf (tree);

    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    EXPECT_NEAR (valueOf (processor, "Q_BOTTOM"), 2.66f, 1.0e-6f);
    EXPECT_EQ (valueOf (processor, "DESTROY"), 0.0f);
    EXPECT_EQ (valueOf (processor, "GAIN_TOP"), 7.0f);
    // The removed DESTROY child is recreated in the live state, not just given a default value.
    EXPECT_TRUE (processor.parameterState.state.getChildWithProperty ("id", "DESTROY").isValid());
    EXPECT_TRUE (processor.menu->stateRestored.load());
}

TEST_F (StateTest, bytesThatYieldNoTreeChangeNothing)
{
    setPlain (processor, "GAIN_BOTTOM", 10.0f);
    const auto before = stateOf (processor);

    // A leading zero byte, with readable bytes after it.
    const char zeroFirst[] = { 0, 'P', 'a', 'r', 'a', 'm', 's' };
    const char text[] = "Parameters";

    struct Case { const char* name; const void* data; int size; };
    const Case cases[] = {
        { "empty", text, 0 },
        { "negative size", text, -5 },
        { "null data", nullptr, 0 },
        { "first byte zero", zeroFirst, static_cast<int> (sizeof (zeroFirst)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case must leave the flag lowered, GAIN_BOTTOM at 10 and the saved bytes unchanged.
        processor.setStateInformation (c.data, c.size);
        EXPECT_FALSE (processor.menu->stateRestored.load());
        EXPECT_EQ (valueOf (processor, "GAIN_BOTTOM"), 10.0f);
        EXPECT_EQ (stateOf (processor), before);
    }
}

TEST_F (StateTest, foreignBytesReplaceTheTreeAndResetEveryParameter)
{
    for (auto* id : { "GAIN_BOTTOM", "FREQ_TOP", "DISTOR_TOP" })
        setPlain (processor, id, 20.0f + (id[0] == 'F' ? 300.0f : 0.0f));
    setPlain (processor, "POWER", 0.0f);

    const juce::String text ("Just some notes\nnot a state at all");
    // Plain text is still accepted as a state: the tree's type becomes the text itself, and every
    // parameter returns to its default.
    processor.setStateInformation (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8()));

    EXPECT_TRUE (processor.menu->stateRestored.load());
    EXPECT_EQ (processor.parameterState.state.getType().toString(), text);
    expectAllDefaults();

    // The next save writes a tree of that foreign type.
    const auto bytes = stateOf (processor);
    juce::MemoryInputStream in (bytes, false);
    EXPECT_EQ (juce::ValueTree::readFromStream (in).getType().toString(), text);
}

TEST_F (StateTest, garbageAfterAValidStartIsStillTaken)
{
    auto bytes = stateOf (processor);
    const auto good = bytes.getSize();
    // The second half of the saved bytes is cut off.
    bytes.setSize (good / 2, false); // a damaged state: its type survives, its children do not all

    setPlain (processor, "GAIN_TOP", -3.5f);
    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    EXPECT_TRUE (processor.menu->stateRestored.load());
    EXPECT_EQ (processor.parameterState.state.getType().toString(), "Parameters");
    // GAIN_TOP is set to -3.5 before the restore and comes back as its default 0, so values the
    // damaged bytes do not carry are reset.
    EXPECT_EQ (valueOf (processor, "GAIN_TOP"), 0.0f);
}

TEST_F (StateTest, otherTreeTypesAndExtraContentAreKept)
{
    juce::ValueTree foreign ("SomethingElse");
    foreign.setProperty ("path", "/tmp/x.preset", nullptr);
    foreign.appendChild (juce::ValueTree ("Extra").setProperty ("note", "kept", nullptr), nullptr);
    juce::ValueTree param ("PARAM");
    param.setProperty ("id", "GAIN_BOTTOM", nullptr).setProperty ("value", -7.25f, nullptr);
    foreign.appendChild (param, nullptr);
    const auto bytes = bytesOf (foreign);

    // The tree type, the path property and the Extra child all survive the restore; GAIN_BOTTOM
    // takes -7.25 from the PARAM child.
    processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));

    EXPECT_EQ (valueOf (processor, "GAIN_BOTTOM"), -7.25f);

    const auto written = stateOf (processor);
    juce::MemoryInputStream in (written, false);
    const auto reread = juce::ValueTree::readFromStream (in);
    EXPECT_EQ (reread.getType().toString(), "SomethingElse");
    EXPECT_EQ (reread["path"].toString(), "/tmp/x.preset");
    EXPECT_EQ (reread.getChildWithName ("Extra")["note"].toString(), "kept");
    EXPECT_EQ (reread.getNumChildren(), 11); // Extra, GAIN_BOTTOM and nine appended parameters
}

TEST_F (StateTest, pathCarriedByTheBytesIsKeptAndDroppedWithThem)
{
    // The path is set directly on the live tree, so it is saved alongside the parameters.
    processor.parameterState.state.setProperty ("path", "/presets/Warm.preset", nullptr);
    const auto withPath = stateOf (processor);

    processor.parameterState.state.removeProperty ("path", nullptr);
    const auto withoutPath = stateOf (processor);

    processor.setStateInformation (withPath.getData(), static_cast<int> (withPath.getSize()));
    EXPECT_EQ (processor.parameterState.state["path"].toString(), "/presets/Warm.preset");

    // Restoring bytes that have no path removes the path from the live tree as well.
    processor.setStateInformation (withoutPath.getData(), static_cast<int> (withoutPath.getSize()));
    EXPECT_FALSE (processor.parameterState.state.hasProperty ("path"));
}

TEST_F (StateTest, writingReplacesTheBlockAndRepeatsByteForByte)
{
    const auto reference = stateOf (processor);

    // Pre-filled blocks, one larger and one smaller than the state, show that saving replaces
    // their contents rather than appending to them.
    juce::MemoryBlock larger (reference.getSize() + 1000, false);
    larger.fillWith (0xab);
    processor.getStateInformation (larger);
    EXPECT_EQ (larger, reference);

    juce::MemoryBlock smaller (3, true);
    processor.getStateInformation (smaller);
    EXPECT_EQ (smaller, reference);

    EXPECT_EQ (stateOf (processor), stateOf (processor));

    // The bytes are exactly the tree in JUCE's stream form, nothing before or after.
    juce::MemoryInputStream in (reference, false);
    const auto tree = juce::ValueTree::readFromStream (in);
    // Nothing follows the tree in the saved bytes.
    EXPECT_TRUE (in.isExhausted());
    EXPECT_EQ (tree.getType().toString(), "Parameters");
    // Ten children, one for each parameter, with FREQ_BOTTOM at its default of 405.
    EXPECT_EQ (tree.getNumChildren(), 10);
    EXPECT_EQ (static_cast<float> (tree.getChildWithProperty ("id", "FREQ_BOTTOM")["value"]), 405.0f);
}
