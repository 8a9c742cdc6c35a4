// A realistic synthetic marine SEG-Y line, deterministic from a seed, for demos, tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace kelpie {

struct SyntheticLineOptions {
    std::uint32_t seed = 1;
    std::int32_t traces = 400;
    std::int32_t samples = 1500;
    std::int16_t interval_us = 250;
    std::int32_t format = 1; // 1, 2, 3, 5 or 8
    bool big_endian = true;
    bool ebcdic = true;
    // Source positions as decimal degrees with a coordinate scalar (units 3) instead of arc seconds (units
    // 2).
    bool degrees = false;
    // Largest amplitude of the reflections; 0 picks a value that suits the sample format.
    double amplitude = 0.0;
    double noise_fraction = 0.01; // background noise relative to the amplitude
    std::int32_t delay_steps = 3; // the delay recording time changes this many times along the line
    std::int32_t start_year = 2019;
    std::int32_t start_day = 200;
};

// Writes the line; false with a reason in *error when the file cannot be written or the options are invalid.
bool WriteSyntheticLine(const std::string& path, const SyntheticLineOptions& options,
                        std::string* error = nullptr);

} // namespace kelpie
