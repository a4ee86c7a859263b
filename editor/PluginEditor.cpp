#include "PluginEditor.h"

#include "BinaryData.h"
#include "ParameterIDs.h"
#include "kestrowave_menuComponent.h"

//==============================================================================
DestroyButton::DestroyButton (PluginAudioProcessor& processor)
    : audioProcessor (processor)
{
    offImage = juce::ImageCache::getFromMemory (BinaryData::destroy_off_png, BinaryData::destroy_off_pngSize);
    onImage = juce::ImageCache::getFromMemory (BinaryData::destroy_on_png, BinaryData::destroy_on_pngSize);

    button = std::make_unique<juce::ImageButton> (juce::String());
    button->setClickingTogglesState (true);
    button->setToggleState (false, juce::dontSendNotification);

    // No over image: under the mouse the pale picture stays. A zero alpha threshold lets the
    // transparent margin take clicks like the plate.
    const juce::Colour noOverlay (0u);
    button->setImages (true, true, true,
                       offImage, 1.0f, noOverlay,
                       juce::Image(), 1.0f, noOverlay,
                       onImage, 1.0f, noOverlay,
                       0.0f);
    addAndMakeVisible (button.get());

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        audioProcessor.parameterState, ParameterIDs::destroy, *button);
}

DestroyButton::~DestroyButton() = default;

void DestroyButton::resized()
{
    button->setBoundsRelative (0.0f, 0.0f, 1.0f, 1.0f);
}

//==============================================================================
PluginAudioProcessorEditor::PluginAudioProcessorEditor (PluginAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      background (juce::String()),
      knobs (p),
      destroyButton (p),
      audioProcessor (p)
{
    setResizable (false, false);

    container = std::make_unique<juce::Component>();

    const auto backgroundImage = juce::ImageCache::getFromMemory (BinaryData::background_png,
                                                                  BinaryData::background_pngSize);
    background.setImage (backgroundImage);

    container->addAndMakeVisible (background);
    container->addAndMakeVisible (knobs);
    container->addAndMakeVisible (destroyButton);

    for (auto& valueLabel : valueLabels())
    {
        valueLabel.label.setText (valueText (valueLabel), juce::dontSendNotification);
        setLabelAppearance (valueLabel.label);
        container->addAndMakeVisible (valueLabel.label);
    }

    menuBar = std::make_unique<kestrowave::MenuComponent> (*audioProcessor.menu);

    container->addAndMakeVisible (menuBar.get());
    addAndMakeVisible (container.get());

    // The artwork is drawn at twice its size on screen; a picture that did not decode counts
    // as 0 x 0.
    editorWidth = backgroundImage.getWidth() / 2;
    editorHeight = backgroundImage.getHeight() / 2 + menuBar->getHeight();
    container->setBounds (container->getX(), container->getY(), editorWidth, editorHeight);

    setBounds (getX(), getY(), editorWidth, editorHeight);

    startTimer (50);
}

PluginAudioProcessorEditor::~PluginAudioProcessorEditor() = default;

void PluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void PluginAudioProcessorEditor::resized()
{
    // Everything is placed by fractions of the container, whose size never changes after the
    // constructor, so a host that resizes the editor anyway changes nothing of the layout.
    auto area = container->getLocalBounds();
    area.removeFromTop (menuBar->getHeight());
    background.setBounds (area);

    knobs.setBoundsRelative (0.0f, 0.0f, 1.0f, 1.0f);

    for (auto& valueLabel : valueLabels())
        valueLabel.label.setBoundsRelative (valueLabel.relativeX, 0.92f, 0.05f, 0.05f);

    destroyButton.setBoundsRelative (0.0f, 0.0f, 0.06f, 0.15f);
    destroyButton.setCentreRelative (0.5f, 0.89f);
}

void PluginAudioProcessorEditor::timerCallback()
{
    // Label::setText ignores an unchanged text, so an idle window repaints nothing.
    for (auto& valueLabel : valueLabels())
        valueLabel.label.setText (valueText (valueLabel), juce::dontSendNotification);
}

void PluginAudioProcessorEditor::setLabelAppearance (juce::Label& label)
{
    label.setColour (juce::Label::textColourId, juce::Colour::fromString ("FFC7AA55"));
    label.setFont (juce::Font (12.0f));
    // Centred across only: the text sits at the top of the label's text area.
    label.setJustificationType (juce::Justification::horizontallyCentred);
}

std::array<PluginAudioProcessorEditor::ValueLabel, 8> PluginAudioProcessorEditor::valueLabels()
{
    return { {
        { gainBottomLabel, ParameterIDs::gainBottom, " dB", 0.119f },
        { freqBottomLabel, ParameterIDs::freqBottom, " Hz", 0.21f },
        { qBottomLabel, ParameterIDs::qBottom, "", 0.3f },
        { distorBottomLabel, ParameterIDs::distorBottom, "", 0.385f },
        { gainTopLabel, ParameterIDs::gainTop, " dB", 0.566f },
        { freqTopLabel, ParameterIDs::freqTop, " Hz", 0.655f },
        { qTopLabel, ParameterIDs::qTop, "", 0.748f },
        { distorTopLabel, ParameterIDs::distorTop, "", 0.832f },
    } };
}

juce::String PluginAudioProcessorEditor::valueText (const ValueLabel& valueLabel) const
{
    const auto* value = audioProcessor.parameterState.getRawParameterValue (valueLabel.parameterID);
    return juce::String (value->load()) + valueLabel.suffix;
}
