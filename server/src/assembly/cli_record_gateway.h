// The server's `RecordGateway`: the Revenue Cloud record work's queries, describes and REST calls
// made through the shared CLI gateway, each with a limit of 120 seconds and never retried, their
// failures mapped as the ports map CLI failures. The record ports make one for each call, with the
// API version of the request.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/app_error.h"
#include "cli/command_gateway.h"
#include "cli/rest_call.h"
#include "data/record_gateway.h"
#include "logging/session_logger.h"

namespace wrenfold {

inline constexpr std::chrono::seconds kRecordCallTimeLimit{120};

inline constexpr std::string_view kInvalidDefinitionVersionIdText =
    "The ExpressionSetDefinitionVersion record id is not valid.";
inline constexpr std::string_view kRecordBodyNotUtf8Text =
    "The record request could not be built: a text is not valid UTF-8.";

class CliRecordGateway final : public RecordGateway {
public:
    // `gateway`, `session_log` (null: nothing logged) and `body_files` outlive this object.
    CliRecordGateway(std::string api_version, const CliGateway& gateway,
                     SessionLogger* session_log = nullptr,
                     const RestBodyFiles& body_files = system_rest_body_files());

    const std::string& api_version() const { return api_version_; }

    RecordGatewayResult<std::vector<Json>> query_records(std::string_view alias,
                                                         std::string_view soql,
                                                         const CancelCheck& cancel) const override;
    RecordGatewayResult<std::optional<SObjectDescription>>
    describe_object(std::string_view alias, std::string_view object_name,
                    const CancelCheck& cancel) const override;
    RecordGatewayResult<std::optional<std::string>>
    read_constraint_model(std::string_view alias, std::string_view version_id,
                          const CancelCheck& cancel) const override;
    RecordGatewayResult<std::vector<RecordSaveOutcome>>
    write_records(std::string_view alias, RecordWriteKind kind, std::span<const Json> records,
                  const CancelCheck& cancel) const override;
    RecordGatewayResult<void> update_constraint_model(std::string_view alias,
                                                      std::string_view version_id,
                                                      std::string_view model_text,
                                                      const CancelCheck& cancel) const override;
    RecordGatewayResult<std::vector<RecordSaveOutcome>>
    delete_records(std::string_view alias, std::span<const std::string> record_ids,
                   const CancelCheck& cancel) const override;
    RecordGatewayResult<void> set_version_active(std::string_view alias,
                                                 std::string_view version_id, bool active,
                                                 const CancelCheck& cancel) const override;

private:
    // The clean-up note of a write the org took: logged, never a failure (a caller would retry
    // the write).
    void log_cleanup_failure(const RestResponse& response) const;

    const std::string api_version_;
    const CliGateway& gateway_;
    SessionLogger* const session_log_;
    const RestBodyFiles& body_files_;
};

} // namespace wrenfold
