#include "metadata/merging/span_reading.h"

#include "metadata/document_reader.h"
#include "metadata/utf8_text.h"

#include <fmt/format.h>

namespace wrenfold::merging {

std::size_t byte_order_marks_size(std::string_view text) {
    return text.size() - skip_byte_order_marks(text).size();
}

std::string describe_event_fault(const xml::XmlReader& reader, bool read,
                                 const xml::XmlEvent& event) {
    if (!read)
        return reader.error().text();
    // Only a start or empty-element tag can carry an unbound prefix: an end tag shares its start
    // tag's resolution, and other events resolve nothing.
    return fmt::format("element <{}> uses an undeclared namespace prefix at byte {}",
                       xml::printable_name(event.name), event.begin);
}

std::optional<std::string> uneditable_text_fault(std::string_view body) {
    if (auto fault = check_utf8(body))
        return fault->description();
    if (const auto nul = body.find('\0'); nul != std::string_view::npos)
        return fmt::format("the document holds a NUL character at byte {}", nul);
    return std::nullopt;
}

bool in_metadata_namespace(const xml::XmlEvent& tag) {
    return tag.ns.is(metadata_api_namespace);
}

} // namespace wrenfold::merging
