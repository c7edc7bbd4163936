// Lists and sets of names packed into one block of text, for what a user picks or types by name.
// A client may send such a list by the million; a std::set of strings costs some eighty bytes a
// name and a std::vector of them thirty-two, where these cost the name's characters and about
// five bytes. The names never change once built, so copies share them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "metadata_types/metadata_type.h"

namespace wrenfold {

// Names in the order given, repeats kept, packed: each name is its length (seven bits a byte,
// low bits first, the high bit set on all but the last byte) followed by its bytes, and a 32-bit
// offset says where it begins.
class NameList {
    struct Names;

public:
    class Builder;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        std::string_view operator*() const;
        std::string_view operator[](difference_type offset) const { return *(*this + offset); }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++index_;
            return was;
        }
        const_iterator& operator--() {
            --index_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator was = *this;
            --index_;
            return was;
        }
        const_iterator& operator+=(difference_type offset) {
            index_ += offset;
            return *this;
        }
        const_iterator& operator-=(difference_type offset) {
            index_ -= offset;
            return *this;
        }
        friend const_iterator operator+(const_iterator at, difference_type offset) {
            return at += offset;
        }
        friend const_iterator operator+(difference_type offset, const_iterator at) {
            return at += offset;
        }
        friend const_iterator operator-(const_iterator at, difference_type offset) {
            return at -= offset;
        }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.index_ - b.index_;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index_ <=> b.index_;
        }

    private:
        friend class NameList;
        const_iterator(const Names* names, difference_type index) : names_(names), index_(index) {}
        const Names* names_ = nullptr;
        difference_type index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    NameList() = default;
    NameList(std::initializer_list<std::string_view> names);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return const_iterator(names_.get(), 0); }
    const_iterator end() const {
        return const_iterator(names_.get(), static_cast<std::ptrdiff_t>(size()));
    }
    std::vector<std::string> to_vector() const;
    // The bytes of the packed names: their characters plus a byte or two each.
    std::size_t packed_bytes() const;

    friend bool operator==(const NameList& a, const NameList& b);

private:
    friend class NameSet;
    struct Names {
        std::string text;
        std::vector<std::uint32_t> starts;
        std::string_view at(std::size_t index) const;
        void reserve(std::size_t count, std::size_t bytes);
        void add(std::string_view name);
    };
    explicit NameList(std::shared_ptr<const Names> names) : names_(std::move(names)) {}
    std::shared_ptr<const Names> names_;
};

class NameList::Builder {
public:
    // Room for `count` names of `bytes` characters in all; an estimate is fine.
    void reserve(std::size_t count, std::size_t bytes) { names_.reserve(count, bytes); }
    void add(std::string_view name) { names_.add(name); }
    NameList build() &&;

private:
    Names names_;
};

// A sorted set of distinct names, packed as a `NameList` is.
class NameSet {
public:
    class Builder;
    using const_iterator = NameList::const_iterator;
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    NameSet() = default;
    NameSet(std::initializer_list<std::string_view> names);
    explicit NameSet(const std::set<std::string>& names);

    std::size_t size() const { return names_.size(); }
    bool empty() const { return names_.empty(); }
    const_iterator begin() const { return names_.begin(); }
    const_iterator end() const { return names_.end(); }
    bool contains(std::string_view name) const;
    std::size_t packed_bytes() const { return names_.packed_bytes(); }

    std::set<std::string> to_set() const;
    // The names `keep` accepts; shares this set's names when it keeps them all.
    template <typename Keep> NameSet filtered(Keep keep) const;

    friend bool operator==(const NameSet& a, const NameSet& b) { return a.names_ == b.names_; }

private:
    explicit NameSet(NameList names) : names_(std::move(names)) {}
    NameList names_;
};

// Names are added in any order and with repeats; `build` sorts them and drops the repeats.
class NameSet::Builder {
public:
    // Room for `count` names of `bytes` characters in all; an estimate is fine.
    void reserve(std::size_t count, std::size_t bytes) { names_.reserve(count, bytes); }
    void add(std::string_view name) { names_.add(name); }
    NameSet build() &&;

private:
    NameList::Names names_;
};

template <typename Keep> NameSet NameSet::filtered(Keep keep) const {
    std::size_t kept = 0;
    for (std::string_view name : *this) {
        kept += keep(name) ? 1 : 0;
    }
    if (kept == size()) {
        return *this;
    }
    Builder builder;
    builder.reserve(kept, packed_bytes());
    for (std::string_view name : *this) {
        if (keep(name)) {
            builder.add(name);
        }
    }
    return std::move(builder).build();
}

// For test failure messages.
std::ostream& operator<<(std::ostream& out, const NameList& names);
std::ostream& operator<<(std::ostream& out, const NameSet& names);

// The names picked on the selection screen, by type; a type is present only with at least one
// name. The application's own `ComponentSelection` is made from it when an operation starts.
using NameSelection = std::map<MetadataType, NameSet>;

ComponentSelection to_component_selection(const NameSelection& selection);
// Keeps the `CustomObject` entry in step with the `CustomField` entry, as
// `sync_object_selection_from_fields` does for a `ComponentSelection`.
void sync_object_selection_from_fields(NameSelection& selection, MetadataType type);
NameSelection to_name_selection(const ComponentSelection& selection);

} // namespace wrenfold
