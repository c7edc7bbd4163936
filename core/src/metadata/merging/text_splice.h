// The one text-replacement primitive of the span editors: every merger and filter rebuilds a
// document by replacing byte spans it recorded while reading, so untouched bytes stay as they were.
// Used by the layout, tracking, container, context definition and version editors and the
// permission filters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wrenfold::merging {

// `text` with the bytes [start, end) replaced by `replacement`. Equal offsets insert; an empty
// replacement deletes. Both offsets must lie on character boundaries with start <= end <= size;
// anything else is a programming fault (Abort).
std::string splice_text(std::string_view text, std::size_t start, std::size_t end,
                        std::string_view replacement);

// The run of spaces and tabs that begins the line holding `position`, cut off at `position`.
// `position` must lie on a character boundary (Abort otherwise).
std::string line_indent(std::string_view text, std::size_t position);

} // namespace wrenfold::merging
