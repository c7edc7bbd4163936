/*
 * Streams one CustomField XML document through xml::XmlReader in a single pass and collects two
 * sets: the trimmed texts of referenceTo elements directly under the root, and the
 * lookupFilter/filterItems/field texts that pass is_lookup_filter_field. A stack of open elements
 * records each element's local name and whether it is in the metadata namespace. A Collecting
 * state, chosen at each start tag, decides whether text, CDATA and references are appended to one
 * shared buffer. The next end tag trims that buffer and stores it. Reader errors, a doctype, a
 * wrong root, no root or an unclosed root all end the read with an invalid-document error that
 * names the label as its path.
 */
#include "metadata/field_reference_reader.h"

#include "domain/unicode_text.h"
#include "metadata_types/metadata_type.h"
#include "platform/system_path.h"

#include <vector>

namespace wrenfold {
namespace {

using xml::XmlEventKind;

// Folds only ASCII 'A' to 'Z' in text before comparing byte by byte, so lower must already be
// lowercase. Every other byte, non-ASCII ones included, must match exactly, and texts of different
// sizes never match.
bool ascii_lower_equals(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

// Accepts "Object.Field__c" with exactly one dot after a nonempty object part: "Account.Region__c"
// gives the field "Region__c". It rejects a "$source." prefix in any case, "Region__c" (no dot),
// ".Region__c" (dot first) and "Account.Owner.Region__c" (field "Owner.Region__c" still holds a
// dot). It also rejects names without the "__c" ending, and any field that
// matches_namespaced_custom_name accepts, such as "acme__Region__c" in the tests.
bool is_lookup_filter_field(std::string_view text) {
    if (text.size() >= 8 && ascii_lower_equals(text.substr(0, 8), "$source."))
        return false;
    const auto dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view field = text.substr(dot + 1);
    if (field.find('.') != std::string_view::npos)
        return false;
    if (field.size() < 3 || !field.ends_with("__c"))
        return false;
    return !matches_namespaced_custom_name(field);
}

// Says which element the shared buffer is gathering text for. A start tag sets it, and the next
// end tag or self-closing tag clears it.
enum class Collecting { Nothing, ReferenceTo, FilterField };

// One entry on the open-element stack, built from the event's local name and its namespace test.
struct Open {
    std::string local_name;
    bool in_metadata;
};

// Names match only inside the metadata namespace, so a CustomField without that xmlns is not
// accepted as the root.
bool is(const Open& open, std::string_view name) {
    return open.in_metadata && open.local_name == name;
}

} // namespace

// Splits at the first colon only, so "a:b:c" gives "b:c"; a name without a colon is kept whole.
std::string element_local_name_lossy(std::string_view qualified_name) {
    const auto colon = qualified_name.find(':');
    return to_utf8_lossy(colon == std::string_view::npos ? qualified_name
                                                         : qualified_name.substr(colon + 1));
}

std::expected<FieldReferences, FieldReadError> read_field_references(std::string_view label,
                                                                     std::string_view text) {
    // The label serves only as the path inside error messages, and invalid wraps a detail text
    // into that error.
    const std::filesystem::path path = platform::path_from_text(label);
    const auto invalid = [&](std::string detail) {
        return std::unexpected(invalid_document_error(path, std::move(detail)));
    };
    FieldReferences references;
    std::vector<Open> stack;
    bool root_seen = false;
    Collecting collecting = Collecting::Nothing;
    std::string buffer;
    // Byte order marks ahead of the markup are skipped first; the tests put two in a row.
    xml::XmlReader reader(skip_byte_order_marks(text));
    while (true) {
        auto event = reader.next();
        if (!event)
            return invalid(event.error().text());
        switch (event->kind) {
        case XmlEventKind::StartTag:
        case XmlEventKind::EmptyElementTag: {
            // The root test runs for any start tag seen while the stack is empty, so the first
            // element must be CustomField in the metadata namespace.
            Open open{element_local_name_lossy(event->name), event->ns.is(metadata_api_namespace)};
            if (stack.empty()) {
                if (!is(open, "CustomField"))
                    return invalid("root element must be CustomField");
                root_seen = true;
            }
            // Self-closing elements are never pushed, and they end any collection in progress. So
            // in "<referenceTo>Split<b/>Text</referenceTo>" the end tag finds Nothing and neither
            // text part is kept.
            if (event->kind == XmlEventKind::EmptyElementTag) {
                collecting = Collecting::Nothing;
                break;
            }
            // Any nested start tag also ends collection and clears the buffer. Only referenceTo at
            // stack depth 1 or field at CustomField/lookupFilter/filterItems (depth 3) starts one,
            // so a referenceTo inside valueSet is ignored.
            collecting = Collecting::Nothing;
            if (stack.size() == 1 && is(stack[0], "CustomField") && is(open, "referenceTo")) {
                collecting = Collecting::ReferenceTo;
            } else if (stack.size() == 3 && is(stack[0], "CustomField") &&
                       is(stack[1], "lookupFilter") && is(stack[2], "filterItems") &&
                       is(open, "field")) {
                collecting = Collecting::FilterField;
            }
            buffer.clear();
            stack.push_back(std::move(open));
            break;
        }
        case XmlEventKind::Text:
            if (collecting != Collecting::Nothing)
                buffer += decode_text_or_empty(event->content);
            break;
        case XmlEventKind::CData:
            if (collecting != Collecting::Nothing)
                buffer += cdata_text_or_empty(event->content);
            break;
        case XmlEventKind::Reference:
            if (collecting != Collecting::Nothing) {
                // References are decoded with buffer as the output. A failure such as an unknown
                // entity ends the read with that error, while references outside a collected
                // element are not decoded here.
                if (auto decoded = decode_xml_text(event->content, buffer, path); !decoded) {
                    return std::unexpected(std::move(decoded.error()));
                }
            }
            break;
        case XmlEventKind::EndTag:
            // The reader itself refuses mismatched end tags, so this pop removes the element being
            // closed.
            if (!stack.empty())
                stack.pop_back();
            if (collecting != Collecting::Nothing) {
                // Values are trimmed before they are stored or checked, so " Contact.Tier__c " is
                // kept as "Contact.Tier__c". Empty values are dropped, and duplicates collapse in
                // the sets.
                const std::string_view value = trim_white_space(buffer);
                if (!value.empty()) {
                    if (collecting == Collecting::ReferenceTo) {
                        references.referenced_objects.emplace(value);
                    } else if (is_lookup_filter_field(value)) {
                        references.lookup_filter_fields.emplace(value);
                    }
                }
                collecting = Collecting::Nothing;
            }
            break;
        case XmlEventKind::DocumentType:
            // A doctype is refused wherever it appears, also after the root element has closed.
            return invalid("doctype is not allowed");
        case XmlEventKind::Comment:
        case XmlEventKind::XmlDeclaration:
        case XmlEventKind::ProcessingInstruction:
            break;
        case XmlEventKind::EndOfInput:
            // Empty input reaches here with no root, and input cut off inside an element leaves
            // the stack nonempty.
            if (!root_seen)
                return invalid("document has no root element");
            if (!stack.empty())
                return invalid("document is not properly closed");
            return references;
        }
    }
}

} // namespace wrenfold
