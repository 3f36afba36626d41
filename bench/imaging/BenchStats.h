// Figures the benchmark programs share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The middle value (the upper of the two middle ones for an even count); `values` not empty.
inline double Median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}
