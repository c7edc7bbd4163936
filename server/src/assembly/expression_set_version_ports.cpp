/*
 * Adapts the CLI gateway into ports for expression set versions: listing the versions of one
 * definition through a record query, and switching a version's IsActive flag with a REST PATCH.
 * Each path checks its inputs before any CLI call: the definition must pass is_api_identifier, the
 * record ID must be 15 to 18 ASCII letters or digits, and refuse_alias must accept the alias. REST
 * failures are mapped to application errors whose detail is the alias.
 */
#include "assembly/expression_set_version_ports.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "assembly/port_errors.h"
#include "cli/record_listing.h"
#include "domain/ascii_text.h"
#include "domain/name_checks.h"
#include "protocol/expression_set_versions.h"

namespace wrenfold {
namespace {

// A blank alias, or one the CLI would read as an option, never reaches its argument list.
std::optional<AppError> refuse_alias(std::string_view alias) {
    if (is_blank_text(alias) || alias.front() == '-') {
        return make_app_error(ErrorKind::Operation,
                              "The org alias cannot be passed to the Salesforce CLI.");
    }
    return std::nullopt;
}

// Takes the error by value, sets its detail to the alias and returns it, so a mapped error can be
// wrapped inline.
AppError with_alias(AppError error, std::string_view alias) {
    error.detail = std::string(alias);
    return error;
}

} // namespace

bool is_expression_set_version_id(std::string_view id) {
    // For example, a 15-character alphanumeric ID passes, while a 19-character ID or one
    // containing '-' fails.
    return id.size() >= 15 && id.size() <= 18 && std::ranges::all_of(id, is_ascii_alphanumeric);
}

ExpressionSetVersionListingPort
make_expression_set_version_listing_port(std::shared_ptr<const CliGateway> gateway) {
    return [gateway](std::string_view alias, std::string_view definition,
                     const CancelCheck& cancel) -> AppResult<std::vector<ExpressionSetVersionRow>> {
        // The definition is checked before the alias, so a call bad in both reports the invalid
        // definition name.
        if (!is_api_identifier(definition)) {
            return std::unexpected(
                make_app_error(ErrorKind::Operation, std::string(kInvalidDefinitionNameText)));
        }
        if (auto refused = refuse_alias(alias)) {
            return std::unexpected(std::move(*refused));
        }
        auto records = list_revenue_cloud_records(*gateway, kExpressionSetVersionTimeLimit, alias,
                                                  expression_set_version_query(definition), cancel);
        if (!records) {
            // A listing failure is mapped from its REST error, then tagged with the alias.
            return std::unexpected(with_alias(app_error_from_rest_error(records.error()), alias));
        }
        return read_expression_set_version_rows(*records);
    };
}

AppResult<void> set_expression_set_version_active(const CliGateway& gateway, std::string_view alias,
                                                  std::string_view api_version,
                                                  std::string_view record_id, bool active,
                                                  const CancelCheck& cancel,
                                                  const RestBodyFiles& files,
                                                  SessionLogger* session_log) {
    if (!is_expression_set_version_id(record_id)) {
        return std::unexpected(
            make_app_error(ErrorKind::Operation, std::string(kInvalidVersionIdText)));
    }
    if (auto refused = refuse_alias(alias)) {
        return std::unexpected(std::move(*refused));
    }
    const std::string path =
        fmt::format("/services/data/v{}/sobjects/ExpressionSetVersion/{}", api_version, record_id);
    // The body is one of two fixed JSON literals, so nothing from the caller is written into it.
    const std::string_view body = active ? R"({"IsActive":true})" : R"({"IsActive":false})";
    auto response =
        rest_patch(gateway, kExpressionSetVersionTimeLimit, alias, path, body, cancel, files);
    if (!response) {
        return std::unexpected(with_alias(app_error_from_rest_error(response.error()), alias));
    }
    // A cleanup failure after a successful PATCH is only logged, and only when a logger was given;
    // the call still succeeds.
    if (response->cleanup_failure && session_log != nullptr) {
        log_failure(*session_log, *response->cleanup_failure);
    }
    return {};
}

ExpressionSetVersionActivationPort
make_expression_set_version_activation_port(std::shared_ptr<const CliGateway> gateway,
                                            std::shared_ptr<SessionLogger> session_logger) {
    return [gateway, session_logger](std::string_view alias, std::string_view api_version,
                                     std::string_view record_id, bool active,
                                     const CancelCheck& cancel) -> AppResult<void> {
        // Supplies the system's REST body files and the captured logger as a raw pointer, which is
        // null when no session logger was captured.
        return set_expression_set_version_active(*gateway, alias, api_version, record_id, active,
                                                 cancel, system_rest_body_files(),
                                                 session_logger.get());
    };
}

} // namespace wrenfold
