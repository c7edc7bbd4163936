// Lists and cuts the component references of Profile and PermissionSet documents, reads a
// Profile's `custom` flag, and lowers a ContextDefinition's release version to the target's. The
// deploy's preparation phases and retries cut with it so a document travels to an org that lacks
// some of what it names; the comparison reads the flag through `scan_profile_document`.
#pragma once

#include "metadata/permission_types.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace wrenfold {

// The `custom` flag of a Profile document: true or false as the root's last `custom` child that
// holds either word says (in any ASCII letter case), none when no such child exists.
std::expected<std::optional<bool>, std::string> scan_profile_document(std::string_view text);

// Appends what one reference stands for; `name` is the text between `&` and `;`. Only the five
// predefined entities and character references of Unicode scalar values other than 0 are known:
// anything else fails ("unknown entity: {}" for a name), so no declared entity is ever expanded.
std::expected<void, std::string> decode_entity_reference(std::string_view name, std::string& out);

} // namespace wrenfold
