/*
 * Checks a two-sided permission retrieve request, prepares one workspace, writes a package.xml
 * into each side's project, then retrieves both sides through the sf CLI at once.
 * retrieve_permission_containers fixes the order: request checks, cancellation, workspace, API
 * version, both manifests, project roots, then run_both_sides over one retrieve_permission_side
 * call per side. Each side judges the CLI answer and then collects its container files. Once the
 * workspace exists, every failure goes through fail_with_workspace_cleanup, so a failed call
 * removes the workspace and reports a failed removal beside the error. Each side writes only its
 * own result slot, and the result is put together after both have finished.
 */
#include "metadata/permissions/permission_retrieve.h"

#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "abort.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/permissions/permission_retrieve_manifest.h"
#include "metadata/retrieval/side_runs.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using Keys = std::set<PermissionComponentKey>;

// Used only before a workspace exists, so there is nothing to remove and cleanup_errors stays
// empty.
std::unexpected<RetrieveFailure> refuse_retrieve(RetrieveError error) {
    return std::unexpected(RetrieveFailure{std::move(error), {}});
}

// Removes the workspace after a failure; the removal's own failure travels beside the error.
std::unexpected<RetrieveFailure> fail_with_workspace_cleanup(RetrieveError error,
                                                             Workspace& workspace) {
    // The original error stays the reported one; a failed removal is appended to cleanup_errors
    // rather than replacing it, so the caller sees both.
    RetrieveFailure failure{std::move(error), {}};
    if (auto removed = remove_workspace(workspace); !removed) {
        failure.cleanup_errors.push_back(std::move(removed.error()));
    }
    return std::unexpected(std::move(failure));
}

// Only a JSON integer that fits 64 signed bits counts: 0.0, "0" and 2^63 are no status.
std::optional<std::int64_t> permission_retrieve_status(const CliEnvelope& envelope) {
    if (!envelope.is_object()) {
        return std::nullopt;
    }
    const auto found = envelope.find("status");
    if (found == envelope.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    // is_number_integer also accepts unsigned values above the int64 range, so they are screened
    // here: 9223372036854775808 (2^63) exceeds 9223372036854775807 and yields no status, while
    // -9223372036854775808 still fits and is returned.
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

// Names that differ only in letter case are one file on a case-insensitive file system.
std::optional<RetrieveError> check_duplicate_container_identities(const Keys& keys,
                                                                  std::string_view side) {
    // Identity is the pair of container kind and fully lower-cased name, so a Profile and a
    // PermissionSet may share a name, but "Admin" and "admin" of one kind may not; the first
    // repeat found in set order ends the check.
    std::set<std::pair<PermissionContainerKind, std::string>> seen;
    for (const PermissionComponentKey& key : keys) {
        if (!seen.emplace(key.kind(), to_lower_full(key.full_name())).second) {
            return RetrieveInvalidRequest{"Duplicate " + std::string(side) +
                                          " permission metadata component identity"};
        }
    }
    return std::nullopt;
}

// Refusals come in a fixed order: blank source alias, blank target alias, no keys on either side,
// any invalid name on either side, source duplicates, then target duplicates; only the first hit
// is returned.
std::optional<RetrieveError> check_request(std::string_view source_alias,
                                           std::string_view target_alias, const Keys& source_keys,
                                           const Keys& target_keys) {
    if (is_blank(source_alias)) {
        return RetrieveInvalidRequest{"Source alias must not be blank"};
    }
    if (is_blank(target_alias)) {
        return RetrieveInvalidRequest{"Target alias must not be blank"};
    }
    if (source_keys.empty() && target_keys.empty()) {
        return RetrieveInvalidRequest{
            "At least one source or target permission component must be selected"};
    }
    // All names of both sides are validated before any duplicate check, so an invalid target name
    // is reported even when the source set also holds a duplicate.
    for (const Keys* keys : {&source_keys, &target_keys}) {
        for (const PermissionComponentKey& key : *keys) {
            if (!is_valid_container_full_name(key.full_name())) {
                return RetrieveInvalidRequest{std::string(kInvalidContainerNameText)};
            }
        }
    }
    if (auto duplicate = check_duplicate_container_identities(source_keys, "source")) {
        return duplicate;
    }
    return check_duplicate_container_identities(target_keys, "target");
}

// The same path feeds both the manifest writer and the --manifest argument, so the CLI reads
// exactly the file that was written.
fs::path permission_manifest_path_of(const fs::path& project) {
    return normalize_absolute_path(project / "manifest" / "package.xml");
}

} // namespace

bool is_valid_container_full_name(std::string_view name) {
    // The ".." test is a substring search, so "a..b" is refused as well as ".." itself.
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) {
        return false;
    }
    // Walks by decoded UTF-8 characters; an ill-formed sequence ends the walk with false, and each
    // valid character advances by its own byte length.
    for (std::size_t at = 0; at < name.size();) {
        const DecodedChar decoded = decode_utf8_at(name, at);
        if (!decoded.valid || is_control_character(decoded.code_point)) {
            return false; // NUL included
        }
        // Only ASCII code points are compared with the forbidden punctuation, so no byte of a
        // multi-byte character can match it by accident.
        if (decoded.code_point < 0x80 &&
            std::string_view("/\\:<>\"|?*").find(static_cast<char>(decoded.code_point)) !=
                std::string_view::npos) {
            return false;
        }
        at += decoded.length;
    }
    return true;
}

std::expected<ContainerFilePaths, RetrieveError>
retrieve_permission_side(const CliGateway& gateway, std::string_view alias, const fs::path& project,
                         const Keys& keys, const std::optional<ProjectRoot>& root,
                         std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                         const DirectoryListingFunction& list_directory, bool source_side) {
    // A side without keys returns an empty map before touching the root, the CLI or the disk; the
    // caller relies on this to fill that side's slot.
    if (keys.empty()) {
        return ContainerFilePaths{};
    }
    check_invariant(root.has_value(),
                    "a permission retrieve side with keys needs its project root");
    // The first key in set order stands for the whole side in both root checks.
    const PermissionComponentKey& anchor = *keys.begin();
    if (auto ok = check_project_root(*root, alias, anchor); !ok) {
        return std::unexpected(std::move(ok.error()));
    }

    // Built from the same normalized path the manifest was written to, as UTF-8 text for the
    // argument list.
    const std::string manifest =
        to_utf8_lossy(platform::path_text(permission_manifest_path_of(project)));
    const std::string arguments[] = {"project",          "retrieve", "start",
                                     "--manifest",       manifest,   "--target-org",
                                     std::string(alias), "--json"};
    // A failure the gateway itself reports is mapped through retrieve_error_of_cli_failure;
    // otherwise the output is judged below.
    auto answer = gateway.run_sf_command(arguments, project, timeout, cancel);
    if (!answer) {
        return std::unexpected(retrieve_error_of_cli_failure(alias, answer.error()));
    }
    // Only the status, the exit code and the time-out decide; what landed is judged on disk.
    const CliOutput& output = *answer;
    const std::optional<std::int64_t> status = permission_retrieve_status(output.envelope);
    // A missing status is an invalid response only when everything else claims success. For
    // example, {"status": "0"} with exit 0 lands here, but the same text with exit 2 falls to the
    // next check and becomes a failed retrieve with no status.
    if (!status && output.exit_code == 0 && !output.timed_out) {
        return std::unexpected(RetrieveError(
            RetrieveInvalidResponse{std::string(alias), "top-level integer status is missing"}));
    }
    // Success needs all four: a status, a status of 0, exit code 0 and no time-out. stdout and
    // stderr are kept in the error.
    if (!status || *status != 0 || output.exit_code != 0 || output.timed_out) {
        return std::unexpected(RetrieveError(
            RetrieveFailed{std::string(alias), output.exit_code, status, output.timed_out,
                           output.stdout_text, output.stderr_text, std::nullopt}));
    }
    // A zero status can still carry a job the org ended without success; org_retrieve_failure
    // reports it, naming the side through source_side.
    if (auto failed = org_retrieve_failure(output.envelope, alias, source_side)) {
        return std::unexpected(std::move(*failed));
    }

    // The root check is repeated because the CLI ran in the project in between; files are
    // collected only once it passes again.
    if (auto ok = check_project_root(*root, alias, anchor); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return collect_retrieved_container_files(alias, project, keys, *root, list_directory);
}

std::expected<RetrievedPermissionContainers, RetrieveFailure> retrieve_permission_containers(
    const PermissionRetrievalSettings& settings, std::string_view source_alias,
    std::string_view target_alias, const Keys& source_keys, const Keys& target_keys,
    const std::set<PermissionSubject>& subjects, const CancelCheck& cancel) {
    // Request checks run before the cancellation check and before any workspace, so a bad request
    // never creates files or starts processes.
    if (auto refused = check_request(source_alias, target_alias, source_keys, target_keys)) {
        return refuse_retrieve(std::move(*refused));
    }
    if (cancel.is_cancelled()) {
        return refuse_retrieve(RetrieveCancelled{});
    }
    // prepare_workspace is given the API version too, but the numeric check comes after it, so
    // that refusal goes through workspace removal.
    auto prepared = prepare_workspace(settings.workspace, settings.api_version);
    if (!prepared) {
        return refuse_retrieve(RetrieveWorkspacePreparation{std::move(prepared.error())});
    }
    // From here, each return either hands this pointer to the caller or removes the workspace.
    std::shared_ptr<Workspace> workspace = std::move(*prepared);
    if (!is_numeric_api_version(settings.api_version)) {
        return fail_with_workspace_cleanup(
            RetrieveWorkspacePreparation{WorkspaceError(WorkspaceInvalidApiVersion{})}, *workspace);
    }

    // Both manifests, also for a side without keys (it then names only the subjects' types).
    for (const auto& [project, keys] : {std::pair{&workspace->source_project(), &source_keys},
                                        std::pair{&workspace->target_project(), &target_keys}}) {
        // The set is copied in its own order, so the manifest gets sorted, unique names. An empty
        // set still yields a manifest that names only the subjects.
        const std::vector<PermissionComponentKey> listed(keys->begin(), keys->end());
        auto written = write_permission_manifest(
            settings.api_version, permission_manifest_path_of(*project), listed, subjects);
        if (!written) {
            return fail_with_workspace_cleanup(
                RetrieveWorkspacePreparation{
                    WorkspaceError(WorkspaceIo{written.error().message, written.error().os_error})},
                *workspace);
        }
    }

    // A root is captured only for a side with keys; retrieve_permission_side requires one exactly
    // then and does not read it otherwise.
    std::optional<ProjectRoot> source_root;
    std::optional<ProjectRoot> target_root;
    for (const auto& [root, alias, project, keys] :
         {std::tuple{&source_root, source_alias, &workspace->source_project(), &source_keys},
          std::tuple{&target_root, target_alias, &workspace->target_project(), &target_keys}}) {
        if (keys->empty()) {
            continue;
        }
        auto captured = capture_project_root(alias, *project, *keys);
        if (!captured) {
            return fail_with_workspace_cleanup(std::move(captured.error()), *workspace);
        }
        *root = std::move(*captured);
    }

    // Each side stores its files in its own slot; the joins in `run_both_sides` make them
    // visible here, and a failure recorded by either side voids both.
    std::mutex source_lock;
    std::mutex target_lock;
    std::optional<ContainerFilePaths> source_files;
    std::optional<ContainerFilePaths> target_files;
    // Builds one side's work item. The inner lambda captures settings, project, keys, root, the
    // lock and the slot by reference, which stay valid because the joins in run_both_sides finish
    // before this function goes on. It captures alias and source_side by value.
    const auto side = [&](std::string_view alias, const fs::path& project, const Keys& keys,
                          const std::optional<ProjectRoot>& root, std::mutex& lock,
                          std::optional<ContainerFilePaths>& slot, bool source_side) {
        return SideWork{
            std::string(alias),
            [&, alias,
             source_side](const CancelCheck& side_cancel) -> std::optional<RetrieveError> {
                auto files = retrieve_permission_side(settings.gateway, alias, project, keys, root,
                                                      settings.retrieve_timeout, side_cancel,
                                                      *settings.list_directory, source_side);
                // A failed side leaves its slot empty and returns its error; run_both_sides
                // decides which error comes back.
                if (!files) {
                    return std::move(files.error());
                }
                std::lock_guard guard(lock);
                slot = std::move(*files);
                return std::nullopt;
            }};
    };
    // The last argument is the detail text reported when a worker throws instead of returning.
    const std::optional<RetrieveError> failed =
        run_both_sides(side(source_alias, workspace->source_project(), source_keys, source_root,
                            source_lock, source_files, true),
                       side(target_alias, workspace->target_project(), target_keys, target_root,
                            target_lock, target_files, false),
                       cancel, "permission metadata retrieve worker panicked");
    if (failed) {
        return fail_with_workspace_cleanup(*failed, *workspace);
    }
    // Holds because a side without keys still runs its work item and stores the empty map that
    // retrieve_permission_side returns at once.
    check_invariant(source_files.has_value() && target_files.has_value(),
                    "both permission retrieve sides must store a result when neither failed");
    return RetrievedPermissionContainers{std::move(workspace), std::move(*source_files),
                                         std::move(*target_files)};
}

} // namespace wrenfold
