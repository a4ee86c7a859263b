#include "kestrowave_menuComponent.h"

namespace kestrowave
{
void MenuComponent::buttonClicked (juce::Button*)
{
}

void MenuComponent::labelNameChange (int, juce::String)
{
}

void MenuComponent::timerCallback()
{
}
} // namespace kestrowave
