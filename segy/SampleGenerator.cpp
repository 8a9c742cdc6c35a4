/*
 * Writes a deterministic synthetic marine line: the options are checked, the file header record is
 * filled through CSegyFileOut and written, then each trace gets a header and samples before being
 * written, and the stream's fail state after Close decides the result. The calls keep an order:
 * Open, byte order, header fields, SetSamples and SetSampleInterval, WriteHeader, then Write per
 * trace and Close. Samples are Ricker wavelets from a few reflectors under a sloping seafloor plus
 * seeded Gaussian noise, drawn in trace-then-sample order, so one seed always gives the same
 * samples.
 */
#include "segy/SampleGenerator.h"

#include "segy/SegyFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace kelpie {

namespace {

// Peak amplitude per sample format when the options give none; the integer values stay below their
// format's limits (32767 for 16-bit, 127 for 8-bit), and every float format gets 1000.
double DefaultAmplitude(std::int32_t format) {
    switch (format) {
    case kFormatInt16:
        return 12000.0;
    case kFormatInt32:
        return 4.0e6;
    case kFormatInt8:
        return 90.0;
    default:
        return 1000.0;
    }
}

// Box-Muller on the standard engine, so the same seed gives the same line with any standard library.
class Noise {
  public:
    explicit Noise(std::uint32_t seed) : m_engine(seed) {}
    double Next() {
        // Adding 1 to the 32-bit draw and dividing by 2^32 + 1 puts u1 in (0, 1), so log never
        // sees zero. Only the cosine branch is used, so each normal value costs two draws.
        const double u1 = (static_cast<double>(m_engine()) + 1.0) / 4294967297.0;
        const double u2 = static_cast<double>(m_engine()) / 4294967296.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

  private:
    std::mt19937 m_engine;
};

// Equals 1 at t = 0. At 60 Hz and t = 0.05 s, a = 3π ≈ 9.4 and exp(-a²) is about 1e-38, which is
// why the sample loop skips reflectors farther away than 0.05 s.
double Ricker(double t_seconds, double peak_hz) {
    const double a = std::numbers::pi * peak_hz * t_seconds;
    return (1.0 - 2.0 * a * a) * std::exp(-a * a);
}

void FillText(SegyTapeHeaderType& h, const SyntheticLineOptions& o) {
    // Each line is 80 characters plus the terminator that snprintf adds. Lines are copied into
    // their 80-byte slots without it and padded with spaces, so the 3200 bytes hold no zero bytes.
    char lines[40][81];
    for (auto& l : lines)
        std::snprintf(l, sizeof l, "%s", "");
    std::snprintf(lines[0], 81, "C 1 CLIENT KELPIE TEST DATA          VESSEL RV SYNTHETIC   SEED %u", o.seed);
    std::snprintf(lines[1], 81, "C 2 LINE KLP-%04u   AREA NORTH ATLANTIC SHELF   SURVEY 2019/07",
                  o.seed % 10000);
    std::snprintf(lines[2], 81, "C 3 INSTRUMENT SINGLE CHANNEL SPARKER   RECEIVER 24-ELEMENT STREAMER");
    std::snprintf(lines[3], 81, "C 4 TRACES %d   SAMPLES/TRACE %d   INTERVAL %d US   FORMAT %d", o.traces,
                  o.samples, o.interval_us, o.format);
    std::snprintf(lines[4], 81, "C 5 POSITIONS SOURCE X/Y %s", o.degrees ? "DECIMAL DEGREES" : "ARC SECONDS");
    std::snprintf(lines[5], 81, "C 6 TIME BASIS UTC   DELAY RECORDING TIME CHANGES ALONG THE LINE");
    std::snprintf(lines[6], 81, "C 7 PROCESSING NONE (RAW FIELD DATA, SYNTHETIC)");
    for (int i = 7; i < 39; ++i)
        std::snprintf(lines[i], 81, "C%2d", i + 1);
    std::snprintf(lines[39], 81, "C40 END TEXTUAL HEADER");
    for (int i = 0; i < 40; ++i) {
        char* dst = h.text + 80 * i;
        std::memset(dst, ' ', 80);
        std::memcpy(dst, lines[i], std::strlen(lines[i]));
    }
    // The text is built in ASCII and then converted in place, all 3200 bytes at once.
    if (o.ebcdic)
        ASCII_to_EBCDIC(3200, h.text);
}

} // namespace

bool WriteSyntheticLine(const std::string& path, const SyntheticLineOptions& o, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (BytesPerSample(o.format) == 0)
        return fail("unsupported sample format " + std::to_string(o.format));
    // The upper bound comes from the trace header's 16-bit unsigned sample count.
    if (o.traces < 0 || o.samples < 1 || o.samples > 65535 || o.interval_us <= 0)
        return fail("invalid line size");

    CSegyFileOut out;
    if (!out.Open(path))
        return fail("cannot create " + path);
    // Set before WriteHeader so that the header and the traces are written in the chosen byte
    // order.
    out.m_bSwap = o.big_endian;
    SegyTapeHeaderType& fh = *out.m_pTapeHeader;
    FillText(fh, o);
    fh.job_id = 1;
    fh.line_number = static_cast<std::int32_t>(o.seed % 10000);
    fh.reel_number = 1;
    fh.data_traces_per_ensemble = 1;
    fh.format = static_cast<std::int16_t>(o.format);
    fh.ensemble_fold = 1;
    fh.trace_sorting = 1;
    fh.measurement_system = 1;
    fh.format_revision = 0x0100;
    fh.fixed_length_flag = 1;
    // Going through uint16 keeps the bit pattern of counts above 32767 for the 16-bit header
    // fields.
    out.SetSamples(static_cast<std::int16_t>(static_cast<std::uint16_t>(o.samples)));
    out.SetSampleInterval(o.interval_us);
    out.WriteHeader();

    const double amp = o.amplitude > 0.0 ? o.amplitude : DefaultAmplitude(o.format);
    const double dt = o.interval_us * 1e-6;
    const double span = o.samples * dt;
    Noise noise(o.seed);
    CSegyTrace trace(o.samples);
    SegyHeaderType& th = *trace.m_pHeader;

    struct Reflector {
        double depth_fraction; // below the seafloor, as a fraction of the record
        double strength;
    };
    const Reflector reflectors[] = {{0.0, 1.0}, {0.08, -0.45}, {0.17, 0.3}, {0.29, -0.2}, {0.42, 0.12}};
    // At least one step, so that delay_steps of 0 or less still gives a valid step index.
    const int steps = std::max(1, o.delay_steps);
    const double lat0 = 57.25, lon0 = -8.75;
    // Starts at 06:00 on start_day; for day 200 that is (199·24 + 6)·3600 = 17215200 s, which
    // decodes below to day 200, hour 6.
    std::int64_t clock = ((o.start_day - 1) * 24 + 6) * 3600; // seconds since the start of the year

    for (std::int32_t i = 0; i < o.traces; ++i) {
        std::memset(&th, 0, sizeof th);
        // Position along the line from 0 at the first trace to 1 at the last; a single trace sits
        // at 0.
        const double x = o.traces > 1 ? static_cast<double>(i) / (o.traces - 1) : 0.0;
        th.trace_sequence_line = i + 1;
        th.trace_sequence_reel = i + 1;
        th.field_record = 1000 + i;
        th.field_trace = 1;
        th.source_point = i + 1;
        th.cdp = i + 1;
        th.cdp_trace = 1;
        th.trace_id = 1;
        th.vertical_sum = 1;
        th.horizontal_stack = 1;
        th.samples = static_cast<std::uint16_t>(o.samples);
        th.sample_interval = o.interval_us;
        // Delay steps along the line so that traces start at different times.
        const int step = std::min(steps - 1, static_cast<int>(x * steps));
        // Each step adds 12% of the record, floored to whole milliseconds; 1500 samples at 250 µs
        // make a 0.375 s record, so step 1 gives 45 ms and step 2 gives 90 ms.
        const double delay_s = std::floor(step * 0.12 * span * 1000.0) / 1000.0;
        th.delay = static_cast<std::int16_t>(std::lround(delay_s * 1000.0));
        // A time stamp every shot, two seconds apart.
        const std::int64_t t = clock + 2 * i;
        th.year = static_cast<std::int16_t>(o.start_year);
        th.day = static_cast<std::int16_t>(t / 86400 + 1);
        th.hour = static_cast<std::int16_t>((t / 3600) % 24);
        th.minute = static_cast<std::int16_t>((t / 60) % 60);
        th.second = static_cast<std::int16_t>(t % 60);
        // Positions along a track heading north-east.
        const double lat = lat0 + 0.00012 * i;
        const double lon = lon0 + 0.00018 * i;
        if (o.degrees) {
            // A scalar of -10000 divides by 10^4, so a longitude of -8.75 is stored as -87500.
            th.coordinate_scalar = -10000;
            th.coordinate_units = 3;
            th.source_x = static_cast<std::int32_t>(std::lround(lon * 10000.0));
            th.source_y = static_cast<std::int32_t>(std::lround(lat * 10000.0));
        } else {
            th.coordinate_scalar = -100;
            th.coordinate_units = 2;
            // Arc seconds with two decimals under a scalar of -100: -8.75° becomes -3150000.
            th.source_x = static_cast<std::int32_t>(std::lround(lon * 3600.0 * 100.0));
            th.source_y = static_cast<std::int32_t>(std::lround(lat * 3600.0 * 100.0));
        }
        th.group_x = th.source_x;
        th.group_y = th.source_y;
        th.source_water_depth = static_cast<std::int32_t>(std::lround((0.2 + 0.25 * x) * span * 750.0));

        // Two-way time of the seafloor slopes from 25% to 50% of the record below the first delay.
        const double seafloor = (0.25 + 0.25 * x) * span;
        for (std::int32_t s = 0; s < o.samples; ++s) {
            const double t_abs = delay_s + s * dt;
            double v = 0.0;
            for (const Reflector& r : reflectors) {
                // Each reflector lies its fraction of the record below the seafloor, with that
                // depth bent by up to 15% along the line through a sine whose phase is the
                // reflector's strength.
                const double tr =
                    seafloor + r.depth_fraction * span * (1.0 + 0.15 * std::sin(6.0 * x + r.strength));
                const double tau = t_abs - tr;
                if (std::fabs(tau) < 0.05)
                    v += r.strength * std::exp(-3.0 * (tr - seafloor) / span) * Ricker(tau, 60.0);
            }
            // Noise is drawn for every sample, whether or not it is near a reflector, so the
            // random sequence does not depend on where the reflectors fall.
            v += o.noise_fraction * noise.Next();
            double sample = amp * v;
            // Integer formats get whole values here, so the amplitude the trace holds is what the
            // file stores.
            if (o.format == kFormatInt16 || o.format == kFormatInt32 || o.format == kFormatInt8)
                sample = std::round(sample);
            trace[static_cast<std::uint32_t>(s)] = sample;
        }
        out.Write(trace);
    }
    out.Close();
    // Write errors show only in the stream's fail state after Close.
    if (out.m_file.Fail())
        return fail("cannot write " + path);
    return true;
}

} // namespace kelpie
