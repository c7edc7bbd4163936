/*
 * Builds the closing status sentences for switching an expression set version, one function per
 * outcome, each filling version names, reasons and the model into a fixed sentence with
 * fmt::format. The outcomes that come after a deactivation name the model and point to Setup,
 * because the model may then have no active version.
 */
#include "data/version_activation_texts.h"

#include <fmt/format.h>

namespace wrenfold {

std::string activated_after_deactivation_text(std::string_view deactivated) {
    return fmt::format("Activated in the target; {} deactivated.", deactivated);
}

std::string activation_cancelled_still_active_text(std::string_view active) {
    return fmt::format("Activation cancelled: {} is still active.", active);
}

std::string deactivation_failed_text(std::string_view active, std::string_view reason) {
    // `active` fills two slots: once as the version that could not be switched off, and once as
    // the version still running.
    return fmt::format("Activation failed: {} could not be deactivated ({}); {} is still active.",
                       active, reason, active);
}

std::string activation_failed_text(std::string_view wanted, std::string_view reason,
                                   std::string_view model) {
    // The old version is already off, so the text says the model has none active and asks for a
    // manual activation.
    return fmt::format("Activation failed: {} could not be activated ({}); no version of {} is "
                       "active now \u2014 activate one in Setup.",
                       wanted, reason, model);
}

std::string cancelled_after_deactivation_text(std::string_view deactivated,
                                              std::string_view model) {
    return fmt::format("Activation cancelled after {} was deactivated; no version of {} is active "
                       "now \u2014 activate one in Setup.",
                       deactivated, model);
}

std::string deactivation_cut_off_text(std::string_view active, std::string_view wanted,
                                      std::string_view model) {
    // Neither request's outcome is known here, so the text asks for a check in Setup rather than
    // stating which version is active.
    return fmt::format(
        "Activation cancelled: the request to deactivate {} may have been sent and "
        "may still be applied; {} was not activated \u2014 check which version of {} is "
        "active in Setup.",
        active, wanted, model);
}

std::string activation_cut_off_text(std::optional<std::string_view> deactivated,
                                    std::string_view wanted, std::string_view model) {
    // With nothing deactivated first, only the activation request is in doubt, so no check in
    // Setup is asked for.
    if (!deactivated) {
        return fmt::format(
            "Activation cancelled: the request to activate {} may have been sent and may still "
            "be applied.",
            wanted);
    }
    // The deactivation is known to have been applied while the activation may or may not land, so
    // the model may be left with no active version.
    return fmt::format(
        "Activation cancelled after {} was deactivated; the request to activate {} "
        "may have been sent and may still be applied \u2014 check in Setup that a version of "
        "{} is active.",
        *deactivated, wanted, model);
}

} // namespace wrenfold
