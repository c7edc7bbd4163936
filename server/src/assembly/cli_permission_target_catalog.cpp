/*
 * Lists the permission containers of either comparison side and implements the target catalogue.
 * `list_endpoint_permission_containers` dispatches on the endpoint kind. A git side is listed from
 * the repository's profile and permission set files and keeps the opened project, and an org side
 * goes through the PermissionSet query after its alias is checked. The catalogue reads licences
 * from the source repository's container files and licence names from the target org. It turns
 * each failure into a `PermissionCatalogFailure` that carries a cancelled flag and the first
 * message of the app error.
 */
#include "assembly/cli_permission_target_catalog.h"

#include <utility>

#include <fmt/format.h>

#include "assembly/port_errors.h"
#include "deployment/permission_transfer/fls_catalog.h"
#include "deployment/permission_transfer/fls_planning.h"
#include "domain/unicode_text.h"
#include "git/source_format_layout.h"
#include "metadata/permissions/permission_reader.h"

namespace wrenfold {
namespace {

// The first message of an error the ports would show, or an empty text when it has none.
std::string first_message(const AppError& error) {
    // An error with no messages yields an empty text rather than failing.
    return error.messages.empty() ? std::string() : error.messages.front();
}

AppResult<ContainerListing>
list_repository_containers(const std::shared_ptr<const git::GitRunner>& runner,
                           const RepositoryEndpoint& endpoint, git::ProjectSide side) {
    // The listing is an expected optional: an error passes through, and an empty optional gives an
    // empty listing with no repository.
    auto listed = list_endpoint_permission_files(runner, endpoint, side);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    if (!*listed) {
        return ContainerListing{};
    }
    // The opened project is moved into the listing so the catalogue can later read licences from
    // the same files.
    return ContainerListing{build_container_records((*listed)->files),
                            std::move((*listed)->project)};
}

AppResult<ContainerListing> list_org_containers(const CliGateway& gateway,
                                                std::chrono::nanoseconds time_limit,
                                                const WorkflowEndpoint& side,
                                                const CancelCheck& cancel) {
    // A blank alias or a git side is refused here, before any CLI call is made.
    auto alias = require_org_alias(side);
    if (!alias) {
        return std::unexpected(std::move(alias.error()));
    }
    auto containers = list_permission_containers(gateway, time_limit, *alias, cancel);
    if (!containers) {
        // The CLI failure is wrapped as an adapter error with an empty second member, so it gets
        // the same conversion as other adapter failures.
        return std::unexpected(
            app_error_from_adapter_error(AdapterError{std::move(containers.error()), {}}));
    }
    // An org side has no repository to keep.
    return ContainerListing{std::move(*containers), std::nullopt};
}

} // namespace

AppResult<ContainerListing>
list_endpoint_permission_containers(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                                    const std::shared_ptr<const git::GitRunner>& runner,
                                    const WorkflowEndpoint& side, git::ProjectSide project_side,
                                    const CancelCheck& cancel) {
    if (side.is_git()) {
        return list_repository_containers(runner, side.as_git(), project_side);
    }
    return list_org_containers(gateway, time_limit, side, cancel);
}

std::vector<PermissionContainerEntry>
build_container_records(const std::set<ContainerChoice>& files) {
    std::vector<PermissionContainerEntry> records;
    // The reserve is an upper bound, because blank names are skipped and the result may be
    // shorter.
    records.reserve(files.size());
    for (const ContainerChoice& file : files) {
        // A file named by white space alone names no container; every later step keys
        // containers by a non-blank name.
        if (is_blank(file.api_name)) {
            continue;
        }
        // The kind and name are split into a record. For example, `ns__Sales` becomes id
        // `git:PermissionSet:ns__Sales` with prefix `ns`.
        records.push_back(split_container_names(file.kind, file.api_name));
    }
    return records;
}

std::optional<std::string> read_container_license(std::string_view text) {
    return read_permission_license(text);
}

CliPermissionTargetCatalog::CliPermissionTargetCatalog(
    std::string target_alias, std::optional<RepositoryProject> source_repository,
    std::shared_ptr<const CliGateway> gateway, std::chrono::nanoseconds time_limit)
    : target_alias_(std::move(target_alias)), source_repository_(std::move(source_repository)),
      gateway_(std::move(gateway)), time_limit_(time_limit) {}

std::expected<PermissionLicenses, PermissionCatalogFailure>
CliPermissionTargetCatalog::read_container_licenses(std::span<const PermissionComponentKey> keys,
                                                    const CancelCheck& /*cancel*/) const {
    PermissionLicenses licenses;
    // Without a source repository, the keys are ignored and an empty licence map is a success, not
    // a failure.
    if (!source_repository_) {
        return licenses;
    }
    std::vector<ContainerChoice> files;
    files.reserve(keys.size());
    for (const PermissionComponentKey& key : keys) {
        // Each key becomes a file choice of its kind and full name; duplicate keys are passed on
        // as they come.
        files.push_back(ContainerChoice{key.kind(), key.full_name()});
    }
    // Files are looked up under the source's accepted package directories, so only those roots are
    // searched.
    auto texts = git::read_permission_container_file(
        source_repository_->source, source_repository_->directories.accepted, files);
    if (!texts) {
        // A read failure is never marked cancelled, and it carries the first message of the
        // converted repository error.
        return std::unexpected(PermissionCatalogFailure{
            false, first_message(app_error_from_repository_error(texts.error().text()))});
    }
    // Documents without a licence add nothing, and `insert_or_assign` leaves one entry per key
    // when a file is named twice.
    for (auto& [file, text] : *texts) {
        if (auto license = read_container_license(text)) {
            licenses.insert_or_assign(PermissionComponentKey(file.kind, file.api_name),
                                      std::move(*license));
        }
    }
    return licenses;
}

std::expected<std::set<std::string>, PermissionCatalogFailure>
CliPermissionTargetCatalog::list_license_names(const CancelCheck& cancel) const {
    auto names = list_org_license_names(*gateway_, time_limit_, target_alias_, cancel);
    if (!names) {
        // A cancellation is reported with the flag set and an empty message, so no failure text
        // reaches the caller.
        if (names.error().cancelled()) {
            return std::unexpected(PermissionCatalogFailure{true, {}});
        }
        return std::unexpected(
            PermissionCatalogFailure{false, first_message(app_error_from_adapter_error(
                                                AdapterError{std::move(names.error()), {}}))});
    }
    return std::move(*names);
}

} // namespace wrenfold
