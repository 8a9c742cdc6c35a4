/*
 * Holds the parts shared by reader and writer: a zeroed file header record, setters that keep the
 * layout and that record's sample count and interval in step, and the swap of the binary header.
 */
#include "segy/SegyFile.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kelpie {

// The reader is in SegyReader.cpp, its pre-scan in SegyPreScan.cpp, the writer in SegyWriter.cpp.

CSegyFile::CSegyFile() : m_pTapeHeader(std::make_unique<SegyTapeHeaderType>()) {
    // Zeroed so that header fields never set are written as zeros.
    std::memset(m_pTapeHeader.get(), 0, sizeof(SegyTapeHeaderType));
}

CSegyFile::~CSegyFile() = default;

void CSegyFile::SetSamples(std::int16_t n) {
    m_nSamples = static_cast<std::uint32_t>(static_cast<std::int32_t>(n));
    // The record is gone after Delete; only the layout is updated then.
    if (m_pTapeHeader) {
        m_pTapeHeader->samples_per_trace = static_cast<std::uint16_t>(n);
        m_pTapeHeader->samples_per_trace_original = static_cast<std::uint16_t>(n);
    }
}

void CSegyFile::SetSampleInterval(std::int16_t dt) {
    m_nSampleInterval = dt;
    if (m_pTapeHeader) {
        m_pTapeHeader->sample_interval = static_cast<std::uint16_t>(dt);
        m_pTapeHeader->sample_interval_original = static_cast<std::uint16_t>(dt);
    }
}

void CSegyFile::SetFormat(std::int32_t code) {
    m_nFormat = code;
    const int bps = BytesPerSample(code);
    // Codes without a sample size fall back to 4 bytes per sample.
    m_nBytesPerSample = bps > 0 ? bps : 4;
}

void CSegyFile::SwapFileHeader() {
    if (m_pTapeHeader)
        SwapFileHeader(*m_pTapeHeader);
}

void CSegyFile::SwapFileHeader(SegyTapeHeaderType& h) {
    auto* bytes = reinterpret_cast<unsigned char*>(&h);
    // Reverses the three 4-byte fields at bytes 3200–3211; the 194 2-byte fields from 3212 then
    // run up to byte 3599.
    for (int i = 0; i < 3; ++i)
        std::reverse(bytes + kTextHeaderBytes + 4 * i, bytes + kTextHeaderBytes + 4 + 4 * i);
    for (int i = 0; i < 194; ++i)
        std::swap(bytes[3212 + 2 * i], bytes[3213 + 2 * i]);
}

} // namespace kelpie
