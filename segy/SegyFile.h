// SEG-Y files: the common base, the reader with its pre-scan statistics, and the writer. The reader's
// Open decides a layout (segy/SegyReader.h) and its pre-scan finds a scan result (segy/SegyPreScan.h),
// two plain values it returns; the fields of the established interface are views of them.
//
// Error contract: nothing here throws or prints. Operations report failure by their boolean result
// (Open), by flags on the object (m_bValid, m_bAtEnd) or by the stream's fail state after Close; why
// Open failed is the layout's `error`.
#pragma once

#include "segy/SegyPreScan.h"
#include "segy/SegyReader.h"
#include "segy/SegyRecords.h"
#include "segy/SegyStream.h"
#include "segy/SegyTrace.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelpie {

class CSegyFile {
  public:
    CSegyFile();
    virtual ~CSegyFile();
    CSegyFile(const CSegyFile&) = delete;
    CSegyFile& operator=(const CSegyFile&) = delete;

    virtual bool Open(const std::string& path) = 0;
    virtual void Close() = 0;
    virtual std::uint32_t GetSamples() const { return m_nSamples; }
    virtual std::int16_t GetSampleInterval() const { return m_nSampleInterval; }
    virtual std::int32_t GetFormat() const { return m_nFormat; }

    void SetSamples(std::int16_t n);
    void SetSampleInterval(std::int16_t dt);
    void SetFormat(std::int32_t code);
    void Delete() { m_pTapeHeader.reset(); }

    std::int32_t SwapIf(std::int32_t v) const { return m_bSwap ? swap(v) : v; }
    std::int16_t SwapIf(std::int16_t v) const { return m_bSwap ? swap(v) : v; }
    std::uint16_t SwapIf(std::uint16_t v) const { return m_bSwap ? swap(v) : v; }
    std::uint32_t SwapIf(std::uint32_t v) const { return m_bSwap ? swap(v) : v; }
    void SwapFileHeader();
    static void SwapFileHeader(SegyTapeHeaderType& h);

  protected:
    // What the views below show: the file's layout (a writer's: of the file it writes) and the reader's
    // pre-scan result. Declared first, so that the views bind to them.
    SegyLayout m_layout;
    SegyScanResult m_scan;

  public:
    std::unique_ptr<SegyTapeHeaderType> m_pTapeHeader;
    bool& m_bSwap = m_layout.big_endian;
    bool& m_bEBCDIC = m_layout.ebcdic;
    std::int32_t& m_nBytesPerSample = m_layout.bytes_per_sample;
    std::int64_t& m_nTraceLength = m_layout.trace_length;
    std::int32_t& m_nTraces = m_layout.traces;
    std::int64_t& m_nFileSize = m_layout.file_size;
    bool& m_bValid = m_layout.valid;
    bool& m_bConstantLength = m_layout.constant_length;
    double& m_dFirstTime = m_scan.first_time;
    double& m_dLastTime = m_scan.last_time;
    SegyStream m_file;
    std::uint32_t& m_nSamples = m_layout.samples;
    std::int16_t& m_nSampleInterval = m_layout.sample_interval;
    std::int32_t& m_nFormat = m_layout.format;
    double& m_dMaxValue = m_scan.max_value;
    double& m_dMaxDelay = m_scan.max_delay;
    double& m_dMinDelay = m_scan.min_delay;
    double& m_dMinChange = m_scan.min_change;
};

class CSegyFileIn : public CSegyFile {
  public:
    CSegyFileIn();
    ~CSegyFileIn() override;

    void Initialize();
    bool Open(const std::string& path) override;
    void Close() override;
    bool bIsOpen() const { return m_file.IsOpen(); }
    // Always false, as the established interface answers: reading loops test m_bAtEnd, which Read sets.
    bool bAtEnd() const { return false; }
    // Reads the file header record again from the file, with the text code and byte order Open found
    // and without Open's corrections of the sample count and interval.
    void GetTapeHeader();
    void CheckEBCDIC();
    // The textual header and any extended textual headers before the first trace, exactly as the file
    // holds them (the record's copy is translated and has its control bytes blanked); just the first 3200
    // when the extended ones cannot be read, empty when none can. The stream's position is kept.
    std::vector<unsigned char> TextHeaderBytes();
    // The bytes of the extended textual headers: those between the file header and the first trace.
    std::int64_t ExtendedTextBytes() const {
        return std::max<std::int64_t>(m_layout.data_start - kFileHeaderBytes, 0);
    }
    // The trailer stanzas after the trace data, as stored; empty when there are none or they cannot be
    // read. The stream's position is kept.
    std::vector<unsigned char> TrailerBytes();
    void CheckIfConstantLengthTrace();

    // Reads trace `index` (or the next one for -1); sets m_bAtEnd when data run out.
    void Read(CSegyTrace& trace, std::int32_t index = -1);
    void Read(CSegyTrace* trace, std::int32_t index = -1) { Read(*trace, index); }
    void ReadDataAndConvertToDoubleArrayCalledDataInSegyT(CSegyTrace& trace, std::int32_t count, bool& end);
    void SkipToTrace(std::int32_t index);
    void ReadHeaderOnly(CSegyTrace& trace, std::int32_t index);
    void jumpInFile(CSegyTrace& trace);
    static bool sensibleHeaderValues(const CSegyTrace& trace);
    void SetTraceNullsWithSensibleValues(CSegyTrace& trace);
    // Never changes anything (changed = false): sample counts are already repaired where a header is read
    // (SetTraceNullsWithSensibleValues); kept for callers of the established interface.
    void IsSampleSizeSensible(CSegyTrace& trace, bool& changed);
    static std::int32_t GetShotTime(const CSegyTrace& trace, double factor);
    void Rewind();
    void GetHeaderText(std::int32_t line, char* out);
    void SetPreFilter(double low, double high, double taper);
    void SetComputeEnvelope(bool on, double power);

    // Pre-scan statistics. Each form returns false only when the progress callback cancelled it.
    bool PreScan(bool prefilter, double fraction);
    bool PreScan();
    bool PreScan(bool prefilter);
    // A quick look at the first traces: latitude and longitude are source Y and X / 10^6 as stored, without
    // scalar, units or zero test, as callers of this form have always received them; the full scans apply
    // the coordinate rules.
    bool PreScan(std::int32_t max_traces);
    double GetMaxValue();
    double GetMinDelay();
    double GetMaxDelay();
    double GetMinDerivativeValue();
    // The largest step of which every finite sample is an integer multiple (integers: their gcd; 2048 for
    // 16-bit data that use only the top bits); 0 when the samples are all zero or no step coarser than
    // 2^-40 of the maximum fits them.
    double GetCommonStep();
    // Floats without a common step that are all k / q within their own format's rounding, for one integer
    // q from 2 to 4096 (multiples of 1/24, of 0.1): the smallest such q, found by the full scan only (it
    // checks every sample); 0 otherwise. Decoded as k / q and stored in the format, each comes back as it
    // was stored.
    double GetGridGain() const { return m_scan.grid_gain; }
    // The most positive and the most negative sample (0 when there is none), within the clip level.
    double GetHighestValue();
    double GetLowestValue();
    double getMinLat();
    double getMaxLat();
    double getMinLon();
    double getMaxLon();
    std::int32_t getPrecision();

    // What the last Open decided and what the last pre-scan found; neither changes until the next Open or
    // pre-scan (or a base setter, SetSamples and the like). The scan result is as found: it does not run
    // a scan as the getters above do.
    const SegyLayout& GetLayout() const { return m_layout; }
    const SegyScanResult& GetScanResult() const { return m_scan; }

    std::int32_t m_nCurrentTrace = 0;
    bool m_bEnvelope = false;
    double m_dEnvelopePower = 1.0;
    bool m_bPreFilter = false;
    bool m_bAtEnd = false;
    std::int32_t m_nHistogramBins = 10000;
    std::vector<std::int32_t> m_histogram;
    std::int32_t* m_pHistogram = nullptr;
    double& m_dClipRatio = m_scan.clip_ratio;
    double m_dMinStartTime = 1e38;
    double m_dMaxEndTime = -1e38;
    bool& m_bPreScanned = m_scan.scanned;
    double& m_dMinLat = m_scan.min_lat;
    double& m_dMaxLat = m_scan.max_lat;
    double& m_dMinLon = m_scan.min_lon;
    double& m_dMaxLon = m_scan.max_lon;
    double m_dHighCut = 0.0;
    double m_dLowCut = 0.0;
    double m_dTaper = 0.0;

    // Called during pre-scans with (traces done, traces to do); returning false cancels the scan.
    std::function<bool(std::int64_t done, std::int64_t total)> m_progress;

  private:
    struct PassResult {
        bool m_bCancelled = false;
        std::int32_t m_nCounted = 0;
    };
    PassResult FirstPass(CSegyTrace& work, bool set_first_time, std::int64_t total_work);
    // The getters' default scan, run once.
    void EnsureScanned();
    // The amplitude statistics of one scan: reset, one trace after another, results.
    void BeginAmplitudeStatistics();
    void AddAmplitudes(const CSegyTrace& trace);
    void EndAmplitudeStatistics();
    bool Report(std::int64_t done, std::int64_t total);

    // Chooses where the traces start and end from the binary header; false with the layout's error on a
    // layout the header makes impossible.
    bool FindLayout(const unsigned char* binary);
    std::int64_t TraceBytes(std::uint32_t samples) const;
    bool Tiles(std::int64_t start, std::uint32_t samples) const;
    bool FixedWithPartialTail();
    void NotePartialTrace(std::int64_t end_of_last);

    std::vector<unsigned char> m_raw;
    std::vector<std::int64_t> m_logHistogram;
    double m_dScanStep = 0.0;
    bool m_bScanStepAlive = true;
    // The first distinct non-zero float samples of a scan, the grid they suggest (0: none), and whether
    // every sample of the full scan's second pass fits it.
    std::vector<double> m_gridProbe;
    std::int32_t m_nGridProbeTraces = 0;
    std::int64_t m_nGridCandidate = 0;
    bool m_bGridHolds = false;
    void ProbeGrid(const CSegyTrace& trace);
    void CheckGrid(const CSegyTrace& trace);
    // The sample count the last trace header gave before a zero or odd count was replaced.
    std::uint32_t m_nLastHeaderSamples = 0;
};

class CSegyFileOut : public CSegyFile {
  public:
    CSegyFileOut();
    ~CSegyFileOut() override;

    bool Open(const std::string& path) override;
    void Close() override;
    bool bIsOpen() const { return m_file.IsOpen(); }
    std::int64_t GetSize() const { return m_file.Tell(); }
    void WriteHeader();
    void Write(const CSegyTrace& trace);
    void SetHeaderText(const std::string& text, std::int32_t line);

    bool m_bHeaderWritten = false;
    // Extended textual headers (3200 bytes each), written right after the file header; empty for none.
    std::vector<char> m_extendedText;
    // Trailer stanzas of a revision 2 file (3200 bytes each), written by WriteTrailer after the last trace.
    std::vector<unsigned char> m_trailer;
    void WriteTrailer();
    // Sets the trace count of a revision 2 header that gives one (bytes 3513-3520) to the traces written,
    // in the file already written; for sections that hold fewer traces than their source.
    void UpdateDeclaredTraceCount();

  private:
    std::vector<unsigned char> m_raw;
};

} // namespace kelpie
