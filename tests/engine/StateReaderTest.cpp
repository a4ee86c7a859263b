/*
 * Checks StateReader::read, which turns JUCE's binary ValueTree format into a tree, against JUCE's
 * own ValueTree::readFromStream. Across a processor's state, a tree holding every kind of value,
 * each truncation and each flipped bit of those, and seeded random bytes, both must give the same
 * tree wherever JUCE finishes. ClaimCheckingStream stops JUCE where a count claims far more than
 * the bytes hold. Handmade inputs come from statebytes::Writer, whose chained calls write a type
 * name, a property count, name and value pairs, then a child count and the children. Other tests
 * cover counts past the end, repeated names, the limits on nesting, distinct names, nodes and
 * values, and UTF-8 text. Results are compared with differenceBetween, which gives an empty string
 * when the trees agree. JUCE pools names globally, so tests that depend on name bytes first
 * garbage-collect the pool.
 */
#include "StateBytes.h"
#include "StateReader.h"

#include "PluginProcessor.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <random>

using statebytes::depthOf;
using statebytes::differenceBetween;
using statebytes::nestingOf;
using statebytes::Writer;

namespace
{
juce::ValueTree read (const juce::MemoryBlock& bytes)
{
    return StateReader::read (bytes.getData(), bytes.getSize());
}

/** Ends JUCE's own reading where a count claims far more than the bytes hold: there it would
    loop, or reserve, for as long as the count says. Smaller claims it reads in bounded work. */
struct ClaimTooLarge
{
};

class ClaimCheckingStream final : public juce::MemoryInputStream
{
public:
    // false means the stream reads the block in place, so the block must outlive the stream;
    // readByJuce keeps both within one call.
    explicit ClaimCheckingStream (const juce::MemoryBlock& bytes) : juce::MemoryInputStream (bytes, false) {}

    int readCompressedInt() override
    {
        const auto value = juce::MemoryInputStream::readCompressedInt();

        // Only a count above 65536 that also exceeds the remaining bytes is refused. A claim of 1
        // << 30 with 20 bytes left throws; a claim of 1000 with 20 bytes left is read normally.
        if (value > 65536 && value > getNumBytesRemaining())
            throw ClaimTooLarge {};

        return value;
    }
};

// nullopt means only that a count was refused; any other exception passes through to the test.
std::optional<juce::ValueTree> readByJuce (const juce::MemoryBlock& bytes)
{
    ClaimCheckingStream input (bytes);

    try
    {
        return juce::ValueTree::readFromStream (input);
    }
    catch (const ClaimTooLarge&)
    {
        return std::nullopt;
    }
}

/** Whether a type or a property name holds bytes that JUCE decodes to no character at all:
    JUCE's tree keeps such a name, which no text compares unequal to but the empty one. */
bool hasANameThatDecodesToNothing (const juce::ValueTree& tree)
{
    // Checks the type, then every property name, then each child recursively, and stops at the
    // first name equal to the empty text.
    if (tree.getType().toString() == juce::String())
        return true;

    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (tree.getPropertyName (i).toString() == juce::String())
            return true;

    for (const auto& child : tree)
        if (hasANameThatDecodesToNothing (child))
            return true;

    return false;
}

/** A small tree that holds every kind of value the format knows. */
juce::ValueTree everyKindOfValue()
{
    // Covers int, a 64-bit int, both bools, double, UTF-8 text, a binary block, void, arrays
    // nested inside arrays, a child with a grandchild and an empty child.
    juce::ValueTree root ("Root");
    root.setProperty ("int", -123456, nullptr);
    // 1 << 40 does not fit in 32 bits, so this value is an int64.
    root.setProperty ("int64", juce::int64 (1) << 40, nullptr);
    root.setProperty ("yes", true, nullptr);
    root.setProperty ("no", false, nullptr);
    root.setProperty ("double", 405.25, nullptr);
    root.setProperty ("text", "Warm \xc3\xa9t\xc3\xa9", nullptr);
    // The length is given explicitly because the three bytes include a zero, which would end a C
    // string.
    root.setProperty ("binary", juce::var (juce::MemoryBlock ("\x01\x00\x02", 3)), nullptr);
    root.setProperty ("void", juce::var(), nullptr);

    juce::Array<juce::var> inner { 1, "two" };
    root.setProperty ("array", juce::Array<juce::var> { 3.5, juce::var (inner), juce::var(), "end" }, nullptr);

    juce::ValueTree child ("Child");
    child.setProperty ("id", "GAIN_TOP", nullptr);
    child.appendChild (juce::ValueTree ("Grandchild").setProperty ("n", 7, nullptr), nullptr);
    root.appendChild (child, nullptr);
    root.appendChild (juce::ValueTree ("Empty"), nullptr);
    return root;
}

juce::MemoryBlock stateOfAProcessor()
{
    TestFolders folders;
    PluginAudioProcessor processor;
    // A path property plus every parameter at normalized 0.3, so the serialized state differs from
    // the defaults.
    processor.parameterState.state.setProperty ("path", "/presets/Warm.preset", nullptr);

    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (0.3f);

    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);
    return bytes;
}

/** Children nested depth levels deep, the root being the first level. */
juce::MemoryBlock chainOfChildren (int depth)
{
    // Each outer level writes its name, no properties and one child; the innermost writes no
    // properties and no children. Depth 3 gives c, holding c, holding c.
    Writer writer;

    for (int level = 1; level < depth; ++level)
        writer.name ("c").count (0).count (1);

    return writer.name ("c").count (0).count (0).bytes();
}

/** A root whose one property holds arrays nested numArrays deep, the innermost holding 1. */
juce::MemoryBlock nestedArrays (int numArrays)
{
    // Root T with one property a. numArrays 2 writes a = [[1]], then no children.
    Writer writer;
    writer.name ("T").count (1).name ("a");

    for (int level = 0; level < numArrays - 1; ++level)
        writer.arrayOf (1);

    return writer.arrayOf (1).intValue (1).count (0).bytes();
}

juce::ValueTree withChildren (const char* type, std::initializer_list<const char*> childTypes)
{
    juce::ValueTree tree (type);

    for (auto* childType : childTypes)
        tree.appendChild (juce::ValueTree (childType), nullptr);

    return tree;
}

} // namespace

TEST (StateReaderTest, readsTheTreeJuceReadsWhereverJuceReadsInBoundedWork)
{
    const auto processorState = stateOfAProcessor();
    const auto kinds = statebytes::bytesOf (everyKindOfValue());

    std::vector<std::pair<std::string, juce::MemoryBlock>> inputs {
        { "processor state", processorState },
        { "every kind of value", kinds },
        { "a text", juce::MemoryBlock ("Just notes", 10) },
    };

    // Every strict prefix of each source, then each source with a single bit flipped, one input
    // per bit.
    for (const auto& [name, source] : { std::pair { "processor state", processorState }, std::pair { "every kind of value", kinds } })
    {
        for (size_t length = 0; length < source.getSize(); ++length)
            inputs.push_back ({ std::string (name) + " cut to " + std::to_string (length), juce::MemoryBlock (source.getData(), length) });

        for (size_t bit = 0; bit < source.getSize() * 8; ++bit)
        {
            auto flipped = source;
            flipped[bit / 8] = static_cast<char> (flipped[bit / 8] ^ (1 << (bit % 8)));
            inputs.push_back ({ std::string (name) + " with bit " + std::to_string (bit) + " flipped", flipped });
        }
    }

    // A fixed seed, so the random inputs are the same on every run.
    std::mt19937 random (20240611);

    for (int i = 0; i < 3000; ++i)
    {
        // Between 1 and 300 bytes, each byte random.
        juce::MemoryBlock bytes (1 + random() % 300);

        for (size_t b = 0; b < bytes.getSize(); ++b)
            bytes[b] = static_cast<char> (random());

        inputs.push_back ({ "random bytes " + std::to_string (i), bytes });
    }

    for (const auto& [name, bytes] : inputs)
    {
        const auto expected = readByJuce (bytes);

        // Inputs JUCE refused are skipped, as are trees with a name that decodes to nothing, which
        // aNameThatDecodesToNoCharacterReadsAsANameOfNoBytes covers.
        if (! expected.has_value() || hasANameThatDecodesToNothing (*expected))
            continue;

        // JUCE adds a void item for each array item claimed past the end; those are left out.
        EXPECT_EQ (differenceBetween (read (bytes), *expected, true), "") << name;
    }

    // JUCE's reader pools names as the bytes came; unreferenced now, they go before another
    // test's name can find one of them in the pool.
    juce::StringPool::getGlobalPool().garbageCollect();
}

TEST (StateReaderTest, juceReadsEveryTruncationInBoundedWork)
{
    // The comparison above leaves out the inputs JUCE cannot read; no truncation is one of them.
    const auto bytes = stateOfAProcessor();

    // The range includes the full length, so the complete state must read as well.
    for (size_t length = 0; length <= bytes.getSize(); ++length)
        EXPECT_TRUE (readByJuce (juce::MemoryBlock (bytes.getData(), length)).has_value()) << length;
}

TEST (StateReaderTest, countsPastTheEndStopWithTheBytes)
{
    constexpr int largest = std::numeric_limits<int>::max();

    struct Row
    {
        const char* name;
        juce::MemoryBlock bytes;
        std::function<juce::ValueTree()> expected;
    };

    // Each row claims a count beyond the bytes, or an out-of-range one. The reader keeps what was
    // actually present and stops where the bytes end. A negative array count gives an empty array
    // and reading continues with b. A negative property count ends that node, but its parent goes
    // on to child b. A zero byte where a child's type should be ends the child list after a.
    const Row rows[] = {
        { "properties claimed past the end",
          Writer().name ("Parameters").count (largest).name ("path").stringValue ("/a").bytes(),
          [] { return juce::ValueTree ("Parameters").setProperty ("path", "/a", nullptr); } },
        { "properties claimed past the end, no property present",
          Writer().name ("Parameters").count (largest).bytes(),
          [] { return juce::ValueTree ("Parameters"); } },
        { "array items claimed past the end",
          Writer().name ("T").count (1).name ("a").arrayOf (largest).intValue (4).intValue (5).bytes(),
          [] { return juce::ValueTree ("T").setProperty ("a", juce::Array<juce::var> { 4, 5 }, nullptr); } },
        { "children claimed past the end",
          Writer().name ("T").count (0).count (1 << 30).name ("c").count (0).count (0).bytes(),
          [] { return withChildren ("T", { "c" }); } },
        { "children claimed past the end, none present",
          Writer().name ("T").count (0).count (largest).bytes(),
          [] { return juce::ValueTree ("T"); } },
        { "a binary block claimed past the end",
          Writer().name ("T").count (1).name ("b").count (largest).raw ({ statebytes::binaryMarker, 9, 8, 7 }).bytes(),
          [] { return juce::ValueTree ("T").setProperty ("b", juce::var (juce::MemoryBlock ("\x09\x08\x07", 3)), nullptr); } },
        { "a text claimed past the end",
          Writer().name ("T").count (1).name ("s").count (largest).raw ({ statebytes::stringMarker, 'h', 'i' }).bytes(),
          [] { return juce::ValueTree ("T").setProperty ("s", "hi", nullptr); } },
        { "an unknown value skipped past the end",
          Writer().name ("T").count (1).name ("u").count (largest).raw ({ 77, 1, 2 }).bytes(),
          [] { return juce::ValueTree ("T").setProperty ("u", juce::var(), nullptr); } },
        { "the smallest int as a count of children",
          Writer().name ("T").count (0).raw ({ 0x84, 0, 0, 0, 0x80 }).name ("c").count (0).count (0).bytes(),
          [] { return juce::ValueTree ("T"); } },
        { "the smallest int as a count of array items",
          Writer().name ("T").count (2).name ("a").count (6).raw ({ statebytes::arrayMarker, 0x84, 0, 0, 0, 0x80 }).name ("b").intValue (4).bytes(),
          [] { return juce::ValueTree ("T").setProperty ("a", juce::Array<juce::var>(), nullptr).setProperty ("b", 4, nullptr); } },
        { "a negative count of array items",
          Writer().name ("T").count (2).name ("a").arrayOf (-1).name ("b").intValue (4).bytes(),
          [] { return juce::ValueTree ("T").setProperty ("a", juce::Array<juce::var>(), nullptr).setProperty ("b", 4, nullptr); } },
        { "a negative count of properties ends the node; its parent reads on",
          Writer().name ("T").count (0).count (2).name ("a").count (-1).name ("b").count (0).count (0).bytes(),
          [] { return withChildren ("T", { "a", "b" }); } },
        { "a child without a type ends the children",
          Writer().name ("T").count (0).count (3).name ("a").count (0).count (0).raw ({ 0 }).name ("b").count (0).count (0).bytes(),
          [] { return withChildren ("T", { "a" }); } },
    };

    // The expected trees are built freshly for each row.
    for (const auto& row : rows)
        EXPECT_EQ (differenceBetween (read (row.bytes), row.expected()), "") << row.name;
}

TEST (StateReaderTest, aPropertyNamedAgainTakesItsLaterValueInItsFirstPlace)
{
    using Items = juce::Array<juce::var>;

    struct Row
    {
        const char* name;
        std::function<void (Writer&)> first, later;
        juce::var expected;
    };

    // JUCE compares the two values first: the first two rows are where that comparison reads a
    // text as a number, or compares two empty blocks, in ways that are undefined behaviour; the
    // third is where it finds two different numbers equal and keeps the first.
    const Row rows[] = {
        { "an array of a text no int exponent holds, then an array of a number",
          [] (Writer& w) { w.arrayOf (1).stringValue ("1e4444444444"); },
          [] (Writer& w) { w.arrayOf (1).doubleValue (2.0); },
          Items { 2.0 } },
        { "two empty blocks",
          [] (Writer& w) { w.count (1).raw ({ statebytes::binaryMarker }); },
          [] (Writer& w) { w.count (1).raw ({ statebytes::binaryMarker }); },
          juce::var (juce::MemoryBlock()) },
        { "two numbers closer than JUCE tells apart",
          [] (Writer& w) { w.doubleValue (1.0e-300); },
          [] (Writer& w) { w.doubleValue (2.0e-300); },
          2.0e-300 },
        { "a number, then a text",
          [] (Writer& w) { w.intValue (3); },
          [] (Writer& w) { w.stringValue ("3"); },
          "3" },
    };

    for (const auto& row : rows)
    {
        Writer writer;
        // Three property entries: a, then b, then a again; the final count(0) closes the tree with
        // no children.
        writer.name ("T").count (3).name ("a");
        row.first (writer);
        writer.name ("b").intValue (1).name ("a");
        row.later (writer);
        writer.count (0);

        // The expected order is a then b, with a holding the later value.
        const auto expected = juce::ValueTree ("T").setProperty ("a", row.expected, nullptr).setProperty ("b", 1, nullptr);
        EXPECT_EQ (differenceBetween (read (writer.bytes()), expected), "") << row.name;
    }
}

TEST (StateReaderTest, nestingBeyondTheLimitYieldsNoTree)
{
    const int limit = StateReader::maxNesting;

    // Levels: each tree node and each array on the way down from the root.
    struct Row
    {
        const char* name;
        juce::MemoryBlock bytes;
        int treeLevels, arrayLevels;
    };

    // Arrays count as levels below the root, so the root plus limit - 1 arrays is exactly limit
    // levels. Anything deeper gives no tree, which has depth 0.
    const Row rows[] = {
        { "children at the limit", chainOfChildren (limit), limit, 0 },
        { "arrays at the limit", nestedArrays (limit - 1), 1, limit - 1 },
        { "children one past the limit", chainOfChildren (limit + 1), 0, 0 },
        { "arrays one past the limit", nestedArrays (limit), 0, 0 },
        { "children nested 50,000 deep", chainOfChildren (50000), 0, 0 },
        { "arrays nested 70,000 deep", nestedArrays (70000), 0, 0 },
    };

    for (const auto& row : rows)
    {
        const auto tree = read (row.bytes);
        EXPECT_EQ (depthOf (tree), row.treeLevels) << row.name;
        // An invalid tree yields a void value for "a", whose nesting is 0.
        EXPECT_EQ (nestingOf (tree["a"]), row.arrayLevels) << row.name;
    }
}

// Nodes - 1 children below the root, and the deepest one holds a one-item array. limit - 1 nodes
// plus the array make limit levels and are accepted; limit nodes plus the array make one level too
// many.
TEST (StateReaderTest, anArrayBelowTheDeepestNodeCountsAsALevel)
{
    const int limit = StateReader::maxNesting;

    auto chainEndingInAnArray = [] (int nodes)
    {
        Writer writer;

        for (int level = 1; level < nodes; ++level)
            writer.name ("c").count (0).count (1);

        return writer.name ("c").count (1).name ("a").arrayOf (1).intValue (1).count (0).bytes();
    };

    EXPECT_EQ (depthOf (read (chainEndingInAnArray (limit - 1))), limit - 1);
    EXPECT_FALSE (read (chainEndingInAnArray (limit)).isValid());
}

TEST (StateReaderTest, moreDistinctNamesThanTheLimitYieldNoTree)
{
    // numNames distinct property names, each written repeats times with the value r. A later
    // duplicate replaces the earlier value in place, so a property count goes up by numNames *
    // repeats while the distinct count stays numNames.
    auto withProperties = [] (int numNames, int repeats)
    {
        Writer writer;
        writer.name ("T").count (numNames * repeats);

        for (int r = 0; r < repeats; ++r)
            for (int i = 0; i < numNames; ++i)
                writer.name (("p" + juce::String (i)).toRawUTF8()).intValue (r);

        return writer.count (0).bytes();
    };

    // The type is one of the names.
    const auto atTheLimit = read (withProperties (StateReader::maxDistinctNames - 1, 3));
    EXPECT_EQ (atTheLimit.getNumProperties(), StateReader::maxDistinctNames - 1);
    // p0 is written with 0, 1 and 2, and the last write wins.
    EXPECT_EQ (static_cast<int> (atTheLimit["p0"]), 2);

    // maxDistinctNames property names plus the type T come to one name past the limit.
    EXPECT_FALSE (read (withProperties (StateReader::maxDistinctNames, 1)).isValid());

    // Names used again and again are no new names.
    const int numChildren = StateReader::maxNodes - 1;
    // maxNodes - 1 children plus the root is exactly the node limit, while only PARAM, id and T
    // are distinct names.
    Writer many;
    many.name ("T").count (0).count (numChildren);
    for (int i = 0; i < numChildren; ++i)
        many.name ("PARAM").count (1).name ("id").intValue (i).count (0);

    const auto tree = read (many.bytes());
    ASSERT_EQ (tree.getNumChildren(), numChildren);
    EXPECT_EQ (static_cast<int> (tree.getChild (numChildren - 1)["id"]), numChildren - 1);
}

namespace
{
// One for this node plus the nodes of every child, recursively.
int nodesIn (const juce::ValueTree& tree)
{
    int count = 1;

    for (const auto& child : tree)
        count += nodesIn (child);

    return count;
}

// Each array item counts once, plus whatever it holds. [1, [2, 3]] gives 1 + 1 + 2 = 4; anything
// that is not an array gives 0.
int itemsIn (const juce::var& value)
{
    int count = 0;

    if (const auto* items = value.getArray())
        for (const auto& item : *items)
            count += 1 + itemsIn (item);

    return count;
}

/** Properties and array items, at any depth. */
int valuesIn (const juce::ValueTree& tree)
{
    int count = 0;

    for (int i = 0; i < tree.getNumProperties(); ++i)
        count += 1 + itemsIn (tree[tree.getPropertyName (i)]);

    for (const auto& child : tree)
        count += valuesIn (child);

    return count;
}

/** A root with numEntries properties without a name: JUCE reads no value for them, but each is
    read all the same. */
juce::MemoryBlock namelessProperties (int numEntries)
{
    Writer writer;
    writer.name ("T").count (numEntries);

    for (int i = 0; i < numEntries; ++i)
        writer.name ("");

    return writer.count (0).bytes();
}
} // namespace

TEST (StateReaderTest, moreNodesOrValuesThanTheLimitsYieldNoTree)
{
    const int nodes = StateReader::maxNodes;
    const int values = StateReader::maxValues;
    // The node count derived from the value limit, as values / 8 + 1.
    const int eightValuesEach = values / 8 + 1; // nodes, the root holding none

    struct Row
    {
        std::string name;
        juce::MemoryBlock bytes;
        bool accepted;
        int nodes, values; // written, and expected in the tree when it is accepted
    };

    // arrayOfItems(n) is expected to give n + 1 values, the property itself plus its n items, so
    // values - 1 items sit exactly at the limit.
    const Row rows[] = {
        { "one node fewer than the limit", statebytes::nodesAndValues (nodes - 1, 0), true, nodes - 1, 0 },
        { "nodes at the limit", statebytes::nodesAndValues (nodes, 0), true, nodes, 0 },
        { "one node past the limit", statebytes::nodesAndValues (nodes + 1, 0), false, nodes + 1, 0 },
        { "one value fewer than the limit", statebytes::nodesAndValues (eightValuesEach, values - 1), true, eightValuesEach, values - 1 },
        { "values at the limit", statebytes::nodesAndValues (eightValuesEach, values), true, eightValuesEach, values },
        { "one value past the limit", statebytes::nodesAndValues (eightValuesEach, values + 1), false, eightValuesEach, values + 1 },
        { "nodes and values at their limits", statebytes::nodesAndValues (nodes, values), true, nodes, values },
        { "array items one fewer than the limit", statebytes::arrayOfItems (values - 2), true, 1, values - 1 },
        { "array items at the limit", statebytes::arrayOfItems (values - 1), true, 1, values },
        { "array items one past the limit", statebytes::arrayOfItems (values), false, 1, values + 1 },
        { "4 MiB of four-byte children", statebytes::nodesAndValues (1048571, 0), false, 1048571, 0 },
    };

    for (const auto& row : rows)
    {
        const auto tree = read (row.bytes);
        // ASSERT, so the counts are not compared when acceptance already differs.
        ASSERT_EQ (tree.isValid(), row.accepted) << row.name;

        if (row.accepted)
        {
            EXPECT_EQ (nodesIn (tree), row.nodes) << row.name;
            EXPECT_EQ (valuesIn (tree), row.values) << row.name;
        }
    }

    // Properties without a name leave nothing in the tree, and count all the same.
    EXPECT_EQ (read (namelessProperties (values)).getNumProperties(), 0);
    // values + 1 nameless entries exceed the value limit even though none of them reaches the
    // tree.
    EXPECT_FALSE (read (namelessProperties (values + 1)).isValid());
}

TEST (StateReaderTest, bytesWithoutATreeYieldNone)
{
    const char zeroFirst[] = { 0, 'T', 0, 0, 0 };

    // Null data or a zero size gives no tree, whatever size comes with it.
    EXPECT_FALSE (StateReader::read (nullptr, 0).isValid());
    EXPECT_FALSE (StateReader::read (nullptr, 12).isValid());
    EXPECT_FALSE (StateReader::read (zeroFirst, 0).isValid());
    // A leading zero byte where the type should be gives no tree.
    EXPECT_FALSE (StateReader::read (zeroFirst, sizeof (zeroFirst)).isValid());
    // One type byte with nothing after it still gives a tree of that type; the missing counts end
    // it there.
    EXPECT_EQ (StateReader::read ("T", 1).getType().toString(), "T");
}

namespace
{
/** The characters JUCE decodes from UTF-8 bytes, up to the first character 0. */
std::vector<juce::juce_wchar> decoded (const char* bytes)
{
    std::vector<juce::juce_wchar> characters;

    // The loop stops at the first character 0, so bytes after it are left out.
    for (juce::CharPointer_UTF8 p (bytes); auto c = p.getAndAdvance();)
        characters.push_back (c);

    return characters;
}

/** Whether every lead byte is followed by as many continuation bytes as it announces (one for
    110xxxxx, two for 1110xxxx, three for 1111xxxx) and no continuation byte stands alone. */
bool sequencesAreWhole (const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size();)
    {
        const auto lead = static_cast<unsigned char> (bytes[i]);

        // A byte of the form 10xxxxxx where a character should start is a stray continuation.
        if ((lead & 0xc0) == 0x80)
            return false;

        // From 0xf0 up, 3 continuations; from 0xe0 up, 2; from 0xc0 up, 1; below that, a
        // single-byte character. A lead byte at the very end fails the bound check below.
        const size_t announced = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;

        for (size_t j = 1; j <= announced; ++j)
            if (i + j >= bytes.size() || (static_cast<unsigned char> (bytes[i + j]) & 0xc0) != 0x80)
                return false;

        i += 1 + announced;
    }

    return true;
}
} // namespace

// Malformed rows must come back as whole UTF-8 that decodes to the same characters JUCE decodes
// from the original bytes. Only the well-formed rows may come back byte for byte unchanged.
TEST (StateReaderTest, textsAreTheCharactersJuceDecodesFromThem)
{
    struct Row
    {
        const char* name;
        const char* bytes;
        bool asTheyCame;
    };

    const Row rows[] = {
        { "a character cut short that decodes to a tab", "\xe0\x89", false },
        { "cut at the end", "ab\xc3", false },
        { "a four-byte character cut short", "\xf0\x9f\x98", false },
        { "cut before plain text", "x\xe2\x82y", false },
        { "cut where it decodes to 0", "q\xc0r", false },
        { "a stray continuation byte", "a\x80" "b", false },
        { "an overlong character", "\xc1\xbf", false },
        { "plain text", "Warm", true },
        { "whole characters", "Warm \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", true },
    };

    // Names are pooled by their characters: a name another test read with other bytes would
    // stand in for ours while it is still pooled.
    juce::StringPool::getGlobalPool().garbageCollect();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        // The text after a letter as a type and as a property name, and as a value.
        const auto name = std::string ("n") + row.bytes;
        // The leading n keeps the name's first character valid. A name whose first character
        // decodes to nothing reads as an empty name, which is tested separately below.
        const auto tree = read (Writer().name (name.c_str()).count (1).name (name.c_str()).stringValue (row.bytes).count (0).bytes());
        ASSERT_TRUE (tree.isValid());

        const std::pair<juce::String, std::string> texts[] = {
            { tree.getType().toString(), name },
            { tree.getPropertyName (0).toString(), name },
            { tree.getProperty (tree.getPropertyName (0)).toString(), row.bytes },
        };

        for (const auto& [text, source] : texts)
        {
            const std::string bytes (text.toRawUTF8());
            EXPECT_TRUE (sequencesAreWhole (bytes));
            EXPECT_EQ (decoded (bytes.c_str()), decoded (source.c_str()));
            // The stored bytes and the String's own UTF-8 length must agree.
            EXPECT_EQ (text.getNumBytesAsUTF8(), bytes.size());
            EXPECT_EQ (bytes == source, row.asTheyCame);
        }
    }
}

TEST (StateReaderTest, aNameThatDecodesToNoCharacterReadsAsANameOfNoBytes)
{
    // A first character that decodes to 0: a stray continuation byte, or a lead byte cut short.
    auto state = [] (const char* type, const char* property, const char* childType)
    {
        return Writer().name (type).count (2).name (property).intValue (1).name ("k").intValue (2)
                   .count (2).name (childType).count (0).count (0).name ("c").count (0).count (0).bytes();
    };

    struct Row
    {
        const char* name;
        juce::MemoryBlock bytes, withEmptyName;
    };

    // Each row spoils the first byte of one name, and the expected tree is JUCE's reading of the
    // same state with that name written empty.
    const Row rows[] = {
        { "the type", state ("\x80" "T", "p", "c"), state ("", "p", "c") },
        { "a property's name", state ("T", "\xc0" "p", "c"), state ("T", "", "c") },
        { "a child's type", state ("T", "p", "\xe0" "c"), state ("T", "p", "") },
    };

    for (const auto& row : rows)
    {
        const auto expected = juce::ValueTree::readFromData (row.withEmptyName.getData(), row.withEmptyName.getSize());
        // differenceBetween must report no difference between the reader's tree and JUCE's tree
        // with the empty name.
        EXPECT_EQ (differenceBetween (read (row.bytes), expected), "") << row.name;
    }
}
