// The one text-replacement primitive of the span editors: every merger and filter rebuilds a
// document by replacing byte spans it recorded while reading, so untouched bytes stay as they were.
// Used by the layout, tracking, container, context definition and version editors and the
// permission filters.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace wrenfold::merging {

// `text` with the bytes [start, end) replaced by `replacement`. Equal offsets insert; an empty
// replacement deletes. Both offsets must lie on character boundaries with start <= end <= size;
// anything else is a programming fault (Abort).
std::string splice_text(std::string_view text, std::size_t start, std::size_t end,
                        std::string_view replacement);

// One replacement among several applied in one copy.
struct SpanEdit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view replacement;
};

// `text` with every edit's bytes [start, end) replaced, built in one copy, so a document with
// many recorded spans costs one pass and not one whole copy per span. The edits must come in
// document order and must not overlap (one may begin where the previous ends); each obeys the
// offset rules of splice_text (Abort otherwise).
std::string splice_spans(std::string_view text, std::span<const SpanEdit> edits);

// The run of spaces and tabs that begins the line holding `position`, cut off at `position`.
// `position` must lie on a character boundary (Abort otherwise).
std::string line_indent(std::string_view text, std::size_t position);

} // namespace wrenfold::merging
