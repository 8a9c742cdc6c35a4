// The SEG-Y reader on arbitrary bytes: open, the pre-scans, the header text and every trace, in order
// and by index. The last byte of the file picks the reader's settings, so every seed stays a plain
// SEG-Y file.
#include "fuzz_support.h"
#include "pipelines/ConversionEngine.h"
#include "segy/SegyFile.h"

#include <cmath>

using namespace kelpie;

namespace {

// Keeps the compiler from dropping what the reader computed, and reads it the way callers do.
volatile double g_sink = 0.0;

void ReadEveryTrace(CSegyFileIn& in) {
    in.Rewind();
    CSegyTrace trace;
    for (std::int32_t i = 0; i < in.m_nTraces; ++i) {
        in.Read(trace, -1);
        if (in.m_bAtEnd)
            break;
        for (std::uint32_t j = 0; j < trace.GetSamples(); ++j)
            g_sink = g_sink + trace[j];
    }
    // Random access, backwards, as the selection of a partial section does.
    for (std::int32_t i = in.m_nTraces - 1; i >= 0 && i >= in.m_nTraces - 3; --i) {
        in.Read(trace, i);
        g_sink = g_sink + trace.GetDelay();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::MemoryFile file(data, size);
    if (!file.ok())
        return 0;
    const std::uint8_t mode = size ? data[size - 1] : 0;

    CSegyFileIn in;
    // The reader's filter transforms each trace with GSL, quadratic in a trace length with a large prime
    // factor: only short files, so that forged long counts do not eat the run.
    if ((mode & 1) && size <= 8192)
        in.SetPreFilter(5.0 + ((mode >> 4) & 7), 2000.0, 100.0);
    if (mode & 2)
        in.SetComputeEnvelope(true, 0.6);
    if (!in.Open(file.path()))
        return 0;
    in.GetTapeHeader();
    bool scanned;
    switch ((mode >> 2) & 3) {
    case 0:
        scanned = in.PreScan(in.m_bPreFilter, 0.99);
        break;
    case 1:
        scanned = in.PreScan();
        break;
    case 2:
        scanned = in.PreScan(in.m_bPreFilter);
        break;
    default:
        scanned = in.PreScan(std::int32_t{3});
        break;
    }
    if (!scanned)
        return 0;
    g_sink = g_sink + in.GetMaxValue() + in.GetMinDelay() + in.GetMaxDelay() + in.GetMinDerivativeValue() +
             in.getMinLat() + in.getMaxLat() + in.getMinLon() + in.getMaxLon() + in.getPrecision();
    char line[81] = {};
    for (std::int32_t k = 1; k <= 40; ++k)
        in.GetHeaderText(k, line);
    ReadEveryTrace(in);
    in.Close();

    // What `scan` shows of the same file (it scans again, so only now and then).
    if (!(mode & 128))
        return 0;
    ConversionEngine engine;
    g_sink = g_sink + static_cast<double>(engine.report(file.path()).text.size());
    return 0;
}
