// What a file is, and the names and command lines made from what it holds: the SEG-Y and JP2 checks, the
// calendar of coded times, the encoder's line and safe file names.
//
// Error contract: nothing is thrown or printed; a check answers false and, where asked, says why.
#pragma once

#include "codec/options.h"
#include "metadata/JPEG2000_SEGY.h"
#include "pipelines/raw_rows.h"
#include "pipelines/settings.h"

#include <cstdint>
#include <string>

namespace kelpie {

// Decoded calendar time of a coded time (YYYYDDDHHMMSS.s).
struct CodedTimeResult {
    date_time time;
    bool no_time = false; // the year was 0 or less: a placeholder time was used
};

// Calendar helpers shared by the reports, the bounding box and the selection.
CodedTimeResult convert_coded_time(double coded);
int day_of_year(const date_time& t);
// "2/14/2012 7:05:09 AM"
std::string format_report_time(const date_time& t);

// Whether a file is taken as SEG-Y by its file header and first trace header, and if not, why: a file with
// nothing of SEG-Y about it (too short, no known sample format) is foreign; one that is SEG-Y in part (a
// Seismic Unix file, no sample count, unreadable bytes) is named by the check it failed.
struct segy_check {
    enum class refusal { none, foreign, partly_segy, missing };
    refusal kind = refusal::none;
    std::string reason; // empty when taken
    bool taken() const { return kind == refusal::none; }
};
segy_check check_segy(const std::string& path);
// The same answer; when it is no and `reason` is given, *reason says which check failed.
bool isSEGY(const std::string& path, std::string* reason = nullptr);

// Why a file is taken neither as SEG-Y nor as a Kelpie JP2 file, and what kind of reason that is.
struct unrecognised_file {
    enum class kind { missing, folder, unreadable, jp2_without_document, partly_segy, foreign };
    kind what = kind::foreign;
    std::string reason; // "does not exist", "is neither a JP2 file nor a SEG-Y file ...", ...
    // Neither kind of file at all (rather than one that cannot be read or a JP2 file without its document).
    bool is_neither() const { return what == kind::partly_segy || what == kind::foreign; }
};
unrecognised_file classify_unrecognised(const std::string& path);
// Its reason alone.
std::string why_unrecognised(const std::string& path);
// Whether a file starts with the JP2 signature box (the box reader's answer).
bool is_jp2_file(const std::string& path);
// The same, under the name the file identification has always used.
bool check_sxml_content(const std::string& path);

// The encoder argument string for the given document and settings, coded at `levels` wavelet levels;
// the output is `output_name` when given, else the document's file name.
std::string encoder_arguments(const JPEG2000_SEGY& doc, const ConversionSettings& settings,
                              const std::string& output_name = {}, int levels = kCodingLevels);
// The same as the encoder's options, which the conversion hands to the encoder; nothing (with the reason)
// only if the settings make arguments the encoder would refuse.
codec::parse_result<codec::compress_options> encoder_options(const JPEG2000_SEGY& doc,
                                                             const ConversionSettings& settings,
                                                             const std::string& output_name = {},
                                                             int levels = kCodingLevels);
// A name made from free text (expedition, instrument) that is safe as one file name in one folder: path
// separators, control characters and characters other systems refuse become "_"; "." and ".." too.
std::string safe_file_name(const std::string& name);
// The thumbnail's resolution reduction for an image of traces x padded samples.
int thumbnail_reduction(std::int64_t traces, std::int64_t padded);

} // namespace kelpie
