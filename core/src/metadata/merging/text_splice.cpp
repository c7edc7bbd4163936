/*
 * Implements byte-span replacement over text that must stay valid UTF-8. Each function first
 * checks its offsets with check_invariant, which aborts on an offset that is out of range, out of
 * order or inside a character, and only then copies. splice_spans checks every edit and computes
 * the exact result size in a first pass, then copies the gaps and replacements in a second pass,
 * so the result is allocated once. line_indent finds the indentation an inserted element can
 * reuse.
 */
#include "metadata/merging/text_splice.h"

#include "abort.h"

namespace wrenfold::merging {
namespace {

// A UTF-8 continuation byte never starts a character; the end of the text is a boundary.
bool on_boundary(std::string_view text, std::size_t position) {
    // The `position < text.size()` guard keeps the byte read in range. A byte whose top two bits
    // are 10 is a continuation byte, so `& 0xC0 == 0x80` rejects positions inside a multi-byte
    // character.
    return position == text.size() ||
           (position < text.size() &&
            (static_cast<unsigned char>(text[position]) & 0xC0U) != 0x80U);
}

} // namespace

std::string splice_text(std::string_view text, std::size_t start, std::size_t end,
                        std::string_view replacement) {
    check_invariant(start <= end && end <= text.size(), "splice offsets out of order or range");
    check_invariant(on_boundary(text, start) && on_boundary(text, end),
                    "splice offset inside a character");
    std::string result;
    // The exact result size, for example "abcdef" with [1, 4) replaced by "" reserves 6 - 3 + 0 =
    // 3 bytes.
    result.reserve(text.size() - (end - start) + replacement.size());
    result.append(text.substr(0, start));
    result.append(replacement);
    result.append(text.substr(end));
    return result;
}

std::string splice_spans(std::string_view text, std::span<const SpanEdit> edits) {
    std::size_t size = text.size();
    std::size_t previous_end = 0;
    for (const SpanEdit& edit : edits) {
        // `previous_end <= edit.start` lets an edit begin exactly where the previous one ends, as
        // with {2, 2, "+"} followed by {2, 4, ""}.
        check_invariant(previous_end <= edit.start && edit.start <= edit.end &&
                            edit.end <= text.size(),
                        "splice spans out of order, overlapping or out of range");
        check_invariant(on_boundary(text, edit.start) && on_boundary(text, edit.end),
                        "splice offset inside a character");
        // This cannot underflow: the checked spans are disjoint and lie inside the text, so
        // together they remove at most text.size() bytes.
        size = size - (edit.end - edit.start) + edit.replacement.size();
        previous_end = edit.end;
    }
    std::string result;
    result.reserve(size);
    std::size_t copied_to = 0;
    // Every edit was validated above, so each substr here takes an in-range gap between the
    // previous edit's end and this edit's start.
    for (const SpanEdit& edit : edits) {
        result.append(text.substr(copied_to, edit.start - copied_to));
        result.append(edit.replacement);
        copied_to = edit.end;
    }
    result.append(text.substr(copied_to));
    return result;
}

std::string line_indent(std::string_view text, std::size_t position) {
    check_invariant(position <= text.size() && on_boundary(text, position),
                    "indent position inside a character");
    // The search starts at position - 1 so that a line feed at `position` itself is not taken as
    // the start of the line. For example, in "<r>\n" at position 4 it finds the feed at 3, so the
    // line starts at 4 and the indent is empty.
    const auto last_feed = text.rfind('\n', position == 0 ? 0 : position - 1);
    std::size_t line_start = 0;
    // When position is 0, rfind can still return a feed at index 0. The `< position` test rejects
    // it, so the line start stays 0.
    if (last_feed != std::string_view::npos && last_feed < position) {
        line_start = last_feed + 1;
    }
    std::size_t cursor = line_start;
    // The scan stops at the first non-blank byte or at `position`. For "<r>\n    <a/>" at position
    // 6 it gives "  ", not four spaces.
    while (cursor < position && (text[cursor] == ' ' || text[cursor] == '\t')) {
        ++cursor;
    }
    return std::string(text.substr(line_start, cursor - line_start));
}

} // namespace wrenfold::merging
