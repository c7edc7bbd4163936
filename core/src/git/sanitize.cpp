#include "git/sanitize.h"

#include <algorithm>
#include <vector>

#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "domain/user_data_dir.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

constexpr std::size_t kDisplayPathLimit = 60;

std::string path_text(const std::filesystem::path& path) {
    return decode_utf8_lossy(platform::path_text(path));
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The length of the white-space character at `pos`, or 0. Every Unicode white space separates
// tokens (vertical tab and no-break space included): a path glued to a word by one of them would
// otherwise not start its token and would keep its folders.
std::size_t token_space_at(std::string_view text, std::size_t pos) {
    const DecodedChar c = decode_utf8_at(text, pos);
    return c.valid && is_unicode_white_space(c.code_point) ? c.length : 0;
}

bool is_leading_quote(char c) {
    return c == '"' || c == '\'' || c == '`';
}

bool is_trailing_mark(char c) {
    return c == '"' || c == '\'' || c == ',' || c == '.' || c == ':' || c == '`';
}

bool is_absolute_path_text(std::string_view text) {
    return !text.empty() && (is_separator(text.front()) || has_drive_letter_prefix(text));
}

std::string shorten_token(std::string_view token) {
    std::size_t lead = 0;
    while (lead < token.size() && is_leading_quote(token[lead])) {
        ++lead;
    }
    std::size_t end = token.size();
    while (end > lead && is_trailing_mark(token[end - 1])) {
        --end;
    }
    const std::string_view core = token.substr(lead, end - lead);
    if (core.empty() || !is_absolute_path_text(core)) {
        return std::string(token);
    }
    std::string_view last;
    std::size_t start = 0;
    while (start <= core.size()) {
        std::size_t stop = start;
        while (stop < core.size() && !is_separator(core[stop])) {
            ++stop;
        }
        if (stop > start) {
            last = core.substr(start, stop - start);
        }
        start = stop + 1;
    }
    if (last.empty()) {
        return std::string(token);
    }
    std::string out(token.substr(0, lead));
    out.append(last);
    out.append(token.substr(end));
    return out;
}

} // namespace

std::string replace_repository_path(std::string_view text, const std::filesystem::path& path) {
    const std::string needle = path_text(path);
    if (needle.empty() || text.find(needle) == std::string_view::npos) {
        return std::string(text);
    }
    const std::string name = repository_display_name(path);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t found = text.find(needle); found != std::string_view::npos;
         found = text.find(needle, pos)) {
        out.append(text.substr(pos, found - pos));
        out.append(name);
        pos = found + needle.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string redact_local_paths(std::string_view text,
                               std::span<const std::filesystem::path> paths) {
    std::vector<std::filesystem::path> collected;
    for (std::filesystem::path current : paths) {
        while (!current.empty()) {
            if (current.has_filename()) {
                collected.push_back(current);
            }
            std::filesystem::path parent = current.parent_path();
            if (parent == current) {
                break;
            }
            current = std::move(parent);
        }
    }
    // Longest first so that a folder is replaced before any of its ancestors; equal lengths in
    // byte order, which keeps the result independent of the order the caller gave.
    std::sort(collected.begin(), collected.end(), [](const auto& a, const auto& b) {
        const auto& x = a.native();
        const auto& y = b.native();
        return x.size() != y.size() ? x.size() > y.size() : x < y;
    });
    collected.erase(
        std::unique(collected.begin(), collected.end(),
                    [](const auto& a, const auto& b) { return a.native() == b.native(); }),
        collected.end());
    std::string out(text);
    for (const auto& path : collected) {
        out = replace_repository_path(out, path);
    }
    return out;
}

std::string shorten_absolute_paths(std::string_view text) {
    if (text.find_first_of("/\\") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (const std::size_t space = token_space_at(text, pos); space > 0) {
            out.append(text.substr(pos, space));
            pos += space;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && token_space_at(text, end) == 0) {
            end += decode_utf8_at(text, end).length;
        }
        out.append(shorten_token(text.substr(pos, end - pos)));
        pos = end;
    }
    return out;
}

std::string redact_path_for_display(std::string_view path_text_in) {
    std::string text = strip_url_credentials(path_text_in);
    if (is_absolute_path_text(text)) {
        text.erase(0, text.find_last_of("/\\") + 1);
    }
    text = replace_control_characters(text);
    return std::string(first_characters(text, kDisplayPathLimit));
}

} // namespace wrenfold::git
