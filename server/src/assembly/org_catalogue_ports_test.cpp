#include "assembly/org_catalogue_ports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/process_runner.h"
#include "support/fake_sf.h"
#include "support/stage_sink.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;
using testing::Json;
using testing::StageSink;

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
    sf.answer({"version", "--json"}, Json{{"status", 0}, {"result", Json::object()}});
    auto orgs = make_org_catalog_port(progress, gateway)(never);
    ASSERT_FALSE(orgs);
    EXPECT_EQ(orgs.error().kind, ErrorKind::Prerequisite);
    EXPECT_FALSE(orgs.error().detail);
    EXPECT_THAT(sink->stages, ElementsAre("checkingCli"));
    ASSERT_EQ(sf.calls().size(), 1u);
}

TEST_F(CataloguePortsTest, ApexClassesAreListedWhateverTheCallerHasInMind) {
    sf.answer({"org", "list", "metadata", "--metadata-type", "ApexClass", "--target-org",
               "target@example.com", "--json"},
              testing::sf_success(Json::array({Json{{"fullName", "InvoiceTest"}}})));
    auto classes = make_apex_class_listing_port(progress, gateway)("target@example.com", never);
    ASSERT_TRUE(classes) << app_error_text(classes.error());
    ASSERT_EQ(classes->size(), 1u);
    EXPECT_THAT(sink->stages, ElementsAre("listingApexTests"));
}

TEST_F(CataloguePortsTest, ObjectCatalogueReportsItsSubjectAndNamesTheAliasOnFailure) {
    sf.add_rule(Json{{"args_prefix", Json::array({"data", "query"})},
                     {"json", testing::sf_failure("NoAuthError", "expired", 1, "DataQuery")},
                     {"exit", 1}});
    auto objects = make_object_catalog_port(progress, gateway)("dev", "dev", never);
    ASSERT_FALSE(objects);
    EXPECT_EQ(objects.error().kind, ErrorKind::Operation);
    EXPECT_EQ(objects.error().detail, std::optional<std::string>("dev"));
    EXPECT_THAT(sink->stages, ElementsAre("listingObjects:dev"));
}

TEST_F(CataloguePortsTest, BlankAliasesAreAnsweredWithoutTheCli) {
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
    EXPECT_TRUE(sf.calls().empty());
}

TEST_F(CataloguePortsTest, MissingPermissionSetObjectIsNamed) {
    sf.add_rule(
        Json{{"args_prefix", Json::array({"sobject", "describe"})},
             {"json", testing::sf_failure("NOT_FOUND", "The requested resource does not exist", 1,
                                          "SobjectDescribe")},
             {"exit", 1}});
    auto permissions = make_user_permission_catalog_port(gateway)("dev", never);
    ASSERT_FALSE(permissions);
    EXPECT_EQ(permissions.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(permissions.error()),
              "The org does not expose the PermissionSet entity.");
}

TEST_F(CataloguePortsTest, TheSanitizerMasksSecrets) {
    const std::string cleaned =
        make_text_sanitizer_port()(R"({"refreshToken":"5Aep861secret","name":"dev"})");
    EXPECT_EQ(cleaned.find("5Aep861secret"), std::string::npos) << cleaned;
    EXPECT_NE(cleaned.find("dev"), std::string::npos);
}

} // namespace
} // namespace wrenfold
