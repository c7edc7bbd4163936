/*
 * Pulls names out of org refusal texts by scanning for fixed phrases and taking the text between
 * them. Results go into sorted sets, so repeated names collapse and the order never depends on the
 * text. Each reader resumes its search just past the opening phrase of the last match, so a phrase
 * nested inside another match is still found. A phrase missing its closing part is skipped rather
 * than reported.
 */
#include "app/permission_failure_readers.h"

#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// ASCII letters, digits and underscore only, independent of locale, so a name stops at the first
// space, punctuation or non-ASCII byte.
bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

std::set<std::string> permission_depends_on_text(std::string_view text) {
    constexpr std::string_view opening = "Permission ";
    constexpr std::string_view closing = " depends on permission(s): ";
    std::set<std::string> names;
    for (std::size_t at = text.find(opening); at != std::string_view::npos;
         at = text.find(opening, at + opening.size())) {
        const std::size_t begin = at + opening.size();
        // The closing phrase is searched from `begin`, so it may lie past a later opening. For
        // example, "Permission A Permission B depends on permission(s): x" first yields "A
        // Permission B", then "B" from the second opening.
        const std::size_t end = text.find(closing, begin);
        if (end == std::string_view::npos) {
            continue;
        }
        const std::string_view name = trim_white_space(text.substr(begin, end - begin));
        if (!name.empty()) {
            names.emplace(name);
        }
    }
    return names;
}

std::set<std::string> unknown_user_permission_text(std::string_view text) {
    constexpr std::string_view opening = "Unknown user permission: ";
    std::set<std::string> names;
    for (std::size_t at = text.find(opening); at != std::string_view::npos;
         at = text.find(opening, at + opening.size())) {
        const std::size_t begin = at + opening.size();
        std::size_t end = begin;
        while (end < text.size() && is_name_character(text[end])) {
            ++end;
        }
        // A phrase followed directly by a non-name character, as in "Unknown user permission: .x",
        // yields no name.
        if (end > begin) {
            names.emplace(text.substr(begin, end - begin));
        }
    }
    return names;
}

std::map<PermissionReferenceKind, std::set<std::string>>
parse_field_not_found_error(std::string_view text) {
    constexpr std::string_view opening = "In field: ";
    constexpr std::string_view no = " - no ";
    constexpr std::string_view named = " named ";
    constexpr std::string_view found = " found";
    std::map<PermissionReferenceKind, std::set<std::string>> references;
    for (std::size_t at = text.find(opening); at != std::string_view::npos;
         at = text.find(opening, at + opening.size())) {
        const std::size_t kind_begin = at + opening.size();
        // Each later phrase is searched after the one before it, so " - no ", " named " and "
        // found" must appear in that order.
        const std::size_t no_at = text.find(no, kind_begin);
        if (no_at == std::string_view::npos) {
            continue;
        }
        const std::size_t named_at = text.find(named, no_at + no.size());
        if (named_at == std::string_view::npos) {
            continue;
        }
        const std::size_t name_begin = named_at + named.size();
        const std::size_t found_at = text.find(found, name_begin);
        if (found_at == std::string_view::npos) {
            continue;
        }
        // The kind text between the phrases must parse as a reference kind. An unrecognised kind
        // or a blank name drops this match, but the scan goes on.
        const auto kind =
            parse_permission_reference_kind(text.substr(kind_begin, no_at - kind_begin));
        const std::string_view name =
            trim_white_space(text.substr(name_begin, found_at - name_begin));
        if (kind && !name.empty()) {
            references[*kind].emplace(name);
        }
    }
    return references;
}

} // namespace wrenfold
