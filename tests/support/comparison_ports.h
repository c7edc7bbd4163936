// Ports of a comparison over two sides held in memory: each retrieval or preparation makes a
// workspace of real folders under a scratch folder, the document reader answers from the side's
// documents, and every port call is recorded by name, so a test sees the order and number of
// outside calls. Any call can be made to fail by its name and its count.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/app_ports.h"
#include "metadata/retrieval/workspace.h"
#include "support/scratch_folder.h"

namespace wrenfold::testing {

// A workspace of real folders whose removal can be refused.
class ScratchWorkspace final : public Workspace {
public:
    // Creates the `force-app/main/default` folder under both the source and the target project, so
    // every workspace holds real folders to read from and to remove. `create_directories` throws
    // `filesystem_error` if a folder cannot be made.
    ScratchWorkspace(const std::filesystem::path& root, bool refuse_removal)
        : Workspace(root), refuse_removal_(refuse_removal) {
        std::filesystem::create_directories(source_project() / "force-app/main/default");
        std::filesystem::create_directories(target_project() / "force-app/main/default");
    }

    // When removal is refused, it returns a `WorkspaceIo` error and leaves every folder in place,
    // so `workspace_left()` stays true. Otherwise it removes the whole root and reports success,
    // whatever `remove_all` put into `error`.
    std::expected<void, WorkspaceError> remove() override {
        if (refuse_removal_) {
            return std::unexpected(WorkspaceError(WorkspaceIo{"The workspace stayed.", {}}));
        }
        std::error_code error;
        std::filesystem::remove_all(root(), error);
        return {};
    }

private:
    // Copied from `ComparisonPorts::refuse_removal` when the workspace is made. Changing that flag
    // later changes only the workspaces made after it.
    bool refuse_removal_;
};

// Builds an org as the org catalogue lists it. With no `version`, the org has no instance API
// version.
inline OrgSummary listed_org(std::string alias, std::string username, std::string org_id,
                             OrgKind kind = OrgKind::NonScratch,
                             std::optional<std::string> version = std::nullopt) {
    OrgSummary org;
    org.alias = std::move(alias);
    org.username = std::move(username);
    org.org_id = std::move(org_id);
    org.kind = kind;
    org.instance_api_version = std::move(version);
    return org;
}

// Only the alias is set; the username and the org id stay empty.
inline SideSelection org_side(std::string alias) {
    OrgSummary org;
    org.alias = std::move(alias);
    return SideSelection{std::move(org)};
}

inline SideSelection git_side(std::string path = "/repo", std::string branch = "main") {
    RepositoryEndpoint endpoint;
    endpoint.path = std::move(path);
    endpoint.branch.name = std::move(branch);
    return SideSelection{std::move(endpoint)};
}

// Tests set the fields below, then call `ports()`. Every port lambda captures `this`, so this
// object must outlive the ports and must stay where it is once `ports()` has been called.
struct ComparisonPorts {
    // Every workspace is made under this folder as `tarnwick-<n>`.
    platform::ScratchFolder scratch;
    std::vector<OrgSummary> orgs{
        listed_org("src", "src@example.com", "00DSOURCE000001", OrgKind::NonScratch, "66.0"),
        listed_org("tgt", "tgt@example.com", "00DTARGET000001", OrgKind::NonScratch, "65.0")};
    // What each side holds, by type.
    std::map<MetadataType, std::vector<ComponentDocument>> source;
    std::map<MetadataType, std::vector<ComponentDocument>> target;
    // What each side's reader left out, by type: component name to why.
    std::map<MetadataType, std::map<std::string, std::string>> source_unreadable;
    std::map<MetadataType, std::map<std::string, std::string>> target_unreadable;
    // `object_catalog` lists these names in sorted order, each with the name in both of its first
    // two fields.
    std::set<std::string> target_objects;
    // The org discovery's answer: a component to what it requires.
    DependencyEdges org_dependencies;
    // When set, `dependency_query` answers "disabled" with this text and ignores
    // `discovery_warnings` and `org_dependencies`.
    std::optional<std::string> discovery_disabled;
    std::vector<std::string> discovery_warnings;
    // Set to nullopt to make `org_info` fail with "no answer". The call is recorded first, so it
    // still counts.
    std::optional<OrgInfo> org_info = OrgInfo{"Enterprise Edition", false};
    BundleGraph bundle_graph;
    BundleDocumentOutcome bundle_outcome;
    RepositoryExportReport source_export_report;
    RepositoryExportReport target_export_report;
    bool refuse_removal = false;

    // The `fail_nth` call named `fail_call` fails with `failure`.
    std::string fail_call;
    // Counted from 1, per name. For example, with `fail_call` "read_source" and `fail_nth` 2, the
    // first read succeeds, the second fails, and the third succeeds again because its count is 3.
    // A name therefore fails at most once.
    int fail_nth = 1;
    AppError failure = make_app_error(ErrorKind::Operation, "The port failed.");
    // Runs after each source retrieval with its number (from 1).
    std::function<void(int)> after_source_retrieval;

    // The port names in call order. A call that fails is listed too.
    std::vector<std::string> calls;
    // The request is pushed before the failure check, so a retrieval that fails still appears
    // here.
    std::vector<ManifestRetrievalRequest> retrievals;
    std::vector<std::vector<ComponentKey>> queries;
    // Holds each workspace made, which keeps them alive. The position of a workspace here matches
    // the number in its folder name.
    std::vector<std::shared_ptr<Workspace>> workspaces;

    // Whether any workspace folder is left under the scratch folder.
    bool workspace_left() const {
        // True for any entry under the scratch folder, not only for workspace folders.
        return std::filesystem::directory_iterator(scratch.path()) !=
               std::filesystem::directory_iterator();
    }

    // Counts exact matches. Because `record` pushes first, the count includes the call being made.
    int count(std::string_view name) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }

    // Each call returns a new set of ports, but every set shares this object's counters,
    // recordings and settings.
    AppPorts ports() {
        AppPorts p;
        p.org_catalog = [this](const CancelCheck&) -> AppResult<std::vector<OrgSummary>> {
            if (auto failed = record("org_catalog")) {
                return std::unexpected(*failed);
            }
            return orgs;
        };
        // The two text arguments are ignored, so every org gets the same object list.
        p.object_catalog = [this](std::string_view, std::string_view,
                                  const CancelCheck&) -> AppResult<std::vector<ComponentSummary>> {
            if (auto failed = record("object_catalog")) {
                return std::unexpected(*failed);
            }
            std::vector<ComponentSummary> listed;
            for (const std::string& name : target_objects) {
                listed.push_back(ComponentSummary{name, name, {}});
            }
            return listed;
        };
        p.manifest_retrieval = [this](const ManifestRetrievalRequest& request,
                                      const CancelCheck&) -> AppResult<RetrievedWorkspace> {
            const bool source_side = request.side == RetrieveSide::Source;
            retrievals.push_back(request);
            if (auto failed = record(source_side ? "retrieve_source" : "retrieve_target")) {
                return std::unexpected(*failed);
            }
            RetrievedWorkspace retrieved;
            // A request that carries a previous retrieval reuses that workspace. In that case no
            // new folder is made and `workspaces` does not grow.
            retrieved.workspace = request.previous ? request.previous->workspace : new_workspace();
            // Only target retrievals report unrequested objects. Data-record types and types not
            // listed through the object catalogue are skipped. For the other types, each name
            // missing from `object_filter` is reported. For example, names {"A","B"} with the
            // filter {"A"} give {"B"}.
            if (!source_side) {
                for (const auto& [type, names] : request.selection) {
                    if (type.tag() == MetadataType::Tag::DataRecord ||
                        !is_listed_through(type, InventorySource::object_catalogue())) {
                        continue;
                    }
                    for (const std::string& name : names) {
                        if (!request.object_filter.contains(name)) {
                            retrieved.findings.unrequested_objects.insert(name);
                        }
                    }
                }
            }
            // The hook runs only after a retrieval that succeeded, because a failure returns
            // earlier. The number it gets still counts earlier failed source retrievals: after one
            // failure and then one success, it receives 2.
            if (source_side && after_source_retrieval) {
                after_source_retrieval(count("retrieve_source"));
            }
            return retrieved;
        };
        p.workspace_preparation = [this]() -> AppResult<std::shared_ptr<Workspace>> {
            if (auto failed = record("prepare_workspace")) {
                return std::unexpected(*failed);
            }
            return new_workspace();
        };
        // The third argument is ignored. Folders are told apart only by their path.
        p.local_document_reader =
            [this](MetadataType type, const std::filesystem::path& folder,
                   const std::map<std::string, std::string>&) -> AppResult<LocalDocuments> {
            // A folder counts as the source when the name three levels above it is
            // "source-project", as in `<root>/source-project/force-app/main/default`. Every other
            // folder counts as the target.
            const bool source_side =
                folder.parent_path().parent_path().parent_path().filename() == "source-project";
            if (auto failed = record(source_side ? "read_source" : "read_target")) {
                return std::unexpected(*failed);
            }
            // A type the side lacks yields an empty document list, not an error.
            const auto& side = source_side ? source : target;
            const auto found = side.find(type);
            LocalDocuments read;
            if (found != side.end()) {
                read.documents = found->second;
            }
            const auto& unreadable = source_side ? source_unreadable : target_unreadable;
            if (const auto left_out = unreadable.find(type); left_out != unreadable.end()) {
                read.unreadable = left_out->second;
            }
            return read;
        };
        // The keys are pushed before the failure check, so `queries` also lists queries that
        // failed.
        p.dependency_query = [this](std::string_view, const std::vector<ComponentKey>& keys,
                                    const CancelCheck&) -> AppResult<DependencyAutoSelection> {
            queries.push_back(keys);
            if (auto failed = record("dependency_query")) {
                return std::unexpected(*failed);
            }
            if (discovery_disabled) {
                return DependencyAutoSelection{DependencyDisabled{*discovery_disabled}};
            }
            DependencyOutcome outcome;
            // The same warnings are given, in order, with every answer that is not disabled.
            for (const std::string& warning : discovery_warnings) {
                push_dependency_warning(outcome.warnings, warning);
            }
            // Only the edges of the keys asked for are copied. Keys without an entry add nothing.
            for (const ComponentKey& key : keys) {
                if (const auto found = org_dependencies.find(key);
                    found != org_dependencies.end()) {
                    outcome.dependencies.insert(*found);
                }
            }
            return DependencyAutoSelection{std::move(outcome)};
        };
        // The real comparison port is made once, when `ports()` runs, and is captured. Each call
        // records "compare" and then delegates to it unchanged.
        p.record_name_selection =
            [this, compare = record_name_selection_port()](
                const TypeDescriptor& descriptor, std::vector<ComponentDocument> source_documents,
                const std::vector<ComponentDocument>& target_documents,
                const std::set<std::string>& missing) -> AppResult<std::vector<ComparisonRow>> {
            if (auto failed = record("compare")) {
                return std::unexpected(*failed);
            }
            return compare(descriptor, std::move(source_documents), target_documents, missing);
        };
        p.org_info = [this](std::string_view, const CancelCheck&) -> AppResult<OrgInfo> {
            if (auto failed = record("org_info")) {
                return std::unexpected(*failed);
            }
            if (!org_info) {
                return std::unexpected(make_app_error(ErrorKind::Operation, "no answer"));
            }
            return *org_info;
        };
        p.bundle_graph = [this](std::string_view, const std::set<std::string>&,
                                const CancelCheck&) -> AppResult<BundleGraph> {
            if (auto failed = record("bundle_graph")) {
                return std::unexpected(*failed);
            }
            return bundle_graph;
        };
        p.revenue_cloud_documents = [this](const BundleDocumentRequest&,
                                           const CancelCheck&) -> AppResult<BundleDocumentOutcome> {
            if (auto failed = record("bundle_documents")) {
                return std::unexpected(*failed);
            }
            return bundle_outcome;
        };
        // Writes no files. It answers with the report stored for the side it is given.
        p.git_document_writer = [this](const RepositoryEndpoint&, const ComponentSelection&,
                                       const std::filesystem::path&, RetrieveSide side,
                                       const CancelCheck&) -> AppResult<RepositoryExportReport> {
            if (auto failed =
                    record(side == RetrieveSide::Source ? "export_source" : "export_target")) {
                return std::unexpected(*failed);
            }
            return side == RetrieveSide::Source ? source_export_report : target_export_report;
        };
        // Records no call and cannot be made to fail. Each search starts again from the beginning,
        // and it ends because "<redacted>" does not contain the word. For example,
        // "aSECRETbSECRET" becomes "a<redacted>b<redacted>".
        p.text_sanitizer = [](std::string_view text) {
            std::string cleaned(text);
            for (std::size_t at; (at = cleaned.find("SECRET")) != std::string::npos;) {
                cleaned.replace(at, 6, "<redacted>");
            }
            return cleaned;
        };
        return p;
    }

private:
    // The name is pushed before the check, so `count` includes this call, and a failed call stays
    // listed in `calls`.
    std::optional<AppError> record(std::string name) {
        calls.push_back(name);
        if (name == fail_call && count(name) == fail_nth) {
            return failure;
        }
        return std::nullopt;
    }

    // The folder number is the count of workspaces made before this one: 0, then 1, and so on.
    // `refuse_removal` is read at this moment.
    std::shared_ptr<Workspace> new_workspace() {
        auto made = std::make_shared<ScratchWorkspace>(
            scratch / fmt::format("tarnwick-{}", workspaces.size()), refuse_removal);
        workspaces.push_back(made);
        return made;
    }
};

} // namespace wrenfold::testing
