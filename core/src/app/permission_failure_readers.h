// Readers of the texts a target org gives when it refuses a Profile or Permission Set: the
// permissions and references it named, which the deploy orchestration removes before it retries.
// Each scans the whole text for its phrase, so several failures joined in one text are all read.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "model/permission_types.h"

namespace wrenfold {

// The names X of every "Permission X depends on permission(s): ...", trimmed.
std::set<std::string> permission_depends_on_text(std::string_view text);

// The names of every "Unknown user permission: X": the run of ASCII letters, digits and "_".
std::set<std::string> unknown_user_permission_text(std::string_view text);

// Every "In field: K - no T named N found" by its reference kind K (exact wire name): the
// trimmed names N.
std::map<PermissionReferenceKind, std::set<std::string>>
parse_field_not_found_error(std::string_view text);

} // namespace wrenfold
