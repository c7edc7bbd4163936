// Creates the system's own key field "TarnwickExternalId__c" on Revenue Cloud objects of one org
// in one metadata deploy: a small Salesforce DX project with one field document per object and
// one profile document that lets the signed-in user's profile read and edit the new fields. The
// preparation gateway calls it in a fresh private workspace and hands it the deploy.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "model/cancel_check.h"

namespace wrenfold {

inline constexpr std::string_view kExternalIdFieldLabel = "Tarnwick External ID";

// (Metadata API type name, member name) pairs, ordered by type, then member.
using KeyFieldComponents = std::set<std::pair<std::string, std::string>>;

// Deploys the package folder `source_folder` of the project at `project_root` to the org. Nothing
// on success; otherwise the detail of why the fields were not created: the first component
// failure the org named, else the deploy's summary or failure text (possibly blank).
using KeyFieldPackageDeploy = std::function<std::expected<void, std::string>(
    const std::filesystem::path& source_folder, const std::filesystem::path& project_root,
    std::string_view alias, const KeyFieldComponents& components, const CancelCheck& cancel)>;

// Writes the project below `project_root` and deploys it; a failure is the user's text. An empty
// object list succeeds at once; without a profile nothing is written.
std::expected<void, std::string>
deploy_external_id_field(const KeyFieldPackageDeploy& deploy,
                         const std::filesystem::path& project_root, std::string_view alias,
                         std::span<const std::string> object_names,
                         const std::optional<std::string>& profile_name,
                         std::string_view api_version, const CancelCheck& cancel);

// The field document, the same bytes for every object.
std::string external_id_field_document();
// The profile document granting read and edit of the key field on each object, in byte order of
// "{object}.TarnwickExternalId__c", each once.
std::string external_id_profile_document(std::span<const std::string> object_names);

} // namespace wrenfold
