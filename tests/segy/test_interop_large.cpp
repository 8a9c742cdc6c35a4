// Files beyond 4 GiB: positions, sizes and the trace arithmetic must not wrap at 31 or 32 bits.
// The file is sparse (a few traces written, the rest a hole), so nothing near 4 GiB touches the disk.
#include "segy/SegyFile.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelpie;
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kSamples = 1000;
constexpr std::int16_t kInterval = 250;
constexpr std::int64_t kTraceLength = 240 + 4 * kSamples;
// Just over 4 GiB of whole traces.
constexpr std::int64_t kTraces = (std::int64_t{1} << 32) / kTraceLength + 16;
constexpr std::int64_t kFileSize = 3600 + kTraces * kTraceLength;
static_assert(kFileSize > (std::int64_t{1} << 32));

// A sample no other written trace has at that place.
std::int32_t Sample(std::int64_t index, std::int32_t i) {
    return static_cast<std::int32_t>((index % 1000003) * 1000 + i) * ((i % 2) ? -1 : 1);
}

class SparseFile {
  public:
    explicit SparseFile(fs::path path) : m_path(std::move(path)) {}
    ~SparseFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        std::error_code ec;
        fs::remove(m_path, ec);
    }
    SparseFile(const SparseFile&) = delete;
    SparseFile& operator=(const SparseFile&) = delete;

    bool Create() {
        m_fd = ::open(m_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        return m_fd >= 0;
    }
    bool Put(std::int64_t position, const void* bytes, std::size_t n) {
        return ::pwrite(m_fd, bytes, n, static_cast<off_t>(position)) == static_cast<ssize_t>(n);
    }
    bool Extend(std::int64_t size) { return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0; }
    bool Finish() {
        const bool ok = ::close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }
    std::int64_t AllocatedBytes() const {
        struct stat st {};
        return ::stat(m_path.c_str(), &st) == 0 ? std::int64_t{st.st_blocks} * 512 : -1;
    }
    const fs::path& Path() const { return m_path; }

  private:
    fs::path m_path;
    int m_fd = -1;
};

// A big-endian format-2 trace as it stands in the file.
std::vector<unsigned char> TraceBytes(std::int64_t index) {
    SegyHeaderType h{};
    h.trace_sequence_line = static_cast<std::int32_t>(index + 1);
    h.trace_sequence_reel = static_cast<std::int32_t>(index + 1);
    h.source_x = static_cast<std::int32_t>(index * 7);
    h.samples = kSamples;
    h.sample_interval = kInterval;
    h.coordinate_units = 1;
    CSegyTrace::SwapHeader(h);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(kTraceLength));
    std::memcpy(bytes.data(), &h, sizeof h);
    for (std::int32_t i = 0; i < kSamples; ++i) {
        const std::uint32_t w = swap(static_cast<std::uint32_t>(Sample(index, i)));
        std::memcpy(bytes.data() + 240 + 4 * i, &w, 4);
    }
    return bytes;
}

TEST(LargeFile, TracesBeyondFourGibAreFoundByIndex) {
    const test::temp_folder folder("large");
    SparseFile file(folder.path() / "large.sgy");
    ASSERT_TRUE(file.Create()) << file.Path();

    SegyTapeHeaderType fh{};
    std::memset(fh.text, ' ', sizeof fh.text);
    std::memcpy(fh.text, "C01 SPARSE FILE LARGER THAN 4 GIB", 33);
    fh.format = kFormatInt32;
    fh.samples_per_trace = kSamples;
    fh.sample_interval = static_cast<std::uint16_t>(kInterval);
    CSegyFile::SwapFileHeader(fh);
    ASSERT_TRUE(file.Put(0, &fh, sizeof fh));

    // Traces at the start, one past 2 GiB (where a signed 32-bit position turns negative), one past
    // 4 GiB and the very last; the rest of the file is a hole that reads as zeros.
    const std::int64_t past2 = (std::int64_t{1} << 31) / kTraceLength + 1;
    const std::int64_t past4 = (std::int64_t{1} << 32) / kTraceLength + 1;
    const std::vector<std::int64_t> written = {0, 1, 2, past2, past4, kTraces - 1};
    ASSERT_GT(3600 + past2 * kTraceLength, std::int64_t{1} << 31);
    ASSERT_GT(3600 + past4 * kTraceLength, std::int64_t{1} << 32);
    ASSERT_TRUE(file.Extend(kFileSize));
    // Checked before the big writes: a file system without holes would have to store gigabytes.
    if (file.AllocatedBytes() > (std::int64_t{64} << 20))
        GTEST_SKIP() << "the temporary folder's file system keeps no sparse files";
    for (const std::int64_t index : written) {
        const std::vector<unsigned char> bytes = TraceBytes(index);
        ASSERT_TRUE(file.Put(3600 + index * kTraceLength, bytes.data(), bytes.size())) << "trace " << index;
    }
    ASSERT_TRUE(file.Finish());
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(file.Path())), kFileSize);
    EXPECT_LT(file.AllocatedBytes(), std::int64_t{64} << 20);

    CSegyFileIn in;
    ASSERT_TRUE(in.Open(file.Path().string()));
    EXPECT_EQ(in.m_nFileSize, kFileSize);
    EXPECT_EQ(in.m_nTraceLength, kTraceLength);
    EXPECT_EQ(in.m_nTraces, kTraces);
    EXPECT_TRUE(in.m_bConstantLength);
    EXPECT_TRUE(in.m_bSwap);

    CSegyTrace trace(kSamples);
    for (const std::int64_t index : written) {
        SCOPED_TRACE("trace index " + std::to_string(index));
        in.Read(trace, static_cast<std::int32_t>(index));
        ASSERT_FALSE(in.m_bAtEnd);
        EXPECT_EQ(trace.m_pHeader->trace_sequence_line, index + 1);
        EXPECT_EQ(trace.m_pHeader->source_x, index * 7);
        ASSERT_EQ(trace.GetSamples(), static_cast<std::uint32_t>(kSamples));
        int differing = 0;
        for (std::int32_t i = 0; i < kSamples; ++i)
            if (trace[static_cast<std::uint32_t>(i)] != Sample(index, i))
                ++differing;
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(in.m_nCurrentTrace, index + 1);
    }

    // A hole trace by index, then the next one in sequence: the last trace.
    in.Read(trace, static_cast<std::int32_t>(kTraces - 2));
    ASSERT_FALSE(in.m_bAtEnd);
    EXPECT_EQ(trace.m_pHeader->trace_sequence_line, 0);
    EXPECT_EQ(trace.m_pHeader->samples, kSamples); // a zero count takes the file's
    in.Read(trace, -1);
    ASSERT_FALSE(in.m_bAtEnd);
    EXPECT_EQ(trace.m_pHeader->trace_sequence_line, kTraces);
    EXPECT_EQ(trace[kSamples - 1], Sample(kTraces - 1, kSamples - 1));
    in.Read(trace, -1);
    EXPECT_TRUE(in.m_bAtEnd);

    // Header-only reads land on the same far traces.
    in.Rewind();
    in.ReadHeaderOnly(trace, static_cast<std::int32_t>(past4));
    EXPECT_EQ(trace.m_pHeader->trace_sequence_line, past4 + 1);
    in.ReadHeaderOnly(trace, -1);
    EXPECT_EQ(trace.m_pHeader->trace_sequence_line, 0);
    in.Close();
}

} // namespace
