/*
 * Provides the convenience comparisons of AppService, each of which ends in the virtual
 * `compare_components`. `compare_org_aliases` builds an org side from each alias and calls
 * `compare`. `compare` calls `compare_with_option` with best-effort disallowed.
 * `compare_with_option` packs its arguments into a CompareRequest.
 */
#include "app/app_service.h"

namespace wrenfold {

AppResult<std::shared_ptr<ComparisonSession>>
AppService::compare(const SideSelection& source, const SideSelection& target,
                    const ComponentSelection& selection, bool layout_by_elements,
                    const CancelCheck& cancel) {
    return compare_with_option(source, target, selection, layout_by_elements, false, cancel);
}

AppResult<std::shared_ptr<ComparisonSession>>
AppService::compare_with_option(const SideSelection& source, const SideSelection& target,
                                const ComponentSelection& selection, bool layout_by_elements,
                                bool allow_best_effort_on_production, const CancelCheck& cancel) {
    // The fields are filled by position and must follow the member order of CompareRequest. True
    // maps to Elements and false to Whole, and the retry flag is always false here.
    const CompareRequest request{source,
                                 target,
                                 selection,
                                 layout_by_elements ? LayoutMode::Elements : LayoutMode::Whole,
                                 allow_best_effort_on_production,
                                 false};
    return compare_components(request, cancel);
}

AppResult<std::shared_ptr<ComparisonSession>>
AppService::compare_org_aliases(std::string_view source_alias, std::string_view target_alias,
                                const ComponentSelection& selection, const CancelCheck& cancel) {
    // Only the alias: the comparison resolves the rest of each org in its own listing.
    auto org_side = [](std::string_view alias) {
        OrgSummary org;
        org.alias = std::string(alias);
        return SideSelection{std::move(org)};
    };
    // Passes false for the layout flag, so the layouts are compared whole.
    return compare(org_side(source_alias), org_side(target_alias), selection, false, cancel);
}

} // namespace wrenfold
