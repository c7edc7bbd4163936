/*
 * Stores names in one text buffer, each as a varint length followed by its bytes, with a 32-bit
 * start offset per name. Names are read back by decoding the length at that offset. NameList keeps
 * insertion order. NameSet::Builder sorts and dedupes the offsets in place, and repacks when
 * repeats or spare capacity leave the buffer over half empty. The functions at the end convert
 * between NameSelection and ComponentSelection, and derive the CustomObject entry from
 * CustomField.
 */
#include "metadata_types/name_set.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace wrenfold {
namespace {

// Example: 300 is 0x12C. The first byte is 0x2C | 0x80 = 0xAC, then 300 >> 7 = 2 gives the final
// byte 0x02.
void append_length(std::string& text, std::size_t length) {
    while (length >= 0x80) {
        text.push_back(static_cast<char>((length & 0x7f) | 0x80));
        length >>= 7;
    }
    text.push_back(static_cast<char>(length));
}

// Does no bounds check: start must be an offset recorded by add. The returned view points into
// text and lasts only as long as text is neither changed nor reallocated.
std::string_view name_at(const std::string& text, std::uint32_t start) {
    const char* at = text.data() + start;
    std::size_t length = 0;
    int shift = 0;
    while (true) {
        const auto byte = static_cast<unsigned char>(*at++);
        length |= static_cast<std::size_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            break;
        }
        shift += 7;
    }
    return {at, length};
}

} // namespace

std::string_view NameList::Names::at(std::size_t index) const {
    return name_at(text, starts[index]);
}

void NameList::Names::reserve(std::size_t count, std::size_t bytes) {
    starts.reserve(count);
    text.reserve(bytes);
}

void NameList::Names::add(std::string_view name) {
    // Starts are 32-bit: far more than any request or file the server reads can hold.
    if (text.size() + name.size() + 10 > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too many names for one list");
    }
    // The offset is taken before the prefix is written, so it points at the length that name_at
    // decodes.
    starts.push_back(static_cast<std::uint32_t>(text.size()));
    append_length(text, name.size());
    text.append(name);
}

std::string_view NameList::const_iterator::operator*() const {
    return names_->at(static_cast<std::size_t>(index_));
}

NameList::NameList(std::initializer_list<std::string_view> names) {
    Builder builder;
    for (std::string_view name : names) {
        builder.add(name);
    }
    *this = std::move(builder).build();
}

std::size_t NameList::size() const {
    // A null block means empty, both for a default-constructed list and for a list built from no
    // names.
    return names_ ? names_->starts.size() : 0;
}

std::size_t NameList::packed_bytes() const {
    return names_ ? names_->text.size() : 0;
}

std::vector<std::string> NameList::to_vector() const {
    return {begin(), end()};
}

bool operator==(const NameList& a, const NameList& b) {
    // Lists that share one block are equal without a scan. Otherwise names compare in order, so
    // separately built lists with the same names are equal.
    return a.names_ == b.names_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

NameList NameList::Builder::build() && {
    if (names_.starts.empty()) {
        return NameList();
    }
    return NameList(std::make_shared<const Names>(std::move(names_)));
}

NameSet::NameSet(std::initializer_list<std::string_view> names) {
    Builder builder;
    for (std::string_view name : names) {
        builder.add(name);
    }
    *this = std::move(builder).build();
}

NameSet::NameSet(const std::set<std::string>& names) {
    Builder builder;
    std::size_t bytes = 0;
    for (const std::string& name : names) {
        // The +1 is the length prefix, which is exact for names under 128 bytes; longer names only
        // grow the buffer past the reserve.
        bytes += name.size() + 1;
    }
    builder.reserve(names.size(), bytes);
    for (const std::string& name : names) {
        builder.add(name);
    }
    *this = std::move(builder).build();
}

bool NameSet::contains(std::string_view name) const {
    // Bisection works because build leaves the offsets sorted by name bytes, and the random-access
    // iterators keep lower_bound logarithmic.
    const auto found = std::lower_bound(begin(), end(), name);
    return found != end() && *found == name;
}

std::set<std::string> NameSet::to_set() const {
    std::set<std::string> names;
    for (std::string_view name : *this) {
        // Names come out ascending, so the end hint makes each insert constant time.
        names.emplace_hint(names.end(), name);
    }
    return names;
}

NameSet NameSet::Builder::build() && {
    const std::string& text = names_.text;
    std::vector<std::uint32_t>& starts = names_.starts;
    const std::size_t added = starts.size();
    // Only the offsets move; the text stays in insertion order, and each comparison decodes both
    // names.
    std::sort(starts.begin(), starts.end(), [&text](std::uint32_t a, std::uint32_t b) {
        return name_at(text, a) < name_at(text, b);
    });
    // std::unique keeps the first offset of each run of equal names; the bytes of the later copies
    // stay in text with nothing pointing at them.
    starts.erase(std::unique(starts.begin(), starts.end(),
                             [&text](std::uint32_t a, std::uint32_t b) {
                                 return name_at(text, a) == name_at(text, b);
                             }),
                 starts.end());
    if (starts.empty()) {
        return NameSet();
    }
    // Repeats leave their characters behind: a set that dropped most of what it was given, or
    // holds far less than was reserved, is packed again.
    if (starts.size() * 2 < added || text.size() * 2 < text.capacity()) {
        std::size_t bytes = 0;
        for (std::uint32_t start : starts) {
            bytes += name_at(text, start).size() + 1;
        }
        NameList::Builder packed;
        packed.reserve(starts.size(), bytes);
        for (std::uint32_t start : starts) {
            // The names are already sorted and distinct, so a NameList builder is enough and no
            // second sort is needed.
            packed.add(name_at(text, start));
        }
        return NameSet(std::move(packed).build());
    }
    return NameSet(NameList(std::make_shared<const NameList::Names>(std::move(names_))));
}

namespace {

template <typename Names> std::ostream& print_names(std::ostream& out, const Names& names) {
    out << '{';
    const char* separator = "";
    for (std::string_view name : names) {
        out << separator << '"' << name << '"';
        separator = ", ";
    }
    return out << '}';
}

} // namespace

std::ostream& operator<<(std::ostream& out, const NameList& names) {
    return print_names(out, names);
}

std::ostream& operator<<(std::ostream& out, const NameSet& names) {
    return print_names(out, names);
}

ComponentSelection to_component_selection(const NameSelection& selection) {
    ComponentSelection result;
    for (const auto& [type, names] : selection) {
        result.emplace_hint(result.end(), type, names.to_set());
    }
    return result;
}

void sync_object_selection_from_fields(NameSelection& selection, MetadataType type) {
    // Only a change to the field selection moves the object selection.
    if (type != MetadataType::CustomField) {
        return;
    }
    const auto fields = selection.find(MetadataType::CustomField);
    // A missing field entry yields an empty set. filtered returns the field set itself when every
    // name is kept, and then both entries share one block.
    NameSet objects = fields == selection.end() ? NameSet()
                                                : fields->second.filtered(field_pick_selects_object);
    if (objects.empty()) {
        // Erasing keeps the rule that a type is present only with at least one name.
        selection.erase(MetadataType::CustomObject);
    } else {
        selection.insert_or_assign(MetadataType::CustomObject, std::move(objects));
    }
}

NameSelection to_name_selection(const ComponentSelection& selection) {
    NameSelection result;
    for (const auto& [type, names] : selection) {
        // The source std::set is already sorted and distinct, so each build keeps every name it is
        // given.
        result.emplace_hint(result.end(), type, NameSet(names));
    }
    return result;
}

} // namespace wrenfold
