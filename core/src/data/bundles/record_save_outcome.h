// The per-record answer of a REST sObject collection write or delete, read into one outcome per
// record sent. The record gateway reads every such answer with `parse_record_outcomes`; the
// record transfer and the target fix decide what a refused record means.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenfold {

struct RecordSaveError {
    std::string status_code;
    std::string message;
    std::vector<std::string> fields;

    bool operator==(const RecordSaveError&) const = default;
};

struct RecordSaveOutcome {
    std::optional<std::string> id; // absent unless the answer gave a string
    bool success = false;          // true only for the JSON boolean true
    std::vector<RecordSaveError> errors;

    bool operator==(const RecordSaveOutcome&) const = default;
};

// One outcome per element of the answer array, in order, when it holds exactly `records_sent`
// objects; otherwise the reason, for the caller to wrap in its own sentence. A refused record is
// an outcome with `success` false, never a failure here.
std::expected<std::vector<RecordSaveOutcome>, std::string>
parse_record_outcomes(const nlohmann::ordered_json& body, std::size_t records_sent);

// Why the target refused a record: its first error as "<statusCode>: <message>", or "the target
// refused the record without naming a reason" where it gave none.
std::string refusal_reason(const RecordSaveOutcome& outcome);

} // namespace wrenfold
