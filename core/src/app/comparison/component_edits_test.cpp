/*
 * Tests how component edits are stored, withdrawn and applied, using a real scratch folder on
 * disk. The fixture builds one session whose rows include three editable rows with source text,
 * plus one row for each way an edit can be refused. Most tests call write_component_body through a
 * helper, then check both the returned value or error and the files left under the edits folder.
 * Later tests close the session with take_pending_result_once, once of them from inside the
 * workspace removal itself. The last fixture test applies stored edits to copies of the rows, as a
 * deploy does.
 */
#include "app/comparison/component_edits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/folder_workspace.h"

namespace wrenfold {
namespace {

using ComponentEditsKind = ComponentEditError::Kind;
using testing::FolderWorkspace;

// A changed, deployable row; `source` is its code body for code types, else its document.
ComparisonRow editable(MetadataType type, std::string name,
                       std::optional<std::string> source = std::nullopt) {
    // Code types get a fixed stub document, and `source` becomes their code body, so a test can
    // tell which of the two texts an edit replaced. Without `source`, a code type has no code body
    // at all and a document type keeps an empty text.
    ComponentDocument document;
    document.name = std::move(name);
    document.metadata_type = type;
    if (source) {
        if (type.descriptor().source_layout.kind == SourceLayout::Kind::CodeFile) {
            // EditsAreAppliedToTheDeployRows checks that this stub is still in place after the
            // code body has been replaced.
            document.text = "<ApexClass/>";
            document.code_file = CodeFile{"code", 1, std::move(*source)};
        } else {
            document.text = std::move(*source);
        }
    }
    // Every row starts as an update that deploys in full. Only the changes a caller makes
    // afterwards decide whether an edit of it is refused.
    ComparisonRow row;
    row.component = std::move(document);
    row.change = RowChange::Update;
    row.deployable = true;
    row.scope = DeployScope::Full;
    return row;
}

std::string file_text(const std::filesystem::path& path) {
    // Binary mode keeps the bytes exact, so the byte-order mark and the CRLF line ends of the
    // exact-bytes test compare unchanged.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// `count` copies of a character of `width` UTF-8 bytes.
std::string characters(std::size_t count, int width) {
    // Any width other than 1, 2 or 3 gives the four-byte character. For count 1000000 and width 4,
    // the text is 4000000 bytes long but holds 1000000 scalar values, which the limit test relies
    // on.
    const std::string one = width == 1   ? "a"
                            : width == 2 ? "\xC3\xA9"
                            : width == 3 ? "\xE2\x82\xAC"
                                         : "\xF0\x9F\x98\x80";
    std::string text;
    // The whole size is reserved up front because the limit test builds strings of over sixteen
    // million characters; at width 2 that is more than thirty-three million bytes.
    text.reserve(count * one.size());
    for (std::size_t i = 0; i < count; ++i) {
        text += one;
    }
    return text;
}

class ComponentEditsTest : public ::testing::Test {
protected:
    ComponentEditsTest() : workspace_(std::make_shared<FolderWorkspace>(scratch_)) {
        // These three rows are changed from the editable defaults so that each refusal kind has a
        // row to hit: one unchanged, one not deployable, one tracking-only.
        auto no_change = editable(MetadataType::ApexClass, "Same");
        no_change.change = RowChange::NoChange;
        auto blocked = editable(MetadataType::Flow, "Blocked");
        blocked.deployable = false;
        auto tracking = editable(MetadataType::CustomField, "Account.Tracked__c");
        tracking.scope = DeployScope::TrackingOnly;
        // Row order matters to the tests that index rows: Util is first and Account.Tier__c is
        // third. The Layout name with a section and the bundle are not whole documents. Bad:Name
        // has an unsafe name. NoSource is a code row with no code body.
        session_ = std::make_shared<ComparisonSession>(
            1, workspace_,
            std::vector<ComparisonRow>{
                editable(MetadataType::ApexClass, "Util", "class Util {}"),
                editable(MetadataType::ApexTrigger, "OnAccount", "trigger T {}"),
                editable(MetadataType::CustomField, "Account.Tier__c", "<f/>"),
                editable(MetadataType::Layout, "Account-Account Layout::Details"),
                editable(MetadataType::LightningComponentBundle, "card"),
                editable(MetadataType::ApexClass, "Bad:Name"),
                editable(MetadataType::ApexClass, "NoSource"), no_change, blocked, tracking});
    }

    static ComponentKey key(MetadataType type, std::string name) {
        return ComponentKey{type, std::move(name)};
    }
    // The body is forwarded as an optional, so passing std::nullopt asks for the stored edit to be
    // withdrawn.
    std::expected<bool, ComponentEditError> write(MetadataType type, std::string name,
                                                  std::optional<std::string> body) {
        return write_component_body(*session_, key(type, std::move(name)), body);
    }
    // Reads the edited flag from the rows that collect_rows_locked returns. The tests rely on
    // those rows showing whether an edit is stored. A key that matches no row reads as not edited.
    bool row_edited(const ComponentKey& wanted) {
        for (const auto& row : collect_rows_locked(*session_)) {
            if (row.has_key(wanted)) {
                return row.edited;
            }
        }
        return false;
    }

    platform::ScratchFolder scratch_;
    std::shared_ptr<FolderWorkspace> workspace_;
    std::shared_ptr<ComparisonSession> session_;
};

TEST_F(ComponentEditsTest, RowsThatCannotBeEdited) {
    struct Case {
        MetadataType type;
        const char* name;
        ComponentEditsKind kind;
    };
    const std::vector<Case> cases = {
        {MetadataType::ApexClass, "NotThere", ComponentEditsKind::NotInComparison},
        {MetadataType::Layout, "Account-Account Layout::Details",
         ComponentEditsKind::NotWholeDocument},
        {MetadataType::LightningComponentBundle, "card", ComponentEditsKind::NotWholeDocument},
        {MetadataType::ApexClass, "Same", ComponentEditsKind::NotDeployable},
        {MetadataType::Flow, "Blocked", ComponentEditsKind::NotDeployable},
        {MetadataType::CustomField, "Account.Tracked__c", ComponentEditsKind::NotDeployable},
        {MetadataType::ApexClass, "Bad:Name", ComponentEditsKind::UnsafePath},
    };
    for (const Case& c : cases) {
        // The body "x" is not a well-formed document, yet every case expects its row refusal, so
        // the row checks come before any check of the body.
        const auto written = write(c.type, c.name, "x");
        ASSERT_FALSE(written.has_value()) << c.name;
        EXPECT_EQ(written.error().kind, c.kind) << c.name;
    }
    // Every refusal happens before any file work, so after all seven cases the edits folder holds
    // nothing.
    EXPECT_TRUE(std::filesystem::is_empty(workspace_->edits()));
}

// Every file below the scratch folder, relative to it.
std::vector<std::string> files_below(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    // Directories are skipped, so only files count; an empty folder left behind would not fail the
    // check.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) {
            files.push_back(std::filesystem::relative(entry.path(), folder).generic_string());
        }
    }
    return files;
}

TEST(ComponentEditNames, NamesThatGiveNoSafePathWriteNothing) {
    // The length argument keeps the embedded NUL; without it, the string would stop at the first
    // byte. The names cover parent steps, both kinds of separator, a reserved Windows device name
    // and colons.
    const std::vector<std::string> names = {"../x", "a/b", "CON", std::string("N\0L", 3),
                                            ":",    "x:y", "a\\b"};
    const std::vector<MetadataType> types = {MetadataType::ApexClass, MetadataType::CustomField,
                                             MetadataType::CustomObject, MetadataType::Flow};
    for (const MetadataType type : types) {
        for (const std::string& name : names) {
            // Each type and name pair gets its own scratch folder and session, so a file left by
            // one case cannot cause or hide a failure in another.
            const platform::ScratchFolder scratch;
            auto workspace = std::make_shared<FolderWorkspace>(scratch);
            ComparisonSession session(1, workspace, {editable(type, name, "old")});
            const auto written = write_component_body(session, ComponentKey{type, name},
                                                      std::optional<std::string>("new"));
            ASSERT_FALSE(written.has_value()) << type.id() << " " << name;
            // Either refusal is accepted, since which one a type gives depends on how it places
            // the name into its path.
            EXPECT_TRUE(written.error().kind == ComponentEditsKind::UnsafePath ||
                        written.error().kind == ComponentEditsKind::NotWholeDocument)
                << type.id() << " " << name;
            EXPECT_TRUE(files_below(scratch.path()).empty()) << type.id() << " " << name;
        }
    }
}

TEST(ComponentEditErrors, DisplayTextsPerVariant) {
    // TooLong and NothingToReplace write detail into their sentence, while Failure returns detail
    // as the whole text.
    const std::vector<std::pair<ComponentEditError, std::string>> cases = {
        {{ComponentEditsKind::NotInComparison, ""},
         "The requested component is not part of the active comparison."},
        {{ComponentEditsKind::NotWholeDocument, ""},
         "Only a metadata document that belongs entirely to this row can be edited."},
        {{ComponentEditsKind::NotDeployable, ""},
         "This row is not deployable, so its document cannot be edited."},
        {{ComponentEditsKind::TooLong, "16777216"},
         "The edited document is longer than 16777216 characters."},
        {{ComponentEditsKind::UnsafePath, ""},
         "The component name does not render a safe file path."},
        {{ComponentEditsKind::NothingToReplace, "Util"},
         "The edited component Util carries no content to replace."},
        {{ComponentEditsKind::SessionClosed, ""},
         "The comparison session has been closed; the workspace has been removed."},
        {{ComponentEditsKind::Failure, "Could not write the edited document: is a directory"},
         "Could not write the edited document: is a directory"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.text(), text);
    }
}

TEST_F(ComponentEditsTest, LimitsCountCharactersPerDocumentForm) {
    // The ApexClass code limit is 1000000, so 1000001 one-byte characters exceed it by exactly
    // one.
    const auto too_long = write(MetadataType::ApexClass, "Util", characters(1000001, 1));
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().text(), "The edited document is longer than 1000000 characters.");

    // A document may be longer than code, up to its own limit; a longer one is refused before
    // anything is written.
    const std::string long_field =
        "<CustomField><description>" + characters(1000001, 1) + "</description></CustomField>";
    // The field document totals 1000055 characters. That is over the code limit but under the
    // document limit, so it is stored.
    EXPECT_EQ(write(MetadataType::CustomField, "Account.Tier__c", long_field), true);
    const auto huge = write(MetadataType::ApexTrigger, "OnAccount", characters(16777217, 1));
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().kind, ComponentEditsKind::TooLong);
    // This is 16777217 two-byte characters, or 33554434 bytes. The message names 16777216, which
    // shows the field was held to the larger document limit.
    const auto too_big =
        write(MetadataType::CustomField, "Account.Tier__c", characters(16777217, 2));
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error().text(), "The edited document is longer than 16777216 characters.");
    // The two refused writes left the earlier stored field edit intact.
    EXPECT_EQ(file_text(workspace_->edits() / "objects/Account/fields/Tier__c.field-meta.xml"),
              long_field);
    // A million four-byte characters are a million characters, not four million.
    EXPECT_EQ(write(MetadataType::ApexTrigger, "OnAccount", characters(1000000, 4)), true);
    // 4000000 bytes are on disk for 1000000 scalar values, so the limit counts characters and not
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(workspace_->edits() / "triggers/OnAccount.trigger"),
              4000000u);
}

// A document edit deploys as it is: anything but one well-formed document of the component's kind
// is refused and the stored edit stays as it was.
TEST_F(ComponentEditsTest, ADocumentEditMustBeOneWellFormedDocumentOfTheComponent) {
    // A well-formed document may carry an XML declaration, a comment, a namespace and an entity
    // reference, and still be accepted.
    const std::string good = "<?xml version=\"1.0\"?>\n<!-- kept -->\n<CustomField xmlns=\"x\">"
                             "<label>A &amp; B</label></CustomField>\n";
    ASSERT_EQ(write(MetadataType::CustomField, "Account.Tier__c", good), true);
    const auto file = workspace_->edits() / "objects/Account/fields/Tier__c.field-meta.xml";
    // Each fault is compared as a prefix of the message. For the parser faults, only the fixed
    // opening is checked, because the parser's own wording follows it.
    const std::pair<std::string, std::string> refused[] = {
        {"<!DOCTYPE CustomField [<!ENTITY x \"y\">]><CustomField>&x;</CustomField>",
         "it holds a document type declaration"},
        {std::string("<CustomField>a\0b</CustomField>", 30), "it holds a NUL character"},
        {"not xml at all", "it holds text outside its root element"},
        {"<!-- nothing -->", "it has no root element"},
        {"<CustomField>x</CustomField><CustomField/>", "it has more than one root element"},
        {"<CustomField>x</CustomField>tail", "it holds text outside its root element"},
        {"<CustomField><label>x</CustomField>", "it is not well-formed XML: "},
        {"<CustomField>x", "its root element is not closed"},
        {"<ApexClass/>", "its root element must be CustomField"},
        {"<CustomField>&bogus;</CustomField>", "it is not well-formed XML: "},
        {"<CustomField>\xC3(</CustomField>", "it is not valid UTF-8"},
    };
    for (const auto& [body, fault] : refused) {
        // Each body is written over the same stored edit, so every refusal also proves that the
        // good file survives.
        const auto result = write(MetadataType::CustomField, "Account.Tier__c", body);
        ASSERT_FALSE(result.has_value()) << body;
        EXPECT_EQ(result.error().kind, ComponentEditsKind::NotWellFormed) << body;
        EXPECT_THAT(result.error().text(),
                    ::testing::StartsWith("The edited document is not a well-formed metadata "
                                          "document of this component: " +
                                          fault))
            << body;
        // After every refusal, the stored good edit stays byte for byte as it was.
        EXPECT_EQ(file_text(file), good);
    }
    // Code is not a document: any text goes.
    EXPECT_EQ(write(MetadataType::ApexClass, "Util", "<!DOCTYPE x> not xml"), true);
}

TEST_F(ComponentEditsTest, EditsAreStoredAsExactBytesAndWithdrawn) {
    const auto util = key(MetadataType::ApexClass, "Util");
    // The byte-order mark and CRLF line ends must reach the file unchanged.
    const std::string body = "\xEF\xBB\xBF"
                             "class Util {\r\n  // edited\r\n}";
    EXPECT_EQ(write(MetadataType::ApexClass, "Util", body), true);
    const auto file = workspace_->edits() / "classes/Util.cls";
    EXPECT_EQ(file_text(file), body);
    EXPECT_TRUE(row_edited(util));
    // The entry path is the edits folder joined with the stored relative path, so it equals the
    // file that was written.
    EXPECT_EQ(read_session_entry_locked(*session_, util), file);

    // A second edit replaces the first and leaves no temporary file behind.
    EXPECT_EQ(write(MetadataType::ApexClass, "Util", "class Util { again }"), true);
    EXPECT_EQ(file_text(file), "class Util { again }");
    // Exactly one entry is left in the classes folder after the replacement.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    // The row's own text withdraws the edit.
    EXPECT_EQ(write(MetadataType::ApexClass, "Util", "class Util {}"), false);
    // The file goes together with the entry, so both the edited flag and the entry lookup clear as
    // well.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(row_edited(util));
    EXPECT_EQ(read_session_entry_locked(*session_, util), std::nullopt);

    // Withdrawing twice, or after the file vanished, succeeds.
    EXPECT_EQ(write(MetadataType::ApexClass, "Util", "class Util { third }"), true);
    // Removing the file behind the session's back leaves the entry in place. The first withdrawal
    // then succeeds because a removal that finds nothing counts as done. The second finds no entry
    // and simply returns false.
    std::filesystem::remove(file);
    EXPECT_EQ(write(MetadataType::ApexClass, "Util", std::nullopt), false);
    EXPECT_EQ(write(MetadataType::ApexClass, "Util", std::nullopt), false);

    // A row without source text takes an edit of any text.
    EXPECT_EQ(write(MetadataType::ApexClass, "NoSource", ""), true);
}

TEST_F(ComponentEditsTest, FailedWritesKeepTheEarlierState) {
    const auto util = key(MetadataType::ApexClass, "Util");
    // Something that is not a file stands where the edit goes.
    std::filesystem::create_directories(workspace_->edits() / "classes/Util.cls/inner");
    // A folder stands where the edit file goes, so replace_file fails. The error text joins its
    // context to the system's wording, and no edit is recorded.
    const auto blocked = write(MetadataType::ApexClass, "Util", "class Util { edited }");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().text(), "Could not write the edited document: is a directory");
    EXPECT_FALSE(row_edited(util));

    // A link planted in the edits folder is never followed.
    const platform::ScratchFolder outside;
    std::filesystem::create_directories(workspace_->edits() / "objects/Account");
    // The link takes the place of the fields folder. Making the parent folders fails on it, and
    // the outside folder stays empty.
    std::filesystem::create_symlink(outside.path(), workspace_->edits() / "objects/Account/fields");
    const auto linked =
        write(MetadataType::CustomField, "Account.Tier__c", "<CustomField>e</CustomField>");
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().kind, ComponentEditsKind::Failure);
    EXPECT_TRUE(linked.error().text().starts_with("Could not create the edits directory: "))
        << linked.error().text();
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));

    // Without an edits folder the workspace is gone: nothing is recreated.
    std::filesystem::remove_all(workspace_->edits());
    // After remove_all, opening the edits folder fails with not found. The folder is opened but
    // never made, so it stays absent.
    const auto gone = write(MetadataType::ApexTrigger, "OnAccount", "trigger T { x }");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().text(), "Could not create the edits directory: entity not found");
    EXPECT_FALSE(std::filesystem::exists(workspace_->edits()));
}

TEST_F(ComponentEditsTest, ClosedSessionsTakeNoEdits) {
    EXPECT_EQ(write(MetadataType::ApexClass, "Util", "class Util { edited }"), true);
    // Closing the session yields no pending result and removes the whole workspace root. After
    // that, both a new body and a withdrawal are refused as closed.
    EXPECT_EQ(take_pending_result_once(*session_), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(workspace_->root()));
    for (const std::optional<std::string>& body :
         {std::optional<std::string>("x"), std::optional<std::string>()}) {
        const auto refused = write(MetadataType::ApexClass, "Util", body);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(),
                  "The comparison session has been closed; the workspace has been removed.");
    }
    // A second take also yields nothing and leaves the root gone.
    EXPECT_EQ(take_pending_result_once(*session_), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(workspace_->root()));
}

TEST_F(ComponentEditsTest, AnEditDuringTheRemovalNeverRecreatesTheWorkspace) {
    std::thread writer;
    // This starts out holding a value, so the assertion below fails unless the writer really ran
    // and was refused.
    std::expected<bool, ComponentEditError> written = false;
    // The edit starts while the removal is under way; whenever it gets to run, it must find
    // the session closed.
    workspace_->during_removal = [&] {
        // The writer starts from inside the removal. However the two threads interleave,
        // write_component_body must find the session already closed and must not remake the
        // workspace.
        writer = std::thread(
            [&] { written = write(MetadataType::ApexClass, "Util", "class Util { late }"); });
    };
    EXPECT_EQ(take_pending_result_once(*session_), std::nullopt);
    // The writer assigns `written`, so it is joined before that result is read.
    writer.join();
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, ComponentEditsKind::SessionClosed);
    EXPECT_FALSE(std::filesystem::exists(workspace_->root()));
}

TEST_F(ComponentEditsTest, EditsAreAppliedToTheDeployRows) {
    EXPECT_EQ(write(MetadataType::ApexClass, "Util", "class Util { edited }"), true);
    EXPECT_EQ(write(MetadataType::CustomField, "Account.Tier__c", "<CustomField>e</CustomField>"),
              true);
    // These rows are the deploy's own copies, so applying edits to them must leave the session's
    // rows untouched.
    auto rows = collect_rows_locked(*session_);
    for (auto& row : rows) {
        // The flags are cleared so that only read_edited_document can set them again.
        row.edited = false;
    }
    const auto applied = read_edited_document(*session_, rows);
    ASSERT_TRUE(applied.has_value()) << applied.error().text();
    for (const auto& row : rows) {
        const bool edited = row.name() == "Util" || row.name() == "Account.Tier__c";
        EXPECT_EQ(row.edited, edited) << row.name();
    }
    // Util is the first row. Its code body takes the edit while its stub document stays as it was.
    EXPECT_EQ(rows[0].component->code_file->text, "class Util { edited }");
    EXPECT_EQ(rows[0].component->text, "<ApexClass/>");
    EXPECT_EQ(rows[2].component->text, "<CustomField>e</CustomField>");
    // The session's own rows keep their source texts.
    EXPECT_EQ(session_->rows()[0].component->code_file->text, "class Util {}");
    EXPECT_EQ(session_->rows()[2].component->text, "<f/>");

    // An edit file that vanished fails the deploy with the component's name.
    std::filesystem::remove(workspace_->edits() / "classes/Util.cls");
    // Reading fails on Util, the first row, and the error names the component and the system's
    // wording.
    const auto missing = read_edited_document(*session_, rows);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(),
              "Could not read the edited document of Util: entity not found");
    // Util's edit is withdrawn so that the next read does not fail on it again before reaching
    // NoSource.
    EXPECT_EQ(write(MetadataType::ApexClass, "Util", std::nullopt), false);

    // An edit of a row whose source has no text has nothing to replace.
    EXPECT_EQ(write(MetadataType::ApexClass, "NoSource", "class NoSource {}"), true);
    // The write succeeds because NoSource has no code body to compare against. Applying the edit
    // then fails, since that row has nothing to replace.
    const auto nothing = read_edited_document(*session_, rows);
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error().text(),
              "The edited component NoSource carries no content to replace.");
}

TEST(ComponentEditsWithoutWorkspace, AreRefusedWithoutTouchingTheDisk) {
    ComparisonRow row = editable(MetadataType::ApexClass, "Util");
    // Built with no workspace, the session refuses the edit as a Failure and records no entry, so
    // the lookup finds nothing.
    ComparisonSession session(3, nullptr, {row});
    const auto written =
        write_component_body(session, row.key(), std::optional<std::string>("class Util { x }"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, ComponentEditsKind::Failure);
    EXPECT_EQ(read_session_entry_locked(session, row.key()), std::nullopt);
}

} // namespace
} // namespace wrenfold
