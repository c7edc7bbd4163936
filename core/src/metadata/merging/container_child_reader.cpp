#include "metadata/merging/container_child_reader.h"

#include <algorithm>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "domain/line_endings.h"
#include "domain/unicode_text.h"
#include "metadata/merging/span_reading.h"
#include "metadata/utf8_text.h"
#include "metadata/xml_reader.h"

namespace wrenfold::merging {
namespace {

using xml::XmlEventKind;

FieldReadError invalid_child_document(const std::filesystem::path& path, std::string detail) {
    return invalid_document_error(path, std::move(detail));
}

// The bytes must be UTF-8 before they become part of a key or a tag.
std::optional<FieldReadError> check_text(std::string_view bytes,
                                         const std::filesystem::path& path) {
    if (const auto fault = check_utf8(bytes)) {
        return invalid_child_document(path, fault->description());
    }
    return std::nullopt;
}

std::string write_document(std::string_view root_name, std::size_t count, auto child_at) {
    std::string text =
        fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{} xmlns=\"{}\">\n", root_name,
                    metadata_api_namespace);
    for (std::size_t i = 0; i < count; ++i) {
        text += "    ";
        text += trim_white_space(child_at(i));
        text += '\n';
    }
    text += fmt::format("</{}>\n", root_name);
    return text;
}

// One pass that splits `body` and, with `root_name`, also makes the generic reader's checks: every
// top-level element must be `root_name` in the Metadata API namespace, and a document type
// declaration is refused. Those checks (and syntax errors) win over a fault of the split found
// earlier in the text, as they would in a separate reading before the split.
std::expected<ContainerParts, FieldReadError> split_pass(std::string_view body,
                                                         const std::filesystem::path& path,
                                                         std::optional<std::string_view> root_name,
                                                         bool keep_texts = true) {
    ContainerParts parts;
    std::optional<FieldReadError> split_fault;
    const auto fail_split = [&](FieldReadError error) {
        if (!split_fault) {
            split_fault = std::move(error);
        }
    };
    std::size_t depth = 0;
    struct Child {
        std::string tag;
        std::size_t start = 0;
    };
    std::optional<Child> child;
    std::optional<std::string> key;
    std::optional<std::string> collector;
    std::string_view known_metadata_uri;
    const auto in_metadata = [&known_metadata_uri](const xml::XmlEvent& tag) {
        if (tag.ns.kind != xml::NamespaceKind::Bound) {
            return false;
        }
        if (tag.ns.uri.data() == known_metadata_uri.data() &&
            tag.ns.uri.size() == known_metadata_uri.size()) {
            return true;
        }
        if (tag.ns.uri == metadata_api_namespace) {
            known_metadata_uri = tag.ns.uri;
            return true;
        }
        return false;
    };
    const auto check_root = [&](const xml::XmlEvent& tag) -> std::optional<FieldReadError> {
        if (root_name && (!in_metadata(tag) || tag.local_name() != *root_name)) {
            return invalid_child_document(path, fmt::format("root element must be {}", *root_name));
        }
        return std::nullopt;
    };
    xml::XmlReader reader(body);
    xml::XmlEvent event;
    while (true) {
        if (!reader.next(event)) {
            return std::unexpected(invalid_child_document(path, reader.error().text()));
        }
        switch (event.kind) {
        case XmlEventKind::StartTag:
            if (depth == 0) {
                if (auto wrong = check_root(event)) {
                    return std::unexpected(std::move(*wrong));
                }
                parts.root_seen = true;
            } else if (depth == 1 && in_metadata(event)) {
                if (auto fault = check_text(event.local_name(), path)) {
                    fail_split(std::move(*fault));
                }
                child = Child{std::string(event.local_name()), event.begin};
                key.reset();
            } else if (depth == 2 && child && event.local_name() == "fullName" &&
                       in_metadata(event)) {
                collector.emplace();
            }
            ++depth;
            break;
        case XmlEventKind::EmptyElementTag:
            if (depth == 0) {
                if (auto wrong = check_root(event)) {
                    return std::unexpected(std::move(*wrong));
                }
                parts.root_seen = true;
            } else if (depth == 2 && child && event.local_name() == "fullName" &&
                       in_metadata(event)) {
                key.reset();
            }
            break;
        case XmlEventKind::EndTag:
            if (depth > 0) {
                --depth;
            }
            if (depth == 0) {
                parts.root_end_tag = event.begin;
            }
            if (collector) {
                key = normalize_line_endings(*collector);
                collector.reset();
            } else if (depth == 1 && child) {
                if (key && !key->empty()) {
                    parts.children.push_back(ContainerChild{
                        std::move(child->tag), std::move(*key),
                        keep_texts
                            ? std::string(body.substr(child->start, event.end - child->start))
                            : std::string(),
                        child->start, event.end});
                }
                child.reset();
                key.reset();
            }
            break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
            if (collector) {
                if (auto fault = check_text(event.content, path)) {
                    fail_split(std::move(*fault));
                }
                collector->append(event.content);
            }
            break;
        case XmlEventKind::Reference:
            if (collector) {
                if (auto decoded = xml::decode_reference(event.content, *collector); !decoded) {
                    fail_split(invalid_child_document(path, decoded.error().text()));
                }
            }
            break;
        case XmlEventKind::DocumentType:
            if (root_name) {
                return std::unexpected(invalid_child_document(path, "doctype is not allowed"));
            }
            break;
        case XmlEventKind::Comment:
        case XmlEventKind::XmlDeclaration:
        case XmlEventKind::ProcessingInstruction:
            break;
        case XmlEventKind::EndOfInput:
            if (split_fault) {
                return std::unexpected(std::move(*split_fault));
            }
            return parts;
        }
        if (split_fault && !root_name) {
            return std::unexpected(std::move(*split_fault));
        }
    }
}

// The reading, with or without copies of the children's texts.
std::expected<ContainerParts, FieldReadError> read_pass(std::string_view body,
                                                        const std::filesystem::path& path,
                                                        std::string_view root_name,
                                                        bool keep_texts) {
    auto parts = split_pass(body, path, root_name, keep_texts);
    if (!parts) {
        return parts;
    }
    if (!parts->root_seen && !is_blank(body)) {
        return std::unexpected(invalid_child_document(
            path, fmt::format("document has no {} root element", root_name)));
    }
    return parts;
}

// Places entries into a document read once. The document's keyed children and the entries placed
// so far form one list in document order, with the untouched text between them kept as it is, and
// indexes by (tag, key) and by tag over it: each entry finds its place as if the text had been
// read again after the previous one, without reading it again. Rendering joins the pieces.
class ContainerPlacement {
public:
    ContainerPlacement(std::string_view body, const ContainerParts& parts) {
        std::size_t at = 0;
        for (const ContainerChild& child : parts.children) {
            pieces_.push_back(Piece::text_of(body.substr(at, child.start - at)));
            const Position element = pieces_.insert(
                pieces_.end(),
                Piece::element_of(body.substr(child.start, child.end - child.start), child.tag));
            first_of_key_.try_emplace(Key{child.tag, child.key}, element);
            last_of_tag_.insert_or_assign(child.tag, element);
            last_element_ = element;
            at = child.end;
        }
        if (parts.children.empty() && parts.root_end_tag) {
            pieces_.push_back(Piece::text_of(body.substr(0, *parts.root_end_tag)));
            root_end_ =
                pieces_.insert(pieces_.end(), Piece::text_of(body.substr(*parts.root_end_tag)));
        } else {
            pieces_.push_back(Piece::text_of(body.substr(at)));
        }
    }

    // Replaces the first child of the same tag and key, or goes after the last child of its tag,
    // before the first child of a greater tag, after the last child, or before the root's end tag.
    void place(const ContainerEntry& entry) {
        std::string element(trim_white_space(entry.text));
        if (const auto same = first_of_key_.find(Key{entry.tag, entry.key});
            same != first_of_key_.end()) {
            same->second->written = std::move(element);
            return;
        }
        Position placed;
        if (const auto last = last_of_tag_.find(entry.tag); last != last_of_tag_.end()) {
            placed = insert_after(last->second, std::move(element), entry.tag);
        } else if (const auto greater = first_element_of_greater_tag(entry.tag)) {
            placed = pieces_.insert(*greater, Piece::element_of(std::move(element), entry.tag));
            pieces_.insert(*greater, Piece::text_of(kChildSeparator));
        } else if (last_element_) {
            placed = insert_after(*last_element_, std::move(element), entry.tag);
        } else {
            // Only the root's end tag: the entry opens the children.
            pieces_.insert(*root_end_, Piece::text_of(kChildIndent));
            placed = pieces_.insert(*root_end_, Piece::element_of(std::move(element), entry.tag));
            pieces_.insert(*root_end_, Piece::text_of("\n"));
            last_element_ = placed;
        }
        first_of_key_.try_emplace(Key{entry.tag, entry.key}, placed);
        last_of_tag_.insert_or_assign(entry.tag, placed);
    }

    std::string text() const {
        std::size_t size = 0;
        for (const Piece& piece : pieces_) {
            size += piece.view().size();
        }
        std::string out;
        out.reserve(size);
        for (const Piece& piece : pieces_) {
            out.append(piece.view());
        }
        return out;
    }

private:
    static constexpr std::string_view kChildIndent = "    ";
    static constexpr std::string_view kChildSeparator = "\n    ";

    struct Piece {
        std::string_view original;           // text of the document, or a literal
        std::optional<std::string> written;  // an element placed or replaced by an entry
        std::optional<std::string_view> tag; // set on elements only

        static Piece text_of(std::string_view text) {
            Piece piece;
            piece.original = text;
            return piece;
        }
        static Piece element_of(std::string_view text, std::string_view tag) {
            Piece piece;
            piece.original = text;
            piece.tag = tag;
            return piece;
        }
        static Piece element_of(std::string text, std::string_view tag) {
            Piece piece;
            piece.written = std::move(text);
            piece.tag = tag;
            return piece;
        }
        std::string_view view() const { return written ? std::string_view(*written) : original; }
    };
    using Position = std::list<Piece>::iterator;

    Position insert_after(Position anchor, std::string element, std::string_view tag) {
        const Position next = std::next(anchor);
        pieces_.insert(next, Piece::text_of(kChildSeparator));
        const Position placed = pieces_.insert(next, Piece::element_of(std::move(element), tag));
        if (last_element_ && *last_element_ == anchor) {
            last_element_ = placed;
        }
        return placed;
    }

    // Walks the list; asked only for a tag the document does not hold yet, so once per new tag.
    std::optional<Position> first_element_of_greater_tag(std::string_view tag) {
        for (Position at = pieces_.begin(); at != pieces_.end(); ++at) {
            if (at->tag && *at->tag > tag) {
                return at;
            }
        }
        return std::nullopt;
    }

    // Tags and keys are views of the read document's children and of the entries, which outlive
    // the placement.
    using Key = std::pair<std::string_view, std::string_view>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            const std::size_t tag = std::hash<std::string_view>{}(key.first);
            return std::hash<std::string_view>{}(key.second) ^ (tag * 0x9E3779B97F4A7C15ull);
        }
    };
    std::list<Piece> pieces_;
    std::unordered_map<Key, Position, KeyHash> first_of_key_;
    std::map<std::string_view, Position> last_of_tag_;
    std::optional<Position> last_element_;
    std::optional<Position> root_end_; // the text from the root's end tag on
};

} // namespace

std::expected<ContainerParts, FieldReadError>
split_container_document(std::string_view text, const std::filesystem::path& path) {
    return split_pass(skip_byte_order_marks(text), path, std::nullopt);
}

std::expected<ContainerParts, FieldReadError>
read_container_document(std::string_view text, const std::filesystem::path& path,
                        std::string_view root_name) {
    return read_pass(skip_byte_order_marks(text), path, root_name, true);
}

bool holds_other_root(std::string_view text, std::string_view root_name) {
    xml::XmlReader reader(skip_byte_order_marks(text));
    xml::XmlEvent event;
    while (reader.next(event)) {
        switch (event.kind) {
        case XmlEventKind::StartTag:
        case XmlEventKind::EmptyElementTag:
            return event.local_name() != root_name;
        case XmlEventKind::EndOfInput:
            return false;
        default:
            break;
        }
    }
    return false;
}

std::string write_container_document(std::string_view root_name,
                                     std::span<const std::string_view> child_texts) {
    return write_document(root_name, child_texts.size(),
                          [&](std::size_t i) { return child_texts[i]; });
}

std::string write_container_document(std::string_view root_name,
                                     std::span<const std::string> child_texts) {
    return write_document(root_name, child_texts.size(),
                          [&](std::size_t i) { return std::string_view(child_texts[i]); });
}

std::expected<std::string, FieldReadError>
merge_container_children(std::string_view target_text, std::string_view root_name,
                         std::span<const ContainerEntry> entries,
                         const std::filesystem::path& path) {
    const std::string_view body = skip_byte_order_marks(target_text);
    const std::string_view marks = target_text.substr(0, target_text.size() - body.size());
    using Pair = std::pair<std::string_view, std::string_view>;
    // A target that is not UTF-8 or holds a NUL byte cannot be cut by byte span safely.
    if (auto fault = uneditable_text_fault(body)) {
        return std::unexpected(invalid_child_document(path, std::move(*fault)));
    }
    // The merge needs spans and keys, never the children's texts.
    auto target = read_pass(body, path, root_name, false);
    if (!target) {
        return std::unexpected(std::move(target.error()));
    }
    std::string current;
    if (!entries.empty() && target->children.empty() && !target->root_end_tag) {
        // Nothing to place the entries beside (empty, blank, an empty-element root): a fresh
        // document holds them all.
        std::vector<std::string_view> texts;
        texts.reserve(entries.size());
        for (const ContainerEntry& each : entries) {
            texts.push_back(each.text);
        }
        current = write_container_document(root_name, texts);
    } else {
        ContainerPlacement placement(body, *target);
        for (const ContainerEntry& entry : entries) {
            placement.place(entry);
        }
        // Inserted lines take the line end the document is written with.
        current = with_line_ends_of(body, placement.text());
    }
    auto merged = read_pass(current, path, root_name, false);
    if (!merged) {
        return std::unexpected(std::move(merged.error()));
    }
    // The (tag, key) pairs read back must be the target's and the entries', no more, no less.
    std::vector<Pair> expected;
    expected.reserve(target->children.size() + entries.size());
    for (const ContainerChild& child : target->children) {
        expected.emplace_back(child.tag, child.key);
    }
    for (const ContainerEntry& entry : entries) {
        expected.emplace_back(entry.tag, entry.key);
    }
    std::vector<Pair> found;
    found.reserve(merged->children.size());
    for (const ContainerChild& child : merged->children) {
        found.emplace_back(child.tag, child.key);
    }
    const auto distinct = [](std::vector<Pair>& pairs) {
        std::ranges::sort(pairs);
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    };
    distinct(expected);
    distinct(found);
    if (found != expected) {
        return std::unexpected(
            invalid_child_document(path, "the merged container document lost or gained a child"));
    }
    if (marks.empty()) {
        return current;
    }
    current.insert(0, marks);
    return current;
}

} // namespace wrenfold::merging
