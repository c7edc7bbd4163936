// Loading the org list and the source's component listing: the body and completion of loadOrgs
// with its three follow-ups (the listing of the current type, the remembered endpoints, the
// record-field check), and the start step, body and completion of loadComponents.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "model/org_side.h"
#include "workflow/workflow.h"

namespace wrenfold {

inline constexpr std::string_view kNoOrgsText =
    "No Salesforce CLI aliases were found. Use the + button next to the Source or Target dropdown "
    "to log in to an org, or authenticate one in a terminal and select Reload Orgs.";

// The steps of the workflow's request side that the follow-ups of an org load call, as
// "workflow/selectSource", "workflow/selectTarget" and the record-field check do them.
class SideSelectionSteps {
public:
    virtual ~SideSelectionSteps() = default;
    // Select the org on that side (and begin what the request begins), but only while the
    // current operation id is still `expected_id`.
    virtual void select_source_side(const SharedWorkflow& workflow, const OrgSummary& org,
                                    std::optional<std::uint64_t> expected_id) = 0;
    virtual void select_target_side(const SharedWorkflow& workflow, const OrgSummary& org,
                                    std::optional<std::uint64_t> expected_id) = 0;
    virtual void start_record_field_check(const SharedWorkflow& workflow) = 0;
    // Under the lock: brings the selection of the types listed through the listed type's
    // source in line with the new listing.
    virtual void reconcile_selection_with_listing(WorkflowState& state, MetadataType listed_type,
                                                  const std::vector<ComponentSummary>& listing,
                                                  bool source_is_org) = 0;
};

// Stores the org aliases of the current sides (a git or empty side as none) through the
// endpoint memory, unless `restoring` (sides just restored from it are not saved back). Saves
// are serialised; no workflow lock is held across the file work, and a failure is not reported.
void remember_endpoints(Workflow& workflow, bool restoring);

// The body of loadOrgs: lists the orgs and posts the completion, then the follow-ups; the
// listing follow-up only when `list_components_after` ("workflow/loadOrgs", not
// "workflow/newComparison").
void load_orgs_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                    bool list_components_after, std::shared_ptr<SideSelectionSteps> steps);

// Begins the listing of the current type after a type change; the id of the started operation,
// or none when nothing is listed.
std::optional<std::uint64_t> begin_load_components(const SharedWorkflow& workflow,
                                                   SideSelection source,
                                                   std::shared_ptr<SideSelectionSteps> steps);

// The start step of a listing: submits `load_components_body`; a refused body fails the
// operation with "Background executor rejected the task.".
Job submit_load_components_body(SharedWorkflow workflow, std::uint64_t operation_id,
                                SideSelection source, MetadataType type,
                                std::shared_ptr<SideSelectionSteps> steps);

void load_components_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                          const SideSelection& source, MetadataType type,
                          std::shared_ptr<SideSelectionSteps> steps);

} // namespace wrenfold

namespace wrenfold {

// Logs in under a new alias, reloads the org list and selects the new org on the asked side.
void create_org_alias_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                           std::string alias, std::string instance_url,
                           std::vector<OrgSummary> orgs, OrgSide side,
                           std::shared_ptr<SideSelectionSteps> steps);

// Surveys (inspect) or prepares (apply) both orgs for the record transfer and shows the report
// on the selection screen.
void org_preparation_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                          std::string source_alias, std::string target_alias, bool apply);

} // namespace wrenfold
