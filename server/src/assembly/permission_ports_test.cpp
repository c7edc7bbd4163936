/*
 * Exercises the permission ports against a fake sf program, throwaway git repositories and
 * temporary folders. The fixture builds a real retrieval port over
 * retrieve_org_permission_containers and counts the temporary workspaces left behind. Other tests
 * inject their own retrieval or merge service to check where each side's documents are read from
 * and how failures become error kinds and texts. The call record of the fake CLI shows when it ran
 * and that refusals come before any call.
 */
#include "assembly/permission_ports.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cli/process_runner.h"
#include "support/fake_sf.h"
#include "support/git_repository.h"
#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using testing::Json;
using Kind = PermissionContainerKind;

// A minimal profile granting read and edit on Account.Name. The retrieval test has the fake CLI
// return it, and the merge test uses it as the source whose field entry must reach the target.
constexpr std::string_view kProfileText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
    "    <fieldPermissions>\n        <editable>true</editable>\n"
    "        <field>Account.Name</field>\n        <readable>true</readable>\n"
    "    </fieldPermissions>\n</Profile>\n";

class PermissionPortsTest : public ::testing::Test {
protected:
    // The assembly's adapter over the service, asked for one org side.
    std::function<
        AppResult<PermissionDocuments>(const WorkflowEndpoint&, const PermissionContainers&,
                                       const std::set<PermissionSubject>&, const CancelCheck&)>
    retrieval() {
        // The port is rebuilt on every call with the scratch folder's canonical path as workspace
        // root, so workspaces_left looks below that same folder.
        PermissionRetrievalPort port = make_permission_retrieval_port(
            gateway,
            std::make_shared<const git::GitRunner>(
                git::new_git_runner(git::testing::byte_runner())),
            fs::canonical(scratch.path()).string(), retrieve_org_permission_containers);
        return [port](const WorkflowEndpoint& side, const PermissionContainers& containers,
                      const std::set<PermissionSubject>& subjects,
                      const CancelCheck& cancel) -> AppResult<PermissionDocuments> {
            // The same org as both sides: each side is retrieved on its own.
            auto both = port(side, side, containers, subjects, cancel);
            if (!both) {
                return std::unexpected(std::move(both.error()));
            }
            // Only the source half is returned. The target half is the same org retrieved again,
            // which is why one call of this helper makes two CLI calls.
            return std::move(both->source);
        };
    }
    // Counts the temporary workspaces still present under the scratch folder's tarnwick folder.
    // With the error_code overload, a missing folder ends iteration at once and counts as zero.
    std::size_t workspaces_left() const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(scratch.path() / "tarnwick", error)) {
            count += entry.path().filename().string().starts_with("tarnwick-") ? 1 : 0;
        }
        return count;
    }

    platform::ScratchFolder scratch;
    testing::FakeSf sf;
    // Declared after `sf`, and members initialise in declaration order, so `sf` already exists
    // when its program path is read here.
    std::shared_ptr<const CliGateway> gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    NeverCancelled never;
};

TEST_F(PermissionPortsTest, RetrievesOneOrgsContainersAndLeavesNoWorkspace) {
    // Every retrieve start call made through the fake CLI answers with the Admin profile file.
    sf.add_rule(Json{{"args_prefix", {"project", "retrieve", "start"}},
                     {"retrieve", {{"profiles/Admin.profile-meta.xml", kProfileText}}}});
    const std::set<PermissionSubject> subjects = {PermissionSubject::field("Account", "Name")};
    const auto documents = retrieval()(WorkflowEndpoint::org("src"),
                                       {ContainerChoice{Kind::Profile, "Admin"}}, subjects, never);
    ASSERT_TRUE(documents) << app_error_text(documents.error());
    EXPECT_EQ(*documents, (PermissionDocuments{{ContainerChoice{Kind::Profile, "Admin"},
                                                std::string(kProfileText)}}));
    const auto calls = sf.calls();
    // Two calls, because the helper retrieves the same org as source and target. Each call must
    // carry the alias at argv index 6 and list the subject's field in its manifest.
    ASSERT_EQ(calls.size(), 2U);
    for (const auto& call : calls) {
        EXPECT_EQ(call.argv[6], "src");
        ASSERT_TRUE(call.manifest);
        EXPECT_NE(call.manifest->find("<members>Account.Name</members>"), std::string::npos);
    }
    // The workspaces of both retrievals are gone by the time the port returns.
    EXPECT_EQ(workspaces_left(), 0U);

    // An empty container set adds no CLI call, so the count stays at two.
    const auto none = retrieval()(WorkflowEndpoint::org("src"), {}, subjects, never);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(sf.calls().size(), 2U);
}

TEST_F(PermissionPortsTest, RetrievalRefusalsAndFailures) {
    const PermissionContainers admin = {ContainerChoice{Kind::Profile, "Admin"}};
    // A whitespace-only alias counts as no org alias and gives a Validation error.
    const auto blank_alias = retrieval()(WorkflowEndpoint::org(" "), admin, {}, never);
    ASSERT_FALSE(blank_alias);
    EXPECT_EQ(blank_alias.error().kind, ErrorKind::Validation);
    EXPECT_EQ(app_error_text(blank_alias.error()),
              "This operation requires a Salesforce org endpoint.");

    const auto blank_name =
        retrieval()(WorkflowEndpoint::org("src"), {ContainerChoice{Kind::Profile, " "}}, {}, never);
    ASSERT_FALSE(blank_name);
    EXPECT_EQ(app_error_text(blank_name.error()), "Invalid permission metadata full name");
    // Neither refusal reached the CLI, since no call is recorded.
    EXPECT_TRUE(sf.calls().empty());

    // From here the fake CLI fails every retrieve with exit code 1 and status 1. The port reports
    // this as an Operation error naming the alias, the exit code, the CLI status and the timeout
    // flag.
    sf.add_rule(Json{
        {"args_prefix", {"project", "retrieve", "start"}}, {"json", {{"status", 1}}}, {"exit", 1}});
    const auto failed = retrieval()(WorkflowEndpoint::org("src"), admin, {}, never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(failed.error()),
              "Salesforce metadata retrieve failed for alias 'src' (exit code 1, CLI status "
              "Some(1), timed out: false)");
    // Even the failed retrieval leaves no workspace behind.
    EXPECT_EQ(workspaces_left(), 0U);
}

TEST_F(PermissionPortsTest, MergeGivesTheChangedDocumentsOrTheReadersText) {
    const ContainerChoice admin{Kind::Profile, "Admin"};
    // The target profile holds no field permission, so an additive merge for the selected
    // Account.Name field must change it.
    PermissionMergeRequest request;
    request.source = {{admin, std::string(kProfileText)}};
    request.target = {{admin, "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                              "</Profile>\n"}};
    CustomFieldDefinition field;
    field.object_name = "Account";
    field.field_name = "Name";
    request.selection.fields.emplace(FieldKey{"Account", "Name"}, field);
    request.mode = FlsMode::Additive;
    // The changed target document is the only one returned.
    const auto merged = make_permission_merge_port(merge_requested_permission_documents)(request);
    ASSERT_TRUE(merged) << app_error_text(merged.error());
    ASSERT_EQ(merged->size(), 1U);
    EXPECT_NE(merged->at(admin).find("<field>Account.Name</field>"), std::string::npos);

    // Mode None is refused with the merge code's own text, mapped to an Operation error.
    request.mode = FlsMode::None;
    const auto refused = make_permission_merge_port(merge_requested_permission_documents)(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(refused.error()), "FLS mode does not transfer field-level security");

    // A blank source container name is refused before the target is re-keyed.
    request.source = {{ContainerChoice{Kind::Profile, ""}, "x"}};
    const auto blank = make_permission_merge_port(merge_requested_permission_documents)(request);
    ASSERT_FALSE(blank);
    EXPECT_EQ(app_error_text(blank.error()), "Invalid permission metadata full name");
}

// A gateway over the bare program name. The tests using it inject a retrieval service, so no CLI
// process is started through it.
std::shared_ptr<const CliGateway> permission_unused_gateway() {
    return std::make_shared<const CliGateway>("sf", std::make_shared<ProcessRunner>(), nullptr,
                                              nullptr);
}

TEST(PermissionMergePort, AFailureIsMappedLikeAnAdapterError) {
    // The service's string must come back unchanged as the error text, with kind Operation.
    const PermissionMergePort merge = make_permission_merge_port(
        [](const PermissionMergeRequest&) -> std::expected<PermissionDocuments, std::string> {
            return std::unexpected("merge: unclosed root");
        });
    auto failed = merge(PermissionMergeRequest{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(failed.error()), "merge: unclosed root");
}

TEST(PermissionRetrievalPort, ReadsEachSideWhereItLives) {
    git::testing::TestRepository repo;
    // The git source holds one permission set whose text is "<git/>", while the org side's file
    // written below holds "<org/>", so each side's text shows where it was read.
    repo.write("sfdx-project.json", R"({"packageDirectories":[{"path":"force-app"}]})");
    repo.write("force-app/main/default/permissionsets/Sales.permissionset-meta.xml", "<git/>");
    repo.commit_all();
    testing::TempFolder workspace;
    const fs::path retrieved = workspace.path() / "Sales.permissionset-meta.xml";
    std::ofstream(retrieved) << "<org/>";
    std::vector<std::string> asked;
    const auto runner =
        std::make_shared<const git::GitRunner>(git::new_git_runner(git::testing::byte_runner()));
    // The injected service records each alias it is asked for and checks the subjects and the
    // workspace parent derived from the root. It maps every requested container to the same
    // retrieved file.
    const PermissionRetrievalPort port = make_permission_retrieval_port(
        permission_unused_gateway(), runner, workspace.path().string(),
        [&](const PermissionRetrievalSettings& settings, std::string_view alias,
            const PermissionContainers& containers, const std::set<PermissionSubject>& subjects,
            const CancelCheck&) -> std::expected<RetrievedContainerFiles, RetrieveFailure> {
            asked.push_back(std::string(alias));
            EXPECT_EQ(subjects, (std::set{PermissionSubject::object("Account")}));
            EXPECT_EQ(settings.workspace.temp_parent,
                      fs::path(workspace.path().string()) / "tarnwick");
            RetrievedContainerFiles files;
            for (const ContainerChoice& container : containers) {
                files.files.emplace(container, retrieved);
            }
            return files;
        });
    const ContainerChoice sales{PermissionContainerKind::PermissionSet, "Sales"};
    RepositoryEndpoint side;
    side.path = repo.root().string();
    side.branch.name = "main";
    const std::set<PermissionSubject> subjects = {PermissionSubject::object("Account")};
    // The source is git and the target is org prod, so the service is asked only once, for prod.
    auto documents = port(WorkflowEndpoint::git(side), WorkflowEndpoint::org("prod"), {sales},
                          subjects, NeverCancelled{});
    ASSERT_TRUE(documents) << app_error_text(documents.error());
    EXPECT_EQ(documents->source, (PermissionDocuments{{sales, "<git/>"}}));
    EXPECT_EQ(documents->target, (PermissionDocuments{{sales, "<org/>"}}));
    EXPECT_EQ(asked, (std::vector<std::string>{"prod"}));

    // No container asked for: nothing is retrieved. A blank alias is refused.
    ASSERT_TRUE(port(WorkflowEndpoint::org("dev"), WorkflowEndpoint::org("prod"), {}, subjects,
                     NeverCancelled{}));
    // Neither dev nor prod reached the service, so only the earlier prod call is recorded.
    EXPECT_EQ(asked.size(), 1u);
    // With a container asked for, the blank source alias is refused before the prod target is
    // touched.
    auto blank = port(WorkflowEndpoint::org("  "), WorkflowEndpoint::org("prod"), {sales}, subjects,
                      NeverCancelled{});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().kind, ErrorKind::Validation);
    EXPECT_EQ(app_error_text(blank.error()), "This operation requires a Salesforce org endpoint.");

    // A file that cannot be read ends the port with a sentence.
    fs::remove(retrieved);
    // With the file gone, the service still reports its path, and reading it fails with the
    // system's message.
    auto unreadable = port(WorkflowEndpoint::org("dev"), WorkflowEndpoint::org("prod"), {sales},
                           subjects, NeverCancelled{});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(app_error_text(unreadable.error()),
              "Could not read permission metadata: No such file or directory");
}

// A git side's project file is named as the side's own; a target without one is a project not
// made yet, holding no container, where a source without one is refused.
TEST(PermissionRetrievalPort, AGitSidesProjectFileIsNamedAsItsOwn) {
    // Three repositories: a valid project, one with no project file, and one whose project file is
    // not JSON.
    git::testing::TestRepository project;
    project.write("sfdx-project.json", R"({"packageDirectories":[{"path":"force-app"}]})");
    project.write("force-app/main/default/permissionsets/Sales.permissionset-meta.xml", "<git/>");
    project.commit_all();
    git::testing::TestRepository none;
    none.write("README", "x");
    none.commit_all();
    git::testing::TestRepository broken;
    broken.write("sfdx-project.json", "not json");
    broken.commit_all();
    testing::TempFolder workspace;
    // No retrieval service is given. Only git sides are used below, so the org path that would
    // call it never runs.
    const PermissionRetrievalPort port = make_permission_retrieval_port(
        permission_unused_gateway(),
        std::make_shared<const git::GitRunner>(git::new_git_runner(git::testing::byte_runner())),
        workspace.path().string(), nullptr);
    // Each repository is used at its current main branch.
    const auto side = [](const git::testing::TestRepository& repo) {
        RepositoryEndpoint endpoint;
        endpoint.path = repo.root().string();
        endpoint.branch.name = "main";
        endpoint.branch.is_current = true;
        return WorkflowEndpoint::git(endpoint);
    };
    const ContainerChoice sales{PermissionContainerKind::PermissionSet, "Sales"};
    const std::set<PermissionSubject> subjects = {PermissionSubject::object("Account")};

    // A project source paired with a target lacking a project file succeeds, with an empty target
    // side.
    auto made_yet = port(side(project), side(none), {sales}, subjects, NeverCancelled{});
    ASSERT_TRUE(made_yet) << app_error_text(made_yet.error());
    EXPECT_EQ(made_yet->source, (PermissionDocuments{{sales, "<git/>"}}));
    EXPECT_TRUE(made_yet->target.empty());
    const std::string not_json =
        "sfdx-project.json is not a project file: it is not a JSON object.";
    // Each case fails with text naming which side's repository is wrong. A source with no project
    // file is refused, where a target without one is not.
    const struct {
        WorkflowEndpoint source;
        WorkflowEndpoint target;
        std::string text;
    } refused[] = {
        {side(none), side(project),
         "The source repository is not an SFDX project (missing sfdx-project.json)."},
        {side(broken), side(project), "The source repository's " + not_json},
        {side(project), side(broken), "The target repository's " + not_json},
    };
    for (const auto& c : refused) {
        auto failed = port(c.source, c.target, {sales}, subjects, NeverCancelled{});
        ASSERT_FALSE(failed) << c.text;
        EXPECT_EQ(app_error_text(failed.error()), c.text);
    }
}

// A git repository as target must fail with a Validation error before the fake CLI runs at all.
TEST(FlsSynchronizationPortTest, AGitTargetIsRefusedBeforeAnythingIsListed) {
    testing::FakeSf sf;
    testing::TempFolder workspace;
    auto gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    // The runner and logger are null; the refusal comes before the run context that would use the
    // runner is built.
    const FlsSynchronizationPort port = make_fls_synchronization_port(
        workspace.path(), new_progress_reporter(), gateway, nullptr, nullptr);
    FlsSynchronizationRequest request;
    request.source = WorkflowEndpoint::org("dev@example.com");
    BranchSelection branch;
    branch.name = "main";
    request.target = SideSelection{RepositoryEndpoint{"/repo", branch}};
    request.edits.subjects.insert(PermissionSubject::object("Account"));
    request.mode = FlsMode::Additive;
    auto refused = port(request, NeverCancelled{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Validation);
    EXPECT_EQ(app_error_text(refused.error()),
              "This operation requires a Salesforce org endpoint.");
    // The refused request made no CLI call.
    EXPECT_TRUE(sf.calls().empty());
}

} // namespace
} // namespace wrenfold
