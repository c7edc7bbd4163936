/*
 * Checks names and paths that come from outside against character, shape and Windows file-system
 * rules. It also tells namespaced names apart and normalises paths lexically. The API-name checks
 * dispatch on a type descriptor's ApiNameForm to shared predicates, strictly for component names
 * and more loosely for retrievable ones. Relative paths are split on "/" and each segment is
 * checked alone. A package directory is trimmed pass after pass until it stops changing, and only
 * then checked as a strict relative path.
 */
#include "domain/name_checks.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "domain/ascii_text.h"
#include "domain/unicode_text.h"
#include "metadata_types/metadata_type.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// Valid UTF-8 without control characters, "/" or "\".
bool has_only_name_characters(std::string_view text) {
    // Decoding stops at the first invalid sequence; an empty text passes here, so the callers
    // shown test emptiness first.
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_utf8_at(text, pos);
        if (!decoded.valid || is_control_character(decoded.code_point) ||
            decoded.code_point == '/' || decoded.code_point == '\\') {
            return false;
        }
        pos += decoded.length;
    }
    return true;
}

bool starts_or_ends_with_white_space(std::string_view text) {
    // Only the first and last code points are looked at; an invalid one counts as no white space
    // here.
    const auto first = first_char(text);
    const auto last = last_char(text);
    return (first && first->valid && is_unicode_white_space(first->code_point)) ||
           (last && last->valid && is_unicode_white_space(last->code_point));
}

// The device names Windows resolves in any folder, whatever extension follows. The spelling
// with superscript digits (COM¹ …) and the console names are devices too, so a name made from
// them cannot be created as a file there either.
constexpr std::array<std::string_view, 30> kReservedDeviceNames = {
    "CON",       "PRN",       "AUX",       "NUL",       "COM1",      "COM2",
    "COM3",      "COM4",      "COM5",      "COM6",      "COM7",      "COM8",
    "COM9",      "LPT1",      "LPT2",      "LPT3",      "LPT4",      "LPT5",
    "LPT6",      "LPT7",      "LPT8",      "LPT9",      "COM\u00B9", "COM\u00B2",
    "COM\u00B3", "LPT\u00B9", "LPT\u00B2", "LPT\u00B3", "CONIN$",    "CONOUT$",
};

// Empty, "." and ".." segments are refused, so a path can neither hold "//" nor climb out. A
// backslash is refused on every platform. "/" is never seen here, because the caller splits on it.
bool is_safe_segment(std::string_view segment, bool windows_rules) {
    if (segment.empty() || segment == "." || segment == "..") {
        return false;
    }
    for (std::size_t pos = 0; pos < segment.size();) {
        const auto decoded = decode_utf8_at(segment, pos);
        if (!decoded.valid || decoded.code_point == '\\' ||
            is_control_character(decoded.code_point)) {
            return false;
        }
        pos += decoded.length;
    }
    if (!windows_rules) {
        return true;
    }
    if (segment.find_first_of(":<>\"|?*") != std::string_view::npos) {
        return false;
    }
    // Windows drops a trailing space or dot from a file name, so "a." would name another file than
    // the one written.
    if (segment.back() == ' ' || segment.back() == '.') {
        return false;
    }
    return !is_reserved_device_stem(segment);
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Strips at most one suffix, the first that matches: "Rating__c" gives "Rating". This keeps a
// custom suffix alone from looking like a namespace prefix.
std::string_view without_custom_suffix(std::string_view part) {
    for (const auto suffix : {"__c", "__mdt", "__e", "__b", "__x"}) {
        if (ends_with(part, suffix)) {
            return part.substr(0, part.size() - std::string_view(suffix).size());
        }
    }
    return part;
}

} // namespace

// The stem is the text before the first dot, with trailing spaces dropped, so "aux .txt" gives
// "aux" and is matched against every table entry, ignoring ASCII case.
bool is_reserved_device_stem(std::string_view segment) {
    std::string_view stem = segment.substr(0, segment.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    for (const auto reserved : kReservedDeviceNames) {
        if (equals_ignoring_ascii_case(stem, reserved)) {
            return true;
        }
    }
    return false;
}

// ASCII letter first, then letters, digits or underscores. "1a" and "" fail, while "a__b" and "a_"
// pass here.
bool is_api_identifier(std::string_view text) {
    if (text.empty() || !is_ascii_letter(text.front())) {
        return false;
    }
    for (const char c : text.substr(1)) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') {
            return false;
        }
    }
    return true;
}

// Looks only at the first two bytes, so "C:foo" counts as well as "C:/foo".
bool has_drive_letter_prefix(std::string_view text) {
    return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

bool is_clean_name_segment(std::string_view text) {
    return !text.empty() && has_only_name_characters(text);
}

bool is_safe_file_name(std::string_view name) {
    // A dotted run inside a name such as "a..b" passes here; only is_plain_component_name refuses
    // it.
    return !name.empty() && name != "." && name != ".." && !starts_or_ends_with_white_space(name) &&
           has_only_name_characters(name);
}

bool is_valid_layout_name(std::string_view name) {
    return is_safe_file_name(name) && text_contains_char(name, '-');
}

bool is_plain_component_name(std::string_view name) {
    return !name.empty() && name.find("..") == std::string_view::npos &&
           !starts_or_ends_with_white_space(name) && has_only_name_characters(name);
}

// With `plain`, the member is one identifier. Otherwise it must be "Object.rest", as in
// "Account.My Field", with any clean segment after the first dot; "Account" alone fails.
bool is_valid_member_name(std::string_view name, bool plain) {
    if (plain) {
        return is_api_identifier(name);
    }
    const auto parts = split_at_first_dot(name);
    return parts && is_api_identifier(parts->first) && is_clean_name_segment(parts->second);
}

namespace {

// Every dot-separated part must be an identifier, so "a..b", ".a" and "a." fail on their empty
// part.
bool is_dotted_identifier(std::string_view name) {
    while (true) {
        const std::size_t dot = name.find('.');
        if (!is_api_identifier(name.substr(0, dot))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        name.remove_prefix(dot + 1);
    }
}

// Free text as a name: a safe file name, and, where `plain`, holding no ".." at all.
bool is_free_text_name(std::string_view name, bool plain) {
    return is_safe_file_name(name) && (!plain || is_plain_component_name(name));
}

bool has_api_name_form(const TypeDescriptor& descriptor, std::string_view name, bool plain) {
    switch (descriptor.api_name_form) {
    case ApiNameForm::DeveloperName:
        return is_dotted_identifier(name);
    case ApiNameForm::FileName:
        return is_free_text_name(name, plain);
    case ApiNameForm::ObjectAndFileName: {
        const auto parts = split_at_first_dot(name);
        return parts && is_api_identifier(parts->first) && is_free_text_name(parts->second, plain);
    }
    case ApiNameForm::LayoutName:
        return is_safe_file_name(name);
    case ApiNameForm::ContainerMember:
        // Here `plain` depends on whether the descriptor's source layout has a fixed file name,
        // not on the caller's strictness.
        return is_valid_member_name(name, descriptor.source_layout.fixed_file_name.has_value());
    }
    // Reached only for a value outside the enumerators handled above.
    return false;
}

} // namespace

bool is_valid_component_api_name(const TypeDescriptor& descriptor, std::string_view name) {
    return has_api_name_form(descriptor, name, true);
}

// The looser form: free-text names may hold "..", unlike the strict check above.
bool is_retrievable_component_name(const TypeDescriptor& descriptor, std::string_view name) {
    return has_api_name_form(descriptor, name, false);
}

// "standard-Account" passes; "standard-" fails because the empty rest is no identifier.
bool is_standard_profile_name(std::string_view name) {
    constexpr std::string_view prefix = "standard-";
    return name.starts_with(prefix) && is_api_identifier(name.substr(prefix.size()));
}

bool is_standard_tab_name(std::string_view name) {
    return is_standard_profile_name(name);
}

bool text_contains_char(std::string_view text, char byte) {
    return text.find(byte) != std::string_view::npos;
}

bool check_safe_relative_path(std::string_view path, bool windows_rules) {
    // An absolute start or a drive prefix is refused before any segment is checked.
    if (path.empty() || path.front() == '/' || has_drive_letter_prefix(path)) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const auto segment = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // "a/" ends in an empty segment and "docs/../x" holds "..", so both fail here.
        if (!is_safe_segment(segment, windows_rules)) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

namespace {

// One pass over a package path: white space trimmed, trailing "/" dropped, "." segments dropped.
std::string package_directory_pass(std::string_view text) {
    // "./a/./b/" becomes "a/b". Segments are not trimmed one by one, so "./ a" leaves " a" for the
    // next pass.
    text = trim_white_space(text);
    while (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    std::string kept;
    bool first = true;
    while (true) {
        const std::size_t slash = text.find('/');
        const std::string_view segment = text.substr(0, slash);
        if (segment != ".") {
            if (!first) {
                kept += '/';
            }
            kept += segment;
            first = false;
        }
        if (slash == std::string_view::npos) {
            return kept;
        }
        text.remove_prefix(slash + 1);
    }
}

} // namespace

// After backslashes become slashes and white space is trimmed, the text must start with a dot and
// hold only dots and slashes, never "..". So ".", "./" and "./." pass, while "../" and an empty
// text fail.
bool names_top_folder(std::string_view written) {
    std::string text(written);
    std::ranges::replace(text, '\\', '/');
    const std::string_view trimmed = trim_white_space(text);
    return trimmed.starts_with('.') &&
           std::ranges::all_of(trimmed, [](char c) { return c == '.' || c == '/'; }) &&
           trimmed.find("..") == std::string_view::npos;
}

std::optional<std::string> normalize_package_directory(std::string_view written) {
    // The CLI's project reader takes "\" for the separator ("plugins\Extra"), as Windows does;
    // what is left passes the same rules as any other path.
    std::string normalized(written);
    std::ranges::replace(normalized, '\\', '/');
    std::string_view blank_check = trim_white_space(normalized);
    while (blank_check.ends_with('/')) {
        blank_check.remove_suffix(1);
    }
    // A blank directory answers an empty string, which is kept apart from the nullopt of a refused
    // one.
    if (blank_check.empty()) {
        return std::string();
    }
    // One pass can uncover what another must take away ("./ a" leaves " a"): the passes repeat
    // until the text stays, so a normalised path normalises to itself.
    while (true) {
        // A pass that changes the text only removes characters, so the loop ends. "./" leaves an
        // empty text for the strict check.
        std::string next = package_directory_pass(normalized);
        if (next == normalized) {
            break;
        }
        normalized = std::move(next);
    }
    if (!check_safe_relative_path_strict(normalized)) {
        return std::nullopt;
    }
    return normalized;
}

std::optional<std::pair<std::string_view, std::string_view>>
split_at_first_dot(std::string_view text) {
    // Splits at the first dot only: "a.b.c" gives "a" and "b.c", and ".x" gives an empty first
    // part.
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{text.substr(0, dot), text.substr(dot + 1)};
}

// "Layout::field:Name" gives the layout, the Field kind and "Name". A leading "::" and an empty
// name after the prefix are refused.
std::optional<LayoutElementName> split_layout_element_name(std::string_view row_name) {
    const auto separator = row_name.find("::");
    if (separator == std::string_view::npos || separator == 0) {
        return std::nullopt;
    }
    const auto layout = row_name.substr(0, separator);
    const auto rest = row_name.substr(separator + 2);
    constexpr std::string_view field_prefix = "field:";
    constexpr std::string_view related_prefix = "relatedList:";
    if (rest.starts_with(field_prefix) && rest.size() > field_prefix.size()) {
        return LayoutElementName{std::string(layout), LayoutElementKind::Field,
                                 std::string(rest.substr(field_prefix.size()))};
    }
    if (rest.starts_with(related_prefix) && rest.size() > related_prefix.size()) {
        return LayoutElementName{std::string(layout), LayoutElementKind::RelatedList,
                                 std::string(rest.substr(related_prefix.size()))};
    }
    return std::nullopt;
}

bool is_namespaced_custom_name(std::string_view object_name) {
    return matches_namespaced_custom_name(object_name);
}

bool is_standard_or_packaged_object_name(std::string_view object_name) {
    // Counts code points, or bytes when the text is not valid UTF-8. Names under three characters
    // count as standard.
    const auto characters = count_code_points(object_name).value_or(object_name.size());
    if (characters < 3 || is_namespaced_custom_name(object_name)) {
        return true;
    }
    // Otherwise only the custom suffixes mark a name as not standard: "Account" is standard,
    // "Rating__c" is not.
    return !(ends_with(object_name, "__c") || ends_with(object_name, "__mdt") ||
             ends_with(object_name, "__e"));
}

// Each dot-separated part loses one custom suffix, and any "__" that remains marks a prefix:
// "ns__Obj__c" keeps "ns__Obj" and counts, while "Obj__c.Field__c" does not.
bool has_namespace_prefix(std::string_view api_name) {
    std::size_t start = 0;
    while (true) {
        const auto dot = api_name.find('.', start);
        const auto part = api_name.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (contains_double_underscore(without_custom_suffix(part))) {
            return true;
        }
        if (dot == std::string_view::npos) {
            return false;
        }
        start = dot + 1;
    }
}

bool member_has_namespace_prefix(std::string_view member_name) {
    const auto parts = split_at_first_dot(member_name);
    // Only the part after the first dot is checked, so "ns__Obj__c.Field__c" answers false. A name
    // without a dot is checked whole.
    return has_namespace_prefix(parts ? parts->second : member_name);
}

bool contains_double_underscore(std::string_view text) {
    return text.find("__") != std::string_view::npos;
}

// Purely lexical: a relative path is joined to the current folder, and left relative if that
// folder cannot be read. Then "." is dropped and ".." removes the component before it, so
// "/a/b/../c/./d" gives "/a/c/d". Symbolic links are never followed.
std::filesystem::path normalize_absolute_path(const std::filesystem::path& path) {
    std::filesystem::path absolute = path;
    if (path.is_relative()) {
        std::error_code error;
        const auto current = std::filesystem::current_path(error);
        if (!error) {
            absolute = current / path;
        }
    }
    std::filesystem::path result = absolute.root_path();
    std::vector<std::filesystem::path> components;
    for (const auto& component : absolute.relative_path()) {
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            // A kept "..", possible only in a path left relative, is never popped, so "../../x"
            // keeps both.
            if (!components.empty() && components.back() != "..") {
                components.pop_back();
            } else if (!absolute.has_root_directory()) {
                // Only a path left relative (no current folder) can keep a leading "..".
                components.push_back(component);
            }
            // Under a root, a ".." with nothing left to remove is dropped: "/.." gives "/".
            continue;
        }
        components.push_back(component);
    }
    for (const auto& component : components) {
        result /= component;
    }
    return result;
}

// After the first dash, a prefix must start with a letter and reach "__" within its first fifteen
// characters, using only letters, digits and underscores. For "Account-ns__Layout" the "__" is
// found at position 2. A name without a dash takes the namespaced custom-name check instead.
bool is_namespaced_layout_name(std::string_view full_name) {
    const std::size_t dash = full_name.find('-');
    if (dash == std::string_view::npos) {
        return matches_namespaced_custom_name(full_name);
    }
    const std::string_view rest = full_name.substr(dash + 1);
    if (rest.empty() || !is_ascii_letter(rest.front())) {
        return false;
    }
    // The prefix is one letter and at most fourteen more characters before its "__".
    for (std::size_t length = 1; length <= 15 && length < rest.size(); ++length) {
        if (rest.substr(length).starts_with("__")) {
            return true;
        }
        if (!(is_ascii_alphanumeric(rest[length]) || rest[length] == '_')) {
            return false;
        }
    }
    return false;
}

// Both paths are normalised first, so the answer is lexical. Root "/p" and path "/p/a/b" give
// {"a", "b"}. A path outside the root yields "..", the root itself yields ".", and paths that
// share no root yield an empty relative path; all three answer nullopt.
std::optional<std::vector<std::string>> names_below(const std::filesystem::path& root,
                                                    const std::filesystem::path& path) {
    const std::filesystem::path relative =
        normalize_absolute_path(path).lexically_relative(normalize_absolute_path(root));
    std::vector<std::string> names;
    for (const auto& part : relative) {
        const std::string name = platform::path_text(part);
        if (name.empty() || name == "." || name == "..") {
            return std::nullopt;
        }
        names.push_back(name);
    }
    if (names.empty()) {
        return std::nullopt;
    }
    return names;
}

} // namespace wrenfold
