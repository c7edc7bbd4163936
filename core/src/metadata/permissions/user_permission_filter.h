// Lists and cuts the `userPermissions` blocks of Profile and PermissionSet documents by name, so
// a document travels to an org that does not report some of the user permissions it grants. The
// deploy's preparation of permission sets and profiles and their retries call it.
#pragma once

#include <cstddef>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold {

// One `userPermissions` child of the root. Offsets count from the first byte after the leading
// U+FEFF marks: `start` at the `<` of its start tag, `end` just after the `>` of its end tag.
struct UserPermissionBlock {
    std::string name; // its one `name` child, decoded and trimmed; never empty
    std::size_t start = 0;
    std::size_t end = 0;
};

struct UserPermissionFilterResult {
    std::string text;
    std::set<std::string> removed; // names whose blocks were cut
    std::size_t total_names = 0;   // distinct names of all blocks, before the cut
};

// The blocks of a text whose leading U+FEFF marks are already stepped over, in document order.
// Every failure is a text for the caller's own message.
std::expected<std::vector<UserPermissionBlock>, std::string>
read_user_permission_blocks(std::string_view text);

std::expected<std::set<std::string>, std::string> list_user_permission_names(std::string_view text);

// The text without every block whose name is in `names_to_cut` (exact comparison); every other
// byte, the leading U+FEFF marks included, stays.
std::expected<UserPermissionFilterResult, std::string>
filter_user_permissions(std::string_view text, const std::set<std::string>& names_to_cut);

} // namespace wrenfold
