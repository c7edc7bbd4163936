#include "metadata/layout_document.h"

#include <fmt/format.h>

#include "abort.h"
#include "domain/unicode_text.h"
#include "metadata/xml_reader.h"

namespace wrenfold {
namespace {

LayoutEventKind kind_of(xml::XmlEventKind kind) {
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
    return LayoutEventKind::EndOfInput;
}

bool is_element_start(LayoutEventKind kind) {
    return kind == LayoutEventKind::StartTag || kind == LayoutEventKind::SelfClosingTag;
}

void check_index(const LayoutDocument& document, std::size_t index) {
    check_invariant(index < document.events().size(), "layout event index outside the document");
}

} // namespace

const LayoutEvent& LayoutDocument::event(std::size_t index) const {
    check_index(*this, index);
    return events_[index];
}

std::optional<std::size_t> LayoutDocument::end_of(std::size_t index) const {
    check_index(*this, index);
    if (end_of_[index] == no_end) {
        return std::nullopt;
    }
    return end_of_[index];
}

std::expected<LayoutDocument, FieldReadError>
parse_layout_document(std::string_view text, const std::filesystem::path& path) {
    LayoutDocument document;
    document.text_ = skip_byte_order_marks(text);
    // About one event per 16 bytes in indented layouts; one reservation saves the regrowths.
    document.events_.reserve(document.text_.size() / 16 + 16);
    xml::XmlReader reader(document.text_);
    std::size_t previous_end = 0;
    while (true) {
        auto event = reader.next();
        if (!event) {
            return std::unexpected(invalid_document_error(path, event.error().text()));
        }
        if (event->kind == xml::XmlEventKind::EndOfInput) {
            break;
        }
        if (event->kind == xml::XmlEventKind::DocumentType) {
            return std::unexpected(invalid_document_error(path, "doctype is not allowed"));
        }
        check_invariant(document.events_.size() < LayoutDocument::no_end,
                        "layout document with too many events");
        LayoutEvent stored;
        stored.kind = kind_of(event->kind);
        stored.content = event->content;
        if (event->is_tag()) {
            stored.name_length = static_cast<std::uint32_t>(event->name.size());
            stored.in_metadata_namespace = event->ns.is(metadata_api_namespace);
        }
        stored.span = LayoutSpan{previous_end, event->end};
        previous_end = event->end;
        document.events_.push_back(stored);
    }

    // Pairing: a stack of the open start tags.
    auto& events = document.events_;
    document.end_of_.assign(events.size(), LayoutDocument::no_end);
    std::vector<std::uint32_t> open;
    std::optional<std::size_t> root;
    for (std::size_t i = 0; i < events.size(); ++i) {
        switch (events[i].kind) {
        case LayoutEventKind::StartTag:
            if (open.empty()) {
                root = i;
            }
            open.push_back(static_cast<std::uint32_t>(i));
            break;
        case LayoutEventKind::EndTag:
            // The reader refuses an end tag without an open element.
            check_invariant(!open.empty(), "layout end tag without a start tag");
            document.end_of_[open.back()] = static_cast<std::uint32_t>(i);
            open.pop_back();
            break;
        case LayoutEventKind::SelfClosingTag:
            document.end_of_[i] = static_cast<std::uint32_t>(i);
            if (open.empty()) {
                root = i;
            }
            break;
        default:
            break;
        }
    }
    if (!root) {
        return std::unexpected(invalid_document_error(path, "layout has no root element"));
    }
    document.root_ = *root;
    if (document.end_of_[*root] == LayoutDocument::no_end) {
        return std::unexpected(invalid_document_error(path, "layout root is not closed"));
    }
    const LayoutEvent& root_event = events[*root];
    if (!root_event.in_metadata_namespace || layout_event_local_name(root_event) != "Layout") {
        return std::unexpected(invalid_document_error(path, "root element must be Layout"));
    }
    return document;
}

std::vector<LayoutChild> list_layout_elements(const LayoutDocument& document, std::size_t parent) {
    std::vector<LayoutChild> children;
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
    const auto child = find_layout_child(document, parent, local_name);
    if (!child) {
        return std::nullopt;
    }
    return layout_element_text(document, child->start, child->end);
}

std::string layout_element_text(const LayoutDocument& document, std::size_t start,
                                std::size_t end) {
    check_index(document, start);
    check_index(document, end);
    std::string text;
    const auto& events = document.events();
    for (std::size_t i = start; i <= end; ++i) {
        const LayoutEvent& event = events[i];
        switch (event.kind) {
        case LayoutEventKind::Text:
            if (is_valid_utf8(event.content)) {
                text.append(event.content);
            }
            break;
        case LayoutEventKind::CData:
            text.append(event.content);
            break;
        case LayoutEventKind::Reference: {
            std::string decoded;
            if (xml::decode_reference(event.content, decoded)) {
                text += decoded;
            }
            break;
        }
        default:
            break;
        }
    }
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.size() == text.size()) {
        return text;
    }
    return std::string(trimmed);
}

std::string_view layout_element_source_view(const LayoutDocument& document, std::size_t start,
                                            std::size_t end) {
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
    if (!is_element_start(event.kind)) {
        return {};
    }
    const std::string_view name = event.qualified_name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

} // namespace wrenfold
