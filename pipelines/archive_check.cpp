#include "pipelines/archive_check.h"

#include "pipelines/header_transcription.h"
#include "segy/SegyRecords.h"

#include <cmath>

namespace kelpie {

namespace {

std::string field(const char* name, std::int64_t document, std::int64_t image) {
    return "the metadata document's " + std::string(name) + " (" + std::to_string(document) +
           ") does not match the image's (" + std::to_string(image) + ")";
}

} // namespace

std::optional<std::string> check_archive_document(const JPEG2000_SEGY& doc, const codestream_info& image) {
    if (!doc.FileInfo || !doc.FileInfo->jpeg2000_compression_parameters || !doc.FileInfo->bounding_box ||
        !doc.FileInfo->input_file_contents || !doc.FileInfo->input_file_contents->segy_contents ||
        !doc.FileInfo->input_file_contents->segy_contents->binary_file_header)
        return "the metadata document lacks its compression parameters, bounding box or SEG-Y headers";
    const JPEG2000_SEGYFileInfo& info = *doc.FileInfo;
    const JPEG2000CompressionParameters& cp = *info.jpeg2000_compression_parameters;
    const SegyContents& segy = *info.input_file_contents->segy_contents;
    const std::int64_t traces = info.bounding_box->number_of_traces;

    if (image.components != 1)
        return "the image has " + std::to_string(image.components) + " components, an archive one";
    if (traces < 1)
        return "the metadata document's number of traces is 0";
    if (traces != image.width)
        return field("number of traces", traces, image.width);
    if (static_cast<std::int64_t>(segy.binary_trace.size()) != traces)
        return field("trace header entries", static_cast<std::int64_t>(segy.binary_trace.size()),
                     image.width);
    if (cp.padded_trace_length != image.height)
        return field("padded trace length", cp.padded_trace_length, image.height);
    if (cp.number_of_significant_bits_in_input_stream != image.precision)
        return field("bits per sample", cp.number_of_significant_bits_in_input_stream, image.precision);
    if (cp.input_trace_bipolar != image.is_signed)
        return std::string("the metadata document says the samples are ") +
               (cp.input_trace_bipolar ? "bipolar" : "unipolar") + ", the image holds " +
               (image.is_signed ? "signed" : "unsigned") + " samples";
    if (!std::isfinite(cp.transform_gain) || !(cp.transform_gain > 0.0))
        return "the metadata document's transform gain is not a finite positive number";
    const int format = segy.binary_file_header->data_sample_format_code;
    if (BytesPerSample(format) == 0)
        return "the metadata document's sample format code " + std::to_string(format) + " cannot be written";
    const std::uint16_t first = segy.binary_trace.front().number_of_samples_in_trace;
    for (std::size_t i = 0; i < segy.binary_trace.size(); ++i) {
        const BinaryTrace& e = segy.binary_trace[i];
        const std::uint32_t n =
            i == 0 || !e.number_of_samples_in_traceSpecified ? first : e.number_of_samples_in_trace;
        // A trace of no samples is read back as one of the file header's length (the readers' rule for a
        // zero count), so it would misplace every trace after it; the encoder never records one.
        if (n == 0)
            return "trace " + std::to_string(i) + " of the metadata document has no samples";
        if (n > cp.padded_trace_length)
            return "trace " + std::to_string(i) + " of the metadata document has " + std::to_string(n) +
                   " samples, more than the padded trace length (" + std::to_string(cp.padded_trace_length) +
                   ")";
    }
    return std::nullopt;
}

std::optional<std::string> check_archive_file(const std::string& jp2_path, const JPEG2000_SEGY* document) {
    const auto image = read_codestream_info(jp2_path);
    if (!image)
        return std::string("holds no readable JPEG 2000 codestream");
    std::optional<JPEG2000_SEGY> own;
    if (!document) {
        own = extract_xml_header_class(jp2_path);
        if (!own)
            return std::string("holds no readable metadata document");
        document = &*own;
    }
    return check_archive_document(*document, *image);
}

} // namespace kelpie
