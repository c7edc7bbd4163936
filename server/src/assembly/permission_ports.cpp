#include "assembly/permission_ports.h"

#include "assembly/port_errors.h"
#include "cli/permission_retrieval_settings.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/permissions/permission_container_merge.h"
#include "metadata/permissions/permission_retrieve.h"
#include "platform/file_contents.h"

namespace wrenfold {
namespace {

constexpr std::string_view kInvalidContainerName = "Invalid permission metadata full name";

// A container named by the client becomes a key only with a name that is not blank.
AppResult<PermissionComponentKey> key_of(const ContainerChoice& container) {
    if (is_blank(container.api_name)) {
        return std::unexpected(
            make_app_error(ErrorKind::Validation, std::string(kInvalidContainerName)));
    }
    return PermissionComponentKey(container.kind, container.api_name);
}

AppResult<PermissionDocumentTexts> keyed_texts(const PermissionDocuments& documents) {
    PermissionDocumentTexts texts;
    for (const auto& [container, text] : documents) {
        auto key = key_of(container);
        if (!key) {
            return std::unexpected(std::move(key.error()));
        }
        texts.emplace(std::move(*key), text);
    }
    return texts;
}

} // namespace

PermissionRetrievalPort make_permission_retrieval_port(std::shared_ptr<const CliGateway> gateway,
                                                       std::string workspace_root) {
    return [gateway = std::move(gateway), workspace_root = std::move(workspace_root)](
               const WorkflowEndpoint& side, const PermissionContainers& containers,
               const std::set<PermissionSubject>& subjects,
               const CancelCheck& cancel) -> AppResult<PermissionDocuments> {
        if (!side.is_org()) {
            // STAND-IN: reading a repository side's container files belongs to the git
            // repository reading, which is not built yet; until then a git side is refused
            // without touching the repository.
            return std::unexpected(make_app_error(
                ErrorKind::Operation, "Git repositories are not available in this configuration."));
        }
        auto alias = require_org_alias(side);
        if (!alias) {
            return std::unexpected(std::move(alias.error()));
        }
        std::set<PermissionComponentKey> keys;
        for (const ContainerChoice& container : containers) {
            auto key = key_of(container);
            if (!key) {
                return std::unexpected(std::move(key.error()));
            }
            keys.insert(std::move(*key));
        }
        if (keys.empty()) {
            return PermissionDocuments{};
        }
        const std::filesystem::path anchor = normalize_absolute_path(workspace_root);
        auto workspace = build_workspace_settings(anchor, anchor / "tarnwick");
        if (!workspace) {
            return std::unexpected(make_app_error(ErrorKind::Operation, workspace.error().text()));
        }
        const PermissionRetrievalSettings settings =
            new_permission_retrieval_settings(*gateway, std::move(*workspace));
        auto retrieved =
            retrieve_permission_containers(settings, *alias, *alias, keys, {}, subjects, cancel);
        if (!retrieved) {
            return std::unexpected(app_error_from_retrieve_failure(
                retrieved.error().error, retrieved.error().cleanup_errors));
        }
        // The workspace goes with the last reference, when this call returns.
        PermissionDocuments documents;
        for (const auto& [key, path] : retrieved->source_files) {
            auto text = platform::read_regular_file_no_follow(path);
            if (!text) {
                return std::unexpected(
                    make_app_error(ErrorKind::Operation, text.error().message()));
            }
            documents.emplace(ContainerChoice{key.kind(), key.full_name()}, std::move(*text));
        }
        return documents;
    };
}

PermissionMergePort make_permission_merge_port() {
    return [](const PermissionMergeRequest& request) -> AppResult<PermissionDocuments> {
        auto source = keyed_texts(request.source);
        if (!source) {
            return std::unexpected(std::move(source.error()));
        }
        auto target = keyed_texts(request.target);
        if (!target) {
            return std::unexpected(std::move(target.error()));
        }
        auto merged = merge_permission_documents(*source, *target, request.selection, request.mode);
        if (!merged) {
            return std::unexpected(app_error_from_adapter_error(
                AdapterError{.value = AdapterError::MessageFailure{std::move(merged.error())},
                             .cleanup_error = std::nullopt}));
        }
        PermissionDocuments documents;
        for (auto& [key, text] : *merged) {
            documents.emplace(ContainerChoice{key.kind(), key.full_name()}, std::move(text));
        }
        return documents;
    };
}

} // namespace wrenfold
