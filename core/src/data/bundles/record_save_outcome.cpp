/*
 * Reads the JSON answer to a collection write or delete into one RecordSaveOutcome per record
 * sent. Loosely typed members are tolerated, but a body whose shape or length does not match the
 * request is rejected. A refused record's first error can be turned into a one-line reason.
 */
#include "data/bundles/record_save_outcome.h"

#include <fmt/format.h>

namespace wrenfold {
namespace {

using OutcomeJson = nlohmann::ordered_json;

// Gives a pointer to the member, or null when the key is absent, so callers can test presence and
// type in one step.
const OutcomeJson* outcome_member(const OutcomeJson& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

// A missing or non-string member reads as the empty string, so a numeric or null statusCode
// becomes "" instead of failing the parse.
std::string outcome_text(const OutcomeJson& object, const char* key) {
    const OutcomeJson* value = outcome_member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A non-object entry, such as a bare string, still yields one error with every member empty, so
// the error count matches the answer's array. Non-string entries of fields are dropped.
RecordSaveError read_save_error(const OutcomeJson& element) {
    RecordSaveError error;
    if (!element.is_object()) {
        return error;
    }
    error.status_code = outcome_text(element, "statusCode");
    error.message = outcome_text(element, "message");
    if (const OutcomeJson* fields = outcome_member(element, "fields");
        fields != nullptr && fields->is_array()) {
        for (const OutcomeJson& field : *fields) {
            if (field.is_string()) {
                error.fields.push_back(field.get<std::string>());
            }
        }
    }
    return error;
}

} // namespace

// Checks run in order: an array, then exactly records_sent elements, then each element an object.
// The first non-object ends the parse and discards what was read. For example, three records
// answered by two elements give "the response carries 2 outcomes for 3 records".
std::expected<std::vector<RecordSaveOutcome>, std::string>
parse_record_outcomes(const nlohmann::ordered_json& body, std::size_t records_sent) {
    if (!body.is_array()) {
        return std::unexpected("the response body is not an array of per-record outcomes");
    }
    if (body.size() != records_sent) {
        return std::unexpected(fmt::format("the response carries {} outcomes for {} records",
                                           body.size(), records_sent));
    }
    std::vector<RecordSaveOutcome> outcomes;
    for (const OutcomeJson& element : body) {
        if (!element.is_object()) {
            return std::unexpected("a per-record outcome is not an object");
        }
        RecordSaveOutcome& outcome = outcomes.emplace_back();
        if (const OutcomeJson* id = outcome_member(element, "id");
            id != nullptr && id->is_string()) {
            outcome.id = id->get<std::string>();
        }
        const OutcomeJson* success = outcome_member(element, "success");
        // Only the JSON boolean true counts; the string "true", null or a missing member all read
        // as refused.
        outcome.success = success != nullptr && success->is_boolean() && success->get<bool>();
        if (const OutcomeJson* errors = outcome_member(element, "errors");
            errors != nullptr && errors->is_array()) {
            for (const OutcomeJson& error : *errors) {
                outcome.errors.push_back(read_save_error(error));
            }
        }
    }
    return outcomes;
}

std::string refusal_reason(const RecordSaveOutcome& outcome) {
    if (outcome.errors.empty()) {
        return "the target refused the record without naming a reason";
    }
    return fmt::format("{}: {}", outcome.errors.front().status_code,
                       outcome.errors.front().message);
}

} // namespace wrenfold
