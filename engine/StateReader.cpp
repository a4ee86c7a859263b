#include "StateReader.h"

#include <cstring>
#include <unordered_set>

namespace
{
// The type markers of juce::var's stream format.
enum : int
{
    intMarker = 1,
    trueMarker = 2,
    falseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8
};

/** A text as the characters JUCE's string code decodes from it, up to the first that decodes to
    0, written out again as UTF-8. Bytes that are no UTF-8 otherwise make JUCE's string functions
    disagree about the text: some step past its end, the writer loses its terminating 0, and the
    global pool of names takes it for a shorter name. Well-formed UTF-8 comes back as it is. */
juce::String asDecoded (const juce::String& text)
{
    const auto* raw = text.toRawUTF8();
    auto* byte = raw;

    while (*byte != 0 && static_cast<juce::uint8> (*byte) < 0x80)
        ++byte;

    if (*byte == 0)
        return text;

    juce::MemoryOutputStream out;

    for (auto p = text.getCharPointer(); auto character = p.getAndAdvance();)
    {
        char encoded[4];
        juce::CharPointer_UTF8 end (encoded);
        end.write (character);
        out.write (encoded, static_cast<size_t> (end.getAddress() - encoded));
    }

    if (out.getDataSize() == std::strlen (raw) && std::memcmp (out.getData(), raw, out.getDataSize()) == 0)
        return text;

    return out.toUTF8();
}

struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return static_cast<size_t> (s.hashCode64()); }
};

class Reading
{
public:
    Reading (const void* data, size_t numBytes) : input (data, numBytes, false) {}

    juce::ValueTree read()
    {
        bool childrenFollow = false;
        auto root = readNode (1, childrenFollow);

        if (childrenFollow)
            readChildren (root, 1);

        return refused ? juce::ValueTree() : root;
    }

private:
    bool bytesLeft() { return ! input.isExhausted(); }

    /** Each node and each value read takes one from its allowance. */
    static bool take (int& allowance)
    {
        if (allowance == 0)
            return false;

        --allowance;
        return true;
    }

    /** A name may be used once it is known, or while there is room for one more. */
    bool admitName (const juce::String& name)
    {
        if (names.count (name) != 0)
            return true;

        if (static_cast<int> (names.size()) >= StateReader::maxDistinctNames)
            return false;

        names.insert (name);
        return true;
    }

    /** InputStream::readCompressedInt, without its overflow on negating the smallest int. */
    int readCompressedInt()
    {
        const auto sizeByte = static_cast<juce::uint8> (input.readByte());

        if (sizeByte == 0)
            return 0;

        const int numBytes = sizeByte & 0x7f;

        if (numBytes > 4)
            return 0;

        char bytes[4] = {};

        if (input.read (bytes, numBytes) != numBytes)
            return 0;

        const auto magnitude = juce::ByteOrder::littleEndianInt (bytes);
        return static_cast<int> ((sizeByte & 0x80) != 0 ? 0u - magnitude : magnitude);
    }

    /** A node's type and properties; an invalid tree when the bytes hold no further node.
        A negative count of properties ends the node: JUCE then reads no children for it. */
    juce::ValueTree readNode (int depth, bool& childrenFollow)
    {
        childrenFollow = false;
        const auto type = asDecoded (input.readString());

        if (type.isEmpty())
            return {};

        if (depth > StateReader::maxNesting || ! take (nodesLeft) || ! admitName (type))
            return refuse();

        juce::ValueTree node (type);
        const auto numProperties = readCompressedInt();

        if (numProperties < 0)
            return node;

        readProperties (node, numProperties, depth);

        if (refused)
            return {};

        childrenFollow = true;
        return node;
    }

    /** Each child is appended before its own children are read, so that appending never has
        to visit a subtree. */
    void readChildren (juce::ValueTree& parent, int depth)
    {
        const auto numChildren = readCompressedInt();

        // Every child costs at least a byte, so a count past the end runs out with the bytes.
        for (int i = 0; i < numChildren; ++i)
        {
            bool childrenFollow = false;
            auto child = readNode (depth + 1, childrenFollow);

            if (! child.isValid())
                return;

            parent.appendChild (child, nullptr);

            if (childrenFollow)
                readChildren (child, depth + 1);

            if (refused)
                return;
        }
    }

    void readProperties (juce::ValueTree& node, int numProperties, int depth)
    {
        // Past the end every further name would be empty and skipped.
        for (int i = 0; i < numProperties && bytesLeft(); ++i)
        {
            // A property without a name costs a reading too.
            if (! take (valuesLeft))
            {
                refuse();
                return;
            }

            const auto name = asDecoded (input.readString());

            if (name.isEmpty())
                continue;

            if (! admitName (name))
            {
                refuse();
                return;
            }

            auto value = readVar (depth + 1);

            if (refused)
                return;

            // Setting a name again makes JUCE compare the old value with the new one, which
            // turns texts into numbers and numbers into texts with undefined behaviour on
            // some of them; cleared first, the later value is taken without a comparison.
            if (node.hasProperty (name))
                node.setProperty (name, juce::var(), nullptr);

            node.setProperty (name, std::move (value), nullptr);
        }
    }

    /** juce::var::readFromStream, with arrays and binary blocks bounded by the bytes. */
    juce::var readVar (int depth)
    {
        const int numBytes = readCompressedInt();

        if (numBytes <= 0)
            return {};

        switch (input.readByte())
        {
            case intMarker:     return input.readInt();
            case int64Marker:   return input.readInt64();
            case trueMarker:    return true;
            case falseMarker:   return false;
            case doubleMarker:  return input.readDouble();

            case stringMarker:
            {
                juce::MemoryOutputStream text;
                text.writeFromInputStream (input, numBytes - 1);
                return asDecoded (text.toUTF8());
            }

            case binaryMarker:
            {
                const auto available = std::min (static_cast<juce::int64> (numBytes - 1), input.getNumBytesRemaining());
                juce::MemoryBlock block (static_cast<size_t> (available));

                if (available > 0)
                    block.setSize (static_cast<size_t> (input.read (block.getData(), static_cast<int> (available))));

                return juce::var (block);
            }

            case arrayMarker:
            {
                if (depth > StateReader::maxNesting)
                {
                    refuse();
                    return {};
                }

                juce::Array<juce::var> items;

                // Past the end every further item would be void.
                for (auto i = readCompressedInt(); i > 0 && bytesLeft(); --i)
                {
                    if (! take (valuesLeft))
                    {
                        refuse();
                        return {};
                    }

                    auto item = readVar (depth + 1);

                    if (refused)
                        return {};

                    items.add (std::move (item));
                }

                return juce::var (std::move (items));
            }

            default:
                input.skipNextBytes (numBytes - 1);
                return {};
        }
    }

    juce::ValueTree refuse()
    {
        refused = true;
        return {};
    }

    juce::MemoryInputStream input;
    std::unordered_set<juce::String, StringHash> names;
    int nodesLeft = StateReader::maxNodes;
    int valuesLeft = StateReader::maxValues;
    bool refused = false;
};
} // namespace

juce::ValueTree StateReader::read (const void* data, size_t numBytes)
{
    if (data == nullptr)
        return {};

    return Reading (data, numBytes).read();
}
