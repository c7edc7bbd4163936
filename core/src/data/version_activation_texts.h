// The sentences that end an activation of an expression set version in a target org, shared by
// the constraint model transfer and the activation that follows a metadata deploy, which switch
// versions the same way: deactivate the active version, then activate the wanted one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenfold {

inline constexpr std::string_view kVersionActivated = "Activated in the target.";
inline constexpr std::string_view kVersionAlreadyActive = "Already active in the target.";

std::string activated_after_deactivation_text(std::string_view deactivated);
// Nothing was sent: `active` keeps running.
std::string activation_cancelled_still_active_text(std::string_view active);
std::string deactivation_failed_text(std::string_view active, std::string_view reason);
std::string activation_failed_text(std::string_view wanted, std::string_view reason,
                                   std::string_view model);

// The cancel came after the deactivation had been applied and before the activation was sent.
std::string cancelled_after_deactivation_text(std::string_view deactivated, std::string_view model);
// The cancel stopped the CLI while it ran with a write: a started `sf` has not necessarily sent
// it, and the org may or may not apply it, so the texts say what may have happened instead of
// what did. A cancel that kept the CLI from starting sent nothing: the callers then say what
// stands, as for a cancel seen by their own check.
std::string deactivation_cut_off_text(std::string_view active, std::string_view wanted,
                                      std::string_view model);
// `deactivated`: the version deactivated for this activation, if any.
std::string activation_cut_off_text(std::optional<std::string_view> deactivated,
                                    std::string_view wanted, std::string_view model);

} // namespace wrenfold
