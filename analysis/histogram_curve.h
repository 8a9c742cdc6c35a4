// The cumulative amplitude histogram as the histogram window draws it.
//
// Error contract: nothing here prints or throws (but std::bad_alloc).
#pragma once

#include "analysis/chart_series.h"

#include <cstdint>
#include <span>

namespace kelpie {

// The curve of the pre-scan's histogram of absolute amplitudes (bin b counts the samples with
// trunc(|x| / max * (bins - 1)) = b) up to the clip level, `fraction` being the clip level over the
// largest absolute amplitude. With m = trunc(bins * fraction + 1), held to 2 ... bins, it has m points:
// (0, 0), then for i = 1 ... m - 1 the point ((i + 1) / bins, percentage of all samples in bins
// 0 ... i - 1). A histogram that counts no sample has no percentages and gives no points; so do fewer
// than two bins. A fraction that is not a number counts as 0.
chart_series cumulative_histogram_curve(std::span<const std::int32_t> counts, double fraction);

} // namespace kelpie
