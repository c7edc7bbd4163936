#include "git/repository_path.h"

#include <array>
#include <filesystem>
#include <utility>

#include "domain/environment_variables.h"
#include "domain/unicode_text.h"
#include "platform/file_system.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

std::optional<std::string> non_empty_env(const std::string& name) {
    auto value = read_env_var(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

bool names_existing_folder(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const auto kind = platform::kind_following_links(platform::path_from_text(text));
    return kind && *kind == platform::FileKind::Directory;
}

// Opening and closing quote pairs, in UTF-8.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kQuotePairs{{
    {"\"", "\""},
    {"'", "'"},
    {"\xC2\xAB", "\xC2\xBB"},         // « »
    {"\xE2\x80\x98", "\xE2\x80\x99"}, // ‘ ’
    {"\xE2\x80\x9C", "\xE2\x80\x9D"}, // “ ”
}};

std::string_view without_enclosing_quotes(std::string_view text) {
    for (const auto& [open, close] : kQuotePairs) {
        if (text.size() >= open.size() + close.size() && text.starts_with(open) &&
            text.ends_with(close)) {
            return text.substr(open.size(), text.size() - open.size() - close.size());
        }
    }
    return text;
}

bool is_path_blank(const DecodedChar& c) {
    return c.valid && (is_unicode_white_space(c.code_point) || c.code_point == 0x200B ||
                       c.code_point == 0x200C || c.code_point == 0x200D || c.code_point == 0xFEFF);
}

} // namespace

std::string_view trim_path_whitespace(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return text;
    }
    while (auto c = first_char(text)) {
        if (!is_path_blank(*c)) {
            break;
        }
        text.remove_prefix(c->length);
    }
    while (auto c = last_char(text)) {
        if (!is_path_blank(*c)) {
            break;
        }
        text.remove_suffix(c->length);
    }
    return text;
}

std::optional<std::string> home_directory() {
    if (auto home = non_empty_env("HOME")) {
        return home;
    }
    return non_empty_env("USERPROFILE");
}

std::string normalize_repository_path(std::string_view text,
                                      const std::optional<std::string>& home_folder) {
    if (names_existing_folder(text)) {
        return std::string(text);
    }
    std::string_view path = trim_path_whitespace(text);
    path = trim_path_whitespace(without_enclosing_quotes(path));
    if (!home_folder || !path.starts_with('~')) {
        return std::string(path);
    }
    if (path.size() == 1) {
        return *home_folder;
    }
    if (path[1] != '/' && path[1] != '\\') {
        return std::string(path);
    }
    // The rest is joined below the home folder, even when it starts with a separator itself.
    std::string joined = *home_folder;
    if (!joined.ends_with('/')) {
        joined += '/';
    }
    joined.append(path.substr(2));
    return joined;
}

} // namespace wrenfold
