/*
 * Reads the profile and permission set files of a git source and turns container records into
 * permission keys. The keys come back either as a list in record order or as a sorted set without
 * repeats. Reading opens the endpoint as a source, lists its permission files, drops blank names
 * and reads the rest, keying each text by kind and API name.
 */
#include "assembly/repository_permissions.h"

#include "assembly/port_errors.h"
#include "assembly/repository_documents.h"
#include "domain/unicode_text.h"
#include "git/source_format_layout.h"

namespace wrenfold {

std::vector<PermissionComponentKey>
container_keys(std::span<const PermissionContainerEntry> records) {
    return collect_permission_keys_from_rows(records);
}

std::set<PermissionComponentKey>
container_key_set(std::span<const PermissionContainerEntry> records) {
    // The set drops repeated keys; the move iterators avoid copying each key out of the vector.
    std::vector<PermissionComponentKey> keys = collect_permission_keys_from_rows(records);
    return std::set<PermissionComponentKey>(std::make_move_iterator(keys.begin()),
                                            std::make_move_iterator(keys.end()));
}

AppResult<std::optional<PermissionDocumentTexts>>
read_repository_permission_documents(const WorkflowEndpoint& source,
                                     const std::shared_ptr<const git::GitRunner>& runner) {
    // An org source is no failure: it gives none, and callers leave their context as it was.
    if (!source.is_git()) {
        return std::nullopt;
    }
    const RepositoryEndpoint& endpoint = source.as_git();
    // Opening as the source side means a missing sfdx-project.json is an error, not an empty
    // result.
    auto opened =
        open_repository_endpoint(runner, endpoint.path, endpoint.branch, git::ProjectSide::Source);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    // An opened source is always a project.
    const RepositoryProject& project = **opened;
    auto files =
        git::list_repository_permission_files(project.source, project.directories.accepted);
    if (!files) {
        return std::unexpected(app_error_from_repository_error(files.error().text()));
    }
    std::vector<ContainerChoice> keys;
    keys.reserve(files->size());
    for (const ContainerChoice& file : *files) {
        // A file named by white space alone names no container.
        if (!is_blank(file.api_name)) {
            keys.push_back(file);
        }
    }
    auto texts =
        git::read_permission_container_file(project.source, project.directories.accepted, keys);
    if (!texts) {
        return std::unexpected(app_error_from_repository_error(texts.error().text()));
    }
    PermissionDocumentTexts documents;
    // Each text is stored under its file's kind and API name, the same key shape that
    // container_keys gives.
    for (auto& [file, text] : *texts) {
        documents.emplace(PermissionComponentKey(file.kind, file.api_name), std::move(text));
    }
    return documents;
}

} // namespace wrenfold
