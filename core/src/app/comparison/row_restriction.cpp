#include "app/comparison/row_restriction.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_set>

#include "app/comparison/component_comparison.h"
#include "domain/component_key_numbers.h"
#include "metadata/property_differences.h"

namespace wrenfold {
namespace {

constexpr std::int64_t kNotKept = -2;
constexpr std::int64_t kSelected = -1;

// The name a row is matched against the selection by: a layout element row by its layout, every
// other row by its owner (a field by its object).
std::string_view selection_name(MetadataType type, std::string_view name) {
    if (type == MetadataType::Layout) {
        return name.substr(0, name.find("::"));
    }
    return component_owner_name(type.descriptor(), name);
}

// Keys are numbered once, rows first (a row's number is below the row count), so the walk over
// the requirements works on numbers.
class Restriction {
public:
    Restriction(std::vector<ComparisonRow>& rows, DependencyEdges& edges)
        : rows_(rows), edges_(edges), numbers_(rows.size()) {
        // The rows' types and names are read once here: a row's document lies elsewhere in
        // memory, the copies lie side by side.
        ComponentKeyNumbers::Batch row_keys;
        row_keys.types.reserve(rows.size());
        for (const ComparisonRow& row : rows) {
            row_keys.add(row.metadata_type(), row.name());
        }
        row_numbers_ = numbers_.number_all(row_keys);
        row_types_ = std::move(row_keys.types);
        row_count_ = numbers_.size();
        // The maps' nodes are walked once: each requiring key with its required keys after it,
        // its entry spanning [starts_[i], starts_[i + 1]) of `required_`. The entries' positions
        // are kept, so pruning visits only the entries that change.
        ComponentKeyNumbers::Batch edge_keys;
        std::vector<std::size_t> entry_positions; // of each requiring key in `edge_keys`
        entry_positions.reserve(edges.size());
        entries_.reserve(edges.size());
        for (auto it = edges.begin(); it != edges.end(); ++it) {
            entries_.push_back(it);
            entry_positions.push_back(edge_keys.size());
            edge_keys.add(it->first.metadata_type, it->first.name);
            for (const ComponentKey& key : it->second) {
                edge_keys.add(key.metadata_type, key.name);
            }
        }
        const std::vector<std::uint32_t> edge_numbers = numbers_.number_all(edge_keys);
        entry_numbers_.reserve(edges.size());
        starts_.reserve(edges.size() + 1);
        required_.reserve(edge_numbers.size() - edges.size());
        entry_positions.push_back(edge_numbers.size());
        for (std::size_t entry = 0; entry < edges.size(); ++entry) {
            entry_numbers_.push_back(edge_numbers[entry_positions[entry]]);
            starts_.push_back(required_.size());
            required_.insert(
                required_.end(),
                edge_numbers.begin() + static_cast<std::ptrdiff_t>(entry_positions[entry] + 1),
                edge_numbers.begin() + static_cast<std::ptrdiff_t>(entry_positions[entry + 1]));
        }
        starts_.push_back(required_.size());
        entry_of_.assign(numbers_.size(), kNoEntry);
        for (std::size_t entry = 0; entry < entry_numbers_.size(); ++entry) {
            entry_of_[entry_numbers_[entry]] = static_cast<std::uint32_t>(entry);
        }
        requirer_.assign(numbers_.size(), kNotKept);
    }

    void seed(const ComponentSelection& selection) {
        // The selected names of each type, hashed once: every row asks.
        std::map<MetadataType, std::unordered_set<std::string_view>> selected;
        for (const auto& [type, names] : selection) {
            selected.emplace(type,
                             std::unordered_set<std::string_view>(names.begin(), names.end()));
        }
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const auto names = selected.find(row_types_[i]);
            if (names != selected.end() &&
                names->second.contains(selection_name(row_types_[i], row_name(i)))) {
                keep(row_numbers_[i], kSelected);
            }
        }
    }

    void follow_edges() {
        for (; next_ < queue_.size(); ++next_) {
            const std::uint32_t requiring = queue_[next_];
            const std::uint32_t entry = entry_of_[requiring];
            if (entry == kNoEntry) {
                continue;
            }
            for (std::size_t i = starts_[entry]; i < starts_[entry + 1]; ++i) {
                keep(required_[i], requiring);
            }
        }
    }

    void follow_blocked(const BlockedDependencies& blocked) {
        for (const auto& [required, requiring] : blocked) {
            const auto requiring_number = numbers_.find(requiring);
            const auto required_number = numbers_.find(required);
            // A required key numbered nowhere has no row and requires nothing: keeping it
            // changes nothing.
            if (requiring_number && kept(*requiring_number) && required_number &&
                !kept(*required_number)) {
                requirer_[*required_number] = *requiring_number;
            }
        }
    }

    // New objects whose kept fields would otherwise be deployed without them: each is kept,
    // named after the field with the smallest name, and every such field requires it. True when
    // an object was added.
    bool add_objects_of_kept_fields() {
        std::map<std::string_view, std::size_t> smallest; // object to the row of its field
        std::map<std::string_view, std::vector<std::size_t>> fields;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (row_types_[i] != MetadataType::CustomField || !kept(row_numbers_[i])) {
                continue;
            }
            const std::string_view object = split_dotted_name(row_name(i)).first;
            const auto [first, added] = smallest.try_emplace(object, i);
            if (!added && row_name(i) < row_name(first->second)) {
                first->second = i;
            }
            fields[object].push_back(i);
        }
        bool added = false;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (!is_object_folder_type(row_types_[i]) || rows_[i].change != RowChange::Add ||
                kept(row_numbers_[i])) {
                continue;
            }
            const auto field = smallest.find(row_name(i));
            if (field == smallest.end()) {
                continue;
            }
            keep(row_numbers_[i], row_numbers_[field->second]);
            for (const std::size_t field_row : fields[row_name(i)]) {
                object_edges_.emplace_back(field_row, i);
            }
            added = true;
        }
        return added;
    }

    // Names the rows pulled in, prunes the maps to the kept rows and then drops the others.
    void finish(UnresolvedReferences& unresolved) {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const std::int64_t requirer = requirer_[row_numbers_[i]];
            if (requirer >= 0) {
                rows_[i].required_by =
                    std::string(numbers_.name(static_cast<std::uint32_t>(requirer)));
            }
        }
        // Keys that were followed but have no row of their own go too: the client can show
        // only what has a row.
        std::erase_if(unresolved, [&](const auto& item) {
            const auto number = numbers_.find(item.first);
            return !number || !kept_row(*number);
        });
        for (std::size_t entry = 0; entry < entries_.size(); ++entry) {
            const auto it = entries_[entry];
            if (!kept_row(entry_numbers_[entry])) {
                edges_.erase(it);
                continue;
            }
            // The numbers lie side by side; the set's nodes are walked only when one goes.
            const auto first = required_.begin() + static_cast<std::ptrdiff_t>(starts_[entry]);
            const auto last = required_.begin() + static_cast<std::ptrdiff_t>(starts_[entry + 1]);
            if (std::all_of(first, last, [&](std::uint32_t number) { return kept_row(number); })) {
                continue;
            }
            std::size_t position = starts_[entry];
            for (auto required = it->second.begin(); required != it->second.end(); ++position) {
                required = kept_row(required_[position]) ? std::next(required)
                                                         : it->second.erase(required);
            }
            if (it->second.empty()) {
                edges_.erase(it);
            }
        }
        for (const auto& [field, object] : object_edges_) {
            edges_[rows_[field].key()].insert(rows_[object].key());
        }
        std::size_t kept_rows = 0;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (kept(row_numbers_[i])) {
                if (kept_rows != i) {
                    rows_[kept_rows] = std::move(rows_[i]);
                }
                ++kept_rows;
            }
        }
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(kept_rows), rows_.end());
    }

private:
    bool kept(std::uint32_t number) const { return requirer_[number] != kNotKept; }
    std::string_view row_name(std::size_t row) const { return numbers_.name(row_numbers_[row]); }
    bool kept_row(std::uint32_t number) const { return number < row_count_ && kept(number); }
    void keep(std::uint32_t number, std::int64_t requirer) {
        if (!kept(number)) {
            requirer_[number] = requirer;
            queue_.push_back(number);
        }
    }

    std::vector<ComparisonRow>& rows_;
    DependencyEdges& edges_;
    ComponentKeyNumbers numbers_;
    std::vector<std::uint32_t> row_numbers_;
    std::vector<MetadataType> row_types_;
    std::size_t row_count_ = 0;
    static constexpr std::uint32_t kNoEntry = 0xffffffffu;
    std::vector<DependencyEdges::iterator> entries_; // the edges' entries, in map order
    std::vector<std::uint32_t> entry_numbers_;       // their requiring keys
    std::vector<std::size_t> starts_;
    std::vector<std::uint32_t> required_;
    std::vector<std::uint32_t> entry_of_; // a key's entry among the edges, or kNoEntry
    // The number of the key that pulled a key in, kSelected for a selected one, kNotKept.
    std::vector<std::int64_t> requirer_;
    // Every key kept, in the order it was kept; the walk has handled those before `next_`.
    std::vector<std::uint32_t> queue_;
    std::size_t next_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> object_edges_; // field row, object row
};

} // namespace

void restrict_rows_to_selection(std::vector<ComparisonRow>& rows,
                                const ComponentSelection& selection, DependencyEdges& edges,
                                UnresolvedReferences& unresolved,
                                const BlockedDependencies& blocked) {
    Restriction restriction(rows, edges);
    restriction.seed(selection);
    do {
        restriction.follow_edges();
        restriction.follow_blocked(blocked);
    } while (restriction.add_objects_of_kept_fields());
    restriction.finish(unresolved);
}

OrgSummary make_org_entry(std::string alias, std::string username, std::string org_id) {
    OrgSummary entry;
    entry.alias = std::move(alias);
    entry.username = std::move(username);
    entry.org_id = std::move(org_id);
    entry.kind = OrgKind::Other;
    return entry;
}

} // namespace wrenfold
