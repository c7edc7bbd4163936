// The one road of the org preparation to the orgs, the file system and progress: object
// describes, counts and Ids of records without a key, the signed-in user's profile, the key
// field's deploy and the key fill (each in a private temporary workspace) and stage reports. The
// survey and the apply of the preparation take a `PreparationGateway`; the server implements it
// over the Salesforce CLI. `OrgCommandContext` carries the CLI gateway and the time limits into
// the preparation's own CLI calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli_envelope.h"
#include "cli/command_gateway.h"
#include "cli/object_describe.h"
#include "model/cancel_check.h"
#include "model/progress.h"

namespace wrenfold {

// Made anew for each call; borrows the gateway. `command_timeout` limits the queries and the bulk
// job's result command, `bulk_timeout` the bulk upsert alone.
struct OrgCommandContext {
    const CliGateway& gateway;
    std::chrono::nanoseconds command_timeout;
    std::chrono::nanoseconds bulk_timeout;
};

// What filling the keys of one object's records came to.
struct ExternalIdFillOutcome {
    struct NothingToFill {
        bool operator==(const NothingToFill&) const = default;
    };
    struct Filled {
        std::uint32_t count = 0; // the Ids sent
        bool operator==(const Filled&) const = default;
    };
    struct FillFailed {
        std::string text;
        bool operator==(const FillFailed&) const = default;
    };
    // The CLI refused or ended the bulk job because the operation was cancelled.
    struct FillCancelled {
        std::string text;
        bool operator==(const FillCancelled&) const = default;
    };

    std::variant<NothingToFill, Filled, FillFailed, FillCancelled> value;

    bool operator==(const ExternalIdFillOutcome&) const = default;
};

// Every operation but `report_stage` takes the org alias and the operation's cancel check. An
// implementation is read-only and may be shared; the preparation calls it one call at a time.
class PreparationGateway {
public:
    virtual ~PreparationGateway() = default;

    // None when the org has no such object.
    virtual std::expected<std::optional<SObjectDescription>, RestError>
    describe_object(std::string_view alias, std::string_view object_name,
                    const CancelCheck& cancel) const = 0;

    // The object's records whose key field is empty, or all of them without a key field.
    virtual std::expected<std::uint32_t, RestError>
    count_records(std::string_view alias, std::string_view object_name,
                  std::optional<std::string_view> key_field, const CancelCheck& cancel) const = 0;

    // The Ids of the object's records whose key field is empty, in ascending order.
    virtual std::expected<std::vector<std::string>, RestError>
    query_records(std::string_view alias, std::string_view object_name, std::string_view key_field,
                  const CancelCheck& cancel) const = 0;

    // The full name of the signed-in user's profile; none when it cannot be told.
    virtual std::expected<std::optional<std::string>, RestError>
    list_profiles(std::string_view alias, const CancelCheck& cancel) const = 0;

    // Creates the key field on the objects, with access for the profile when there is one.
    virtual std::expected<void, std::string>
    deploy_key_field(std::string_view alias, std::span<const std::string> object_names,
                     const std::optional<std::string>& profile_name,
                     const CancelCheck& cancel) const = 0;

    // Gives each record a key derived from its Id, in one bulk job.
    virtual ExternalIdFillOutcome fill_external_ids(std::string_view alias,
                                                    std::string_view object_name,
                                                    std::string_view key_field,
                                                    std::span<const std::string> record_ids,
                                                    const CancelCheck& cancel) const = 0;

    // Reports the stage of the running operation; nothing happens outside one.
    virtual void report_stage(ProgressStage stage, std::optional<std::uint32_t> current,
                              std::optional<std::uint32_t> total,
                              std::optional<std::string_view> detail) const = 0;
};

} // namespace wrenfold
