// The server's `PreparationGateway`, one for the whole application: it fixes the time limits of
// the preparation's CLI calls, supplies the shared CLI gateway, runs the key field's deploy and the
// key fill each in a private temporary workspace below the workspace folder of "initialize", keeps
// secret values out of the failure texts it returns and hands stage reports to the progress
// reporter. The org preparation ports share it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_gateway.h"
#include "data/preparation/external_id_field.h"
#include "data/preparation/preparation_gateway.h"
#include "deployment/deploy_gateway.h"
#include "logging/session_logger.h"
#include "model/progress.h"

namespace wrenfold {

inline constexpr std::chrono::seconds kPreparationCallTimeLimit{120};
// Only the bulk upsert of the key fill waits this long.
inline constexpr std::chrono::seconds kPreparationBulkTimeLimit{660};
inline constexpr std::string_view kPreparationWorkspaceApiVersion = "65.0";

// The org preparation's record services that the gateway runs with its limits and workspaces.
struct PreparationServices {
    std::function<std::expected<std::uint32_t, RestError>(
        const OrgCommandContext& context, std::string_view alias, std::string_view object_name,
        std::optional<std::string_view> key_field, const CancelCheck& cancel)>
        count_records;
    std::function<std::expected<std::vector<std::string>, RestError>(
        const OrgCommandContext& context, std::string_view alias, std::string_view object_name,
        std::string_view key_field, const CancelCheck& cancel)>
        query_records;
    // Writes a project below `project_root` and deploys it through `deployer`.
    std::function<std::expected<void, std::string>(
        MetadataDeployer& deployer, const std::filesystem::path& project_root,
        std::string_view alias, std::span<const std::string> object_names,
        const std::optional<std::string>& profile_name, std::string_view api_version,
        const CancelCheck& cancel)>
        deploy_external_id_field;
    // Writes its key file into `working_folder`, which is also the CLI's working folder.
    std::function<ExternalIdFillOutcome(
        const OrgCommandContext& context, std::string_view alias, std::string_view object_name,
        std::string_view key_field, std::span<const std::string> record_ids,
        const std::filesystem::path& working_folder, const CancelCheck& cancel)>
        fill_external_ids;
};

// The org preparation's record services: the record queries, the key field's deploy through the
// gateway's deployer and the bulk key fill.
PreparationServices org_preparation_services();

// Deploys the key field package through `deployer`: nothing on success, else the detail of the
// first component failure the org named, or the deploy's summary or failure text.
std::expected<void, std::string>
deploy_key_field_package(MetadataDeployer& deployer, const std::filesystem::path& source_folder,
                         const std::filesystem::path& project_root, std::string_view alias,
                         const KeyFieldComponents& components, const CancelCheck& cancel);

class CliPreparationGateway final : public PreparationGateway {
public:
    // `workspace_folder` is the folder of "initialize" as the client gave it. A null logger logs
    // nothing; a null progress reporter reports nothing.
    CliPreparationGateway(std::string workspace_folder, std::shared_ptr<const CliGateway> gateway,
                          std::shared_ptr<ProgressReporter> progress,
                          std::shared_ptr<SessionLogger> session_logger,
                          PreparationServices services);

    std::expected<std::optional<SObjectDescription>, RestError>
    describe_object(std::string_view alias, std::string_view object_name,
                    const CancelCheck& cancel) const override;
    std::expected<std::uint32_t, RestError> count_records(std::string_view alias,
                                                          std::string_view object_name,
                                                          std::optional<std::string_view> key_field,
                                                          const CancelCheck& cancel) const override;
    std::expected<std::vector<std::string>, RestError>
    query_records(std::string_view alias, std::string_view object_name, std::string_view key_field,
                  const CancelCheck& cancel) const override;
    std::expected<std::optional<std::string>, RestError>
    list_profiles(std::string_view alias, const CancelCheck& cancel) const override;
    std::expected<void, std::string>
    deploy_key_field(std::string_view alias, std::span<const std::string> object_names,
                     const std::optional<std::string>& profile_name,
                     const CancelCheck& cancel) const override;
    ExternalIdFillOutcome fill_external_ids(std::string_view alias, std::string_view object_name,
                                            std::string_view key_field,
                                            std::span<const std::string> record_ids,
                                            const CancelCheck& cancel) const override;
    void report_stage(ProgressStage stage, std::optional<std::uint32_t> current,
                      std::optional<std::uint32_t> total,
                      std::optional<std::string_view> detail) const override;

private:
    OrgCommandContext command_context() const;
    // The org was changed already: a workspace left behind is logged, never the call's failure
    // (a caller would otherwise redo what took effect).
    void log_leftover_workspace(const std::string& text) const;

    const std::string workspace_folder_;
    const std::shared_ptr<const CliGateway> gateway_;
    const std::shared_ptr<ProgressReporter> progress_;
    const std::shared_ptr<SessionLogger> session_logger_;
    const PreparationServices services_;
};

} // namespace wrenfold
