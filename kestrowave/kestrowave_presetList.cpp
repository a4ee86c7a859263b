#include "kestrowave_presetList.h"

#include "kestrowave_fileAccess.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace kestrowave::presetlist
{
namespace
{
// XmlDocument's own table of name characters below 160; above it, letters and digits count.
bool isIdentifierChar (juce::juce_wchar c) noexcept
{
    static const std::uint32_t legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

    if (c >= 0 && c < 160)
        return (legalChars[c >> 5] & (1u << (c & 31))) != 0;

    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

/** Follows juce::XmlDocument through a document step by step, with its positions, its sticky
    end-of-data flag and its error flag (which the last error sets: a later error that lets it
    carry on clears an earlier one), so that it accepts exactly what XmlDocument accepts. It
    keeps no element, resolves no entity, and stops where XmlDocument would recurse too deep,
    read past the end of its text, or go round one loop for ever (a processing instruction
    followed by text inside an element). */
class DocumentReader
{
public:
    DocumentReader (const char* begin, const char* end) : text { begin, end }, source (&text), in (begin) {}

    std::optional<juce::String> read()
    {
        if (charAt (in) == 0)
            return std::nullopt;

        skipNextWhiteSpace();

        if (startsWith (in, "<?xml"))
        {
            const auto* headerEnd = find (in, processingInstructionEnd);

            if (headerEnd == nullptr)
                return std::nullopt;

            in = headerEnd + 2;
            skipNextWhiteSpace();
        }

        // The document type is stepped over as XmlDocument steps over it; nothing in it is used.
        if (startsWith (in, "<!DOCTYPE"))
        {
            in += 9;

            for (int open = 1; open > 0;)
            {
                const auto c = readNextChar();

                if (outOfData)
                    return std::nullopt;

                if (c == '<')
                    ++open;
                else if (c == '>')
                    --open;
            }
        }

        juce::String type;

        if (readNextElement (true, &type) && ! errorOccurred && ! broken)
            return type;

        return std::nullopt;
    }

private:
    enum Needle { commentEnd, processingInstructionEnd, tagEnd, semicolon, characterDataEnd, numNeedles };

    /** A run of UTF-8 that reads like a C string: its end reads as a terminating null. */
    struct Source
    {
        const char* begin;
        const char* end;

        // The last search for each needle; XmlDocument searches again from places it has searched
        // past (every enclosing element does, after an error), which must not cost a pass each.
        struct Search { const char* from = nullptr; const char* found = nullptr; bool done = false; };
        Search searches[numNeedles] {};
    };

    //==============================================================================
    char byteAt (const char* p) const noexcept { return p < source->end ? *p : 0; }

    juce::juce_wchar charAt (const char* p) const noexcept
    {
        if (p >= source->end)
            return 0;

        const auto lead = static_cast<unsigned char> (*p);

        if (lead < 0x80)
            return lead;

        const int extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
        auto value = static_cast<juce::juce_wchar> (lead & (0x3f >> extra));

        for (int i = 1; i <= extra; ++i)
            value = (value << 6) | (static_cast<unsigned char> (p[i]) & 0x3f);

        return value;
    }

    const char* next (const char* p) const noexcept
    {
        if (p >= source->end)
            return p;

        const auto lead = static_cast<unsigned char> (*p);
        return p + (lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2);
    }

    const char* previous (const char* p) const noexcept
    {
        do
            --p;
        while (p > source->begin && (static_cast<unsigned char> (*p) & 0xc0) == 0x80);

        return p;
    }

    bool startsWith (const char* p, const char* ascii) const noexcept
    {
        for (; *ascii != 0; ++ascii, ++p)
            if (byteAt (p) != *ascii)
                return false;

        return true;
    }

    /** Where a match of the ASCII text, letter case ignored as XmlDocument ignores it, ends. */
    const char* afterMatchIgnoringCase (const char* p, const char* ascii) const noexcept
    {
        for (; *ascii != 0; ++ascii)
        {
            const auto c = charAt (p);
            const auto wanted = static_cast<juce::juce_wchar> (*ascii);

            if (c != wanted && juce::CharacterFunctions::toUpperCase (c) != juce::CharacterFunctions::toUpperCase (wanted))
                return nullptr;

            p = next (p);
        }

        return p;
    }

    const char* find (const char* from, Needle needle) noexcept
    {
        static constexpr std::string_view texts[numNeedles] = { "-->", "?>", ">", ";", "]]>" };
        auto& last = source->searches[needle];

        if (last.done && from >= last.from && (last.found == nullptr || from <= last.found))
            return last.found;

        const std::string_view rest (from, static_cast<size_t> (source->end - from));
        const auto at = rest.find (texts[needle]);
        last = { from, at == std::string_view::npos ? nullptr : from + at, true };
        return last.found;
    }

    const char* endOfToken (const char* p) const noexcept
    {
        while (isIdentifierChar (charAt (p)))
            p = next (p);

        return p;
    }

    void setError (bool carryOn) noexcept { errorOccurred = ! carryOn; }

    juce::juce_wchar readNextChar() noexcept
    {
        const auto c = charAt (in);

        if (c == 0)
            outOfData = true;
        else
            in = next (in);

        return c;
    }

    //==============================================================================
    void skipNextWhiteSpace() noexcept
    {
        for (;;)
        {
            while (juce::CharacterFunctions::isWhitespace (charAt (in)))
                in = next (in);

            if (charAt (in) == 0)
            {
                outOfData = true;
                break;
            }

            if (*in == '<')
            {
                if (byteAt (in + 1) == '!' && byteAt (in + 2) == '-' && byteAt (in + 3) == '-')
                {
                    in += 4;
                    const auto* close = find (in, commentEnd);

                    if (close == nullptr)
                    {
                        outOfData = true;
                        break;
                    }

                    in = close + 3;
                    continue;
                }

                if (byteAt (in + 1) == '?')
                {
                    in += 2;
                    const auto* close = find (in, processingInstructionEnd);

                    if (close == nullptr)
                    {
                        outOfData = true;
                        break;
                    }

                    in = close + 2;
                    continue;
                }
            }

            break;
        }
    }

    /** True where XmlDocument makes an element (even one it then finds an error in). */
    bool readNextElement (bool alsoParseSubElements, juce::String* type)
    {
        skipNextWhiteSpace();

        if (outOfData || byteAt (in) != '<')
            return false;

        ++in;
        auto tokenEnd = endOfToken (in);

        if (tokenEnd == in)
        {
            skipNextWhiteSpace();
            tokenEnd = endOfToken (in);

            if (tokenEnd == in)
            {
                setError (false);
                return false;
            }
        }

        if (type != nullptr)
            *type = juce::String::fromUTF8 (in, static_cast<int> (tokenEnd - in));

        in = tokenEnd;

        for (;;)
        {
            skipNextWhiteSpace();
            const auto c = charAt (in);

            if (c == '/' && byteAt (in + 1) == '>')
            {
                in += 2;
                break;
            }

            if (c == '>')
            {
                ++in;

                if (alsoParseSubElements)
                    readChildElements();

                break;
            }

            if (isIdentifierChar (c))
            {
                in = endOfToken (in);
                skipNextWhiteSpace();

                if (readNextChar() != '=')
                {
                    setError (false);
                    return true;
                }

                skipNextWhiteSpace();
                const auto quote = charAt (in);

                if (quote == '"' || quote == '\'')
                {
                    readQuotedString();

                    if (broken)
                        break;

                    continue;
                }
            }
            else if (! outOfData)
            {
                setError (false);
            }

            break;
        }

        return true;
    }

    void readChildElements()
    {
        if (depth >= maxElementDepth)
        {
            broken = true;
            return;
        }

        ++depth;

        while (! broken)
        {
            const auto* beforeWhiteSpace = in;
            skipNextWhiteSpace();

            if (outOfData)
            {
                setError (false);
                break;
            }

            if (*in == '<')
            {
                const auto second = byteAt (in + 1);

                if (second == '/')
                {
                    // Any closing tag closes the element: XmlDocument does not compare names.
                    if (const auto* close = find (in, tagEnd))
                        in = close + 1;

                    break;
                }

                if (second == '!' && startsWith (in + 2, "[CDATA["))
                {
                    in += 9;

                    if (const auto* close = find (in, characterDataEnd))
                    {
                        in = close + 3;
                    }
                    else
                    {
                        setError (false);
                        outOfData = true;
                        in = source->end;
                    }
                }
                else if (! readNextElement (true, nullptr))
                {
                    break;
                }
            }
            else
            {
                in = beforeWhiteSpace;

                if (! readCharacterBlock())
                    break;

                // Only a processing instruction before the text leaves us where we started.
                if (in == beforeWhiteSpace)
                    broken = true;
            }
        }

        --depth;
    }

    /** Text up to the next tag; false where XmlDocument stops reading the element's children. */
    bool readCharacterBlock()
    {
        while (! broken)
        {
            const auto c = byteAt (in);

            if (c == '<')
            {
                if (byteAt (in + 1) == '!' && byteAt (in + 2) == '-' && byteAt (in + 3) == '-')
                {
                    in += 4;
                    const auto* close = find (in, commentEnd);

                    if (close == nullptr)
                    {
                        setError (false);
                        outOfData = true;
                        return false;
                    }

                    in = close + 3;
                    continue;
                }

                return true;
            }

            if (c == 0)
            {
                setError (false);
                outOfData = true;
                return false;
            }

            if (c == '&')
            {
                if (const auto name = readEntity())
                    readEntityAsElements (name->first, name->second);

                continue;
            }

            while (in < source->end && *in != '<' && *in != '&')
                ++in;
        }

        return false;
    }

    void readQuotedString()
    {
        const auto quote = readNextChar();

        while (! outOfData && ! broken)
        {
            const auto c = readNextChar();

            if (c == quote)
                break;

            // XmlDocument steps back even from the end of its text, onto the character before.
            in = previous (in);

            if (c == '&')
            {
                readEntity();
                continue;
            }

            for (;;)
            {
                const auto character = charAt (in);

                if (character == quote)
                {
                    in = next (in);
                    return;
                }

                if (character == '&')
                    break;

                if (character == 0)
                {
                    setError (false);
                    outOfData = true;
                    break;
                }

                in = next (in);
            }
        }
    }

    /** Steps over an entity reference as XmlDocument does. Only one result matters: the name of
        an entity it does not know, which it reads as elements in text when it starts with '<'. */
    std::optional<std::pair<const char*, const char*>> readEntity()
    {
        ++in;

        for (const auto* predefined : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (const auto* after = afterMatchIgnoringCase (in, predefined))
            {
                in = after;
                return std::nullopt;
            }
        }

        if (byteAt (in) == '#')
        {
            ++in;

            if (byteAt (in) == 'x' || byteAt (in) == 'X')
            {
                ++in;
                int numChars = 0;

                while (charAt (in) != ';')
                {
                    if (juce::CharacterFunctions::getHexDigitValue (charAt (in)) < 0 || ++numChars > 8)
                    {
                        setError (true);
                        break;
                    }

                    in = next (in);
                }

                // XmlDocument steps over whatever ended the number, even the end of its text.
                if (charAt (in) == 0)
                {
                    broken = true;
                    return std::nullopt;
                }

                in = next (in);
            }
            else if (byteAt (in) >= '0' && byteAt (in) <= '9')
            {
                for (int numChars = 0;;)
                {
                    const auto c = charAt (in);

                    if (c == 0)
                    {
                        setError (true);
                        return std::nullopt;
                    }

                    if (c == ';')
                        break;

                    if (++numChars > 12)
                    {
                        setError (true);
                        break;
                    }

                    in = next (in);
                }

                in = next (in);
            }
            else
            {
                setError (true);
            }

            return std::nullopt;
        }

        const auto* nameEnd = find (in, semicolon);

        if (nameEnd == nullptr)
        {
            outOfData = true;
            return std::nullopt;
        }

        const auto* name = in;
        in = nameEnd + 1;

        // Declared or not, the entity is read as one XmlDocument does not know.
        setError (true);
        return std::make_pair (name, nameEnd);
    }

    void readEntityAsElements (const char* begin, const char* end)
    {
        if (*begin != '<' || end - begin < 2)
            return;

        Source entityText { begin, end };
        auto* const outer = source;
        const auto* const resumeAt = in;
        const auto outerOutOfData = outOfData;

        source = &entityText;
        in = begin;
        outOfData = false;

        while (! broken && readNextElement (true, nullptr))
        {
        }

        source = outer;
        in = resumeAt;
        outOfData = outerOutOfData;
    }

    //==============================================================================
    Source text;
    Source* source;
    const char* in;
    bool outOfData = false, errorOccurred = false;
    bool broken = false; // where XmlDocument itself would fail: nothing is read from the document
    int depth = 0;
};
} // namespace

std::optional<juce::String> readRootElementType (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const char*> (data);

    // XmlDocument reads a file of two bytes or fewer as no document at all.
    if (bytes == nullptr || numBytes <= 2)
        return std::nullopt;

    if (static_cast<unsigned char> (bytes[0]) == 0xef && static_cast<unsigned char> (bytes[1]) == 0xbb
        && static_cast<unsigned char> (bytes[2]) == 0xbf)
    {
        bytes += 3;
        numBytes -= 3;
    }

    // Its text ends at the first null byte, whatever follows.
    const auto* firstNull = static_cast<const char*> (std::memchr (bytes, 0, numBytes));
    const auto length = firstNull != nullptr ? static_cast<size_t> (firstNull - bytes) : numBytes;

    if (! fileaccess::isValidUTF8 (bytes, length))
        return std::nullopt;

    return DocumentReader (bytes, bytes + length).read();
}
} // namespace kestrowave::presetlist
