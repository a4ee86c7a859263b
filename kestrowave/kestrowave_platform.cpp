/*
 * Lets a special location be replaced process-wide. getSpecialLocation checks a mutex-guarded map
 * of replacements before asking JUCE. Each ScopedSpecialLocation puts its replacement in that map
 * while it lives and puts back the one it displaced when it ends, so nested scopes unwind in
 * reverse order.
 */
#include "kestrowave_platform.h"

#include <map>
#include <mutex>

namespace kestrowave::platform
{
namespace
{
std::mutex overridesLock;
std::map<juce::File::SpecialLocationType, juce::File> overrides;
} // namespace

juce::File getSpecialLocation (juce::File::SpecialLocationType type)
{
    {
        const std::lock_guard<std::mutex> lock (overridesLock);
        if (const auto found = overrides.find (type); found != overrides.end())
            return found->second;
    }

    return juce::File::getSpecialLocation (type);
}

ScopedSpecialLocation::ScopedSpecialLocation (juce::File::SpecialLocationType typeToReplace,
                                              const juce::File& replacement)
    : type (typeToReplace)
{
    const std::lock_guard<std::mutex> lock (overridesLock);
    // Remembers an outer scope's replacement, so the destructor can restore it rather than erase
    // the entry.
    if (const auto found = overrides.find (type); found != overrides.end())
        previous = found->second;

    overrides[type] = replacement;
}

ScopedSpecialLocation::~ScopedSpecialLocation()
{
    const std::lock_guard<std::mutex> lock (overridesLock);
    // An empty previous means no outer replacement existed, so the entry is removed.
    if (previous == juce::File())
        overrides.erase (type);
    else
        overrides[type] = previous;
}
} // namespace kestrowave::platform
