/*
 * Checks the defaults that an App gives to each port left empty in AppPorts, and how its builder
 * steps and git operations reach the ports. The first test builds a table of calls against a bare
 * App and expects a specific error kind and text from each one. It then checks the few ports whose
 * defaults succeed or give an answer rather than an error. The other two tests install lambdas
 * that push a tag into a shared `calls` vector, so the order and content of that vector show which
 * port handled each call.
 */
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;

// The tests vary only the path; the branch is always named "main".
RepositoryEndpoint repository(std::string path) {
    RepositoryEndpoint endpoint;
    endpoint.path = std::move(path);
    endpoint.branch.name = "main";
    return endpoint;
}

// Turns any AppResult<T> into one return type, so every table case can hold the same std::function
// signature. A success becomes nullopt, which the ASSERT_TRUE in the loop then reports as a
// failure for that port.
template <typename T> std::optional<AppError> app_ports_error_of(const AppResult<T>& result) {
    if (result) {
        return std::nullopt;
    }
    return result.error();
}

// The loop compares `app_error_text` of each error with these texts exactly, so a single changed
// character in a default's message fails every case that shares it.
constexpr std::string_view kGit = "Git repositories are not available in this configuration.";
constexpr std::string_view kRevenueCloud =
    "Revenue Cloud records are not available in this configuration.";
constexpr std::string_view kRetrieval =
    "Retrieving metadata is not available in this configuration.";
constexpr std::string_view kPermissions =
    "Transferring permissions is not available in this configuration.";
constexpr std::string_view kCli = "The Salesforce CLI is not available in this configuration.";

// Every port of an application built with none: each fails at once with its capability's text
// and kind. The five capabilities an assembly may leave out keep their own kinds and texts.
TEST(AppDefaultPorts, EveryPortLeftEmptyFailsWithItsCapabilitysTextAndKind) {
    // `p` is a reference into `app`, and every lambda in the table captures `p`, `never` and
    // `repo` by reference, so these locals must outlive all the calls in the loop.
    const App app{AppPorts{}};
    const AppPorts& p = app.ports();
    const NeverCancelled never;
    const RepositoryEndpoint repo = repository("/repo");
    const auto flow = MetadataType::Flow;
    // One row per port: the name is used only for the trace, and `call` erases the port's own
    // result type through `app_ports_error_of`.
    struct Case {
        std::string_view port;
        std::function<std::optional<AppError>()> call;
        ErrorKind kind;
        std::string_view text;
    };
    // Most defaults fail as Operation. The CLI-backed catalogs fail as Prerequisite. Org
    // preparation, history tracking, Quick Deploy and org login fail as Validation. For example,
    // `org_catalog` is expected to give Prerequisite with the text in `kCli`.
    const std::vector<Case> cases{
        {"BundleListing", [&] { return app_ports_error_of(p.bundle_listing("a", never)); },
         ErrorKind::Operation, kRevenueCloud},
        {"ConstraintModelListing",
         [&] { return app_ports_error_of(p.constraint_model_listing("a", never)); },
         ErrorKind::Operation, kRevenueCloud},
        {"RevenueCloudDocument",
         [&] {
             return app_ports_error_of(p.revenue_cloud_documents(BundleDocumentRequest{}, never));
         },
         ErrorKind::Operation, kRevenueCloud},
        {"BundleTransfer",
         [&] { return app_ports_error_of(p.bundle_transfer(RecordTransferRequest{}, never)); },
         ErrorKind::Operation, kRevenueCloud},
        {"BundleGraph", [&] { return app_ports_error_of(p.bundle_graph("u", {"Gold"}, never)); },
         ErrorKind::Operation, kRevenueCloud},
        {"ConstraintModelTransfer",
         [&] {
             return app_ports_error_of(
                 p.constraint_model_transfer(ConstraintModelTransferRequest{}, never));
         },
         ErrorKind::Operation, kRevenueCloud},
        {"TargetHealthCheck",
         [&] { return app_ports_error_of(p.target_health_check(TargetHealthRequest{}, never)); },
         ErrorKind::Operation, kRevenueCloud},
        {"TargetHealthFix",
         [&] { return app_ports_error_of(p.target_health_fix(TargetHealthFixRequest{}, never)); },
         ErrorKind::Operation, kRevenueCloud},
        {"GitComponentListing",
         [&] { return app_ports_error_of(p.git_component_listing(repo, flow, never)); },
         ErrorKind::Operation, kGit},
        {"GitDocumentWriter",
         [&] {
             return app_ports_error_of(
                 p.git_document_writer(repo, {}, "/ws/source", RetrieveSide::Source, never));
         },
         ErrorKind::Operation, kGit},
        {"WorkspacePreparation", [&] { return app_ports_error_of(p.workspace_preparation()); },
         ErrorKind::Operation, kRetrieval},
        {"GitDeploy", [&] { return app_ports_error_of(p.git_deploy(GitDeployRequest{}, never)); },
         ErrorKind::Operation, kGit},
        {"GitRepositoryInspection",
         [&] { return app_ports_error_of(p.git_repository_inspection("/r")); },
         ErrorKind::Operation, kGit},
        {"GitRepositoryInit", [&] { return app_ports_error_of(p.git_repository_init("/r")); },
         ErrorKind::Operation, kGit},
        {"RepositoryContainerListing",
         [&] { return app_ports_error_of(p.repository_container_listing(repo)); },
         ErrorKind::Operation, kGit},
        {"RepositoryContainerFile",
         [&] { return app_ports_error_of(p.repository_container_file(repo, ContainerChoice{})); },
         ErrorKind::Operation, kGit},
        {"PermissionMerge",
         [&] { return app_ports_error_of(p.permission_merge(PermissionMergeRequest{})); },
         ErrorKind::Operation, kPermissions},
        {"PermissionRetrieval",
         [&] {
             return app_ports_error_of(p.permission_retrieval(
                 WorkflowEndpoint::org("a"), WorkflowEndpoint::org("b"), {}, {}, never));
         },
         ErrorKind::Operation, kPermissions},
        {"GitBranch", [&] { return app_ports_error_of(p.git_branch(repo)); }, ErrorKind::Operation,
         kGit},
        {"OrgPreparationInspect",
         [&] { return app_ports_error_of(p.org_preparation_inspect("a", "b", never)); },
         ErrorKind::Validation, "Preparing the orgs is not available in this configuration."},
        {"OrgPreparationApply",
         [&] { return app_ports_error_of(p.org_preparation_apply("a", "b", never)); },
         ErrorKind::Validation, "Preparing the orgs is not available in this configuration."},
        {"ExpressionSetVersionListing",
         [&] { return app_ports_error_of(p.expression_set_version_listing("a", "Set", never)); },
         ErrorKind::Operation, kRevenueCloud},
        {"ExpressionSetVersionActivation",
         [&] {
             return app_ports_error_of(
                 p.expression_set_version_activation("a", "65.0", "0kX000000000001", true, never));
         },
         ErrorKind::Operation, kRevenueCloud},
        {"OrgCatalog", [&] { return app_ports_error_of(p.org_catalog(never)); },
         ErrorKind::Prerequisite, kCli},
        {"ObjectCatalog", [&] { return app_ports_error_of(p.object_catalog("a", "a", never)); },
         ErrorKind::Prerequisite, kCli},
        {"MetadataListing",
         [&] { return app_ports_error_of(p.metadata_listing("Flow", "a", never)); },
         ErrorKind::Prerequisite, kCli},
        {"ApexClassListing", [&] { return app_ports_error_of(p.apex_class_listing("a", never)); },
         ErrorKind::Prerequisite, kCli},
        {"ManifestRetrieval",
         [&] {
             return app_ports_error_of(p.manifest_retrieval(ManifestRetrievalRequest{}, never));
         },
         ErrorKind::Operation, kRetrieval},
        {"LocalDocumentReader",
         [&] { return app_ports_error_of(p.local_document_reader(flow, "/ws", {})); },
         ErrorKind::Operation,
         "Reading metadata documents is not available in this configuration."},
        {"SinglePackageDeploy",
         [&] {
             return app_ports_error_of(
                 p.single_package_deploy(SinglePackageDeployRequest{}, never));
         },
         ErrorKind::Operation, "Deploying is not available in this configuration."},
        {"OrgInfo", [&] { return app_ports_error_of(p.org_info("a", never)); },
         ErrorKind::Prerequisite, kCli},
        {"FieldCatalog",
         [&] { return app_ports_error_of(p.field_catalog("a", {"Account"}, never)); },
         ErrorKind::Prerequisite, kCli},
        {"UserPermissionCatalog",
         [&] { return app_ports_error_of(p.user_permission_catalog("a", never)); },
         ErrorKind::Prerequisite, kCli},
        {"ExternalKeyFieldCatalog",
         [&] { return app_ports_error_of(p.external_key_field_catalog("a", {"Account"}, never)); },
         ErrorKind::Prerequisite, kCli},
        {"ObjectRetrieval",
         [&] { return app_ports_error_of(p.object_retrieval(ObjectRetrievalRequest{}, never)); },
         ErrorKind::Operation, kRetrieval},
        {"HistoryTrackingRetrieval",
         [&] {
             return app_ports_error_of(
                 p.history_tracking_retrieval(ObjectRetrievalRequest{}, never));
         },
         ErrorKind::Validation, "Field history tracking is not available in this configuration."},
        {"QuickDeploy", [&] { return app_ports_error_of(p.quick_deploy("0Af", "a", never)); },
         ErrorKind::Validation, "Quick Deploy is not available in this configuration."},
        {"OrgLogin", [&] { return app_ports_error_of(p.org_login("new", "https://x", {}, never)); },
         ErrorKind::Validation, "Creating an org alias is not available in this configuration."},
        {"PermissionSetCatalog",
         [&] { return app_ports_error_of(p.permission_set_catalog("a", never)); },
         ErrorKind::Operation, kPermissions},
    };
    // Because ASSERT_TRUE returns from the test function, the first port that succeeds ends the
    // whole test, and the ports after it go unchecked.
    for (const Case& c : cases) {
        // Every failing expectation in this pass is labelled with the port's name, so the output
        // shows which row broke.
        SCOPED_TRACE(std::string(c.port));
        const std::optional<AppError> error = c.call();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, c.kind);
        EXPECT_EQ(app_error_text(*error), c.text);
        // The default errors carry only the kind and text; the `detail` field must be empty.
        EXPECT_FALSE(error->detail);
    }
    // The comparison of one type needs nothing outside: its default compares the documents.
    ComponentDocument source;
    source.name = "Welcome";
    source.metadata_type = flow;
    // One source document, with the three remaining arguments passed empty, yields exactly one
    // row, and its change is Add.
    const auto rows = p.record_name_selection(flow.descriptor(), {source}, {}, {});
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1U);
    EXPECT_EQ((*rows)[0].change, RowChange::Add);
    // Without the discovery a comparison goes on and is told why: Disabled, not a failure.
    const auto dependencies = p.dependency_query("u", {ComponentKey{flow, "Welcome"}}, never);
    ASSERT_TRUE(dependencies.has_value());
    EXPECT_EQ(*dependencies,
              DependencyAutoSelection{DependencyDisabled{
                  "Dependency auto-selection is disabled: Dependency discovery is not available "
                  "in this configuration."}});
    // The two ports without an error to give: no folder can be made a repository, and texts are
    // still cleaned of secrets.
    EXPECT_FALSE(p.git_repository_probe("/repo"));
    // `find` returns npos only when the substring is absent, so this passes only if the sanitized
    // text no longer contains "secret".
    EXPECT_EQ(p.text_sanitizer(R"({"accessToken":"00Dxx!secret"})").find("secret"),
              std::string::npos);
    // The permission transfer has no stand-in: the assembly always installs its two ports.
    EXPECT_FALSE(p.fls_synchronization);
    EXPECT_FALSE(p.permission_transfer_plan);
}

// Each builder step replaces its own ports; every port it does not name keeps what it had.
TEST(AppBuilderSteps, EachStepReplacesOnlyItsOwnPorts) {
    // Each installed lambda appends a tag here. ElementsAre then checks both the tags and their
    // order.
    std::vector<std::string> calls;
    const NeverCancelled never;
    AppPorts ports;
    // This port is set directly on AppPorts, before any builder step runs.
    ports.object_retrieval = [&](const ObjectRetrievalRequest& request,
                                 const CancelCheck&) -> AppResult<ComponentTexts> {
        // Dereferences the first requested name; every call in this test passes exactly one name.
        calls.push_back("layouts:" + *request.names.begin());
        return ComponentTexts{};
    };
    // The expected "fields:Case" tag shows that `with_default_object_retrieval` installs the
    // history tracking port. The expected "layouts:Account" tag shows that the directly set object
    // retrieval port is left in place.
    App app =
        App(std::move(ports))
            .with_default_object_retrieval([&](const ObjectRetrievalRequest& request,
                                               const CancelCheck&) -> AppResult<ComponentTexts> {
                calls.push_back("fields:" + *request.names.begin());
                return ComponentTexts{};
            })
            .with_quick_deploy([&](std::string_view job, std::string_view,
                                   const CancelCheck&) -> AppResult<QuickDeployAnswer> {
                calls.push_back("quick:" + std::string(job));
                return QuickDeployAnswer{};
            })
            .with_org_preparation(
                [&](std::string_view, std::string_view,
                    const CancelCheck&) -> AppResult<std::shared_ptr<const OrgPreparationReport>> {
                    calls.push_back("survey");
                    // A null report still counts as success here. The ASSERT_TRUE calls below
                    // check only that the result holds a value, not that the pointer is non-null.
                    return nullptr;
                },
                [&](std::string_view, std::string_view,
                    const CancelCheck&) -> AppResult<std::shared_ptr<const OrgPreparationReport>> {
                    calls.push_back("prepare");
                    return nullptr;
                })
            .with_expression_set_versions(
                [&](std::string_view, std::string_view set,
                    const CancelCheck&) -> AppResult<std::vector<ExpressionSetVersionRow>> {
                    calls.push_back("versions:" + std::string(set));
                    return std::vector<ExpressionSetVersionRow>{};
                },
                [&](std::string_view, std::string_view, std::string_view, bool active,
                    const CancelCheck&) -> AppResult<void> {
                    // The flag passed at the activation call is false, so the expected tag is
                    // "deactivate".
                    calls.push_back(active ? "activate" : "deactivate");
                    return {};
                });

    // Brace-initialises the request with the endpoint, the single name and an empty string.
    ASSERT_TRUE(app.ports().object_retrieval({WorkflowEndpoint::org("a"), {"Account"}, ""}, never));
    ASSERT_TRUE(
        app.ports().history_tracking_retrieval({WorkflowEndpoint::org("a"), {"Case"}, ""}, never));
    // Goes through the App's own operation rather than `ports()`. The "quick:0Af1" tag shows that
    // the operation passes the job id on unchanged.
    ASSERT_TRUE(app.quick_deploy("0Af1", "prod", never));
    ASSERT_TRUE(app.inspect_org_preparation("a", "b", never));
    ASSERT_TRUE(app.apply_org_preparation("a", "b", never));
    ASSERT_TRUE(app.ports().expression_set_version_listing("a", "Pricing", never));
    ASSERT_TRUE(app.ports().expression_set_version_activation("a", "65.0", "0kX000000000001", false,
                                                              never));
    EXPECT_THAT(calls, ElementsAre("layouts:Account", "fields:Case", "quick:0Af1", "survey",
                                   "prepare", "versions:Pricing", "deactivate"));
    // The one step left out keeps its default.
    auto login = app.create_org_alias("new", "https://x", {}, never);
    ASSERT_FALSE(login);
    EXPECT_EQ(app_error_text(login.error()),
              "Creating an org alias is not available in this configuration.");
}

TEST(AppGitOperations, ForwardThePathToTheirPortsAndPassTheAnswersOn) {
    std::vector<std::string> calls;
    AppPorts ports;
    ports.git_repository_inspection =
        [&](std::string_view path) -> AppResult<RepositoryInspection> {
        calls.push_back("inspect:" + std::string(path));
        RepositoryInspection inspection;
        inspection.current_branch = "main";
        return inspection;
    };
    ports.git_repository_probe = [&](std::string_view path) {
        calls.push_back("probe:" + std::string(path));
        return true;
    };
    ports.git_repository_init = [&](std::string_view path) -> AppResult<RepositoryInspection> {
        calls.push_back("init:" + std::string(path));
        // This port fails on purpose; `init_git_repository` must return the same error value,
        // which the check below compares with `make_app_error`.
        return std::unexpected(make_app_error(ErrorKind::Operation, "git init failed."));
    };
    App app(std::move(ports));

    auto inspected = app.inspect_git_repository("/work/repo");
    ASSERT_TRUE(inspected);
    // The inspection reaches the caller unchanged, including the branch set by the port.
    EXPECT_EQ(inspected->current_branch, std::optional<std::string>("main"));
    EXPECT_TRUE(app.probe_git_repository("/work/empty"));
    auto initialised = app.init_git_repository("/work/new");
    ASSERT_FALSE(initialised);
    EXPECT_EQ(initialised.error(), make_app_error(ErrorKind::Operation, "git init failed."));
    EXPECT_THAT(calls, ElementsAre("inspect:/work/repo", "probe:/work/empty", "init:/work/new"));

    // Without git ports the operations answer their defaults.
    App bare{AppPorts{}};
    EXPECT_EQ(app_error_text(bare.inspect_git_repository("/r").error()), kGit);
    EXPECT_EQ(app_error_text(bare.init_git_repository("/r").error()), kGit);
    EXPECT_FALSE(bare.probe_git_repository("/r"));
    // For a git endpoint with no git ports, the answer is an error carrying the git text, not a
    // reason string.
    auto branch = bare.validate_branch_name(WorkflowEndpoint::git(repository("/r")));
    ASSERT_FALSE(branch);
    EXPECT_EQ(app_error_text(branch.error()), kGit);
}

} // namespace
} // namespace wrenfold
