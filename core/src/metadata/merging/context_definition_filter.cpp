#include "metadata/merging/context_definition_filter.h"

#include "domain/ascii_text.h"
#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "metadata/merging/span_reading.h"
#include "metadata/merging/text_splice.h"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

namespace wrenfold::merging {
namespace {

using xml::XmlEventKind;
using FieldPair = std::pair<std::string, std::string>;

constexpr std::size_t listed_names_limit = 10;

struct OpenContextElement {
    std::optional<std::size_t> entry; // the entry it makes, when it is tracked
    std::string_view local;
    bool in_metadata = false;
};

// An entry whose end tag has not been read yet.
struct Building {
    std::size_t index = 0;
    std::optional<std::string> object; // "object" or "objectName"
    std::optional<std::string> field;  // "queryAttribute"
};

using FieldView = std::pair<std::string_view, std::string_view>;

// Hashing and equality of names, exact or without regard to ASCII case.
template <bool CaseBlind> struct NameRules {
    static char byte(char c) { return CaseBlind ? ascii_lower(c) : c; }
    static std::uint64_t hash(std::string_view name, std::uint64_t seed = 14695981039346656037u) {
        for (char c : name)
            seed = (seed ^ static_cast<unsigned char>(byte(c))) * 1099511628211u;
        return seed;
    }
    static std::uint64_t hash(const FieldView& field) {
        // Mixing in between keeps ("ab", "c") and ("a", "bc") apart.
        return hash(field.second, hash(field.first) * 31 + 0x9e);
    }
    static bool equal(std::string_view a, std::string_view b) {
        return CaseBlind ? equals_ignoring_ascii_case(a, b) : a == b;
    }
    static bool equal(const FieldView& a, const FieldView& b) {
        return equal(a.first, b.first) && equal(a.second, b.second);
    }
};

// A set of names held as views, with open addressing: adding and asking cost one hash each,
// where the ordered sets of the interface cost a logarithm of string comparisons, and a scan of
// the set per lookup (as the lookups of a reference set do) would be quadratic over a large
// target answer. Case-blind, it finds exactly what those scans find.
template <class Key, bool CaseBlind> class NameTable {
public:
    explicit NameTable(std::size_t expected) {
        std::size_t size = 16;
        while (size < expected * 2)
            size *= 2;
        slots_.assign(size, 0);
        keys_.reserve(expected);
    }
    // Adds the key unless an equal one is there already.
    void insert(const Key& key) {
        const std::size_t slot = find_slot(key);
        if (slots_[slot] != 0)
            return;
        keys_.push_back(key);
        slots_[slot] = keys_.size();
        if (keys_.size() * 2 > slots_.size())
            grow();
    }
    bool contains(const Key& key) const { return slots_[find_slot(key)] != 0; }
    std::size_t size() const { return keys_.size(); }

private:
    using Rules = NameRules<CaseBlind>;

    // The slot holding an equal key, or the empty slot where it would go.
    std::size_t find_slot(const Key& key) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = static_cast<std::size_t>(Rules::hash(key)) & mask;
        while (slots_[slot] != 0 && !Rules::equal(keys_[slots_[slot] - 1], key))
            slot = (slot + 1) & mask;
        return slot;
    }
    void grow() {
        slots_.assign(slots_.size() * 2, 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t index = 0; index < keys_.size(); ++index) {
            std::size_t slot = static_cast<std::size_t>(Rules::hash(keys_[index])) & mask;
            while (slots_[slot] != 0)
                slot = (slot + 1) & mask;
            slots_[slot] = index + 1;
        }
    }

    std::vector<std::size_t> slots_; // index + 1 into keys_, 0 when empty
    std::vector<Key> keys_;
};

// A reference set looked up without regard to ASCII case. It holds views into the set.
class CaseBlindIndex {
public:
    explicit CaseBlindIndex(const ContextReferenceSet& set)
        : fields_(set.fields.size()), objects_(set.objects.size()) {
        for (const auto& [object, field] : set.fields)
            fields_.insert(FieldView{object, field});
        for (const auto& object : set.objects)
            objects_.insert(object);
    }
    bool contains(const ContextReference& reference) const {
        if (const auto* object = std::get_if<ContextObjectReference>(&reference))
            return objects_.contains(object->object);
        if (const auto* field = std::get_if<ContextFieldReference>(&reference))
            return fields_.contains(FieldView{field->object, field->field});
        return false;
    }

private:
    NameTable<FieldView, true> fields_;
    NameTable<std::string_view, true> objects_;
};

// `trim_white_space`, with the ASCII blanks that surround most pieces taken off first: they are
// white space too, and taking them byte by byte spares decoding every character of the
// indentation between elements.
std::string_view trim_piece(std::string_view piece) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!piece.empty() && blank(piece.front()))
        piece.remove_prefix(1);
    while (!piece.empty() && blank(piece.back()))
        piece.remove_suffix(1);
    return trim_white_space(piece);
}

ContextReference reference_of(ContextEntryKind kind, Building& building) {
    if (kind == ContextEntryKind::NodeMapping) {
        if (building.object)
            return ContextObjectReference{std::move(*building.object)};
    } else if (building.object && building.field) {
        return ContextFieldReference{std::move(*building.object), std::move(*building.field)};
    }
    return std::monostate{};
}

// One removed range in original offsets.
struct Removed {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The ranges removed by cutting the entries at `cuts` (ascending, none inside another) one after
// the other from the last to the first, each widened to whole lines against the text the later
// cuts left: where only spaces and tabs precede it on its line, it starts at the line's beginning
// and ends past a CR LF or LF that follows it in that text. Worked out in one backward walk, so
// the document is copied once however many entries go; ascending, adjacent ranges joined.
std::vector<SpanEdit> removed_spans(std::string_view body, const std::vector<Removed>& cuts) {
    std::vector<Removed> removed; // descending: back() is the frontmost range so far
    // The original offset of the byte that follows original offset `at` in the current text.
    const auto current_after = [&](std::size_t at) {
        for (auto it = removed.rbegin(); it != removed.rend() && it->start == at; ++it)
            at = it->end;
        return at;
    };
    for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
        std::size_t start = cut->start;
        std::size_t end = cut->end;
        const auto feed = start == 0 ? std::string_view::npos : body.rfind('\n', start - 1);
        const std::size_t line_start = feed == std::string_view::npos ? 0 : feed + 1;
        if (body.substr(line_start, start - line_start).find_first_not_of(" \t") ==
            std::string_view::npos) {
            start = line_start;
            const std::size_t first = current_after(end);
            if (first < body.size() && body[first] == '\n') {
                end = first + 1;
            } else if (first < body.size() && body[first] == '\r') {
                const std::size_t second = current_after(first + 1);
                if (second < body.size() && body[second] == '\n')
                    end = second + 1;
            }
        }
        // Ranges the widened end passed over, or that begin where it ends, join this one.
        while (!removed.empty() && removed.back().start <= end) {
            end = std::max(end, removed.back().end);
            removed.pop_back();
        }
        removed.push_back(Removed{start, end});
    }
    std::vector<SpanEdit> edits;
    edits.reserve(removed.size());
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
        edits.push_back(SpanEdit{it->start, it->end, {}});
    return edits;
}

std::string join_names(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

} // namespace

std::expected<std::vector<ContextEntry>, std::string> parse_context_entries(std::string_view body) {
    xml::XmlReader reader(body);
    std::vector<ContextEntry> entries;
    std::vector<bool> completed;
    std::vector<OpenContextElement> open;
    std::vector<Building> building;
    std::vector<std::size_t> open_entries;
    xml::XmlEvent event;
    while (true) {
        if (auto fault = read_event(reader, event))
            return std::unexpected(std::move(*fault));
        switch (event.kind) {
        case XmlEventKind::StartTag: {
            OpenContextElement element{std::nullopt, event.local_name(),
                                       in_metadata_namespace(event)};
            const bool mapping = element.in_metadata && element.local == "contextNodeMappings";
            const bool hydration =
                element.in_metadata && element.local == "contextAttrHydrationDetails";
            if (mapping || hydration) {
                const std::size_t index = entries.size();
                ContextEntry entry;
                if (!open_entries.empty())
                    entry.parent = open_entries.back();
                entry.start = event.begin;
                entry.kind =
                    mapping ? ContextEntryKind::NodeMapping : ContextEntryKind::HydrationDetail;
                entries.push_back(std::move(entry));
                completed.push_back(false);
                open_entries.push_back(index);
                building.push_back(Building{index, {}, {}});
                element.entry = index;
            }
            open.push_back(element);
            break;
        }
        case XmlEventKind::Text:
        case XmlEventKind::CData: {
            if (open.size() < 2)
                break;
            const OpenContextElement& value = open.back();
            const OpenContextElement& parent = open[open.size() - 2];
            if (!value.in_metadata || !parent.entry || !parent.in_metadata)
                break;
            // Trimming the raw piece first spares decoding the white space between elements:
            // a text piece holds no reference, and bytes that are not UTF-8 are never white
            // space, so the result is the same.
            const std::string_view raw = trim_piece(event.content);
            if (raw.empty())
                break;
            const std::string decoded = event.kind == XmlEventKind::Text ? decode_text_or_empty(raw)
                                                                         : cdata_text_or_empty(raw);
            const std::string_view piece = trim_piece(decoded);
            if (piece.empty())
                break;
            // The parent is the innermost tracked element: the value element itself is not one.
            Building& owner = building.back();
            if (entries[owner.index].kind == ContextEntryKind::NodeMapping) {
                if (value.local == "object")
                    owner.object = std::string(piece);
            } else if (value.local == "queryAttribute") {
                owner.field = std::string(piece);
            } else if (value.local == "objectName") {
                owner.object = std::string(piece);
            }
            break;
        }
        case XmlEventKind::EndTag: {
            if (open.empty())
                return std::unexpected(
                    std::string("document closes an element that was never opened"));
            const OpenContextElement element = open.back();
            open.pop_back();
            if (!element.entry)
                break;
            if (building.empty())
                return std::unexpected(std::string("document is not properly nested"));
            Building done = std::move(building.back());
            building.pop_back();
            open_entries.pop_back();
            ContextEntry& entry = entries[done.index];
            entry.end = event.end;
            entry.reference = reference_of(entry.kind, done);
            completed[done.index] = true;
            break;
        }
        case XmlEventKind::EndOfInput:
            if (!open.empty() || std::ranges::find(completed, false) != completed.end())
                return std::unexpected(std::string("document is not properly closed"));
            return entries;
        default:
            // Empty-element tags, references, comments, declarations, processing instructions
            // and a document type declaration are passed over; no declared entity is expanded.
            break;
        }
    }
}

std::expected<ContextReferenceSet, std::string>
parse_context_definition_references(std::string_view text) {
    auto entries = parse_context_entries(skip_byte_order_marks(text));
    if (!entries)
        return std::unexpected(std::move(entries.error()));
    ContextReferenceSet references;
    for (auto& entry : *entries) {
        if (auto* object = std::get_if<ContextObjectReference>(&entry.reference)) {
            references.objects.insert(std::move(object->object));
        } else if (auto* field = std::get_if<ContextFieldReference>(&entry.reference)) {
            references.fields.emplace(std::move(field->object), std::move(field->field));
        }
    }
    return references;
}

std::expected<std::set<std::string>, std::string>
list_context_definition_references(std::string_view text) {
    auto references = parse_context_definition_references(text);
    if (!references)
        return std::unexpected(std::move(references.error()));
    std::set<std::string> objects = std::move(references->objects);
    for (const auto& [object, field] : references->fields)
        objects.insert(object);
    return objects;
}

bool reference_set_contains_field(const ContextReferenceSet& set, std::string_view object,
                                  std::string_view field) {
    return std::ranges::any_of(set.fields, [&](const FieldPair& pair) {
        return equals_ignoring_ascii_case(pair.first, object) &&
               equals_ignoring_ascii_case(pair.second, field);
    });
}

bool reference_set_contains_object(const ContextReferenceSet& set, std::string_view object) {
    return std::ranges::any_of(set.objects, [&](const std::string& name) {
        return equals_ignoring_ascii_case(name, object);
    });
}

std::expected<ContextFilterSummary, std::string>
filter_context_definition(std::string_view text, const ContextReferenceSet& queried,
                          const ContextReferenceSet& available, const ContextReferenceSet& named) {
    const std::size_t marks = byte_order_marks_size(text);
    const std::string_view body = text.substr(marks);
    if (auto fault = uneditable_text_fault(body))
        return std::unexpected(std::move(*fault));
    auto parsed = parse_context_entries(body);
    if (!parsed)
        return std::unexpected(std::move(parsed.error()));
    const std::vector<ContextEntry>& entries = *parsed;

    const CaseBlindIndex named_index(named);
    const CaseBlindIndex queried_index(queried);
    const CaseBlindIndex available_index(available);
    const auto is_missing = [&](const ContextReference& reference) {
        return named_index.contains(reference) ||
               (queried_index.contains(reference) && !available_index.contains(reference));
    };

    const std::size_t count = entries.size();
    std::vector<bool> missing(count, false);
    std::vector<std::size_t> chain_top(count, 0);
    std::vector<bool> own_reason(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        const ContextEntry& entry = entries[i];
        missing[i] = is_missing(entry.reference);
        // The outermost hydration detail of the chain: parents come before their children, so
        // the parent's top is known already.
        const bool below_hydration =
            entry.parent && entries[*entry.parent].kind == ContextEntryKind::HydrationDetail;
        chain_top[i] = below_hydration ? chain_top[*entry.parent] : i;
        if (entry.kind == ContextEntryKind::NodeMapping) {
            own_reason[i] = missing[i];
        } else if (missing[i]) {
            own_reason[chain_top[i]] = true;
        }
    }
    std::vector<bool> removed(count, false);
    std::vector<Removed> cuts;
    for (std::size_t i = 0; i < count; ++i) {
        const bool parent_removed = entries[i].parent && removed[*entries[i].parent];
        removed[i] = parent_removed || own_reason[i];
        if (own_reason[i] && !parent_removed)
            cuts.push_back(Removed{entries[i].start, entries[i].end});
    }

    // Names are counted as views into the entries: nothing is copied but what goes missing.
    ContextFilterSummary summary;
    NameTable<FieldView, false> all_fields(count);
    NameTable<FieldView, false> kept_fields(count);
    NameTable<std::string_view, false> all_objects(count);
    NameTable<std::string_view, false> kept_objects(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto* object = std::get_if<ContextObjectReference>(&entries[i].reference)) {
            all_objects.insert(object->object);
            if (missing[i])
                summary.missing_objects.insert(object->object);
            if (!removed[i])
                kept_objects.insert(object->object);
        } else if (const auto* field = std::get_if<ContextFieldReference>(&entries[i].reference)) {
            const FieldView pair{field->object, field->field};
            all_fields.insert(pair);
            if (missing[i])
                summary.missing_fields.emplace(field->object, field->field);
            if (!removed[i])
                kept_fields.insert(pair);
        }
    }
    summary.total_fields = all_fields.size();
    summary.total_objects = all_objects.size();
    summary.kept_fields = kept_fields.size();
    summary.kept_objects = kept_objects.size();

    // The cuts count from the body; the marks before it stay in front.
    std::vector<SpanEdit> edits = removed_spans(body, cuts);
    for (auto& edit : edits) {
        edit.start += marks;
        edit.end += marks;
    }
    summary.text = splice_spans(text, edits);
    return summary;
}

std::optional<std::string> format_context_filter_summary(const ContextFilterSummary& summary) {
    if (summary.missing_fields.empty() && summary.missing_objects.empty())
        return std::nullopt;
    std::vector<std::string> names(summary.missing_objects.begin(), summary.missing_objects.end());
    for (const auto& [object, field] : summary.missing_fields)
        names.push_back(fmt::format("{}.{}", object, field));
    if (names.size() > listed_names_limit) {
        const std::size_t dropped = names.size() - listed_names_limit;
        names.resize(listed_names_limit);
        names.push_back(fmt::format("... and {} more", dropped));
    }
    const auto left = [](std::size_t total, std::size_t kept, std::size_t missing) {
        const std::size_t gone = total > kept ? total - kept : 0;
        return gone > missing ? gone - missing : 0;
    };
    const std::size_t with_chain =
        left(summary.total_fields, summary.kept_fields, summary.missing_fields.size()) +
        left(summary.total_objects, summary.kept_objects, summary.missing_objects.size());
    const std::string tail =
        with_chain > 0 ? fmt::format("; {} more removed with their hydration chain", with_chain)
                       : std::string();
    return fmt::format(
        "Kept {} of {} field references and {} of {} object mappings in this context; {} left "
        "out: {}{}.",
        summary.kept_fields, summary.total_fields, summary.kept_objects, summary.total_objects,
        summary.missing_fields.size() + summary.missing_objects.size(), join_names(names), tail);
}

} // namespace wrenfold::merging
