// What drives the conversions: the window's controls with their defaults, and which traces a decode writes.
#pragma once

#include "metadata/JPEG2000_SEGY.h"

#include <cstdint>
#include <string>

namespace kelpie {

// Which traces a JP2-to-SEG-Y conversion writes: a range of trace numbers (from 0), or in time-window mode
// the traces recorded from the start minute to the end minute.
struct TraceSelection {
    bool time_window_mode = false;
    date_time start_time{2009, 1, 22, 0, 0, 0, 0};
    date_time end_time{2009, 1, 22, 0, 0, 0, 0};
    std::int64_t start_trace = 0;
    std::int64_t end_trace = 0;
};
// Every trace of a file of `traces` traces, by number (times may be missing or out of order).
TraceSelection whole_file_selection(std::int64_t traces);
// The name suffix of a partial section: "_subrecord_..._jp2.sgy".
std::string partial_section_suffix(const TraceSelection& selection);

// The window's controls that drive the conversions, with their defaults.
struct ConversionSettings {
    // SEG-Y to JP2
    std::int32_t max_bits_per_sample = 21; // 4-32
    double compression_ratio = 10.0;       // percent, 1-100
    std::int32_t quality_layers = 10;      // 1-10
    bool reversible = false;
    bool envelope = false;
    bool half_wave = false;
    double exponent = 0.6; // 0.1-1
    bool prefilter = false;
    double lo_hz = 0.0;
    double hi_hz = 10000.0;
    double taper_hz = 300.0;
    double clipping_percent = 100.0; // 1-100
    bool auto_file_name = false;
    bool make_local_copy = false;
    bool create_thumbnail = false;
    bool create_noise_file = false;
    std::string expedition_id = "UNKNOWN";
    std::string instrument_type = "HUNTEC";
    std::string data_type = "SEISMIC";
    std::string expedition_comments;
    std::string instrument_comments;
    // The spectra tab's band, used by the rejected-energy file.
    double spectra_lo_hz = 800.0;
    double spectra_hi_hz = 50000.0;
    double spectra_taper_hz = 300.0;

    // JP2 to SEG-Y: the window's selection controls and the amplitude option.
    TraceSelection selection;
    bool reverse_amplitudes = false;
};

} // namespace kelpie
