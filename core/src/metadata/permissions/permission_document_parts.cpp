#include "metadata/permissions/permission_document_parts.h"

#include <fmt/format.h>

#include "abort.h"
#include "domain/shared_operations.h"
#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "metadata/utf8_text.h"

namespace wrenfold {
namespace {

using xml::XmlEventKind;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A tag's content begins with its qualified name; the local name follows its first ':'.
std::string_view tag_local_name(std::string_view content) {
    const std::string_view qualified = content.substr(0, content.find_first_of(" \t\r\n"));
    const auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::unexpected<PermissionTransferError> fail(std::string text) {
    return std::unexpected(PermissionTransferError::message(std::move(text)));
}

// The trimmed text of the entry's first direct child named `key_child` in the metadata
// namespace; none when that child never closes or is an empty-element tag.
std::optional<std::string> read_entry_key(std::span<const PermissionXmlEvent> events,
                                          std::string_view key_child) {
    std::size_t depth = 0;
    bool collecting = false;
    std::string collected;
    for (const PermissionXmlEvent& event : events) {
        switch (event.kind) {
        case XmlEventKind::StartTag: {
            if (depth == 1 && !collecting && event.in_metadata_namespace) {
                collecting = tag_local_name(event.content) == key_child;
            }
            ++depth;
            break;
        }
        case XmlEventKind::EndTag:
            if (depth > 0) {
                --depth;
            }
            if (collecting && depth == 1) {
                return std::string(trim_white_space(collected));
            }
            break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
            // CDATA and the predefined entities count as the strict reader counts them, so an
            // entry keeps matching the subject the reader read from it.
            if (collecting && !check_utf8(event.content)) {
                collected.append(event.content);
            }
            break;
        case XmlEventKind::Reference:
            if (collecting) {
                // An entity no document may declare adds nothing.
                std::string decoded;
                if (xml::decode_reference(event.content, decoded)) {
                    collected += decoded;
                }
            }
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

void append_raw(std::string& out, const PermissionXmlEvent& event) {
    switch (event.kind) {
    case XmlEventKind::StartTag:
        out += '<';
        out += event.content;
        out += '>';
        break;
    case XmlEventKind::EmptyElementTag:
        out += '<';
        out += event.content;
        out += "/>";
        break;
    case XmlEventKind::EndTag:
        out += "</";
        out += event.content;
        out += '>';
        break;
    case XmlEventKind::Text:
        out += event.content;
        break;
    case XmlEventKind::Reference:
        out += '&';
        out += event.content;
        out += ';';
        break;
    case XmlEventKind::CData:
        out += "<![CDATA[";
        out += event.content;
        out += "]]>";
        break;
    case XmlEventKind::Comment:
        out += "<!--";
        out += event.content;
        out += "-->";
        break;
    case XmlEventKind::XmlDeclaration:
    case XmlEventKind::ProcessingInstruction:
        out += "<?";
        out += event.content;
        out += "?>";
        break;
    case XmlEventKind::DocumentType:
        out += "<!";
        out += event.content;
        out += '>';
        break;
    case XmlEventKind::EndOfInput:
        break;
    }
}

} // namespace

PermissionEntryList::Id PermissionEntryList::insert_before(Id position, PermissionEntry entry) {
    check_invariant(nodes_.size() < kEnd, "too many permission document entries");
    const Id id = static_cast<Id>(nodes_.size());
    const Id previous = position == kEnd ? last_ : nodes_[position].previous;
    nodes_.push_back(Node{std::move(entry), previous, position});
    if (previous == kEnd) {
        first_ = id;
    } else {
        nodes_[previous].next = id;
    }
    if (position == kEnd) {
        last_ = id;
    } else {
        nodes_[position].previous = id;
    }
    ++size_;
    return id;
}

void PermissionEntryList::erase(Id id) {
    Node& node = nodes_[id];
    if (node.previous == kEnd) {
        first_ = node.next;
    } else {
        nodes_[node.previous].next = node.next;
    }
    if (node.next == kEnd) {
        last_ = node.previous;
    } else {
        nodes_[node.next].previous = node.previous;
    }
    node.previous = node.next = kEnd;
    --size_;
}

std::expected<PermissionDocumentParts, PermissionTransferError>
split_permission_document(const PermissionDocument& document) {
    const std::string_view kind_text = debug_text(document.key.kind());
    PermissionDocumentParts parts;
    parts.kind = document.key.kind();

    xml::XmlReader reader(document.text);
    parts.events.reserve(document.text.size() / 16);
    while (true) {
        auto event = reader.next();
        if (!event) {
            return fail(
                fmt::format("could not parse permission metadata: {}", event.error().text()));
        }
        if (event->kind == XmlEventKind::EndOfInput) {
            break;
        }
        if (event->kind == XmlEventKind::DocumentType) {
            return fail(fmt::format("doctype is not allowed in {} '{}'", kind_text,
                                    document.key.full_name()));
        }
        check_invariant(parts.events.size() < kNone, "too many permission document events");
        parts.events.push_back(PermissionXmlEvent{
            event->kind, event->is_tag() && event->ns.is(metadata_api_namespace), event->content});
    }

    // The root and the spans of its direct children. A later root replaces an earlier one,
    // together with everything found below the earlier one.
    std::uint32_t root_start = kNone;
    std::uint32_t root_end = kNone;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> children; // [first, last]
    std::uint32_t child_start = kNone;
    std::size_t depth = 0;
    const auto count = static_cast<std::uint32_t>(parts.events.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (parts.events[i].kind) {
        case XmlEventKind::StartTag:
            if (depth == 0) {
                root_start = i;
                root_end = kNone;
                children.clear();
            } else if (depth == 1) {
                child_start = i;
            }
            ++depth;
            break;
        case XmlEventKind::EndTag:
            if (depth == 1) {
                root_end = i;
                depth = 0;
            } else if (depth > 1) {
                --depth;
                if (depth == 1 && child_start != kNone) {
                    children.emplace_back(child_start, i);
                    child_start = kNone;
                }
            }
            break;
        case XmlEventKind::EmptyElementTag:
            if (depth == 1) {
                children.emplace_back(i, i);
            }
            break;
        default:
            break;
        }
    }
    if (root_start == kNone) {
        return fail("permission metadata has no root element");
    }
    if (root_end == kNone) {
        return fail("permission metadata root is not closed");
    }

    const PermissionXmlEvent& root = parts.events[root_start];
    parts.root_name = tag_local_name(root.content);
    if (!root.in_metadata_namespace || parts.root_name != kind_text) {
        return fail(fmt::format("Expected {} metadata for {} '{}'", kind_text, kind_text,
                                document.key.full_name()));
    }

    parts.head_end = root_start + 1;
    parts.tail_begin = root_end;
    parts.tail_end = count;

    auto child = children.begin();
    for (std::uint32_t i = root_start + 1; i < root_end;) {
        PermissionEntry entry;
        entry.first_event = i;
        if (child != children.end() && child->first == i) {
            const PermissionXmlEvent& start = parts.events[i];
            entry.is_element = true;
            entry.event_count = child->second - child->first + 1;
            entry.name = tag_local_name(start.content);
            entry.in_metadata_namespace = start.in_metadata_namespace;
            if (entry.in_metadata_namespace) {
                entry.key_row = find_permission_merge_key(entry.name);
                if (entry.key_row != nullptr) {
                    entry.key = read_entry_key(parts.events_of(entry), entry.key_row->key_child);
                }
            }
            i = child->second + 1;
            ++child;
        } else {
            entry.event_count = 1;
            ++i;
        }
        parts.entries.push_back(std::move(entry));
    }
    parts.indentation = detect_entry_indentation(parts);
    return parts;
}

std::string detect_entry_indentation(const PermissionDocumentParts& parts) {
    const PermissionEntryList& entries = parts.entries;
    if (entries.empty()) {
        return "    ";
    }
    for (auto id = entries.next(entries.first()); id != PermissionEntryList::kEnd;
         id = entries.next(id)) {
        const PermissionEntry& entry = entries[id];
        const PermissionEntry& before = entries[entries.previous(id)];
        if (!entry.is_element || before.is_element) {
            continue;
        }
        const PermissionXmlEvent& event = parts.events[before.first_event];
        if (event.kind != XmlEventKind::Text || check_utf8(event.content) ||
            !is_blank(event.content)) {
            continue;
        }
        const auto line_feed = event.content.rfind('\n');
        if (line_feed == std::string_view::npos) {
            continue;
        }
        return std::string(event.content.substr(line_feed + 1));
    }
    return "    ";
}

std::expected<std::string, std::string>
serialize_permission_document(const PermissionDocumentParts& parts) {
    std::string out;
    std::size_t estimate = 0;
    for (const PermissionXmlEvent& event : parts.events) {
        estimate += event.content.size() + 2;
    }
    out.reserve(estimate + estimate / 8);
    for (const PermissionXmlEvent& event : parts.head()) {
        append_raw(out, event);
    }
    for (const PermissionEntry& entry : parts.entries) {
        for (const PermissionXmlEvent& event : parts.events_of(entry)) {
            append_raw(out, event);
        }
    }
    for (const PermissionXmlEvent& event : parts.tail()) {
        append_raw(out, event);
    }
    if (const std::optional<Utf8Fault> fault = check_utf8(out)) {
        return std::unexpected(
            fmt::format("serialized permission metadata is not UTF-8: {}", fault->description()));
    }
    return out;
}

std::string new_permission_set_document(std::string_view source_text, std::string_view full_name) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PermissionSet xmlns=\"";
    text += metadata_api_namespace;
    text += "\">\n";
    if (const auto description = read_top_level_element_text(source_text, "description")) {
        text += fmt::format("    <description>{}</description>\n", escape_xml_text(*description));
    }
    const auto label = read_top_level_element_text(source_text, "label");
    const std::string_view shown = label && !label->empty() ? std::string_view(*label) : full_name;
    text += fmt::format("    <label>{}</label>\n", escape_xml_text(shown));
    if (const auto license = read_top_level_element_text(source_text, "license");
        license && !license->empty()) {
        text += fmt::format("    <license>{}</license>\n", escape_xml_text(*license));
    }
    text += "</PermissionSet>\n";
    return text;
}

} // namespace wrenfold
