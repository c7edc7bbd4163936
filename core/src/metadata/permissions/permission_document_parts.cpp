/*
 * Splits a permission document's text into a head, a list of the root's child entries and a tail,
 * and writes such parts back out. split_permission_document streams XML events and counts open
 * elements: events directly under the root become single entries, and each child element becomes
 * one entry whose key KeyCollector gathers as its events pass. Entries, head and tail are views of
 * the document text, so that text must outlive the parts. Entries the merger makes hold events
 * instead of bytes. serialize_permission_document rebuilds those events with append_raw and copies
 * every slice through append_slice, which drops the white space recorded inside end tags.
 */
#include "metadata/permissions/permission_document_parts.h"

#include <algorithm>

#include <fmt/format.h>

#include "abort.h"
#include "domain/line_endings.h"
#include "domain/shared_operations.h"
#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "metadata/utf8_text.h"

namespace wrenfold {
namespace {

using xml::XmlEventKind;

// Wraps a message in the error type every split failure returns.
std::unexpected<PermissionTransferError> transfer_failure(std::string text) {
    return std::unexpected(PermissionTransferError::message(std::move(text)));
}

// The key of a permission section, gathered while its events stream past: the trimmed text of
// its first direct child named as the row's key child in the metadata namespace. Most keys are one
// piece of text and stay a view of the document.
class KeyCollector {
public:
    // A null row means the child is not a permission section, so the collector goes straight to
    // Done and gathers nothing for it.
    void start(const PermissionMergeKey* row) {
        row_ = row;
        state_ = row == nullptr ? State::Done : State::Waiting;
        pieces_ = 0;
        owned_.clear();
    }
    // `depth` counts from the section element itself (1 inside it).
    void start_tag(std::size_t depth, const xml::XmlEvent& event) {
        // Only the first matching direct child counts, because the state leaves Waiting once it
        // matches. A key child in another namespace never matches.
        if (state_ == State::Waiting && depth == 1 && event.ns.is(metadata_api_namespace) &&
            event.local_name() == row_->key_child) {
            state_ = State::Collecting;
        }
    }
    // Returns true when this end tag closed the key child.
    bool end_tag(std::size_t depth_after) {
        // A `depth_after` of 1 means the collector is back at the section's own level, so an
        // element nested inside the key child cannot end collection early.
        if (state_ == State::Collecting && depth_after == 1) {
            state_ = State::Closed;
            return true;
        }
        return false;
    }
    void text(std::string_view piece) {
        // `check_utf8` returns a fault when the piece is not valid UTF-8, so only valid pieces are
        // added.
        if (state_ != State::Collecting || check_utf8(piece)) {
            return; // text that is not UTF-8 adds nothing
        }
        add(piece);
    }
    void reference(std::string_view name) {
        if (state_ != State::Collecting) {
            return;
        }
        // An entity no document may declare adds nothing.
        std::string decoded;
        // `decoded` lives only in this call, so it is added as transient and copied into `owned_`
        // rather than kept as a view.
        if (xml::decode_reference(name, decoded)) {
            add(decoded, true);
        }
    }
    // The key, when the key child closed; kept in `parts` when it is not one slice of the text.
    std::optional<std::string_view> key(PermissionDocumentParts& parts) const {
        // Done, Waiting and Collecting all give no key. An empty-element key child such as
        // `<field/>` never reaches `start_tag`, so its section has no key.
        if (state_ != State::Closed) {
            return std::nullopt;
        }
        // The key child closed with no text in it: the key is present but empty.
        if (pieces_ == 0) {
            return std::string_view();
        }
        // One piece of text is trimmed and stays a view of the document, for example "\n
        // Account.Name \n" becomes "Account.Name".
        if (pieces_ == 1 && !owned_only_) {
            return trim_white_space(single_);
        }
        // Joined pieces live in `owned_`, which the next section reuses, so the trimmed copy is
        // stored in the parts. For example "A&amp;B" arrives as "A", "&", "B" and is kept as
        // "A&B".
        return parts.keep(std::string(trim_white_space(owned_)));
    }

private:
    enum class State : std::uint8_t { Done, Waiting, Collecting, Closed };

    void add(std::string_view piece, bool transient = false) {
        // The first piece from the text stays a view. When a second piece arrives, that view is
        // first copied into `owned_` so later pieces can be appended after it.
        if (pieces_ == 0 && !transient) {
            single_ = piece;
            owned_only_ = false;
        } else {
            if (pieces_ == 1 && !owned_only_) {
                owned_.assign(single_);
            }
            owned_ += piece;
            owned_only_ = true;
        }
        ++pieces_;
    }

    const PermissionMergeKey* row_ = nullptr;
    State state_ = State::Done;
    std::size_t pieces_ = 0;
    // `single_` is meaningful only while `owned_only_` is false and exactly one piece has been
    // added.
    std::string_view single_;
    bool owned_only_ = false;
    std::string owned_;
};

// Rebuilds an event's bytes from its content and the delimiters its kind implies. A declaration
// and a processing instruction both take `<?...?>`, and EndOfInput adds nothing.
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
    // `kEnd` marks the end of links, so the number of nodes must stay below it.
    check_invariant(nodes_.size() < kEnd, "too many permission document entries");
    // New nodes always go at the end of `nodes_`, so existing ids never move. For example, with
    // A(0) followed by B(1), inserting C before 1 gives C id 2, and A.next and B.previous both
    // become 2.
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
    // The node stays in `nodes_` and its slot is never reused. It is only unlinked, which is why
    // `size_` counts linked entries rather than `nodes_.size()`.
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

void PermissionEntryList::clear() {
    // Unlike `erase`, this drops the nodes themselves, so every id handed out earlier becomes
    // invalid.
    nodes_.clear();
    first_ = last_ = kEnd;
    size_ = 0;
}

std::expected<PermissionDocumentParts, PermissionTransferError>
split_permission_document(const PermissionDocument& document) {
    const std::string_view text = document.text;
    const std::string_view kind_text = debug_text(document.key.kind());
    PermissionDocumentParts parts;
    parts.text = text;
    parts.kind = document.key.kind();
    // A rough guess of one entry per 48 bytes of text, used to reserve space.
    parts.entries.reserve(text.size() / 48);

    constexpr std::size_t kNoOffset = std::numeric_limits<std::size_t>::max();
    std::size_t first_begin = kNoOffset;
    std::size_t root_start_end = kNoOffset;
    std::size_t root_end_begin = kNoOffset;
    bool root_in_metadata = false;
    std::string_view root_local;
    // The child element being read: where it began, and its entry so far.
    std::size_t child_begin = 0;
    PermissionEntry child;
    KeyCollector key;
    // The number of open elements: 0 outside the root, 1 between the root's children, 2 or more
    // inside a child.
    std::size_t depth = 0;

    // Stores one event at the root's child level as an entry of its own, viewing its exact bytes.
    const auto single = [&](const xml::XmlEvent& event) {
        PermissionEntry entry;
        entry.raw = text.substr(event.begin, event.end - event.begin);
        entry.kind = event.kind;
        parts.entries.push_back(std::move(entry));
    };

    xml::XmlReader reader(text);
    xml::XmlEvent event;
    while (true) {
        if (!reader.next(event)) {
            return transfer_failure(
                fmt::format("could not parse permission metadata: {}", reader.error().text()));
        }
        if (event.kind == XmlEventKind::EndOfInput) {
            break;
        }
        // The head starts at the first event, so a leading byte order mark, which produces no
        // event, falls outside every slice.
        if (first_begin == kNoOffset) {
            first_begin = event.begin;
        }
        switch (event.kind) {
        // Any doctype fails the split, wherever it appears.
        case XmlEventKind::DocumentType:
            return transfer_failure(fmt::format("doctype is not allowed in {} '{}'", kind_text,
                                                document.key.full_name()));
        case XmlEventKind::StartTag:
            // At depth 0 a start tag opens a root. Clearing the entries and the end offset lets a
            // later root replace everything found under an earlier one.
            if (depth == 0) {
                // A later root replaces an earlier one, with everything found below it.
                root_start_end = event.end;
                root_end_begin = kNoOffset;
                root_in_metadata = event.ns.is(metadata_api_namespace);
                root_local = event.local_name();
                parts.entries.clear();
            } else if (depth == 1) {
                child_begin = event.begin;
                child = PermissionEntry{};
                child.kind = XmlEventKind::StartTag;
                child.is_element = true;
                child.name = event.local_name();
                child.in_metadata_namespace = event.ns.is(metadata_api_namespace);
                child.key_row =
                    child.in_metadata_namespace ? find_permission_merge_key(child.name) : nullptr;
                key.start(child.key_row);
            } else {
                // The collector counts depth from the section element, one less than `depth` here.
                // At depth 2 a start tag is a direct child of the section, passed on as 1.
                key.start_tag(depth - 1, event);
            }
            ++depth;
            break;
        case XmlEventKind::EndTag:
            // An end tag written plainly is `</`, the name and `>`, which is the name's length
            // plus 3 bytes. For example `</custom  >` is 11 bytes rather than 9, so the span from
            // the end of "custom" to the end of the tag is recorded.
            if (event.end - event.begin != event.name.size() + 3) {
                parts.end_tag_spaces.push_back({event.begin + 2 + event.name.size(), event.end});
            }
            // Closing the root returns depth to 0 and marks where the tail begins.
            if (depth == 1) {
                root_end_begin = event.begin;
                depth = 0;
            } else if (depth > 1) {
                --depth;
                // After decrementing, the key child's end tag, which was at depth 3 and is now 2,
                // reaches the collector as 1. A section's own end tag brings depth back to 1, and
                // its whole byte range becomes one entry.
                key.end_tag(depth - 1);
                if (depth == 1) {
                    child.raw = text.substr(child_begin, event.end - child_begin);
                    child.key = key.key(parts);
                    parts.entries.push_back(std::move(child));
                }
            }
            break;
        case XmlEventKind::EmptyElementTag:
            // A child with no content has no key. An empty root at depth 0 is not recorded, so the
            // split later reports that there is no root element.
            if (depth == 1) {
                PermissionEntry entry;
                entry.raw = text.substr(event.begin, event.end - event.begin);
                entry.kind = XmlEventKind::EmptyElementTag;
                entry.is_element = true;
                entry.name = event.local_name();
                entry.in_metadata_namespace = event.ns.is(metadata_api_namespace);
                entry.key_row =
                    entry.in_metadata_namespace ? find_permission_merge_key(entry.name) : nullptr;
                parts.entries.push_back(std::move(entry));
            }
            break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
            // Text at the root's child level, such as white space between children, becomes its
            // own entry. Deeper text only matters to the key collector while it is collecting.
            if (depth == 1) {
                single(event);
            } else if (depth > 1) {
                key.text(event.content);
            }
            break;
        case XmlEventKind::Reference:
            if (depth == 1) {
                single(event);
            } else if (depth > 1) {
                key.reference(event.content);
            }
            break;
        // Comments and processing instructions at depth 1 become entries. At depth 0 they fall
        // inside the head or tail by offset, and deeper ones stay inside their child's bytes.
        default:
            if (depth == 1) {
                single(event);
            }
            break;
        }
    }
    if (root_start_end == kNoOffset) {
        return transfer_failure("permission metadata has no root element");
    }
    if (root_end_begin == kNoOffset) {
        return transfer_failure("permission metadata root is not closed");
    }
    // The root must be in the metadata namespace and its local name must equal the kind's text,
    // for example "Profile" for a Profile key.
    if (!root_in_metadata || root_local != kind_text) {
        return transfer_failure(fmt::format("Expected {} metadata for {} '{}'", kind_text,
                                            kind_text, document.key.full_name()));
    }
    parts.root_name = root_local;
    // The head runs from the first event through the end of the last root's start tag, and the
    // tail from that root's end tag to the end of the text.
    parts.head = text.substr(first_begin, root_start_end - first_begin);
    parts.tail = text.substr(root_end_begin);
    // This runs after the entries are complete, because the indentation is read from them.
    parts.indentation = detect_entry_indentation(parts);
    parts.line_end = line_end_of(document.text);
    return parts;
}

std::vector<PermissionXmlEvent> entry_events(const PermissionDocumentParts& parts,
                                             const PermissionEntry& entry) {
    std::vector<PermissionXmlEvent> events;
    // A made entry has no bytes, so its stored event range is copied instead.
    if (entry.raw.empty()) {
        const auto made = std::span(parts.events).subspan(entry.first_event, entry.event_count);
        events.assign(made.begin(), made.end());
        return events;
    }
    // Read from its bytes alone, a prefixed name may lose its namespace; only local names and
    // texts are asked of these events.
    xml::XmlReader reader(entry.raw);
    while (true) {
        auto event = reader.next();
        // Reading stops quietly at the end or at the first error, returning the events read so
        // far.
        if (!event || event->kind == XmlEventKind::EndOfInput) {
            return events;
        }
        events.push_back(PermissionXmlEvent{
            event->kind, event->is_tag() && event->ns.is(metadata_api_namespace), event->content});
    }
}

std::string detect_entry_indentation(const PermissionDocumentParts& parts) {
    const PermissionEntryList& entries = parts.entries;
    if (entries.empty()) {
        return "    ";
    }
    // Starts from the second entry because each candidate needs an entry before it.
    for (auto id = entries.next(entries.first()); id != PermissionEntryList::kEnd;
         id = entries.next(id)) {
        const PermissionEntry& entry = entries[id];
        const PermissionEntry& before = entries[entries.previous(id)];
        // Only an element entry that directly follows a text entry qualifies. A CDATA entry is not
        // Text, so it never supplies indentation.
        if (!entry.is_element || before.is_element || before.kind != XmlEventKind::Text) {
            continue;
        }
        const std::string_view white =
            before.raw.empty() ? parts.events[before.first_event].content : before.raw;
        if (check_utf8(white) || !is_blank(white)) {
            continue;
        }
        const auto line_feed = white.rfind('\n');
        if (line_feed == std::string_view::npos) {
            continue;
        }
        // Takes what follows the last line feed. For example "\n\t" gives "\t", and "\r\n" gives
        // an empty indentation.
        return std::string(white.substr(line_feed + 1));
    }
    return "    ";
}

namespace {

// Copies a slice of the document text, dropping the white space inside its end tags.
void append_slice(std::string& out, const PermissionDocumentParts& parts, std::string_view slice) {
    if (slice.empty()) {
        return;
    }
    // The slice's offset is found by pointer difference, so the slice must view `parts.text`.
    const std::size_t begin = static_cast<std::size_t>(slice.data() - parts.text.data());
    const std::size_t end = begin + slice.size();
    // `end_tag_spaces` is in document order, so a binary search finds the first recorded span at
    // or after the slice start.
    auto space = std::ranges::lower_bound(parts.end_tag_spaces, begin, {}, &EndTagSpace::name_end);
    std::size_t from = begin;
    for (; space != parts.end_tag_spaces.end() && space->name_end < end; ++space) {
        // Copies up to the end of the tag's name, writes `>`, and resumes after the original `>`.
        // For example `</custom  >` is written as `</custom>`.
        out.append(parts.text.substr(from, space->name_end - from));
        out += '>';
        from = space->tag_end;
    }
    out.append(parts.text.substr(from, end - from));
}

} // namespace

std::expected<std::string, std::string>
serialize_permission_document(const PermissionDocumentParts& parts) {
    std::string out;
    std::size_t made = 0;
    for (const std::string& kept : parts.made_texts) {
        made += kept.size();
    }
    // Reserves the original size plus the made texts with half again as much room, since rebuilt
    // events add delimiters around their texts.
    out.reserve(parts.text.size() + made + made / 2);
    append_slice(out, parts, parts.head);
    for (const PermissionEntry& entry : parts.entries) {
        // Entries read from the document are copied as bytes. Made entries are rebuilt event by
        // event.
        if (!entry.raw.empty()) {
            append_slice(out, parts, entry.raw);
            continue;
        }
        for (const PermissionXmlEvent& event :
             std::span(parts.events).subspan(entry.first_event, entry.event_count)) {
            append_raw(out, event);
        }
    }
    append_slice(out, parts, parts.tail);
    // The whole output is checked once, so invalid bytes are caught even in parts the split never
    // looked at, such as comments.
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
        // A description is written whenever the source has the element, even when its text is
        // empty.
        text += fmt::format("    <description>{}</description>\n", escape_xml_text(*description));
    }
    const auto label = read_top_level_element_text(source_text, "label");
    // An absent or empty label falls back to the full name.
    const std::string_view shown = label && !label->empty() ? std::string_view(*label) : full_name;
    text += fmt::format("    <label>{}</label>\n", escape_xml_text(shown));
    if (const auto license = read_top_level_element_text(source_text, "license");
        license && !license->empty()) {
        text += fmt::format("    <license>{}</license>\n", escape_xml_text(*license));
    }
    // The new document always uses "\n" line ends and four-space indentation, whatever the source
    // used.
    text += "</PermissionSet>\n";
    return text;
}

} // namespace wrenfold
