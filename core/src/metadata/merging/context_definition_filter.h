// Cuts out of a context definition document the node mappings and hydration chains that name an
// object or field the target org lacks, by byte span, and says in one sentence what it kept and
// left out; it also lists what a document refers to, so that the deploy asks the target about
// exactly those. The deploy's context definition step and its retry use it.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wrenfold::merging {

enum class ContextEntryKind {
    NodeMapping,     // contextNodeMappings: names an object in its "object" child
    HydrationDetail, // contextAttrHydrationDetails: names a field by "objectName" and
                     // "queryAttribute"
};

struct ContextObjectReference {
    std::string object;

    friend bool operator==(const ContextObjectReference&, const ContextObjectReference&) = default;
};

struct ContextFieldReference {
    std::string object;
    std::string field;

    friend bool operator==(const ContextFieldReference&, const ContextFieldReference&) = default;
};

// What one entry refers to: nothing, an object, or a field.
using ContextReference =
    std::variant<std::monostate, ContextObjectReference, ContextFieldReference>;

// One node mapping or hydration detail, in the order of their start tags (an entry's index is its
// position in that order). Offsets count from the first byte after the leading U+FEFF marks.
struct ContextEntry {
    std::optional<std::size_t> parent; // the innermost entry open at its start tag
    ContextReference reference;
    std::size_t start = 0; // the '<' of its start tag
    std::size_t end = 0;   // just past its end tag
    ContextEntryKind kind = ContextEntryKind::NodeMapping;

    friend bool operator==(const ContextEntry&, const ContextEntry&) = default;
};

// References of a document, of a target's answer, or known to be missing. The sets compare
// names exactly; the two lookups below ignore the case of ASCII letters.
struct ContextReferenceSet {
    std::set<std::pair<std::string, std::string>> fields; // (object, field)
    std::set<std::string> objects;

    friend bool operator==(const ContextReferenceSet&, const ContextReferenceSet&) = default;
};

// The outcome of one filtering. Counts and sets compare names exactly.
struct ContextFilterSummary {
    std::string text; // the filtered document, leading U+FEFF marks included
    std::set<std::pair<std::string, std::string>> missing_fields;
    std::set<std::string> missing_objects;
    std::size_t total_fields = 0;
    std::size_t total_objects = 0;
    std::size_t kept_fields = 0;
    std::size_t kept_objects = 0;
};

// The entries of a document body (the text after its leading U+FEFF marks).
std::expected<std::vector<ContextEntry>, std::string> parse_context_entries(std::string_view body);

// Every entry's reference of a whole document text.
std::expected<ContextReferenceSet, std::string>
parse_context_definition_references(std::string_view text);

// The objects a document refers to, directly or through a field.
std::expected<std::set<std::string>, std::string>
list_context_definition_references(std::string_view text);

bool reference_set_contains_field(const ContextReferenceSet& set, std::string_view object,
                                  std::string_view field);
bool reference_set_contains_object(const ContextReferenceSet& set, std::string_view object);

// The document without the entries whose reference is missing: named in `named`, or asked about
// (`queried`) and not among what the target has (`available`). A missing node mapping goes with
// everything inside it; a missing field takes its whole hydration chain.
std::expected<ContextFilterSummary, std::string>
filter_context_definition(std::string_view text, const ContextReferenceSet& queried,
                          const ContextReferenceSet& available, const ContextReferenceSet& named);

// The note for the component's row; none when nothing was missing.
std::optional<std::string> format_context_filter_summary(const ContextFilterSummary& summary);

} // namespace wrenfold::merging
