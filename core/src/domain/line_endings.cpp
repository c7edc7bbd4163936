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
    bool crlf = false;
    bool bare = false;
    for (std::size_t at = original.find('\n'); at != std::string_view::npos && !(crlf && bare);
         at = original.find('\n', at + 1)) {
        (at > 0 && original[at - 1] == '\r' ? crlf : bare) = true;
    }
    if (crlf == bare) {
        return edited; // no line end, or both kinds: nothing to follow
    }
    const std::string_view text(edited);
    // The line ends to rewrite: a bare LF in a CR LF document, a CR LF in an LF one.
    const auto next = [&](std::size_t from) {
        for (std::size_t at = text.find('\n', from); at != std::string_view::npos;
             at = text.find('\n', at + 1)) {
            if ((at > 0 && text[at - 1] == '\r') == bare) {
                return at;
            }
        }
        return std::string_view::npos;
    };
    std::size_t found = next(0);
    if (found == std::string_view::npos) {
        return edited;
    }
    std::string out;
    out.reserve(text.size() + (crlf ? text.size() / 32 : 0));
    std::size_t copied = 0;
    for (; found != std::string_view::npos; found = next(found + 1)) {
        // A CR LF loses its CR; a bare LF gains one.
        out.append(text.substr(copied, bare ? found - 1 - copied : found - copied));
        out.append(bare ? "\n" : "\r\n");
        copied = found + 1;
    }
    out.append(text.substr(copied));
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
