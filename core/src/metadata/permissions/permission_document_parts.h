// A Profile or PermissionSet document split into what comes before its root's children, the
// children themselves as a list of entries, and what comes after them; written back in the raw
// form in which each event was read, so an untouched byte stays as it was. The merger edits the
// entry list; new PermissionSet documents start here too.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/permissions/permission_models.h"
#include "metadata/permissions/permission_reader.h"
#include "metadata/xml_reader.h"

namespace wrenfold {

// One event in the raw form in which it was read: `content` as the XML reader reports it (a
// tag's name with its attributes as written, an end tag's name, text as written, a reference's
// name, the inside of a CDATA section, comment, declaration or processing instruction).
struct PermissionXmlEvent {
    xml::XmlEventKind kind = xml::XmlEventKind::Text;
    bool in_metadata_namespace = false; // tags only
    std::string_view content;
};

// One item between the root's start and end tags: a single event at the root's child level (the
// white space between children, a comment, stray text) or one child element with all its events.
// An entry read from the document keeps its bytes (`raw`), which are exactly its events' raw forms
// but for white space inside end tags; an entry the merger wrote holds its events instead.
struct PermissionEntry {
    std::string_view raw;          // a slice of the document text; empty once events replace it
    std::uint32_t first_event = 0; // a range of `PermissionDocumentParts::events`
    std::uint32_t event_count = 0;
    // A single event's kind; StartTag or EmptyElementTag for an element.
    xml::XmlEventKind kind = xml::XmlEventKind::Text;
    bool is_element = false;
    std::string_view name; // elements: the local name
    bool in_metadata_namespace = false;
    const PermissionMergeKey* key_row = nullptr; // elements that are permission sections
    // The trimmed text of the section's key child; views the document text or the parts' texts.
    std::optional<std::string_view> key;
};

// The root's children in document order. Ids stay valid through insertions and removals, so the
// merger can index entries once and edit the list without shifting it.
class PermissionEntryList {
public:
    using Id = std::uint32_t;
    static constexpr Id kEnd = std::numeric_limits<Id>::max();

    Id first() const { return first_; }
    Id last() const { return last_; }
    Id next(Id id) const { return nodes_[id].next; }
    Id previous(Id id) const { return nodes_[id].previous; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    PermissionEntry& operator[](Id id) { return nodes_[id].entry; }
    const PermissionEntry& operator[](Id id) const { return nodes_[id].entry; }

    // Inserts before `position`, or at the end when it is `kEnd`; returns the new entry's id.
    Id insert_before(Id position, PermissionEntry entry);
    Id push_back(PermissionEntry entry) { return insert_before(kEnd, std::move(entry)); }
    void erase(Id id);
    void clear();
    void reserve(std::size_t count) { nodes_.reserve(count); }

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PermissionEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = const PermissionEntry*;
        using reference = const PermissionEntry&;

        Iterator() = default;
        Iterator(const PermissionEntryList* list, Id id) : list_(list), id_(id) {}
        reference operator*() const { return (*list_)[id_]; }
        pointer operator->() const { return &(*list_)[id_]; }
        Iterator& operator++() {
            id_ = list_->next(id_);
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        Id id() const { return id_; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.id_ == b.id_; }

    private:
        const PermissionEntryList* list_ = nullptr;
        Id id_ = kEnd;
    };
    Iterator begin() const { return {this, first_}; }
    Iterator end() const { return {this, kEnd}; }

private:
    struct Node {
        PermissionEntry entry;
        Id previous = kEnd;
        Id next = kEnd;
    };
    std::vector<Node> nodes_;
    Id first_ = kEnd;
    Id last_ = kEnd;
    std::size_t size_ = 0;
};

// An end tag written with white space before its ">": the writer drops that white space.
struct EndTagSpace {
    std::size_t name_end = 0; // offsets in the document text
    std::size_t tag_end = 0;  // just past the ">"
};

// The split form of one document. Slices view the document text the split was given (which must
// outlive the parts); made events view `made_texts`.
struct PermissionDocumentParts {
    std::string_view text;
    // From the first event (a leading byte order mark is not one) through the root's start tag.
    std::string_view head;
    PermissionEntryList entries;
    // From the root's end tag to the end of the text.
    std::string_view tail;
    std::vector<EndTagSpace> end_tag_spaces; // in document order
    // The events of rewritten and new entries.
    std::vector<PermissionXmlEvent> events;
    std::string_view root_name;
    std::string indentation; // what precedes an entry's start tag on its line
    // The document's line end, which written entries use: CR LF when its first line ends so.
    std::string_view line_end = "\n";
    PermissionContainerKind kind = PermissionContainerKind::PermissionSet;
    std::deque<std::string> made_texts; // stable storage of made texts

    // Keeps `text` for the life of the parts and returns a view of it.
    std::string_view keep(std::string made) { return made_texts.emplace_back(std::move(made)); }
};

// Splits the document's text (which must outlive the parts). Fails with "could not parse
// permission metadata: {}", "doctype is not allowed in {} '{}'", "permission metadata has no
// root element", "permission metadata root is not closed" or "Expected {} metadata for {} '{}'".
std::expected<PermissionDocumentParts, PermissionTransferError>
split_permission_document(const PermissionDocument& document);
// The parts would outlive a temporary document's text.
std::expected<PermissionDocumentParts, PermissionTransferError>
split_permission_document(const PermissionDocument&& document) = delete;

// The events of one entry: its made events, or those read again from its bytes.
std::vector<PermissionXmlEvent> entry_events(const PermissionDocumentParts& parts,
                                             const PermissionEntry& entry);

// The text after the last line feed of the white space before the first element entry (from the
// second entry on) that follows such white space; four spaces when none does.
std::string detect_entry_indentation(const PermissionDocumentParts& parts);

// Every event in its raw form: head, entries in list order, tail. An unedited split comes back
// byte for byte but for a leading byte order mark and white space inside end tags, both dropped.
std::expected<std::string, std::string>
serialize_permission_document(const PermissionDocumentParts& parts);

// A PermissionSet document for a container the target lacks: the XML declaration, the root in
// the metadata namespace, and the source's description (when it has one), label (or the full
// name when it has none) and licence (when not empty), escaped, four spaces in.
std::string new_permission_set_document(std::string_view source_text, std::string_view full_name);

} // namespace wrenfold
