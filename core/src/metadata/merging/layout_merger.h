// Places single field items and related lists of a source layout into the target layout's text,
// so that a deploy of layout element rows changes exactly those elements and keeps every other
// byte the target holds. The layout element preparation of a deploy calls it once per layout.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "domain/name_checks.h"
#include "metadata/layout_reader.h"

namespace wrenfold::merging {

// One chosen element: a field (as its `field` element names it) or a related list (as its
// `relatedList` element names it).
struct SelectedLayoutElement {
    LayoutElementKind kind = LayoutElementKind::Field;
    std::string name;

    friend bool operator==(const SelectedLayoutElement&, const SelectedLayoutElement&) = default;
};

class LayoutMergeError {
public:
    enum class Kind : std::uint8_t { TargetUnparsable, MissingElement };

    static LayoutMergeError target_unparsable(std::string parser_text) {
        return {Kind::TargetUnparsable, std::move(parser_text)};
    }
    static LayoutMergeError missing_element(std::string name) {
        return {Kind::MissingElement, std::move(name)};
    }

    Kind kind() const { return kind_; }
    // The parser's text, or the missing element's name.
    const std::string& detail() const { return detail_; }
    // "Could not parse the target layout document: {}" or "The selected layout element is
    // missing from the source layout: {}".
    std::string text() const;

    friend bool operator==(const LayoutMergeError&, const LayoutMergeError&) = default;

private:
    LayoutMergeError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

// The root children that follow `relatedLists` in a Layout document.
inline constexpr std::string_view kRelatedListFollowers[] = {"relatedObjects",
                                                             "runAssignmentRulesDefault",
                                                             "showEmailCheckbox",
                                                             "showHighlightsPanel",
                                                             "showInteractionLogPanel",
                                                             "showKnowledgeComponent",
                                                             "showRunAssignmentRulesCheckbox",
                                                             "showSolutionSection",
                                                             "showSubmitAndAttachButton",
                                                             "summaryLayout"};

// Applies the elements to the target text: fields first in source order, then related lists in
// source order (an element chosen twice is applied twice, the second replacing the first). Every
// element must exist in the source, or nothing is applied. Each is replaced in place when the
// target has it, else inserted beside its nearest source neighbour the target has, into the
// matching section, or as a new section; inserted text uses line feeds and the indentation of its
// neighbours. The target's leading U+FEFF marks stay in front. With no element the target comes
// back unchanged, provided it parses.
std::expected<std::string, LayoutMergeError>
merge_layout(std::string_view target_text, const IndexedLayout& source,
             std::span<const SelectedLayoutElement> elements);

} // namespace wrenfold::merging
