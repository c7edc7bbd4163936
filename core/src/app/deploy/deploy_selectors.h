// The fixed picks the deploy phases make from their working lists (the deploy rows and the result
// rows), and the merge of a comparison's pending failure into an error that ends a deploy. The
// retries depend on their exact conditions, so each is named and kept here. Lookups of result
// rows go through a key index: a deploy of tens of thousands of rows must not cost rows times
// results.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/app_error.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/deploy_messages.h"
#include "app/deploy/package_preparation.h"
#include "domain/component_key_hash.h"
#include "domain/name_checks.h"
#include "model/comparison_row.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

// Scope FULL or TRACKING_ONLY, deployable and changed (ADD or UPDATE).
bool is_deployable_change(const ComparisonRow& row);
// Whether the deploy phases may rewrite the row of a type they prepare: of `type` (index
// included), a deployable change, and not edited by hand.
bool is_row_to_prepare(const ComparisonRow& row, MetadataType type);

// The outcome lines a deploy row stands for: a merged layout's are those of its element rows
// (with their own changes), any other row's its own. A merged layout's lines are the map's own
// list, not a copy.
struct RowLines {
    const std::vector<LayoutElementKey>* merged = nullptr;
    LayoutElementKey own;

    std::span<const LayoutElementKey> keys() const {
        return merged != nullptr ? std::span<const LayoutElementKey>(*merged)
                                 : std::span<const LayoutElementKey>(&own, 1);
    }
    bool merged_layout() const { return merged != nullptr; }
};
RowLines lines_of(const ComparisonRow& row, const MergedLayoutMap& merged_layouts);

// The positions of every result row of a key, in list order. It keeps positions only and
// compares keys against the rows themselves, copying no name (a deploy reports thousands of
// rows). The rows must outlive it; rows replaced in place by rows of the same key keep it valid.
class OutcomeIndex {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    explicit OutcomeIndex(std::span<const ComponentOutcomeRow> outcomes);

    // The first position of the key's rows, or kNone; `next` gives the following ones.
    std::size_t first(const ComponentKey& key) const;
    std::size_t next(std::size_t position) const { return next_[position]; }

private:
    struct Slot {
        std::size_t first = kNone;
        std::size_t last = kNone;
    };
    Slot& slot_of(MetadataType type, std::string_view name);

    std::span<const ComponentOutcomeRow> outcomes_;
    std::vector<Slot> slots_;
    std::vector<std::size_t> next_;
};

// Names of the rows of `type` with change ADD that deploy as a change.
std::set<std::string> added_row_names_of_type(std::span<const ComparisonRow> rows,
                                              MetadataType type);
// Objects the comparison adds (object-folder types, change ADD, deployable, any scope): name to
// the row's key.
std::map<std::string, ComponentKey> new_object_rows(std::span<const ComparisonRow> rows);
// The documents of the rows of `type` a phase may rewrite (deployable changes not edited by hand).
std::map<ComponentKey, std::string> unedited_documents_of_type(std::span<const ComparisonRow> rows,
                                                               MetadataType type);
// Deployable changes (scope FULL or TRACKING_ONLY) with a line whose result row FAILED and
// whose target failure text holds "An unexpected error occurred.". A merged layout answers for
// its element rows' lines.
std::vector<ComparisonRow>
rows_failed_with_unexpected_error(std::span<const ComparisonRow> rows,
                                  std::span<const ComponentOutcomeRow> results,
                                  const std::map<ComponentKey, std::string>& failure_texts,
                                  const MergedLayoutMap& merged_layouts = {});
// Deployable changes with a line whose FAILED result row's message holds "An unexpected error
// occurred.".
std::vector<ComparisonRow> rows_to_retry_alone(std::span<const ComparisonRow> rows,
                                               std::span<const ComponentOutcomeRow> results,
                                               const MergedLayoutMap& merged_layouts = {});
std::map<ComponentKey, std::string>
owned_key_texts(std::span<const std::pair<ComponentKey, std::string_view>> pairs);
FailedKeySet collect_key_list(const FailedKeySet& keys);

// Result row selectors.
std::set<std::string> unsucceeded_object_additions(std::span<const ComponentOutcomeRow> results);
std::set<std::string_view> unsucceeded_names_of_type(std::span<const ComponentOutcomeRow> results,
                                                     MetadataType type);
std::set<std::string_view> names_deployed_on_retry(std::span<const ComponentOutcomeRow> results,
                                                   MetadataType type);
std::set<std::pair<std::string, std::string>>
unsucceeded_field_additions(std::span<const ComponentOutcomeRow> results);

} // namespace wrenfold
