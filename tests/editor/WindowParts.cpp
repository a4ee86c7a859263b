/*
 * Implements the helpers the editor tests use to find an open window's parts by their place in its
 * component tree, to drive parameters and the message loop, to snapshot components and to compare
 * images pixel by pixel. find depends on a fixed child order under a single container, and
 * complete() then checks that every lookup and cast succeeded. Both image comparisons read red,
 * green and blue per pixel and treat images of different sizes as wholly different.
 * pointerDotCentre averages the gold pixels inside a ring, and pointerDotAngle turns that centre
 * into a clockwise bearing from straight up.
 */
#include "WindowParts.h"

#include "MessageLoop.h"

#include <cmath>

namespace windowparts
{
bool Parts::complete() const
{
    // A null part means find met a tree of another shape and stopped early, or a child was not of
    // the expected type.
    if (container == nullptr || background == nullptr || knobPanel == nullptr || destroyButton == nullptr
        || destroyImageButton == nullptr || menuBar == nullptr)
        return false;

    for (auto* knob : knobs)
        if (knob == nullptr)
            return false;

    for (auto* label : valueLabels)
        if (label == nullptr)
            return false;

    return true;
}

Parts find (juce::Component& editor)
{
    Parts parts;

    // On any shape mismatch the parts stay null, so complete() reports false and no test
    // dereferences the wrong child.
    if (editor.getNumChildComponents() != 1)
        return parts;

    auto* container = editor.getChildComponent (0);

    // 3 fixed parts, 8 value labels and the menu bar make 12 children; any other count would shift
    // the indices used below.
    if (container->getNumChildComponents() != 3 + numKnobs + 1)
        return parts;

    parts.container = container;
    // dynamic_cast yields null for a child of another type, which complete() catches.
    parts.background = dynamic_cast<juce::ImageComponent*> (container->getChildComponent (0));
    parts.knobPanel = container->getChildComponent (1);
    parts.destroyButton = container->getChildComponent (2);
    parts.menuBar = container->getChildComponent (3 + numKnobs);

    // The knobs are filled only when the panel has exactly numKnobs children; otherwise they stay
    // null.
    if (parts.knobPanel->getNumChildComponents() == numKnobs)
        for (int i = 0; i < numKnobs; ++i)
            parts.knobs[static_cast<size_t> (i)] = dynamic_cast<juce::Slider*> (parts.knobPanel->getChildComponent (i));

    if (parts.destroyButton->getNumChildComponents() == 1)
        parts.destroyImageButton = dynamic_cast<juce::ImageButton*> (parts.destroyButton->getChildComponent (0));

    // The labels sit at indices 3 to 10, between the destroy button at 2 and the menu bar at 11.
    for (int i = 0; i < numKnobs; ++i)
        parts.valueLabels[static_cast<size_t> (i)] = dynamic_cast<juce::Label*> (container->getChildComponent (3 + i));

    return parts;
}

std::unique_ptr<juce::AudioProcessorEditor> open (PluginAudioProcessor& processor)
{
    return std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded());
}

void setFromHost (PluginAudioProcessor& processor, const char* parameterID, float plain)
{
    auto* parameter = processor.parameterState.getParameter (parameterID);
    // The host side of the parameter takes a normalised 0..1 value, so the plain value is first
    // converted through the parameter's own range.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

float plainValue (PluginAudioProcessor& processor, const char* parameterID)
{
    return processor.parameterState.getRawParameterValue (parameterID)->load();
}

bool runMessageLoopUntil (const std::function<bool()>& condition, int maxSlices)
{
    return messageloop::runUntil (condition, maxSlices);
}

namespace
{
struct TickCounter : juce::Timer
{
    // Runs on the message thread, so counting needs no lock.
    void timerCallback() override { ++ticks; }
    int ticks = 0;
};
} // namespace

void runTimerTicks (int ticks)
{
    TickCounter counter;
    counter.startTimer (50);
    // ticks * 50 slices bound the wait so it ends even if the timer falls behind; the result is
    // not reported.
    runMessageLoopUntil ([&] { return counter.ticks >= ticks; }, ticks * 50);
}

juce::Image render (juce::Component& component)
{
    // Clipped to the component's own bounds at scale 1, so the image has exactly the component's
    // size in pixels.
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

int largestChannelDifference (const juce::Image& a, const juce::Image& b)
{
    // 256 exceeds any possible channel difference, so a zero check cannot pass on differently
    // sized images.
    if (a.getBounds() != b.getBounds())
        return 256;

    int largest = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            // Alpha is not compared.
            largest = juce::jmax (largest,
                                  std::abs (p.getRed() - q.getRed()),
                                  std::abs (p.getGreen() - q.getGreen()),
                                  std::abs (p.getBlue() - q.getBlue()));
        }

    return largest;
}

int pixelsDifferingBeyond (const juce::Image& a, const juce::Image& b, int tolerance)
{
    // With different sizes every pixel of the first image counts as differing.
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();

    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);

            // With a tolerance of 6, a pixel whose red differs by 7 counts once, whatever its
            // other channels do.
            if (std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance
                || std::abs (p.getBlue() - q.getBlue()) > tolerance)
                ++count;
        }

    return count;
}

namespace
{
// The dot is gold (red well above blue) on the knob's black rim.
bool isDotGold (juce::Colour colour)
{
    // Example: (200, 160, 40) with full alpha passes, since red 200 > 140, green 160 > 100 and red
    // minus blue is 160 > 50.
    return colour.getAlpha() > 128 && colour.getRed() > 140 && colour.getGreen() > 100
        && colour.getRed() - colour.getBlue() > 50;
}
} // namespace

juce::Point<double> pointerDotCentre (const juce::Image& image, juce::Point<float> centre, float ringInner, float ringOuter)
{
    double sumX = 0.0, sumY = 0.0, count = 0.0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            // Measured from the pixel's centre, hence the 0.5 offsets.
            const auto distance = juce::Point<float> (static_cast<float> (x) + 0.5f, static_cast<float> (y) + 0.5f)
                                      .getDistanceFrom (centre);

            if (distance >= ringInner && distance <= ringOuter && isDotGold (image.getPixelAt (x, y)))
            {
                sumX += x + 0.5;
                sumY += y + 0.5;
                count += 1.0;
            }
        }

    // Fewer than three gold pixels count as no dot; the negative x is what pointerDotAngle checks
    // for.
    if (count < 3.0)
        return { -1.0, -1.0 };

    return { sumX / count, sumY / count };
}

double pointerDotAngle (const juce::Image& image, juce::Point<float> centre, float ringInner, float ringOuter)
{
    const auto dot = pointerDotCentre (image, centre, ringInner, ringOuter);

    if (dot.x < 0.0)
        return -1.0;

    // Screen y grows downwards, so "up" is -y and clockwise is the positive direction.
    const auto degrees = std::atan2 (dot.x - centre.x, -(dot.y - centre.y)) * 180.0 / juce::MathConstants<double>::pi;
    // atan2 gives (-180, 180]; a dot straight left of centre gives -90, which becomes 270.
    return degrees < 0.0 ? degrees + 360.0 : degrees;
}
} // namespace windowparts
