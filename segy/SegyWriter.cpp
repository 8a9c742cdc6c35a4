/*
 * Writes a SEG-Y file front to back. The text and binary header, plus any extended text, go out
 * the first time a trace or the trailer is written, unless WriteHeader was called before. Each
 * trace then adds its header, its extra headers and its encoded samples, and a trailer may follow.
 * With m_bSwap set, the tape header is swapped in place around the write and trace headers are
 * swapped on a copy, so callers keep host-order values. After the traces, UpdateDeclaredTraceCount
 * can patch the revision-2 trace count and return to the end.
 */
#include "segy/SegyWriter.h"

#include "segy/SampleCodecs.h"
#include "segy/SegyFile.h"
#include "segy/SegyReader.h"

#include <algorithm>
#include <cstring>

namespace kelpie {

// True only for revision 2 or later with a nonzero 8-byte word at offset 312 of the binary header,
// read in the byte order given by big.
bool DeclaresTraceCount(const unsigned char* binary, bool big) {
    return RevisionMajor(binary, big) >= 2 && FileWord(binary + 312, 8, big) != 0;
}

void FillTextLine(char* dst, const std::string& text, std::int32_t line) {
    std::memset(dst, 0, kTextLineBytes);
    const auto number = static_cast<unsigned>(line) % 100u;
    dst[0] = 'C';
    dst[1] = static_cast<char>('0' + number / 10);
    dst[2] = static_cast<char>('0' + number % 10);
    std::memcpy(dst + 3, text.data(), std::min<std::size_t>(text.size(), 77));
}

// ---------------------------------------------------------------- CSegyFileOut

CSegyFileOut::CSegyFileOut() {
    m_bEBCDIC = false;
    // Swapping is the default, so headers and samples are byte-swapped on the way out unless a
    // caller clears this.
    m_bSwap = true;
    m_nTraces = 0;
}

CSegyFileOut::~CSegyFileOut() = default;

bool CSegyFileOut::Open(const std::string& path) {
    // Cleared on every open, so a reopened writer writes its header again before the first trace.
    m_bValid = false;
    m_bHeaderWritten = false;
    if (m_file.Open(path, "wb")) {
        // Written once, start to end, and seldom read again soon: kept out of the page cache.
        m_file.SetWriteBehind(true);
        m_bValid = true;
        m_nSamples = 0;
        m_bConstantLength = true;
    }
    return m_bValid;
}

void CSegyFileOut::Close() {
    m_file.Close();
}

void CSegyFileOut::WriteHeader() {
    // Seeks to 0 first, so the header is written at the file start.
    m_file.Seek(0);
    if (m_bSwap)
        SwapFileHeader();
    m_file.Write(m_pTapeHeader.get(), sizeof(SegyTapeHeaderType));
    if (!m_extendedText.empty())
        m_file.Write(m_extendedText.data(), m_extendedText.size());
    if (m_bSwap)
        SwapFileHeader();
    m_bHeaderWritten = true;
    // The sample format used by Write comes from the header as written, so format must be set
    // before this runs.
    SetFormat(m_pTapeHeader->format);
    m_nFileSize = m_file.Tell();
}

void CSegyFileOut::Write(const CSegyTrace& trace) {
    if (!trace.m_pHeader)
        return;
    if (!m_bHeaderWritten)
        WriteHeader();
    // A copy is swapped, so the caller's trace header stays in host order.
    SegyHeaderType h = *trace.m_pHeader;
    if (m_bSwap)
        CSegyTrace::SwapHeader(h);
    m_file.Write(&h, sizeof h);
    if (!trace.m_extraHeaders.empty())
        m_file.Write(trace.m_extraHeaders.data(), trace.m_extraHeaders.size());
    const std::size_t n = trace.m_pHeader->samples;
    // The header's sample count sets the size written: with samples 50 and a trace holding 40
    // values, n is 50 and have is 40; with no data, have is 0.
    const std::size_t have = trace.m_pData ? std::min<std::size_t>(n, trace.GetSamples()) : 0;
    m_raw.resize(n * static_cast<std::size_t>(BytesPerSample(m_nFormat)));
    // A format without a sample size (4) gets its headers only.
    if (!EncodeSamples(m_nFormat, trace.m_pData, have, n, m_bSwap, m_raw.data()))
        m_raw.clear();
    if (!m_raw.empty())
        m_file.Write(m_raw.data(), m_raw.size());
    m_nFileSize = m_file.Tell();
    // Counts only traces that had a header; UpdateDeclaredTraceCount writes this total.
    ++m_nTraces;
}

void CSegyFileOut::WriteTrailer() {
    if (!m_bHeaderWritten)
        WriteHeader();
    if (!m_trailer.empty())
        m_file.Write(m_trailer.data(), m_trailer.size());
    m_nFileSize = m_file.Tell();
}

void CSegyFileOut::UpdateDeclaredTraceCount() {
    // The swapped copy holds the bytes as the file holds them, which is what DeclaresTraceCount
    // reads with big = m_bSwap.
    SegyTapeHeaderType h = *m_pTapeHeader;
    if (m_bSwap)
        SwapFileHeader(h);
    if (!m_bHeaderWritten ||
        !DeclaresTraceCount(reinterpret_cast<const unsigned char*>(&h) + kTextHeaderBytes, m_bSwap))
        return;
    unsigned char count[8];
    // A negative count is written as 0.
    PutFileWord(count, static_cast<std::uint64_t>(std::max(m_nTraces, 0)), 8, m_bSwap);
    // Offset 3512 is byte 312 of the binary header; the old end is restored so later writes
    // append.
    const std::int64_t end = m_file.Tell();
    m_file.Seek(3512);
    m_file.Write(count, sizeof count);
    m_file.Seek(end);
}

void CSegyFileOut::SetHeaderText(const std::string& text, std::int32_t line) {
    if (line < 1 || line > 40)
        return;
    FillTextLine(m_pTapeHeader->text + kTextLineBytes * (line - 1), text, line);
}

} // namespace kelpie
