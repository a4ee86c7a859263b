#include "Knobs.h"

#include "BinaryData.h"
#include "ParameterIDs.h"

#include <cmath>

namespace
{
// Single-precision 0.83 * 2 pi: the knob's whole travel, about 298.8 degrees clockwise.
constexpr float fullTurnOfTheKnob = 5.215044f;

// Relative centre x of each knob, in declaration order; the gap in the middle holds the
// destroy button.
constexpr float knobCentresX[] = { 0.143f, 0.232f, 0.323f, 0.41f, 0.59f, 0.679f, 0.77f, 0.856f };
constexpr float knobCentreY = 0.6f;
constexpr float knobWidth = 0.1f;
constexpr float knobHeight = 0.35f;

std::unique_ptr<juce::Slider> makeKnob()
{
    return std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
}

/** Gives the knob its parameter's range again, as its attachment does, except that a value that
    is no finite number becomes the value the parameter holds. The attachment hands the knob the
    value a host sent even when the parameter refused it, and a slider holding NaN announces a
    change to itself without end. */
void refuseValuesThatAreNoFiniteNumber (juce::Slider& knob, const juce::RangedAudioParameter& parameter)
{
    const auto range = parameter.getNormalisableRange();

    juce::NormalisableRange<double> guarded {
        range.start,
        range.end,
        [range] (double, double, double normalised) { return static_cast<double> (range.convertFrom0to1 (static_cast<float> (normalised))); },
        [range] (double, double, double plain) { return static_cast<double> (range.convertTo0to1 (static_cast<float> (plain))); },
        [range, &parameter] (double, double, double plain)
        {
            if (! std::isfinite (plain))
                return static_cast<double> (parameter.convertFrom0to1 (parameter.getValue()));

            return static_cast<double> (range.snapToLegalValue (static_cast<float> (plain)));
        }
    };
    guarded.interval = range.interval;
    guarded.skew = range.skew;
    guarded.symmetricSkew = range.symmetricSkew;

    knob.setNormalisableRange (guarded);
}
} // namespace

//==============================================================================
KnobLookAndFeel::KnobLookAndFeel()
    : knobImage (juce::ImageCache::getFromMemory (BinaryData::knob_png, BinaryData::knob_pngSize))
{
}

KnobLookAndFeel::~KnobLookAndFeel() = default;

void KnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float, float, juce::Slider&)
{
    const auto radius = static_cast<float> (juce::jmin (width / 2, height / 2));
    const auto centreX = static_cast<float> (x) + static_cast<float> (width) * 0.5f;
    const auto centreY = static_cast<float> (y) + static_cast<float> (height) * 0.5f;

    // rescaled() hands back the same image when the size already matches, so all eight knobs
    // share one rescale.
    const auto diameter = static_cast<int> (2.0f * radius);

    // A knob too small to hold a pixel draws nothing, and must not replace the picture by an
    // image of no size, which no later rescale could bring back.
    if (diameter < 1)
        return;

    knobImage = knobImage.rescaled (diameter, diameter, juce::Graphics::highResamplingQuality);

    const auto left = centreX - radius;
    const auto top = centreY - radius;
    const auto angle = sliderPos * fullTurnOfTheKnob;

    if (! knobImage.isValid())
        return;

    const auto pivotX = static_cast<float> (knobImage.getWidth() / 2);
    const auto pivotY = static_cast<float> (knobImage.getHeight() / 2);
    g.drawImageTransformed (knobImage,
                            juce::AffineTransform::rotation (angle, pivotX, pivotY).translated (left, top),
                            false);
}

//==============================================================================
Knobs::Knobs (PluginAudioProcessor& processor)
    : audioProcessor (processor)
{
    gainBottomSlider = makeKnob();
    freqBottomSlider = makeKnob();
    qBottomSlider = makeKnob();
    distorBottomSlider = makeKnob();
    gainTopSlider = makeKnob();
    freqTopSlider = makeKnob();
    qTopSlider = makeKnob();
    distorTopSlider = makeKnob();

    auto& state = audioProcessor.parameterState;
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    gainBottomAttachment = std::make_unique<Attachment> (state, ParameterIDs::gainBottom, *gainBottomSlider);
    freqBottomAttachment = std::make_unique<Attachment> (state, ParameterIDs::freqBottom, *freqBottomSlider);
    qBottomAttachment = std::make_unique<Attachment> (state, ParameterIDs::qBottom, *qBottomSlider);
    distorBottomAttachment = std::make_unique<Attachment> (state, ParameterIDs::distorBottom, *distorBottomSlider);
    gainTopAttachment = std::make_unique<Attachment> (state, ParameterIDs::gainTop, *gainTopSlider);
    freqTopAttachment = std::make_unique<Attachment> (state, ParameterIDs::freqTop, *freqTopSlider);
    qTopAttachment = std::make_unique<Attachment> (state, ParameterIDs::qTop, *qTopSlider);
    distorTopAttachment = std::make_unique<Attachment> (state, ParameterIDs::distorTop, *distorTopSlider);

    const char* const parameterIDs[] = { ParameterIDs::gainBottom, ParameterIDs::freqBottom, ParameterIDs::qBottom,
                                         ParameterIDs::distorBottom, ParameterIDs::gainTop, ParameterIDs::freqTop,
                                         ParameterIDs::qTop, ParameterIDs::distorTop };
    const auto knobs = sliders();

    for (size_t i = 0; i < knobs.size(); ++i)
        refuseValuesThatAreNoFiniteNumber (*knobs[i], *state.getParameter (parameterIDs[i]));

    for (auto* knob : knobs)
    {
        knob->setLookAndFeel (&knobLookAndFeel);
        addAndMakeVisible (knob);
    }
}

Knobs::~Knobs()
{
    // A knob that outlived its look-and-feel would paint through a dangling pointer.
    for (auto* knob : sliders())
        knob->setLookAndFeel (nullptr);
}

void Knobs::resized()
{
    const auto knobs = sliders();

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        knobs[i]->setBoundsRelative (0.0f, 0.0f, knobWidth, knobHeight);
        knobs[i]->setCentreRelative (knobCentresX[i], knobCentreY);
    }
}

std::array<juce::Slider*, 8> Knobs::sliders() const
{
    return { gainBottomSlider.get(), freqBottomSlider.get(), qBottomSlider.get(), distorBottomSlider.get(),
             gainTopSlider.get(),    freqTopSlider.get(),    qTopSlider.get(),    distorTopSlider.get() };
}
