// The permission containers of a comparison side as the transfer planner takes them (an org's
// from its PermissionSet query, a git repository's from its profile and permission set files),
// and the target catalogue through which the planner reads the licences the source files name
// and the licences the target org has. The permission transfer plan, field-level security and
// single-package deploy ports build these for one request.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_service.h"
#include "assembly/repository_documents.h"
#include "cli/command_gateway.h"
#include "deployment/permission_transfer/permission_target_catalog.h"
#include "git/git_runner.h"
#include "metadata/permissions/permission_models.h"
#include "model/cancel_check.h"
#include "model/container_choice.h"
#include "model/workflow_endpoint.h"

namespace wrenfold {

struct ContainerListing {
    std::vector<PermissionContainerEntry> containers;
    // The opened repository of a git side that is a source-format project; none for an org.
    std::optional<RepositoryProject> repository;
};

// An org side: its containers through the PermissionSet query (a blank alias or a git side where
// an org is needed is refused). A git side: one record per profile and permission set file, its
// project file's texts naming `project_side`; a target without sfdx-project.json lists nothing.
AppResult<ContainerListing>
list_endpoint_permission_containers(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                                    const std::shared_ptr<const git::GitRunner>& runner,
                                    const WorkflowEndpoint& side, git::ProjectSide project_side,
                                    const CancelCheck& cancel);

// One record per listed file, in listing order; a name that is only white space names no
// container and is passed over.
std::vector<PermissionContainerEntry>
build_container_records(const std::set<ContainerChoice>& files);

// The licence element of a container document, trimmed and at most 2000 characters.
std::optional<std::string> read_container_license(std::string_view text);

// The target catalogue of an org target. With a source repository it reads the licences named in
// the source's container files; without one it knows none.
class CliPermissionTargetCatalog final : public PermissionTargetCatalog {
public:
    CliPermissionTargetCatalog(std::string target_alias,
                               std::optional<RepositoryProject> source_repository,
                               std::shared_ptr<const CliGateway> gateway,
                               std::chrono::nanoseconds time_limit);

    // Files found under no source root and documents without a licence are left out; a file
    // that cannot be read fails the whole request. Never cancelled.
    std::expected<PermissionLicenses, PermissionCatalogFailure>
    read_container_licenses(std::span<const PermissionComponentKey> keys,
                            const CancelCheck& cancel) const override;

    std::expected<std::set<std::string>, PermissionCatalogFailure>
    list_license_names(const CancelCheck& cancel) const override;

private:
    std::string target_alias_;
    std::optional<RepositoryProject> source_repository_;
    std::shared_ptr<const CliGateway> gateway_;
    std::chrono::nanoseconds time_limit_;
};

} // namespace wrenfold
