/*
 * Parses a layout XML document into a flat vector of compact stored events in document order. Each
 * event keeps its kind, end offset, name length, metadata-namespace flag and, for element starts,
 * the index of the event that closes it. Start tags are matched to their end tags with a stack of
 * open indices, so callers address an element by its start and end event indices.
 * LayoutDocument::event rebuilds a full event with its span and inner content from those offsets.
 * The helpers walk child elements, extract trimmed text, or slice the source bytes between two
 * indices. Parsing refuses reader errors, doctypes, oversized text, a missing or unclosed root,
 * and a root other than Layout in the metadata namespace.
 */
#include "metadata/layout_document.h"

#include <fmt/format.h>

#include "abort.h"
#include "domain/unicode_text.h"
#include "metadata/xml_reader.h"

namespace wrenfold {
namespace {

// The two kinds list the same constructs in the same order.
static_assert(static_cast<int>(LayoutEventKind::EndOfInput) ==
              static_cast<int>(xml::XmlEventKind::EndOfInput));
// Translates kind by kind. The enums pair up one to one, with EmptyElementTag named SelfClosingTag
// here.
LayoutEventKind layout_event_kind_of(xml::XmlEventKind kind) {
    switch (kind) {
    case xml::XmlEventKind::StartTag:
        return LayoutEventKind::StartTag;
    case xml::XmlEventKind::EndTag:
        return LayoutEventKind::EndTag;
    case xml::XmlEventKind::EmptyElementTag:
        return LayoutEventKind::SelfClosingTag;
    case xml::XmlEventKind::Text:
        return LayoutEventKind::Text;
    case xml::XmlEventKind::CData:
        return LayoutEventKind::CData;
    case xml::XmlEventKind::Comment:
        return LayoutEventKind::Comment;
    case xml::XmlEventKind::XmlDeclaration:
        return LayoutEventKind::XmlDeclaration;
    case xml::XmlEventKind::ProcessingInstruction:
        return LayoutEventKind::ProcessingInstruction;
    case xml::XmlEventKind::DocumentType:
        return LayoutEventKind::DocumentType;
    case xml::XmlEventKind::Reference:
        return LayoutEventKind::Reference;
    case xml::XmlEventKind::EndOfInput:
        return LayoutEventKind::EndOfInput;
    }
    // Reached only for a value outside the listed enumerators.
    return LayoutEventKind::EndOfInput;
}

bool is_element_start(LayoutEventKind kind) {
    return kind == LayoutEventKind::StartTag || kind == LayoutEventKind::SelfClosingTag;
}

// Layout texts are nearly always ASCII: only a run with a high byte needs the full check.
bool is_decodable(std::string_view text) {
    // Bytes before the first one at 0x80 or above are ASCII and valid alone, so only the rest goes
    // to is_valid_utf8. For "ab" followed by a two-byte sequence, only those last two bytes are
    // checked; empty text passes.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return is_valid_utf8(text.substr(i));
        }
    }
    return true;
}

// Passes an index at or past event_count to check_invariant.
void check_index(const LayoutDocument& document, std::size_t index) {
    check_invariant(index < document.event_count(), "layout event index outside the document");
}

} // namespace

// Builds a full event from the compact stored entry. The span runs from start_of(index) to the
// stored end, and the content is what the kind's delimiters enclose. A self-closing "<a b='1'/>"
// spanning 0 to 10 gives "a b='1'" (bytes 1 to 8), and a reference "&amp;" gives "amp". An end tag
// keeps only name_length bytes after "</", dropping any space before ">".
LayoutEvent LayoutDocument::event(std::size_t index) const {
    const Stored& stored_event = stored(index);
    LayoutEvent event;
    event.kind = stored_event.kind;
    event.name_length = stored_event.name_length;
    event.in_metadata_namespace = stored_event.in_metadata_namespace;
    event.span = LayoutSpan{start_of(index), stored_event.end};
    // What the delimiters of each kind leave between them.
    std::size_t from = event.span.start;
    std::size_t to = stored_event.end;
    switch (stored_event.kind) {
    case LayoutEventKind::StartTag:
    case LayoutEventKind::Reference:
        from += 1;
        to -= 1;
        break;
    case LayoutEventKind::SelfClosingTag:
        from += 1;
        to -= 2;
        break;
    case LayoutEventKind::EndTag:
        from += 2;
        to = from + stored_event.name_length;
        break;
    // Nine bytes for "<![CDATA[" and three for "]]>"; a comment drops the four of "<!--" and the
    // three of "-->".
    case LayoutEventKind::CData:
        from += 9;
        to -= 3;
        break;
    case LayoutEventKind::Comment:
        from += 4;
        to -= 3;
        break;
    case LayoutEventKind::XmlDeclaration:
    case LayoutEventKind::ProcessingInstruction:
        from += 2;
        to -= 2;
        break;
    // For these kinds the content is the whole span.
    case LayoutEventKind::Text:
    case LayoutEventKind::DocumentType:
    case LayoutEventKind::EndOfInput:
        break;
    }
    event.content = text_.substr(from, to - from);
    return event;
}

std::expected<LayoutDocument, FieldReadError>
parse_layout_document(std::string_view text, const std::filesystem::path& path) {
    LayoutDocument document;
    // Stored offsets count from the text after its byte order marks.
    document.text_ = skip_byte_order_marks(text);
    // no_end also marks a start tag that has no pair, so keeping the size below it keeps every
    // stored end offset below that marker and inside the 32-bit fields.
    if (document.text_.size() >= LayoutDocument::no_end) {
        return std::unexpected(invalid_document_error(path, "layout document is too large"));
    }
    // Indented layouts hold about one event per 10 bytes; one reservation saves the regrowths.
    auto& events = document.events_;
    // size/8 + 16 leaves headroom over that rate: an 8000-byte layout reserves 1016 entries.
    events.reserve(document.text_.size() / 8 + 16);
    std::vector<std::uint32_t> open; // the open start tags, innermost last
    open.reserve(32);
    // Set by a start or self-closing tag seen while no element is open.
    std::optional<std::size_t> root;
    // Documents declare the namespace once: after one full comparison, the same declaration is
    // recognised by its address.
    std::string_view known_metadata_uri;
    xml::XmlReader reader(document.text_);
    xml::XmlEvent event;
    while (true) {
        // One event object is refilled on every call.
        if (!reader.next(event)) {
            return std::unexpected(invalid_document_error(path, reader.error().text()));
        }
        // The end marker is not stored, so event_count counts only constructs found in the text.
        if (event.kind == xml::XmlEventKind::EndOfInput) {
            break;
        }
        if (event.kind == xml::XmlEventKind::DocumentType) {
            return std::unexpected(invalid_document_error(path, "doctype is not allowed"));
        }
        // The new entry's position is its event index, which the pairing below records.
        const auto index = static_cast<std::uint32_t>(events.size());
        LayoutDocument::Stored& stored = events.emplace_back();
        stored.kind = layout_event_kind_of(event.kind);
        stored.end = static_cast<std::uint32_t>(event.end);
        if (event.is_tag()) {
            // name_length counts the qualified name with its prefix.
            stored.name_length = static_cast<std::uint32_t>(event.name.size());
            const xml::ResolvedNamespace& ns = event.ns;
            // Only a bound namespace can be the metadata one; a tag without a namespace stays
            // outside it.
            if (ns.kind == xml::NamespaceKind::Bound) {
                if (ns.uri.data() == known_metadata_uri.data() &&
                    ns.uri.size() == known_metadata_uri.size()) {
                    stored.in_metadata_namespace = true;
                } else if (ns.uri == metadata_api_namespace) {
                    known_metadata_uri = ns.uri;
                    stored.in_metadata_namespace = true;
                }
            }
            switch (stored.kind) {
            case LayoutEventKind::StartTag:
                if (open.empty()) {
                    root = index;
                }
                open.push_back(index);
                break;
            case LayoutEventKind::EndTag:
                // The reader refuses an end tag without an open element.
                check_invariant(!open.empty(), "layout end tag without a start tag");
                // Only the start entry receives a pair, the end tag's index; the end tag's own
                // pair stays as emplace_back made it.
                events[open.back()].pair = index;
                open.pop_back();
                break;
            default: // self-closing
                // A self-closing element is its own pair, so its start and end indices are equal.
                stored.pair = index;
                if (open.empty()) {
                    root = index;
                }
                break;
            }
        }
    }
    // The checks run in this order: no element at all, a root without its end tag, then a root
    // that is not Layout in the metadata namespace.
    if (!root) {
        return std::unexpected(invalid_document_error(path, "layout has no root element"));
    }
    document.root_ = *root;
    if (events[*root].pair == LayoutDocument::no_end) {
        return std::unexpected(invalid_document_error(path, "layout root is not closed"));
    }
    // The local name drops any prefix, so a prefixed root bound to the metadata URI also passes.
    if (!events[*root].in_metadata_namespace ||
        layout_event_local_name(document.event(*root)) != "Layout") {
        return std::unexpected(invalid_document_error(path, "root element must be Layout"));
    }
    return document;
}

std::vector<LayoutChild> list_layout_elements(const LayoutDocument& document, std::size_t parent) {
    std::vector<LayoutChild> children;
    // Collects every start, end and name the visitor reports under parent, and always returns true
    // to keep going.
    visit_layout_elements(document, parent,
                          [&](std::size_t start, std::size_t end, std::string_view name) {
                              children.push_back(LayoutChild{start, end, std::string(name)});
                              return true;
                          });
    return children;
}

std::optional<LayoutChild> find_layout_child(const LayoutDocument& document, std::size_t parent,
                                             std::string_view local_name) {
    std::optional<LayoutChild> found;
    // The first element whose local name equals local_name is kept, and returning false asks the
    // walk to stop there.
    visit_layout_elements(document, parent,
                          [&](std::size_t start, std::size_t end, std::string_view name) {
                              if (name != local_name) {
                                  return true;
                              }
                              found = LayoutChild{start, end, std::string(name)};
                              return false;
                          });
    return found;
}

std::optional<std::string> find_layout_element(const LayoutDocument& document, std::size_t parent,
                                               std::string_view local_name) {
    // nullopt means there is no such child, while an empty string means the child exists but holds
    // no text.
    const auto child = find_layout_child(document, parent, local_name);
    if (!child) {
        return std::nullopt;
    }
    return layout_element_text(document, child->start, child->end);
}

std::string_view layout_element_text_into(const LayoutDocument& document, std::size_t start,
                                          std::size_t end, std::string& storage) {
    // start and end are the indices of one element's start and end events. The result may point
    // into the document text or into storage, so storage must outlive it and stay unchanged while
    // it is used.
    check_index(document, start);
    check_index(document, end);
    // The usual elements: empty, or a start tag, one run of text and the end tag. Bytes that fail
    // the check are never white space, so the trimmed run holds them if the run does.
    if (end <= start + 1) {
        return {};
    }
    if (end == start + 2 && document.kind(start + 1) == LayoutEventKind::Text) {
        // This path returns a view into the document text without copying, or an empty view if the
        // trimmed run holds invalid UTF-8.
        const std::string_view trimmed = trim_white_space(document.text_of(start + 1));
        return is_decodable(trimmed) ? trimmed : std::string_view();
    }
    // Otherwise every event from start to end is walked, so text inside nested elements is joined
    // too: "<a>x<b>y</b>z</a>" gives "xyz". Tags add nothing.
    storage.clear();
    for (std::size_t i = start; i <= end; ++i) {
        const LayoutEvent event = document.event(i);
        switch (event.kind) {
        case LayoutEventKind::Text:
            // Each text run is checked on its own, and a run with invalid UTF-8 is dropped whole,
            // while CDATA is appended unchecked.
            if (is_decodable(event.content)) {
                storage.append(event.content);
            }
            break;
        case LayoutEventKind::CData:
            storage.append(event.content);
            break;
        case LayoutEventKind::Reference: {
            std::string decoded;
            // A reference that decode_reference refuses adds nothing.
            if (xml::decode_reference(event.content, decoded)) {
                storage += decoded;
            }
            break;
        }
        default:
            break;
        }
    }
    // Trimming once after joining keeps white space between runs, so " x " and "y " join and trim
    // to "x y".
    return trim_white_space(storage);
}

std::string layout_element_text(const LayoutDocument& document, std::size_t start,
                                std::size_t end) {
    std::string storage;
    const std::string_view text = layout_element_text_into(document, start, end, storage);
    // When the view covers all of storage, storage itself is returned and not copied again. A view
    // into the document text, or a trimmed part of storage, is copied.
    if (text.data() == storage.data() && text.size() == storage.size()) {
        return storage;
    }
    return std::string(text);
}

std::string_view layout_element_source_view(const LayoutDocument& document, std::size_t start,
                                            std::size_t end) {
    // Runs from the first byte of the start event to the last byte of the end event, tags
    // included. For a self-closing element both indices name the same event, giving just that tag.
    const std::size_t from = document.span(start).start;
    const std::size_t to = document.span(end).end;
    check_invariant(from <= to, "layout element source out of order");
    return document.text().substr(from, to - from);
}

std::string layout_element_source(const LayoutDocument& document, std::size_t start,
                                  std::size_t end) {
    return std::string(layout_element_source_view(document, start, end));
}

std::string_view layout_event_local_name(const LayoutEvent& event) {
    // Only start and self-closing tags give a name, and every other event, end tags included,
    // gives an empty view. The part after the first colon is returned, so "md:Layout" gives
    // "Layout".
    if (!is_element_start(event.kind)) {
        return {};
    }
    const std::string_view name = event.qualified_name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

} // namespace wrenfold
