// The reading steps the span editors and the dependency readers of this folder share: the XML
// reader's events with tags of unbound prefixes refused, the check that a text can be cut by byte
// span, and the length of the leading byte order marks that every editor gives back unchanged.
#pragma once

#include "metadata/xml_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wrenfold::merging {

// The number of bytes the leading U+FEFF marks of `text` take.
std::size_t byte_order_marks_size(std::string_view text);

std::string describe_event_fault(const xml::XmlReader& reader, bool read,
                                 const xml::XmlEvent& event);

// Reads the reader's next event into `event` and tells what is wrong, none when nothing is: a
// reader error, or a tag whose prefix no declaration in scope binds (such a document is not
// namespace-well-formed, so no editor can tell which of its elements it is asked to change).
// One event serves the whole reading: building one per event costs more than reading it.
inline std::optional<std::string> read_event(xml::XmlReader& reader, xml::XmlEvent& event) {
    const bool read = reader.next(event);
    if (read && event.ns.kind != xml::NamespaceKind::UndeclaredPrefix) [[likely]]
        return std::nullopt;
    return describe_event_fault(reader, read, event);
}

// Why `body` cannot be edited by byte span, none when it can: it must be UTF-8 (so no cut falls
// inside a character) and hold no NUL character (which no XML document may hold).
std::optional<std::string> uneditable_text_fault(std::string_view body);

// Whether a tag lies in the Metadata API namespace.
bool in_metadata_namespace(const xml::XmlEvent& tag);

// Whether the tag lies in the Metadata API namespace with exactly this local name.
inline bool is_metadata_element(const xml::XmlEvent& tag, std::string_view local_name) {
    return in_metadata_namespace(tag) && tag.local_name() == local_name;
}

} // namespace wrenfold::merging
