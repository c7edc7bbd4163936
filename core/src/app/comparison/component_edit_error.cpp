/*
 * Turns the reason an edit of a component document was refused or failed into the sentence shown
 * to the user. The kinds that carry a limit, a component name or a parse fault have that detail
 * written into their sentence.
 */
#include "app/comparison/component_edit_error.h"

#include <fmt/format.h>

namespace wrenfold {

std::string ComponentEditError::text() const {
    switch (kind) {
    case Kind::NotInComparison:
        return "The requested component is not part of the active comparison.";
    case Kind::NotWholeDocument:
        return "Only a metadata document that belongs entirely to this row can be edited.";
    case Kind::NotDeployable:
        return "This row is not deployable, so its document cannot be edited.";
    case Kind::TooLong:
        return fmt::format("The edited document is longer than {} characters.", detail);
    case Kind::UnsafePath:
        return "The component name does not render a safe file path.";
    case Kind::NothingToReplace:
        return fmt::format("The edited component {} carries no content to replace.", detail);
    case Kind::SessionClosed:
        return "The comparison session has been closed; the workspace has been removed.";
    case Kind::NotWellFormed:
        return fmt::format("The edited document is not a well-formed metadata document of this "
                           "component: {}.",
                           detail);
    // Failure leaves the switch, so the whole text kept in detail is returned as it stands. A kind
    // value outside the listed cases also ends up returning detail.
    case Kind::Failure:
        break;
    }
    return detail;
}

} // namespace wrenfold
