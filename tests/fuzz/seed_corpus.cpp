// Writes the fuzz targets' seed corpora into OUT/<target>/: small synthetic lines in every sample format
// and byte order, their archives made in this process by the real engine and codec, the documents, codec
// command lines and raw images taken from them, and the real files of an optional SEG-Y folder cut down
// to a few traces.
//
//   fuzz_seed_corpus OUT [SEGY_FOLDER]
#include "codec/compress.h"
#include "fuzz_support.h"
#include "inprocess_codec.h"
#include "jp2/JPEG2000_Manage.h"
#include "metadata/document_io.h"
#include "pipelines/ConversionEngine.h"
#include "pipelines/header_transcription.h"
#include "segy/SampleGenerator.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace kelpie;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, which lets the sample-document seed be
// skipped. A limit of zero or more cuts the bytes to that length.
std::string Slurp(const fs::path& path, std::int64_t limit = -1) {
    std::ifstream in(path, std::ios::binary);
    std::string s{std::istreambuf_iterator<char>(in), {}};
    if (limit >= 0 && static_cast<std::int64_t>(s.size()) > limit)
        s.resize(static_cast<std::size_t>(limit));
    return s;
}

// Writes each seed to OUT/<target>/<name>, making the folder on demand, and counts seeds for the
// final report.
class Corpus {
  public:
    explicit Corpus(fs::path root) : m_root(std::move(root)) {}
    void add(const std::string& target, const std::string& name, std::string_view bytes) {
        const fs::path dir = m_root / target;
        fs::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ++m_count;
    }
    int count() const { return m_count; }

  private:
    fs::path m_root;
    int m_count = 0;
};

// The file's bytes without its "sxml" boxes.
std::string WithoutDocument(const std::string& path) {
    // A file that cannot be opened gives an empty string; otherwise every box whose header reads,
    // other than sxml, is copied whole in file order.
    JPEG2000_Manage file;
    std::ostringstream out;
    if (!file.open(path))
        return {};
    const std::vector<jp2_box_data> boxes = file.get_box_data();
    for (const jp2_box_data& b : boxes) {
        if (!b.box_label || *b.box_label == "sxml")
            continue;
        // The walk and each copy move the stream and may leave error flags set, and a failed
        // stream will not seek, so the flags are cleared first.
        file.filestream()->clear();
        file.filestream()->seekg(b.position);
        file.copy_box(*file.filestream(), out);
    }
    return out.str();
}

// A segment of a real file: the file header and the first few traces, at most 64 KiB.
void AddRealFiles(Corpus& corpus, const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file())
            continue;
        CSegyFileIn in;
        if (!in.Open(entry.path().string()))
            continue;
        // A trace takes 240 bytes plus its samples, and the number of whole traces that fit up to
        // 64 KiB is held to 1..6. Data starting at 3600 with 1000 four-byte samples gives
        // 4240-byte traces, and 61936 / 4240 = 14, held to 6, so 3600 + 6 × 4240 = 29040 bytes are
        // kept, or the whole file if it is shorter.
        const std::int64_t trace = 240 + std::int64_t{in.GetSamples()} * in.m_nBytesPerSample;
        const std::int64_t traces =
            std::clamp<std::int64_t>((65536 - in.GetLayout().data_start) / trace, 1, 6);
        const std::int64_t keep = std::min(in.m_nFileSize, in.GetLayout().data_start + traces * trace);
        in.Close();
        corpus.add("segy_reader", "real-" + entry.path().filename().string(), Slurp(entry.path(), keep));
    }
}

// A short raw image: rows, columns, precision, flags, shift, then the samples.
std::string RawSeed(std::uint8_t rows, std::uint8_t cols, std::uint8_t precision, std::uint8_t flags,
                    std::uint8_t shift, std::string_view samples) {
    // Rows, columns and precision are stored less one, so each value from 1 to 256 fits in a byte.
    std::string s{static_cast<char>(rows - 1), static_cast<char>(cols - 1), static_cast<char>(precision - 1),
                  static_cast<char>(flags), static_cast<char>(shift)};
    // need counts whole bytes per sample: 5 × 7 samples at precision 8 need 35 bytes, so a
    // 36-character text loses its last character.
    const std::size_t need = std::size_t{rows} * cols * ((precision + 7u) / 8u);
    std::string body(samples.substr(0, std::min(need, samples.size())));
    // Samples in range for the precision: clear the bits above it in each sample's top byte.
    const std::size_t bps = (precision + 7u) / 8u;
    // The mask keeps one bit fewer than the precision has in the top byte, so samples stay below
    // half their range. Precision 12 gives 2 bytes, 4 top bits and mask 0x07, while precision 1
    // gives mask 0 and all-zero samples.
    const int top_bits = precision - 8 * static_cast<int>(bps - 1);
    for (std::size_t i = 0; i + bps <= body.size(); i += bps) {
        // With flag value 2 set, the top byte is each sample's first; otherwise it is the last.
        char& top = body[(flags & 2) ? i : i + bps - 1];
        top = static_cast<char>(static_cast<unsigned char>(top) & ((1u << (top_bits - 1)) - 1));
    }
    body.resize(need, '\0');
    return s + body;
}

// Small tiled images coded as the conversions code them (and some other ways), for the region splicer:
// each file behind three regions' bytes, as JP2 and as a raw codestream.
bool AddTiledFiles(Corpus& corpus, const fs::path& work) {
    // Three of the four sizes leave partial tiles at the image's edges.
    struct Tiled {
        std::int64_t rows, cols, tile_rows, tile_cols;
        int precision;
        bool reversible, plt;
        codec::progression_order order;
    };
    const Tiled files[] = {{24, 40, 24, 8, 16, false, true, codec::progression_order::rpcl},
                           {30, 33, 30, 7, 12, true, true, codec::progression_order::rpcl},
                           {20, 20, 8, 8, 8, true, false, codec::progression_order::lrcp},
                           {17, 45, 17, 16, 21, false, true, codec::progression_order::rpcl}};
    int n = 0;
    for (const Tiled& t : files) {
        codec::compress_options o;
        o.input_path = (work / "tiled.rawl").string();
        o.output_path = (work / "tiled.jp2").string();
        o.rows = t.rows;
        o.cols = t.cols;
        o.precision = t.precision;
        o.is_signed = true;
        o.reversible = t.reversible;
        o.plt = t.plt;
        o.order = t.order;
        o.levels = 2;
        o.layers = 2;
        // The rates grow with the precision, for example 3.2 and 9.6 for 16 bits.
        o.rates = {0.2 * t.precision, 0.6 * t.precision};
        o.tile_height = t.tile_rows;
        o.tile_width = t.tile_cols;
        o.threads = 1;
        const int bytes = (t.precision + 7) / 8;
        std::string raw;
        // A linear congruential sequence started at 7 plus the file's index gives each file its
        // own repeatable samples.
        std::uint32_t x = 7u + static_cast<std::uint32_t>(n);
        for (std::int64_t i = 0; i < t.rows * t.cols; ++i) {
            x = x * 1103515245u + 12345u;
            // Samples lie in [-2^(p-2), 2^(p-2)), for example -64..63 for p = 8, and are written
            // little-endian in ceil(p/8) bytes of their two's-complement form.
            const std::int64_t v = static_cast<std::int64_t>((x >> 8) % (1u << (t.precision - 1))) -
                                   (std::int64_t{1} << (t.precision - 2));
            for (int b = 0; b < bytes; ++b)
                raw += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * b)) & 0xFF);
        }
        std::ofstream(o.input_path, std::ios::binary)
            .write(raw.data(), static_cast<std::streamsize>(raw.size()));
        // The first image the codec refuses ends the run, and seeds already added stay on disk.
        if (!codec::compress(o))
            return false;
        const std::string jp2 = Slurp(o.output_path);
        // Three regions: one column, columns across a tile edge, and a block inside the image.
        const std::string regions = std::string("\x10\x00\x00\x00", 4) + std::string("\x30\x50\x00\x00", 4) +
                                    std::string("\x40\x60\x20\x80", 4);
        // The .j2k seed takes the bytes after the first "jp2c" text and is left out when none is
        // found; both seeds begin with the 12 region bytes.
        const std::size_t at = jp2.find("jp2c");
        const std::string tag = "tiled-" + std::to_string(n++);
        corpus.add("region_splice", tag + ".jp2", regions + jp2);
        if (at != std::string::npos)
            corpus.add("region_splice", tag + ".j2k", regions + jp2.substr(at + 4));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seed_corpus OUT [SEGY_FOLDER]\n");
        return 2;
    }
    const fs::path root = argv[1];
    // Any earlier corpus is removed first, so no stale seeds remain; the working folder inside it
    // is removed before real files are added.
    fs::remove_all(root);
    fs::create_directories(root);
    Corpus corpus(root);
    const fs::path work = root / ".work";
    fs::create_directories(work);

    struct Line {
        std::int32_t format;
        bool big_endian, ebcdic, degrees;
        std::int32_t traces, samples;
    };
    // The last line, one trace of ten samples, is the smallest input.
    const Line lines[] = {{1, true, true, false, 12, 96},  {2, false, false, true, 9, 64},
                          {3, true, false, false, 16, 40}, {5, false, true, true, 7, 128},
                          {8, true, true, false, 20, 50},  {1, false, false, false, 1, 10}};
    fuzz::InProcessCodec codec;
    int n = 0;
    for (const Line& l : lines) {
        const std::string tag =
            "f" + std::to_string(l.format) + (l.big_endian ? "be" : "le") + "-" + std::to_string(n++);
        SyntheticLineOptions o;
        // n has already been advanced, so the seeds run from 1 to 6 and the second, fourth and
        // sixth lines are coded reversibly.
        o.seed = static_cast<std::uint32_t>(n);
        o.traces = l.traces;
        o.samples = l.samples;
        o.format = l.format;
        o.big_endian = l.big_endian;
        o.ebcdic = l.ebcdic;
        o.degrees = l.degrees;
        o.delay_steps = 2;
        const fs::path segy = work / (tag + ".sgy");
        std::string error;
        if (!WriteSyntheticLine(segy.string(), o, &error)) {
            std::fprintf(stderr, "%s: %s\n", segy.c_str(), error.c_str());
            return 1;
        }
        corpus.add("segy_reader", tag + ".sgy", Slurp(segy));

        ConversionEngine engine;
        engine.runner = &codec;
        engine.settings.reversible = (n % 2) == 0;
        // The engine's codec calls go through the in-process runner, and the result is the
        // archive's path, or nothing when encoding failed.
        const std::optional<std::string> made = engine.convert_segy_to_jp2(segy.string(), work.string());
        if (!made) {
            std::fprintf(stderr, "%s: the in-process encode failed\n", segy.c_str());
            return 1;
        }
        const std::string jp2_bytes = Slurp(*made);
        corpus.add("jp2_boxes", tag + ".jp2", jp2_bytes);
        corpus.add("verify", tag + ".jp2", jp2_bytes);
        const std::optional<JPEG2000_SEGY> doc = extract_xml_header_class(*made);
        if (!doc)
            return 1;
        const std::string text = write_document_text(*doc);
        corpus.add("document_text", tag + ".xml", text);
        {
            // The same document stored as plain text.
            std::ostringstream plain;
            JPEG2000_Manage::write_xml_box(*doc, "sxml", plain);
            corpus.add("jp2_boxes", tag + "-plain.jp2", WithoutDocument(*made) + plain.str());
        }

        // The leading byte marks the program: 0 comes before compress arguments and 1 before
        // expand arguments.
        const std::string compress_args = encoder_arguments(*doc, engine.settings);
        corpus.add("codec_options", tag + "-compress", std::string(1, '\0') + compress_args);
        // The relative output name makes the in-process codec write exp.rawl in the working
        // folder, where it is read back below.
        const std::string expand_args = "-i \"" + *made + "\" -o exp.rawl -rotate 90 -precise";
        corpus.add("codec_options", tag + "-expand", std::string(1, '\1') + expand_args);
        corpus.add("codec_options", tag + "-thumbnail",
                   std::string(1, '\1') + "-i \"x.jp2\" -o \"x.bmp\" -reduce 2");

        // The decoded image, as kdu_expand writes it for the decoder.
        codec.run("kdu_expand", split_arguments(expand_args), work.string(), [] { return false; });
        const std::string raw = Slurp(work / "exp.rawl");
        fs::remove(work / "exp.rawl");
        const std::string without = WithoutDocument(*made);
        // JoinDecodeInput lays each seed out as SplitDecodeInput reads it: the mode byte, then the
        // document and the archive without it, each behind a 32-bit big-endian length, then the
        // decoded image.
        for (const int mode : {0x00, 0x01 | 0x40, 0x02, 0x04, 0x08, 0x03})
            corpus.add("decode", tag + "-mode" + std::to_string(mode),
                       fuzz::JoinDecodeInput(static_cast<std::uint8_t>(mode), text, without, raw));

        const int bits =
            doc->FileInfo->jpeg2000_compression_parameters->number_of_significant_bits_in_input_stream;
        // The seed holds at most 64 rows of 8 samples at the document's significant bits, and
        // RawSeed pads or cuts the decoded bytes to fit; for example, 12 traces at 32 bits take 12
        // × 8 × 4 = 384 bytes.
        corpus.add("raw_image", tag + "-decoded",
                   RawSeed(static_cast<std::uint8_t>(std::min(l.traces, 64)), 8,
                           static_cast<std::uint8_t>(bits), 1 | 16, 0, raw));
        fs::remove(*made);
    }
    // These hand-made images cover other flag mixes, a shift of 3, and precisions 32 and 1.
    corpus.add("raw_image", "u8-turned", RawSeed(5, 7, 8, 4, 0, "abcdefghijklmnopqrstuvwxyz0123456789"));
    corpus.add("raw_image", "s12-be-shift", RawSeed(4, 3, 12, 1 | 2 | 8, 3, std::string(24, '\x07')));
    corpus.add("raw_image", "u32", RawSeed(2, 2, 32, 0, 0, std::string(16, '\x7f')));
    corpus.add("raw_image", "s1", RawSeed(3, 3, 1, 1, 0, std::string(9, '\0')));
    if (const std::string sample =
            Slurp(fs::path(KELPIE_SOURCE_DIR) / "tests/metadata/data/sample_document.xml");
        !sample.empty())
        corpus.add("document_text", "sample_document.xml", sample);
    corpus.add("codec_options", "help", std::string(1, '\0') + "-h");
    if (!AddTiledFiles(corpus, work)) {
        std::fprintf(stderr, "the tiled seeds could not be coded\n");
        return 1;
    }
    fs::remove_all(work);
    // Real SEG-Y files are seeded only when a second argument names their folder, and only after
    // the working folder is gone.
    if (argc > 2)
        AddRealFiles(corpus, argv[2]);
    std::printf("%d seeds in %s\n", corpus.count(), root.c_str());
    return 0;
}
