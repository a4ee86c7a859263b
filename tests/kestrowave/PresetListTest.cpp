#include "PresetFixture.h"
#include "kestrowave_presetList.h"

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

std::string nested (int depth, const std::string& innermost = {})
{
    std::string text;

    for (int i = 0; i < depth; ++i)
        text += "<a>";

    text += innermost;

    for (int i = 0; i < depth; ++i)
        text += "</a>";

    return text;
}

struct Row
{
    std::string bytes;
    const char* expected;
};

void expectTypes (const std::vector<Row>& rows)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.bytes.substr (0, 120));
        EXPECT_EQ (typeFromListFile (row.bytes), juce::String (row.expected));
    }
}
} // namespace

TEST (PresetListTest, aWellFormedListGivesItsRootsNameAndAnyOtherListGivesFiles)
{
    // Lists as the library writes them, their damage, and the corners of XML. Rows marked "was"
    // are documents that are not well-formed, whose root name JUCE's XmlDocument read all the same.
    expectTypes ({
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Files>\r\n  <Factory>\r\n    <presets name=\"Factory\"/>\r\n"
          "  </Factory>\r\n</Files>\r\n",
          "Files" },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Library>\r\n  <User>\r\n    <presets name=\"User\">\r\n"
          "      <preset name=\"Line&#10;Break &amp; &lt;angles&gt; &quot;q&quot; Caf&#233;.preset\"\r\n"
          "              path=\"/x/Caf\xc3\xa9 \xf0\x9f\x8e\xb9.preset\"/>\r\n    </presets>\r\n  </User>\r\n</Library>\r\n",
          "Library" },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Library>\r\n  <User>\r\n    <presets name=\"User\">", "Files" },
        { "\xef\xbb\xbf<Library/>", "Library" },
        { "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><Library/>", "Library" },
        { "<Library><a/><b x='1' y=\"2\">text</b></Library>", "Library" },
        { "<!-- note --><?pi x?>\n<Library><!-- inside --><a/></Library>\n<!-- after --><?pi y?>\n", "Library" },
        { "<Library><![CDATA[ <not> &markup; ]]></Library>", "Library" },
        { "<Library>&#x41;&#65;&#x10FFFF;&amp;&quot;&apos;&lt;&gt;</Library>", "Library" },
        { "<Library a = \"1\"\n b='&lt;&#x41;'></Library >", "Library" },
        { "<?xml version=\"1.0\"?><!DOCTYPE Library><Library/>", "Library" },
        { "<!DOCTYPE Library [ <!ELEMENT Library ANY> <!ATTLIST Library a CDATA 'x'> ]><Library/>", "Library" },
        { "<Library>\r\n\ttext\r\n</Library>", "Library" },
        { "<_a-b.c:d/>", "_a-b.c:d" },
        { nested (100), "a" },
        { "<Library>" + nested (200) + "</Library>", "Library" },
        // JUCE's reader stops at a name character it does not know, here and before.
        { "<Biblioth\xc3\xa8que/>", "Files" },
        { "<a\xc2\xb7" "b/>", "Files" },
        { "<Library", "Files" },
        { "<L", "Files" },
        { "   ", "Files" },
        { "just some text", "Files" },
        { "<Library a>", "Files" },
        { "<Library \"a\"/>", "Files" },
        { "<>", "Files" },
        { "<Library><a></Library>", "Files" },
        { "<!-- never closed <Library/>", "Files" },
        { "<Library><!-- never closed </Library>", "Files" },
        { "<Library><![CDATA[ never closed </Library>", "Files" },
        { "<Library>&no semicolon anywhere</Library>", "Files" },
        { "<Library a=\"&no semicolon\"/>", "Files" },
        { "<Library>&<b>;</Library>", "Files" },
        { "<Library><b x></b>&unknown;</Library>", "Files" },
        { "<Library>&#x", "Files" },
        { "<Library><b x></b></Library>", "Files" },
        { "<!DOCTYPE Library", "Files" },

        // Well-formed, and now read: JUCE's reader counts the '>' in a quoted text or a comment
        // as the end of the document type.
        { "<!DOCTYPE Library [ <!ATTLIST Library a CDATA \"x>y\"> <!-- > --> ]><Library/>", "Library" },
        { "<!DOCTYPE Library SYSTEM 'a>b'><Library/>", "Library" },
        // Was "Files", where JUCE's reader goes round a loop for ever.
        { "<Library><?pi?>text</Library>", "Library" },

        // Was "Library": text, markup or a second element after the root element.
        { "<Library/>trailing text that is never read <<<", "Files" },
        { "<Library/><Other/>", "Files" },
        { "<Library><a/></Library></Library>", "Files" },
        { "<Library/><!-- never closed", "Files" },
        // Was "Library" ("Li"): the end of the file inside a tag.
        { "<Library></Library", "Files" },
        { "<Li", "Files" },
        // Was "Library": an end tag that names another element.
        { "<Library></Other>", "Files" },
        // Was "Library": an attribute value without quotes, holding '<', or given twice; no space
        // between attributes.
        { "<Library a=b>", "Files" },
        { "<Library a='<'/>", "Files" },
        { "<Library a='1' a='2'/>", "Files" },
        { "<Library a='1'b='2'/>", "Files" },
        // Was "Library", "9", "-a": space before the name, names XML does not allow.
        { "< Library/>", "Files" },
        { "<9/>", "Files" },
        { "<-a/>", "Files" },
        // Was "Library": references to entities never declared (the predefined ones in other
        // letter case among them), an '&' before markup, and characters XML does not allow.
        { "<Library>&unknown;</Library>", "Files" },
        { "<Library a=\"&unknown;\"/>", "Files" },
        { "<!DOCTYPE Library [ <!ELEMENT Library ANY> ]><Library>&unknown;</Library>", "Files" },
        { "<Library>&AMP;</Library>", "Files" },
        { "<Library>&<b/>;</Library>", "Files" },
        { "<Library>&#x110000;&#1234567890123;&#xZ;&#;</Library>", "Files" },
        { "<Library>&#x1;</Library>", "Files" },
        { "<Library>&#xD800;</Library>", "Files" },
        { "<Library>\x01</Library>", "Files" },
        { "<Library\f/>", "Files" },
        { "<Library>\xef\xbf\xbe</Library>", "Files" },
        // Was "Library": "]]>" in text, "--" in a comment.
        { "<Library>a]]>b</Library>", "Files" },
        { "<Library><!-- a -- b --></Library>", "Files" },
        // Was "Library": an XML declaration that is not the very first thing, is malformed or
        // comes twice; processing instructions named "xml" or with no name.
        { "  <?xml version=\"1.0\"?><Library/>", "Files" },
        { "<?xml?><Library/>", "Files" },
        { "<?xml version=\"1.0\" standalone=\"maybe\"?><Library/>", "Files" },
        { "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><Library/>", "Files" },
        { "<Library><?XML x?></Library>", "Files" },
        { "<?" "?><Library/>", "Files" },
        // Was "Library": a null byte, where JUCE's reader took the text to end.
        { std::string ("<Library/>\0junk", 15), "Files" },
    });
}

TEST (PresetListTest, aListThatDeclaresEntitiesIsNotUtf8OrNestsTooDeepGivesFiles)
{
    const std::string laughs = "<!DOCTYPE Library [ <!ENTITY a \"ha\">"
                               " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"> <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                               " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"> <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                               " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"> <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
                               " <!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"> <!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">"
                               " <!ENTITY j \"&i;&i;&i;&i;&i;&i;&i;&i;&i;&i;\"> ]><Library a=\"&j;\">&j;</Library>";

    expectTypes ({
        // Was "Library" for all but the unparsed one: every entity declaration is refused, so
        // nothing expands and no file is read.
        { "<!DOCTYPE Library [ <!ENTITY e \"<x>\"> ]><Library>&e;</Library>", "Files" },
        { "<!DOCTYPE Library [ <!ENTITY e \"&&&e;\"> ]><Library>&e;</Library>", "Files" },
        { laughs, "Files" },
        { "<!DOCTYPE Library [ <!ENTITY e SYSTEM \"/dev/zero\"> ]><Library>&e;</Library>", "Files" },
        { "<!DOCTYPE Library SYSTEM \"/dev/zero\" [<!ENTITY % p SYSTEM \"/dev/zero\"> %p;]><Library>&e;</Library>", "Files" },
        { "<!DOCTYPE Library [ <!NOTATION n SYSTEM \"x\"> <!ENTITY e SYSTEM \"x\" NDATA n> ]><Library/>", "Files" },
        // Also where the parser itself would skip the declaration after a reference it cannot read.
        { "<!DOCTYPE Library [ %p; <!ENTITY e \"x\"> ]><Library>&e;</Library>", "Files" },
        // No declaration: the external document type is never opened, its entities stay unknown.
        { "<!DOCTYPE Library SYSTEM \"/dev/zero\"><Library>&e;</Library>", "Library" },
        { "<!DOCTYPE Library [ %p; ]><Library/>", "Library" },

        { "<Library a=\"\x80\"/>", "Files" },
        { "<Library a=\"\xc0\xaf\"/>", "Files" },
        { "<Library a=\"\xed\xa0\x80\"/>", "Files" },
        { std::string ("\xff\xfe<\0L\0/\0>\0", 10), "Files" },
        { std::string ("<\0L\0/\0>\0", 8), "Files" },
        // Was "Library": the bytes are read as UTF-8 whatever the declaration says.
        { "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Library/>", "Files" },
        { "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Library/>", "Files" },

        { "<Library>" + nested (255) + "</Library>", "Library" },
        { "<Library>" + nested (256) + "</Library>", "Files" },
        // Was "Library": an empty element one level too deep.
        { "<Library>" + nested (255, "<a/>") + "</Library>", "Files" },
        { "<Library>" + nested (100000) + "</Library>", "Files" },
    });
}

TEST (PresetListTest, everyListTheLibraryWritesReadsBackWithItsRootName)
{
    // Names that JUCE writes as references XML does not allow (control characters, U+FFFE and
    // U+FFFF), markup characters, text that looks like markup, letters beyond ASCII, line breaks
    // and names long enough for the attribute list to wrap.
    const TestFolders folders;
    const auto bytes = presetfixture::untouchedStateBytes();
    presetfixture::layOut (folders.factoryFolder(),
                           { "Default.preset", "Caf\xc3\xa9 \xf0\x9f\x8e\xb9.preset", "Amp & <Angles> \"q\" 'a'.preset",
                             "Line\nBreak\r\tTab.preset", "Ctrl \x01\x08\x0b\x1b\x1f\x7f.preset",
                             "Non\xef\xbf\xbe" "char\xef\xbf\xbf.preset", "Bank ]]> &#1; <!-- x/",
                             "Bank ]]> &#1; <!-- x/Inside.preset", "Dir\x02/", "Dir\x02/Deep.preset",
                             "A preset name long enough to pass the sixty character wrap of JUCE.preset" },
                           bytes);
    presetfixture::layOut (folders.userPresetFolder(), { "Mine.preset", "Sub/Keep.preset" }, bytes);

    const auto listFile = folders.applicationFolder().getChildFile ("files.xml");

    for (const auto* root : { "Files", "Library", "_a-b.c:d", "Bibliothek2" })
    {
        SCOPED_TRACE (root);
        listFile.replaceWithText ("<" + juce::String (root) + "/>");

        auto menu = presetfixture::makeMenu (folders);
        menu->loadPresets();
        ASSERT_EQ (menu->presetTree.getType().toString(), root);
        ASSERT_EQ (presetfixture::childNames (menu->getCategoryTree (kestrowave::Menu::factory)).size(), 9);

        // The list as written: the control character and the noncharacter became references.
        juce::MemoryBlock written;
        ASSERT_TRUE (listFile.loadFileAsData (written));
        EXPECT_TRUE (written.toString().contains ("&#1;")) << written.toString();
        EXPECT_TRUE (written.toString().contains ("&#65535;"));

        EXPECT_EQ (kestrowave::presetlist::readRootElementType (written.getData(), written.getSize()).value_or ("none"), root);

        // A new model over the written list takes the same root, and writes the same list again.
        auto next = presetfixture::makeMenu (folders);
        next->loadPresets();
        EXPECT_EQ (next->presetTree.getType().toString(), root);
        EXPECT_TRUE (next->presetTree.isEquivalentTo (menu->presetTree));

        juce::MemoryBlock rewritten;
        ASSERT_TRUE (listFile.loadFileAsData (rewritten));
        EXPECT_EQ (rewritten, written);
    }
}
