// Reads and trims the member references (`permissionSets`, `mutingPermissionSets`) of a
// PermissionSetGroup document. Dependency discovery and the group retry list members with it; the
// deploy's group preparation and retry cut the members the target lacks and show its note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace wrenfold {

enum class PermissionSetGroupMemberKind : std::uint8_t {
    PermissionSets = 0,
    MutingPermissionSets = 1,
};

// One member reference. Offsets count from the first byte after the leading U+FEFF marks:
// `start` at the `<` of its start tag, `end` just after the `>` of its end tag.
struct PermissionSetGroupMember {
    std::string name; // decoded and trimmed; never empty
    std::size_t start = 0;
    std::size_t end = 0;
    PermissionSetGroupMemberKind kind = PermissionSetGroupMemberKind::PermissionSets;
};

struct PermissionSetGroupFilterResult {
    std::string text;
    std::set<std::string> removed; // names whose references were cut
    std::size_t total_members = 0; // distinct names of both kinds, before the cut
};

struct PermissionSetGroupParseError {
    std::string group_name;
    std::string message;

    const std::string& text() const { return message; }
    friend bool operator==(const PermissionSetGroupParseError&,
                           const PermissionSetGroupParseError&) = default;
};

// The names of every member of both kinds. Strict: the root must be PermissionSetGroup in the
// Metadata API namespace, no document type declaration, and a closed document. `group_name` only
// labels the failure.
std::expected<std::set<std::string>, PermissionSetGroupParseError>
list_permission_set_group_members(std::string_view group_name, std::string_view text);

// The text without every member reference whose name is not in `names_to_keep`, leaving muting
// references unless `include_muting` and namespaced names unless `include_namespaced`. Lenient:
// any root, a skipped document type declaration and a truncated text are read as they come.
std::expected<PermissionSetGroupFilterResult, std::string>
remove_permission_set_group_members(std::string_view text,
                                    const std::set<std::string>& names_to_keep, bool include_muting,
                                    bool include_namespaced);

// "Kept {} of {} permission sets in this group; {} left out: {}.", none when nothing was removed.
std::optional<std::string>
permission_set_group_member_note(const PermissionSetGroupFilterResult& result);

} // namespace wrenfold
