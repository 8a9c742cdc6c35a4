// Writes the fuzz targets' seed corpora into OUT/<target>/: small synthetic lines in every sample format
// and byte order, their archives made in this process by the real engine and codec, the documents, codec
// command lines and raw images taken from them, and the real files of an optional SEG-Y folder cut down
// to a few traces.
//
//   fuzz_seed_corpus OUT [SEGY_FOLDER]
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

std::string Slurp(const fs::path& path, std::int64_t limit = -1) {
    std::ifstream in(path, std::ios::binary);
    std::string s{std::istreambuf_iterator<char>(in), {}};
    if (limit >= 0 && static_cast<std::int64_t>(s.size()) > limit)
        s.resize(static_cast<std::size_t>(limit));
    return s;
}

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
    JPEG2000_Manage file;
    std::ostringstream out;
    if (!file.open(path))
        return {};
    const std::vector<jp2_box_data> boxes = file.get_box_data();
    for (const jp2_box_data& b : boxes) {
        if (!b.box_label || *b.box_label == "sxml")
            continue;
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
    std::string s{static_cast<char>(rows - 1), static_cast<char>(cols - 1), static_cast<char>(precision - 1),
                  static_cast<char>(flags), static_cast<char>(shift)};
    const std::size_t need = std::size_t{rows} * cols * ((precision + 7u) / 8u);
    std::string body(samples.substr(0, std::min(need, samples.size())));
    // Samples in range for the precision: clear the bits above it in each sample's top byte.
    const std::size_t bps = (precision + 7u) / 8u;
    const int top_bits = precision - 8 * static_cast<int>(bps - 1);
    for (std::size_t i = 0; i + bps <= body.size(); i += bps) {
        char& top = body[(flags & 2) ? i : i + bps - 1];
        top = static_cast<char>(static_cast<unsigned char>(top) & ((1u << (top_bits - 1)) - 1));
    }
    body.resize(need, '\0');
    return s + body;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seed_corpus OUT [SEGY_FOLDER]\n");
        return 2;
    }
    const fs::path root = argv[1];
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
    const Line lines[] = {{1, true, true, false, 12, 96},  {2, false, false, true, 9, 64},
                          {3, true, false, false, 16, 40}, {5, false, true, true, 7, 128},
                          {8, true, true, false, 20, 50},  {1, false, false, false, 1, 10}};
    fuzz::InProcessCodec codec;
    int n = 0;
    for (const Line& l : lines) {
        const std::string tag =
            "f" + std::to_string(l.format) + (l.big_endian ? "be" : "le") + "-" + std::to_string(n++);
        SyntheticLineOptions o;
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

        const std::string compress_args = encoder_arguments(*doc, engine.settings);
        corpus.add("codec_options", tag + "-compress", std::string(1, '\0') + compress_args);
        const std::string expand_args = "-i \"" + *made + "\" -o exp.rawl -rotate 90 -precise";
        corpus.add("codec_options", tag + "-expand", std::string(1, '\1') + expand_args);
        corpus.add("codec_options", tag + "-thumbnail",
                   std::string(1, '\1') + "-i \"x.jp2\" -o \"x.bmp\" -reduce 2");

        // The decoded image, as kdu_expand writes it for the decoder.
        codec.run("kdu_expand", expand_args, work.string(), [] { return false; });
        const std::string raw = Slurp(work / "exp.rawl");
        fs::remove(work / "exp.rawl");
        const std::string without = WithoutDocument(*made);
        for (const int mode : {0x00, 0x01 | 0x40, 0x02, 0x04, 0x08, 0x03})
            corpus.add("decode", tag + "-mode" + std::to_string(mode),
                       fuzz::JoinDecodeInput(static_cast<std::uint8_t>(mode), text, without, raw));

        const int bits =
            doc->FileInfo->jpeg2000_compression_parameters->number_of_significant_bits_in_input_stream;
        corpus.add("raw_image", tag + "-decoded",
                   RawSeed(static_cast<std::uint8_t>(std::min(l.traces, 64)), 8,
                           static_cast<std::uint8_t>(bits), 1 | 16, 0, raw));
        fs::remove(*made);
    }
    corpus.add("raw_image", "u8-turned", RawSeed(5, 7, 8, 4, 0, "abcdefghijklmnopqrstuvwxyz0123456789"));
    corpus.add("raw_image", "s12-be-shift", RawSeed(4, 3, 12, 1 | 2 | 8, 3, std::string(24, '\x07')));
    corpus.add("raw_image", "u32", RawSeed(2, 2, 32, 0, 0, std::string(16, '\x7f')));
    corpus.add("raw_image", "s1", RawSeed(3, 3, 1, 1, 0, std::string(9, '\0')));
    if (const std::string sample =
            Slurp(fs::path(KELPIE_SOURCE_DIR) / "tests/metadata/data/sample_document.xml");
        !sample.empty())
        corpus.add("document_text", "sample_document.xml", sample);
    corpus.add("codec_options", "help", std::string(1, '\0') + "-h");
    fs::remove_all(work);
    if (argc > 2)
        AddRealFiles(corpus, argv[2]);
    std::printf("%d seeds in %s\n", corpus.count(), root.c_str());
    return 0;
}
