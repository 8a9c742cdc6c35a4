// The JP2 box walk and the "sxml" document reader on arbitrary files: the inventory, the searches, the
// document as the decoder reads it, the codestream's image size, and the rewrite with compressed documents,
// which must keep every box and give back the same document.
#include "fuzz_support.h"
#include "jp2/JPEG2000_Manage.h"
#include "jp2/codestream_info.h"
#include "metadata/document_io.h"

#include <cstdio>
#include <cstdlib>

using namespace kelpie;

namespace {

using fuzz::Fail;

std::vector<std::string> Labels(const std::vector<jp2_box_data>& boxes) {
    std::vector<std::string> labels;
    for (const jp2_box_data& b : boxes)
        labels.push_back(b.box_label.value_or("<unreadable>"));
    return labels;
}

std::optional<std::string> DocumentText(JPEG2000_Manage& file) {
    file.go_to_top_of_file();
    const xml_read_result r = file.read_xml_box("sxml");
    if ((r.status == xml_read_status::document) != r.document.has_value())
        Fail("read_xml_box: the status does not match the document");
    if (!r.document)
        return std::nullopt;
    return write_document_text(*r.document);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::MemoryFile input(data, size);
    JPEG2000_Manage file;
    if (!input.ok() || !file.open(input.path()))
        return 0;
    (void)file.is_valid_jp2();
    const std::vector<jp2_box_data> boxes = file.get_box_data();
    // Boxes follow each other from the top; only the last may claim more than the file holds.
    std::int64_t next = 0;
    for (const jp2_box_data& b : boxes) {
        if (b.position != next || b.position >= static_cast<std::int64_t>(size) || b.box_length < 1)
            Fail("get_box_data: a box out of order or outside the file");
        if (next > static_cast<std::int64_t>(size) - b.box_length && &b != &boxes.back())
            Fail("get_box_data: the walk went on after a box that runs past the end");
        next = b.position + b.box_length;
    }
    const bool has_sxml = file.has_sxml_content();
    (void)file.has_compressed_sxml_content();
    file.go_to_top_of_file();
    (void)file.read_box_contents("jp2h", *file.filestream());
    const std::optional<std::string> document = DocumentText(file);
    if (const auto image = read_codestream_info(input.path())) {
        if (image->position < 0 || image->length < 0 ||
            image->position + image->length > static_cast<std::int64_t>(size))
            Fail("read_codestream_info: a codestream outside the file");
    }
    // The search looks into JP2 files only; the reader takes the box from any file.
    if (document && !has_sxml && file.is_valid_jp2())
        Fail("a document read from a JP2 file without an \"sxml\" box");

    const fuzz::MemoryFile output(nullptr, 0);
    if (!output.ok() || !file.compress_existing_sxml_box(output.path()))
        return 0;
    JPEG2000_Manage copy;
    if (!copy.open(output.path()))
        Fail("the rewritten file does not open");
    if (Labels(copy.get_box_data()) != Labels(boxes))
        Fail("the rewrite changed the boxes");
    if (DocumentText(copy) != document)
        Fail("the rewrite changed the document");
    return 0;
}
