#include "assembly/permission_ports.h"

#include "domain/unicode_text.h"
#include "metadata/permissions/permission_container_merge.h"
#include "metadata/permissions/permission_retrieve.h"

namespace wrenfold {
namespace {

// A container named by the client becomes a key only with a name that is not blank.
std::optional<PermissionComponentKey> container_key_of(const ContainerChoice& container) {
    if (is_blank(container.api_name)) {
        return std::nullopt;
    }
    return PermissionComponentKey(container.kind, container.api_name);
}

std::expected<PermissionDocumentTexts, std::string> keyed_texts(const PermissionDocuments& texts) {
    PermissionDocumentTexts keyed;
    for (const auto& [container, text] : texts) {
        auto key = container_key_of(container);
        if (!key) {
            return std::unexpected(std::string(kInvalidContainerNameText));
        }
        keyed.emplace(std::move(*key), text);
    }
    return keyed;
}

ContainerChoice choice_of(const PermissionComponentKey& key) {
    return ContainerChoice{key.kind(), key.full_name()};
}

} // namespace

std::expected<RetrievedContainerFiles, RetrieveFailure>
retrieve_org_permission_containers(const PermissionRetrievalSettings& settings,
                                   std::string_view alias, const PermissionContainers& containers,
                                   const std::set<PermissionSubject>& subjects,
                                   const CancelCheck& cancel) {
    std::set<PermissionComponentKey> keys;
    for (const ContainerChoice& container : containers) {
        auto key = container_key_of(container);
        if (!key) {
            return std::unexpected(RetrieveFailure{
                RetrieveInvalidRequest{std::string(kInvalidContainerNameText)}, {}});
        }
        keys.insert(std::move(*key));
    }
    auto retrieved =
        retrieve_permission_containers(settings, alias, alias, keys, {}, subjects, cancel);
    if (!retrieved) {
        return std::unexpected(std::move(retrieved.error()));
    }
    RetrievedContainerFiles files;
    files.workspace = std::move(retrieved->workspace);
    for (auto& [key, path] : retrieved->source_files) {
        files.files.emplace(choice_of(key), std::move(path));
    }
    return files;
}

std::expected<PermissionDocuments, std::string>
merge_requested_permission_documents(const PermissionMergeRequest& request) {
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
        return std::unexpected(std::move(merged.error()));
    }
    PermissionDocuments documents;
    for (auto& [key, text] : *merged) {
        documents.emplace(choice_of(key), std::move(text));
    }
    return documents;
}

} // namespace wrenfold
