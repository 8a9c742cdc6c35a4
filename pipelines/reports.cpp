// The scan report of a SEG-Y file and the report of a Kelpie JP2 file.
#include "pipelines/reports.h"

#include "pipelines/ConversionEngine.h"

#include "analysis/histogram_curve.h"
#include "pipelines/archive_check.h"
#include "pipelines/header_transcription.h"

#include <algorithm>
#include <cmath>

namespace kelpie {

namespace {

// Report lines end in CRLF whatever the platform.
constexpr const char* kCrLf = "\r\n";
constexpr const char* kTabs = "\t\t\t";
// 60 dB: the largest amplitude this far above the 99.99th percentile makes the scan suggest clipping.
constexpr double kSpikeRatio = 1000.0;

// Each item is written as the label, three tabs, the value and CRLF, with an extra CRLF when a
// blank line should follow.
struct ReportWriter {
    std::string text;
    void item(const std::string& label, const std::string& value, bool blank_after) {
        text += label;
        text += kTabs;
        text += value;
        text += kCrLf;
        if (blank_after)
            text += kCrLf;
    }
};

std::string true_false(bool b) {
    return b ? "True" : "False";
}

} // namespace

// Example: an odd_header_count of 3 with two listed headers gives "3 trace headers give a sample
// count other than the file's 1000, read with the file's count: trace 5 (1200) trace 9 (800) ...".
// The trailing dots appear whenever the count exceeds the number of listed entries.
std::vector<std::string> layout_findings(const CSegyFileIn& r) {
    std::vector<std::string> found;
    if (r.GetScanResult().odd_header_count > 0) {
        std::string text = std::to_string(r.GetScanResult().odd_header_count) + " trace header" +
                           (r.GetScanResult().odd_header_count == 1 ? " gives" : "s give") +
                           " a sample count other than the file's " + std::to_string(r.GetSamples()) +
                           ", read with the file's count:";
        for (const auto& [trace, count] : r.GetScanResult().odd_headers)
            text += " trace " + std::to_string(trace) + " (" + std::to_string(count) + ")";
        if (r.GetScanResult().odd_header_count >
            static_cast<std::int32_t>(r.GetScanResult().odd_headers.size()))
            text += " ...";
        found.push_back(std::move(text));
    }
    // The partial trace is numbered one past the complete trace count m_nTraces.
    if (r.GetScanResult().partial_trace_bytes > 0)
        found.push_back("the file ends in a partial trace " + std::to_string(r.m_nTraces + 1) + ": " +
                        std::to_string(r.GetScanResult().partial_trace_bytes) + " bytes, " +
                        std::to_string(r.GetScanResult().partial_trace_missing) +
                        " bytes missing; it is left out");
    return found;
}

// Returns false only when PreScan does not finish. A refused filter still returns true, so the
// report goes on with the reader's default scan.
bool ConversionEngine::prescan_current() {
    const ConversionSettings& s = settings;
    if (s.prefilter && s.lo_hz > s.hi_hz) {
        // Refused: the report then shows what the reader's default scan gives.
        obs().on_message("Check lo and high cut filter settings");
        return true;
    }
    // The filter and the envelope settings are given to the reader before PreScan, because the
    // scan measures the data as processed.
    if (s.prefilter)
        input_segy.SetPreFilter(s.lo_hz, s.hi_hz, s.taper_hz);
    input_segy.SetComputeEnvelope(s.envelope, s.exponent);
    // The callback reports progress and returns false once a cancel is requested.
    input_segy.m_progress = [this](std::int64_t done, std::int64_t total) {
        obs().on_progress(done, total);
        return !cancel_requested();
    };
    // clipping_percent becomes a fraction for the reader. For example, 99.99 becomes 0.9999.
    const bool done = input_segy.PreScan(s.prefilter, s.clipping_percent / 100.0);
    // The callback captures this engine, so it is cleared once the scan returns.
    input_segy.m_progress = nullptr;
    return done;
}

void ConversionEngine::note_unusable_samples(const std::string& path) {
    if (input_segy.GetScanResult().unusable_samples > 0)
        obs().on_note(path,
                      std::to_string(input_segy.GetScanResult().unusable_samples) +
                          " samples are NaN, infinite or beyond single precision: they are archived as 0");
}

void ConversionEngine::note_spike(const std::string& path) {
    // One gain serves the whole file: a few samples far above the rest leave the rest a handful of
    // levels, or none. Clipping is the remedy; say so, with the level it would give.
    const CSegyFileIn& r = input_segy;
    const double top = r.GetScanResult().high_percentile;
    // Written as negated comparisons so that a zero or NaN percentile returns without a note.
    // Example: a percentile of 10 and a maximum of 50000 exceed the ratio; 20 * log10(5000) is
    // about 73.98 and is printed as 73, since the int cast truncates.
    if (!(top > 0.0) || !(r.m_dMaxValue > kSpikeRatio * top))
        return;
    const double db = 20.0 * std::log10(r.m_dMaxValue / top);
    obs().on_note(path, "the largest amplitude (" + format_general(r.m_dMaxValue) + ") is " +
                            std::to_string(static_cast<int>(db)) +
                            " dB above the 99.99th percentile of amplitudes (" + format_general(top) +
                            "); every other sample gets few or no levels: --clip 99.99 clips at about " +
                            format_general(top));
}

// Opens, reads the tape header, scans and then builds the report. On a failed open or an
// unfinished scan it closes the reader and returns nothing.
std::optional<std::string> ConversionEngine::Update_Text_Box_with_Scan_info(const std::string& path) {
    if (!input_segy.Open(path)) {
        input_segy.Close();
        return std::nullopt;
    }
    // The tape header is read before the scan so that m_nTraces is known for the status line.
    input_segy.GetTapeHeader();
    obs().on_stage(Stage::scanning, path);
    obs().on_status("Scanning " + std::to_string(input_segy.m_nTraces) + " traces ");
    if (!prescan_current()) {
        input_segy.Close();
        return std::nullopt;
    }
    note_unusable_samples(path);
    note_spike(path);
    obs().on_status("Done! ");

    // The report is built only from what the scan left in the reader, and the reader is closed at
    // the end.
    CSegyFileIn& r = input_segy;
    ReportWriter w;
    w.text = std::string("File Name :               ") + path + kCrLf + kCrLf;
    w.item("Sample  Format:          ", std::to_string(r.GetFormat()), false);
    w.item("Byte Order (Big = true) : ", true_false(r.m_bSwap), true);
    w.item("Number of Samples/Trace : ", std::to_string(r.GetSamples()), false);
    w.item("Sample Interval (usec) : ", std::to_string(r.GetSampleInterval()), false);
    w.item("Number of Bytes/Samples : ", std::to_string(r.m_nBytesPerSample), false);
    w.item("Number of Traces        : ", std::to_string(r.m_nTraces), true);
    // Only a damaged or partial file gets these lines, so the report of a sound file is as it was.
    for (const std::string& finding : layout_findings(r)) {
        w.text += finding + kCrLf + kCrLf;
        obs().on_note(path, finding);
    }
    w.item("Maximum Absolute Value  : ", format_general(r.GetMaxValue()), false);
    w.item("Minimum Non-zero Change : ", format_general(r.GetMinDerivativeValue()), false);
    // When there are unusable samples, the blank line moves below the extra line, so the block
    // still ends with exactly one blank line.
    if (r.GetScanResult().unusable_samples > 0) {
        w.item("Nominal Precision(bits) : ", std::to_string(r.getPrecision()), false);
        w.item("Unusable Samples        : ",
               std::to_string(r.GetScanResult().unusable_samples) +
                   " (NaN, infinite or beyond single precision: archived as 0)",
               true);
    } else {
        w.item("Nominal Precision(bits) : ", std::to_string(r.getPrecision()), true);
    }
    {
        // What the lossless settings would do, said only when they would not keep the samples as they are.
        ConversionSettings lossless = settings;
        lossless.reversible = true;
        lossless.compression_ratio = 100.0;
        lossless.max_bits_per_sample = std::max(lossless.max_bits_per_sample, 24);
        if (const CodingChoice c = choose_coding(r, lossless); !c.scaled.empty())
            w.item("At Lossless Settings    : ", c.scaled, true);
    }
    w.item("Minimum Delay   (msec)  : ", format_general(r.GetMinDelay()), false);
    w.item("Maximum Delay   (msec)  : ", format_general(r.GetMaxDelay()), true);
    // The interval goes through int32 to uint32 before the product. Example: 1000 samples at 250
    // us give 250000, printed as 250 ms.
    const std::uint32_t product =
        r.GetSamples() * static_cast<std::uint32_t>(static_cast<std::int32_t>(r.GetSampleInterval()));
    w.item("Length of trace (msec)  : ", format_general(product / 1000.0), false);
    w.item("Start Time              : ", format_report_time(convert_coded_time(r.m_dFirstTime).time), false);
    w.item("End Time                : ", format_report_time(convert_coded_time(r.m_dLastTime).time), false);
    w.item("Min Lat                 : ", format_general(r.getMinLat()), false);
    w.item("Max Lat                 : ", format_general(r.getMaxLat()), false);
    w.item("Min Lon                 : ", format_general(r.getMinLon()), false);
    w.item("Max Lon                 : ", format_general(r.getMaxLon()), false);
    w.text += kCrLf;
    w.text += std::string(" Tape Header (assuming ASCII)") + kCrLf + kCrLf;
    // The tape header is read as 40 lines. The buffer is zero-filled with room for 80 characters
    // and a terminator.
    for (int k = 1; k <= 40; ++k) {
        char line[81] = {};
        r.GetHeaderText(k, line);
        w.text += line;
        w.text += kCrLf;
    }
    // The reader is closed only after the last header line has been copied.
    r.Close();
    return w.text;
}

// Loads the document into jp2. Returns nothing only when there is no document or no file
// information. Missing parts fall back to default-constructed values, so their fields print as
// defaults.
std::optional<std::string> ConversionEngine::display_sxml_content(const std::string& path) {
    load_document(path);
    if (!jp2 || !jp2->FileInfo)
        return std::nullopt;
    const JPEG2000_SEGYFileInfo& info = *jp2->FileInfo;
    const BoundingBox bb = info.bounding_box.value_or(BoundingBox{});
    const JPEG2000CompressionParameters cp =
        info.jpeg2000_compression_parameters.value_or(JPEG2000CompressionParameters{});
    // bfh stays default unless every link from the file information down to the binary header is
    // present.
    BinaryFileHeader bfh;
    if (info.input_file_contents && info.input_file_contents->segy_contents &&
        info.input_file_contents->segy_contents->binary_file_header)
        bfh = *info.input_file_contents->segy_contents->binary_file_header;

    ReportWriter w;
    w.text = std::string("Kelpie File Name      :  ") + path + kCrLf + kCrLf;
    w.item("Sample  Format:           ", std::to_string(bfh.data_sample_format_code), true);
    w.item("Byte Order (Big = true) : ", true_false(info.input_byte_order), true);
    w.item("Number of Samples/Trace : ", std::to_string(bfh.number_of_samples_per_data_trace), true);
    w.item("Number of Traces        : ", std::to_string(bb.number_of_traces), true);
    // The amplitude that maps to full scale, recovered from the gain, so both reports agree on the label.
    const int b = cp.number_of_significant_bits_in_input_stream;
    // Example: b = 16 gives 32767, and a gain of 100 gives a label of 327.67. Fewer than 1 bit
    // gives 0.
    const double maxval = b >= 1 ? std::ldexp(1.0, b - 1) - 1.0 : 0.0;
    w.item("Maximum Absolute Value  : ",
           format_general(cp.transform_gain != 0.0 ? maxval / cp.transform_gain : 0.0), false);
    w.item("Number of Bits/Sample   : ", std::to_string(b), true);
    w.item("Coding  Precision(bits) : ", format_single(cp.number_of_bits_per_sample_in_encoding), true);
    w.item("Minimum Trace Time (msec)  : ", std::to_string(bb.minimum_trace_time), true);
    w.item("Maximum Trace Time (msec): ", std::to_string(bb.maximum_trace_time), true);
    w.item("Start Time              : ", format_report_time(bb.starttime), false);
    w.item("End Time                : ", format_report_time(bb.endtime), false);
    return w.text;
}

// A SEG-Y check runs first, then the metadata check. Any failure ends in the "not a valid" text
// with false, and an unreadable SEG-Y file also raises an error with the reader's layout error
// when it has one.
ConversionEngine::FileReport ConversionEngine::report(const std::string& path) {
    if (isSEGY(path)) {
        if (auto text = Update_Text_Box_with_Scan_info(path))
            return {std::move(*text), true};
        obs().on_error(path, input_segy.GetLayout().error.empty() ? "cannot be opened as a SEG-Y file"
                                                                  : input_segy.GetLayout().error);
    } else if (check_sxml_content(path)) {
        if (auto text = display_sxml_content(path)) {
            // The report shows what the document says; whether the archive can be decoded is said beside it.
            if (const status trusted = check_archive_file(path, &*jp2); !trusted)
                obs().on_error(path, trusted.message());
            return {std::move(*text), true};
        }
    }
    return {path + " is not a valid jp2 or segy file ", false};
}

// Returns an empty series when the scan built no histogram.
chart_series ConversionEngine::cumulative_histogram() const {
    const CSegyFileIn& r = input_segy;
    if (!r.m_pHistogram || r.m_nHistogramBins <= 0)
        return {};
    return cumulative_histogram_curve({r.m_pHistogram, static_cast<std::size_t>(r.m_nHistogramBins)},
                                      r.m_dClipRatio);
}

} // namespace kelpie
