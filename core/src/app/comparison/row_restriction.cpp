#include "app/comparison/row_restriction.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_set>

#include "app/comparison/component_comparison.h"
#include "domain/component_key_hash.h"
#include "metadata/property_differences.h"

namespace wrenfold {
namespace {

// Keys are numbered once, rows first (a row's number is below the row count), so the walk over
// the requirements works on numbers: no key is copied or hashed twice. An open-addressing table
// with the hashes kept beside the numbers: a look-up reads one slot, and compares names only
// when the hashes agree, against copies kept side by side in one buffer (comparing against the
// rows' documents and the maps' nodes would touch memory spread over the whole comparison).
//
// Past a few tens of thousands of keys the table, the entries and the names no longer fit the
// core's own cache and every look-up waits for memory several times over. Keys are therefore
// numbered in batches (`number_all`): their hashes are taken first, then each look-up asks for
// its slot, its entry and its name a few keys ahead, so the waits overlap instead of adding up.
class KeyNumbers {
public:
    explicit KeyNumbers(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) {
            capacity *= 2;
        }
        slots_.assign(capacity, Slot{});
        entries_.reserve(expected);
        text_.reserve(expected * 24);
    }

    // A batch of keys to number: their types and names side by side, in order.
    struct Batch {
        std::vector<MetadataType> types;
        std::vector<std::size_t> ends; // each name's end in `names`
        std::string names;
        std::vector<std::uint64_t> hashes;

        void add(MetadataType type, std::string_view name) {
            types.push_back(type);
            names.append(name);
            ends.push_back(names.size());
            hashes.push_back(hash_of(type, name));
        }
        std::size_t size() const { return types.size(); }
        std::string_view name(std::size_t i) const {
            const std::size_t begin = i == 0 ? 0 : ends[i - 1];
            return std::string_view(names).substr(begin, ends[i] - begin);
        }
    };

    // The numbers of the batch's keys, in order, numbering new keys as they come.
    std::vector<std::uint32_t> number_all(const Batch& batch) {
        // How far ahead each stage asks: a slot must be there before its entry can be found,
        // and an entry before its name.
        constexpr std::size_t kSlotAhead = 16;
        constexpr std::size_t kEntryAhead = 8;
        constexpr std::size_t kNameAhead = 4;
        std::vector<std::uint32_t> numbers;
        numbers.reserve(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (i + kSlotAhead < batch.size()) {
                __builtin_prefetch(&slots_[batch.hashes[i + kSlotAhead] & (slots_.size() - 1)]);
            }
            if (i + kEntryAhead < batch.size()) {
                if (const Entry* entry = first_candidate(batch.hashes[i + kEntryAhead])) {
                    __builtin_prefetch(entry);
                }
            }
            if (i + kNameAhead < batch.size()) {
                if (const Entry* entry = first_candidate(batch.hashes[i + kNameAhead])) {
                    __builtin_prefetch(text_.data() + entry->offset);
                }
            }
            numbers.push_back(number(batch.types[i], batch.name(i), batch.hashes[i]));
        }
        return numbers;
    }

    std::optional<std::uint32_t> find(const ComponentKey& key) const {
        const std::uint64_t hash = hash_of(key.metadata_type, key.name);
        for (std::size_t at = hash & (slots_.size() - 1); slots_[at].number != kEmpty;
             at = (at + 1) & (slots_.size() - 1)) {
            if (matches(slots_[at], hash, key.metadata_type, key.name)) {
                return slots_[at].number;
            }
        }
        return std::nullopt;
    }
    std::string_view name(std::uint32_t number) const {
        return std::string_view(text_).substr(entries_[number].offset, entries_[number].size);
    }
    std::size_t size() const { return entries_.size(); }

private:
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    // The upper half of the hash beside the number: eight bytes a slot.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t number = kEmpty;
    };
    // What a look-up compares, in one place: one read finds both the type and the name.
    struct Entry {
        std::size_t offset = 0;
        std::uint32_t size = 0;
        MetadataType type;
    };
    static std::uint32_t tag_of(std::uint64_t hash) {
        return static_cast<std::uint32_t>(hash >> 32);
    }

    static std::uint64_t hash_of(MetadataType type, std::string_view name) {
        return component_key_hash(type, name);
    }
    bool matches(const Slot& slot, std::uint64_t hash, MetadataType type,
                 std::string_view name) const {
        return slot.tag == tag_of(hash) && entries_[slot.number].type == type &&
               this->name(slot.number) == name;
    }
    // The entry a look-up of `hash` compares first, when its home slot holds one of that tag.
    const Entry* first_candidate(std::uint64_t hash) const {
        const Slot& slot = slots_[hash & (slots_.size() - 1)];
        return slot.number != kEmpty && slot.tag == tag_of(hash) ? &entries_[slot.number] : nullptr;
    }

    std::uint32_t number(MetadataType type, std::string_view name, std::uint64_t hash) {
        std::size_t at = hash & (slots_.size() - 1);
        while (slots_[at].number != kEmpty) {
            if (matches(slots_[at], hash, type, name)) {
                return slots_[at].number;
            }
            at = (at + 1) & (slots_.size() - 1);
        }
        const auto number = static_cast<std::uint32_t>(entries_.size());
        slots_[at] = Slot{tag_of(hash), number};
        entries_.push_back(Entry{text_.size(), static_cast<std::uint32_t>(name.size()), type});
        text_.append(name);
        if (entries_.size() * 2 > slots_.size()) {
            grow();
        }
        return number;
    }

    void grow() {
        std::vector<Slot> slots(slots_.size() * 2);
        for (std::uint32_t number = 0; number < entries_.size(); ++number) {
            const std::uint64_t hash = hash_of(entries_[number].type, name(number));
            std::size_t at = hash & (slots.size() - 1);
            while (slots[at].number != kEmpty) {
                at = (at + 1) & (slots.size() - 1);
            }
            slots[at] = Slot{tag_of(hash), number};
        }
        slots_ = std::move(slots);
    }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::string text_; // the names, one after the other
};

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

class Restriction {
public:
    Restriction(std::vector<ComparisonRow>& rows, DependencyEdges& edges)
        : rows_(rows), edges_(edges), numbers_(rows.size()) {
        // The rows' types and names are read once here: a row's document lies elsewhere in
        // memory, the copies lie side by side.
        KeyNumbers::Batch row_keys;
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
        KeyNumbers::Batch edge_keys;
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
    KeyNumbers numbers_;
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
