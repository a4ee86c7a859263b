#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace kestrowave::presetlist
{
/** The type of the root element of a preset list's bytes: the name of the document element
    that juce::XmlDocument would give for the whole file, or nothing where it gives none.

    Only that name is wanted, so no element is built. The document is read the way XmlDocument
    reads it, with three differences that make any input safe: the bytes must be UTF-8 (JUCE's
    decoder trusts them), no entity is resolved (a declared one reads like an unknown one, and
    no external file is ever opened), and elements nest at most maxElementDepth deep. Input on
    which XmlDocument would read past its end gives nothing as well. */
std::optional<juce::String> readRootElementType (const void* data, size_t numBytes);

/** Far deeper than any list the library writes: its deepest folder sits a few levels below
    the root, and folders are scanned a limited depth (see the preset model). */
constexpr int maxElementDepth = 256;
} // namespace kestrowave::presetlist
