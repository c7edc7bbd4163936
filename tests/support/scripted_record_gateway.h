// A `RecordGateway` for unit tests and benchmarks of the Revenue Cloud record readers: answers
// queries by their SOQL text (or through a handler that reads the text), describes the objects it
// was given, reads model texts by version Id, and logs every call in order, so tests can check
// the exact queries, their order and their number without the CLI.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "data/record_gateway.h"

namespace wrenfold::testing {

class ScriptedRecordGateway : public RecordGateway {
public:
    // The rows (or the failure) that answer exactly this SOQL text, for every alias.
    ScriptedRecordGateway& answer(std::string soql, std::vector<Json> rows) {
        answers_[std::move(soql)] = std::move(rows);
        return *this;
    }
    ScriptedRecordGateway& fail(std::string soql, RecordGatewayError error) {
        answers_[std::move(soql)] = std::unexpected(std::move(error));
        return *this;
    }
    // Asked (with the alias) for texts no exact answer covers; none means "no rows".
    ScriptedRecordGateway& handle(
        std::function<std::optional<RecordGatewayResult<std::vector<Json>>>(std::string_view alias,
                                                                            std::string_view soql)>
            handler) {
        handler_ = std::move(handler);
        return *this;
    }
    // The object exists in the org of `alias` with these writable-looking fields ("" for every
    // alias).
    ScriptedRecordGateway& object(std::string alias, std::string name,
                                  std::vector<SObjectField> fields = {}) {
        SObjectDescription description;
        description.name = name;
        for (SObjectField& field : fields) {
            description.field_order.push_back(field.name);
            description.fields.emplace(field.name, std::move(field));
        }
        objects_[{std::move(alias), std::move(name)}] = std::move(description);
        return *this;
    }
    ScriptedRecordGateway& describe_failure(std::string object, RecordGatewayError error) {
        describe_failures_[std::move(object)] = std::move(error);
        return *this;
    }
    // The model text of a version (none: the org answered an object).
    ScriptedRecordGateway& model(std::string version_id, std::optional<std::string> text) {
        models_[std::move(version_id)] = std::move(text);
        return *this;
    }

    RecordGatewayResult<std::vector<Json>> query_records(std::string_view alias,
                                                         std::string_view soql,
                                                         const CancelCheck& cancel) const override {
        calls_.push_back(fmt::format("query {}: {}", alias, soql));
        queries_.emplace_back(soql);
        if (cancel.is_cancelled()) {
            return std::unexpected(RecordGatewayError::cancelled());
        }
        if (const auto found = answers_.find(std::string(soql)); found != answers_.end()) {
            return found->second;
        }
        if (handler_) {
            if (auto answered = handler_(alias, soql)) {
                return std::move(*answered);
            }
        }
        return std::vector<Json>();
    }

    RecordGatewayResult<std::optional<SObjectDescription>>
    describe_object(std::string_view alias, std::string_view object_name,
                    const CancelCheck& cancel) const override {
        calls_.push_back(fmt::format("describe {}: {}", alias, object_name));
        if (cancel.is_cancelled()) {
            return std::unexpected(RecordGatewayError::cancelled());
        }
        if (const auto failure = describe_failures_.find(std::string(object_name));
            failure != describe_failures_.end()) {
            return std::unexpected(failure->second);
        }
        for (const std::string& who : {std::string(alias), std::string()}) {
            if (const auto found = objects_.find({who, std::string(object_name)});
                found != objects_.end()) {
                return std::optional<SObjectDescription>(found->second);
            }
        }
        return std::optional<SObjectDescription>();
    }

    RecordGatewayResult<std::optional<std::string>>
    read_constraint_model(std::string_view alias, std::string_view version_id,
                          const CancelCheck& cancel) const override {
        calls_.push_back(fmt::format("model {}: {}", alias, version_id));
        if (cancel.is_cancelled()) {
            return std::unexpected(RecordGatewayError::cancelled());
        }
        if (const auto found = models_.find(std::string(version_id)); found != models_.end()) {
            return found->second;
        }
        return std::optional<std::string>(std::string());
    }

    // The record transfer's operations are not scripted: each is logged and fails.
    RecordGatewayResult<std::vector<RecordSaveOutcome>>
    write_records(std::string_view alias, RecordWriteKind, std::span<const Json> records,
                  const CancelCheck&) const override {
        calls_.push_back(fmt::format("write {}: {}", alias, records.size()));
        return std::unexpected(RecordGatewayError::failed("not scripted"));
    }
    RecordGatewayResult<void> update_constraint_model(std::string_view alias,
                                                      std::string_view version_id, std::string_view,
                                                      const CancelCheck&) const override {
        calls_.push_back(fmt::format("update model {}: {}", alias, version_id));
        return std::unexpected(RecordGatewayError::failed("not scripted"));
    }
    RecordGatewayResult<std::vector<RecordSaveOutcome>>
    delete_records(std::string_view alias, std::span<const std::string> record_ids,
                   const CancelCheck&) const override {
        calls_.push_back(fmt::format("delete {}: {}", alias, record_ids.size()));
        return std::unexpected(RecordGatewayError::failed("not scripted"));
    }
    RecordGatewayResult<void> set_version_active(std::string_view alias,
                                                 std::string_view version_id, bool,
                                                 const CancelCheck&) const override {
        calls_.push_back(fmt::format("activate {}: {}", alias, version_id));
        return std::unexpected(RecordGatewayError::failed("not scripted"));
    }

    // Every call in order: "query {alias}: {soql}", "describe {alias}: {object}", "model {alias}:
    // {version id}".
    const std::vector<std::string>& calls() const { return calls_; }
    // The SOQL texts alone, in order.
    const std::vector<std::string>& queries() const { return queries_; }
    void clear_log() const {
        calls_.clear();
        queries_.clear();
    }

private:
    std::map<std::string, RecordGatewayResult<std::vector<Json>>> answers_;
    std::function<std::optional<RecordGatewayResult<std::vector<Json>>>(std::string_view,
                                                                        std::string_view)>
        handler_;
    std::map<std::pair<std::string, std::string>, SObjectDescription> objects_;
    std::map<std::string, RecordGatewayError> describe_failures_;
    std::map<std::string, std::optional<std::string>> models_;
    mutable std::vector<std::string> calls_;
    mutable std::vector<std::string> queries_;
};

// A field every org can write (createable, not calculated, no auto-number, no external ID).
inline SObjectField writable_field(std::string name, std::string type = "string") {
    SObjectField field;
    field.name = std::move(name);
    field.type = std::move(type);
    field.createable = true;
    return field;
}

} // namespace wrenfold::testing
