/*
 * Tests the planning, change computation, request checks, workspace removal and row ordering of
 * the permission transfer. The fakes are an in-memory container catalogue keyed by alias and a
 * licence catalogue, and permission documents are written to a scratch folder. The planning tests
 * call plan_field_permission_sync and plan_permission_transfer and compare rows as compact text.
 * The computation tests write source and target documents, build a plan pointing at them, and call
 * sync_field_permissions_core directly. Rows are sorted with sort_fls_result_rows before
 * comparison wherever the expected list depends on that order.
 */
#include "deployment/permission_transfer/fls_synchronizer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "abort.h"
#include "logging/memory_log_sink.h"
#include "metadata/permissions/permission_merger.h"
#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

constexpr PermissionContainerKind kSet = PermissionContainerKind::PermissionSet;
constexpr PermissionContainerKind kProfile = PermissionContainerKind::Profile;

// Builds a retrievable container entry whose label is its name followed by " label"; licence and
// namespace prefix stay absent unless given.
PermissionContainerEntry fls_entry(std::string id, PermissionContainerKind kind, std::string name,
                                   std::optional<std::string> license = std::nullopt,
                                   std::optional<std::string> prefix = std::nullopt) {
    PermissionContainerEntry entry;
    entry.id = std::move(id);
    // The label is built before the name is moved into api_name; swapping these two lines would
    // build the label from a moved-from string.
    entry.label = name + " label";
    entry.api_name = std::move(name);
    entry.kind = kind;
    entry.license = std::move(license);
    entry.namespace_prefix = std::move(prefix);
    entry.retrievable = true;
    return entry;
}

// Container catalogue fake that returns the entries stored for an alias and counts its listings,
// so a test can show that an empty selection lists nothing. The transparent comparator lets find
// take the string_view alias directly.
class ListedContainers final : public PermissionContainerCatalog {
public:
    std::map<std::string, std::vector<PermissionContainerEntry>, std::less<>> by_alias;
    // Mutable because the listing override is const.
    mutable int calls = 0;

    PermissionCatalogResult<std::vector<PermissionContainerEntry>>
    list_permission_containers(std::string_view alias, const CancelCheck&) const override {
        ++calls;
        return by_alias.find(alias)->second;
    }
};

// Licence catalogue fake: listing returns the stored names or failure and counts each call;
// reading container licences always returns an empty value.
class ListedLicences final : public PermissionTargetCatalog {
public:
    std::expected<std::set<std::string>, PermissionCatalogFailure> names;
    mutable int listings = 0;

    std::expected<PermissionLicenses, PermissionCatalogFailure>
    read_container_licenses(std::span<const PermissionComponentKey>,
                            const CancelCheck&) const override {
        return PermissionLicenses{};
    }
    std::expected<std::set<std::string>, PermissionCatalogFailure>
    list_license_names(const CancelCheck&) const override {
        ++listings;
        return names;
    }
};

// A field is not required unless asked, so only Req__c below takes the required-field path.
CustomFieldDefinition fls_field(std::string object, std::string field, bool required = false) {
    CustomFieldDefinition definition;
    definition.object_name = std::move(object);
    definition.field_name = std::move(field);
    definition.required = required;
    return definition;
}

// Texts of (container, status, message) for compact comparisons.
std::vector<std::string> fls_row_texts(const std::vector<PermissionOutcomeRow>& rows) {
    // Each row becomes "container subject STATUS: message", the shape of the expected lists below.
    std::vector<std::string> texts;
    for (const PermissionOutcomeRow& row : rows) {
        texts.push_back(fmt::format("{} {} {}: {}", row.container_api_name, row.subject,
                                    permission_status_word(row.status), row.message));
    }
    return texts;
}

// Wraps a body in a Profile or PermissionSet root element, as a retrieved document would be; an
// empty body gives a container with no grants.
std::string fls_document(PermissionContainerKind kind, std::string_view body) {
    const std::string_view root = kind == kProfile ? "Profile" : "PermissionSet";
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{} "
                       "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n{}</{}>\n",
                       root, body, root);
}

// One fieldPermissions element, with the two bools formatted as true or false.
std::string field_grant(std::string_view field, bool editable, bool readable) {
    return fmt::format("    <fieldPermissions>\n        <editable>{}</editable>\n        "
                       "<field>{}</field>\n        <readable>{}</readable>\n    "
                       "</fieldPermissions>\n",
                       editable, field, readable);
}

// Planning fixture. Its context leaves retrieval settings and the batch deployer null, so its
// tests only use plans that retrieve and deploy nothing.
class FlsPlanRows : public ::testing::Test {
protected:
    FlsSynchronizationContext context() {
        FlsSynchronizationContext context;
        context.source_alias = "src";
        context.target_alias = "tgt";
        context.container_catalog = &catalog_;
        context.target_catalog = &licences_;
        return context;
    }
    PermissionSelection selection() const {
        PermissionSelection selection;
        selection.fields.emplace(FieldKey{"Account", "Score__c"}, fls_field("Account", "Score__c"));
        selection.subjects.insert(PermissionSubject::tab("standard-Account"));
        return selection;
    }

    ListedContainers catalog_;
    ListedLicences licences_;
};

TEST_F(FlsPlanRows, ContainersLeftOutAreExplainedPerSubject) {
    // Each source container meets one reason to be left out. Admin and Sales match the target but
    // are not chosen, ns__Pkg has a namespace prefix, two sets share the name Amb, and Gold needs
    // a licence the target lacks. Free is a new set that is not chosen, and SrcOnly is a profile
    // with no target match. With two subjects per container this gives 16 rows, four of them for
    // Amb.
    catalog_.by_alias["src"] = {
        fls_entry("0PS1", kProfile, "Admin"),
        fls_entry("0PS2", kSet, "Sales"),
        fls_entry("0PS3", kSet, "ns__Pkg", std::nullopt, "ns"),
        fls_entry("0PS4", kSet, "Amb"),
        fls_entry("0PS5", kSet, "Amb"),
        fls_entry("0PS6", kSet, "Gold", "GoldLicense"),
        fls_entry("0PS7", kSet, "Free", ""),
        fls_entry("0PS8", kProfile, "SrcOnly"),
    };
    catalog_.by_alias["tgt"] = {fls_entry("0PT1", kProfile, "Admin"),
                                fls_entry("0PT2", kSet, "Sales"), fls_entry("0PT4", kSet, "Amb")};
    // Only Silver is listed, so GoldLicense is missing on the target.
    licences_.names = std::set<std::string>{"Silver"};
    // An empty choice: nothing takes part, so nothing is retrieved (no settings given).
    auto plan = plan_field_permission_sync(context(), selection(), std::set<ContainerChoice>{},
                                           NeverCancelled{});
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->rows_only);
    sort_fls_result_rows(plan->rows);
    EXPECT_EQ(fls_row_texts(plan->rows),
              (std::vector<std::string>{
                  "Admin Account.Score__c SKIPPED: Not selected for permission transfer.",
                  "Admin standard-Account SKIPPED: Not selected for permission transfer.",
                  // One row per subject for each of the two source containers named Amb.
                  "Amb Account.Score__c SKIPPED: Ambiguous source permission container API name.",
                  "Amb Account.Score__c SKIPPED: Ambiguous source permission container API name.",
                  "Amb standard-Account SKIPPED: Ambiguous source permission container API name.",
                  "Amb standard-Account SKIPPED: Ambiguous source permission container API name.",
                  "Free Account.Score__c SKIPPED: Not selected for permission transfer.",
                  "Free standard-Account SKIPPED: Not selected for permission transfer.",
                  "Gold Account.Score__c SKIPPED: The target org does not have the license "
                  "GoldLicense.",
                  "Gold standard-Account SKIPPED: The target org does not have the license "
                  "GoldLicense.",
                  "ns__Pkg Account.Score__c SKIPPED: Namespaced permission container is not "
                  "copied.",
                  "ns__Pkg standard-Account SKIPPED: Namespaced permission container is not "
                  "copied.",
                  "Sales Account.Score__c SKIPPED: Not selected for permission transfer.",
                  "Sales standard-Account SKIPPED: Not selected for permission transfer.",
                  "SrcOnly Account.Score__c SKIPPED: Matching target Profile was not found; "
                  "Profiles are not created.",
                  "SrcOnly standard-Account SKIPPED: Matching target Profile was not found; "
                  "Profiles are not created.",
              }));
    // Every row left out grants nothing.
    for (const PermissionOutcomeRow& row : plan->rows) {
        EXPECT_TRUE(is_empty_grant(row.grant)) << row.container_api_name;
    }
    // One plan lists the licences once, though Gold yields two rows.
    EXPECT_EQ(licences_.listings, 1);

    // The ambiguity the user chose stays a failure; an unlisted licence is named as such.
    licences_.names = std::unexpected(PermissionCatalogFailure{false, "boom"});
    // Choosing Amb turns its ambiguity rows into FAILED. Gold is not chosen, so it stays SKIPPED,
    // and its text now carries the listing failure's message.
    plan = plan_field_permission_sync(context(), selection(),
                                      std::set<ContainerChoice>{{kSet, "Amb"}}, NeverCancelled{});
    ASSERT_TRUE(plan);
    // The status and message of the first row for a container, or an empty string when the
    // container has no row.
    const auto message_of = [&](std::string_view name) {
        for (const PermissionOutcomeRow& row : plan->rows) {
            if (row.container_api_name == name) {
                return fmt::format("{} {}", permission_status_word(row.status), row.message);
            }
        }
        return std::string();
    };
    EXPECT_EQ(message_of("Amb"), "FAILED Ambiguous source permission container API name.");
    EXPECT_EQ(message_of("Gold"), "SKIPPED The target org's licenses could not be listed: boom");
}

// An empty selection yields no rows without calling the container catalogue. Two entries with one
// Id fail the whole plan with a message failure instead of producing rows.
TEST_F(FlsPlanRows, EmptySelectionsListNothingAndDuplicateIdsFail) {
    auto plan = plan_field_permission_sync(context(), PermissionSelection{}, std::nullopt,
                                           NeverCancelled{});
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->rows.empty());
    EXPECT_EQ(catalog_.calls, 0);

    catalog_.by_alias["src"] = {fls_entry("0PS1", kSet, "A"), fls_entry("0PS1", kSet, "B")};
    catalog_.by_alias["tgt"] = {};
    plan = plan_field_permission_sync(context(), selection(), std::nullopt, NeverCancelled{});
    ASSERT_FALSE(plan);
    const auto* message = std::get_if<AdapterError::MessageFailure>(&plan.error().value);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text, "Duplicate FLS container Id returned by Salesforce");
}

TEST_F(FlsPlanRows, TheContainerScreenOffersWhatCanBeChosen) {
    // Admin and sales match the target, so they are not new. New is a set that can be created.
    // Gold is blocked by its licence, and Only is blocked because it is a profile with no target
    // match.
    const std::vector source{fls_entry("0PS1", kProfile, "Admin"), fls_entry("0PS2", kSet, "sales"),
                             fls_entry("0PS6", kSet, "Gold", "GoldLicense"),
                             fls_entry("0PS7", kSet, "New"), fls_entry("0PS8", kProfile, "Only")};
    const std::vector target{fls_entry("0PT1", kProfile, "Admin"),
                             fls_entry("0PT2", kSet, "sales")};
    licences_.names = std::set<std::string>{"Silver"};
    auto candidates = plan_permission_transfer(source, target, &licences_, NeverCancelled{});
    ASSERT_TRUE(candidates);
    std::vector<std::string> texts;
    for (const PermissionContainerCandidate& c : *candidates) {
        texts.push_back(fmt::format("{} new={} selectable={} {}", c.api_name, c.is_new,
                                    c.selectable, c.block_reason.value_or("-")));
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "Admin new=false selectable=true -",
                  "Gold new=true selectable=false The target org does not have the license "
                  "GoldLicense.",
                  "New new=true selectable=true -",
                  "Only new=true selectable=false Profiles are not created by the permission "
                  "transfer.",
                  "sales new=false selectable=true -",
              }));
    // Without a target catalogue no licence is checked.
    candidates = plan_permission_transfer(source, target, nullptr, NeverCancelled{});
    ASSERT_TRUE(candidates);
    // Index 1 is Gold, which becomes selectable once no licence is checked.
    EXPECT_TRUE((*candidates)[1].selectable);
}

// A name the retrieval refuses is offered as not selectable, with the retrieval's own text, and a
// run leaves it out with rows of its own: the other containers are still retrieved.
TEST_F(FlsPlanRows, ANameTheRetrievalRefusesIsNeverOfferedNorRetrieved) {
    // The names contain a quote, path separators, a leading slash, a line break and an embedded
    // NUL; the last string is built with an explicit length so that the NUL is kept.
    const std::vector<std::string> refused = {
        "Ops \"Night\" Team", "../x", "/abs", "a/b", "line\nbreak", std::string("nul\0", 4)};
    std::vector<PermissionContainerEntry> source{fls_entry("0PS1", kProfile, "Admin")};
    std::vector<PermissionContainerEntry> target{fls_entry("0PT1", kProfile, "Admin")};
    // Each refused name becomes a source set. The first also becomes a target profile and a source
    // profile, so one refused name has a match on both sides.
    for (std::size_t i = 0; i < refused.size(); ++i) {
        source.push_back(fls_entry(fmt::format("0PS{}", i + 2), kSet, refused[i]));
        if (i == 0) {
            target.push_back(fls_entry("0PT2", kProfile, refused[i]));
            source.push_back(fls_entry("0PSX", kProfile, refused[i]));
        }
    }
    auto candidates = plan_permission_transfer(source, target, &licences_, NeverCancelled{});
    ASSERT_TRUE(candidates);
    for (const PermissionContainerCandidate& c : *candidates) {
        if (c.api_name == "Admin") {
            EXPECT_TRUE(c.selectable);
            continue;
        }
        EXPECT_FALSE(c.selectable) << c.api_name;
        EXPECT_EQ(c.block_reason, "Invalid permission metadata full name") << c.api_name;
    }
    // Admin, six refused sets and the one refused source profile make eight candidates.
    EXPECT_EQ(candidates->size(), refused.size() + 2);

    // A run leaves them out with rows of their own and retrieves nothing for them (no retrieval
    // settings are given here): skipped without a choice, failed when chosen.
    source.erase(source.begin());
    target.erase(target.begin());
    catalog_.by_alias["src"] = source;
    catalog_.by_alias["tgt"] = target;
    // The same plan is run unchosen, expecting SKIPPED rows, then with the refused profile chosen,
    // expecting FAILED rows.
    for (const bool chose : {false, true}) {
        const ChosenContainers chosen =
            chose ? ChosenContainers(std::set<ContainerChoice>{{kProfile, refused[0]}})
                  : std::nullopt;
        auto plan = plan_field_permission_sync(context(), selection(), chosen, NeverCancelled{});
        ASSERT_TRUE(plan);
        EXPECT_TRUE(plan->rows_only);
        const auto rows = fls_row_texts(plan->rows);
        const std::string expected =
            fmt::format("{} Account.Score__c {}: Invalid permission metadata full name", refused[0],
                        chose ? "FAILED" : "SKIPPED");
        EXPECT_NE(std::find(rows.begin(), rows.end(), expected), rows.end()) << expected;
    }
}

// The computation over documents on disk, as a retrieval leaves them.
class FlsChanges : public ::testing::Test {
protected:
    // Writes a document under the source or target folder and records its path in the retrieval by
    // kind and name, as a retrieval leaves it; a second write of the same key replaces the
    // recorded path.
    void write(const std::string& side, PermissionContainerKind kind, const std::string& name,
               const std::string& body) {
        const fs::path path =
            scratch_.path() / side / (name + (kind == kProfile ? ".profile" : ".set"));
        fs::create_directories(path.parent_path());
        std::ofstream(path) << fls_document(kind, body);
        auto& files = side == "source" ? retrieval_.source_files : retrieval_.target_files;
        files.insert_or_assign(PermissionComponentKey(kind, name), path);
    }
    // Builds a plan that is not rows only. Each matched entry uses its own key on both the source
    // and target side. The plan takes the retrieval as it stands, so the tests write their
    // documents before calling this.
    FlsPlan plan(std::vector<PermissionContainerEntry> matched,
                 std::vector<PermissionContainerEntry> created = {}) {
        FlsPlan plan;
        plan.rows_only = false;
        for (PermissionContainerEntry& entry : matched) {
            // The key is taken before the entry is moved into the plan.
            const PermissionComponentKey key(entry.kind, entry.api_name);
            plan.matched.push_back(MatchedPermissionContainer{std::move(entry), key, key});
        }
        plan.created = std::move(created);
        plan.retrieval = retrieval_;
        return plan;
    }
    FlsSynchronizationContext context() {
        FlsSynchronizationContext context;
        context.source_alias = "src";
        context.target_alias = "tgt";
        context.target_catalog = &licences_;
        return context;
    }

    platform::ScratchFolder scratch_;
    RetrievedPermissionContainers retrieval_;
    ListedLicences licences_;
};

// Score__c: Admin's target lacks it, so the source's grant travels. Sales' target already grants
// more than its source, so under ADDITIVE it needs no change. Fresh is new and takes its source
// grant. Req__c is required and is skipped in each of the three containers. The changes that
// travel produce documents and no rows here.
TEST_F(FlsChanges, EveryUnchangedSubjectIsExplainedAndOnlyChangesTravel) {
    PermissionSelection selection;
    selection.fields.emplace(FieldKey{"Account", "Score__c"}, fls_field("Account", "Score__c"));
    selection.fields.emplace(FieldKey{"Account", "Req__c"}, fls_field("Account", "Req__c", true));
    write("source", kProfile, "Admin", field_grant("Account.Score__c", true, true));
    write("target", kProfile, "Admin", "");
    write("source", kSet, "Sales", field_grant("Account.Score__c", false, true));
    write("target", kSet, "Sales", field_grant("Account.Score__c", true, true));
    write("source", kSet, "Fresh",
          "    <label>Fresh</label>\n" + field_grant("Account.Score__c", false, true));
    FlsPlan planned = plan({fls_entry("0PS2", kSet, "Sales"), fls_entry("0PS1", kProfile, "Admin")},
                           {fls_entry("0PS9", kSet, "Fresh")});
    auto computed = sync_field_permissions_core(context(), planned, selection, FlsMode::Additive,
                                                NeverCancelled{});
    ASSERT_TRUE(computed)
        << std::get_if<AdapterError::MessageFailure>(&computed.error().value)->text;
    sort_fls_result_rows(computed->rows);
    EXPECT_EQ(fls_row_texts(computed->rows),
              (std::vector<std::string>{
                  "Admin Account.Req__c SKIPPED: Required fields do not support field-level "
                  "security and were skipped.",
                  "Fresh Account.Req__c SKIPPED: Required fields do not support field-level "
                  "security and were skipped.",
                  "Sales Account.Req__c SKIPPED: Required fields do not support field-level "
                  "security and were skipped.",
                  "Sales Account.Score__c SKIPPED: The permission requires no change.",
              }));
    // The unchanged grant under ADDITIVE is the target's own (read and edit).
    EXPECT_EQ(computed->rows.back().grant, PermissionGrant(FieldAccess{1, 1}));
    // Only Admin and Fresh produce documents, because Sales has nothing to change.
    ASSERT_EQ(computed->documents.size(), 2u);
    EXPECT_EQ(computed->documents[0].container, (ContainerChoice{kProfile, "Admin"}));
    EXPECT_EQ(computed->documents[0].label, "Admin label");
    EXPECT_EQ(computed->documents[0].changes,
              (std::vector<PlannedPermissionChange>{
                  {PermissionSubject::field("Account", "Score__c"), FieldAccess{1, 1}}}));
    EXPECT_NE(computed->documents[0].text.find("<field>Account.Score__c</field>"),
              std::string::npos);
    // The new set is created from its source and takes its grants.
    EXPECT_EQ(computed->documents[1].container, (ContainerChoice{kSet, "Fresh"}));
    EXPECT_EQ(computed->documents[1].changes,
              (std::vector<PlannedPermissionChange>{
                  {PermissionSubject::field("Account", "Score__c"), FieldAccess{1, 0}}}));
}

// The target's Admin has Business as its default, visible record type. The empty source document
// gives it nothing under ALL, yet it is skipped with its own row and no document is produced.
TEST_F(FlsChanges, ADefaultRecordTypeIsNeverHidden) {
    PermissionSelection selection;
    selection.subjects.insert(PermissionSubject::record_type("Account", "Business"));
    write("source", kProfile, "Admin", "");
    write("target", kProfile, "Admin",
          "    <recordTypeVisibilities>\n        <default>true</default>\n        "
          "<recordType>Account.Business</recordType>\n        <visible>true</visible>\n    "
          "</recordTypeVisibilities>\n");
    FlsPlan planned = plan({fls_entry("0PS1", kProfile, "Admin")});
    auto computed =
        sync_field_permissions_core(context(), planned, selection, FlsMode::All, NeverCancelled{});
    ASSERT_TRUE(computed);
    EXPECT_EQ(fls_row_texts(computed->rows),
              (std::vector<std::string>{
                  "Admin Account.Business SKIPPED: The record type is the default one in the "
                  "target container, so it cannot be hidden there; the permission was left "
                  "unchanged."}));
    EXPECT_TRUE(computed->documents.empty());
}

// The new set Gold names GoldLicense in its own source document and the target lists only Silver,
// so it is skipped at computation time and no document is made.
TEST_F(FlsChanges, ANewSetWhoseLicenceTheTargetLacksIsNotCreated) {
    PermissionSelection selection;
    selection.fields.emplace(FieldKey{"Account", "Score__c"}, fls_field("Account", "Score__c"));
    write("source", kSet, "Gold",
          "    <license>GoldLicense</license>\n" + field_grant("Account.Score__c", false, true));
    licences_.names = std::set<std::string>{"Silver"};
    FlsPlan planned = plan({}, {fls_entry("0PS6", kSet, "Gold")});
    auto computed = sync_field_permissions_core(context(), planned, selection, FlsMode::Additive,
                                                NeverCancelled{});
    ASSERT_TRUE(computed);
    EXPECT_EQ(fls_row_texts(computed->rows),
              (std::vector<std::string>{"Gold Account.Score__c SKIPPED: The target org does not "
                                        "have the license GoldLicense."}));
    EXPECT_TRUE(computed->documents.empty());
}

// A missing target document fails the whole computation, unlike the unreadable documents below,
// which fail only their own container.
TEST_F(FlsChanges, AMissingTargetDocumentEndsTheComputation) {
    PermissionSelection selection;
    selection.fields.emplace(FieldKey{"Account", "Score__c"}, fls_field("Account", "Score__c"));
    write("source", kProfile, "Admin", "");
    FlsPlan planned = plan({fls_entry("0PS1", kProfile, "Admin")});
    auto computed = sync_field_permissions_core(context(), planned, selection, FlsMode::Additive,
                                                NeverCancelled{});
    ASSERT_FALSE(computed);
    EXPECT_EQ(std::get<AdapterError::MessageFailure>(computed.error().value).text,
              "Retrieved target permission metadata is missing a requested component");
}

// A document the reader refuses fails only its own container: the others are merged.
TEST_F(FlsChanges, ADocumentThatCannotBeReadFailsOnlyItsContainer) {
    PermissionSelection selection;
    selection.fields.emplace(FieldKey{"Account", "Score__c"}, fls_field("Account", "Score__c"));
    write("source", kProfile, "Admin", field_grant("Account.Score__c", true, true));
    write("target", kProfile, "Admin", "");
    write("source", kSet, "Sales", field_grant("Account.Score__c", false, true));
    write("target", kSet, "Sales", "");
    // Fresh's source body is malformed, and Sales' target file is rewritten with a document type
    // declaration before its root; both fail while Admin alone is merged.
    write("source", kSet, "Fresh", "<broken>");
    // A document type declaration in the target's Sales.
    std::ofstream(retrieval_.target_files.at(PermissionComponentKey(kSet, "Sales")))
        << "<!DOCTYPE x>" << fls_document(kSet, "");
    FlsPlan planned = plan({fls_entry("0PS2", kSet, "Sales"), fls_entry("0PS1", kProfile, "Admin")},
                           {fls_entry("0PS9", kSet, "Fresh")});
    auto computed = sync_field_permissions_core(context(), planned, selection, FlsMode::Additive,
                                                NeverCancelled{});
    ASSERT_TRUE(computed);
    const auto rows = fls_row_texts(computed->rows);
    // Rows are compared unsorted: Sales, a matched container, comes before Fresh, a created one.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].starts_with("Sales Account.Score__c FAILED: ")) << rows[0];
    EXPECT_TRUE(rows[1].starts_with("Fresh Account.Score__c FAILED: ")) << rows[1];
    for (const PermissionOutcomeRow& row : computed->rows) {
        // A failed container grants nothing.
        EXPECT_TRUE(is_empty_grant(row.grant));
    }
    ASSERT_EQ(computed->documents.size(), 1u);
    EXPECT_EQ(computed->documents[0].container, (ContainerChoice{kProfile, "Admin"}));
}

// A workspace whose removal is refused, as one somebody replaced would be.
class StuckWorkspace final : public Workspace {
public:
    int removals = 0;
    // Removal always fails with an identity mismatch and counts its attempts.
    std::expected<void, WorkspaceError> remove() override {
        ++removals;
        return std::unexpected(WorkspaceError(WorkspaceIdentityMismatch{"/w", "replaced"}));
    }
};

TEST(FlsRetrievalWorkspace, ARemovalThatFailsIsLoggedAndChangesNothingElse) {
    auto sink = std::make_shared<MemoryLogSink>();
    const auto logger = new_session_logger(sink, LogLevel::Standard);
    auto workspace = std::make_shared<StuckWorkspace>();
    std::optional<RetrievedPermissionContainers> retrieval = RetrievedPermissionContainers{};
    retrieval->workspace = workspace;
    remove_retrieval_workspace(retrieval, logger);
    // The optional is reset even though the removal failed, the removal is tried exactly once, and
    // one log line carries the failure level and the error's kind.
    EXPECT_FALSE(retrieval);
    EXPECT_EQ(workspace->removals, 1);
    const std::vector<std::string> lines = sink->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"failure\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("IdentityMismatch"), std::string::npos) << lines[0];
}

TEST(FlsRequestChecks, NamesAndAliasesAreCheckedBeforeARun) {
    const auto subjects_of = [](PermissionSubject subject) {
        PermissionSelection selection;
        selection.subjects.insert(std::move(subject));
        return find_invalid_selection_names(selection);
    };
    EXPECT_EQ(subjects_of(PermissionSubject::tab("standard-Account")), std::nullopt);
    EXPECT_EQ(subjects_of(PermissionSubject::record_type("Account", "Business_2")), std::nullopt);
    // A bare "standard-", a "custom-" prefix, a space, an empty part between dots and an empty
    // record type name each break the subject rule.
    for (const PermissionSubject& bad :
         {PermissionSubject::tab("standard-"), PermissionSubject::tab("custom-Thing"),
          PermissionSubject::apex_class("Bad Name"), PermissionSubject::object("A..B"),
          PermissionSubject::record_type("Account", "")}) {
        EXPECT_EQ(subjects_of(bad), kInvalidSubjectNamesText) << bad.name;
    }
    PermissionSelection fields;
    fields.fields.emplace(FieldKey{"Account", "Bad-Field"}, fls_field("Account", "Bad-Field"));
    EXPECT_EQ(find_invalid_selection_names(fields), kInvalidFieldNamesText);

    FlsSynchronizationContext context;
    // " Dev " and "dev" are equal after trimming and lower-casing, so the check aborts.
    context.source_alias = " Dev ";
    context.target_alias = "dev";
    EXPECT_THROW(check_fls_request(context, PermissionSelection{}), Abort);
    // A git source needs no source alias.
    context.repository_containers = PermissionDocumentTexts{};
    context.source_alias.clear();
    EXPECT_NO_THROW(check_fls_request(context, PermissionSelection{}));
}

TEST(FlsResultRows, RowsSortByNameIgnoringCaseThenExactlyThenKind) {
    const auto row = [](std::string name, bool profile) {
        PermissionOutcomeRow r;
        r.container_api_name = std::move(name);
        r.profile = profile;
        r.permission_subject = PermissionSubject::field("Account", "F__c");
        return r;
    };
    // Lower-cased names put aa before the three ab rows; exact comparison then puts AB before ab,
    // and of the two exact ab rows the permission set precedes the profile.
    std::vector<PermissionOutcomeRow> rows{row("ab", true), row("AB", false), row("aa", false),
                                           row("ab", false)};
    sort_fls_result_rows(rows);
    std::vector<std::string> order;
    for (const PermissionOutcomeRow& r : rows) {
        order.push_back(r.container_api_name + (r.profile ? "/profile" : "/set"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"aa/set", "AB/set", "ab/set", "ab/profile"}));
}

} // namespace
} // namespace wrenfold
