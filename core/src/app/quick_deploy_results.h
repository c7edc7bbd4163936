// The results of a quick deploy as the results screen shows them, and the details text every
// deploy result carries. The application object uses both for "workflow/quickDeploy"; the deploy
// orchestration uses `format_deploy_outcome` for its own results.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/app_ports.h"
#include "deployment/component_deploy_row.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

inline constexpr std::size_t kDeployTextLimit = 65536;
inline constexpr std::string_view kRolledBackText =
    "Deployment failed; no components were deployed (transaction rolled back).";

// The text through the sanitiser, made valid UTF-8 and cut after 65,536 characters.
std::string sanitize_text_with(const TextSanitizerPort& sanitizer, std::string_view text);

// One result row per component of a known type, in the answer's order: a success inside a
// failed deployment is a failure (rolled back); other messages are sanitised and cut. A
// component of an unknown type becomes a trailing note. The details text is filled.
DeployOutcome map_quick_deploy_answer(const QuickDeployAnswer& answer,
                                      const TextSanitizerPort& sanitizer);

// Fills the details text: one line per row, then one per permission result, the leading notes
// put in front one by one (so they stand in reverse list order), the trailing notes after;
// sanitised and cut after 65,536 characters. Both note lists are emptied.
void format_deploy_outcome(const TextSanitizerPort& sanitizer, DeployOutcome& outcome);

} // namespace wrenfold
