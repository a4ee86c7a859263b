/*
 * Checks the pictures and font embedded in the generated binary data. The first test walks the
 * `pictures` table: it looks each resource up by name, reads the PNG header bytes for colour type
 * and bit depth, then decodes the image with JUCE to compare its size and alpha channel. The
 * button tests build names as `button_<role>_<state>_png` or use their own rows, and check
 * transparent corners, a roughly centred glyph and a single colour for every fully opaque pixel.
 * The last test loads the embedded TTF and expects equal advances for the label's characters.
 */
#include "BinaryData.h"

#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

namespace
{
// One expected resource: `hasAlpha` chooses both the expected PNG colour type (6 when true, 2 when
// false) and the expected result of the decoded image's alpha check.
struct PictureRow
{
    const char* resourceName;
    int width;
    int height;
    bool hasAlpha;
};

// The window, the menu bar and the buttons take their geometry from these pixel sizes.
const PictureRow pictures[] = {
    { "background_png", 2326, 386, false },
    { "menu_strip_png", 2326, 98, false },
    { "knob_png", 170, 170, true },
    { "destroy_off_png", 107, 64, true },
    { "destroy_on_png", 107, 64, true },
    { "info_picture_png", 1088, 1348, true },
    { "button_power_normal_png", 22, 22, true },   { "button_power_down_png", 22, 22, true },
    { "button_home_normal_png", 41, 41, true },    { "button_home_down_png", 41, 41, true },
    { "button_info_normal_png", 16, 41, true },    { "button_info_down_png", 16, 41, true },
    { "button_manuals_normal_png", 51, 41, true }, { "button_manuals_down_png", 51, 41, true },
    { "button_load_normal_png", 40, 41, true },    { "button_load_down_png", 40, 41, true },
    { "button_presets_normal_png", 40, 41, true }, { "button_presets_down_png", 40, 41, true },
    { "button_previous_normal_png", 26, 41, true },{ "button_previous_down_png", 26, 41, true },
    { "button_next_normal_png", 26, 41, true },    { "button_next_down_png", 26, 41, true },
    { "button_save_normal_png", 41, 41, true },    { "button_save_down_png", 41, 41, true },
    { "button_delete_normal_png", 32, 41, true },  { "button_delete_down_png", 32, 41, true },
    { "button_a_normal_png", 34, 33, true },       { "button_a_down_png", 34, 33, true },
    { "button_copy_normal_png", 35, 33, true },    { "button_copy_down_png", 35, 33, true },
    { "button_b_normal_png", 24, 33, true },       { "button_b_down_png", 24, 33, true },
};

// The PNG header's colour type: 2 is RGB, 6 is RGBA (both 8 bits per channel here).
int pngColourType (const void* data, int size, int* bitDepth)
{
    // A PNG starts with an 8-byte signature, then the IHDR chunk's length and type (4 bytes each)
    // and its width and height (4 bytes each), so bit depth sits at offset 24 and colour type at
    // offset 25.
    const auto* bytes = static_cast<const juce::uint8*> (data);
    // Fewer than 26 bytes leaves byte 25 unreadable, so it returns -1 and leaves `*bitDepth` as
    // the caller set it; the caller's 0 then also fails the 8-bit check.
    if (size < 26)
        return -1;

    *bitDepth = bytes[24];
    return bytes[25];
}
} // namespace

TEST (ResourcesTest, everyPictureDecodesAtItsSizeAndFormat)
{
    for (const auto& row : pictures)
    {
        // Adds the resource name to every failure reported in this iteration.
        SCOPED_TRACE (row.resourceName);

        int size = 0;
        const auto* data = BinaryData::getNamedResource (row.resourceName, size);
        // ASSERT ends the whole test, so a missing resource stops the rows after it from being
        // checked.
        ASSERT_NE (data, nullptr);

        int bitDepth = 0;
        // For example, `knob_png` has `hasAlpha` true, so it must report 6.
        EXPECT_EQ (pngColourType (data, size, &bitDepth), row.hasAlpha ? 6 : 2);
        EXPECT_EQ (bitDepth, 8);

        const auto image = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), row.width);
        EXPECT_EQ (image.getHeight(), row.height);
        EXPECT_EQ (image.hasAlphaChannel(), row.hasAlpha);
    }
}

TEST (ResourcesTest, buttonGlyphsAreCentredOnATransparentGround)
{
    const char* const roles[] = { "power", "home", "info", "manuals", "load", "presets", "previous",
                                  "next", "save", "delete", "a", "copy", "b" };

    for (auto* role : roles)
    {
        for (auto* state : { "normal", "down" })
        {
            // For example, role "home" and state "down" give "button_home_down_png", the same
            // names the `pictures` table uses.
            const auto name = juce::String ("button_") + role + "_" + state + "_png";
            SCOPED_TRACE (name.toStdString());

            int size = 0;
            const auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
            ASSERT_NE (data, nullptr);
            const auto image = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
            ASSERT_TRUE (image.isValid());

            // Corners are ground; the glyph's opaque pixels balance around the centre.
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
            EXPECT_EQ (image.getPixelAt (image.getWidth() - 1, image.getHeight() - 1).getAlpha(), 0);

            // Only pixels with alpha above 128 count toward the glyph's centroid, so faint edge
            // pixels carry no weight.
            double sumX = 0, sumY = 0, count = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (image.getPixelAt (x, y).getAlpha() > 128)
                    {
                        sumX += x;
                        sumY += y;
                        ++count;
                    }

            ASSERT_GT (count, 0.0);
            // The tolerance is 20% of the size. For the 16-pixel-wide info button the centre is
            // 7.5 and the tolerance 3.2, so the mean x must fall between 4.3 and 10.7.
            EXPECT_NEAR (sumX / count, (image.getWidth() - 1) / 2.0, image.getWidth() * 0.2);
            EXPECT_NEAR (sumY / count, (image.getHeight() - 1) / 2.0, image.getHeight() * 0.2);
        }
    }
}

TEST (ResourcesTest, glyphColoursFollowTheirGround)
{
    // Violet on the strip's black ground, black on its violet panels, pure green when down.
    struct Row { const char* name; juce::uint8 red, green, blue; };
    const Row rows[] = {
        { "button_power_normal_png", 0x65, 0x44, 0xaf }, { "button_manuals_normal_png", 0x65, 0x44, 0xaf },
        { "button_load_normal_png", 0, 0, 0 },            { "button_b_normal_png", 0, 0, 0 },
        { "button_power_down_png", 0, 255, 0 },           { "button_load_down_png", 0, 255, 0 },
        { "button_b_down_png", 0, 255, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        int size = 0;
        const auto* data = BinaryData::getNamedResource (row.name, size);
        const auto image = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));

        int opaque = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto pixel = image.getPixelAt (x, y); pixel.getAlpha() == 255)
                {
                    // Only fully opaque pixels are colour-checked; anti-aliased edges with lower
                    // alpha may blend with the ground.
                    ++opaque;
                    EXPECT_EQ (pixel.getRed(), row.red);
                    EXPECT_EQ (pixel.getGreen(), row.green);
                    EXPECT_EQ (pixel.getBlue(), row.blue);
                }

        // Without this, an image with no fully opaque pixel would pass every colour check
        // vacuously.
        EXPECT_GT (opaque, 0);
    }
}

TEST (ResourcesTest, displayFontLoadsAsAMonospacedFace)
{
    // Builds the typeface straight from the embedded bytes and their size, without installing a
    // font.
    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::MarluneSegmentsRegular_ttf,
                                                                   static_cast<size_t> (BinaryData::MarluneSegmentsRegular_ttfSize));
    ASSERT_NE (typeface, nullptr);

    juce::Font font (typeface);
    // A fixed height makes the widths comparable across the strings.
    font.setHeight (30.0f);

    // Every digit and letter the preset label shows takes the same advance.
    const auto reference = font.getStringWidthFloat ("0");
    EXPECT_GT (reference, 0.0f);

    // EXPECT_FLOAT_EQ allows a few units in the last place of difference, and streaming `text`
    // names the character that failed.
    for (auto text : { "1", "8", "A", "b", "E", "r", "-" })
        EXPECT_FLOAT_EQ (font.getStringWidthFloat (text), reference) << text;
}
