#include "kestrowave_label.h"

#include "BinaryData.h"

#include <cmath>

namespace kestrowave
{
namespace
{
const juce::Colour ground { 0xff0e0e0e };
constexpr float fontHeight = 30.0f;
constexpr int maximumNameLength = 20;

// Letters and digits only, so a typed name is always a valid file name on every system.
constexpr const char* allowedNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890";

// Positions from single-precision products, rounded with an exact half going to the even side.
int roundHalfEven (float value)
{
    return static_cast<int> (std::nearbyint (value));
}

/** Holds the typeface while JUCE runs. Released at JUCE's shutdown rather than with the other
    statics, so that no glyph it has made is still alive when the leak counters are checked. */
class DigitalTypeface : private juce::DeletedAtShutdown
{
public:
    ~DigitalTypeface() override { clearSingletonInstance(); }

    const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::MarluneSegmentsRegular_ttf,
                                                                                  static_cast<size_t> (BinaryData::MarluneSegmentsRegular_ttfSize));

    JUCE_DECLARE_SINGLETON (DigitalTypeface, false)
};

JUCE_IMPLEMENT_SINGLETON (DigitalTypeface)

juce::Font digitalFont()
{
    juce::Font font (LabelLookAndFeel::getDigitalFont());
    font.setHeight (fontHeight);
    return font;
}
} // namespace

//==============================================================================
LabelLookAndFeel::LabelLookAndFeel()
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colours::black);
}

LabelLookAndFeel::~LabelLookAndFeel() = default;

juce::Font LabelLookAndFeel::getPopupMenuFont() { return digitalFont(); }

juce::Font LabelLookAndFeel::getLabelFont (juce::Label&) { return digitalFont(); }

juce::Typeface::Ptr LabelLookAndFeel::getDigitalFont()
{
    // The singleton's creation is guarded, so concurrent first calls make it once.
    return DigitalTypeface::getInstance()->typeface;
}

//==============================================================================
Label::Label()
{
    setLookAndFeel (&lookAndFeel);
    label.setEditable (false, true, false);
    label.addListener (this);
    setTransform (juce::AffineTransform::scale (0.5f));
    label.setColour (juce::Label::textColourId, juce::Colours::red);
    setColour (juce::Label::outlineColourId, ground);
    setColour (juce::TextEditor::highlightColourId, ground);
    setColour (juce::Label::backgroundColourId, ground);

    label.onEditorShow = [this]
    {
        if (auto* editor = label.getCurrentTextEditor())
        {
            editor->setColour (juce::TextEditor::focusedOutlineColourId, ground);
            editor->setColour (juce::TextEditor::highlightColourId, ground);
        }
    };

    addAndMakeVisible (label);
}

Label::~Label()
{
    setLookAndFeel (nullptr);
}

void Label::paint (juce::Graphics& g)
{
    g.fillAll (ground);
}

void Label::paintOverChildren (juce::Graphics& g)
{
    g.setFont (digitalFont());
    g.setColour (juce::Colours::red);

    const auto inset = roundHalfEven (static_cast<float> (getWidth()) * 0.015f);
    g.drawFittedText (getIndexString (index, isFactory), inset, 0, getWidth() - inset, getHeight(),
                      juce::Justification::centredLeft, 1, 0.0f);
}

void Label::resized()
{
    // The name keeps the full width; its right end, as wide as the offset, is clipped.
    label.setBounds (roundHalfEven (static_cast<float> (getWidth()) * 0.08f), 0, getWidth(), getHeight());
}

void Label::labelTextChanged (juce::Label* changedLabel)
{
    text = changedLabel->getText();
    listeners.call ([this] (Listener& listener) { listener.labelNameChange (index, text); });
}

void Label::editorShown (juce::Label*, juce::TextEditor& editor)
{
    // Only new input is filtered: the name the editor starts with is shown as it is.
    editor.setInputRestrictions (maximumNameLength, allowedNameCharacters);
}

void Label::addListener (Listener* listener)
{
    listeners.add (listener);
}

juce::String Label::getIndexString (int index, bool isFactory)
{
    const auto number = isFactory ? index : index + 1;
    auto result = juce::String (number);

    if (number < 10)
        result = "0" + result;

    return result + ".";
}
} // namespace kestrowave
