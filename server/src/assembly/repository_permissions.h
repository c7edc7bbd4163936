// The permission containers of a git source as the field-level security services take them (every
// profile and permission set file, read once before the run) and the keys of container records.
// Used by the field-level security, single-package deploy and permission retrieval ports.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "app/app_service.h"
#include "git/git_runner.h"
#include "metadata/permissions/permission_container_merge.h"
#include "metadata/permissions/permission_models.h"
#include "model/workflow_endpoint.h"

namespace wrenfold {

// Each record's key (kind and API name), in record order, repeats kept.
std::vector<PermissionComponentKey>
container_keys(std::span<const PermissionContainerEntry> records);
// The same keys, each once, in key order.
std::set<PermissionComponentKey>
container_key_set(std::span<const PermissionContainerEntry> records);

// Every profile and permission set file of a git source (a repository without sfdx-project.json
// fails), each read from the first source root that holds it; none for an org source.
AppResult<std::optional<PermissionDocumentTexts>>
read_repository_permission_documents(const WorkflowEndpoint& source,
                                     const std::shared_ptr<const git::GitRunner>& runner);

// The run context of the field-level security services, as far as this step touches it.
template <class Context>
concept HoldsRepositoryContainers = requires(Context context, PermissionDocumentTexts documents) {
    context.repository_containers = std::optional<PermissionDocumentTexts>(std::move(documents));
};

// The context with the source repository's container files attached; an org source leaves it as
// it was. A failure drops the context.
template <HoldsRepositoryContainers Context>
AppResult<Context>
with_repository_permission_documents(Context context, const WorkflowEndpoint& source,
                                     const std::shared_ptr<const git::GitRunner>& runner) {
    auto documents = read_repository_permission_documents(source, runner);
    if (!documents) {
        return std::unexpected(std::move(documents.error()));
    }
    if (*documents) {
        context.repository_containers = std::move(*documents);
    }
    return context;
}

} // namespace wrenfold
