#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace kestrowave::presetlist
{
/** The type of the root element of a preset list's bytes, or nothing where they are not a
    well-formed XML document to take it from.

    Only that name is wanted, so the document is parsed as a stream and nothing of it is kept.
    Refused as well, so that any input is safe: bytes that are not UTF-8 or hold a null byte, an
    encoding declaration naming anything but UTF-8, any entity declaration (nothing expands, and
    no file outside is ever read), elements nested deeper than maxElementDepth, and a root name
    with characters that JUCE's XML reader would not take as part of a name. */
std::optional<juce::String> readRootElementType (const void* data, size_t numBytes);

/** Far deeper than any list the library writes: its deepest folder sits a few levels below
    the root, and folders are scanned a limited depth (see the preset model). */
constexpr int maxElementDepth = 256;
} // namespace kestrowave::presetlist
