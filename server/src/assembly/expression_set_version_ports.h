// The two expression set version ports of the application: the listing of one definition's
// versions by SOQL and the PATCH of one version's IsActive flag over the REST API, both through
// the shared CLI gateway. The deploy's version status rewrite and activation reach the org
// through them.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "app/app_ports.h"
#include "cli/command_gateway.h"
#include "cli/rest_call.h"
#include "logging/session_logger.h"

namespace wrenfold {

inline constexpr std::chrono::seconds kExpressionSetVersionTimeLimit{120};

inline constexpr std::string_view kInvalidDefinitionNameText =
    "The expression set definition name is not a valid API name.";
inline constexpr std::string_view kInvalidVersionIdText =
    "The ExpressionSetVersion record id is not valid.";

// 15 to 18 ASCII letters and digits.
bool is_expression_set_version_id(std::string_view id);

// Refuses a name that is not an API identifier before any query is built; a failed query carries
// the alias as its detail.
ExpressionSetVersionListingPort
make_expression_set_version_listing_port(std::shared_ptr<const CliGateway> gateway);

// PATCH /services/data/v{api_version}/sobjects/ExpressionSetVersion/{id} with {"IsActive":...}.
// An id that is not 15 to 18 letters and digits is refused before anything is sent (no detail);
// a failed request carries the alias as its detail. A request the org took whose body file could
// not be removed still succeeds; the clean-up note goes to the session log (when one is given).
AppResult<void> set_expression_set_version_active(
    const CliGateway& gateway, std::string_view alias, std::string_view api_version,
    std::string_view record_id, bool active, const CancelCheck& cancel,
    const RestBodyFiles& files = system_rest_body_files(), SessionLogger* session_log = nullptr);

ExpressionSetVersionActivationPort
make_expression_set_version_activation_port(std::shared_ptr<const CliGateway> gateway,
                                            std::shared_ptr<SessionLogger> session_logger = {});

} // namespace wrenfold
