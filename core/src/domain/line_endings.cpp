#include "domain/line_endings.h"

namespace wrenfold {
namespace {

// The next character of `text` from `at` with line ends read as LF; advances `at`.
char next_with_lf(std::string_view text, std::size_t& at) {
    const char c = text[at++];
    if (c != '\r') {
        return c;
    }
    if (at < text.size() && text[at] == '\n') {
        ++at;
    }
    return '\n';
}

} // namespace

bool texts_equal_ignoring_line_ends(std::string_view left, std::string_view right) {
    if (left == right) {
        return true;
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < left.size() && j < right.size()) {
        if (next_with_lf(left, i) != next_with_lf(right, j)) {
            return false;
        }
    }
    return i == left.size() && j == right.size();
}

std::string with_lf_line_ends(std::string_view text) {
    return with_line_ends(text, "\n");
}

std::string_view line_end_of(std::string_view text) {
    const std::size_t newline = text.find('\n');
    return newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r'
               ? std::string_view("\r\n")
               : std::string_view("\n");
}

std::string with_line_ends_of(std::string_view original, std::string edited) {
    std::size_t crlf = 0;
    std::size_t bare = 0;
    for (std::size_t at = original.find('\n'); at != std::string_view::npos;
         at = original.find('\n', at + 1)) {
        ++(at > 0 && original[at - 1] == '\r' ? crlf : bare);
    }
    if ((crlf == 0) == (bare == 0)) {
        return edited; // no line end, or both kinds: nothing to follow
    }
    std::string out;
    out.reserve(edited.size() + (crlf > 0 ? edited.size() / 32 : 0));
    for (std::size_t i = 0; i < edited.size(); ++i) {
        const char c = edited[i];
        if (crlf > 0 && c == '\n' && (i == 0 || edited[i - 1] != '\r')) {
            out.push_back('\r');
        } else if (bare > 0 && c == '\r' && i + 1 < edited.size() && edited[i + 1] == '\n') {
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string with_line_ends(std::string_view text, std::string_view line_end) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t found = text.find_first_of("\r\n", at);
        if (found == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, found - at));
        out.append(line_end);
        at = found +
             (text[found] == '\r' && found + 1 < text.size() && text[found + 1] == '\n' ? 2 : 1);
    }
    return out;
}

} // namespace wrenfold
