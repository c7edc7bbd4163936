// Numbers for component keys: each distinct (type, name) gets the next number, 0, 1, 2, ..., the
// first time it is seen, so that walks over rows and requirements work on small integers and no
// key is copied or hashed twice. The row restriction of a comparison and the dependency
// discovery's row look-up use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/component_key_hash.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

// An open-addressing table with the hashes kept beside the numbers: a look-up reads one slot,
// and compares names only when the hashes agree, against copies kept side by side in one buffer
// (comparing against the rows' documents or the nodes of maps would touch memory spread over the
// whole comparison).
//
// Past a few tens of thousands of keys the table, the entries and the names no longer fit the
// core's own cache and every look-up waits for memory several times over. Keys can therefore be
// numbered in batches (`number_all`): their hashes are taken first, then each look-up asks for
// its slot, its entry and its name a few keys ahead, so the waits overlap instead of adding up.
class ComponentKeyNumbers {
public:
    explicit ComponentKeyNumbers(std::size_t expected) {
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

    // The key's number, numbering it when it is new.
    std::uint32_t number(MetadataType type, std::string_view name) {
        return number(type, name, hash_of(type, name));
    }

    std::optional<std::uint32_t> find(MetadataType type, std::string_view name) const {
        const std::uint64_t hash = hash_of(type, name);
        for (std::size_t at = hash & (slots_.size() - 1); slots_[at].number != kEmpty;
             at = (at + 1) & (slots_.size() - 1)) {
            if (matches(slots_[at], hash, type, name)) {
                return slots_[at].number;
            }
        }
        return std::nullopt;
    }
    std::optional<std::uint32_t> find(const ComponentKey& key) const {
        return find(key.metadata_type, key.name);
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

} // namespace wrenfold
