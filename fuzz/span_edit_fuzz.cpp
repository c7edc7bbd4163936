// Fuzzes the span editors and the readers beside them: every input must end in a result or a
// failure text, never in an abort (a cut off a character boundary), a loop or a read outside the
// buffer; and what an editor returns must keep the leading marks and stay within what it claims
// to have changed. The first byte picks the flags; the rest is the document.
#include "metadata/merging/container_dependency_readers.h"
#include "metadata/merging/context_definition_filter.h"
#include "metadata/merging/expression_set_definition_versions.h"
#include "metadata/merging/release_gated_tags.h"
#include "metadata/merging/tracking_merger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

using namespace wrenfold::merging;

void require(bool condition) {
    if (!condition)
        std::abort();
}

std::string_view marks_of(std::string_view text) {
    std::size_t size = 0;
    while (text.substr(size).starts_with("\xef\xbb\xbf"))
        size += 3;
    return text.substr(0, size);
}

void fuzz_tracking(std::string_view text, std::uint8_t flags) {
    const bool history = (flags & 1) != 0;
    const bool feed = (flags & 2) != 0;
    auto merged = merge_field_tracking(text, history, feed);
    if (!merged)
        return;
    require(merged->starts_with(marks_of(text)));
    // Where the root binds the namespace, the merged document holds both elements with these
    // values, so merging again changes nothing. (Elsewhere the new elements lie outside it and
    // count as no children, as the target's own elements there do.)
    auto children = list_field_children(std::string_view(*merged).substr(marks_of(text).size()));
    require(children.has_value());
    if (!children->element_prefix)
        return;
    auto again = merge_field_tracking(*merged, history, feed);
    require(again.has_value() && *again == *merged);
}

void fuzz_release_gate(std::string_view text) {
    for (const auto& row : release_gated_tags) {
        auto removal = remove_release_gated_tags(text, row.root);
        if (removal && *removal) {
            require((*removal)->removed >= 1);
            require((*removal)->text.size() < text.size());
            require((*removal)->text.starts_with(marks_of(text)));
        }
    }
}

void fuzz_versions(std::string_view text) {
    (void)read_expression_set_definition(text);
    if (auto rewrite = deactivate_version_status(text); rewrite && *rewrite) {
        // Exactly the status content changed.
        auto status = read_expression_set_document(text, "status");
        require(status && *status);
        std::string expected(text);
        expected.replace((*status)->start, (*status)->end - (*status)->start, "Inactive");
        require((*rewrite)->text == expected);
    }
    auto blocks = read_version_blocks(text);
    auto shell = strip_nested_versions(text);
    if (!shell)
        return; // an unreadable document, or one that cannot be cut by character
    require(blocks.has_value());
    require(shell->text.size() <= text.size());
    require(shell->removed.size() + shell->unnamed == blocks->size());
    std::set<std::string> active;
    for (std::size_t i = 0; i < blocks->size(); i += 2) {
        if ((*blocks)[i].name)
            active.insert(*(*blocks)[i].name);
    }
    auto deactivation = deactivate_nested_versions(text, active);
    require(deactivation.has_value());
    require(deactivation->deactivated.size() + deactivation->removed.size() +
                deactivation->unnamed ==
            blocks->size());
}

void fuzz_context_filter(std::string_view text, std::uint8_t flags) {
    auto references = parse_context_definition_references(text);
    (void)list_context_definition_references(text);
    ContextReferenceSet named;
    ContextReferenceSet queried;
    if (references) {
        // Some references named missing, the others asked about and absent from the target.
        bool take = (flags & 4) != 0;
        for (const auto& field : references->fields) {
            (take ? named.fields : queried.fields).insert(field);
            take = !take;
        }
        for (const auto& object : references->objects) {
            (take ? named.objects : queried.objects).insert(object);
            take = !take;
        }
    }
    auto summary = filter_context_definition(text, queried, {}, named);
    if (!summary)
        return; // an unreadable document, or one that cannot be cut by character
    require(references.has_value());
    require(summary->text.size() <= text.size());
    require(summary->text.starts_with(marks_of(text)));
    require(summary->kept_fields <= summary->total_fields);
    require(summary->kept_objects <= summary->total_objects);
    (void)format_context_filter_summary(*summary);
}

void fuzz_dependency_readers(std::string_view text) {
    (void)read_context_definition_children("Fuzz", text);
    (void)read_decision_table_children("Fuzz", text);
    (void)read_pricing_recipe_children("Fuzz", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzz_tracking(text, flags);
    fuzz_release_gate(text);
    fuzz_versions(text);
    fuzz_context_filter(text, flags);
    fuzz_dependency_readers(text);
    return 0;
}
