/*
 * Reads an org preparation report to decide whether any external ID field or record fill remains,
 * and to write the one-line summary the selection screen shows. `preparation_has_work` scans both
 * sides of every row and decides which wording `preparation_summary_text` uses: applied outcome
 * counts, planned counts, or one of two messages when there is no work. The no-work message
 * depends on how many rows have an object absent on either side.
 */
#include "protocol/org_preparation_summary.h"

#include <cstdint>

#include <fmt/format.h>

#include "metadata_types/record_registry.h"

namespace wrenfold {

namespace {

// A missing count and a count of zero are both "not awaiting"; only a present positive count is
// work.
bool is_awaiting_key(const PreparationObjectRow& row, PreparationSide side) {
    const auto& count = side_state(row, side).records_awaiting_key;
    return count && *count > 0;
}

// What the apply did, not what the survey planned: the fields it created, the records of the fills
// that succeeded, and how many steps failed.
std::string applied_summary_text(const OrgPreparationReport& report) {
    // Skipped outcomes add nothing, each Succeeded adds its records keyed, and each Failed adds
    // one step; succeeded fills of 5, 4 and 2 beside a skip give "11 record(s) keyed".
    std::uint64_t records = 0;
    std::uint64_t failed = 0;
    for (const auto& [key, outcome] : report.outcomes) {
        if (outcome.outcome == PreparationOutcomeKind::Succeeded) {
            records += outcome.records_keyed;
        } else if (outcome.outcome == PreparationOutcomeKind::Failed) {
            ++failed;
        }
    }
    std::string text = fmt::format("{} external ID field(s) created, {} record(s) keyed.",
                                   report.key_fields_created, records);
    if (failed > 0) {
        text += fmt::format(" {} step(s) failed.", failed);
    }
    return text;
}

} // namespace

std::vector<std::string> collect_awaiting_key_objects(const OrgPreparationReport& report,
                                                      PreparationSide side) {
    std::vector<std::string> names;
    for (const auto& row : report.rows) {
        if (is_awaiting_key(row, side)) {
            names.push_back(row.api_name);
        }
    }
    return names;
}

// Returns at the first side and row with a field to create or a record to key, so a report with no
// rows has no work.
bool preparation_has_work(const OrgPreparationReport& report) {
    for (const auto side : {PreparationSide::Source, PreparationSide::Target}) {
        for (const auto& row : report.rows) {
            if (needs_key_field(row, side) || is_awaiting_key(row, side)) {
                return true;
            }
        }
    }
    return false;
}

std::string preparation_summary_text(const OrgPreparationReport& report, bool applied) {
    if (preparation_has_work(report)) {
        // `applied` is consulted only when work remains; a report with nothing to do gets a
        // no-work message either way.
        if (applied) {
            return applied_summary_text(report);
        }
        std::uint64_t fields = 0;
        std::uint64_t records = 0;
        for (const auto& row : report.rows) {
            for (const auto side : {PreparationSide::Source, PreparationSide::Target}) {
                fields += needs_key_field(row, side) ? 1 : 0;
                // A side with no count adds 0; counts of 0+4 on one side and 0+7 on the other give
                // 11 records.
                records += side_state(row, side).records_awaiting_key.value_or(0);
            }
        }
        return fmt::format("{} external ID field(s) to create, {} record(s) to key.", fields,
                           records);
    }
    // Counts rows, not sides: a row with the object absent on both sides still adds one.
    std::size_t absent = 0;
    for (const auto& row : report.rows) {
        if (row.source.key_state.kind == KeyStateKind::ObjectAbsent ||
            row.target.key_state.kind == KeyStateKind::ObjectAbsent) {
            ++absent;
        }
    }
    // The "not found" wording needs an absent object in as many rows as there are record kinds;
    // any fewer means the orgs are already prepared.
    if (absent == data::kDataRecordTypeCount) {
        return "Revenue Cloud objects were not found in these orgs. There is nothing to prepare.";
    }
    return "Both orgs are already prepared. Nothing to change.";
}

} // namespace wrenfold
