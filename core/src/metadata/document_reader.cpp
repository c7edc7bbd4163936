/*
 * Reads metadata documents in one pass over the XML reader's events. Each reader is a loop with a
 * switch on the event kind; it keeps its own nesting state (a depth count or a stack of open
 * elements) and buffers the text of the element it is taking. Markup that is neither tag nor text
 * goes through pass_markup, which refuses a DOCTYPE and decodes references only while text is
 * being taken. Failures become FieldReadError values tied to the document's path. The remaining
 * functions are small decoding and normalising helpers over event content.
 */
#include "metadata/document_reader.h"

#include "domain/unicode_text.h"
#include "metadata/utf8_text.h"
#include "metadata_types/type_catalogue.h"
#include "platform/system_path.h"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace wrenfold {
namespace {

using xml::XmlEventKind;

// The detail each refused document type declaration reports, in both readers.
constexpr std::string_view doctype_refused = "doctype is not allowed";
// Stripped in a loop by skip_byte_order_marks, so a document that starts with several marks still
// reaches the XML reader at its first real character.
constexpr std::string_view document_byte_order_mark = "\xef\xbb\xbf";

// The tooling namespace stands in only when the Metadata API namespace is the expected one; any
// other expected namespace must match exactly.
bool in_expected_namespace(const xml::ResolvedNamespace& ns, std::string_view namespace_name) {
    return ns.is(namespace_name) ||
           (namespace_name == metadata_api_namespace && ns.is(tooling_metadata_namespace));
}

// A root of the spelling real files of the type carry passes too; the error names the
// catalogue's own.
bool check_root(const xml::XmlEvent& tag, std::string_view root_name,
                std::string_view namespace_name) {
    // The namespace is checked first, so a root with the right local name in a wrong namespace
    // still fails.
    if (!in_expected_namespace(tag.ns, namespace_name)) {
        return false;
    }
    const std::string_view local = tag.local_name();
    const std::string_view other = other_root_spelling(root_name);
    // An empty other_root_spelling is read as no second spelling, and then only root_name matches.
    return local == root_name || (!other.empty() && local == other);
}

FieldReadError root_error(const std::filesystem::path& path, std::string_view root_name) {
    return invalid_document_error(path, fmt::format("root element must be {}", root_name));
}

// The events of a property reader that are neither tags nor text: a reference is decoded into
// `buffer` while an element's text is taken, a DOCTYPE is refused, comments, processing
// instructions and the declaration are passed over.
std::expected<void, FieldReadError> pass_markup(const xml::XmlEvent& event, bool taking_text,
                                                std::string& buffer,
                                                const std::filesystem::path& path) {
    // A DOCTYPE is refused wherever it appears, whether or not text is being taken.
    if (event.kind == XmlEventKind::DocumentType) {
        return std::unexpected(invalid_document_error(path, std::string(doctype_refused)));
    }
    // Outside a taken element a reference is dropped unchecked. Inside one, its character is
    // appended to the buffer, and a reference that cannot be decoded fails the whole read.
    if (event.kind == XmlEventKind::Reference && taking_text) {
        return decode_xml_text(event.content, buffer, path);
    }
    return {};
}

} // namespace

// An Io error leaves path and detail empty, and text() then returns the message alone.
FieldReadError FieldReadError::io(std::string message, std::error_code cause) {
    FieldReadError error;
    error.kind = Kind::Io;
    error.message = std::move(message);
    error.cause = cause;
    return error;
}

// An Invalid error leaves message and cause empty.
FieldReadError FieldReadError::invalid(std::filesystem::path path, std::string detail) {
    FieldReadError error;
    error.kind = Kind::Invalid;
    error.path = std::move(path);
    error.detail = std::move(detail);
    return error;
}

// The path is passed through to_utf8_lossy, so a path that is not valid UTF-8 still yields a
// message instead of failing.
std::string FieldReadError::text() const {
    if (kind == Kind::Io)
        return message;
    return fmt::format("Invalid custom field metadata in {}: {}",
                       to_utf8_lossy(platform::path_text(path)), detail);
}

FieldReadError invalid_document_error(const std::filesystem::path& path, std::string detail) {
    return FieldReadError::invalid(path, std::move(detail));
}

std::expected<DocumentProperties, FieldReadError>
read_document_properties(std::string_view text, const std::filesystem::path& path,
                         std::string_view root_name, std::string_view namespace_name,
                         std::span<const std::string_view> wanted) {
    DocumentProperties properties;
    // The children are taken in the namespace the root actually has (one of the accepted ones).
    std::string root_namespace(namespace_name);
    // Depth counts open elements. It is 0 outside the root and 1 inside it, so a start tag seen at
    // depth 1 is a child of the root.
    std::size_t depth = 0;
    // Stays true from a wanted child's start tag to its end tag. Nested elements raise depth
    // without stopping collection, so their text joins the child's.
    bool collecting = false;
    std::string current_name;
    std::string buffer;
    xml::XmlReader reader(text);
    xml::XmlEvent event;
    while (true) {
        if (!reader.next(event))
            return std::unexpected(invalid_document_error(path, reader.error().text()));
        switch (event.kind) {
        case XmlEventKind::StartTag:
            // Depth returns to 0 after the root closes, so every top-level start tag is checked
            // against the root, not only the first.
            if (depth == 0) {
                if (!check_root(event, root_name, namespace_name)) {
                    return std::unexpected(root_error(path, root_name));
                }
                // Later children are matched against the namespace the root actually declared.
                // This may be the tooling one when the Metadata API one was asked for.
                root_namespace.assign(event.ns.uri);
            } else if (depth == 1 && !collecting && event.ns.is(root_namespace)) {
                const auto local = event.local_name();
                // A child already stored is skipped, so the first occurrence wins: two label
                // children holding A and then B yield A.
                if (std::find(wanted.begin(), wanted.end(), local) != wanted.end() &&
                    !properties.contains(std::string(local))) {
                    collecting = true;
                    current_name.assign(local);
                    buffer.clear();
                }
            }
            ++depth;
            break;
        case XmlEventKind::EmptyElementTag:
            // An empty root is checked, but root_namespace keeps its expected value; an empty root
            // has no children that would read it.
            if (depth == 0) {
                if (!check_root(event, root_name, namespace_name)) {
                    return std::unexpected(root_error(path, root_name));
                }
            } else if (depth == 1 && event.ns.is(root_namespace)) {
                const auto local = event.local_name();
                // An empty wanted child records the empty text, but try_emplace keeps any earlier
                // value of the same name.
                if (std::find(wanted.begin(), wanted.end(), local) != wanted.end()) {
                    properties.try_emplace(std::string(local));
                }
            }
            break;
        case XmlEventKind::EndTag:
            // The guard keeps a stray end tag from wrapping the unsigned depth below zero.
            if (depth > 0)
                --depth;
            // Only the end tag that brings depth back to 1 closes the collected child. End tags of
            // its nested elements leave depth at 2 or more.
            if (depth == 1 && collecting) {
                // The stored value is trimmed, with CR LF and lone CR read as LF. For example,
                // collected text "\n  a\r\nb\n" is stored as "a\nb".
                properties.try_emplace(std::move(current_name), normalize_line_endings(buffer));
                current_name.clear();
                collecting = false;
            }
            break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
            // Text and CDATA are appended as the events give them. References arrive as events of
            // their own and are decoded in pass_markup.
            if (collecting)
                buffer.append(event.content);
            break;
        case XmlEventKind::Reference:
        case XmlEventKind::DocumentType:
        case XmlEventKind::Comment:
        case XmlEventKind::XmlDeclaration:
        case XmlEventKind::ProcessingInstruction:
            if (auto passed = pass_markup(event, collecting, buffer, path); !passed) {
                return std::unexpected(std::move(passed.error()));
            }
            break;
        case XmlEventKind::EndOfInput:
            // End of input returns what was gathered, with no check for a root or for open
            // elements. A truncated document still yields the children it closed; a child still
            // open is lost.
            return properties;
        }
    }
}

std::expected<void, FieldReadError> decode_xml_text(std::string_view reference_name,
                                                    std::string& out,
                                                    const std::filesystem::path& path) {
    // The XML reader's own decoding error text becomes the Invalid detail for path.
    if (auto decoded = xml::decode_reference(reference_name, out); !decoded) {
        return std::unexpected(invalid_document_error(path, decoded.error().text()));
    }
    return {};
}

std::string decode_text_or_empty(std::string_view raw) {
    // Following the header's rule, a result from check_utf8 marks bytes that are not UTF-8. The
    // whole piece then reads as empty instead of failing the caller.
    if (check_utf8(raw))
        return {};
    std::string out;
    // A reference that cannot be expanded also gives the empty text, not the part decoded before
    // it, since out is discarded.
    if (!xml::decode_text(raw, out))
        return {};
    return out;
}

std::string cdata_text_or_empty(std::string_view raw) {
    if (check_utf8(raw))
        return {};
    return std::string(raw);
}

std::string element_local_name(const xml::XmlEvent& tag) {
    return to_utf8_lossy(tag.local_name());
}

std::string qualified_name_local_part(const xml::XmlEvent& tag) {
    // Returns exactly what element_local_name returns.
    return element_local_name(tag);
}

std::optional<std::string> metadata_local_name(const xml::ResolvedNamespace& ns,
                                               const xml::XmlEvent& tag) {
    // Unlike check_root, only the Metadata API namespace counts here; a tag in the tooling
    // namespace yields none.
    if (!ns.is(metadata_api_namespace))
        return std::nullopt;
    return element_local_name(tag);
}

std::string normalize_line_endings(std::string_view text) {
    // Trimming first is safe: CR is white space itself, and a CR inside stays inside.
    text = trim_white_space(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (true) {
        // Each CR becomes one LF and absorbs a directly following LF. For example, "a\r\r\nb"
        // reads as "a\n\nb": the first CR is lone, and the second pairs with the LF.
        const auto cr = text.find('\r', from);
        if (cr == std::string_view::npos) {
            out.append(text.substr(from));
            return out;
        }
        out.append(text.substr(from, cr - from));
        out.push_back('\n');
        from = cr + 1;
        if (from < text.size() && text[from] == '\n')
            ++from;
    }
}

std::string_view skip_byte_order_marks(std::string_view text) {
    while (text.starts_with(document_byte_order_mark))
        text.remove_prefix(document_byte_order_mark.size());
    return text;
}

std::expected<std::optional<std::string>, FieldReadError>
read_value_set_name(const std::filesystem::path& path, std::string_view text) {
    // Per open element: whether it lies in the Metadata API namespace and is named valueSet.
    struct Open {
        bool in_metadata;
        bool is_value_set;
    };
    // One entry per open element, so the stack size is the depth; entries 0 and 1 are the root and
    // its child.
    std::vector<Open> stack;
    bool root_seen = false;
    bool capturing = false;
    std::string buffer;
    std::optional<std::string> result;
    // Leading byte order marks are removed before this reader starts.
    xml::XmlReader reader(skip_byte_order_marks(text));
    xml::XmlEvent event;
    while (true) {
        if (!reader.next(event))
            return std::unexpected(invalid_document_error(path, reader.error().text()));
        switch (event.kind) {
        case XmlEventKind::StartTag: {
            const bool in_metadata = event.ns.is(metadata_api_namespace);
            const auto local = event.local_name();
            // Here the root start tag must be CustomField in the Metadata API namespace itself,
            // with neither the tooling namespace nor another spelling. The empty-element branch
            // below uses check_root instead.
            if (stack.empty()) {
                if (!in_metadata || local != "CustomField") {
                    return std::unexpected(root_error(path, "CustomField"));
                }
                root_seen = true;
            }
            // Capture starts only for CustomField/valueSet/valueSetName, with all three in the
            // Metadata API namespace. Every start tag re-evaluates this flag, so a start tag
            // nested inside valueSetName ends the capture.
            capturing = stack.size() == 2 && stack[0].in_metadata && stack[1].in_metadata &&
                        stack[1].is_value_set && in_metadata && local == "valueSetName";
            stack.push_back(Open{in_metadata, local == "valueSet"});
            break;
        }
        case XmlEventKind::EmptyElementTag:
            if (stack.empty()) {
                if (!check_root(event, "CustomField", metadata_api_namespace)) {
                    return std::unexpected(root_error(path, "CustomField"));
                }
                root_seen = true;
            }
            // An empty element never supplies a value. One inside valueSetName ends the capture,
            // and an empty valueSetName gives no result.
            capturing = false;
            break;
        case XmlEventKind::EndTag:
            if (!stack.empty())
                stack.pop_back();
            // Only the first captured value is kept; any later valueSetName is read but ignored.
            if (capturing && !result)
                result = std::string(trim_white_space(buffer));
            // The buffer is cleared on every end tag, so text from one element never reaches the
            // next capture.
            buffer.clear();
            capturing = false;
            break;
        case XmlEventKind::Text:
            // Text is decoded with its references expanded. Text that is not UTF-8 or holds a bad
            // reference adds nothing.
            if (capturing)
                buffer += decode_text_or_empty(event.content);
            break;
        case XmlEventKind::CData:
            if (capturing)
                buffer += cdata_text_or_empty(event.content);
            break;
        case XmlEventKind::Reference:
        case XmlEventKind::DocumentType:
        case XmlEventKind::Comment:
        case XmlEventKind::XmlDeclaration:
        case XmlEventKind::ProcessingInstruction:
            if (auto passed = pass_markup(event, capturing, buffer, path); !passed) {
                return std::unexpected(std::move(passed.error()));
            }
            break;
        case XmlEventKind::EndOfInput:
            // Unlike read_document_properties, this reader fails on a document with no root or
            // with elements still open.
            if (!root_seen) {
                return std::unexpected(
                    invalid_document_error(path, "document has no root element"));
            }
            if (!stack.empty()) {
                return std::unexpected(
                    invalid_document_error(path, "document is not properly closed"));
            }
            // None when no valueSetName was captured, for example a CustomField without a
            // valueSet.
            return result;
        }
    }
}

} // namespace wrenfold
