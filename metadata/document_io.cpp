#include "metadata/document_io.h"

#include "metadata/header_rows.h"
#include "metadata/xml_values.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelpie {
namespace {

constexpr const char* xsi_namespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* xsd_namespace = "http://www.w3.org/2001/XMLSchema";
// The element of one trace header; a long line's document is mostly these.
constexpr const char* trace_element = "binary_trace";

// Keep white-space-only text: a blank header line is data.
constexpr unsigned parse_options = pugi::parse_default | pugi::parse_ws_pcdata;

struct string_writer final : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
};

bool is_white_space(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The character content of an element (text and CDATA sections); false when it holds child elements.
bool element_text(pugi::xml_node element, std::string& text) {
    text.clear();
    for (pugi::xml_node child : element.children()) {
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
            text += child.value();
            break;
        case pugi::node_element:
            return false;
        default:
            break; // comments and processing instructions are not content
        }
    }
    return true;
}

std::string shown_text(std::string_view text) {
    constexpr std::size_t shown = 40;
    std::string out = "\"";
    out.append(text.substr(0, shown));
    if (text.size() > shown)
        out += "...";
    return out + "\"";
}

// ---------------------------------------------------------------------------------------------------
// Member rules: one table per class lists, in the class's member order, each member's declared name,
// whether it is an attribute or an element, and how it is written and read.

enum class node_kind { attribute, element, any_element };

template <class C> struct member_rule {
    std::string_view declared_name;
    node_kind kind;
    bool repeated;
    // Appends the member to `parent` under `name` when its presence rule says so.
    void (*write)(const C& object, pugi::xml_node parent, const char* name);
    // Reads one occurrence from `element` or `attribute` (the other is null); false when unreadable,
    // with `reason` set.
    bool (*read)(C& object, pugi::xml_node element, pugi::xml_attribute attribute, std::string& reason);
};

template <class C> void write_object(const C& object, pugi::xml_node node);
template <class C> bool read_object(C& object, pugi::xml_node node, std::string& reason);

template <class> struct member_pointer;
template <class C, class T> struct member_pointer<T C::*> {
    using owner = C;
    using type = T;
};
template <auto M> using owner_t = typename member_pointer<decltype(M)>::owner;
template <auto M> using type_t = typename member_pointer<decltype(M)>::type;

template <node_kind K> void put_value(pugi::xml_node parent, const char* name, const std::string& text) {
    if constexpr (K == node_kind::attribute)
        parent.append_attribute(name).set_value(text.c_str());
    else
        parent.append_child(name).text().set(text.c_str());
}

template <class T>
bool get_value(pugi::xml_node element, pugi::xml_attribute attribute, T& value, std::string& reason) {
    std::string joined;
    std::string_view text;
    if (attribute) {
        text = attribute.value();
    } else if (const pugi::xml_node only = element.first_child();
               only && !only.next_sibling() && only.type() == pugi::node_pcdata) {
        text = only.value(); // the usual form, read in place
    } else if (element_text(element, joined)) {
        text = joined;
    } else {
        reason = std::string(element.name()) + ": holds elements where a value belongs";
        return false;
    }
    if (xml_values::from_text(text, value))
        return true;
    reason = std::string(attribute ? "@" : "") + (attribute ? attribute.name() : element.name()) + ": " +
             shown_text(text) + " is not a valid value of its type";
    return false;
}

void put_string(pugi::xml_node parent, const char* name, const std::string& value) {
    pugi::xml_node element = parent.append_child(name);
    const xml_values::escaped_text written = xml_values::escape_text(value);
    if (written.escaped)
        element.append_attribute("escaped").set_value("true");
    else if (!written.text.empty() && is_white_space(written.text))
        element.append_attribute("xml:space").set_value("preserve");
    if (!written.text.empty())
        element.append_child(pugi::node_pcdata).set_value(written.text.c_str());
}

bool get_string(pugi::xml_node element, std::string& value, std::string& reason) {
    std::string text;
    if (!element_text(element, text)) {
        reason = std::string(element.name()) + ": holds elements where text belongs";
        return false;
    }
    bool escaped = false;
    if (pugi::xml_attribute mark = element.attribute("escaped"))
        escaped = xml_values::from_text(mark.value(), escaped) && escaped;
    value = escaped ? xml_values::unescape_text(text) : std::move(text);
    return true;
}

// Written every time.
template <auto M, node_kind K = node_kind::element> member_rule<owner_t<M>> always(std::string_view name) {
    using C = owner_t<M>;
    return {name, K, false,
            [](const C& o, pugi::xml_node parent, const char* n) {
                put_value<K>(parent, n, xml_values::to_text(o.*M));
            },
            [](C& o, pugi::xml_node e, pugi::xml_attribute a, std::string& why) {
                return get_value(e, a, o.*M, why);
            }};
}

// Written while its present flag is set; reading sets the flag.
template <auto M, auto Flag, node_kind K = node_kind::element>
member_rule<owner_t<M>> flagged(std::string_view name) {
    using C = owner_t<M>;
    static_assert(std::is_same_v<owner_t<Flag>, C> && std::is_same_v<type_t<Flag>, bool>);
    return {name, K, false,
            [](const C& o, pugi::xml_node parent, const char* n) {
                if (o.*Flag)
                    put_value<K>(parent, n, xml_values::to_text(o.*M));
            },
            [](C& o, pugi::xml_node e, pugi::xml_attribute a, std::string& why) {
                if (!get_value(e, a, o.*M, why))
                    return false;
                o.*Flag = true;
                return true;
            }};
}

// Written only when it differs from its default (an integer literal: clang 14 takes no floating-point
// template arguments).
template <auto M, auto Default, node_kind K = node_kind::element>
member_rule<owner_t<M>> unless(std::string_view name) {
    using C = owner_t<M>;
    return {name, K, false,
            [](const C& o, pugi::xml_node parent, const char* n) {
                if (!(o.*M == static_cast<type_t<M>>(Default)))
                    put_value<K>(parent, n, xml_values::to_text(o.*M));
            },
            [](C& o, pugi::xml_node e, pugi::xml_attribute a, std::string& why) {
                return get_value(e, a, o.*M, why);
            }};
}

// A string, byte array or object, written when present.
template <auto M> member_rule<owner_t<M>> if_set(std::string_view name) {
    using C = owner_t<M>;
    using T = typename type_t<M>::value_type;
    return {name, node_kind::element, false,
            [](const C& o, pugi::xml_node parent, const char* n) {
                const auto& member = o.*M;
                if (!member)
                    return;
                if constexpr (std::is_same_v<T, std::string>)
                    put_string(parent, n, *member);
                else if constexpr (std::is_same_v<T, byte_array>)
                    put_value<node_kind::element>(parent, n, xml_values::to_text(std::span(*member)));
                else
                    write_object(*member, parent.append_child(n));
            },
            [](C& o, pugi::xml_node e, pugi::xml_attribute, std::string& why) {
                auto& member = o.*M;
                if constexpr (std::is_same_v<T, std::string>) {
                    std::string value;
                    if (!get_string(e, value, why))
                        return false;
                    member = std::move(value);
                    return true;
                } else if constexpr (std::is_same_v<T, byte_array>) {
                    byte_array value;
                    if (!get_value(e, pugi::xml_attribute(), value, why))
                        return false;
                    member = std::move(value);
                    return true;
                } else {
                    member.emplace();
                    return read_object(*member, e, why);
                }
            }};
}

// While a document is written piece by piece, the trace headers are left out of its tree and this mark
// stands where they go; they are written one at a time in its place.
thread_local const char* t_trace_mark = nullptr;

// An array of objects: one element per entry, in array order.
template <auto M> member_rule<owner_t<M>> repeated(std::string_view name) {
    using C = owner_t<M>;
    return {name, node_kind::element, true,
            [](const C& o, pugi::xml_node parent, const char* n) {
                if constexpr (std::is_same_v<typename type_t<M>::value_type, BinaryTrace>) {
                    if (t_trace_mark && !(o.*M).empty()) {
                        parent.append_child(pugi::node_pi).set_name(t_trace_mark);
                        return;
                    }
                }
                for (const auto& entry : o.*M)
                    write_object(entry, parent.append_child(n));
            },
            [](C& o, pugi::xml_node e, pugi::xml_attribute, std::string& why) {
                return read_object((o.*M).emplace_back(), e, why);
            }};
}

// Keeps the whole of an element that matches no member, with the namespace declarations it relies on.
any_element capture(pugi::xml_node element) {
    pugi::xml_document fragment;
    pugi::xml_node copy = fragment.append_copy(element);
    for (pugi::xml_node ancestor = element.parent(); ancestor; ancestor = ancestor.parent()) {
        for (pugi::xml_attribute attribute : ancestor.attributes()) {
            const std::string_view name = attribute.name();
            if (name != "xmlns" && name.substr(0, 6) != "xmlns:")
                continue;
            if (copy.attribute(attribute.name()))
                continue; // declared nearer
            // The writer declares these on its root anyway.
            if ((name == "xmlns:xsi" && std::strcmp(attribute.value(), xsi_namespace) == 0) ||
                (name == "xmlns:xsd" && std::strcmp(attribute.value(), xsd_namespace) == 0))
                continue;
            copy.append_attribute(attribute.name()).set_value(attribute.value());
        }
    }
    string_writer out;
    copy.print(out, "", pugi::format_raw, pugi::encoding_utf8);
    // A copy of a parsed element always parses again.
    return *any_element::from_xml(out.text);
}

template <auto M> member_rule<owner_t<M>> any(std::string_view name) {
    using C = owner_t<M>;
    return {name, node_kind::any_element, false,
            [](const C& o, pugi::xml_node parent, const char*) {
                if (!(o.*M))
                    return;
                pugi::xml_document fragment;
                if (fragment.load_buffer((o.*M)->xml().data(), (o.*M)->xml().size(), parse_options,
                                         pugi::encoding_utf8))
                    parent.append_copy(fragment.document_element());
            },
            [](C& o, pugi::xml_node e, pugi::xml_attribute, std::string&) {
                o.*M = capture(e);
                return true;
            }};
}

template <class C> struct class_table {
    std::vector<member_rule<C>> rules;
    std::vector<std::string> written_names;
    std::unordered_map<std::string_view, std::size_t> elements;
    std::unordered_map<std::string_view, std::size_t> attributes;
    std::optional<std::size_t> any_rule;

    static constexpr std::size_t max_rules = 128;

    explicit class_table(std::vector<member_rule<C>> list) : rules(std::move(list)) {
        if (rules.size() > max_rules)
            throw std::logic_error("member table too long");
        written_names.reserve(rules.size());
        for (const auto& rule : rules)
            written_names.push_back(xml_values::encode_name(rule.declared_name));
        for (std::size_t i = 0; i < rules.size(); ++i) {
            switch (rules[i].kind) {
            case node_kind::attribute:
                attributes.emplace(written_names[i], i);
                break;
            case node_kind::element:
                elements.emplace(written_names[i], i);
                break;
            case node_kind::any_element:
                any_rule = i;
                break;
            }
        }
    }
};

template <class C> const class_table<C>& table();

// ---------------------------------------------------------------------------------------------------
// The tables, members in the order of the document schema (written in reverse).

constexpr auto as_attribute = node_kind::attribute;

template <> const class_table<JPEG2000_SEGY>& table() {
    using C = JPEG2000_SEGY;
    static const class_table<C> t({if_set<&C::FileInfo>("FileInfo")});
    return t;
}

template <> const class_table<archive_fixity>& table() {
    using C = archive_fixity;
    static const class_table<C> t({
        // First in the table, so written last of the whole document: it covers the text before it.
        if_set<&C::document_sha256>("document_sha256"),
        if_set<&C::tile_sha256>("tile_sha256"),
        if_set<&C::codestream_header_sha256>("codestream_header_sha256"),
        if_set<&C::codestream_sha256>("codestream_sha256"),
        if_set<&C::source_sha256>("source_sha256"),
    });
    return t;
}

template <> const class_table<JPEG2000_SEGYFileInfo>& table() {
    using C = JPEG2000_SEGYFileInfo;
    static const class_table<C> t({
        // First in the table, so written last: readers that stop at what they know lose nothing.
        if_set<&C::fixity>("fixity"),
        if_set<&C::file_name>("file_name"),
        if_set<&C::instrument_type>("instrument_type"),
        if_set<&C::instrument_comments>("instrument_comments"),
        if_set<&C::jpeg2000_compression_parameters>("jpeg2000_compression_parameters"),
        if_set<&C::bounding_box>("bounding_box"),
        if_set<&C::URI_to_digital_file>("URI _to_digital_file"),
        if_set<&C::URI_to_scanned_image_file>("URI_to_scanned_image_file"),
        always<&C::input_byte_order>("input_byte_order"),
        if_set<&C::expedition_id>("expedition_id"),
        if_set<&C::NAP_metadata_profile>("NAP_metadata_profile"),
        if_set<&C::input_file_contents>("input_file_contents"),
        if_set<&C::expedition_comments>("expedition_comments"),
        if_set<&C::scientist>("scientist"),
        if_set<&C::data_type>("data_type"),
        if_set<&C::transducer>("transducer"),
    });
    return t;
}

template <> const class_table<JPEG2000CompressionParameters>& table() {
    using C = JPEG2000CompressionParameters;
    static const class_table<C> t({
        always<&C::transform_offset>("transform_offset"),
        always<&C::transform_gain>("transform_gain"),
        always<&C::transform_function>("transform_function"),
        always<&C::number_of_significant_bits_in_input_stream>("number_of_significant_bits_in_input_stream"),
        always<&C::number_of_bits_per_sample_in_encoding>("number_of_bits_per_sample_in_encoding"),
        always<&C::rms_error_specified_in_encoding>("rms_error_specified_in_encoding"),
        always<&C::input_trace_bipolar>("input_trace_bipolar"),
        always<&C::significant_bits_at_top_of_word>("significant_bits_at_top_of_word"),
        always<&C::minimum_trace_delaymsec>("minimum_trace_delay (msec)"),
        always<&C::padded_trace_length>("padded_trace_length"),
        always<&C::jp2000_wavelet_transform>("jp2000_wavelet_transform"),
    });
    return t;
}

template <> const class_table<BoundingBox>& table() {
    using C = BoundingBox;
    static const class_table<C> t({
        always<&C::starttime>("start time"),
        always<&C::endtime>("end time"),
        always<&C::southern_latititude>("southern_latititude"),
        always<&C::northern_latititude>("northern_latititude"),
        always<&C::western_longitude>("western_longitude"),
        always<&C::eastern_longitude>("eastern_longitude"),
        always<&C::number_of_channels>("number_of_channels"),
        always<&C::number_of_traces>("number_of_traces"),
        always<&C::minimum_trace_time>("minimum_trace_time"),
        always<&C::maximum_trace_time>("maximum_trace_time "),
        always<&C::number_of_samples_per_trace>("number_of_samples_per_trace"),
        any<&C::Any>("Any"),
    });
    return t;
}

template <> const class_table<NAPMetadataProfile>& table() {
    using C = NAPMetadataProfile;
    static const class_table<C> t({if_set<&C::tobedefined>("to be defined")});
    return t;
}

template <> const class_table<FileContentsXtf_contents>& table() {
    static const class_table<FileContentsXtf_contents> t({});
    return t;
}

template <> const class_table<FileContentsGsf_contents>& table() {
    static const class_table<FileContentsGsf_contents> t({});
    return t;
}

template <> const class_table<FileContents>& table() {
    using C = FileContents;
    static const class_table<C> t({
        if_set<&C::file_type>("file_type"),
        if_set<&C::segy_contents>("segy_contents"),
        if_set<&C::xtf_contents>("xtf_contents"),
        if_set<&C::gsf_contents>("gsf_contents"),
    });
    return t;
}

template <> const class_table<SegyContents>& table() {
    using C = SegyContents;
    static const class_table<C> t({
        if_set<&C::text_file_header>("text_file_header"),
        if_set<&C::binary_file_header>("binary_file_header"),
        repeated<&C::binary_trace>(trace_element),
        unless<&C::original_trace_converted_to_envelope, false>("original_trace_converted_to_envelope"),
        unless<&C::envelope_exponent, 1>("envelope_exponent"),
        unless<&C::time_lines_embedded_in_trace_data, false>("time_lines_embedded_in_trace_data"),
        unless<&C::horizontal_time_line_separation_msec, 250>("horizontal_time_line_separation_msec"),
        unless<&C::vertical_time_line_separation_sec, 600>("vertical_time_line_separation_sec"),
        unless<&C::original_trace_converted_to_half_wave, false>("original_trace_converted_to_half_wave"),
        if_set<&C::trailer_stanzas>("trailer_stanzas"),
    });
    return t;
}

template <> const class_table<TextualFileHeader>& table() {
    using C = TextualFileHeader;
    static const class_table<C> t({
        if_set<&C::original_bytes>("original_bytes"),
        repeated<&C::text>("text"),
        always<&C::is_EBCDIC>("is_EBCDIC"),
        flagged<&C::extended_header_number, &C::extended_header_numberSpecified, as_attribute>(
            "extended_header_number"),
    });
    return t;
}

template <> const class_table<TextualFileHeaderText>& table() {
    using C = TextualFileHeaderText;
    static const class_table<C> t({
        if_set<&C::ascii_string>("ascii_string"),
        flagged<&C::line_number, &C::line_numberSpecified, as_attribute>("line_number"),
    });
    return t;
}

// The two header classes take their members from their rows (header_rows.h): row I's rule by its kind.
template <const auto& Rows, std::size_t I> auto row_rule() {
    constexpr auto row = Rows[I];
    if constexpr (row.kind == row_kind::run || row.kind == row_kind::word_run ||
                  row.kind == row_kind::extra_bytes) {
        return if_set<row.bytes>(row.element);
    } else {
        constexpr auto member = std::get<row.number.index()>(row.number);
        if constexpr (row.kind == row_kind::flagged || row.kind == row_kind::flagged_value)
            return flagged<member, row.present>(row.element);
        else if constexpr (row.kind == row_kind::nonzero)
            return unless<member, 0>(row.element);
        else
            return always<member>(row.element);
    }
}

// The rules of a class: `first` and then one per row, in row order.
template <const auto& Rows, class C, std::size_t... I>
std::vector<member_rule<C>> row_rules(std::vector<member_rule<C>> first, std::index_sequence<I...>) {
    (first.push_back(row_rule<Rows, I>()), ...);
    return first;
}

template <> const class_table<BinaryFileHeader>& table() {
    constexpr const auto& rows = header_rows::file_rows;
    static const class_table<BinaryFileHeader> t(
        row_rules<rows, BinaryFileHeader>({}, std::make_index_sequence<rows.size()>()));
    return t;
}

template <> const class_table<BinaryTrace>& table() {
    using C = BinaryTrace;
    constexpr const auto& rows = header_rows::trace_rows;
    static const class_table<C> t(row_rules<rows, C>(
        {
            unless<&C::is_reference_header, false, as_attribute>("is_reference_header"),
            flagged<&C::trc_num, &C::trc_numSpecified, as_attribute>("trc_num"),
        },
        std::make_index_sequence<rows.size()>()));
    return t;
}

// ---------------------------------------------------------------------------------------------------

template <class C> void write_object(const C& object, pugi::xml_node node) {
    const class_table<C>& t = table<C>();
    for (std::size_t i = t.rules.size(); i-- > 0;)
        if (t.rules[i].kind == node_kind::attribute)
            t.rules[i].write(object, node, t.written_names[i].c_str());
    for (std::size_t i = t.rules.size(); i-- > 0;)
        if (t.rules[i].kind != node_kind::attribute)
            t.rules[i].write(object, node, t.written_names[i].c_str());
}

template <class C> bool read_object(C& object, pugi::xml_node node, std::string& reason) {
    const class_table<C>& t = table<C>();
    std::bitset<class_table<C>::max_rules> seen;
    const auto fail = [&] {
        reason = std::string(node.name()) + "/" + reason;
        return false;
    };
    for (pugi::xml_attribute attribute : node.attributes()) {
        const auto found = t.attributes.find(attribute.name());
        if (found == t.attributes.end() || seen[found->second])
            continue;
        seen[found->second] = true;
        if (!t.rules[found->second].read(object, pugi::xml_node(), attribute, reason))
            return fail();
    }
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const auto found = t.elements.find(child.name());
        if (found == t.elements.end()) {
            if (t.any_rule && !t.rules[*t.any_rule].read(object, child, pugi::xml_attribute(), reason))
                return fail();
            continue;
        }
        const member_rule<C>& rule = t.rules[found->second];
        if (!rule.repeated) {
            if (seen[found->second])
                continue;
            seen[found->second] = true;
        }
        if (!rule.read(object, child, pugi::xml_attribute(), reason))
            return fail();
    }
    return true;
}

// The document's tree as text, the trace headers left out and `mark` (when given) where they go.
std::string document_frame(const JPEG2000_SEGY& doc, const char* mark) {
    t_trace_mark = mark;
    struct reset {
        ~reset() { t_trace_mark = nullptr; }
    } reset_mark;
    pugi::xml_document xml;
    pugi::xml_node declaration = xml.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("utf-8");
    pugi::xml_node root = xml.append_child("JPEG2000_SEGY");
    root.append_attribute("xmlns:xsi").set_value(xsi_namespace);
    root.append_attribute("xmlns:xsd").set_value(xsd_namespace);
    write_object(doc, root);
    string_writer out;
    xml.save(out, "", pugi::format_raw | pugi::format_write_bom, pugi::encoding_utf8);
    return std::move(out.text);
}

} // namespace

std::optional<any_element> any_element::from_xml(std::string_view xml) {
    pugi::xml_document fragment;
    if (!fragment.load_buffer(xml.data(), xml.size(), parse_options, pugi::encoding_utf8))
        return std::nullopt;
    pugi::xml_node element;
    for (pugi::xml_node node : fragment.children()) {
        if (node.type() == pugi::node_element) {
            if (element)
                return std::nullopt;
            element = node;
        } else if (node.type() != pugi::node_pcdata || !is_white_space(node.value())) {
            return std::nullopt;
        }
    }
    if (!element)
        return std::nullopt;
    string_writer out;
    element.print(out, "", pugi::format_raw, pugi::encoding_utf8);
    return any_element(std::move(out.text));
}

namespace {

// The document's SEG-Y contents, when it has them.
template <class Document>
auto segy_contents_in(Document& doc) -> decltype(&*doc.FileInfo->input_file_contents->segy_contents) {
    return doc.FileInfo && doc.FileInfo->input_file_contents &&
                   doc.FileInfo->input_file_contents->segy_contents
               ? &*doc.FileInfo->input_file_contents->segy_contents
               : nullptr;
}

} // namespace

bool write_document(const JPEG2000_SEGY& doc, const std::function<bool(std::string_view)>& sink) {
    const SegyContents* contents = segy_contents_in(doc);
    if (contents && contents->section)
        return false;
    if (!contents || contents->binary_trace.empty())
        return sink(document_frame(doc, nullptr));
    // Text cannot hold a processing instruction, so the mark appears once, where the traces go; the
    // random part makes it unlike anything a kept foreign element could hold.
    std::random_device random;
    const std::string mark = "kelpie-trace-headers-" + std::to_string(random()) + std::to_string(random());
    const std::string frame = document_frame(doc, mark.c_str());
    const std::string written_mark = "<?" + mark + "?>";
    const std::size_t at = frame.find(written_mark);
    if (at == std::string::npos || !sink(std::string_view(frame).substr(0, at)))
        return false;
    std::string piece;
    for (const BinaryTrace& trace : contents->binary_trace) {
        pugi::xml_document one;
        write_object(trace, one.append_child(trace_element));
        string_writer out;
        one.document_element().print(out, "", pugi::format_raw, pugi::encoding_utf8);
        // Handed over in pieces of about a megabyte: few calls, little memory.
        piece += out.text;
        if (piece.size() >= (std::size_t{1} << 20)) {
            if (!sink(piece))
                return false;
            piece.clear();
        }
    }
    if (!piece.empty() && !sink(piece))
        return false;
    return sink(std::string_view(frame).substr(at + written_mark.size()));
}

std::string write_document_text(const JPEG2000_SEGY& doc) {
    std::string text;
    write_document(doc, [&text](std::string_view piece) {
        text.append(piece);
        return true;
    });
    return text;
}

namespace {

// The document in `text` read through one tree. A text that is not well-formed sets *bad_offset.
// The text is parsed in place (no copy of it is made), in the encoding the document was found to have.
std::optional<JPEG2000_SEGY> read_tree(std::string& text, pugi::xml_encoding encoding, std::string& reason,
                                       std::int64_t* bad_offset) {
    pugi::xml_document xml;
    // As a fragment, so that text outside the root reaches us to be refused; pugixml would drop it.
    const pugi::xml_parse_result parsed =
        xml.load_buffer_inplace(text.data(), text.size(), parse_options | pugi::parse_fragment, encoding);
    if (!parsed) {
        *bad_offset = parsed.offset;
        reason = parsed.description();
        return std::nullopt;
    }
    pugi::xml_node root;
    for (pugi::xml_node node : xml.children()) {
        if (node.type() == pugi::node_element) {
            if (root) {
                reason = "not well-formed XML: more than one root element";
                return std::nullopt;
            }
            root = node;
        } else if (node.type() == pugi::node_cdata ||
                   (node.type() == pugi::node_pcdata && !is_white_space(node.value()))) {
            reason = "not well-formed XML: text outside the root element";
            return std::nullopt;
        }
    }
    if (!root) {
        reason = "not well-formed XML: no root element";
        return std::nullopt;
    }
    if (std::strcmp(root.name(), "JPEG2000_SEGY") != 0) {
        reason = "the root element is " + shown_text(root.name()) + ", not JPEG2000_SEGY";
        return std::nullopt;
    }
    JPEG2000_SEGY doc;
    reason.clear();
    if (!read_object(doc, root, reason))
        return std::nullopt;
    return doc;
}

std::string not_well_formed(std::int64_t offset, const std::string& description) {
    return "not well-formed XML at offset " + std::to_string(offset) + ": " + description;
}

} // namespace

// The trace headers of a document are read as they arrive, each from its own small tree; everything else
// (the frame) is kept as text and read as one tree at the end. Every document is read so, whatever it
// declares: one in UTF-16 or UTF-32 is turned into UTF-8 as it arrives, one in an 8-bit encoding (UTF-8,
// or Latin-1 when it says so) is taken apart as it is and its pieces parsed in that encoding.
//
// What is held at once stays bounded: the text not yet taken apart, the frame, the trace header being
// read, and the nodes of the trees those will make, each counted at tree_bytes_per_node. Markup is
// scanned once, however the text is cut into pieces.
struct document_reader::state {
    // The elements on the way to the trace headers; only the first of each name counts, as when reading.
    static constexpr std::array<std::string_view, 4> path{"JPEG2000_SEGY", "FileInfo", "input_file_contents",
                                                          "segy_contents"};
    // A node of a parsed tree (64 bytes in pugixml) and what reading may make of it: an entry of a repeated
    // member, with the slack of its array. Empty elements cost this much for four bytes of text.
    static constexpr std::int64_t tree_bytes_per_node = 160;

    struct level {
        bool on_path;
        bool path_child_seen; // a child of the next name on the path was met already
    };
    enum class unit { bytes, utf16le, utf16be, utf32le, utf32be };
    // How far the construct at the front of `pending` was scanned while it was incomplete, so that a long
    // one is not scanned again from its start each time more text arrives.
    struct partial_scan {
        std::size_t scanned = 0;
        char quote = 0;
        int brackets = 0;
        std::int64_t quoted = 0; // quoted values met: the attributes of a tag
    };

    bool decided = false;
    std::string head; // the first bytes, until their encoding is known
    std::size_t head_scanned = 0;
    pugi::xml_encoding encoding = pugi::encoding_utf8; // of the text taken apart
    unit units = unit::bytes;
    std::string carry; // bytes of a code unit (or surrogate pair) not complete yet

    std::string pending;     // text not yet taken apart
    std::int64_t offset = 0; // offset of pending[0] in the whole text
    partial_scan partial;
    std::int64_t scanned = 0;
    std::string frame;
    // (frame size, bytes taken out before it) after each trace header, to give offsets in the whole text.
    std::vector<std::pair<std::int64_t, std::int64_t>> taken_out;
    std::int64_t taken = 0;
    std::vector<level> levels;
    bool root_seen = false;
    int trace_depth = 0; // elements open inside the trace header being read; 0 outside one
    std::string trace_text;
    std::int64_t trace_offset = 0;
    // Nodes the frame's tree and the current trace header's tree will have; a run of text is one node.
    std::int64_t frame_nodes = 0;
    std::int64_t trace_nodes = 0;
    bool frame_in_text = false;
    bool trace_in_text = false;
    std::vector<BinaryTrace> traces;
    std::int64_t max_traces = -1;
    std::int64_t max_held_bytes = std::int64_t{1} << 30;
    bool too_large = false;
    std::int64_t entries = 0;      // trace header entries met, wherever they are
    entry_chooser chosen;          // set for a section
    std::int64_t entries_read = 0; // entries offered to `chosen`
    std::vector<std::int64_t> chosen_traces;
    std::optional<std::int64_t> bad_offset; // the first trace header that is not well-formed
    std::string bad_reason;                 // its description, or the first unreadable value

    std::int64_t held() const {
        const std::size_t text = head.size() + carry.size() + pending.size() + frame.size() +
                                 (trace_depth > 0 ? trace_text.size() : 0);
        return static_cast<std::int64_t>(text) + (frame_nodes + trace_nodes) * tree_bytes_per_node;
    }

    void route(std::string_view text, std::int64_t nodes = 0) {
        if (trace_depth > 0) {
            trace_text.append(text);
            trace_nodes += nodes;
            trace_in_text = false;
        } else {
            frame.append(text);
            frame_nodes += nodes;
            frame_in_text = false;
        }
    }

    void route_text(std::string_view text) {
        bool& in_text = trace_depth > 0 ? trace_in_text : frame_in_text;
        const bool more = in_text;
        route(text, more ? 0 : 1);
        in_text = true;
    }

    // Finds the encoding as pugixml would from the first bytes (a byte-order mark, the pattern of "<?xm",
    // or the encoding a declaration names before its first '?'); false while more bytes may change it.
    bool decide(bool at_end) {
        const std::string_view h(head);
        std::size_t probe = std::min<std::size_t>(h.size(), 4);
        if (h.size() < 4 && !at_end)
            return false;
        if (h.substr(0, 4) == "<?xm") {
            const std::size_t question = h.find('?', std::max<std::size_t>(head_scanned, 6));
            if (question == std::string_view::npos && !at_end) {
                head_scanned = h.size();
                return false;
            }
            probe = question == std::string_view::npos ? h.size() : question + 1;
        }
        pugi::xml_document scratch;
        encoding = scratch.load_buffer(h.data(), probe, pugi::parse_minimal, pugi::encoding_auto).encoding;
        switch (encoding) {
        case pugi::encoding_utf16_le:
            units = unit::utf16le;
            break;
        case pugi::encoding_utf16_be:
            units = unit::utf16be;
            break;
        case pugi::encoding_utf32_le:
            units = unit::utf32le;
            break;
        case pugi::encoding_utf32_be:
            units = unit::utf32be;
            break;
        default:
            units = unit::bytes;
            break;
        }
        if (units != unit::bytes)
            encoding = pugi::encoding_utf8;
        decided = true;
        const std::string first = std::move(head);
        head = {};
        take_in(first, at_end);
        return true;
    }

    void take_in(std::string_view bytes, bool at_end) {
        if (units == unit::bytes)
            pending.append(bytes);
        else
            widen(bytes, at_end);
    }

    static void append_utf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // Appends the UTF-8 of the code units in carry and `bytes`; a unit left incomplete waits in carry (and
    // is dropped at the end). Surrogates that do not pair are dropped, as pugixml drops them.
    void widen(std::string_view bytes, bool at_end) {
        carry.append(bytes);
        const bool sixteen = units == unit::utf16le || units == unit::utf16be;
        const bool little = units == unit::utf16le || units == unit::utf32le;
        const std::size_t width = sixteen ? 2 : 4;
        const auto unit_at = [&](std::size_t k) {
            std::uint32_t v = 0;
            for (std::size_t b = 0; b < width; ++b)
                v = (v << 8) | static_cast<unsigned char>(carry[k + (little ? width - 1 - b : b)]);
            return v;
        };
        std::size_t k = 0;
        while (k + width <= carry.size()) {
            std::uint32_t c = unit_at(k);
            std::size_t used = width;
            if (sixteen && c >= 0xD800 && c < 0xDC00) {
                if (k + 4 > carry.size() && !at_end)
                    break;
                const std::uint32_t next = k + 4 <= carry.size() ? unit_at(k + 2) : 0;
                if (next < 0xDC00 || next >= 0xE000) {
                    k += 2;
                    continue;
                }
                c = 0x10000 + ((c & 0x3FF) << 10) + (next & 0x3FF);
                used = 4;
            } else if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) {
                k += width;
                continue;
            }
            append_utf8(pending, c);
            k += used;
        }
        carry.erase(0, at_end ? carry.size() : k);
    }

    void start_tag(std::string_view tag, bool empty, std::int64_t attributes) {
        // Inside a trace header only the depth counts (the most frequent case by far).
        if (trace_depth > 0) {
            route(tag, 1 + attributes);
            if (!empty)
                ++trace_depth;
            return;
        }
        std::size_t n = 1;
        while (n < tag.size() && std::string_view(" \t\r\n/>").find(tag[n]) == std::string_view::npos)
            ++n;
        const std::string_view name = tag.substr(1, n - 1);
        const std::size_t depth = levels.size();
        bool on_path = false;
        if (depth == 0) {
            on_path = !root_seen && name == path[0];
            root_seen = true;
        } else if (levels.back().on_path) {
            if (depth == path.size() && name == trace_element) {
                trace_depth = 1;
                trace_offset = offset;
                trace_text.assign(tag);
                trace_nodes = 1 + attributes;
                trace_in_text = false;
                if (empty)
                    end_trace();
                return;
            }
            if (depth < path.size() && name == path[depth] && !levels.back().path_child_seen) {
                levels.back().path_child_seen = true;
                on_path = true;
            }
        }
        route(tag, 1 + attributes);
        if (!empty)
            levels.push_back({on_path, false});
    }

    void end_tag(std::string_view tag) {
        route(tag);
        if (trace_depth > 0) {
            if (--trace_depth == 0)
                end_trace();
            return;
        }
        if (!levels.empty())
            levels.pop_back();
    }

    void end_trace() {
        taken += static_cast<std::int64_t>(trace_text.size());
        taken_out.emplace_back(static_cast<std::int64_t>(frame.size()), taken);
        trace_depth = 0;
        trace_nodes = 0;
        if (bad_offset || !bad_reason.empty())
            return; // the document is unreadable already; only its frame is still looked at
        if (max_traces >= 0 && ++entries > max_traces) {
            bad_reason = "more trace header entries than the " + std::to_string(max_traces) + " expected";
            traces.clear();
            traces.shrink_to_fit();
            return;
        }
        pugi::xml_document one;
        const pugi::xml_parse_result parsed =
            one.load_buffer_inplace(trace_text.data(), trace_text.size(), parse_options, encoding);
        if (!parsed) {
            bad_offset = trace_offset + parsed.offset;
            bad_reason = parsed.description();
            return;
        }
        std::string why;
        if (!read_object(traces.emplace_back(), one.document_element(), why)) {
            bad_reason = "JPEG2000_SEGY/FileInfo/input_file_contents/segy_contents/" + why;
            traces.clear();
            return;
        }
        choose_last();
    }

    // For a section, the newest entry stays only when chosen; entry 0 always stays first, and is repeated
    // when trace 0 is chosen.
    void choose_last() {
        if (!chosen)
            return;
        const std::int64_t trace = entries_read++;
        if (!chosen(trace, traces.front(), traces.back())) {
            if (trace != 0)
                traces.pop_back();
            return;
        }
        chosen_traces.push_back(trace);
        if (trace == 0) {
            BinaryTrace again = traces.front();
            traces.push_back(std::move(again));
        }
    }

    // Takes apart what pending holds, up to the last construct that is complete.
    void take_apart(bool at_end) {
        std::size_t i = 0;
        const std::string_view p(pending);
        const auto advance = [&](std::size_t to) {
            offset += static_cast<std::int64_t>(to - i);
            i = to;
        };
        while (i < p.size()) {
            if (p[i] != '<') {
                const std::size_t next = std::min(p.find('<', i), p.size());
                scanned += static_cast<std::int64_t>(next - i);
                route_text(p.substr(i, next - i));
                advance(next);
                continue;
            }
            const std::string_view rest = p.substr(i);
            const auto ends_at = [&](std::string_view opening, std::string_view closing) -> std::size_t {
                // Resumes where the last look stopped, less what may be the start of `closing`.
                const std::size_t from =
                    std::max(opening.size(),
                             partial.scanned >= closing.size() ? partial.scanned - closing.size() + 1 : 0);
                const std::size_t at = rest.find(closing, from);
                const std::size_t end = at == std::string_view::npos ? rest.size() : at + closing.size();
                scanned += static_cast<std::int64_t>(end - std::min(from, end));
                partial.scanned = end;
                return at == std::string_view::npos ? 0 : end;
            };
            const auto starts = [&](std::string_view opening) {
                return rest.substr(0, opening.size()) == opening;
            };
            const auto could_start = [&](std::string_view opening) {
                return rest.size() < opening.size() && opening.substr(0, rest.size()) == rest;
            };
            if (!at_end && (could_start("<!--") || could_start("<![CDATA[")))
                break;
            std::size_t length = 0;
            enum { tag, cdata, other } kind = other;
            if (starts("<!--")) {
                length = ends_at("<!--", "-->");
            } else if (starts("<![CDATA[")) {
                length = ends_at("<![CDATA[", "]]>");
                kind = cdata;
            } else if (starts("<?")) {
                length = ends_at("<?", "?>");
            } else if (starts("<!")) {
                length = markup_length(rest, 2, true);
            } else {
                kind = tag;
                length = markup_length(rest, 1, false);
            }
            if (length == 0)
                break; // incomplete: wait for more
            const std::int64_t quoted = partial.quoted;
            partial = {};
            const std::string_view token = rest.substr(0, length);
            if (kind == cdata)
                route(token, 1);
            else if (kind == other)
                route(token); // comments, processing instructions and declarations make no node
            else if (token.size() > 1 && token[1] == '/')
                end_tag(token);
            else
                start_tag(token, token.size() >= 2 && token[token.size() - 2] == '/', quoted);
            advance(i + length);
        }
        pending.erase(0, i);
    }

    // Length of markup up to its closing '>' outside quotes (and, for a document type declaration, outside
    // its internal subset in brackets); 0 while incomplete. Resumes where the last look stopped.
    std::size_t markup_length(std::string_view rest, std::size_t from, bool subset) {
        partial_scan& s = partial;
        const std::size_t start = std::max(from, s.scanned);
        for (std::size_t k = start; k < rest.size(); ++k) {
            const char c = rest[k];
            if (s.quote) {
                if (c == s.quote)
                    s.quote = 0;
            } else if (c == '"' || c == '\'') {
                s.quote = c;
                ++s.quoted;
            } else if (subset && (c == '[' || c == ']')) {
                s.brackets += c == '[' ? 1 : -1;
            } else if (c == '>' && s.brackets <= 0) {
                scanned += static_cast<std::int64_t>(k + 1 - start);
                return k + 1;
            }
        }
        scanned += static_cast<std::int64_t>(rest.size() - std::min(start, rest.size()));
        s.scanned = rest.size();
        return 0;
    }

    // The offset in the whole text of an offset in the frame.
    std::int64_t whole_offset(std::int64_t in_frame) const {
        const auto after = std::upper_bound(
            taken_out.begin(), taken_out.end(), in_frame,
            [](std::int64_t v, const std::pair<std::int64_t, std::int64_t>& e) { return v < e.first; });
        return in_frame + (after == taken_out.begin() ? 0 : std::prev(after)->second);
    }
};

document_reader::document_reader(std::int64_t max_trace_headers, std::int64_t max_held_bytes)
    : m_state(std::make_unique<state>()) {
    m_state->max_traces = max_trace_headers;
    m_state->max_held_bytes = std::max<std::int64_t>(max_held_bytes, 0);
}

void document_reader::keep_entries(entry_chooser chosen) {
    m_state->chosen = std::move(chosen);
}

bool document_reader::held_too_much() const {
    return m_state->too_large;
}

std::int64_t document_reader::bytes_scanned() const {
    return m_state->scanned;
}

document_reader::~document_reader() = default;

void document_reader::feed(std::string_view piece) {
    state& s = *m_state;
    if (s.too_large)
        return;
    if (s.decided) {
        s.take_in(piece, false);
    } else {
        s.head.append(piece);
        s.decide(false);
    }
    if (s.decided)
        s.take_apart(false);
    if (s.held() > s.max_held_bytes) {
        s.too_large = true;
        s.head = {};
        s.carry = {};
        s.pending = {};
        s.frame = {};
        s.trace_text = {};
        s.traces = {};
    }
}

std::optional<JPEG2000_SEGY> document_reader::finish(std::string& reason) {
    state& s = *m_state;
    if (s.too_large) {
        reason = "more than " + std::to_string(s.max_held_bytes >> 20) +
                 " MiB to hold at once (the text outside the trace headers and its tree)";
        return std::nullopt;
    }
    if (!s.decided)
        s.decide(true);
    else if (s.units != state::unit::bytes)
        s.widen({}, true);
    s.take_apart(true);
    // Whatever is left unfinished goes to the frame, whose reading then says what is wrong.
    s.frame.append(s.trace_text.substr(0, s.trace_depth > 0 ? std::string::npos : 0));
    s.frame.append(s.pending);
    s.pending.clear();
    std::int64_t bad = -1;
    auto doc = read_tree(s.frame, s.encoding, reason, &bad);
    if (bad >= 0) {
        const std::int64_t at = s.whole_offset(bad);
        reason = s.bad_offset && *s.bad_offset < at ? not_well_formed(*s.bad_offset, s.bad_reason)
                                                    : not_well_formed(at, reason);
        return std::nullopt;
    }
    if (s.bad_offset) {
        reason = not_well_formed(*s.bad_offset, s.bad_reason);
        return std::nullopt;
    }
    if (!doc)
        return std::nullopt;
    if (!s.bad_reason.empty()) {
        reason = s.bad_reason;
        return std::nullopt;
    }
    SegyContents* contents = segy_contents_in(*doc);
    if (contents && !s.traces.empty())
        contents->binary_trace = std::move(s.traces);
    if (s.chosen && contents)
        contents->section = SectionEntries{s.entries_read, std::move(s.chosen_traces)};
    return doc;
}

std::int64_t held_bytes_for(std::int64_t text_bytes) {
    constexpr std::int64_t floor = std::int64_t{16} << 20;
    constexpr std::int64_t ceiling = std::int64_t{1} << 30;
    constexpr std::int64_t factor = 4;
    if (text_bytes >= (ceiling - floor) / factor)
        return ceiling;
    return floor + factor * std::max<std::int64_t>(text_bytes, 0);
}

std::optional<JPEG2000_SEGY> read_document_text(std::string_view text, std::string& reason) {
    document_reader reader(-1, held_bytes_for(static_cast<std::int64_t>(text.size())));
    reader.feed(text);
    return reader.finish(reason);
}

std::optional<JPEG2000_SEGY> read_document_text(std::string_view text) {
    std::string reason;
    return read_document_text(text, reason);
}

bool write_object_to_xml_text_file(const JPEG2000_SEGY& doc, const std::filesystem::path& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    const std::string text = write_document_text(doc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    return !file.fail();
}

std::optional<JPEG2000_SEGY> read_object_from_xml_text_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return std::nullopt;
    return read_document_text(text);
}

} // namespace kelpie
