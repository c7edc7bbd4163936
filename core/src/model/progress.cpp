/*
 * Turns a progress stage into user text, hands it as an event to the reporter's sink, and keeps
 * the reporter's count of deploy jobs sent under the current operation. A table with one row per
 * stage holds the wire name, the plain template, the subject used when the caller gives none, and
 * an optional counted template. format_stage_message picks a template, and fill substitutes its
 * markers. The two reporting functions drop every event when there is no sink or the operation id
 * is 0. The three deployment functions share one lock, and the count restarts the first time a new
 * operation id sends.
 */
#include "model/progress.h"

#include <array>

#include <fmt/format.h>

namespace wrenfold {
namespace {

// One row per stage. "{s}" marks the subject; a row with a counter form carries "{c}" and "{t}".
struct StageRow {
    // The stage's wire name, which progress_stage_name returns unchanged.
    std::string_view name;
    std::string_view message;
    // Fills {s} when the caller passes no subject. It is empty for rows whose templates have no
    // {s}, and also for the target check, which format_stage_message handles before any fill.
    std::string_view default_subject;
    // Empty when the stage has no counted text; counters then never change its message.
    std::string_view counter_form;
};

// row_of indexes this array by the stage's numeric value, so the rows must stay in enum order.
constexpr std::array<StageRow, kProgressStageCount> kStages{{
    {"checkingCli", "Checking the Salesforce CLI\u2026", "", ""},
    {"listingOrgs", "Loading Salesforce orgs\u2026", "", ""},
    {"listingObjects", "Loading objects from {s}\u2026", "the source", ""},
    {"listingMetadata", "Loading {s}\u2026", "metadata", ""},
    {"listingApexTests", "Listing Apex test candidates\u2026", "", ""},
    {"retrievingMetadata", "Retrieving metadata from both sides\u2026", "", ""},
    {"queryingDependencies", "Querying dependencies\u2026", "",
     "Querying dependencies (chunk {c} of {t})\u2026"},
    {"resolvingDependencyIds", "Resolving dependency identities\u2026", "",
     "Resolving dependency identities (chunk {c} of {t})\u2026"},
    {"matchingFlsContainers", "Matching permission containers\u2026", "", ""},
    {"deployingComponents", "Deploying {s}\u2026", "components",
     "Deploying {s} (batch {c} of {t})\u2026"},
    {"deployingPackage", "Deploying the package\u2026", "", ""},
    {"synchronizingFls", "Synchronizing permissions\u2026", "", ""},
    {"waitingForBrowserSignIn", "Waiting for browser sign-in\u2026", "", ""},
    {"inspectingOrgSchema", "Reading the Revenue Cloud schema of {s}\u2026", "the org",
     "Reading the Revenue Cloud schema of {s} ({c} of {t})\u2026"},
    {"countingUnkeyedRecords", "Counting records without an external ID\u2026", "",
     "Counting records without an external ID ({c} of {t})\u2026"},
    {"creatingExternalIdField", "Creating the external ID field in {s}\u2026", "the org", ""},
    {"fillingExternalId", "Filling in the external ID of {s}\u2026", "records",
     "Filling in the external ID of {s} ({c} of {t})\u2026"},
    {"deployingRecords", "Transferring {s} records\u2026", "catalog", ""},
    // Without a subject this stage keeps its plain text, counters or not (see below).
    {"checkingTargetHealth", "Checking the target: {s}\u2026", "",
     "Checking the target: {s} ({c} of {t})\u2026"},
}};

const StageRow& row_of(ProgressStage stage) {
    // at() throws std::out_of_range for a value cast past the last stage instead of reading
    // outside the array.
    return kStages.at(static_cast<std::size_t>(stage));
}

// Fills the three markers of a template; the subject is user data and is never itself scanned.
std::string fill(std::string_view form, std::string_view subject, std::uint32_t current,
                 std::uint32_t total) {
    std::string out;
    // Leaves room for the template, one subject and two counters of up to 10 digits each
    // (4294967295), so a fill with one subject needs no regrowth.
    out.reserve(form.size() + subject.size() + 20);
    for (std::size_t i = 0; i < form.size();) {
        // Markers are looked for only in the template. Near its end, substr returns fewer than
        // three characters, which never equal a marker, so a trailing "{s" is copied as text.
        if (form.substr(i, 3) == "{s}") {
            out += subject;
        } else if (form.substr(i, 3) == "{c}") {
            out += fmt::to_string(current);
        } else if (form.substr(i, 3) == "{t}") {
            out += fmt::to_string(total);
        } else {
            out += form[i];
            ++i;
            continue;
        }
        // Skips the whole three-character marker in the template; the appended text is never
        // scanned.
        i += 3;
    }
    return out;
}

} // namespace

std::string_view progress_stage_name(ProgressStage stage) {
    return row_of(stage).name;
}

std::shared_ptr<ProgressReporter> new_progress_reporter(std::shared_ptr<ProgressSink> sink) {
    return std::make_shared<ProgressReporter>(std::move(sink));
}

std::string format_stage_message(ProgressStage stage, std::optional<std::uint32_t> current,
                                 std::optional<std::uint32_t> total,
                                 std::optional<std::string_view> subject) {
    const StageRow& row = row_of(stage);
    // Checked first, because this row has no default subject and its templates would otherwise
    // read "Checking the target: …" with nothing after the colon.
    if (stage == ProgressStage::CheckingTargetHealth && !subject) {
        return "Checking the target\u2026";
    }
    // Both counters and a counted form are needed; for example, QueryingDependencies with 2 and 5
    // gives "(chunk 2 of 5)", while with 2 alone it gives the plain text.
    const bool counted = current.has_value() && total.has_value() && !row.counter_form.empty();
    const std::string_view form = counted ? row.counter_form : row.message;
    // The zeros from value_or only reach plain templates, none of which carry {c} or {t}, so they
    // never show.
    return fill(form, subject ? *subject : row.default_subject, current.value_or(0),
                total.value_or(0));
}

std::uint64_t ProgressReporter::deployment_sent() const {
    // Read once. An id of 0 means no operation, so the job is not counted and the returned ticket
    // 0 later settles nothing.
    const std::uint64_t id = operation_id_.load();
    if (id == 0) {
        return 0;
    }
    std::lock_guard lock(deployment_lock_);
    // The first send under a new id drops the count left by an earlier operation, so jobs of an
    // ended operation never make the new one look busy.
    if (deployment_operation_ != id) {
        deployment_operation_ = id;
        open_deployments_ = 0;
    }
    ++open_deployments_;
    // The id doubles as the ticket that deployment_settled takes back.
    return id;
}

void ProgressReporter::deployment_settled(std::uint64_t ticket) const {
    std::lock_guard lock(deployment_lock_);
    // A ticket from a replaced operation, or a settle with nothing open, changes nothing, so the
    // count never goes below zero.
    if (ticket != 0 && ticket == deployment_operation_ && open_deployments_ > 0) {
        --open_deployments_;
    }
}

bool ProgressReporter::deployment_with_org(std::uint64_t id) const {
    std::lock_guard lock(deployment_lock_);
    // True only while `id` is the operation that last sent and at least one of its jobs is still
    // unsettled.
    return id != 0 && deployment_operation_ == id && open_deployments_ > 0;
}

void report_progress(const ProgressReporter& reporter, ProgressStage stage,
                     std::optional<std::uint32_t> current, std::optional<std::uint32_t> total,
                     std::optional<std::string_view> subject) {
    const std::shared_ptr<ProgressSink>& sink = reporter.sink();
    // Read once, so the id that is checked is the same id stamped on the event even if
    // set_operation_id runs in between.
    const std::uint64_t id = reporter.operation_id();
    if (!sink || id == 0) {
        return;
    }
    ProgressEvent event;
    // The raw subject goes out as detail even for stages whose text has no {s}.
    if (subject) {
        event.detail = std::string(*subject);
    }
    event.message = format_stage_message(stage, current, total, subject);
    event.current = current;
    event.total = total;
    event.operation_id = id;
    event.stage = stage;
    sink->publish(std::move(event));
}

void report_progress_message(const ProgressReporter& reporter, ProgressStage stage,
                             std::string message) {
    const std::shared_ptr<ProgressSink>& sink = reporter.sink();
    const std::uint64_t id = reporter.operation_id();
    if (!sink || id == 0) {
        return;
    }
    // Unlike report_progress, this event carries no detail and no counters: only the given
    // message, the id and the stage.
    ProgressEvent event;
    event.message = std::move(message);
    event.operation_id = id;
    event.stage = stage;
    sink->publish(std::move(event));
}

} // namespace wrenfold
