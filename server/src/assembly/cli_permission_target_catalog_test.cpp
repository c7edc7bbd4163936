/*
 * Tests the container listing and the target catalogue against temporary git repositories and a
 * fake `sf` program. One test runs the namespace prefix split over a table of names. The git side
 * tests cover listing order, skipping a blank file name, and the different results of a target and
 * a source without `sfdx-project.json`. The org side tests cover the PermissionSet query, the
 * refusal of a blank alias, a truncated result and cancellation. The catalogue tests cover
 * licences read from the first source root holding a file, an oversized file failing the whole
 * read, and the target org's licence names gathered from two queries.
 */
#include "assembly/cli_permission_target_catalog.h"
#include "deployment/permission_transfer/fls_planning.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "deployment/permission_transfer/fls_catalog.h"
#include "support/catalogue_fixture.h"
#include "support/git_repository.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using git::testing::LoggedRunner;
using git::testing::TestRepository;
using Json = nlohmann::ordered_json;
using testing::sf_success;

// The licence text is inserted verbatim, so padding and an empty value reach the reader untouched.
std::string permission_set_document(std::string_view license) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                       "    <label>Sales</label>\n"
                       "    <license>{}</license>\n"
                       "</PermissionSet>\n",
                       license);
}

// Two package directories; ns__Sales sits under both, with a different licence in each.
void two_root_permission_project(const TestRepository& repo) {
    // Two package directories are declared, the second as default; the listing test expects them
    // accepted in the order `first`, `second`.
    repo.write("sfdx-project.json",
               R"({"packageDirectories":[{"path":"first"},{"path":"second","default":true}]})");
    // The padded licence checks trimming, since the expected licence is `Sales Cloud`.
    repo.write("first/main/default/permissionsets/ns__Sales.permissionset-meta.xml",
               permission_set_document("  Sales Cloud  "));
    // This copy's licence is never read, because the same file under `first` is found before it.
    repo.write("second/main/default/permissionsets/ns__Sales.permissionset-meta.xml",
               permission_set_document("Other"));
    // This document has no licence element, so it adds no entry.
    repo.write("second/main/default/permissionsets/Plain.permissionset-meta.xml",
               "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">"
               "<label>Plain</label></PermissionSet>");
    // An empty licence element also adds no entry to the expected map.
    repo.write("second/main/default/permissionsets/Empty.permissionset-meta.xml",
               permission_set_document(""));
    // The expected licences have no Admin entry, so this profile's `userLicense` element yields no
    // licence.
    repo.write("second/main/default/profiles/Admin.profile-meta.xml",
               "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">"
               "<userLicense>Salesforce</userLicense></Profile>");
    repo.commit_all();
}

// The git endpoint is on the current `main` branch of the repository at `path`.
WorkflowEndpoint permission_target_catalog_git_side(const fs::path& path) {
    RepositoryEndpoint endpoint;
    endpoint.path = path.string();
    endpoint.branch.name = "main";
    endpoint.branch.is_current = true;
    return WorkflowEndpoint::git(std::move(endpoint));
}

PermissionComponentKey set_key(std::string name) {
    return PermissionComponentKey(PermissionContainerKind::PermissionSet, std::move(name));
}

TEST(PermissionTargetCatalog, GitRecordsSplitTheNamespacePrefixOffTheName) {
    struct Case {
        PermissionContainerKind kind;
        std::string name;
        std::string id;
        std::optional<std::string> prefix;
    };
    // The prefix is the text before the first `__`. `Sales__c_Set` gives `Sales`, `__Lead` gives
    // an empty prefix, `a__b__c` gives `a`, and a name without `__` gives none.
    const std::vector<Case> cases = {
        {PermissionContainerKind::PermissionSet, "ns__Sales", "git:PermissionSet:ns__Sales", "ns"},
        {PermissionContainerKind::PermissionSet, "Sales__c_Set", "git:PermissionSet:Sales__c_Set",
         "Sales"},
        {PermissionContainerKind::Profile, "Admin", "git:Profile:Admin", std::nullopt},
        {PermissionContainerKind::PermissionSet, "__Lead", "git:PermissionSet:__Lead", ""},
        {PermissionContainerKind::PermissionSet, "a__b__c", "git:PermissionSet:a__b__c", "a"},
    };
    for (const Case& c : cases) {
        const PermissionContainerEntry entry = split_container_names(c.kind, c.name);
        // The name is streamed into the message so a failing case shows which row broke.
        EXPECT_EQ(entry, (PermissionContainerEntry{c.id, c.name, c.name, c.prefix, std::nullopt,
                                                   c.kind, true}))
            << c.name;
    }
}

TEST(PermissionTargetCatalog, AGitSideListsItsFilesAndKeepsTheOpenedRepository) {
    TestRepository repo;
    two_root_permission_project(repo);
    // A file whose name is a single space must not appear as a container.
    repo.write("second/main/default/permissionsets/ .permissionset-meta.xml", "<x/>");
    repo.commit_all();
    LoggedRunner logged;
    // The gateway is built on a fake `sf` that is never answered; its empty call list at the end
    // shows a git side makes no CLI call.
    testing::FakeSf unused;
    const CliGateway gateway(unused.program().string(), std::make_shared<ProcessRunner>(), nullptr,
                             nullptr);

    auto listing =
        list_endpoint_permission_containers(gateway, testing::kCatalogueTimeout, logged.runner,
                                            permission_target_catalog_git_side(repo.root()),
                                            git::ProjectSide::Source, NeverCancelled{});
    ASSERT_TRUE(listing) << app_error_text(listing.error());
    std::vector<std::string> ids;
    for (const auto& record : listing->containers) {
        ids.push_back(record.id);
    }
    // Permission sets first, by name; the white-space name is no container.
    EXPECT_EQ(ids, (std::vector<std::string>{"git:PermissionSet:Empty", "git:PermissionSet:Plain",
                                             "git:PermissionSet:ns__Sales", "git:Profile:Admin"}));
    // The listing keeps the opened repository, with both package directories accepted.
    ASSERT_TRUE(listing->repository);
    EXPECT_EQ(listing->repository->directories.accepted,
              (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(unused.calls().empty());

    // Without sfdx-project.json a target lists nothing, a source fails.
    TestRepository plain;
    plain.write("README", "x");
    plain.commit_all();
    // As a target, the plain repository lists nothing and keeps no repository.
    auto target =
        list_endpoint_permission_containers(gateway, testing::kCatalogueTimeout, logged.runner,
                                            permission_target_catalog_git_side(plain.root()),
                                            git::ProjectSide::Target, NeverCancelled{});
    ASSERT_TRUE(target) << app_error_text(target.error());
    EXPECT_TRUE(target->containers.empty());
    EXPECT_FALSE(target->repository);
    // As a source, the same repository is an Operation error.
    auto source =
        list_endpoint_permission_containers(gateway, testing::kCatalogueTimeout, logged.runner,
                                            permission_target_catalog_git_side(plain.root()),
                                            git::ProjectSide::Source, NeverCancelled{});
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(),
              make_app_error(ErrorKind::Operation, "The source repository is not an SFDX project "
                                                   "(missing sfdx-project.json)."));
}

class OrgSideListing : public testing::CatalogueFixture {
protected:
    // Builds the exact argument list the fake `sf` is answered for, through the fixture's
    // `with_json`.
    std::vector<std::string> container_query() {
        return with_json({"data", "query", "--query", std::string(kPermissionContainerSoql),
                          "--target-org", "dev"});
    }
    LoggedRunner logged;
};

TEST_F(OrgSideListing, AnOrgSideListsThroughThePermissionSetQuery) {
    // An empty, complete query result: no records, a total size of 0 and done.
    sf.answer(container_query(),
              sf_success({{"records", Json::array()}, {"totalSize", 0}, {"done", true}}));
    auto listing = list_endpoint_permission_containers(gateway, testing::kCatalogueTimeout,
                                                       logged.runner, WorkflowEndpoint::org("dev"),
                                                       git::ProjectSide::Source, never);
    ASSERT_TRUE(listing) << app_error_text(listing.error());
    EXPECT_TRUE(listing->containers.empty());
    EXPECT_FALSE(listing->repository);
    // Exactly one CLI call is made, with the container query's arguments.
    ASSERT_EQ(sf.calls().size(), 1u);
    EXPECT_EQ(sf.calls()[0].argv, container_query());

    // An alias of white space alone is refused as a Validation error.
    auto blank = list_endpoint_permission_containers(gateway, testing::kCatalogueTimeout,
                                                     logged.runner, WorkflowEndpoint::org("   "),
                                                     git::ProjectSide::Source, never);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), make_app_error(ErrorKind::Validation,
                                            "This operation requires a Salesforce org endpoint."));
    // The call count is still one, so the refusal happens before any CLI call.
    EXPECT_EQ(sf.calls().size(), 1u);
}

TEST_F(OrgSideListing, CatalogueFailuresBecomeOperationOrCancelledErrors) {
    // A total size of 1 with no records is treated as an incomplete result.
    sf.answer(container_query(),
              sf_success({{"records", Json::array()}, {"totalSize", 1}, {"done", true}}));
    auto truncated = list_endpoint_permission_containers(
        gateway, testing::kCatalogueTimeout, logged.runner, WorkflowEndpoint::org("dev"),
        git::ProjectSide::Source, never);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error(),
              make_app_error(ErrorKind::Operation,
                             "Salesforce permission-container query result is incomplete or "
                             "truncated"));

    // A cancel check that is always true yields the cancelled error even though an answer is set.
    const testing::CancelWhen cancelled([] { return true; });
    auto stopped = list_endpoint_permission_containers(gateway, testing::kCatalogueTimeout,
                                                       logged.runner, WorkflowEndpoint::org("dev"),
                                                       git::ProjectSide::Source, cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), cancelled_error());
}

TEST(PermissionTargetCatalog, LicencesComeFromTheFirstSourceRootThatHoldsTheFile) {
    TestRepository repo;
    two_root_permission_project(repo);
    LoggedRunner logged;
    auto opened = open_repository_endpoint(
        logged.runner, repo.root().string(),
        permission_target_catalog_git_side(repo.root()).as_git().branch, git::ProjectSide::Source);
    ASSERT_TRUE(opened && *opened);
    // A null gateway is passed because reading licences uses only the repository.
    const CliPermissionTargetCatalog catalog("dev", **opened, nullptr, testing::kCatalogueTimeout);

    // The keys mix a file without a licence, a missing file, an empty licence, a profile and a
    // duplicate `ns__Sales`.
    const std::vector<PermissionComponentKey> keys = {
        set_key("Plain"),
        set_key("ns__Sales"),
        set_key("Missing"),
        set_key("Empty"),
        PermissionComponentKey(PermissionContainerKind::Profile, "Admin"),
        set_key("ns__Sales")};
    auto licenses = catalog.read_container_licenses(keys, NeverCancelled{});
    ASSERT_TRUE(licenses) << licenses.error().message;
    // Only `ns__Sales` yields a licence: trimmed and taken from `first`, the first root holding
    // the file.
    EXPECT_EQ(*licenses, (PermissionLicenses{{set_key("ns__Sales"), "Sales Cloud"}}));

    // An org source: no repository, no licences, whatever is asked.
    const CliPermissionTargetCatalog without("dev", std::nullopt, nullptr,
                                             testing::kCatalogueTimeout);
    auto none = without.read_container_licenses(keys, NeverCancelled{});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(PermissionTargetCatalog, AFileThatCannotBeReadFailsTheLicenceRead) {
    TestRepository repo;
    two_root_permission_project(repo);
    // In the working tree, a file above the size limit is not read.
    const std::string big = "first/main/default/permissionsets/Big.permissionset-meta.xml";
    repo.write(big, "");
    // The file is grown to one byte past the repository file limit.
    fs::resize_file(repo.root() / big, git::kRepositoryFileLimit + 1);
    LoggedRunner logged;
    auto opened = open_repository_endpoint(
        logged.runner, repo.root().string(),
        permission_target_catalog_git_side(repo.root()).as_git().branch, git::ProjectSide::Source);
    ASSERT_TRUE(opened && *opened);
    // The source has no ref, so files come from the working tree, where the size limit applies.
    EXPECT_FALSE((*opened)->source.ref);
    const CliPermissionTargetCatalog catalog("dev", **opened, nullptr, testing::kCatalogueTimeout);
    // `ns__Sales` alone would be readable, but the oversized file fails the whole request.
    const std::vector<PermissionComponentKey> keys = {set_key("ns__Sales"), set_key("Big")};
    auto failed = catalog.read_container_licenses(keys, NeverCancelled{});
    ASSERT_FALSE(failed);
    // A read failure is reported as not cancelled.
    EXPECT_FALSE(failed.error().cancelled);
    EXPECT_EQ(failed.error().message,
              "The repository file is larger than 67108864 bytes and was not read: " + big);
}

class TargetLicenceNames : public testing::CatalogueFixture {
protected:
    std::vector<std::string> query(std::string_view soql) {
        return with_json({"data", "query", "--query", std::string(soql), "--target-org", "dev"});
    }
    // Builds a successful query answer whose total size equals the number of rows, so the result
    // counts as complete.
    static Json rows(std::string field, std::vector<std::string> names) {
        Json records = Json::array();
        for (auto& name : names) {
            records.push_back(Json{{field, name}});
        }
        const std::size_t count = records.size();
        return sf_success({{"records", std::move(records)}, {"totalSize", count}, {"done", true}});
    }
    // This catalogue has no source repository, and its gateway runs the fake `sf`.
    CliPermissionTargetCatalog catalog{
        "dev", std::nullopt,
        std::make_shared<CliGateway>(sf.program().string(), std::make_shared<ProcessRunner>(),
                                     nullptr, nullptr),
        testing::kCatalogueTimeout};
};

TEST_F(TargetLicenceNames, TheTargetOrgsLicencesOrTheFailureText) {
    // The permission set licence query always returns `B`. The user licence query returns `A` once
    // and then no records.
    sf.add_rule(
        {{"args", query(kPermissionSetLicenseSoql)}, {"json", rows("DeveloperName", {"B"})}});
    sf.add_rule({{"args", query(kUserLicenseSoql)}, {"times", 1}, {"json", rows("Name", {"A"})}});
    sf.add_rule({{"args", query(kUserLicenseSoql)}, {"json", rows("Name", {})}});
    // The first call merges both queries into `A` and `B`.
    auto names = catalog.list_license_names(never);
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(*names, (std::set<std::string>{"A", "B"}));

    // On the second call, the user licence query returns no records, and the catalogue reports
    // that as a non-cancelled failure with its text.
    auto failed = catalog.list_license_names(never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              (PermissionCatalogFailure{false, "Salesforce license query returned no records"}));

    // A cancellation is reported with the flag set and an empty message.
    const testing::CancelWhen cancelled([] { return true; });
    auto stopped = catalog.list_license_names(cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), (PermissionCatalogFailure{true, ""}));
}

} // namespace
} // namespace wrenfold
