// What the permission document filters share: the rule that cuts a block out of a document with
// its own line, the one-pass assembly of the text that remains, and the cheap reading of element
// names and character data over the XML reader's events. Used by the profile reference, user
// permission and permission set group filters.
#pragma once

#include "metadata/xml_reader.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace wrenfold {

// The bytes [start, end) of one block: from the `<` of its start tag to just after the `>` of
// its end tag.
struct BlockSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const BlockSpan&, const BlockSpan&) = default;
};

// `marks` followed by `text` without the given blocks. A block that only spaces and tabs precede
// on its line goes from the line start, together with one CR LF or LF right after it; any other
// block goes exactly. The result equals cutting the blocks one at a time from the last to the
// first, each cut seeing the text the later ones left, but the text is assembled once from the
// kept ranges, so the cost stays linear whatever the number of cuts. Unlike `splice_spans` it
// asks nothing of the bytes beside a cut: the filters read documents that are not UTF-8 too,
// and keep every uncut byte of them. `blocks` must be in document order, disjoint and inside
// `text` (Abort otherwise).
std::string cut_blocks(std::string_view marks, std::string_view text,
                       std::span<const BlockSpan> blocks);

// Local names of tags in the Metadata API namespace during one pass of a reader: the empty view
// for any other element. Documents declare the namespace once, so every tag resolves to the same
// bytes and the namespace is compared once per declaration rather than once per tag. The names
// are views into the document, compared with ASCII tables only, so ill-formed bytes in them can
// never match, as they could not once replaced.
class MetadataNames {
public:
    std::string_view of(const xml::XmlEvent& tag);

private:
    std::string_view known_; // the last resolved URI found to be the Metadata API namespace
};

// One pass of a filter over a document: the reader's events, the nesting level of each and the
// local names in the Metadata API namespace. `level()` is, during a start, self-closing or end
// tag, the number of elements around the tag's own element (0 for the root), and during any
// other event the number of open elements; so a loop reads
//     while (scan.next()) { const xml::XmlEvent& event = scan.event(); ... }
//     return std::unexpected(scan.error());
// and returns from inside at the end of input.
class MetadataScan {
public:
    explicit MetadataScan(std::string_view text) : reader_(text) {}

    // Reads the next event; false when the document is not well-formed (see `error()`).
    bool next() {
        depth_ += opened_;
        opened_ = 0;
        if (!reader_.next(event_))
            return false;
        if (event_.kind == xml::XmlEventKind::StartTag) {
            opened_ = 1;
        } else if (event_.kind == xml::XmlEventKind::EndTag && depth_ > 0) {
            --depth_;
        }
        return true;
    }

    const xml::XmlEvent& event() const { return event_; }
    std::size_t level() const { return depth_; }
    // The current tag's local name in the Metadata API namespace; empty for any other element.
    std::string_view name() { return names_.of(event_); }
    // The reader's reason once `next()` returned false.
    std::string error() const { return reader_.error().description; }

private:
    xml::XmlReader reader_;
    MetadataNames names_;
    xml::XmlEvent event_;
    std::size_t depth_ = 0;
    std::size_t opened_ = 0; // the start tag just read, counted once the next event is read
};

// Appends one character data event when it is valid UTF-8, and nothing otherwise. The reader
// reports references as events of their own, so the piece holds none to expand.
void append_character_data(std::string_view raw, std::string& out);

// Appends a CDATA section's content with every ill-formed UTF-8 sequence replaced by U+FFFD.
void append_cdata_lossy(std::string_view raw, std::string& out);

} // namespace wrenfold
