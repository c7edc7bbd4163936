/*
 * Implements the small steps a comparison's dependency expansion repeats: the cancellation check,
 * the filtering of optional metadata types, the keys taken from read documents, and the keys an
 * org dependency outcome adds to the working selection. Outcomes from each iteration are folded
 * into one, and every unresolved-reference list is capped after each merge. The cap is written as
 * a plain overflow entry whose text holds a number, and overflow_count parses that number back, so
 * later merges add to it rather than stacking entries. The release helpers remove a workspace on
 * failure and keep the original error, adding any removal failure text to it.
 */
#include "app/comparison/expansion_steps.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "app/comparison/component_comparison.h"
#include "domain/saturating_math.h"

namespace wrenfold {
namespace {

// An entry counts as overflow only with an empty label and this exact text around a decimal
// number; cap_unresolved writes the same form, so a capped list parses back on the next merge.
constexpr std::string_view kOverflowPrefix = "... and ";
constexpr std::string_view kOverflowSuffix = " more";

// The number an overflow entry counts; none for a regular entry.
std::optional<std::uint64_t> overflow_count(const UnresolvedReference& entry) {
    std::string_view text = entry.message;
    if (!entry.label.empty() || !text.starts_with(kOverflowPrefix) ||
        !text.ends_with(kOverflowSuffix)) {
        return std::nullopt;
    }
    // Keeps only the part between prefix and suffix; "... and 5 more" leaves "5".
    text = text.substr(kOverflowPrefix.size(),
                       text.size() - kOverflowPrefix.size() - kOverflowSuffix.size());
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An empty number, any character other than a digit, or a value too large for 64 bits makes
    // the entry a regular one.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// At most 20 regular entries, then one overflow entry for everything else.
void cap_unresolved(std::vector<UnresolvedReference>& list) {
    // The result is built fresh; the moved-from entries left in list are dropped by the final
    // assignment.
    std::vector<UnresolvedReference> regular;
    std::uint64_t hidden = 0;
    bool overflowed = false;
    for (UnresolvedReference& entry : list) {
        // Overflow entries are folded into hidden wherever they sit in the list, and each regular
        // entry past the limit adds one; the additions saturate instead of wrapping.
        if (const auto count = overflow_count(entry)) {
            hidden = saturating_add_u64(hidden, *count);
            overflowed = true;
        } else if (regular.size() < kUnresolvedReferenceLimit) {
            regular.push_back(std::move(entry));
        } else {
            hidden = saturating_add_u64(hidden, 1);
            overflowed = true;
        }
    }
    // A list that only reached the limit gets no overflow entry. With 20 regular entries, then an
    // overflow of 5, then 10 more regular entries, the result is the first 20 plus "... and 15
    // more".
    if (overflowed) {
        regular.push_back(UnresolvedReference{
            "", fmt::format("{}{}{}", kOverflowPrefix, hidden, kOverflowSuffix)});
    }
    list = std::move(regular);
}

} // namespace

std::expected<void, AppError> cancel_check(const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    return {};
}

std::vector<MetadataType> expression_set_types() {
    const std::optional<MetadataType> types[] = {
        metadata_type_from_id("ExpressionSetDefinition"),
        metadata_type_from_id("ExpressionSetDefinitionVersion")};
    return collect_metadata_types(types);
}

std::vector<MetadataType>
collect_metadata_types(std::span<const std::optional<MetadataType>> types) {
    std::vector<MetadataType> present;
    for (const auto& type : types) {
        if (type) {
            present.push_back(*type);
        }
    }
    return present;
}

void collect_document_keys(std::vector<ComponentDocument>&& documents,
                           std::vector<ComponentKey>& keys) {
    // Reserving for all documents up front keeps the push_back loop from reallocating.
    keys.reserve(keys.size() + documents.size());
    for (ComponentDocument& document : documents) {
        // Each name is moved out, so the documents must not be read afterwards.
        keys.push_back(ComponentKey{document.metadata_type, std::move(document.name)});
    }
    // Swapping with an empty vector releases the capacity, which clear alone would keep.
    std::vector<ComponentDocument>().swap(documents);
}

std::vector<ComponentKey> clone_component_keys(std::span<const ComponentKey> keys) {
    return {keys.begin(), keys.end()};
}

std::vector<ComponentKey> dependency_outcome_keys(const DependencyOutcome& outcome,
                                                  const ComponentSelection& selection) {
    const auto selected = [&](MetadataType type, const std::string& name) {
        const auto names = selection.find(type);
        return names != selection.end() && names->second.contains(name);
    };
    // The set removes a key asked for by several requirements and gives the result in key order.
    std::set<ComponentKey> candidates;
    for (const auto& [requiring, required_keys] : outcome.dependencies) {
        for (const ComponentKey& required : required_keys) {
            if (required.metadata_type != MetadataType::CustomField) {
                if (!selected(required.metadata_type, required.name)) {
                    candidates.insert(required);
                }
                continue;
            }
            // A field name without a dot has no object part to ask for, so it is skipped entirely.
            if (required.name.find('.') == std::string::npos) {
                continue;
            }
            // "Invoice__c.Total__c" gives the object "Invoice__c", which is then checked under
            // CustomField and under the object's own type.
            const std::string object(split_dotted_name(required.name).first);
            if (!selected(MetadataType::CustomField, object)) {
                candidates.insert(ComponentKey{MetadataType::CustomField, object});
            }
            // Names the lookup cannot type, such as Account in the tests, are asked for only under
            // CustomField.
            if (const auto type = object_type_of_api_name(object);
                type && !selected(*type, object)) {
                candidates.insert(ComponentKey{*type, object});
            }
        }
    }
    return {candidates.begin(), candidates.end()};
}

void merge_dependency_outcome(std::optional<DependencyOutcome>& accumulated,
                              DependencyOutcome outcome) {
    // Warnings are cleared on every outcome, the first included, so the accumulated outcome never
    // has any.
    outcome.warnings = DependencyWarnings{};
    if (!accumulated) {
        accumulated = std::move(outcome);
    } else {
        for (auto& [requiring, required] : outcome.dependencies) {
            // operator[] creates an empty set for a new requiring key; std::set::merge moves over
            // only the keys not already present.
            auto& existing = accumulated->dependencies[requiring];
            existing.merge(required);
        }
        for (auto& [requiring, references] : outcome.unresolved) {
            auto& list = accumulated->unresolved[requiring];
            for (UnresolvedReference& reference : references) {
                // Overflow entries all count, even two with the same number.
                if (overflow_count(reference) || std::ranges::find(list, reference) == list.end()) {
                    list.push_back(std::move(reference));
                }
            }
        }
    }
    // Every list is capped after each merge, including lists the new outcome did not touch; an
    // already capped list parses its own overflow entry and comes out unchanged.
    for (auto& [requiring, list] : accumulated->unresolved) {
        cap_unresolved(list);
    }
}

AppError release_workspace_on_error(const std::shared_ptr<Workspace>& workspace, AppError error) {
    if (!workspace) {
        return error;
    }
    if (auto removed = remove_workspace(*workspace); !removed) {
        // A whitespace-only failure text leaves the messages unchanged.
        push_non_blank(error.messages, removed.error().text());
    }
    return error;
}

AppError release_retrieval_on_error(std::optional<PreviousRetrieval>& retrieval, AppError error) {
    if (!retrieval) {
        return error;
    }
    AppError released = release_workspace_on_error(retrieval->workspace, std::move(error));
    // The retrieval is dropped whether or not the removal failed, so the same workspace is not
    // released twice.
    retrieval.reset();
    return released;
}

} // namespace wrenfold
