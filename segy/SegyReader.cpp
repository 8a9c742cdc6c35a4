#include "segy/SegyReader.h"

#include "segy/SampleCodecs.h"
#include "segy/SegyFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

namespace {

std::int32_t ClampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// The major revision: byte 3501 with the minor in 3502, or the two the other way round when a
// little-endian writer stored the revision as one 16-bit word (0x0100, 0x0200). Anything else (junk in
// old files) counts as revision 0, so that the later revisions' fields are not trusted.
int RevisionMajor(const unsigned char* binary, bool big) {
    auto plausible = [](int major, int minor) { return major >= 1 && major <= 3 && minor <= 9; };
    if (plausible(binary[300], binary[301]))
        return binary[300];
    if (!big && plausible(binary[301], binary[300]))
        return binary[301];
    return 0;
}

// True for the "((SEG: EndText))" stanza that ends a variable number of extended textual headers, in
// ASCII or EBCDIC, at the start of its block after any blanks.
bool IsEndTextStanza(const unsigned char* block) {
    static constexpr std::string_view kStanza = "((SEG: EndText))";
    for (const bool ebcdic : {false, true}) {
        std::string text(reinterpret_cast<const char*>(block), 80);
        if (ebcdic)
            EBCDIC_to_ASCII(static_cast<std::int32_t>(text.size()), text.data());
        const std::size_t at = text.find_first_not_of(' ');
        if (at != std::string::npos && text.compare(at, kStanza.size(), kStanza) == 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- CSegyFileIn

CSegyFileIn::CSegyFileIn() {
    m_histogram.assign(static_cast<std::size_t>(m_nHistogramBins), 0);
    m_pHistogram = m_histogram.data();
}

CSegyFileIn::~CSegyFileIn() = default;

void CSegyFileIn::Initialize() {
    m_dMinLat = 1e38;
    m_dMaxLat = -1e38;
    m_dMinLon = 1e38;
    m_dMaxLon = -1e38;
    m_bValid = true;
    m_bPreScanned = false;
    m_bEBCDIC = false;
    m_bConstantLength = true;
    m_layout.force_sample_count = false;
    if (m_file.IsOpen())
        m_file.Close();
}

bool CSegyFileIn::Open(const std::string& path) {
    Initialize();
    if (!m_pTapeHeader) {
        m_pTapeHeader = std::make_unique<SegyTapeHeaderType>();
    }
    std::memset(m_pTapeHeader.get(), 0, sizeof(SegyTapeHeaderType));
    m_bAtEnd = false;
    m_nCurrentTrace = 0;
    m_nTraces = 0;
    m_layout.extra_headers = 0;
    m_layout.revision = 0;
    m_layout.declared_traces = 0;
    m_scan.partial_trace_bytes = 0;
    m_scan.partial_trace_missing = 0;
    m_scan.odd_headers.clear();
    m_scan.odd_header_count = 0;
    m_layout.report_odd_headers = false;
    m_layout.error.clear();
    if (!m_file.Open(path, "rb")) {
        m_layout.error = "cannot be opened";
        m_bValid = false;
        return false;
    }
    m_file.SeekEnd();
    m_nFileSize = m_file.Tell();
    m_layout.data_end = m_nFileSize;
    m_file.Seek(0);
    // A file shorter than its own file header cannot be a SEG-Y file; nothing of it is trusted.
    if (m_nFileSize < kFileHeaderBytes) {
        m_layout.error =
            "is shorter than a SEG-Y file header (" + std::to_string(m_nFileSize) + " bytes, 3600 needed)";
        m_file.Close();
        m_bValid = false;
        return false;
    }
    m_file.Read(m_pTapeHeader.get(), sizeof(SegyTapeHeaderType));
    // The binary header as it is in the file, for the fields of later revisions that SwapFileHeader's
    // 16-bit groups do not cover.
    unsigned char binary[kBinaryHeaderBytes];
    std::memcpy(binary, reinterpret_cast<const unsigned char*>(m_pTapeHeader.get()) + kTextHeaderBytes,
                sizeof binary);
    CheckEBCDIC();

    m_bSwap = FileIsBigEndian(binary);
    if (m_bSwap)
        SwapFileHeader();
    m_nFormat = m_pTapeHeader->format;
    m_nSamples = m_pTapeHeader->samples_per_trace;
    m_nSampleInterval = static_cast<std::int16_t>(m_pTapeHeader->sample_interval);

    const int bps = BytesPerSample(m_nFormat);
    if (bps == 0) {
        m_layout.error =
            m_nFormat == kFormatFixedPointWithGain
                ? "uses sample format 4 (4-byte fixed point with gain), which is not supported"
                : "has an unknown sample format code " + std::to_string(m_nFormat) + " in bytes 3225-3226";
        m_nBytesPerSample = 0;
        m_bValid = false;
        Rewind();
        return false;
    }
    if (!FindLayout(binary)) {
        m_bValid = false;
        Rewind();
        return false;
    }

    SegyHeaderType first{};
    m_file.Seek(m_layout.data_start);
    if (m_file.Read(&first, sizeof first) != sizeof first)
        first = SegyHeaderType{};
    if (m_bSwap)
        CSegyTrace::SwapHeader(first);
    m_file.Clear();

    const std::uint32_t nt = first.samples;
    if (nt != 0 && nt != m_nSamples) {
        // Stale counts are common on both sides; the count whose trace length tiles the data wins.
        const bool binary_tiles = Tiles(m_layout.data_start, m_nSamples);
        const bool trace_tiles = Tiles(m_layout.data_start, nt);
        if (binary_tiles && !trace_tiles) {
            m_layout.force_sample_count = true;
        } else {
            m_layout.force_sample_count = trace_tiles && !binary_tiles;
            m_nSamples = nt;
            m_pTapeHeader->samples_per_trace = static_cast<std::uint16_t>(nt);
        }
    } else if (Tiles(m_layout.data_start, m_nSamples) || FixedWithPartialTail()) {
        // A fixed layout that tiles the data and agrees with the first trace: one damaged header later on
        // must not turn the rest of the file into "traces" of the wrong length.
        m_layout.force_sample_count = true;
        m_layout.report_odd_headers = true;
    }
    if (first.sample_interval != 0 && first.sample_interval != m_nSampleInterval) {
        m_nSampleInterval = first.sample_interval;
        m_pTapeHeader->sample_interval = static_cast<std::uint16_t>(first.sample_interval);
    }
    m_nBytesPerSample = bps;
    CheckIfConstantLengthTrace();
    return m_bValid;
}

std::int64_t CSegyFileIn::TraceBytes(std::uint32_t samples) const {
    return kTraceHeaderBytes * (1 + std::int64_t{m_layout.extra_headers}) +
           std::int64_t{samples} * BytesPerSample(m_nFormat);
}

bool CSegyFileIn::Tiles(std::int64_t start, std::uint32_t samples) const {
    const std::int64_t data = m_layout.data_end - start;
    return samples > 0 && data > 0 && data % TraceBytes(samples) == 0;
}

bool CSegyFileIn::FixedWithPartialTail() {
    // A cut-off recording: whole traces of the file's count and a piece of one more. The last whole trace
    // must agree too, so that a file of truly varying lengths is not taken for it.
    if (m_nSamples == 0)
        return false;
    const std::int64_t length = TraceBytes(m_nSamples);
    const std::int64_t whole = (m_layout.data_end - m_layout.data_start) / length;
    if (whole < 2 || (m_layout.data_end - m_layout.data_start) % length == 0)
        return false;
    SegyHeaderType h{};
    m_file.Clear();
    const bool read =
        m_file.Seek(m_layout.data_start + (whole - 1) * length) && m_file.Read(&h, sizeof h) == sizeof h;
    m_file.Clear();
    if (!read)
        return false;
    if (m_bSwap)
        CSegyTrace::SwapHeader(h);
    // A zero count proves nothing here: a header read a few bytes off its place often shows one.
    return h.samples == m_nSamples;
}

bool CSegyFileIn::FindLayout(const unsigned char* binary) {
    m_layout.data_start = kFileHeaderBytes;
    const bool big = m_bSwap;
    std::int64_t trailers = 0;
    std::uint64_t first_trace = 0;
    m_layout.revision = RevisionMajor(binary, big);
    if (m_layout.revision >= 2) {
        const auto extra = static_cast<std::int32_t>(FileWord(binary + 306, 4, big));
        if (extra < 0) {
            m_layout.error = "gives a negative number of additional trace headers (" + std::to_string(extra) +
                             " in bytes 3507-3510)";
            return false;
        }
        m_layout.extra_headers = extra;
        // Bytes 3269-3272 override the 16-bit count; traces longer than 16 bits can count are not read.
        const std::uint64_t wide_samples = FileWord(binary + 68, 4, big);
        if (wide_samples > 65535) {
            m_layout.error =
                "gives " + std::to_string(wide_samples) +
                " samples per trace (bytes 3269-3272), more than the 65535 a trace header can count";
            return false;
        }
        if (wide_samples != 0 && wide_samples != m_nSamples) {
            m_nSamples = static_cast<std::uint32_t>(wide_samples);
            m_pTapeHeader->samples_per_trace = static_cast<std::uint16_t>(wide_samples);
        }
        const std::uint64_t declared = FileWord(binary + 312, 8, big);
        m_layout.declared_traces =
            declared <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                ? static_cast<std::int64_t>(declared)
                : 0;
        first_trace = FileWord(binary + 320, 8, big);
        trailers = static_cast<std::int32_t>(FileWord(binary + 328, 4, big));
    }
    if (trailers > 0) {
        if (kTrailerStanzaBytes * trailers > m_nFileSize - kFileHeaderBytes) {
            m_layout.error = "declares " + std::to_string(trailers) +
                             " trailer stanzas (bytes 3529-3532), more than its " +
                             std::to_string(m_nFileSize) + " bytes hold";
            return false;
        }
        m_layout.data_end = m_nFileSize - kTrailerStanzaBytes * trailers;
    }

    const std::int64_t declared_text = m_pTapeHeader->extended_text_headers;
    // Whether a trace header at `at` gives the file's sample count.
    auto agrees = [&](std::int64_t at) {
        SegyHeaderType h{};
        m_file.Clear();
        const bool read = m_file.Seek(at) && m_file.Read(&h, sizeof h) == sizeof h;
        m_file.Clear();
        if (!read)
            return false;
        if (m_bSwap)
            CSegyTrace::SwapHeader(h);
        return h.samples != 0 && (h.samples == m_nSamples || m_nSamples == 0);
    };
    if (first_trace != 0) {
        // Revision 2 says outright where the traces start; extended textual headers fill the room before.
        const auto start = static_cast<std::int64_t>(
            std::min<std::uint64_t>(first_trace, std::numeric_limits<std::int64_t>::max()));
        if (start < kFileHeaderBytes || start > m_layout.data_end ||
            (start - kFileHeaderBytes) % kTextHeaderBytes != 0) {
            m_layout.error =
                "gives byte offset " + std::to_string(first_trace) +
                " for the first trace (bytes 3521-3528), which is not after whole 3200-byte textual headers "
                "inside its " +
                std::to_string(m_nFileSize) + " bytes";
            return false;
        }
        m_layout.data_start = start;
    } else if (declared_text == -1) {
        // A variable number of extended textual headers, the last one the "((SEG: EndText))" stanza.
        // Junk of -1 in an old file would otherwise send the search through the whole file.
        constexpr std::int64_t kMaxBlocks = 4096;
        unsigned char block[kTextHeaderBytes];
        bool ended = false;
        for (std::int64_t at = kFileHeaderBytes;
             at + kTextHeaderBytes <= m_nFileSize && at < kFileHeaderBytes + kTextHeaderBytes * kMaxBlocks;
             at += kTextHeaderBytes) {
            m_file.Clear();
            if (!m_file.Seek(at) || m_file.Read(block, sizeof block) != sizeof block)
                break;
            if (IsEndTextStanza(block)) {
                m_layout.data_start = at + kTextHeaderBytes;
                ended = true;
                break;
            }
        }
        m_file.Clear();
        // Revision 0 knew no extended textual headers: there -1 is junk, and the traces follow at once.
        if (!ended && m_layout.revision >= 1) {
            // Without the stanza, text blocks read as traces would change samples: the one layout after
            // whole blocks that tiles and whose first trace header gives the file's count is taken (the
            // plain one for junk), and a file with none or several is refused.
            std::vector<std::int64_t> fits;
            for (std::int64_t at = kFileHeaderBytes;
                 at + kTraceHeaderBytes <= m_layout.data_end &&
                 at < kFileHeaderBytes + kTextHeaderBytes * kMaxBlocks && fits.size() < 2;
                 at += kTextHeaderBytes)
                if (m_nSamples != 0 && Tiles(at, m_nSamples) && agrees(at))
                    fits.push_back(at);
            if (fits.size() != 1) {
                m_layout.error =
                    "declares a variable number of extended textual headers (-1 in bytes 3505-3506) "
                    "without the \"((SEG: EndText))\" stanza that ends them, and " +
                    std::string(fits.empty() ? "no" : "more than one") +
                    " layout of whole textual headers and traces fits its " + std::to_string(m_nFileSize) +
                    " bytes";
                return false;
            }
            m_layout.data_start = fits[0];
        }
    } else if (declared_text > 0) {
        // The declared extended textual headers come first when their layout tiles the data. Old files
        // often carry junk in this field: the plain layout is kept when only it tiles, or when neither
        // tiles and only its first trace header gives the file's sample count.
        const std::int64_t start = kFileHeaderBytes + kTextHeaderBytes * declared_text;
        if (start + kTraceHeaderBytes <= m_layout.data_end) {
            const bool declared_tiles = Tiles(start, m_nSamples);
            const bool plain_tiles = Tiles(kFileHeaderBytes, m_nSamples);
            if (m_nSamples == 0 || declared_tiles ||
                (!plain_tiles && agrees(start) && !agrees(kFileHeaderBytes)))
                m_layout.data_start = start;
        }
    }
    if (m_layout.data_start > m_layout.data_end) {
        m_layout.error = "has its traces start at byte " + std::to_string(m_layout.data_start) +
                         " after they end at byte " + std::to_string(m_layout.data_end) + " (before " +
                         std::to_string(trailers) + " trailer stanzas)";
        return false;
    }
    if (trailers == -1) {
        // A variable number of trailer stanzas: whatever follows the traces, in whole stanzas.
        const std::int64_t length = TraceBytes(m_nSamples);
        const std::int64_t data = m_layout.data_end - m_layout.data_start;
        std::int64_t rest = -1;
        if (m_layout.declared_traces > 0)
            rest = data - m_layout.declared_traces * length;
        else if (m_nSamples > 0)
            rest = data % length;
        if (rest > 0 && rest % kTrailerStanzaBytes == 0)
            m_layout.data_end -= rest;
    }
    return true;
}

void CSegyFileIn::Close() {
    if (m_file.IsOpen())
        m_file.Close();
}

void CSegyFileIn::CheckEBCDIC() {
    char* text = m_pTapeHeader->text;
    m_bEBCDIC = TextIsEbcdic(reinterpret_cast<const unsigned char*>(text));
    if (m_bEBCDIC)
        EBCDIC_to_ASCII(kTextHeaderBytes, text);
    for (std::int64_t i = 0; i < kTextHeaderBytes; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E)
            text[i] = ' ';
    }
}

void CSegyFileIn::GetTapeHeader() {
    if (!m_file.IsOpen())
        return;
    m_file.Clear();
    m_file.Seek(0);
    m_file.Read(m_pTapeHeader.get(), sizeof(SegyTapeHeaderType));
    m_file.Clear();
    // The text code and byte order are decided as Open decides them; the record is the file's own, without
    // Open's corrections of the sample count and interval and with the text's control bytes kept.
    const auto* raw = reinterpret_cast<const unsigned char*>(m_pTapeHeader.get());
    m_bEBCDIC = TextIsEbcdic(raw);
    if (m_bEBCDIC)
        EBCDIC_to_ASCII(kTextHeaderBytes, m_pTapeHeader->text);
    m_bSwap = FileIsBigEndian(raw + kTextHeaderBytes);
    if (m_bSwap)
        SwapFileHeader();
    m_file.Seek(m_layout.data_start);
}

std::vector<unsigned char> CSegyFileIn::TextHeaderBytes() {
    std::vector<unsigned char> bytes;
    if (!m_file.IsOpen())
        return bytes;
    const std::int64_t position = m_file.Tell();
    const std::int64_t extended = ExtendedTextBytes();
    bytes.resize(static_cast<std::size_t>(kTextHeaderBytes + extended));
    m_file.Clear();
    const bool main_read = m_file.Seek(0) && m_file.Read(bytes.data(), kTextHeaderBytes) == kTextHeaderBytes;
    const bool extended_read =
        extended == 0 || (m_file.Seek(kFileHeaderBytes) &&
                          m_file.Read(bytes.data() + kTextHeaderBytes, static_cast<std::size_t>(extended)) ==
                              static_cast<std::size_t>(extended));
    if (!main_read)
        bytes.clear();
    else if (!extended_read)
        bytes.resize(kTextHeaderBytes);
    m_file.Clear();
    if (position >= 0)
        m_file.Seek(position);
    return bytes;
}

std::vector<unsigned char> CSegyFileIn::TrailerBytes() {
    std::vector<unsigned char> bytes;
    const std::int64_t length = m_nFileSize - m_layout.data_end;
    if (!m_file.IsOpen() || m_layout.data_end <= 0 || length <= 0)
        return bytes;
    const std::int64_t position = m_file.Tell();
    bytes.resize(static_cast<std::size_t>(length));
    m_file.Clear();
    const bool read =
        m_file.Seek(m_layout.data_end) && m_file.Read(bytes.data(), bytes.size()) == bytes.size();
    m_file.Clear();
    if (position >= 0)
        m_file.Seek(position);
    if (!read)
        bytes.clear();
    return bytes;
}

void CSegyFileIn::CheckIfConstantLengthTrace() {
    m_nTraceLength = TraceBytes(m_nSamples);
    m_nTraces = ClampToInt32((m_layout.data_end - m_layout.data_start) / m_nTraceLength);
    m_bConstantLength = true;
    Rewind();
    CSegyTrace trace(static_cast<std::int32_t>(m_nSamples));
    for (int i = 0; i < 100; ++i) {
        Read(trace, -1);
        if (m_bAtEnd)
            break;
        if (trace.m_pHeader->samples != m_nSamples) {
            m_bConstantLength = false;
            break;
        }
    }
    if (m_nTraces > 0) {
        Rewind();
        // The second-to-last whole trace (the only one for a one-trace file).
        m_file.Seek(m_layout.data_start + std::max(m_nTraces - 2, 0) * m_nTraceLength);
        Read(trace, -1);
        if (m_bAtEnd || trace.m_pHeader->samples != m_nSamples) {
            m_bConstantLength = false;
            m_dMinStartTime = 1e38;
            m_dMaxEndTime = -1e38;
        }
    }
    m_file.Clear();
    m_file.Seek(0);
    Rewind();
}

void CSegyFileIn::Rewind() {
    m_file.Clear();
    m_file.Seek(m_layout.data_start);
    m_bAtEnd = false;
    m_nCurrentTrace = 0;
}

void CSegyFileIn::SkipToTrace(std::int32_t index) {
    if (index >= 0 && m_bConstantLength) {
        m_nCurrentTrace = index;
        m_file.Seek(m_layout.data_start + std::int64_t{index} * m_nTraceLength);
    }
}

void CSegyFileIn::SetTraceNullsWithSensibleValues(CSegyTrace& trace) {
    SegyHeaderType& h = *trace.m_pHeader;
    m_nLastHeaderSamples = h.samples;
    if (h.samples == 0 || (m_layout.force_sample_count && h.samples != m_nSamples))
        h.samples = static_cast<std::uint16_t>(m_pTapeHeader->samples_per_trace);
    if (h.sample_interval == 0)
        h.sample_interval = static_cast<std::int16_t>(m_pTapeHeader->sample_interval);
}

void CSegyFileIn::IsSampleSizeSensible(CSegyTrace&, bool& changed) {
    changed = false;
}

void CSegyFileIn::Read(CSegyTrace& trace, std::int32_t index) {
    m_bAtEnd = false;
    SkipToTrace(index);
    if (!trace.m_pHeader)
        trace.ReAllocate();
    // Nothing past the trace data is read as a trace: trailer stanzas follow them, and additional headers
    // are not held before they are known to be there. Otherwise the end of the file says so by itself, and
    // the position need not be asked for on every trace.
    const bool bounded = m_layout.data_end < m_nFileSize || m_layout.extra_headers > 0;
    const std::int64_t at = bounded ? m_file.Tell() : 0;
    const std::int64_t headers = kTraceHeaderBytes * (1 + std::int64_t{m_layout.extra_headers});
    if ((bounded && at + headers > m_layout.data_end) ||
        m_file.Read(trace.m_pHeader, sizeof(SegyHeaderType)) != sizeof(SegyHeaderType)) {
        m_bAtEnd = true;
        return;
    }
    trace.m_extraHeaders.resize(static_cast<std::size_t>(headers - kTraceHeaderBytes));
    if (!trace.m_extraHeaders.empty() &&
        m_file.Read(trace.m_extraHeaders.data(), trace.m_extraHeaders.size()) !=
            trace.m_extraHeaders.size()) {
        m_bAtEnd = true;
        return;
    }
    if (m_bSwap)
        trace.SwapHeader();
    SetTraceNullsWithSensibleValues(trace);
    trace.ReAllocate();
    SegyHeaderType& h = *trace.m_pHeader;
    if (h.coordinate_units == 0)
        h.coordinate_units = 1;
    const std::int32_t n = h.samples;
    bool end = bounded && at + headers + std::int64_t{n} * BytesPerSample(m_nFormat) > m_layout.data_end;
    if (end) {
        m_bAtEnd = true;
        m_file.Clear();
        return;
    }
    ReadDataAndConvertToDoubleArrayCalledDataInSegyT(trace, n, end);
    if (end)
        return;
    if (m_bPreFilter)
        trace.FFTFilter(nullptr, 0, m_dLowCut, m_dHighCut, m_dTaper);
    if (m_bEnvelope) {
        m_pTapeHeader->format = kFormatIbmFloat;
        trace.Envelope(m_dEnvelopePower);
    }
    const double start = h.delay * 0.001;
    if (h.sample_interval != m_nSampleInterval &&
        (h.sample_interval <= 0 || h.sample_interval > 10 * static_cast<std::int32_t>(m_nSampleInterval)))
        h.sample_interval = m_nSampleInterval;
    const double end_time = h.sample_interval * static_cast<double>(n) * 1e-6 + start;
    m_dMinStartTime = std::min(m_dMinStartTime, start);
    m_dMaxEndTime = std::max(m_dMaxEndTime, end_time);
    ++m_nCurrentTrace;
}

void CSegyFileIn::ReadDataAndConvertToDoubleArrayCalledDataInSegyT(CSegyTrace& trace, std::int32_t count,
                                                                   bool& end) {
    end = false;
    const std::int32_t n = trace.m_pHeader->samples;
    const int bps = BytesPerSample(m_nFormat);
    if (bps == 0 || n <= 0)
        return;
    const std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(bps);
    if (m_raw.size() < bytes)
        m_raw.resize(bytes);
    if (m_file.Read(m_raw.data(), bytes) != bytes) {
        m_bAtEnd = true;
        end = true;
        m_file.Clear();
        return;
    }
    const auto stored =
        static_cast<std::uint32_t>(std::min<std::int64_t>(std::min(count, n), trace.m_nSamples));
    // Samples past `stored` are dropped.
    DecodeSamples(m_nFormat, m_raw.data(), stored, m_bSwap, trace.m_pData);
}

void CSegyFileIn::ReadHeaderOnly(CSegyTrace& trace, std::int32_t index) {
    if (index >= 0) {
        m_nCurrentTrace = index;
        m_file.Seek(m_layout.data_start + std::int64_t{index} * m_nTraceLength);
    }
    if (m_nCurrentTrace >= m_nTraces && m_bConstantLength && m_nTraces > 0) {
        m_nCurrentTrace = m_nTraces - 1;
        m_file.Seek(m_layout.data_start + std::int64_t{m_nCurrentTrace} * m_nTraceLength);
    }
    if (!trace.m_pHeader)
        trace.ReAllocate();
    if (m_file.Read(trace.m_pHeader, sizeof(SegyHeaderType)) != sizeof(SegyHeaderType))
        m_bAtEnd = true;
    m_file.Skip(m_nTraceLength - kTraceHeaderBytes);
    if (m_bSwap)
        trace.SwapHeader();
    ++m_nCurrentTrace;
}

void CSegyFileIn::jumpInFile(CSegyTrace& trace) {
    if (!trace.m_pHeader)
        trace.ReAllocate();
    const std::int64_t p = m_file.Tell();
    for (std::int64_t k = 0; k < 20000; ++k) {
        m_file.Seek(p + k);
        if (m_file.Read(trace.m_pHeader, sizeof(SegyHeaderType)) != sizeof(SegyHeaderType)) {
            m_bAtEnd = true;
            return;
        }
        if (m_bSwap)
            trace.SwapHeader();
        if (sensibleHeaderValues(trace))
            return;
    }
    m_bAtEnd = true;
}

bool CSegyFileIn::sensibleHeaderValues(const CSegyTrace& trace) {
    if (!trace.m_pHeader)
        return false;
    const SegyHeaderType& h = *trace.m_pHeader;
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    return in(h.samples, 250, 10000) && h.sample_interval >= 0 && in(h.year, 1990, 2020) &&
           in(h.day, 0, 365) && in(h.hour, 0, 24) && in(h.minute, 0, 59) && in(h.second, 0, 59) &&
           in(h.millisecond, 0, 999) && in(h.coordinate_units, 0, 10) && in(h.delay, 0, 10000);
}

std::int32_t CSegyFileIn::GetShotTime(const CSegyTrace& trace, double factor) {
    double m = 0.0;
    for (std::uint32_t i = 0; i < 100; ++i)
        m += std::fabs(trace[i]);
    m /= 100.0;
    for (std::uint32_t i = 0; i < trace.GetSamples(); ++i)
        if (std::fabs(trace[i]) > m * factor)
            return static_cast<std::int32_t>(i);
    return 0;
}

void CSegyFileIn::GetHeaderText(std::int32_t line, char* out) {
    if (line < 1 || line > 40 || !out)
        return;
    char* text = m_pTapeHeader->text + 80 * (line - 1);
    text[79] = '\0';
    std::size_t i = 0;
    for (; i < 80 && text[i] != '\0'; ++i)
        out[i] = text[i];
    for (; i < 80; ++i)
        out[i] = '\0';
}

void CSegyFileIn::SetPreFilter(double low, double high, double taper) {
    m_bPreFilter = true;
    m_dLowCut = low;
    m_dHighCut = high;
    m_dTaper = taper;
}

void CSegyFileIn::SetComputeEnvelope(bool on, double power) {
    m_bEnvelope = on;
    m_dEnvelopePower = power;
}

} // namespace kelpie
