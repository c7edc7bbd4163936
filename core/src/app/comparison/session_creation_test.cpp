/*
 * Exercises session creation end to end: cascade selections for new objects and for product
 * bundles with their constraint models, the inactive-model note and its idempotence, moving a
 * result into a session with unique ids across threads, and classification of the target org. The
 * helpers build rows that are added and deployable by default. They write bundle and model
 * documents through the data writers, so the code under test parses real text.
 */
#include "app/comparison/session_creation.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "data/constraint_model_document.h"
#include "data/product_bundle_document.h"
#include "model/comparison_notes.h"

namespace wrenfold {
namespace {

// Defaults to an added, deployable row, so each test sets only what it varies.
ComparisonRow session_creation_row(MetadataType type, std::string name,
                                   RowChange change = RowChange::Add, std::string text = {}) {
    ComponentDocument document;
    document.name = std::move(name);
    document.metadata_type = type;
    document.text = std::move(text);
    ComparisonRow out;
    out.component = std::move(document);
    out.change = change;
    out.deployable = true;
    return out;
}

ComponentKey session_creation_key(MetadataType type, std::string name) {
    return ComponentKey{type, std::move(name)};
}

// The bundle tags each name in models; collect_bundle_models reads them back from this text.
std::string session_creation_bundle_text(std::vector<std::string> models) {
    data::ProductBundleDocument document;
    document.tagged_by = std::move(models);
    return data::write_product_bundle_document(document);
}

// One version with the given status; in these tests only "Active" counts as an active version.
std::string model_text(std::string status) {
    data::ConstraintModelDocument document;
    document.versions.push_back({"V1", std::move(status), "", ""});
    return data::write_constraint_model_document(document);
}

const auto kSessionCreationBundle = MetadataType::ProductBundle;
const auto kModel = MetadataType::ConstraintModel;

TEST(SessionCreation, NewObjectsCarryTheirFields) {
    // A blocked field is still carried, since fields are grouped without checking deployability.
    auto blocked_field = session_creation_row(MetadataType::CustomField, "Invoice__c.Blocked__c");
    blocked_field.deployable = false;
    // Invoice__c is added and carries all three of its fields, unchanged and blocked ones
    // included; Quote__c is updated, so it carries nothing even though its field is added.
    std::vector<ComparisonRow> rows = {
        session_creation_row(MetadataType::CustomObject, "Invoice__c"),
        session_creation_row(MetadataType::CustomField, "Invoice__c.Total__c", RowChange::NoChange),
        blocked_field,
        session_creation_row(MetadataType::CustomField, "Invoice__c.Amount__c"),
        session_creation_row(MetadataType::CustomObject, "Quote__c", RowChange::Update),
        session_creation_row(MetadataType::CustomField, "Quote__c.Total__c"),
    };
    const auto cascades = compute_cascade_selections(rows);
    // The set is ordered by key, hence Amount, Blocked, Total.
    EXPECT_EQ(cascades,
              (CascadeSelections{
                  {session_creation_key(MetadataType::CustomObject, "Invoice__c"),
                   {session_creation_key(MetadataType::CustomField, "Invoice__c.Amount__c"),
                    session_creation_key(MetadataType::CustomField, "Invoice__c.Blocked__c"),
                    session_creation_key(MetadataType::CustomField, "Invoice__c.Total__c")}}}));
}

// Gold tags Live, Draft, Old and Ghost, but Ghost has no row and Draft and Old have no active
// version, so Gold carries only Live. Silver is added and also carries only Live. Same is
// unchanged and gets no entry.
TEST(SessionCreation, BundlesCarryTheirActiveModelsAndInactiveOnesGetANoteOnce) {
    // A new model whose only version is a draft; its required-by name is the one the note extends.
    auto inactive_new = session_creation_row(kModel, "Draft", RowChange::Add, model_text("Draft"));
    inactive_new.required_by = "Gold";
    auto inactive_changed =
        session_creation_row(kModel, "Old", RowChange::Update, model_text("Inactive"));
    // The status difference shapes what format_requirement_note prints for this row below.
    inactive_changed.attribute_differences = {{"Status", "Active", "Inactive"}};
    inactive_changed.required_by = "Gold";
    std::vector<ComparisonRow> rows = {
        session_creation_row(kSessionCreationBundle, "Gold", RowChange::Update,
                             session_creation_bundle_text({"Live", "Draft", "Old", "Ghost"})),
        session_creation_row(kSessionCreationBundle, "Silver", RowChange::Add,
                             session_creation_bundle_text({"Draft", "Live"})),
        session_creation_row(kSessionCreationBundle, "Same", RowChange::NoChange,
                             session_creation_bundle_text({"Live"})),
        session_creation_row(kModel, "Live", RowChange::Add, model_text("Active")),
        inactive_new,
        inactive_changed,
    };
    const auto models = collect_bundle_models(rows);
    // The raw tagging keeps inactive models and drops only Ghost; the filtering happens in
    // compute_cascade_selections.
    EXPECT_EQ(models.at(session_creation_key(kSessionCreationBundle, "Gold")),
              (std::set<ComponentKey>{session_creation_key(kModel, "Draft"),
                                      session_creation_key(kModel, "Live"),
                                      session_creation_key(kModel, "Old")}));
    const auto cascades = compute_cascade_selections(rows);
    EXPECT_EQ(cascades, (CascadeSelections{{session_creation_key(kSessionCreationBundle, "Gold"),
                                            {session_creation_key(kModel, "Live")}},
                                           {session_creation_key(kSessionCreationBundle, "Silver"),
                                            {session_creation_key(kModel, "Live")}}}));
    // rows[4] is inactive_new, whose required-by name now ends with the note.
    EXPECT_EQ(format_requirement_note(rows[4]),
              "Required by Gold; not auto-checked: no active version in the source");
    // rows[5] is inactive_changed, whose status difference wraps the requirement note in
    // parentheses.
    EXPECT_EQ(format_requirement_note(rows[5]),
              "Status: Inactive -> Active (required by Gold; not auto-checked: no active version "
              "in the source)");
    // Computing again adds nothing.
    compute_cascade_selections(rows);
    // The second run finds the note already at the end and leaves the name as it was.
    EXPECT_EQ(*rows[4].required_by, "Gold; not auto-checked: no active version in the source");
}

// Blocked is not deployable, so it carries nothing. Fine is eligible, but its only model cannot be
// read, counts as inactive and is dropped.
TEST(SessionCreation, BlockedBundlesAndUnreadableModels) {
    auto blocked = session_creation_row(kSessionCreationBundle, "Blocked", RowChange::Add,
                                        session_creation_bundle_text({"Broken"}));
    blocked.deployable = false;
    // Cut-off document text that does not parse.
    auto broken = session_creation_row(kModel, "Broken", RowChange::Add, "<ConstraintModel");
    broken.required_by = "Blocked";
    std::vector<ComparisonRow> rows = {
        blocked, broken,
        session_creation_row(kSessionCreationBundle, "Fine", RowChange::Add,
                             session_creation_bundle_text({"Broken"}))};
    const auto cascades = compute_cascade_selections(rows);
    // An unreadable model has no active version; a blocked bundle carries nothing.
    EXPECT_TRUE(cascades.empty());
    // The note still lands on Broken, although the bundle requiring it is blocked.
    EXPECT_EQ(*rows[1].required_by, "Blocked; not auto-checked: no active version in the source");
}

TEST(SessionCreation, TheSessionTakesEverythingAndIdsAreUnique) {
    OrgSummary source;
    source.alias = "dev";
    source.username = "a@dev";
    source.org_id = "00D1";
    RepositoryEndpoint repository;
    repository.path = "/repos/app";
    repository.branch.name = "main";
    ComparisonResult result;
    // The source is an org and the target a repository, so only the source side has an org
    // identity.
    result.source = SideSelection{source};
    result.target = SideSelection{repository};
    result.rows = {session_creation_row(MetadataType::CustomObject, "Invoice__c"),
                   session_creation_row(MetadataType::CustomField, "Invoice__c.Total__c")};
    push_dependency_warning(result.dependency_warnings, "careful");
    result.dependency_edges[session_creation_key(MetadataType::CustomField,
                                                 "Invoice__c.Total__c")] = {
        session_creation_key(MetadataType::CustomObject, "Invoice__c")};
    result.target_classification = OrgProductionStatus::Production;
    result.api_version = "62.0";
    result.allow_best_effort_on_production = true;
    result.retry_unexpected_errors_alone = true;
    const auto session = create_comparison_session(std::move(result));
    EXPECT_EQ(session->source_username, "a@dev");
    EXPECT_EQ(session->source_org_id, "00D1");
    EXPECT_EQ(session->target_username, "");
    EXPECT_EQ(session->target_org_id, "");
    EXPECT_EQ(session->rows().size(), 2U);
    EXPECT_EQ(session->dependency_warnings.size(), 1U);
    EXPECT_EQ(session->api_version, "62.0");
    EXPECT_TRUE(session->target.is_git());
    // The added Invoice__c carries its added field, giving one cascade entry.
    EXPECT_EQ(session->cascade_selections.size(), 1U);
    EXPECT_EQ(session->dependency_edges.size(), 1U);
    EXPECT_EQ(session->target_classification, OrgProductionStatus::Production);
    EXPECT_TRUE(session->allow_best_effort_on_production);
    EXPECT_TRUE(session->retry_unexpected_errors_alone);

    const auto next = create_comparison_session(ComparisonResult{});
    // Nothing else creates a session between these two calls, so their ids follow one another.
    EXPECT_EQ(next->id(), session->id() + 1);

    std::mutex mutex;
    std::set<std::uint64_t> ids;
    std::vector<std::thread> creators;
    // Eight threads make fifty sessions each; the mutex guards only the shared set, while the ids
    // come straight from the atomic counter.
    for (int t = 0; t < 8; ++t) {
        creators.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const auto made = create_comparison_session(ComparisonResult{});
                std::lock_guard lock(mutex);
                ids.insert(made->id());
            }
        });
    }
    for (auto& creator : creators) {
        creator.join();
    }
    // 400 distinct ids means no two creations drew the same id, and all of them come after the
    // last id taken before the threads.
    EXPECT_EQ(ids.size(), 400U);
    EXPECT_GT(*ids.begin(), next->id());
}

// A cancel check whose answer the test flips between calls.
class ScriptedCancel final : public CancelCheck {
public:
    bool cancelled = false;
    bool is_cancelled() const override { return cancelled; }
};

TEST(SessionCreation, ClassifyTargetOrg) {
    // Counts port calls, so the test can tell which classifications queried the org.
    int queries = 0;
    AppResult<OrgInfo> answer = OrgInfo{"Enterprise Edition", false};
    // Captures answer by reference, so each reassignment below changes the next reply.
    const OrgInfoPort port = [&](std::string_view username, const CancelCheck&) {
        ++queries;
        EXPECT_EQ(username, "admin@org");
        return answer;
    };
    ScriptedCancel cancel;
    OrgSummary org;
    org.username = "admin@org";
    EXPECT_EQ(classify_target_org(port, nullptr, cancel), OrgProductionStatus::Unknown);
    for (const OrgKind kind : {OrgKind::Scratch, OrgKind::Sandbox}) {
        org.kind = kind;
        EXPECT_EQ(classify_target_org(port, &org, cancel), OrgProductionStatus::NotProduction);
    }
    // A null target, a scratch org and a sandbox were all classified without a query.
    EXPECT_EQ(queries, 0);

    org.kind = OrgKind::NonScratch;
    EXPECT_EQ(classify_target_org(port, &org, cancel), OrgProductionStatus::Production);
    answer = OrgInfo{" developer edition ", false};
    EXPECT_EQ(classify_target_org(port, &org, cancel), OrgProductionStatus::NotProduction);
    answer = OrgInfo{"Enterprise Edition", true};
    EXPECT_EQ(classify_target_org(port, &org, cancel), OrgProductionStatus::NotProduction);
    answer = std::unexpected(make_app_error(ErrorKind::Operation, "query failed"));
    // A failed query that is not a cancellation gives unknown.
    EXPECT_EQ(classify_target_org(port, &org, cancel), OrgProductionStatus::Unknown);

    // A cancellation is not an unknown class: it ends the comparison.
    answer = std::unexpected(cancelled_error());
    // An error of the cancelled kind passes through even while the check itself reports no
    // cancellation.
    EXPECT_EQ(classify_target_org(port, &org, cancel), std::unexpected(cancelled_error()));
    answer = std::unexpected(make_app_error(ErrorKind::Operation, "killed"));
    cancel.cancelled = true;
    // An ordinary error becomes a cancellation once the check reports cancelled.
    EXPECT_EQ(classify_target_org(port, &org, cancel), std::unexpected(cancelled_error()));
    // Six queries, one for each classification of the non-scratch org from the Production case on.
    EXPECT_EQ(queries, 6);
}

} // namespace
} // namespace wrenfold
