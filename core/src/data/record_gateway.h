// The one road of the Revenue Cloud record work to the records of an org: queries, describes, the
// constraint model text of a definition version, collection writes and deletes, and the active
// flag of an expression set version. Every operation names the org it works on and runs at most
// one CLI command. The bundle retrieval and graph, the target health check and fix, and the record
// and model transfers take a `RecordGateway`; the server implements it over the Salesforce CLI.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/object_describe.h"
#include "data/bundles/record_save_outcome.h"
#include "model/cancel_check.h"

namespace wrenfold {

// The failure of a gateway operation, and of the record services built on the gateway, which
// pass it on: the cancellation (the cancel check was set before or while the CLI ran), or one
// text for the user (possibly empty). `UnexpectedBody` is a failure whose answer arrived but did
// not hold one outcome per record sent: the request reached the target, so a caller may go on
// with its next request rather than give up on the object.
struct RecordGatewayError {
    enum class Kind : std::uint8_t { Cancelled = 0, Failed = 1, UnexpectedBody = 2 };

    Kind kind = Kind::Failed;
    std::string text; // empty for a cancellation
    // A cancellation only: the cancel stopped a CLI process that had been started, so a write it
    // carried may have reached the org. False when the cancel kept the process from starting.
    bool process_started = false;

    static RecordGatewayError cancelled(bool process_started = false) {
        return {Kind::Cancelled, {}, process_started};
    }
    static RecordGatewayError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    static RecordGatewayError unexpected_body(std::string text) {
        return {Kind::UnexpectedBody, std::move(text)};
    }
    bool is_cancelled() const { return kind == Kind::Cancelled; }

    bool operator==(const RecordGatewayError&) const = default;
};

template <typename T> using RecordGatewayResult = std::expected<T, RecordGatewayError>;

// What a record transfer cancelled after its first write says: the writes already sent stay.
inline constexpr std::string_view kTransferCancelledText =
    "The transfer was cancelled; a request already sent is still applied by the target.";

// The one failure of the target fix: cancelled after `deleted` of the `total` planned records
// were deleted, with delete requests for `in_flight` more already sent (they may have been
// applied).
struct FixCancelled {
    std::uint64_t deleted = 0;
    std::uint64_t total = 0;
    std::uint64_t in_flight = 0;

    bool operator==(const FixCancelled&) const = default;
};

// The progress callbacks a port hands its record service. Both are called on the service's own
// thread and never fail; the records form takes one message, the health check's form also the
// current and total step counts.
using PortProgressCallback = std::function<void(std::string_view message)>;
using CountedPortProgressCallback =
    std::function<void(std::string_view message, std::uint32_t current, std::uint32_t total)>;

// A collection write creates new records (POST) or updates records named by their "id" (PATCH).
enum class RecordWriteKind : std::uint8_t { Create = 0, Update = 1 };

// Every operation takes a non-blank org alias and the operation's cancel check. Records are
// JSON objects as the REST API reads and writes them; texts are UTF-8. An implementation keeps
// no state between calls and may be used by one thread at a time.
class RecordGateway {
public:
    virtual ~RecordGateway() = default;

    // The records of a complete answer to the SOQL text, in answer order.
    virtual RecordGatewayResult<std::vector<Json>>
    query_records(std::string_view alias, std::string_view soql,
                  const CancelCheck& cancel) const = 0;

    // None when the org has no such object.
    virtual RecordGatewayResult<std::optional<SObjectDescription>>
    describe_object(std::string_view alias, std::string_view object_name,
                    const CancelCheck& cancel) const = 0;

    // The ConstraintModel text of one ExpressionSetDefinitionVersion: none when the answer is a
    // JSON object (the version holds no model text), an empty text for any other non-string.
    virtual RecordGatewayResult<std::optional<std::string>>
    read_constraint_model(std::string_view alias, std::string_view version_id,
                          const CancelCheck& cancel) const = 0;

    // One collection write of the records, in the order given (at most 200); one outcome per
    // record, in answer order. A record the org refuses is an outcome, not a failure.
    virtual RecordGatewayResult<std::vector<RecordSaveOutcome>>
    write_records(std::string_view alias, RecordWriteKind kind, std::span<const Json> records,
                  const CancelCheck& cancel) const = 0;

    // Writes the model text of one ExpressionSetDefinitionVersion; an id that is not 15 to 18
    // ASCII letters and digits is refused before anything is sent.
    virtual RecordGatewayResult<void> update_constraint_model(std::string_view alias,
                                                              std::string_view version_id,
                                                              std::string_view model_text,
                                                              const CancelCheck& cancel) const = 0;

    // One collection delete of 1 to 200 record ids; one outcome per id, in answer order.
    virtual RecordGatewayResult<std::vector<RecordSaveOutcome>>
    delete_records(std::string_view alias, std::span<const std::string> record_ids,
                   const CancelCheck& cancel) const = 0;

    // Sets the IsActive flag of one ExpressionSetVersion; the id is checked as for
    // `update_constraint_model`.
    virtual RecordGatewayResult<void> set_version_active(std::string_view alias,
                                                         std::string_view version_id, bool active,
                                                         const CancelCheck& cancel) const = 0;
};

// Runs the query and hands each record to `visit`, in the order the org answered; the gateway's
// error comes back as it was.
template <typename Visit>
RecordGatewayResult<void> for_each_record(const RecordGateway& gateway, std::string_view alias,
                                          std::string_view soql, const CancelCheck& cancel,
                                          Visit&& visit) {
    auto rows = gateway.query_records(alias, soql, cancel);
    if (!rows) {
        return std::unexpected(std::move(rows.error()));
    }
    for (const Json& row : *rows) {
        visit(row);
    }
    return {};
}

} // namespace wrenfold
