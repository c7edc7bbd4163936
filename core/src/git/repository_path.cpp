#include "git/repository_path.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/cli_text.h"
#include "domain/unicode_text.h"
#include "platform/environment.h"

namespace wrenfold {
namespace {

std::optional<std::string> non_empty_env(const std::string& name) {
    auto value = platform::read_env_var(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

bool names_existing_folder(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(std::string(text)), error);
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

} // namespace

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
    // Trimming reads characters; a text that is not UTF-8 is left as it came.
    std::string_view path = is_valid_utf8(text) ? trim_white_space(text) : text;
    path = without_enclosing_quotes(path);
    if (home_folder && path.starts_with('~') &&
        (path.size() == 1 || path[1] == '/' || path[1] == '\\')) {
        return *home_folder + std::string(path.substr(1));
    }
    return std::string(path);
}

} // namespace wrenfold
