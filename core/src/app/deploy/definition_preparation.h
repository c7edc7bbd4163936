// Makes expression set definitions and pricing recipes deployable before the package goes: a new
// definition whose versions travel as their own rows goes as a shell without its nested versions,
// and elements that older API versions refuse are cut. Documents only; nothing is asked of the
// target. The deploy operation runs it right after the version status rewrite.
#pragma once

#include <string>
#include <vector>

#include "app/app_ports.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/deploy_messages.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

struct DefinitionPreparation {
    std::vector<ComponentOutcomeRow> failures; // all FAILED, row order
    NotesByKey notes;

    friend bool operator==(const DefinitionPreparation&, const DefinitionPreparation&) = default;
};

// Nothing for a git target. Rows edited by hand are never changed. A document that cannot be
// processed fails its row, which leaves `rows`.
DefinitionPreparation prepare_definitions_for_target(const TextSanitizerPort& sanitizer,
                                                     const ComparisonSession& comparison,
                                                     std::vector<ComparisonRow>& rows);

// The first ten names in the list's own order (duplicates kept) joined by ", ", then
// "... and {} more" with the number left out.
std::string join_name_list(const std::vector<std::string>& names);

} // namespace wrenfold
