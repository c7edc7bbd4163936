/*
 * Tests the port adapters against a fake sf program, temporary folders and test git repositories.
 * The fixture builds a CLI gateway on the fake program, a workspace root in a temporary folder,
 * and a progress sink that records stage names. Each test can therefore check which stages were
 * reported, how many CLI calls ran, and whether workspace folders were left behind. The tests
 * cover workspace lifetime, reuse of an earlier retrieval, Layout and CustomField documents from
 * an org and from git branches, the local reader's dispatch and failures, and the dependency
 * query's stage and error detail.
 */
#include "assembly/retrieval_ports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "cli/process_runner.h"
#include "metadata/package_manifest.h"
#include "support/fake_sf.h"
#include "support/git_repository.h"
#include "support/metadata_source_tree.h"
#include "support/sample_repository.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeSf;
using testing::Json;

// Records each published event as its stage name, with ":detail" appended when a detail is
// present. The mutex guards the list so that publish and stages can be called from different
// threads.
class RetrievalPortsStageSink final : public ProgressSink {
public:
    void publish(ProgressEvent event) override {
        std::lock_guard lock(mutex_);
        stages_.push_back(std::string(progress_stage_name(event.stage)) +
                          (event.detail ? ":" + *event.detail : ""));
    }
    std::vector<std::string> stages() const {
        std::lock_guard lock(mutex_);
        return stages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> stages_;
};

// Reads the whole file in binary mode, so the manifest compares byte for byte.
std::string read_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A minimal Layout document whose label tells which side, branch or commit it came from.
std::string layout_text(std::string_view label) {
    return "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\"><layoutSections><label>" +
           std::string(label) + "</label></layoutSections></Layout>\n";
}

class RetrievalPortsTest : public ::testing::Test {
protected:
    RetrievalPortsTest() { progress_->set_operation_id(3); }

    // Returns a new gateway on each call, running the fake program through a real ProcessRunner.
    std::shared_ptr<const CliGateway> gateway() const {
        return std::make_shared<const CliGateway>(
            sf_.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    }
    // Canonical, so the root compares equal to the paths the port builds from it.
    std::string root() const { return fs::canonical(workspace_.path()).string(); }
    std::size_t workspace_roots() const {
        std::size_t count = 0;
        std::error_code error;
        // The error_code overload makes a missing folder count as zero instead of throwing.
        for (const auto& entry : fs::directory_iterator(fs::path(root()) / "tarnwick", error)) {
            // Counts only entries prefixed "tarnwick-", i.e. the workspace folders themselves.
            count += entry.path().filename().string().starts_with("tarnwick-") ? 1 : 0;
        }
        return count;
    }

    FakeSf sf_;
    testing::TempFolder workspace_;
    std::shared_ptr<RetrievalPortsStageSink> sink_ = std::make_shared<RetrievalPortsStageSink>();
    std::shared_ptr<ProgressReporter> progress_ = new_progress_reporter(sink_);
    NeverCancelled never_;
};

TEST_F(RetrievalPortsTest, PreparedWorkspaceGoesWithItsLastHolder) {
    const WorkspacePreparationPort prepare = make_workspace_preparation_port(root());
    auto workspace = prepare();
    ASSERT_TRUE(workspace) << app_error_text(workspace.error());
    const fs::path folder = (*workspace)->root();
    EXPECT_EQ(folder.parent_path(), fs::path(root()) / "tarnwick");
    EXPECT_TRUE(fs::exists((*workspace)->source_project() / "sfdx-project.json"));
    // Dropping the only holder removes the workspace folder.
    workspace->reset();
    EXPECT_FALSE(fs::exists(folder));

    // A workspace folder the parent cannot be made in: an Operation failure with the fixed text.
    testing::TempFolder other;
    // A file named "tarnwick" takes the place where the workspace parent folder must go, so
    // preparation fails.
    std::ofstream(other.path() / "tarnwick") << "a file in the way";
    auto failed = make_workspace_preparation_port(other.path().string())();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(failed.error()),
              "Plugin temp parent " + (fs::canonical(other.path()) / "tarnwick").string() +
                  " is insecure: plugin temp parent is not a regular directory");
}

TEST_F(RetrievalPortsTest, ManifestRetrievalReportsOnlyWhenSomethingIsFetched) {
    // The fake answers any "project retrieve start" call with these two files.
    sf_.add_rule(Json{{"args_prefix", {"project", "retrieve", "start"}},
                      {"retrieve", {{"classes/A.cls", "a"}, {"classes/A.cls-meta.xml", "<x/>"}}}});
    const ManifestRetrievalPort port = make_manifest_retrieval_port(progress_, gateway(), root());
    ManifestRetrievalRequest request;
    request.source_username = "src";
    request.target_username = "tgt";
    request.selection = {{MetadataType::ApexClass, {"A"}}};
    request.api_version = "64.0";
    auto first = port(request, never_);
    ASSERT_TRUE(first) << app_error_text(first.error());
    // The first retrieval uses a new workspace, so exactly one stage is recorded.
    EXPECT_THAT(sink_->stages(), ElementsAre("retrievingMetadata"));
    // The manifest is written with the request's version, 64.0, not kWorkspaceApiVersion.
    EXPECT_EQ(read_file_text(first->workspace->source_project() / "manifest/package.xml"),
              *write_package_manifest("64.0", request.selection));

    // Into the same workspace with nothing new: no progress, no CLI, the same workspace back.
    request.previous = PreviousRetrieval{first->workspace, request.selection};
    auto again = port(request, never_);
    ASSERT_TRUE(again) << app_error_text(again.error());
    EXPECT_EQ(again->workspace, first->workspace);
    EXPECT_THAT(sink_->stages(), ElementsAre("retrievingMetadata"));
    // Still only the first CLI call.
    EXPECT_EQ(sf_.calls().size(), 1U);

    // A refused request: Operation with the retrieval's text.
    request.previous.reset();
    // Without a previous workspace this goes to a new one. The hyphenated Flow name is refused,
    // and the failure arrives as an Operation error with this text.
    request.selection = {{MetadataType::Flow, {"My-Flow"}}};
    auto refused = port(request, never_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(refused.error()), "Invalid Salesforce object API name: My-Flow");
}

TEST_F(RetrievalPortsTest, LayoutsFromAnOrgComeThroughAWorkspaceThatIsGoneAfterwards) {
    sf_.add_rule(Json{
        {"args_prefix", {"project", "retrieve", "start"}},
        {"retrieve", {{"layouts/Account-Account Layout.layout-meta.xml", layout_text("Info")}}}});
    const ObjectRetrievalPort port =
        make_object_retrieval_port(MetadataType::Layout, progress_, gateway(), nullptr, root());
    // Asks for two layouts, of which the fake org returns only the first.
    auto texts = port(ObjectRetrievalRequest{WorkflowEndpoint::org("tgt"),
                                             {"Account-Account Layout", "Case-Missing"},
                                             "65.0"},
                      never_);
    ASSERT_TRUE(texts) << app_error_text(texts.error());
    // The missing layout is absent, not an error.
    EXPECT_THAT(*texts, ElementsAre(std::pair<const std::string, std::string>{
                            "Account-Account Layout", layout_text("Info")}));
    // The temporary workspace was removed before the port returned.
    EXPECT_EQ(workspace_roots(), 0U);
    const auto calls = sf_.calls();
    ASSERT_EQ(calls.size(), 1U);
    // The org alias reaches the CLI call's arguments.
    EXPECT_EQ(calls[0].argv[6], "tgt");
    // The manifest still lists both names, the missing one included.
    EXPECT_EQ(calls[0].manifest,
              *write_package_manifest(
                  "65.0", ComponentSelection{
                              {MetadataType::Layout, {"Account-Account Layout", "Case-Missing"}}}));
    EXPECT_THAT(sink_->stages(), ElementsAre("retrievingMetadata"));
}

// The field history tracking port: the objects of "Object.Field" names are retrieved, and each
// field document the org holds comes back.
TEST_F(RetrievalPortsTest, FieldsFromAnOrgAreReadFromTheirRetrievedObjects) {
    const std::string region =
        "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\"><fullName>Region__c"
        "</fullName><trackHistory>true</trackHistory></CustomField>\n";
    sf_.add_rule(Json{{"args_prefix", {"project", "retrieve", "start"}},
                      {"retrieve",
                       {{"objects/Account/Account.object-meta.xml", "<CustomObject/>"},
                        {"objects/Account/fields/Region__c.field-meta.xml", region}}}});
    const ObjectRetrievalPort port = make_object_retrieval_port(
        MetadataType::CustomField, progress_, gateway(), nullptr, root());
    // Region__c exists, Gone__c is missing from Account, and Invoice__c is not returned at all.
    auto texts = port(
        ObjectRetrievalRequest{WorkflowEndpoint::org("tgt"),
                               {"Account.Region__c", "Account.Gone__c", "Invoice__c.Amount__c"},
                               "65.0"},
        never_);
    ASSERT_TRUE(texts) << app_error_text(texts.error());
    // Only the field the org held comes back, keyed by its "Object.Field" name.
    EXPECT_THAT(*texts, ElementsAre(std::pair<const std::string, std::string>{"Account.Region__c",
                                                                              region}));
    ASSERT_EQ(sf_.calls().size(), 1U);
    // Three field names become two CustomObject entries, with Account asked for once.
    EXPECT_EQ(sf_.calls()[0].manifest,
              *write_package_manifest("65.0", ComponentSelection{{MetadataType::CustomObject,
                                                                  {"Account", "Invoice__c"}}}));
    EXPECT_EQ(workspace_roots(), 0U);

    // Names that are no field names are refused before any retrieval.
    for (const char* bad : {"Account", "../x.y", "Account.a/b"}) {
        auto refused =
            port(ObjectRetrievalRequest{WorkflowEndpoint::org("tgt"), {bad}, "65.0"}, never_);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(app_error_text(refused.error()),
                  std::string("Invalid Salesforce object API name: ") + bad);
    }
    // Still the one call from before: refused names never reach the CLI.
    EXPECT_EQ(sf_.calls().size(), 1U);
}

// "main" holds "Main" committed and "Uncommitted" in the working tree, while "feature" holds
// "Feature" committed.
TEST_F(RetrievalPortsTest, LayoutsFromAGitBranchAreReadAtThatBranch) {
    git::testing::TestRepository repository;
    repository.write("sfdx-project.json", R"({"packageDirectories":[{"path":"force-app"}]})");
    repository.write("force-app/main/default/layouts/Account-Account Layout.layout-meta.xml",
                     layout_text("Main"));
    repository.commit_all();
    repository.git({"checkout", "-q", "-b", "feature"});
    repository.write("force-app/main/default/layouts/Account-Account Layout.layout-meta.xml",
                     layout_text("Feature"));
    repository.commit_all();
    repository.git({"checkout", "-q", "main"});
    repository.write("force-app/main/default/layouts/Account-Account Layout.layout-meta.xml",
                     layout_text("Uncommitted"));

    const auto runner =
        std::make_shared<const git::GitRunner>(git::new_git_runner(git::testing::byte_runner()));
    const ObjectRetrievalPort port =
        make_object_retrieval_port(MetadataType::Layout, progress_, gateway(), runner, root());
    const auto read_at = [&](BranchSelection branch) {
        RepositoryEndpoint endpoint{repository.root().string(), std::move(branch)};
        return port(ObjectRetrievalRequest{WorkflowEndpoint::git(endpoint),
                                           {"Account-Account Layout"},
                                           "65.0"},
                    never_);
    };
    BranchSelection feature;
    feature.name = "feature";
    // "feature" is not current, so its commit is read even though "main" is checked out.
    auto at_feature = read_at(feature);
    ASSERT_TRUE(at_feature) << app_error_text(at_feature.error());
    EXPECT_EQ(at_feature->at("Account-Account Layout"), layout_text("Feature"));

    BranchSelection current;
    current.name = "main";
    current.is_current = true;
    // is_current on "main" reads the working tree, so the uncommitted text wins over "Main".
    auto working_tree = read_at(current);
    ASSERT_TRUE(working_tree) << app_error_text(working_tree.error());
    EXPECT_EQ(working_tree->at("Account-Account Layout"), layout_text("Uncommitted"));
    // Git sides never call the CLI.
    EXPECT_TRUE(sf_.calls().empty());

    // A repository that is not a source-format project gives nothing to read.
    git::testing::TestRepository plain;
    plain.write("README", "x");
    plain.commit_all();
    RepositoryEndpoint endpoint{plain.root().string(), current};
    auto nothing = port(
        ObjectRetrievalRequest{WorkflowEndpoint::git(endpoint), {"Account-Account Layout"}, "65.0"},
        never_);
    ASSERT_TRUE(nothing) << app_error_text(nothing.error());
    // A repository without sfdx-project.json gives an empty result rather than an error.
    EXPECT_TRUE(nothing->empty());
}

// Every tag of the dispatch table reads through its own reader.
TEST(LocalDocumentReaderPort, EachTypeTagReadsThroughItsReader) {
    // One tree holds a document for every dispatched type, so each case must pick out only its
    // own.
    testing::MetadataSourceTree tree;
    const std::string ns = " xmlns=\"http://soap.sforce.com/2006/04/metadata\"";
    tree.write("objects/Account/Account.object-meta.xml", "<CustomObject" + ns + "/>");
    tree.write("objects/Account/fields/Region__c.field-meta.xml",
               "<CustomField" + ns +
                   "><fullName>Region__c</fullName><type>Text</type>"
                   "<length>10</length></CustomField>");
    tree.write("objects/Setting__mdt/Setting__mdt.object-meta.xml", "<CustomObject" + ns + "/>");
    tree.write("objects/Alert__e/Alert__e.object-meta.xml", "<CustomObject" + ns + "/>");
    tree.write("classes/A.cls", "class A {}");
    tree.write("classes/A.cls-meta.xml", "<ApexClass" + ns + "/>");
    tree.write("triggers/T.trigger", "trigger T on Account (before insert) {}");
    tree.write("triggers/T.trigger-meta.xml", "<ApexTrigger" + ns + "/>");
    tree.write("pages/P.page", "<apex:page/>");
    tree.write("pages/P.page-meta.xml", "<ApexPage" + ns + "/>");
    tree.write("lwc/card/card.js", "export default class {}");
    tree.write("aura/Banner/Banner.cmp", "<aura:component/>");
    tree.write("layouts/Account-Account Layout.layout-meta.xml", layout_text("Info"));
    tree.write("flows/Onboarding.flow-meta.xml", "<Flow" + ns + "/>");
    tree.write("productBundles/Gold.productBundle-meta.xml",
               "<ProductBundle xmlns=\"urn:tarnwick:revenue-cloud:product-bundle\"/>");
    tree.write("constraintModels/Rules.constraintModel-meta.xml",
               "<ConstraintModel xmlns=\"urn:tarnwick:revenue-cloud:constraint-model\"/>");
    tree.write("objects/Account/listViews/All.listView-meta.xml", "<ListView" + ns + "/>");
    tree.write("approvalProcesses/Case.Approve.approvalProcess-meta.xml",
               "<ApprovalProcess" + ns + "/>");
    tree.write("labels/CustomLabels.labels-meta.xml",
               "<CustomLabels" + ns +
                   "><labels><fullName>Hello</fullName></labels></CustomLabels>");
    // The root real projects write for this type (apex-rollup's), which the CLI reads too.
    tree.write("invocableactionextensions/Rollup.invocableactionextension-meta.xml",
               "<InvocableActionExt" + ns + "/>");
    const LocalDocumentReaderPort port = make_local_document_reader_port();
    const std::pair<MetadataType, std::vector<std::string>> cases[] = {
        {MetadataType::CustomField, {"Account.Region__c"}},
        {MetadataType::CustomObject, {"Account"}},
        {MetadataType::CustomMetadataType, {"Setting__mdt"}},
        {MetadataType::PlatformEvent, {"Alert__e"}},
        {MetadataType::ApexClass, {"A"}},
        {MetadataType::ApexTrigger, {"T"}},
        {MetadataType::ApexPage, {"P"}},
        {MetadataType::LightningComponentBundle, {"card"}},
        {MetadataType::AuraDefinitionBundle, {"Banner"}},
        {MetadataType::Layout, {"Account-Account Layout"}},
        {MetadataType::Flow, {"Onboarding"}},
        {MetadataType::ProductBundle, {"Gold"}},
        {MetadataType::ConstraintModel, {"Rules"}},
        {*find_generic_type("CustomLabel"), {"Hello"}},
        {*find_generic_type("ListView"), {"Account.All"}},
        {*find_generic_type("ApprovalProcess"), {"Case.Approve"}},
        {*find_generic_type("InvocableActionExtension"), {"Rollup"}},
    };
    for (const auto& [type, expected] : cases) {
        // No repository paths, so error paths stay inside the tree.
        auto documents = port(type, tree.root(), {});
        ASSERT_TRUE(documents) << type.id() << ": " << app_error_text(documents.error());
        std::vector<std::string> names;
        EXPECT_TRUE(documents->unreadable.empty());
        for (const ComponentDocument& document : documents->documents) {
            names.push_back(document.name);
            // Each document must carry the type that was asked for, not a neighbour's.
            EXPECT_EQ(document.metadata_type, type);
        }
        EXPECT_EQ(names, expected) << type.id();
    }
    // A record type has no reader and fails with the fixed text.
    auto record = port(*metadata_type_from_id("Product2"), tree.root(), {});
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(record.error()),
              "Revenue Cloud records are not retrieved as metadata.");

    // A reader's failure is the port's, with the reader's text.
    tree.write("flows/Broken.flow-meta.xml", "<Layout" + ns + "/>");
    auto broken = port(MetadataType::Flow, tree.root(), {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(app_error_text(broken.error()), "Invalid custom field metadata in " +
                                                  tree.path("flows/Broken.flow-meta.xml").string() +
                                                  ": root element must be Flow");
    // Copied from a repository, the document is named by its path there, not by the copy's.
    const std::map<std::string, std::string> repository_paths{
        {"flows/Broken.flow-meta.xml", "app/main/default/flows/Broken.flow-meta.xml"}};
    // With the tree path mapped, the message names the repository path instead.
    broken = port(MetadataType::Flow, tree.root(), repository_paths);
    ASSERT_FALSE(broken);
    EXPECT_EQ(app_error_text(broken.error()),
              "Invalid custom field metadata in app/main/default/flows/Broken.flow-meta.xml: root "
              "element must be Flow");
    tree.write("objects/Account/fields/Bad__c.field-meta.xml", "<CustomObject" + ns + "/>");
    // CustomField goes through its own branch but maps its error path the same way.
    auto field = port(MetadataType::CustomField, tree.root(),
                      {{"objects/Account/fields/Bad__c.field-meta.xml",
                        "app/main/default/objects/Account/fields/Bad__c.field-meta.xml"}});
    ASSERT_FALSE(field);
    EXPECT_EQ(app_error_text(field.error()),
              "Invalid custom field metadata in "
              "app/main/default/objects/Account/fields/Bad__c.field-meta.xml: root element must be "
              "CustomField");
}

// A field file too large to read leaves that field out, named with the reason and a path
// inside the project; the type's other fields are read.
TEST(LocalDocumentReaderPort, AFieldTooLargeToReadIsLeftOutAndNamed) {
    testing::MetadataSourceTree tree;
    tree.write("objects/Account/fields/Region__c.field-meta.xml",
               "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>");
    // Resized to 64 MiB plus one byte, 67108865, one byte over the 67108864 limit in the message.
    const auto big = tree.write("objects/Account/fields/Score__c.field-meta.xml", "");
    std::filesystem::resize_file(big, (std::uint64_t{64} << 20) + 1);
    auto read = make_local_document_reader_port()(MetadataType::CustomField, tree.root(), {});
    ASSERT_TRUE(read) << app_error_text(read.error());
    ASSERT_EQ(read->documents.size(), 1u);
    EXPECT_EQ(read->documents[0].name, "Account.Region__c");
    // The reason names the path relative to the tree, and the readable field is still returned.
    EXPECT_EQ(read->unreadable,
              (std::map<std::string, std::string>{
                  {"Account.Score__c",
                   "Could not read custom field metadata: the file "
                   "objects/Account/fields/Score__c.field-meta.xml is larger than 67108864 bytes "
                   "and was not read"}}));
}

TEST(LocalDocumentReaderPort, ReadsEveryClassOfTheSampleWorkingTree) {
    WRENFOLD_REQUIRE_SAMPLE();
    testing::SampleClone sample;
    ASSERT_TRUE(sample.available());
    auto classes = make_local_document_reader_port()(MetadataType::ApexClass,
                                                     sample.root() / "force-app/main/default", {});
    ASSERT_TRUE(classes) << app_error_text(classes.error());
    // The sample's working tree holds nine Apex classes.
    EXPECT_EQ(classes->documents.size(), 9U);
}

TEST_F(RetrievalPortsTest, DependencyQueryReportsItsStageAndNamesTheAlias) {
    const auto gateway = this->gateway();
    std::chrono::nanoseconds seen_limit{};
    // The service records the limit it was given, checks that the gateway is the port's own, and
    // always fails.
    const DependencyQueryPort dependencies = make_dependency_query_port(
        progress_, gateway,
        [&](const DependencyRequest& request, std::string_view, const std::vector<ComponentKey>&,
            const CancelCheck&) -> std::expected<DependencyAutoSelection, RestError> {
            seen_limit = request.time_limit;
            EXPECT_EQ(request.gateway, gateway);
            return std::unexpected(RestError::message("The dependency query failed."));
        });
    auto failed = dependencies("dev", {}, NeverCancelled{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(app_error_text(failed.error()), "The dependency query failed.");
    // The alias passed to the port becomes the error's detail.
    EXPECT_EQ(failed.error().detail, "dev");
    // The port's default limit of 120 seconds reached the service.
    EXPECT_EQ(seen_limit, std::chrono::seconds(120));

    // The stage was reported even though the service failed.
    EXPECT_EQ(sink_->stages(), (std::vector<std::string>{"resolvingDependencyIds"}));
}

} // namespace
} // namespace wrenfold
