/*
 * Tests the two component requests through dispatch_method, the path the server takes. The fixture
 * publishes screens with sessions into the workflow and renders each answer as compact JSON or as
 * "error <code> <message>", so every check is a single string comparison. One test builds a real
 * source and target project on disk to follow an edit: it is made, shown, withdrawn and refused.
 * Two further tests cover the JSON encoding and the error table without any workflow.
 */
#include "dispatch/component_requests.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/comparison/component_edits.h"
#include "dispatch/method_dispatch.h"
#include "support/dispatch_fixture.h"
#include "support/folder_workspace.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// Only the source text is set, so the other three texts must come out as null.
TEST(ComponentSourceView, MembersInOrderWithNullForMissingTexts) {
    ComponentSourceView view;
    view.source_label = "prod";
    view.target_label = "repo@main";
    view.source_text = "<a/>";
    EXPECT_EQ(to_compact_json(encode_component_source_view(view)),
              R"({"sourceText":"<a/>","targetText":null,"sourceMetadataText":null,)"
              R"("targetMetadataText":null,"sourceLabel":"prod","targetLabel":"repo@main"})");
}

// Checks each edit-failure kind for both its message and its JSON-RPC code; a kind's detail is
// either placed into the sentence (the limit, the component) or used as the whole text.
TEST(ComponentEditErrors, TextsAndCodes) {
    using Kind = ComponentEditError::Kind;
    struct Case {
        ComponentEditError error;
        std::int64_t code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{Kind::NotInComparison, ""},
         -32000,
         "The requested component is not part of the active comparison."},
        {{Kind::NotWholeDocument, ""},
         -32602,
         "Only a metadata document that belongs entirely to this row can be edited."},
        {{Kind::NotDeployable, ""},
         -32602,
         "This row is not deployable, so its document cannot be edited."},
        {{Kind::TooLong, "1048576"},
         -32602,
         "The edited document is longer than 1048576 characters."},
        {{Kind::UnsafePath, ""}, -32602, "The component name does not render a safe file path."},
        {{Kind::NothingToReplace, "ApexClass:A"},
         -32000,
         "The edited component ApexClass:A carries no content to replace."},
        {{Kind::SessionClosed, ""},
         -32000,
         "The comparison session has been closed; the workspace has been removed."},
        {{Kind::Failure, "Could not write the edited document: disk full"},
         -32000,
         "Could not write the edited document: disk full"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(component_edit_error_code(c.error), c.code) << c.text;
    }
}

class ComponentRequestTest : public ::testing::Test {
protected:
    // Parses the params text, dispatches it, and flattens the answer; a parse failure is recorded
    // by EXPECT_TRUE before the dereference.
    std::string reply(std::string_view method, std::string_view params) {
        const auto parsed = parse_json_text(params);
        EXPECT_TRUE(parsed.has_value());
        const auto answer = dispatch_method(*fixture_.workflow, *fixture_.logger, method, *parsed);
        return answer ? to_compact_json(*answer)
                      : fmt::format("error {} {}", answer.error().code, answer.error().message);
    }
    // A session with the given id and one ApexClass row named Known, but no workspace, which is
    // enough for the id and row checks.
    std::shared_ptr<ComparisonSession> session(std::uint64_t id) {
        ComparisonRow row{};
        row.component = RowDocument::for_key(ComponentKey{MetadataType::ApexClass, "Known"});
        return std::make_shared<ComparisonSession>(id, nullptr, std::vector<ComparisonRow>{row});
    }
    // Publishing the snapshot is what component_source reads back, so each call replaces the
    // screen the requests see.
    void show(SnapshotScreen screen) {
        publish_snapshot(fixture_.workflow, make_snapshot(std::move(screen)));
    }

    // Any screen type that has a `session` member can be shown this way.
    template <typename Screen> void show_with(std::shared_ptr<ComparisonSession> session) {
        Screen screen{};
        screen.session = std::move(session);
        show(std::move(screen));
    }

    testing::DispatchFixture fixture_;
};

constexpr const char* kNoSession =
    "error -32000 There is no active comparison session for this request.";

// Before any screen, and on screens that carry the session without showing documents, the request
// is refused as having no session.
TEST_F(ComponentRequestTest, OnlyTheScreensShowingTheSessionAnswer) {
    const std::string request = R"({"sessionId":7,"metadataType":"ApexClass","name":"Known"})";
    EXPECT_EQ(reply("workflow/componentSource", request), kNoSession);

    show_with<SelectingTestsScreen>(session(7));
    EXPECT_EQ(reply("workflow/componentSource", request), kNoSession);
    show_with<TargetHealthScreen>(session(7));
    EXPECT_EQ(reply("workflow/componentSource", request), kNoSession);

    // The three screens that do show documents are each checked with a stale id and with an
    // unknown name.
    for (int screen = 0; screen < 3; ++screen) {
        if (screen == 0) {
            show_with<ReviewingScreen>(session(7));
        } else if (screen == 1) {
            show_with<SelectingFlsContainersScreen>(session(7));
        } else {
            show_with<DeployingScreen>(session(7));
        }
        // A stale id from an earlier comparison.
        EXPECT_EQ(reply("workflow/componentSource",
                        R"({"sessionId":6,"metadataType":"ApexClass","name":"Known"})"),
                  kNoSession);
        // Getting this text, rather than the no-session one, shows the session was accepted and
        // only the row lookup failed.
        EXPECT_EQ(reply("workflow/componentSource",
                        R"({"sessionId":7,"metadataType":"ApexClass","name":"Other"})"),
                  "error -32000 The requested component is not part of the active comparison.");
    }
}

// Editing needs more than viewing: DeployingScreen shows documents but refuses edits, and a review
// screen of session 8 refuses a request for session 7.
TEST_F(ComponentRequestTest, BodyEditsNeedTheReviewScreenOfThatSession) {
    const std::string request =
        R"({"sessionId":7,"metadataType":"ApexClass","name":"Known","body":"x"})";
    EXPECT_EQ(reply("workflow/setComponentBody", request), kNoSession);
    show_with<DeployingScreen>(session(7));
    EXPECT_EQ(reply("workflow/setComponentBody", request), kNoSession);
    show_with<ReviewingScreen>(session(8));
    EXPECT_EQ(reply("workflow/setComponentBody", request), kNoSession);
}

TEST_F(ComponentRequestTest, EditedApexClassShowsTheEditWithTheOriginalSidecar) {
    const platform::ScratchFolder scratch;
    auto workspace = std::make_shared<testing::FolderWorkspace>(scratch);
    // Writes a file under force-app/main/default of the given project, creating its folders.
    const auto put = [](const std::filesystem::path& project, const std::string& relative,
                        std::string_view bytes) {
        const auto file = project / "force-app/main/default" / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    };
    // The source has the class and its metadata file; the target has only an older class and a
    // flow, so the source side of Welcome and the target metadata of Known are both missing.
    put(workspace->source_project(), "classes/Known.cls", "class Known {}");
    put(workspace->source_project(), "classes/Known.cls-meta.xml", "<source-meta/>");
    put(workspace->target_project(), "classes/Known.cls", "class Known { old }");
    put(workspace->target_project(), "flows/Welcome.flow-meta.xml", "<Flow/>");

    ComponentDocument known;
    known.name = "Known";
    known.metadata_type = MetadataType::ApexClass;
    known.code_file = CodeFile{"classes/Known.cls", 1, "class Known {}"};
    ComparisonRow apex{};
    apex.component = std::move(known);
    apex.change = RowChange::Update;
    apex.deployable = true;
    // The flow row keeps deployable false, which makes its later edit a parameter error.
    ComparisonRow flow{};
    flow.component = RowDocument::for_key(ComponentKey{MetadataType::Flow, "Welcome"});
    auto session =
        std::make_shared<ComparisonSession>(7, workspace, std::vector<ComparisonRow>{apex, flow});
    // The labels expected below come from these sides: the org alias gives "prod", and the
    // repository "/repos/app" on branch "main" gives "app@main".
    OrgSummary org;
    org.alias = "prod";
    session->source = SideSelection{org};
    RepositoryEndpoint repository;
    repository.path = "/repos/app";
    repository.branch.name = "main";
    session->target = SideSelection{repository};
    show_with<ReviewingScreen>(session);

    EXPECT_EQ(reply("workflow/setComponentBody",
                    R"({"sessionId":7,"metadataType":"ApexClass","name":"Known",)"
                    R"("body":"class Known { edited }"})"),
              R"({"edited":true})");
    // The edited body replaces the source text, while the source metadata text is still read from
    // disk.
    EXPECT_EQ(reply("workflow/componentSource",
                    R"({"sessionId":7,"metadataType":"ApexClass","name":"Known"})"),
              R"({"sourceText":"class Known { edited }","targetText":"class Known { old }",)"
              R"("sourceMetadataText":"<source-meta/>","targetMetadataText":null,)"
              R"("sourceLabel":"prod","targetLabel":"app@main"})");
    // A row missing on the source side shows null there, and the target text comes from disk.
    EXPECT_EQ(reply("workflow/componentSource",
                    R"({"sessionId":7,"metadataType":"Flow","name":"Welcome"})"),
              R"({"sourceText":null,"targetText":"<Flow/>","sourceMetadataText":null,)"
              R"("targetMetadataText":null,"sourceLabel":"prod","targetLabel":"app@main"})");
    // Withdrawing the edit shows the source project's text again.
    EXPECT_EQ(reply("workflow/setComponentBody",
                    R"({"sessionId":7,"metadataType":"ApexClass","name":"Known","body":null})"),
              R"({"edited":false})");
    // Once the edit is withdrawn, the source text read from disk comes back.
    EXPECT_EQ(reply("workflow/componentSource",
                    R"({"sessionId":7,"metadataType":"ApexClass","name":"Known"})"),
              R"({"sourceText":"class Known {}","targetText":"class Known { old }",)"
              R"("sourceMetadataText":"<source-meta/>","targetMetadataText":null,)"
              R"("sourceLabel":"prod","targetLabel":"app@main"})");

    // Limits and refusals of edits come back with their codes.
    EXPECT_EQ(reply("workflow/setComponentBody",
                    fmt::format(R"({{"sessionId":7,"metadataType":"ApexClass","name":"Known",)"
                                R"("body":"{}"}})",
                                std::string(1000001, 'x'))),
              "error -32602 The edited document is longer than 1000000 characters.");
    // Welcome's row was left not deployable, so its edit is refused with -32602.
    EXPECT_EQ(reply("workflow/setComponentBody",
                    R"({"sessionId":7,"metadataType":"Flow","name":"Welcome","body":"x"})"),
              "error -32602 This row is not deployable, so its document cannot be edited.");

    // An edit whose file has gone is an error, never the unedited text under the edit's name.
    EXPECT_EQ(reply("workflow/setComponentBody",
                    R"({"sessionId":7,"metadataType":"ApexClass","name":"Known","body":"y"})"),
              R"({"edited":true})");
    // Looks up the edit's file the way componentSource does, then deletes it to make the read
    // fail.
    const auto edit_file =
        read_session_entry_locked(*session, ComponentKey{MetadataType::ApexClass, "Known"});
    ASSERT_TRUE(edit_file.has_value());
    std::filesystem::remove(*edit_file);
    // The failure is reported with the system's message for the missing file, instead of quietly
    // falling back to the source text.
    EXPECT_EQ(reply("workflow/componentSource",
                    R"({"sessionId":7,"metadataType":"ApexClass","name":"Known"})"),
              "error -32000 Could not read the edited body: No such file or directory");
}

} // namespace
} // namespace wrenfold
