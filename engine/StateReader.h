#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Turns state bytes (JUCE's ValueTree stream format) into a tree in work bounded by the number
    of bytes. It reads what juce::ValueTree::readFromData reads, with the same tree as result,
    except where a count or a nesting would make that reading run on:

    - a count of properties, children or array items is trusted only as far as the bytes reach,
      and nothing is reserved on its strength; array items past the end of the bytes are left
      out instead of being added as void values;
    - a tree nested deeper than maxNesting levels, or one that uses more than maxDistinctNames
      different names, yields no tree at all. */
class StateReader
{
public:
    /** Trees and arrays together. A state of ours is two levels deep; a few hundred levels keep
        every recursive walk of a tree (copying, writing, comparing, freeing) within a few dozen
        kilobytes of stack, well inside the smallest stack a host gives a worker thread. */
    static constexpr int maxNesting = 256;

    /** Type and property names. Each new name goes into JUCE's global string pool and each
        property into a set that is searched from its start, both growing as the square of their
        size; a state of ours uses five names. */
    static constexpr int maxDistinctNames = 1024;

    /** The tree held by the bytes, or an invalid tree when they yield none: no bytes, a first
        byte of 0, or a tree beyond the limits above. */
    static juce::ValueTree read (const void* data, size_t numBytes);
};
