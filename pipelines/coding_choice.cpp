#include "pipelines/coding_choice.h"

#include "pipelines/engine_support.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kelpie {

namespace {

// The largest sample precision the codec programs take.
int codec_bits_cap(bool reversible) {
    return reversible ? 24 : 31;
}

// The most bits samples scaled to full scale take with the reversible transform at every level: its
// magnitude limit is just under 23 bits for bipolar samples, and unipolar ones are coded less half their
// range, so their whole 2^(b-1) must stay within it (22 bits).
int scaled_bits_cap(bool reversible, bool unipolar) {
    return reversible ? (unipolar ? 22 : 23) : 31;
}

// A bound stated to four significant digits, rounded up so that it still holds.
double round_up_bound(double v) {
    if (!(v > 0.0) || !std::isfinite(v))
        return v;
    const double q = std::pow(10.0, std::floor(std::log10(v)) - 3.0);
    return std::ceil(v / q) * q;
}

} // namespace

CodingChoice choose_coding(CSegyFileIn& scan, const ConversionSettings& settings) {
    CodingChoice c;
    const double max = scan.GetMaxValue();
    const bool unipolar = settings.envelope || settings.half_wave;
    const bool lossless = settings.reversible && settings.compression_ratio >= 100.0;
    const int cap = codec_bits_cap(settings.reversible);
    // Samples that are all integer multiples of one step (integers, or floats holding them, or 16-bit data
    // that use only the top bits) are coded as those multiples: gain 1/step and b just large enough for
    // max/step. They come back exactly when the coding is lossless, and b, with the rate, stays at the
    // data's real precision instead of the width of their format. The reversible transform keeps them
    // exact at fewer wavelet levels where their magnitude needs it. A filter or an unipolar variant
    // changes the samples after the scan measured them, so the step does not apply there.
    const bool samples_as_scanned = !unipolar && !settings.prefilter;
    // Floats on a grid no power of two divides (1/24, 0.1) are k / q within their own rounding: coded as
    // k with gain q, each comes back as it was stored.
    const double step = samples_as_scanned ? scan.GetCommonStep() : 0.0;
    const double grid = samples_as_scanned ? scan.GetGridGain() : 0.0;
    int bits = 0;
    int wanted = 0; // more bits than the codec takes, when the data need them
    double gain = 0.0;
    bool step_lost = false; // a step the coding could keep, given up for the chosen maximum
    bool beyond_codec = false;
    if ((step > 0.0 || grid > 0.0) && max > 0.0) {
        const auto in_units = [&](double v) {
            return grid > 0.0 ? std::nearbyint(v * grid) : std::ceil(v / step);
        };
        // The signed range of b bits reaches one step further down than up (-2^(b-1)).
        const double up = in_units(scan.GetHighestValue());
        const double down = in_units(-scan.GetLowestValue());
        const double multiples = std::max(up, down);
        int need = 2;
        while (need < 62 && (static_cast<double>(raw_max_sample(need)) < up ||
                             static_cast<double>(raw_max_sample(need)) + 1.0 < down))
            ++need;
        if (need <= std::min(settings.max_bits_per_sample, cap)) {
            bits = need;
            gain = grid > 0.0 ? grid : 1.0 / step;
            if (settings.reversible)
                c.levels = reversible_levels(multiples);
        } else {
            wanted = need;
            // Only a step the codec could have kept is lost by the settings; beyond it, floats are as any
            // other floats (integers are said to be scaled in any case).
            step_lost = need <= cap;
            beyond_codec = need > cap;
        }
    }
    // Scaled samples keep every wavelet level; with the reversible transform they then span less than
    // their bits allow.
    const int scaled_cap = scaled_bits_cap(settings.reversible, unipolar);
    const auto top = [&settings](int b) {
        const std::int64_t m = raw_max_sample(b);
        return static_cast<double>(settings.reversible ? std::min(m, kReversibleMaxMagnitude[kCodingLevels])
                                                       : m);
    };
    if (bits == 0) {
        int precision = scan.getPrecision();
        // The signed range holds 2^(b-1) - 1 steps, one short of the nominal precision when the range is an
        // exact power of two (int8 data reaching -128): one more bit keeps such data exact instead of
        // rescaling it.
        const double steps = max / scan.GetMinDerivativeValue();
        if (precision < 62 && steps > static_cast<double>(raw_max_sample(precision)))
            ++precision;
        wanted = std::max(wanted, precision);
        // Integer samples are exact only with every integer up to the maximum: wider ones than the codec
        // takes are said to be scaled, whatever the smallest change between neighbours suggests.
        if (IsIntegerFormat(scan.GetFormat()) && samples_as_scanned)
            while (wanted < 62 && static_cast<double>(raw_max_sample(wanted)) < max)
                ++wanted;
        // At lossless settings samples without a common step get all the bits asked for: the smallest
        // change between neighbours says nothing of the changes elsewhere.
        const int limit = std::min(settings.max_bits_per_sample, scaled_cap);
        bits = lossless && max > 0.0 ? limit : std::min(precision, limit);
        beyond_codec = beyond_codec || std::min(wanted, settings.max_bits_per_sample) > scaled_cap;
    }
    c.rate_bits = bits;
    // One bit cannot hold a signed sample: data of only -1, 0 and 1 report precision 1 but need 2.
    c.bits = std::max(bits, 2);
    // An all-zero file has no amplitude to scale: gain 1 keeps the zeros zero.
    c.gain = gain > 0.0 ? gain : max > 0.0 ? top(c.bits) / max : 1.0;
    // Said when the codec's limit cut what the settings allowed, and when samples that lossless settings
    // would keep (integers, multiples of a step) do not come back exactly.
    const bool integers = IsIntegerFormat(scan.GetFormat()) && !settings.envelope;
    const bool integers_scaled = integers && samples_as_scanned && settings.reversible && wanted > c.bits;
    if (!(wanted > c.bits && beyond_codec) && !integers_scaled && !(lossless && step_lost))
        return c;
    c.scaled = wanted > c.bits ? "bits per sample capped at " + std::to_string(c.bits) + " (from " +
                                     std::to_string(wanted) + ")"
                               : "samples scaled to fit " + std::to_string(c.bits) + " bits";
    if (!beyond_codec)
        c.scaled += ": the chosen maximum";
    else if (settings.reversible)
        c.scaled += ": the reversible transform keeps integers exact up to " + std::to_string(cap) +
                    " bits and codes scaled samples in " + std::to_string(scaled_cap) +
                    " bits, where it cannot overflow";
    else
        c.scaled += ": the most the codec encodes correctly";
    if (settings.reversible) {
        // Half a step of the scaled image, and what the rebuilt file's own format rounds away: half a unit
        // of integers, the last bit of single floats, up to the last four of IBM floats (the conversion
        // from a single truncates to the hex digit), nearly nothing of doubles. Envelopes are written as
        // IBM floats.
        const int format = settings.envelope ? kFormatIbmFloat : scan.GetFormat();
        const double rounding = integers                      ? 0.5
                                : format == kFormatIbmFloat   ? max * (0x1p-24 + 0x1p-20)
                                : format == kFormatIeeeDouble ? max * 0x1p-53
                                                              : max * 0x1p-24;
        const double bound = 0.5 / c.gain + rounding;
        c.scaled +=
            "; samples come back within " + format_general(round_up_bound(bound)) + " of their values";
    }
    return c;
}

} // namespace kelpie
