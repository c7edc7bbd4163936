#include "metadata/permissions/filter_support.h"

#include "abort.h"
#include "domain/unicode_text.h"
#include "metadata/document_reader.h"

#include <algorithm>
#include <vector>

namespace wrenfold {
namespace {

// Whether only spaces and tabs stand between the line start and `start`; the line start is then
// stored. Walks back over the blanks only, so a document of one long line costs nothing more.
bool alone_on_line(std::string_view text, std::size_t start, std::size_t& line_start) {
    std::size_t i = start;
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
        --i;
    }
    if (i > 0 && text[i - 1] != '\n')
        return false;
    line_start = i;
    return true;
}

} // namespace

std::string cut_blocks(std::string_view marks, std::string_view text,
                       std::span<const BlockSpan> blocks) {
    // Ranges to drop, built from the last block to the first, so the vector holds them in
    // descending order and the nearest later one sits at its back.
    std::vector<BlockSpan> cuts;
    cuts.reserve(blocks.size());
    for (std::size_t i = blocks.size(); i-- > 0;) {
        const BlockSpan block = blocks[i];
        check_invariant(block.start <= block.end && block.end <= text.size(),
                        "block outside the document");
        check_invariant(i + 1 == blocks.size() || block.end <= blocks[i + 1].start,
                        "blocks out of document order or overlapping");
        BlockSpan cut = block;
        std::size_t line_start = 0;
        if (alone_on_line(text, block.start, line_start)) {
            cut.start = line_start;
            // The line break after the block is read in the text the later cuts left behind: a
            // later block cut right at this one's end can bring a line feed up against it.
            std::size_t pending = cuts.size();
            const auto next_kept = [&](std::size_t position) {
                while (pending > 0 && cuts[pending - 1].start == position) {
                    position = cuts[pending - 1].end;
                    --pending;
                }
                return position;
            };
            const std::size_t first = next_kept(block.end);
            if (first < text.size()) {
                if (text[first] == '\n') {
                    cut.end = first + 1;
                } else if (text[first] == '\r') {
                    const std::size_t second = next_kept(first + 1);
                    if (second < text.size() && text[second] == '\n')
                        cut.end = second + 1;
                }
            }
        }
        // Later cuts the line break reached over lie inside this one now; one that starts where
        // this one ends joins it.
        while (!cuts.empty() && cuts.back().start <= cut.end) {
            cut.end = std::max(cut.end, cuts.back().end);
            cuts.pop_back();
        }
        cuts.push_back(cut);
    }

    std::size_t removed = 0;
    for (const BlockSpan& cut : cuts) {
        removed += cut.end - cut.start;
    }
    std::string out;
    out.reserve(marks.size() + text.size() - removed);
    out.append(marks);
    std::size_t kept_from = 0;
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        out.append(text.substr(kept_from, it->start - kept_from));
        kept_from = it->end;
    }
    out.append(text.substr(kept_from));
    return out;
}

std::string_view MetadataNames::of(const xml::XmlEvent& tag) {
    if (tag.ns.kind != xml::NamespaceKind::Bound)
        return {};
    const std::string_view uri = tag.ns.uri;
    // The reader's views stay put during a pass, so the same bytes need no second comparison.
    if (uri.data() != known_.data() || uri.size() != known_.size()) {
        if (uri != metadata_api_namespace)
            return {};
        known_ = uri;
    }
    return tag.local_name();
}

void append_character_data(std::string_view raw, std::string& out) {
    if (is_valid_utf8(raw))
        out.append(raw);
}

void append_cdata_lossy(std::string_view raw, std::string& out) {
    if (is_valid_utf8(raw)) {
        out.append(raw);
    } else {
        out.append(to_utf8_lossy(raw));
    }
}

} // namespace wrenfold
