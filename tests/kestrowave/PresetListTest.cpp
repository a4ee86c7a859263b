#include "PresetFixture.h"

#include <gtest/gtest.h>

namespace
{
/** The type the preset tree takes from a "files.xml" holding these bytes. */
juce::String typeFromListFile (const std::string& bytes)
{
    TestFolders folders;
    const auto listFile = folders.applicationFolder().getChildFile ("files.xml");
    listFile.getParentDirectory().createDirectory();
    listFile.replaceWithData (bytes.data(), bytes.size());

    auto menu = presetfixture::makeMenu (folders);
    menu->loadPresets();
    return menu->presetTree.getType().toString();
}

std::string nested (int depth)
{
    std::string text;

    for (int i = 0; i < depth; ++i)
        text += "<a>";

    for (int i = 0; i < depth; ++i)
        text += "</a>";

    return text;
}
} // namespace

TEST (PresetListTest, theRootTypeIsTheOneXmlDocumentReadsFromTheWholeFile)
{
    // Lists as the library writes them, their damage, and the corners of XmlDocument's reading.
    const std::string documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Files>\r\n  <Factory>\r\n    <presets name=\"Factory\"/>\r\n"
        "  </Factory>\r\n</Files>\r\n",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Library>\r\n  <User>\r\n    <presets name=\"User\">\r\n"
        "      <preset name=\"Line&#10;Break &amp; &lt;angles&gt; &quot;q&quot;.preset\"\r\n"
        "              path=\"/x/Caf\xc3\xa9 \xf0\x9f\x8e\xb9.preset\"/>\r\n    </presets>\r\n  </User>\r\n</Library>\r\n",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Library>\r\n  <User>\r\n    <presets name=\"User\">",
        "\xef\xbb\xbf<Library/>",
        "<Library/>trailing text that is never read <<<",
        "<Library",
        "<Li",
        "<L",
        "   ",
        "just some text",
        "<Library a=b>",
        "<Library a>",
        "<Library \"a\"/>",
        "< Library/>",
        "<>",
        "<Library></Other>",
        "<Library></Library",
        "<Library><a></Library>",
        "<Library><a/><b x='1' y=\"2\">text</b></Library>",
        "<!-- note --><?pi x?>\n<Library><!-- inside --><a/></Library>",
        "<!-- never closed <Library/>",
        "<Library><!-- never closed </Library>",
        "<Library><![CDATA[ <not> &markup; ]]></Library>",
        "<Library><![CDATA[ never closed </Library>",
        "<Library>&#x41;&#65;&#x110000;&#1234567890123;&#xZ;&#;</Library>",
        "<Library>&amp;&AMP;&quot;&apos;&lt;&gt;</Library>",
        "<Library a=\"&#x41;&unknown;&amp;\">&unknown;</Library>",
        "<Library>&no semicolon anywhere</Library>",
        "<Library a=\"&no semicolon\"/>",
        "<Library>&<b/>;</Library>",
        "<Library>&<b>;</Library>",
        "<Library><b x></b>&unknown;</Library>",
        "<Library><b x></b></Library>",
        "<Library>\r\n\ttext\r\n</Library>",
        "<?xml version=\"1.0\"?><!DOCTYPE Library><Library/>",
        "<!DOCTYPE Library [ <!ELEMENT Library ANY> ]><Library>&unknown;</Library>",
        "<!DOCTYPE Library",
        "<Biblioth\xc3\xa8que/>",
        "<_a-b.c:d/>",
        "<9/>",
        nested (100),
        "<Library>" + nested (200) + "</Library>",
    };

    for (const auto& document : documents)
    {
        SCOPED_TRACE (document.substr (0, 120));
        // XmlDocument itself, reading a file of the same bytes, is the reference.
        const TestFolders scratch;
        const auto copy = scratch.root().getChildFile ("copy.xml");
        copy.replaceWithData (document.data(), document.size());
        const auto reference = juce::XmlDocument (copy).getDocumentElement();
        const juce::String expected = reference != nullptr ? reference->getTagName() : "Files";

        EXPECT_EQ (typeFromListFile (document), expected);
    }
}

TEST (PresetListTest, aListNeverResolvesEntitiesAndIsReadAsDamagedWhereXmlDocumentWouldFail)
{
    struct Row { const char* name; std::string bytes; const char* expected; };

    const Row rows[] = {
        { "a declared entity reads as an unknown one, not as the markup it declares",
          "<!DOCTYPE Library [ <!ENTITY e \"<x>\"> ]><Library>&e;</Library>", "Library" },
        { "an entity that refers to itself", "<!DOCTYPE Library [ <!ENTITY e \"&&&e;\"> ]><Library>&e;</Library>", "Library" },
        { "an external document type is never opened", "<!DOCTYPE Library SYSTEM \"/dev/zero\"><Library>&e;</Library>", "Library" },
        { "bytes that are not UTF-8", "<Library a=\"\x80\"/>", "Files" },
        { "an overlong form", "<Library a=\"\xc0\xaf\"/>", "Files" },
        { "UTF-16", std::string ("\xff\xfe<\0L\0/\0>\0", 10), "Files" },
        { "a number reference cut off by the end", "<Library>&#x", "Files" },
        { "a processing instruction followed by text", "<Library><?pi?>text</Library>", "Files" },
        { "elements nested deeper than any list", "<Library>" + nested (300) + "</Library>", "Files" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (typeFromListFile (row.bytes), row.expected);
    }
}
