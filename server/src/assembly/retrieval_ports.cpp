/*
 * Adapters behind the application's metadata ports. They prepare a comparison workspace and
 * retrieve a side from an org into a new or earlier workspace. They fetch Layout or CustomField
 * documents from a git side or an org, read a local package folder's documents by type, and query
 * an org's dependencies. Each make_*_port uses std::bind_front to bind a context struct (progress
 * reporter, CLI gateway, git runner, workspace root) to one adapter, so a caller passes only the
 * request and the cancel check. Workspace, retrieval, reader and REST failures are turned into
 * AppError values, most of them of kind Operation.
 */
#include "assembly/retrieval_ports.h"

#include <functional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/custom_field_document.h"
#include "assembly/port_errors.h"
#include "assembly/repository_documents.h"
#include "dependency/org_dependency_discovery.h"
#include "domain/name_checks.h"
#include "metadata/apex_reader.h"
#include "metadata/bundle_reader.h"
#include "metadata/field_reader.h"
#include "metadata/flow_reader.h"
#include "metadata/layout_reader.h"
#include "metadata/object_reader.h"
#include "metadata/project_documents.h"
#include "metadata/retrieval/retrieve.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// Wraps text already formatted from a lower layer's error as an Operation failure.
std::unexpected<AppError> operation_failure(std::string text) {
    return std::unexpected(make_app_error(ErrorKind::Operation, std::move(text)));
}

// Combines the workspace settings of `workspace_root` with the request's API version, the fixed
// kRetrievalTimeLimit (600 s) and the gateway. A failure of the workspace settings is passed on as
// it is.
AppResult<RetrieveSettings> retrieve_settings(const std::string& workspace_root,
                                              std::string api_version,
                                              const std::shared_ptr<const CliGateway>& gateway) {
    auto workspace = app_workspace_settings_for(workspace_root);
    if (!workspace) {
        return std::unexpected(std::move(workspace.error()));
    }
    return RetrieveSettings{std::move(*workspace), std::move(api_version), kRetrievalTimeLimit,
                            gateway};
}

// For CustomField the names are fields ("{object}.{field}"): the selection holds their objects,
// which the retrieval asks for as objects the org has (the org that lacks one just returns
// nothing for it). Every other type asks for its names as they are.
std::expected<std::pair<ComponentSelection, std::set<std::string>>, AppError>
object_retrieval_scope(MetadataType type, const std::set<std::string>& names) {
    // For other types the selection is the names as given, and the object set is empty.
    if (type != MetadataType::CustomField) {
        return std::pair{ComponentSelection{{type, names}}, std::set<std::string>{}};
    }
    std::set<std::string> objects;
    for (const std::string& name : names) {
        // Splits at the first dot, e.g. "Account.Region__c" into "Account" and "Region__c".
        // "Account" has no dot and fails. Per the tests, "../x.y" and "Account.a/b" fail the
        // identifier check.
        const auto parts = split_at_first_dot(name);
        if (!parts || !is_api_identifier(parts->first) || !is_api_identifier(parts->second)) {
            // The first bad name ends the call with this text, before any workspace is made or any
            // CLI call runs.
            return std::unexpected(make_app_error(
                ErrorKind::Operation, fmt::format("Invalid Salesforce object API name: {}", name)));
        }
        // The set removes repeats: "Account.Region__c" and "Account.Gone__c" ask for "Account"
        // once.
        objects.emplace(parts->first);
    }
    // The objects go both into the selection and into the second member, which the caller passes
    // in the position where the retrieval takes its object filter.
    return std::pair{ComponentSelection{{type, objects}}, objects};
}

AppResult<ComponentTexts> retrieve_from_org(MetadataType type, const std::string& alias,
                                            const ObjectRetrievalRequest& request,
                                            const ProgressReporter& progress,
                                            const std::shared_ptr<const CliGateway>& gateway,
                                            const std::string& workspace_root,
                                            const CancelCheck& cancel) {
    // No names gives no texts, without a workspace, a CLI call or a progress report.
    if (request.names.empty()) {
        return ComponentTexts{};
    }
    // Settings and scope are both checked before progress is reported, so a bad name fails without
    // reporting retrievingMetadata.
    auto settings = retrieve_settings(workspace_root, request.api_version, gateway);
    if (!settings) {
        return std::unexpected(std::move(settings.error()));
    }
    auto scope = object_retrieval_scope(type, request.names);
    if (!scope) {
        return std::unexpected(std::move(scope.error()));
    }
    report_progress(progress, ProgressStage::RetrievingMetadata);
    // The one alias is passed as both source and target username, and the side is Target, so the
    // documents are read from the target project below.
    auto retrieved = retrieve_into_new_workspace(*settings, alias, alias, scope->first,
                                                 scope->second, RetrieveSide::Target, cancel);
    if (!retrieved) {
        return std::unexpected(app_error_from_retrieve_failure(retrieved.error()));
    }
    // Only the requested names are read. A name the org did not return is simply absent from
    // `texts`, so "Case-Missing" yields nothing rather than an error.
    ComponentTexts texts = read_project_component_documents(retrieved->workspace->target_project(),
                                                            request.names, type);
    // The documents are read, but a workspace left behind is this call's failure.
    if (auto removed = retrieved->workspace->remove(); !removed) {
        return operation_failure(format_workspace_error(removed.error()));
    }
    return texts;
}

// The failure of a document reader. A document of a project copied from a repository is named
// by its path there: the copy's folder is a temporary one the user never sees.
std::unexpected<AppError>
document_read_failure(FieldReadError error, const std::filesystem::path& package_folder,
                      const std::map<std::string, std::string>& repository_paths) {
    // Only Invalid errors have their path rewritten. Every other kind keeps the path the reader
    // gave.
    if (error.kind == FieldReadError::Kind::Invalid) {
        // The error path's parts below the package folder are joined with "/" to match the map's
        // keys. For example, "flows/Broken.flow-meta.xml" maps to
        // "app/main/default/flows/Broken.flow-meta.xml". A path outside the folder, or one not in
        // the map, stays as it was.
        if (const auto names = names_below(package_folder, error.path)) {
            const auto found = repository_paths.find(fmt::format("{}", fmt::join(*names, "/")));
            if (found != repository_paths.end()) {
                error.path = platform::path_from_text(found->second);
            }
        }
    }
    return operation_failure(format_field_read_error(error));
}

} // namespace

// Uses the fixed kWorkspaceApiVersion rather than a request's version. The workspace is handed
// back as a shared pointer.
AppResult<std::shared_ptr<Workspace>>
prepare_comparison_workspace(const std::string& workspace_root) {
    auto settings = app_workspace_settings_for(workspace_root);
    if (!settings) {
        return std::unexpected(std::move(settings.error()));
    }
    auto workspace = prepare_workspace(*settings, kWorkspaceApiVersion);
    if (!workspace) {
        return operation_failure(format_workspace_error(workspace.error()));
    }
    return std::move(*workspace);
}

AppResult<RetrievedWorkspace> retrieve_comparison_side(const OrgRetrievalContext& context,
                                                       const ManifestRetrievalRequest& request,
                                                       const CancelCheck& cancel) {
    auto settings = retrieve_settings(context.workspace_root, request.api_version, context.gateway);
    if (!settings) {
        return std::unexpected(std::move(settings.error()));
    }
    // An earlier retrieval is reused only if it still holds a workspace. A previous entry without
    // one falls through to a new workspace.
    if (request.previous && request.previous->workspace) {
        const PreviousRetrieval& previous = *request.previous;
        // Progress is reported only when the earlier selection does not already cover this one.
        // The test sees no progress and no CLI call for a repeat.
        if (!retrieve_scope_is_empty(previous.selection, request.selection, request.object_filter,
                                     request.side)) {
            report_progress(*context.progress, ProgressStage::RetrievingMetadata);
        }
        auto found = retrieve_into_workspace(
            *settings, request.source_username, request.target_username, *previous.workspace,
            previous.selection, request.selection, request.object_filter, request.side, cancel);
        if (!found) {
            return std::unexpected(app_error_from_retrieve_failure(found.error()));
        }
        // Hands back the same workspace pointer, with what this retrieval found in it.
        return RetrievedWorkspace{previous.workspace, std::move(*found)};
    }
    // A new workspace always reports retrievingMetadata before it retrieves.
    report_progress(*context.progress, ProgressStage::RetrievingMetadata);
    auto retrieved =
        retrieve_into_new_workspace(*settings, request.source_username, request.target_username,
                                    request.selection, request.object_filter, request.side, cancel);
    if (!retrieved) {
        return std::unexpected(app_error_from_retrieve_failure(retrieved.error()));
    }
    return std::move(*retrieved);
}

AppResult<ComponentTexts> retrieve_object_documents(const ObjectRetrievalContext& context,
                                                    const ObjectRetrievalRequest& request,
                                                    const CancelCheck& cancel) {
    // A git side never creates a workspace or calls the CLI. The documents come straight from the
    // repository.
    if (request.side.is_git()) {
        const RepositoryEndpoint& endpoint = request.side.as_git();
        // The merge reads the documents the deploy target holds.
        auto opened = open_repository_endpoint(context.runner, endpoint.path, endpoint.branch,
                                               git::ProjectSide::Target);
        if (!opened) {
            return std::unexpected(std::move(opened.error()));
        }
        // `opened` succeeded but holds no project: the repository lacks sfdx-project.json. That
        // gives an empty result, not an error.
        if (!*opened) {
            return ComponentTexts{}; // not a source-format project: nothing to read
        }
        return read_repository_component_documents(**opened, request.names, context.type);
    }
    // An org side retrieves under the org endpoint's alias. This dereferences
    // context.org.progress, so an org port needs a reporter.
    return retrieve_from_org(context.type, request.side.as_org().alias, request,
                             *context.org.progress, context.org.gateway, context.org.workspace_root,
                             cancel);
}

AppResult<LocalDocuments>
read_project_documents_by_type(MetadataType type, const std::filesystem::path& package_folder,
                               const std::map<std::string, std::string>& repository_paths) {
    // Turns a reader's result into LocalDocuments with no unreadable entries, or routes its error
    // through document_read_failure.
    const auto documents_or_error = [&](auto result) -> AppResult<LocalDocuments> {
        if (!result) {
            return document_read_failure(std::move(result.error()), package_folder,
                                         repository_paths);
        }
        return LocalDocuments{std::move(*result), {}};
    };
    switch (type.tag()) {
    // CustomField is handled on its own, because its reader also collects files it could not read.
    // The others are read alongside them instead of failing the whole type.
    case MetadataType::Tag::CustomField: {
        std::vector<UnreadableDocument> unreadable;
        auto fields = read_custom_field_folders(package_folder, &unreadable);
        if (!fields) {
            return document_read_failure(std::move(fields.error()), package_folder,
                                         repository_paths);
        }
        LocalDocuments read;
        // One converted document per field definition, in the reader's order.
        read.documents.reserve(fields->size());
        for (const CustomFieldDefinition& field : *fields) {
            read.documents.push_back(convert_custom_field_document(field));
        }
        for (UnreadableDocument& left_out : unreadable) {
            // Keyed by the field name with the reason. If two entries share a name, emplace keeps
            // the first.
            read.unreadable.emplace(std::move(left_out.name), std::move(left_out.reason));
        }
        return read;
    }
    case MetadataType::Tag::CustomObject:
    case MetadataType::Tag::CustomMetadataType:
    case MetadataType::Tag::PlatformEvent:
        return documents_or_error(read_custom_object_documents(type, package_folder));
    case MetadataType::Tag::ApexClass:
    case MetadataType::Tag::ApexTrigger:
    case MetadataType::Tag::ApexPage:
        return documents_or_error(read_apex_sources(package_folder, type));
    case MetadataType::Tag::LightningComponentBundle:
    case MetadataType::Tag::AuraDefinitionBundle:
        return documents_or_error(read_bundle_folders(type, package_folder));
    case MetadataType::Tag::Layout:
        return documents_or_error(read_layout_folder(package_folder));
    case MetadataType::Tag::Flow:
        return documents_or_error(read_flow_folder(package_folder));
    case MetadataType::Tag::ProductBundle:
    case MetadataType::Tag::ConstraintModel:
    case MetadataType::Tag::Generic:
        return documents_or_error(read_project_documents_of_type(type, package_folder));
    // DataRecord has no reader. It leaves the switch and gets the Operation failure below.
    case MetadataType::Tag::DataRecord:
        break;
    }
    return operation_failure("Revenue Cloud records are not retrieved as metadata.");
}

AppResult<DependencyAutoSelection>
query_org_dependencies(const DependencyPortContext& context, std::string_view alias,
                       const std::vector<ComponentKey>& components, const CancelCheck& cancel) {
    // Reported before the service runs, so even a failing query shows this stage.
    report_progress(*context.progress, ProgressStage::ResolvingDependencyIds);
    // The service gets the port's gateway, the per-call time limit and the same reporter for its
    // later stages.
    const DependencyRequest request{context.gateway, context.time_limit, context.progress};
    auto selected = context.service(request, alias, components, cancel);
    if (!selected) {
        // The REST error becomes an AppError carrying the alias as its detail, e.g. "dev".
        return std::unexpected(
            with_alias_detail(app_error_from_rest_error(selected.error()), alias));
    }
    return std::move(*selected);
}

std::expected<DependencyAutoSelection, RestError>
auto_select_org_dependencies(const DependencyRequest& request, std::string_view alias,
                             const std::vector<ComponentKey>& components,
                             const CancelCheck& cancel) {
    // The query context takes the gateway by reference and the time limit. The reporter is
    // attached next, so the discovery can report its own stages.
    DependencyQueryContext context(*request.gateway, request.time_limit);
    context.with_progress_reporter(request.progress);
    auto selection = auto_select_dependencies(context, alias, components, cancel);
    if (!selection) {
        // Every discovery failure is wrapped as a CLI RestError.
        return std::unexpected(RestError::cli(std::move(selection.error())));
    }
    return std::move(*selection);
}

WorkspacePreparationPort make_workspace_preparation_port(std::string workspace_root) {
    // The port owns its copy of the root. Each call prepares a fresh workspace below it.
    return std::bind_front(&prepare_comparison_workspace, std::move(workspace_root));
}

ManifestRetrievalPort make_manifest_retrieval_port(std::shared_ptr<ProgressReporter> progress,
                                                   std::shared_ptr<const CliGateway> gateway,
                                                   std::string workspace_root) {
    // The context is built once and held by the port. The reporter and gateway are shared with
    // whoever else holds them.
    return std::bind_front(
        &retrieve_comparison_side,
        OrgRetrievalContext{std::move(progress), std::move(gateway), std::move(workspace_root)});
}

ObjectRetrievalPort make_object_retrieval_port(MetadataType type,
                                               std::shared_ptr<ProgressReporter> progress,
                                               std::shared_ptr<const CliGateway> gateway,
                                               std::shared_ptr<const git::GitRunner> runner,
                                               std::string workspace_root) {
    // The git runner may be null when the port only serves org sides. It is dereferenced only on
    // the git path.
    return std::bind_front(
        &retrieve_object_documents,
        ObjectRetrievalContext{
            type,
            OrgRetrievalContext{std::move(progress), std::move(gateway), std::move(workspace_root)},
            std::move(runner)});
}

LocalDocumentReaderPort make_local_document_reader_port() {
    // A plain function: this port holds no state.
    return &read_project_documents_by_type;
}

DependencyQueryPort make_dependency_query_port(std::shared_ptr<ProgressReporter> progress,
                                               std::shared_ptr<const CliGateway> gateway,
                                               DependencyDiscoveryService service,
                                               std::chrono::nanoseconds time_limit) {
    // The time limit defaults to kDependencyTimeLimit (120 s) in the declaration, and tests pass a
    // shorter one.
    return std::bind_front(&query_org_dependencies,
                           DependencyPortContext{std::move(progress), std::move(gateway),
                                                 std::move(service), time_limit});
}

DependencyDiscoveryService org_dependency_discovery_service() {
    // The port's production service, which runs the org discovery with the request's gateway and
    // limit.
    return &auto_select_org_dependencies;
}

} // namespace wrenfold
