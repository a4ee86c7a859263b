#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

/** The worst recurring block: for each block position in a cycle, the median of the times
    measured there; then the largest of those medians. A block that is slow only now and then
    does not count, one that is slow at the same place of every cycle does. Reorders the times. */
inline double worstRecurringTime (std::vector<std::vector<double>>& timesByPosition)
{
    double worst = 0.0;

    for (auto& atPosition : timesByPosition)
    {
        if (atPosition.empty())
            continue;

        const auto middle = atPosition.begin() + static_cast<std::ptrdiff_t> (atPosition.size() / 2);
        std::nth_element (atPosition.begin(), middle, atPosition.end());
        worst = std::max (worst, *middle);
    }

    return worst;
}
