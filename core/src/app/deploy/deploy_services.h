// Small services the deploy orchestration builds on: key equality of rows, per-item port
// look-ups that pair an item with its catalogue or its failure (one of them cached), fixed note
// texts, and filters over rows, names and documents. Each is mechanical; the deploy phases rely
// on exactly what each computes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_ports.h"
#include "app/deploy/deploy_messages.h"
#include "data/constraint_model_document.h"
#include "model/comparison_row.h"
#include "model/deploy_outcome.h"
#include "model/side_selection.h"
#include "model/workflow_endpoint.h"

namespace wrenfold {

class App;
class ComparisonSession;

inline constexpr std::string_view kUnexpectedErrorText = "An unexpected error occurred.";

// Whether a deploy message carries the platform's unexpected error text.
inline bool holds_unexpected_error(std::string_view message) {
    return message.find(kUnexpectedErrorText) != std::string_view::npos;
}
inline constexpr std::string_view kPermissionSetRetryText =
    "Retry of this Permission Set without the reference(s) the target named";

// An item with what its look-up found, or the look-up's failure (the item is dropped with it).
template <class Item, class Value> using ItemOrFailure = AppResult<std::pair<Item, Value>>;

// Same type (registry or catalogue index included) and byte-equal names.
bool component_keys_equal(const ComponentKey& left, const ComponentKey& right);
bool component_keys_equal(const ComparisonRow& left, const ComparisonRow& right);

// The cached catalogue under `key` (a copy), else the port's answer, stored before it is
// returned; a failure is returned and nothing is stored, so the next item asks again.
template <class Catalog, class Port>
AppResult<Catalog> cached_catalog_lookup(std::map<std::string, Catalog>& cache, const Port& port,
                                         std::string_view key, const CancelCheck& cancel) {
    if (const auto found = cache.find(std::string(key)); found != cache.end()) {
        return found->second;
    }
    auto answer = port(key, cancel);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    cache.insert_or_assign(std::string(key), *answer);
    return std::move(*answer);
}

// The org's user permission catalogue for the item, looked up once per alias.
template <class Item>
ItemOrFailure<Item, UserPermissionCatalog>
merge_deploy_selection(Item item, std::map<std::string, UserPermissionCatalog>& cache,
                       const UserPermissionCatalogPort& port, std::string_view alias,
                       const CancelCheck& cancel) {
    auto catalog = cached_catalog_lookup(cache, port, alias, cancel);
    if (!catalog) {
        return std::unexpected(std::move(catalog.error()));
    }
    return std::pair<Item, UserPermissionCatalog>(std::move(item), std::move(*catalog));
}

// The fields of the objects in the org, for the item.
template <class Item>
ItemOrFailure<Item, ObjectFieldListing>
list_object_fields_for_deploy(Item item, const FieldCatalogPort& port, std::string_view alias,
                              const std::set<std::string>& objects, const CancelCheck& cancel) {
    auto listing = port(alias, objects, cancel);
    if (!listing) {
        return std::unexpected(std::move(listing.error()));
    }
    return std::pair<Item, ObjectFieldListing>(std::move(item), std::move(*listing));
}

// The note on the permission sets a deployment referenced: the ones that did not fail deployed
// on their own retry, or every one failed.
std::string format_failed_permission_sets(const std::set<std::string>& referenced,
                                          const std::set<std::string_view>& failed);

std::string_view bundle_not_reported_text();

// The entries of an ordered map as a list, in key order.
template <class Map>
std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>>
collect_map_entries(const Map& map) {
    return {map.begin(), map.end()};
}

// The row failed with "An unexpected error occurred.", ASCII letter case ignored.
bool is_unexpected_error_outcome(const ComponentOutcomeRow& row);

// The message tells that the permission set was retried without the references the target
// named.
bool permission_set_retry_note(std::string_view text);

// (object part, member part) at the first "."; none without one.
std::optional<std::pair<std::string, std::string>> split_reference_name(std::string_view name);

// The layout part of a layout element row name ("{layout}::field:{name}"); none otherwise.
std::optional<std::string> layout_name_of_element(std::string_view row_name);

// The row's source document is a constraint model with a version whose status is "Active"; a
// document that cannot be read has none.
bool has_active_version(const ComparisonRow& row);

// The versions whose status is "Active".
std::vector<data::ConstraintModelVersion>
collect_version_entries(const data::ConstraintModelDocument& document);

PermissionSubject clone_selected_subject(const PermissionSubject& subject);
OrgSummary clone_org_summary(const OrgSummary& entry);

// The names of the first set, then those of the second, each in set order.
std::vector<std::string> chain_two_name_sets(const std::optional<std::set<std::string>>& first,
                                             const std::optional<std::set<std::string>>& second);

std::vector<std::string> clone_text_list(std::span<const std::string> texts);

// The member's value as text: booleans as "true"/"false", strings copied; none for any other
// value or a missing key.
std::optional<std::string> json_value_as_text(const nlohmann::json& object, std::string_view key);

bool find_name_in_ordered_set(std::string_view name, const std::set<std::string>& names);

// "Succeeded", "Failed" or "NotAttempted".
std::string_view print_row_status(OutcomeStatus status);

// The names of the rows of scope TRACKING_ONLY, in row order.
std::vector<std::string> tracking_only_row_names(std::span<const ComparisonRow> rows);

// The layout names of the layout element rows, in row order.
std::vector<std::string> layout_names_of_element_rows(std::span<const ComparisonRow> rows);

// The display text of a failure of the expression set document reader, for the version status
// rewrite's notes.
std::string expression_set_status_text(std::string_view failure);

// The names of the items whose count is not zero, in item order.
std::vector<std::string>
names_of_flagged_items(std::span<const std::pair<std::string, std::size_t>> items);

// Whether the subjects name any object (fields by their object, and the object kinds).
bool selection_has_objects(const PermissionReferenceMap& subjects);

// A copy of the names filed under `kind`; none when the map has no entry for it.
std::optional<std::set<std::string>> names_of_kind(const PermissionReferenceMap& references,
                                                   PermissionReferenceKind kind);

// Each item with a copy of its name in front, in item order.
template <class Item>
std::vector<std::pair<std::string, Item>> outcomes_keyed_by_name(std::span<const Item> items) {
    std::vector<std::pair<std::string, Item>> keyed;
    keyed.reserve(items.size());
    for (const Item& item : items) {
        keyed.emplace_back(item.name, item);
    }
    return keyed;
}

// The label that names a compared side in record transfer texts: the org's alias, or the
// repository's label.
std::string session_side_label(const SideSelection& side);

// The first outcome of each key in a retry deploy's answer.
using RetriedOutcomes = std::unordered_map<ComponentKey, ComponentOutcomeRow, ComponentKeyHash>;

// What became of a retry package.
struct RetryPackageAnswer {
    enum class Fate : std::uint8_t {
        // Nothing reached the target: no rows, or the cancel came before `sf` had the package.
        NotSent,
        // The package deployed; `outcomes` holds the target's answer.
        Answered,
        // The cancel cut the package off once `sf` had it: `outcomes` holds each retried row
        // FAILED with `kPackageCancelledText`, and the org may still deploy them.
        CutOff,
        // The deploy failed or reported no per-component results; `failure` tells why
        // (sanitised, never empty).
        Failed,
    };
    Fate fate = Fate::NotSent;
    // The keys of the rows the package held, in their order, whatever became of it.
    std::vector<ComponentKey> retried;
    RetriedOutcomes outcomes;
    std::string failure;

    // Whether `outcomes` are the retried rows' new outcomes.
    bool has_outcomes() const { return fate == Fate::Answered || fate == Fate::CutOff; }
};

// Deploys the retry rows as one retry package (`retry_deploy_request`), the cancel check asked
// first. Whether a cancel cut it off is what the single-package deploy knows of its `sf` process,
// never a guess from the cancel alone. A caller writes `outcomes` as the rows' new outcomes, and
// after a cut-off sends nothing more and marks the deploy as one that may still complete.
RetryPackageAnswer deploy_retry_package(const App& app, const ComparisonSession& comparison,
                                        std::vector<ComparisonRow> retry_rows,
                                        const CancelCheck& cancel);

} // namespace wrenfold
