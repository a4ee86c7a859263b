#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Turns state bytes (JUCE's ValueTree stream format) into a tree in work bounded by the number
    of bytes. It reads what juce::ValueTree::readFromData reads, with the same tree as result,
    except where a count or a nesting would make that reading run on:

    - a count of properties, children or array items is trusted only as far as the bytes reach,
      and nothing is reserved on its strength; array items past the end of the bytes are left
      out instead of being added as void values;
    - a property named again takes its later value, where JUCE keeps the earlier one when it
      finds the two equal (near-equal numbers, arrays of texts and numbers);
    - a text (a type, a property's name or value) is taken as the characters JUCE decodes from
      it, up to the first that decodes to 0, so bytes that are no UTF-8 do not reach the tree as
      they came; a type or name left empty is an empty one;
    - a tree nested deeper than maxNesting levels, one that uses more than maxDistinctNames
      different names, or bytes that hold more than maxNodes nodes or maxValues values yield no
      tree at all: reading stops where a limit is passed. */
class StateReader
{
public:
    /** Levels counted from the root, each node and each array one level. A state of ours is two
        levels deep; at this depth every recursive walk of a tree (reading, copying, writing,
        freeing) takes less than 64 KB of stack in a release build, well inside the smallest
        stack hosts give the threads that restore a state. */
    static constexpr int maxNesting = 256;

    /** Type and property names. JUCE pools every new name in one sorted array and keeps a node's
        properties in a list searched from its start, so reading takes time that grows with the
        square of the number of names; a state of ours uses five. */
    static constexpr int maxDistinctNames = 1024;

    /** Nodes, the root included. A state of ours has 11; every later copy of the state (each
        save, each look at it from the window) walks them all again, so their number, not the
        number of bytes, is what a state costs. */
    static constexpr int maxNodes = 4096;

    /** Properties (each one read, named again or not, with a name or without) and array items,
        at any depth: two for each node allowed, as in a state of ours, which holds 21. */
    static constexpr int maxValues = 2 * maxNodes;

    /** The tree held by the bytes, or an invalid tree when they yield none: no bytes, a type
        that is empty (a first byte of 0), or a tree beyond the limits above. */
    static juce::ValueTree read (const void* data, size_t numBytes);
};
