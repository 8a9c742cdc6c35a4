/*
 * Builds the trace selection that covers a whole file, and the name suffix that marks an output
 * written from part of one.
 */
#include "pipelines/settings.h"

#include "pipelines/identify.h"

#include <cstdio>

namespace kelpie {

namespace {

// Pads to two digits, so 7 becomes "07".
std::string two_digits(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

} // namespace

// Trace numbers count from 0, so end_trace is traces - 1; a file of 0 traces gives -1.
TraceSelection whole_file_selection(std::int64_t traces) {
    TraceSelection s;
    s.end_trace = traces - 1;
    return s;
}

// Example: a window from 09:05 on day 22 to 10:30 on day 23 gives
// "_subrecord_22_0905_23_1030_jp2.sgy".
std::string partial_section_suffix(const TraceSelection& s) {
    if (s.time_window_mode)
        return "_subrecord_" + std::to_string(day_of_year(s.start_time)) + "_" +
               two_digits(s.start_time.hour) + two_digits(s.start_time.minute) + "_" +
               std::to_string(day_of_year(s.end_time)) + "_" + two_digits(s.end_time.hour) +
               two_digits(s.end_time.minute) + "_jp2.sgy";
    return "_subrecord_trace_" + std::to_string(s.start_trace) + "_to_" + std::to_string(s.end_trace) +
           "_jp2.sgy";
}

} // namespace kelpie
