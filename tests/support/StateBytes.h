#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstring>
#include <initializer_list>
#include <string>

/** Hand-made state bytes in JUCE's ValueTree stream format, and a strict comparison of trees. */
namespace statebytes
{
// The type markers of juce::var's stream format.
enum Marker : juce::uint8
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

/** Writes the format's pieces one by one, so a test can claim counts the bytes do not hold. */
class Writer
{
public:
    /** A type or property name, its bytes as they are, with its terminating 0. */
    Writer& name (const char* text)
    {
        out.write (text, std::strlen (text) + 1);
        return *this;
    }

    /** A count of properties, children or items, or a value's size. */
    Writer& count (int number)
    {
        out.writeCompressedInt (number);
        return *this;
    }

    Writer& raw (std::initializer_list<int> bytes)
    {
        for (auto byte : bytes)
            out.writeByte (static_cast<char> (byte));
        return *this;
    }

    Writer& intValue (int value)
    {
        count (5).raw ({ intMarker });
        out.writeInt (value);
        return *this;
    }

    Writer& doubleValue (double value)
    {
        count (9).raw ({ doubleMarker });
        out.writeDouble (value);
        return *this;
    }

    Writer& stringValue (const char* text)
    {
        count (static_cast<int> (std::strlen (text)) + 2).raw ({ stringMarker });
        return name (text);
    }

    /** An array's header; its items follow. */
    Writer& arrayOf (int numItems)
    {
        juce::MemoryOutputStream items;
        items.writeCompressedInt (numItems);
        count (1 + static_cast<int> (items.getDataSize())).raw ({ arrayMarker });
        out.writeCompressedInt (numItems);
        return *this;
    }

    Writer& append (const juce::MemoryBlock& bytes)
    {
        out.write (bytes.getData(), bytes.getSize());
        return *this;
    }

    juce::MemoryBlock bytes() const { return out.getMemoryBlock(); }

private:
    juce::MemoryOutputStream out;
};

/** A root of type "Parameters" with numNodes - 1 children "c", and numValues int properties
    spread over the children as evenly as they go (over the root when it has none), named p0,
    p1... within each node. */
inline juce::MemoryBlock nodesAndValues (int numNodes, int numValues)
{
    const int numChildren = numNodes - 1;
    const auto properties = [] (Writer& writer, int count)
    {
        writer.count (count);

        for (int i = 0; i < count; ++i)
            writer.name (("p" + std::to_string (i)).c_str()).intValue (i);
    };

    Writer writer;
    writer.name ("Parameters");
    properties (writer, numChildren > 0 ? 0 : numValues);
    writer.count (numChildren);

    for (int child = 0; child < numChildren; ++child)
    {
        writer.name ("c");
        properties (writer, numValues / numChildren + (child < numValues % numChildren ? 1 : 0));
        writer.count (0);
    }

    return writer.bytes();
}

/** A root whose one property holds an array of numItems ints: numItems + 1 values. */
inline juce::MemoryBlock arrayOfItems (int numItems)
{
    Writer writer;
    writer.name ("Parameters").count (1).name ("a").arrayOf (numItems);

    for (int i = 0; i < numItems; ++i)
        writer.intValue (i);

    return writer.count (0).bytes();
}

inline juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** Levels of nodes down the first children, the root being the first. */
inline int depthOf (const juce::ValueTree& tree)
{
    int depth = 0;

    for (auto node = tree; node.isValid(); node = node.getChild (0))
        ++depth;

    return depth;
}

/** Levels of arrays down the first items. */
inline int nestingOf (const juce::var& value)
{
    int depth = 0;

    for (auto v = value; v.isArray(); v = v[0])
        ++depth;

    return depth;
}

inline std::string kindOf (const juce::var& v)
{
    if (v.isVoid()) return "void";
    if (v.isUndefined()) return "undefined";
    if (v.isBool()) return "bool";
    if (v.isInt()) return "int";
    if (v.isInt64()) return "int64";
    if (v.isDouble()) return "double";
    if (v.isString()) return "string";
    if (v.isBinaryData()) return "binary";
    if (v.isArray()) return "array";
    return "other";
}

/** Where two values differ, or an empty text. Doubles compare bit for bit, so NaN equals NaN.
    With trailingVoidsAllowed, expected's arrays may hold further void items that actual's lack. */
inline std::string differenceBetween (const juce::var& actual, const juce::var& expected, bool trailingVoidsAllowed, const std::string& where)
{
    const auto kind = kindOf (actual);

    if (kind != kindOf (expected))
        return where + ": " + kind + " instead of " + kindOf (expected);

    if (kind == "array")
    {
        const auto& a = *actual.getArray();
        const auto& e = *expected.getArray();

        if (a.size() > e.size() || (! trailingVoidsAllowed && a.size() != e.size()))
            return where + ": " + std::to_string (a.size()) + " items instead of " + std::to_string (e.size());

        for (int i = 0; i < e.size(); ++i)
        {
            const auto itemWhere = where + "[" + std::to_string (i) + "]";

            if (i >= a.size())
            {
                if (! e[i].isVoid())
                    return itemWhere + ": missing";
                continue;
            }

            if (auto d = differenceBetween (a[i], e[i], trailingVoidsAllowed, itemWhere); ! d.empty())
                return d;
        }

        return {};
    }

    bool same = true;

    if (kind == "bool" || kind == "int")
        same = static_cast<int> (actual) == static_cast<int> (expected);
    else if (kind == "int64")
        same = static_cast<juce::int64> (actual) == static_cast<juce::int64> (expected);
    else if (kind == "double")
    {
        const double a = actual, e = expected;
        same = std::memcmp (&a, &e, sizeof (double)) == 0;
    }
    else if (kind == "string")
        same = actual.toString() == expected.toString();
    else if (kind == "binary")
    {
        // Not MemoryBlock's ==, which hands memcmp the null pointers of two empty blocks.
        const auto& a = *actual.getBinaryData();
        const auto& e = *expected.getBinaryData();
        same = a.getSize() == e.getSize() && (a.isEmpty() || std::memcmp (a.getData(), e.getData(), a.getSize()) == 0);
    }

    return same ? std::string() : where + ": " + actual.toString().toStdString() + " instead of " + expected.toString().toStdString();
}

/** Where two trees differ, or an empty text: types, properties in order, children in order. */
inline std::string differenceBetween (const juce::ValueTree& actual, const juce::ValueTree& expected, bool trailingVoidsAllowed = false, const std::string& where = "root")
{
    if (actual.isValid() != expected.isValid())
        return where + (actual.isValid() ? ": a tree where none was expected" : ": no tree");

    if (! actual.isValid())
        return {};

    // Names compare as texts: JUCE pools names by their characters, so the identity of a name
    // read from bytes that are no UTF-8 depends on what else is pooled.
    if (actual.getType().toString() != expected.getType().toString())
        return where + ": type " + actual.getType().toString().toStdString() + " instead of " + expected.getType().toString().toStdString();

    if (actual.getNumProperties() != expected.getNumProperties())
        return where + ": " + std::to_string (actual.getNumProperties()) + " properties instead of " + std::to_string (expected.getNumProperties());

    for (int i = 0; i < expected.getNumProperties(); ++i)
    {
        const auto name = expected.getPropertyName (i);
        const auto actualName = actual.getPropertyName (i);

        if (actualName.toString() != name.toString())
            return where + ": property " + actualName.toString().toStdString() + " instead of " + name.toString().toStdString();

        const auto d = differenceBetween (actual.getProperty (actualName), expected.getProperty (name), trailingVoidsAllowed, where + "." + name.toString().toStdString());

        if (! d.empty())
            return d;
    }

    if (actual.getNumChildren() != expected.getNumChildren())
        return where + ": " + std::to_string (actual.getNumChildren()) + " children instead of " + std::to_string (expected.getNumChildren());

    for (int i = 0; i < expected.getNumChildren(); ++i)
    {
        const auto d = differenceBetween (actual.getChild (i), expected.getChild (i), trailingVoidsAllowed, where + "/" + std::to_string (i));

        if (! d.empty())
            return d;
    }

    return {};
}
} // namespace statebytes
