#include "analysis/histogram_curve.h"

#include <algorithm>
#include <cmath>

namespace kelpie {

chart_series cumulative_histogram_curve(std::span<const std::int32_t> counts, double fraction) {
    chart_series curve;
    const auto bins = static_cast<std::int64_t>(counts.size());
    std::int64_t total = 0;
    for (std::int32_t c : counts)
        total += c;
    if (bins < 2 || total <= 0)
        return curve;
    // Held in doubles before the conversion, so that a huge or infinite fraction cannot overflow it.
    const double wanted = std::isnan(fraction) ? 1.0 : std::trunc(static_cast<double>(bins) * fraction + 1.0);
    const auto m = static_cast<std::int64_t>(std::clamp(wanted, 2.0, static_cast<double>(bins)));
    curve.x.reserve(static_cast<std::size_t>(m));
    curve.y.reserve(static_cast<std::size_t>(m));
    curve.x.push_back(0.0);
    curve.y.push_back(0.0);
    // The running count is kept in integers, so each percentage is one rounding away from exact and the
    // curve reaches 100 exactly when it covers every sample.
    std::int64_t below = 0;
    for (std::int64_t i = 1; i < m; ++i) {
        below += counts[static_cast<std::size_t>(i - 1)];
        curve.x.push_back(static_cast<double>(i + 1) / static_cast<double>(bins));
        curve.y.push_back(100.0 * static_cast<double>(below) / static_cast<double>(total));
    }
    return curve;
}

} // namespace kelpie
