// The permission documents that travel with a deployment and the small rules shared by everything
// that writes them into a temporary project: which container names may be written, the component
// key a container deploys as, and the texts of their failures. The single-package deploy writes
// its permission documents with these; the permission batch deploys of the field-level security
// transfer use them too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/container_choice.h"
#include "model/permission_types.h"
#include "platform/os_error.h"

namespace wrenfold {

// One planned grant of a permission document.
struct PlannedPermissionChange {
    PermissionSubject subject;
    PermissionGrant grant;

    friend bool operator==(const PlannedPermissionChange&,
                           const PlannedPermissionChange&) = default;
};

// One profile or permission set document for a package, as the field-level security planner
// makes it: the container, a second text (its label) that the outcomes carry unchanged, the
// document text and the changes it carries, in document order.
struct PackagedPermissionDocument {
    ContainerChoice container;
    std::string label;
    std::string text;
    std::vector<PlannedPermissionChange> changes;

    friend bool operator==(const PackagedPermissionDocument&,
                           const PackagedPermissionDocument&) = default;
};

// The failure words of the permission container checks: a name, path, layout or identity check
// refused, or a folder or file could not be made.
inline constexpr std::string_view kIllegalArgument = "IllegalArgumentException";
inline constexpr std::string_view kIoException = "IOException";

// None when the name may be written as a container file; otherwise "IllegalArgumentException": a
// blank or padded name, "." or "..", a control character or one of / \ < > : " | ? *, or a
// namespaced name (never deployed by this system).
std::optional<std::string> check_permission_container_name(std::string_view name);

// ("Profile" or "PermissionSet", the container name): how the container deploys.
std::pair<std::string, std::string> permission_key_to_component_key(const ContainerChoice& key);
std::pair<std::string, std::string>
permission_key_to_component_key(const PackagedPermissionDocument& document);

// "{label} {detail}", with "Unexpected failure" for a blank detail, cut to 2000 characters.
std::string permission_failure_message(std::string_view label, std::string_view detail);

// "Permission destination has no parent".
std::string permission_destination_parent_error();
// "Permission container destination already exists in the package workspace" when the error
// says the file exists; otherwise the error's display text.
std::string permission_destination_error_text(const platform::OsError& error);
// The display text of an operating-system error: the system's message and, for a system error,
// its code ("File exists (os error 17)").
std::string io_error_text(const platform::OsError& error);

} // namespace wrenfold
