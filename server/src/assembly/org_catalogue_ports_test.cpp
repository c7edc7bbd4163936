/*
 * Checks the catalogue ports against a fake sf program or a queued runner: which progress stages
 * reach the sink, which error kinds and texts come back, which command lines run, and that refused
 * aliases run no command. The fixture builds one progress reporter over a StageSink and one
 * gateway pointing at the fake program. The permission set and user permission tests stand alone
 * and build their own inputs.
 */
#include "assembly/org_catalogue_ports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/process_runner.h"
#include "support/fake_sf.h"
#include "support/queued_runner.h"
#include "support/stage_sink.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;
using testing::Json;
using testing::StageSink;

// Each test gets a fresh fake program, sink and gateway; the gateway runs the fake program through
// a real ProcessRunner, and sf.calls() records what was run.
class CataloguePortsTest : public ::testing::Test {
protected:
    CataloguePortsTest() { progress->set_operation_id(3); }

    testing::FakeSf sf;
    std::shared_ptr<StageSink> sink = std::make_shared<StageSink>();
    SharedProgress progress = new_progress_reporter(sink);
    SharedGateway gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    NeverCancelled never;
};

TEST_F(CataloguePortsTest, AFailedVersionCheckStopsBeforeTheOrgList) {
    // A version answer with status 0 but an empty result counts as a failed probe.
    sf.answer({"version", "--json"}, Json{{"status", 0}, {"result", Json::object()}});
    auto orgs = make_org_catalog_port(progress, gateway)(never);
    ASSERT_FALSE(orgs);
    EXPECT_EQ(orgs.error().kind, ErrorKind::Prerequisite);
    EXPECT_FALSE(orgs.error().detail);
    // Only the CLI-check stage was reported and only one command ran, so the org list never
    // started.
    EXPECT_THAT(sink->stages, ElementsAre("checkingCli"));
    ASSERT_EQ(sf.calls().size(), 1u);
}

TEST_F(CataloguePortsTest, ApexClassesAreListedWhateverTheCallerHasInMind) {
    // The fake program's only answer is for an ApexClass metadata listing against this alias, so
    // the port succeeds only if it builds exactly that command.
    sf.answer({"org", "list", "metadata", "--metadata-type", "ApexClass", "--target-org",
               "target@example.com", "--json"},
              testing::sf_success(Json::array({Json{{"fullName", "InvoiceTest"}}})));
    auto classes = make_apex_class_listing_port(progress, gateway)("target@example.com", never);
    ASSERT_TRUE(classes) << app_error_text(classes.error());
    ASSERT_EQ(classes->size(), 1u);
    // The Apex listing reports its stage without a subject.
    EXPECT_THAT(sink->stages, ElementsAre("listingApexTests"));
}

TEST_F(CataloguePortsTest, ObjectCatalogueReportsItsSubjectAndNamesTheAliasOnFailure) {
    // Any command beginning with "data query" fails with an expired-auth answer and exit code 1.
    sf.add_rule(Json{{"args_prefix", Json::array({"data", "query"})},
                     {"json", testing::sf_failure("NoAuthError", "expired", 1, "DataQuery")},
                     {"exit", 1}});
    auto objects = make_object_catalog_port(progress, gateway)("dev", "dev", never);
    ASSERT_FALSE(objects);
    EXPECT_EQ(objects.error().kind, ErrorKind::Operation);
    // The Operation error carries the alias as detail, and the stage carries the subject after a
    // colon.
    EXPECT_EQ(objects.error().detail, std::optional<std::string>("dev"));
    EXPECT_THAT(sink->stages, ElementsAre("listingObjects:dev"));
}

TEST_F(CataloguePortsTest, BlankAliasesAreAnsweredWithoutTheCli) {
    // Whitespace-only text counts as blank.
    auto permissions = make_user_permission_catalog_port(gateway)("   ", never);
    ASSERT_FALSE(permissions);
    EXPECT_EQ(permissions.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(permissions.error()),
              "The org username is empty, so its user permissions cannot be listed.");
    // The listing services would abort on a blank alias; the ports refuse it instead.
    EXPECT_FALSE(make_metadata_listing_port(progress, gateway)("Flow", "", never));
    EXPECT_FALSE(make_apex_class_listing_port(progress, gateway)(" ", never));
    EXPECT_FALSE(make_object_catalog_port(progress, gateway)("", "", never));
    EXPECT_FALSE(make_field_catalog_port(gateway)("", {"Account"}, never));
    // No command reached the fake program for any of the blank aliases.
    EXPECT_TRUE(sf.calls().empty());
}

TEST_F(CataloguePortsTest, MissingPermissionSetObjectIsNamed) {
    // Describing any object fails with NOT_FOUND.
    sf.add_rule(
        Json{{"args_prefix", Json::array({"sobject", "describe"})},
             {"json", testing::sf_failure("NOT_FOUND", "The requested resource does not exist", 1,
                                          "SobjectDescribe")},
             {"exit", 1}});
    auto permissions = make_user_permission_catalog_port(gateway)("dev", never);
    ASSERT_FALSE(permissions);
    EXPECT_EQ(permissions.error().kind, ErrorKind::Operation);
    // The NOT_FOUND describe reaches the port as a missing description, so the port's own text is
    // returned rather than the REST error.
    EXPECT_EQ(app_error_text(permissions.error()),
              "The org does not expose the PermissionSet entity.");
}

TEST_F(CataloguePortsTest, TheSanitizerMasksSecrets) {
    const std::string cleaned =
        make_text_sanitizer_port()(R"({"refreshToken":"5Aep861secret","name":"dev"})");
    // The secret value must be gone while an ordinary value in the same text survives.
    EXPECT_EQ(cleaned.find("5Aep861secret"), std::string::npos) << cleaned;
    EXPECT_NE(cleaned.find("dev"), std::string::npos);
}

// Builds a gateway for tests whose injected service never uses it.
std::shared_ptr<const CliGateway> catalogue_unused_gateway() {
    return std::make_shared<const CliGateway>("sf", std::make_shared<ProcessRunner>(), nullptr,
                                              nullptr);
}

TEST(PermissionSetCatalogPort, ACancelledCatalogueIsMappedLikeAnAdapterError) {
    // The injected service fails at once with a cancelled error, so this test checks only how the
    // port maps that failure.
    const PermissionSetCatalogPort catalog = make_permission_set_catalog_port(
        catalogue_unused_gateway(),
        [](const CliGateway&, std::chrono::nanoseconds, std::string_view, const CancelCheck&)
            -> std::expected<std::vector<PermissionSetEntry>, AdapterError::CatalogFailure> {
            return std::unexpected(PermissionCatalogError::cancelled_error());
        });
    auto cancelled = catalog("dev", NeverCancelled{});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
}

TEST(PermissionSetCatalogPort, ListsTheOrgsSetsAndRefusesAnOptionLikeAlias) {
    auto runner = std::make_shared<testing::QueuedRunner>();
    // One queued answer holding two permission sets: one with a namespace prefix and one owned by
    // a profile.
    runner->then(
        R"({"status":0,"result":{"totalSize":2,"done":true,"records":[)"
        R"({"attributes":{"type":"PermissionSet"},"Id":"0PS000000000001AAA","Name":"Sales",)"
        R"("NamespacePrefix":"xyz","IsOwnedByProfile":false,"ProfileId":null,)"
        R"("Label":"Sales","Profile":null,"License":null},)"
        R"({"attributes":{"type":"PermissionSet"},"Id":"0PS000000000002AAA","Name":"X",)"
        R"("NamespacePrefix":null,"IsOwnedByProfile":true,"ProfileId":"00e000000000001AAA",)"
        R"("Label":"X","Profile":{"Name":"Admin"},"License":null}]}})");
    const PermissionSetCatalogPort catalog = make_permission_set_catalog_port(
        std::make_shared<const CliGateway>("sf", runner, nullptr, nullptr),
        list_org_permission_set_entries);

    // An alias beginning with "-" is refused with an Operation error that mentions the leading
    // "-", and the queued answer is left unused.
    auto refused = catalog("-dev", NeverCancelled{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Operation);
    EXPECT_NE(app_error_text(refused.error()).find("starts with \"-\""), std::string::npos)
        << app_error_text(refused.error());
    EXPECT_TRUE(runner->calls().empty()) << "no command runs for such an alias";

    auto listed = catalog("dev", NeverCancelled{});
    ASSERT_TRUE(listed) << app_error_text(listed.error());
    // Only the set not owned by a profile comes back, named with its namespace prefix joined by
    // "__" and used as its own label.
    EXPECT_EQ(*listed,
              (std::vector<PermissionSetEntry>{{"xyz__Sales", "xyz__Sales", std::nullopt}}));
    ASSERT_EQ(runner->calls().size(), 1u);
    const std::vector<std::string> command = runner->calls()[0].command;
    // The alias must be passed as the value that follows --target-org.
    const auto flag = std::ranges::find(command, "--target-org");
    ASSERT_NE(flag, command.end());
    EXPECT_EQ(*std::next(flag), "dev");
}

TEST(UserPermissions, FromAPermissionSetDescription) {
    SObjectDescription description;
    description.name = "PermissionSet";
    // Adds a field to both field_order and the fields map, in call order.
    auto field = [&](std::string name, std::string label) {
        SObjectField f;
        f.name = name;
        f.label = std::move(label);
        description.field_order.push_back(name);
        description.fields.emplace(std::move(name), std::move(f));
    };
    // A blank label keeps the field in field_names but out of names_by_label.
    field("PermissionsViewSetup", " ");
    field("PermissionsZeta", "Shared Label");
    field("PermissionsApiEnabled", "API Enabled");
    field("permissionsLower", "Lower");
    field("Name", "Name");
    // Two fields with one label: the later in describe order wins, not the later by name.
    field("PermissionsAlpha", "Shared Label");
    const UserPermissionCatalog catalog = user_permissions_from_description(description);
    // field_names comes out sorted by name, not in describe order, with the lowercase and
    // unprefixed fields left out.
    EXPECT_THAT(catalog.field_names, ElementsAre("PermissionsAlpha", "PermissionsApiEnabled",
                                                 "PermissionsViewSetup", "PermissionsZeta"));
    EXPECT_THAT(catalog.names_by_label,
                ElementsAre(std::pair<const std::string, std::string>{"API Enabled", "ApiEnabled"},
                            std::pair<const std::string, std::string>{"Shared Label", "Alpha"}));
}

TEST(UserPermissions, DescribeOrderIsKeptFromTheAnswer) {
    // The answer lists PermissionsZeta twice.
    const Json result = Json::parse(R"({"name":"PermissionSet","fields":[
        {"name":"PermissionsZeta","label":"Same","type":"boolean"},
        {"name":"PermissionsAlpha","label":"Same","type":"boolean"},
        {"name":"PermissionsZeta","label":"Again","type":"boolean"}]})");
    const auto description = parse_sobject_description(result);
    ASSERT_TRUE(description);
    // The repeated Zeta keeps its first position and is not listed again, so Alpha stays last and
    // wins the shared label "Same".
    EXPECT_THAT(description->field_order, ElementsAre("PermissionsZeta", "PermissionsAlpha"));
    EXPECT_EQ(user_permissions_from_description(*description).names_by_label.at("Same"), "Alpha");
}

} // namespace
} // namespace wrenfold
