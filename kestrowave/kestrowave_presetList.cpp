#include "kestrowave_presetList.h"

#include "kestrowave_fileAccess.h"

#include <expat.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace kestrowave::presetlist
{
namespace
{
// juce::XmlDocument's own table of name characters below 160; above it, letters and digits count.
bool isJuceNameChar (juce::juce_wchar c) noexcept
{
    static const std::uint32_t legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

    if (c >= 0 && c < 160)
        return (legalChars[c >> 5] & (1u << (c & 31))) != 0;

    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

/** JUCE writes each character outside a small set as a decimal reference, control characters
    and U+FFFE and U+FFFF among them, which a file name may hold but XML does not allow. Where
    there are any, a copy reads them as U+FFFD, so that every list the library writes reads. */
std::optional<std::string> withWrittenReferencesAllowed (const char* bytes, size_t numBytes)
{
    const auto isRefusedByXml = [] (std::uint32_t c)
    { return (c >= 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xfffe || c == 0xffff; };

    std::optional<std::string> copy;
    const auto* const end = bytes + numBytes;
    const auto* copiedUpTo = bytes;

    for (const auto* p = bytes; (p = static_cast<const char*> (std::memchr (p, '&', size_t (end - p)))) != nullptr; ++p)
    {
        if (end - p < 4 || p[1] != '#')
            continue;

        std::uint32_t value = 0;
        const auto* digit = p + 2;

        for (; digit < end && digit < p + 7 && *digit >= '0' && *digit <= '9'; ++digit)
            value = value * 10 + std::uint32_t (*digit - '0');

        if (digit == p + 2 || digit == end || *digit != ';' || ! isRefusedByXml (value))
            continue;

        if (! copy)
            copy.emplace().reserve (numBytes);

        copy->append (copiedUpTo, p).append ("&#65533;");
        copiedUpTo = digit + 1;
    }

    if (copy)
        copy->append (copiedUpTo, end);

    return copy;
}

struct Reading
{
    XML_Parser parser;
    juce::String rootType;
    int depth = 0;
    bool refused = false;

    void refuse() noexcept
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }
};

Reading& readingOf (void* userData) noexcept { return *static_cast<Reading*> (userData); }

void XMLCALL onXmlDeclaration (void* userData, const XML_Char*, const XML_Char* encoding, int)
{
    // The bytes are read as UTF-8 whatever the declaration says, so a list that says otherwise
    // would be misread.
    if (encoding != nullptr && juce::String::fromUTF8 (encoding).compareIgnoreCase ("UTF-8") != 0)
        readingOf (userData).refuse();
}

void XMLCALL onEntityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                  const XML_Char*, const XML_Char*, const XML_Char*)
{
    // Entities are how a few bytes expand to gigabytes or name files elsewhere; a list of ours
    // never declares one.
    readingOf (userData).refuse();
}

void XMLCALL onOtherMarkup (void* userData, const XML_Char* text, int length)
{
    // After a reference to a parameter entity it does not read, expat skips the declarations
    // that follow, as the entity might have changed them; those are refused all the same.
    static constexpr char keyword[] = "<!ENTITY";
    auto& reading = readingOf (userData);

    if (reading.rootType.isEmpty() && length >= int (sizeof (keyword) - 1) && std::memcmp (text, keyword, sizeof (keyword) - 1) == 0)
        reading.refuse();
}

void XMLCALL onStartElement (void* userData, const XML_Char* name, const XML_Char**)
{
    auto& reading = readingOf (userData);

    if (++reading.depth > maxElementDepth)
        reading.refuse();
    else if (reading.depth == 1)
        reading.rootType = juce::String::fromUTF8 (name);
}

void XMLCALL onEndElement (void* userData, const XML_Char*)
{
    --readingOf (userData).depth;
}
} // namespace

std::optional<juce::String> readRootElementType (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const char*> (data);

    // expat takes a UTF-16 byte order mark, or a null byte beside a '<', as a sign of UTF-16 and
    // reads on in that; neither is UTF-8 text.
    if (bytes == nullptr || numBytes > INT_MAX || std::memchr (bytes, 0, numBytes) != nullptr
        || ! fileaccess::isValidUTF8 (bytes, numBytes))
        return std::nullopt;

    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"),
                                                                                                 XML_ParserFree);
    if (parser == nullptr)
        return std::nullopt;

    Reading reading { parser.get(), {} };
    XML_SetUserData (parser.get(), &reading);
    XML_SetXmlDeclHandler (parser.get(), onXmlDeclaration);
    XML_SetEntityDeclHandler (parser.get(), onEntityDeclaration);
    XML_SetDefaultHandlerExpand (parser.get(), onOtherMarkup);
    XML_SetElementHandler (parser.get(), onStartElement, onEndElement);
    // No external entity handler is set and no parameter entity is parsed: nothing outside the
    // bytes is ever asked for.
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    const auto allowed = withWrittenReferencesAllowed (bytes, numBytes);
    const auto* text = allowed ? allowed->data() : bytes;
    const auto length = allowed ? allowed->size() : numBytes;

    if (length > INT_MAX || XML_Parse (parser.get(), text, static_cast<int> (length), XML_TRUE) != XML_STATUS_OK || reading.refused)
        return std::nullopt;

    // The tree takes the name as its type: only a name JUCE's own reader would read whole.
    if (reading.rootType.isEmpty())
        return std::nullopt;

    for (auto p = reading.rootType.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isJuceNameChar (*p))
            return std::nullopt;

    return reading.rootType;
}
} // namespace kestrowave::presetlist
