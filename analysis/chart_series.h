// What a chart draws: one line as parallel x and y arrays.
#pragma once

#include <vector>

namespace kelpie {

struct chart_series {
    std::vector<double> x;
    std::vector<double> y;
};

} // namespace kelpie
