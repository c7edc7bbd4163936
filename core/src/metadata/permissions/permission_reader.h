// The strict reader of Profile and PermissionSet documents: the grants a document gives, by
// subject, refused with one message when the document is not the container's own or breaks the
// rules of its permission sections. Also the lenient scan for one top-level text (label,
// description, licence). Every permission merge reads its source and target with it first.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/permissions/permission_models.h"
#include "model/permission_types.h"

namespace wrenfold {

struct PermissionGrants {
    std::map<PermissionSubject, PermissionGrant> grants;
    // TAB subjects whose visibility word the document's kind does not know, with the word.
    std::map<PermissionSubject, std::string> unrecognized_tab_visibilities;

    friend bool operator==(const PermissionGrants&, const PermissionGrants&) = default;
};

// A document read for a merge.
struct PermissionDocument {
    PermissionComponentKey key;
    std::filesystem::path path; // empty when read from a text or created
    std::string text;
    std::map<PermissionSubject, PermissionGrant> grants;
    std::map<PermissionSubject, std::string> unrecognized_tab_visibilities;
};

// Whether the reader insists on a root element that is present and closed. The reader itself
// accepts a text that ends before or inside the root (an empty text grants nothing); a document
// whose grants are about to be copied must not, or a truncated file would read as "no access".
enum class PermissionRootRule : std::uint8_t { Optional, Required };

// The grants of `text` read as the document of `key`, or the first failure's text. A text that
// is not valid UTF-8 is refused ("permission metadata is not valid UTF-8: {}").
std::expected<PermissionGrants, std::string>
read_permission_document(std::string_view text, const PermissionComponentKey& key,
                         PermissionRootRule root = PermissionRootRule::Optional);

// `read_permission_document` wrapped with the key and a copy of the text (empty path).
std::expected<PermissionDocument, std::string>
parse_permission_document(const PermissionComponentKey& key, std::string_view text,
                          PermissionRootRule root = PermissionRootRule::Optional);

// The trimmed text of the first direct child of the root in the metadata namespace named
// `local_name`; none when there is none or the text cannot be read that far. Never fails.
std::optional<std::string> read_top_level_element_text(std::string_view text,
                                                       std::string_view local_name);

// The document's `license`, trimmed and cut to its first 2000 characters; none when absent or
// empty.
std::optional<std::string> read_permission_license(std::string_view text);

// The word a document of `kind` writes for a tab visibility: "Hidden", "DefaultOff",
// "DefaultOn" in a Profile, "None", "Available", "Visible" in a PermissionSet.
std::string_view tab_visibility_word(PermissionContainerKind kind, TabVisibilityLevel level);

} // namespace wrenfold
