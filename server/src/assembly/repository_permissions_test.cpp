/*
 * Tests the repository permission step, which turns container records into keys and fills a run
 * context with the permission documents of a git source. The helpers build container entries and
 * git-side endpoints, and RunContext carries only the member the step fills and the one it must
 * keep. The tests check keys both in order and as a set. They check that a git source is read at
 * the committed branch or at the working tree. They also check that an org source leaves the
 * context untouched and that a repository without sfdx-project.json fails.
 */
#include "assembly/repository_permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abort.h"
#include "support/git_repository.h"

namespace wrenfold {
namespace {

using git::testing::LoggedRunner;
using git::testing::TestRepository;

// Builds an entry whose api_name and label are both `name` and whose id is `name` behind a fixed
// prefix.
PermissionContainerEntry record(PermissionContainerKind kind, std::string name) {
    PermissionContainerEntry entry;
    // The id is built before `name` is moved into api_name. In the reverse order, the id would be
    // built from a moved-from string.
    entry.id = "0PS" + name;
    entry.api_name = std::move(name);
    // label copies api_name rather than `name`, since `name` is already moved from at this point.
    entry.label = entry.api_name;
    entry.kind = kind;
    return entry;
}

// `working_tree` becomes branch.is_current. True makes the read use the working tree, false makes
// it read the branch's commit, as the second test shows with "<changed/>".
WorkflowEndpoint repository_permissions_git_side(const std::filesystem::path& path,
                                                 bool working_tree) {
    RepositoryEndpoint endpoint;
    endpoint.path = path.string();
    endpoint.branch.name = "main";
    endpoint.branch.is_current = working_tree;
    return WorkflowEndpoint::git(std::move(endpoint));
}

// Only what the step touches, and one member it must leave alone.
struct RunContext {
    // The step fills this member. It stays empty when the source is not a git repository.
    std::optional<PermissionDocumentTexts> repository_containers;
    // Must come back from the step exactly as it went in.
    std::string source_alias;
};

TEST(RepositoryPermissions, KeysOfContainerRecords) {
    // Admin appears twice, and "Sales"/"sales" differ only in case, so the two helpers must treat
    // these two cases differently.
    const std::vector<PermissionContainerEntry> records = {
        record(PermissionContainerKind::Profile, "Admin"),
        record(PermissionContainerKind::PermissionSet, "Sales"),
        record(PermissionContainerKind::Profile, "Admin"),
        record(PermissionContainerKind::PermissionSet, "sales"),
    };
    const PermissionComponentKey admin(PermissionContainerKind::Profile, "Admin");
    const PermissionComponentKey sales(PermissionContainerKind::PermissionSet, "Sales");
    const PermissionComponentKey lower(PermissionContainerKind::PermissionSet, "sales");
    // container_keys keeps record order and duplicates: four records give four keys, with admin
    // both first and third.
    EXPECT_EQ(container_keys(records),
              (std::vector<PermissionComponentKey>{admin, sales, admin, lower}));
    // The set drops the second Admin but keeps "Sales" and "sales" apart, so the key comparison is
    // case-sensitive: 4 records give 3 keys.
    EXPECT_EQ(container_key_set(records), (std::set<PermissionComponentKey>{sales, lower, admin}));

    const std::vector<PermissionContainerEntry> blank = {
        record(PermissionContainerKind::PermissionSet, " ")};
    // A name made only of a space is refused by throwing Abort rather than by returning an error.
    EXPECT_THROW((void)container_key_set(blank), Abort);
}

// Both package roots hold ns__Sales, and the one under "first" is taken even though "second" is
// the default root. Keys found only under "second" are still attached.
TEST(RepositoryPermissions, AGitSourceAttachesEveryContainerFileOfItsFirstRoot) {
    TestRepository repo;
    repo.write("sfdx-project.json",
               R"({"packageDirectories":[{"path":"first"},{"path":"second","default":true}]})");
    repo.write("first/main/default/permissionsets/ns__Sales.permissionset-meta.xml", "<first/>");
    repo.write("second/main/default/permissionsets/ns__Sales.permissionset-meta.xml", "<second/>");
    repo.write("second/main/default/profiles/Admin.profile-meta.xml", "<admin/>");
    repo.write("second/main/default/profiles/nested/Deep.profile-meta.xml", "<deep/>");
    repo.commit_all();
    // Read at the branch, so an uncommitted change is not seen.
    repo.write("second/main/default/profiles/Admin.profile-meta.xml", "<changed/>");
    LoggedRunner logged;

    // Starts with no containers, so any containers afterwards come from the step, and with alias
    // "dev", which must survive.
    RunContext context{std::nullopt, "dev"};
    auto attached = with_repository_permission_documents(
        context, repository_permissions_git_side(repo.root(), false), logged.runner);
    // On failure, the error's text is printed with the assertion.
    ASSERT_TRUE(attached) << app_error_text(attached.error());
    EXPECT_EQ(attached->source_alias, "dev");
    ASSERT_TRUE(attached->repository_containers);
    EXPECT_EQ(*attached->repository_containers,
              (PermissionDocumentTexts{
                  {PermissionComponentKey(PermissionContainerKind::PermissionSet, "ns__Sales"),
                   "<first/>"},
                  {PermissionComponentKey(PermissionContainerKind::Profile, "Admin"), "<admin/>"},
                  // A profile in a sub-folder of "profiles" is one like any other.
                  {PermissionComponentKey(PermissionContainerKind::Profile, "Deep"), "<deep/>"}}));

    // The same repository with is_current true reads the working tree, so the uncommitted Admin
    // text is seen. The result is an expected holding an optional, and both layers must be
    // present.
    auto working = read_repository_permission_documents(
        repository_permissions_git_side(repo.root(), true), logged.runner);
    ASSERT_TRUE(working && *working);
    EXPECT_EQ((*working)->at(PermissionComponentKey(PermissionContainerKind::Profile, "Admin")),
              "<changed/>");
}

TEST(RepositoryPermissions, AnOrgSourceIsLeftAsItWasAndAProjectlessRepositoryFails) {
    LoggedRunner logged;
    // The containers are already set, to show that an org source neither replaces nor clears them.
    const RunContext context{PermissionDocumentTexts{}, "dev"};
    auto unchanged =
        with_repository_permission_documents(context, WorkflowEndpoint::org("dev"), logged.runner);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->repository_containers, PermissionDocumentTexts{});
    // No CLI command ran for the org source.
    EXPECT_TRUE(logged.cli_records().empty());

    // A committed repository with only a README: it is a git repository but not an SFDX project.
    TestRepository plain;
    plain.write("README", "x");
    plain.commit_all();
    // A default RunContext is enough, since the step fails before touching it.
    auto failed = with_repository_permission_documents(
        RunContext{}, repository_permissions_git_side(plain.root(), true), logged.runner);
    ASSERT_FALSE(failed);
    // The failure is an Operation error with this exact text.
    EXPECT_EQ(failed.error(),
              make_app_error(ErrorKind::Operation, "The source repository is not an SFDX project "
                                                   "(missing sfdx-project.json)."));
}

} // namespace
} // namespace wrenfold
