/*
 * Tests two ports, each driven by one ScriptedRecordGateway. The first writes product bundle and
 * constraint model documents. The second maps constraint models to the bundles they reference. The
 * fixture describes the same objects for both user names. It seeds a RecordOrg with two products
 * whose names differ only in case and one constraint model with a single version, then installs
 * that org into the script. Each port() call builds a fresh document port whose gateway factory
 * logs the API version it is asked for. The gateways it returns forward to the shared script, so
 * script.calls() sees every query from every run, and a test can change the script between runs.
 */
#include "assembly/record_ports.h"

#include <fstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/constraint_model_document.h"
#include "support/fake_sf.h"
#include "support/record_org.h"
#include "support/stage_sink.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::RecordOrg;
using testing::ScriptedRecordGateway;

// Reads the whole file as bytes. A path that was never written gives an empty string, so the tests
// can tell a synthesized file from a missing one.
std::string bundle_ports_read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Creates any missing parent folders first, so a test can place a document anywhere under a
// package folder before the port runs.
void bundle_ports_write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Hands out a gateway that answers from the shared script and logs through it.
class BundlePortsGateway final : public ScriptedRecordGateway {
public:
    // Holds a reference to the script rather than its own copy. The fixture's script therefore
    // must outlive every gateway the factory returns, and all calls are logged in that one script.
    explicit BundlePortsGateway(const ScriptedRecordGateway& script) : script_(script) {}
    RecordGatewayResult<std::vector<Json>> query_records(std::string_view alias,
                                                         std::string_view soql,
                                                         const CancelCheck& cancel) const override {
        return script_.query_records(alias, soql, cancel);
    }
    RecordGatewayResult<std::optional<SObjectDescription>>
    describe_object(std::string_view alias, std::string_view object,
                    const CancelCheck& cancel) const override {
        return script_.describe_object(alias, object, cancel);
    }
    RecordGatewayResult<std::optional<std::string>>
    read_constraint_model(std::string_view alias, std::string_view id,
                          const CancelCheck& cancel) const override {
        return script_.read_constraint_model(alias, id, cancel);
    }

private:
    const ScriptedRecordGateway& script_;
};

class BundleDocumentPortsTest : public ::testing::Test {
protected:
    // Sets a non-zero operation id so the reporter passes the port's stages on to the sink.
    BundleDocumentPortsTest() {
        progress->set_operation_id(4);
        // Describes each object for both user names, with only a writable Name field, because the
        // gateway is addressed by user name rather than by alias.
        for (const char* alias : {"src@example.com", "tgt@example.com"}) {
            for (const char* object :
                 {"Product2", "ProductClassification", "ProductComponentGroup",
                  "ProductRelatedComponent", "ProductSellingModelOption", "PricebookEntry",
                  "ExpressionSet", "ExpressionSetConstraintObj"}) {
                script.object(alias, object, {testing::writable_field("Name")});
            }
        }
        // Foo and FOO differ only in case. The expression set Rules has one definition version,
        // Rules_V1. Its id 9QMv1 is the key for the model text set below.
        org.add("Product2", Json{{"Id", "01tA"}, {"Name", "Foo"}, {"Type", "Bundle"}})
            .add("Product2", Json{{"Id", "01tB"}, {"Name", "FOO"}, {"Type", "Bundle"}})
            .add("ExpressionSet", Json{{"Id", "9QLm"}, {"ApiName", "Rules"}})
            .add("ExpressionSetDefinitionVersion",
                 Json{{"Id", "9QMv1"},
                      {"DeveloperName", "Rules_V1"},
                      {"ExpressionSetDefinition", {{"DeveloperName", "Rules"}}}});
        // Records added to the org after this call still reach the script's answers, which the
        // graph test relies on.
        org.install(script);
        script.model("9QMv1", "model text");
        request.source_username = "src@example.com";
        request.target_username = "tgt@example.com";
        request.source_alias = "src";
        request.target_alias = "tgt";
        // Both package folders sit in temporary folders under the force-app/main/default layout,
        // so files written in one test cannot affect another.
        request.source_package_folder = source.path() / "force-app/main/default";
        request.target_package_folder = target.path() / "force-app/main/default";
        request.api_version = "67.0";
    }

    // Builds a new port on each call. The factory appends every API version it is asked for to
    // versions before wrapping the shared script.
    RevenueCloudDocumentPort port() {
        return make_revenue_cloud_document_port(progress, [this](const std::string& version) {
            versions.push_back(version);
            return std::make_unique<const BundlePortsGateway>(script);
        });
    }

    ScriptedRecordGateway script;
    RecordOrg org;
    std::vector<std::string> versions;
    // The sink collects each stage as a string; the progress reporter publishes into it.
    std::shared_ptr<testing::StageSink> sink = std::make_shared<testing::StageSink>();
    std::shared_ptr<ProgressReporter> progress = new_progress_reporter(sink);
    testing::TempFolder source;
    testing::TempFolder target;
    BundleDocumentRequest request;
};

TEST_F(BundleDocumentPortsTest, ReportsEachAskedTypeAndUsesTheRequestsVersion) {
    request.constraint_models = {"Rules"};
    // The first run asks only for constraint models, so it reports exactly one stage.
    ASSERT_TRUE(port()(request, NeverCancelled()));
    EXPECT_THAT(sink->stages, ElementsAre("retrievingMetadata:ConstraintModel"));
    // The second run adds bundles. The sink still holds the first run's stage, and the new run
    // reports bundles before models.
    request.product_bundles = {"Foo"};
    ASSERT_TRUE(port()(request, NeverCancelled()));
    EXPECT_THAT(sink->stages, ElementsAre("retrievingMetadata:ConstraintModel",
                                          "retrievingMetadata:ProductBundle",
                                          "retrievingMetadata:ConstraintModel"));
    // One gateway was built per run, each at the request's 67.0.
    EXPECT_THAT(versions, ElementsAre("67.0", "67.0"));
    // The gateway reads each side's user name; the alias names the side.
    for (const std::string& call : script.calls()) {
        EXPECT_TRUE(call.find(" src@example.com: ") != std::string::npos ||
                    call.find(" tgt@example.com: ") != std::string::npos)
            << call;
    }
}

TEST_F(BundleDocumentPortsTest, WritesBothSidesAndJoinsTheWarningsInOrder) {
    request.product_bundles = {"FOO", "Foo"};
    request.constraint_models = {"Rules"};
    // The definition and version documents already retrieved go into the model's document.
    bundle_ports_write(request.target_package_folder /
                           "expressionSetDefinition/Rules.expressionSetDefinition-meta.xml",
                       "<definition/>");
    bundle_ports_write(request.target_package_folder /
                           "expressionSetVersion/Rules_V1.expressionSetVersion-meta.xml",
                       "<shell/>");
    // Paths already taken are never replaced; their failures follow the retrieval's warnings,
    // the source's first.
    bundle_ports_write(request.target_package_folder / "productBundles/FOO.productBundle-meta.xml",
                       "taken");
    bundle_ports_write(request.source_package_folder / "productBundles/Foo.productBundle-meta.xml",
                       "taken");
    // The source side now reads no model text for 9QMv1. That produces both the model_note warning
    // and the Rules component failure.
    script.model("9QMv1", std::nullopt);
    // The target org has its own version id, 9QMt1, so the two sides fetch different model text.
    RecordOrg target_org;
    target_org.add("Product2", Json{{"Id", "01tA"}, {"Name", "Foo"}, {"Type", "Bundle"}})
        .add("Product2", Json{{"Id", "01tB"}, {"Name", "FOO"}, {"Type", "Bundle"}})
        .add("ExpressionSet", Json{{"Id", "9QLm"}, {"ApiName", "Rules"}})
        .add("ExpressionSetDefinitionVersion",
             Json{{"Id", "9QMt1"},
                  {"DeveloperName", "Rules_V1"},
                  {"ExpressionSetDefinition", {{"DeveloperName", "Rules"}}}});
    // Routes every query by user name. The source user gets the fixture org; any other user gets
    // the target org.
    script.handle(
        [&](std::string_view alias,
            std::string_view soql) -> std::optional<RecordGatewayResult<std::vector<Json>>> {
            return (alias == "src@example.com" ? org : target_org).answer(soql);
        });
    script.model("9QMt1", "target model");

    const auto outcome = port()(request, NeverCancelled());
    ASSERT_TRUE(outcome) << outcome.error().messages.front();
    const std::string model_note = "The constraint model language of version Rules_V1 of Rules "
                                   "in src came back as an object instead of text.";
    // The retrieval's note comes first, then the refused writes: the source side's Foo before the
    // target side's FOO.
    EXPECT_THAT(outcome->warnings, ElementsAre(model_note,
                                               "Could not write the synthesized document for "
                                               "'productBundles/Foo.productBundle-meta.xml'.",
                                               "Could not write the synthesized document for "
                                               "'productBundles/FOO.productBundle-meta.xml'."));
    // The org matches names without regard to case: each org's Foo and FOO are two products of
    // each selected name.
    const std::string case_note = "Ambiguous product bundle name: FOO, Foo";
    // Builds a bundle's failure text from three parts. It starts with the shared note naming both
    // products, then adds one note per side, each counting 2 matching records. For example,
    // note("Foo") ends with "Foo (2 records in tgt).".
    const auto note = [&](std::string_view name) {
        return fmt::format("{}; Ambiguous product bundle name: {} (2 records in src).; Ambiguous "
                           "product bundle name: {} (2 records in tgt).",
                           case_note, name, name);
    };
    EXPECT_THAT(
        outcome->component_failures,
        ElementsAre(Pair(ComponentKey{MetadataType::ProductBundle, "FOO"}, note("FOO")),
                    Pair(ComponentKey{MetadataType::ProductBundle, "Foo"}, note("Foo")),
                    Pair(ComponentKey{MetadataType::ConstraintModel, "Rules"}, model_note)));
    EXPECT_TRUE(outcome->type_failures.empty());
    // The source file that already existed keeps its content, while the free FOO path receives a
    // synthesized, non-empty document.
    EXPECT_EQ(bundle_ports_read(request.source_package_folder /
                                "productBundles/Foo.productBundle-meta.xml"),
              "taken");
    EXPECT_NE(bundle_ports_read(request.source_package_folder /
                                "productBundles/FOO.productBundle-meta.xml"),
              "");
    // The target's model document combines the pre-placed definition and version shell with the
    // target's own model text.
    const auto model = data::read_constraint_model_document(bundle_ports_read(
        request.target_package_folder / "constraintModels/Rules.constraintModel-meta.xml"));
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ(model->definition, "<definition/>");
    EXPECT_EQ(model->versions[0].shell, "<shell/>");
    EXPECT_EQ(model->versions[0].constraint_model, "target model");
    // The source side writes no model document because its model text failed.
    EXPECT_FALSE(std::filesystem::exists(request.source_package_folder /
                                         "constraintModels/Rules.constraintModel-meta.xml"));
}

TEST_F(BundleDocumentPortsTest, BlockedTypesAndFailures) {
    request.product_bundles = {"Foo"};
    // At 65.0 the port refuses before any gateway call and still succeeds overall. It returns two
    // warnings and two type failures, even though only bundles were asked for.
    request.api_version = "65.0";
    const auto blocked = port()(request, NeverCancelled());
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->warnings.size(), 2u);
    EXPECT_EQ(blocked->type_failures.size(), 2u);
    EXPECT_TRUE(script.calls().empty());

    request.api_version = "67.0";
    // A failed describe of Product2 aborts the whole run as an Operation error carrying only the
    // gateway's text.
    script.describe_failure("Product2", RecordGatewayError::failed("describe failed"));
    const auto failed = port()(request, NeverCancelled());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Operation);
    EXPECT_THAT(failed.error().messages, ElementsAre("describe failed"));

    // A check that reports cancelled from the start yields the shared cancelled_error.
    struct Cancelled final : CancelCheck {
        bool is_cancelled() const override { return true; }
    } cancelled;
    const auto stopped = port()(request, cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), cancelled_error());
}

TEST_F(BundleDocumentPortsTest, TheGraphPortReadsAtItsOwnVersion) {
    // Links the Rules expression set (9QLm) to product 01tA, which is Foo, so the graph maps Rules
    // to {Foo}.
    org.add("ExpressionSetConstraintObj",
            Json{{"ExpressionSetId", "9QLm"}, {"ReferenceObjectId", "01tA"}});
    // The graph port takes no request. Its factory is asked for 65.0 even though the fixture
    // request holds 67.0.
    const BundleGraphPort graph = make_bundle_graph_port([this](const std::string& version) {
        versions.push_back(version);
        return std::make_unique<const BundlePortsGateway>(script);
    });
    const auto answer = graph("src@example.com", {"Foo"}, NeverCancelled());
    ASSERT_TRUE(answer);
    EXPECT_THAT(*answer, ElementsAre(Pair("Rules", std::set<std::string>{"Foo"})));
    EXPECT_THAT(versions, ElementsAre("65.0"));

    // Failing this exact query, the listing of constraint-type expression sets, fails the whole
    // graph call with the gateway's text as an Operation error.
    script.fail("SELECT Id, Name, ApiName, ExpressionSetDefinition.NamespacePrefix FROM "
                "ExpressionSet WHERE UsageType = 'Constraint' ORDER BY ApiName",
                RecordGatewayError::failed("no models"));
    const auto failed = graph("src@example.com", {"Foo"}, NeverCancelled());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Operation);
    EXPECT_THAT(failed.error().messages, ElementsAre("no models"));
}

} // namespace
} // namespace wrenfold
