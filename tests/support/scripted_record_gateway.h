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
    // The read of the version's model text fails with `error`.
    ScriptedRecordGateway& fail_model(std::string version_id, RecordGatewayError error) {
        model_failures_.insert_or_assign(std::move(version_id), std::move(error));
        return *this;
    }

    RecordGatewayResult<std::vector<Json>> query_records(std::string_view alias,
                                                         std::string_view soql,
                                                         const CancelCheck& cancel) const override {
        calls_.push_back(fmt::format("query {}: {}", alias, soql));
        queries_.emplace_back(soql);
        if (cancel.is_cancelled() || cancelled_here()) {
            return std::unexpected(
                RecordGatewayError::cancelled(cancelled_here() && cancel_started_));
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
        if (cancel.is_cancelled() || cancelled_here()) {
            return std::unexpected(
                RecordGatewayError::cancelled(cancelled_here() && cancel_started_));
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
        if (cancel.is_cancelled() || cancelled_here()) {
            return std::unexpected(
                RecordGatewayError::cancelled(cancelled_here() && cancel_started_));
        }
        if (const auto failure = model_failures_.find(std::string(version_id));
            failure != model_failures_.end()) {
            return std::unexpected(failure->second);
        }
        if (const auto found = models_.find(std::string(version_id)); found != models_.end()) {
            return found->second;
        }
        return std::optional<std::string>(std::string());
    }

    // Writes, model text updates, deletes and activations fail with "not scripted" unless a
    // handler answers them.
    using WriteHandler = std::function<RecordGatewayResult<std::vector<RecordSaveOutcome>>(
        RecordWriteKind kind, std::span<const Json> records)>;
    ScriptedRecordGateway& on_write(WriteHandler handler) {
        write_handler_ = std::move(handler);
        return *this;
    }
    using VoidHandler = std::function<RecordGatewayResult<void>(std::string_view id)>;
    ScriptedRecordGateway& on_model_update(VoidHandler handler) {
        model_update_handler_ = std::move(handler);
        return *this;
    }
    // Answers set_version_active; the flag is part of the id text ("{id} true").
    ScriptedRecordGateway& on_activation(VoidHandler handler) {
        activation_handler_ = std::move(handler);
        return *this;
    }
    // The call with this number (1 for the first call of any kind) answers as cancelled: by
    // default as a cancel that kept `sf` from starting, with `process_started` as one that
    // stopped it while it ran.
    ScriptedRecordGateway& cancel_at_call(std::size_t number, bool process_started = false) {
        cancel_at_ = number;
        cancel_started_ = process_started;
        return *this;
    }

    RecordGatewayResult<std::vector<RecordSaveOutcome>>
    write_records(std::string_view alias, RecordWriteKind kind, std::span<const Json> records,
                  const CancelCheck& cancel) const override {
        calls_.push_back(fmt::format("write {}: {}", alias, records.size()));
        std::string bodies = kind == RecordWriteKind::Create ? "POST" : "PATCH";
        for (const Json& record : records) {
            bodies += " " + record.dump();
        }
        writes_.push_back(std::move(bodies));
        if (cancel.is_cancelled() || cancelled_here()) {
            return std::unexpected(
                RecordGatewayError::cancelled(cancelled_here() && cancel_started_));
        }
        if (write_handler_) {
            return write_handler_(kind, records);
        }
        return std::unexpected(RecordGatewayError::failed("not scripted"));
    }
    RecordGatewayResult<void> update_constraint_model(std::string_view alias,
                                                      std::string_view version_id,
                                                      std::string_view text,
                                                      const CancelCheck& cancel) const override {
        calls_.push_back(fmt::format("update model {}: {}", alias, version_id));
        writes_.push_back(fmt::format("CML {} {}", version_id, text));
        if (cancel.is_cancelled() || cancelled_here()) {
            return std::unexpected(
                RecordGatewayError::cancelled(cancelled_here() && cancel_started_));
        }
        if (model_update_handler_) {
            return model_update_handler_(version_id);
        }
        return std::unexpected(RecordGatewayError::failed("not scripted"));
    }
    RecordGatewayResult<std::vector<RecordSaveOutcome>>
    delete_records(std::string_view alias, std::span<const std::string> record_ids,
                   const CancelCheck&) const override {
        calls_.push_back(fmt::format("delete {}: {}", alias, record_ids.size()));
        return std::unexpected(RecordGatewayError::failed("not scripted"));
    }
    RecordGatewayResult<void> set_version_active(std::string_view alias,
                                                 std::string_view version_id, bool active,
                                                 const CancelCheck& cancel) const override {
        calls_.push_back(fmt::format("activate {}: {}", alias, version_id));
        writes_.push_back(fmt::format("IsActive {} {}", version_id, active));
        if (cancel.is_cancelled() || cancelled_here()) {
            return std::unexpected(
                RecordGatewayError::cancelled(cancelled_here() && cancel_started_));
        }
        if (activation_handler_) {
            return activation_handler_(fmt::format("{} {}", version_id, active));
        }
        return std::unexpected(RecordGatewayError::failed("not scripted"));
    }

    // The writes in order: "POST {body} {body}…" or "PATCH …" (compact JSON), "CML {id} {text}",
    // "IsActive {id} {true|false}".
    const std::vector<std::string>& writes() const { return writes_; }

    // Every call in order: "query {alias}: {soql}", "describe {alias}: {object}", "model {alias}:
    // {version id}".
    const std::vector<std::string>& calls() const { return calls_; }
    // The SOQL texts alone, in order.
    const std::vector<std::string>& queries() const { return queries_; }
    void clear_log() const {
        calls_.clear();
        queries_.clear();
        writes_.clear();
    }

private:
    // Whether the call just logged is the one scripted to be cancelled.
    bool cancelled_here() const { return cancel_at_ != 0 && calls_.size() == cancel_at_; }

    std::map<std::string, RecordGatewayResult<std::vector<Json>>> answers_;
    std::function<std::optional<RecordGatewayResult<std::vector<Json>>>(std::string_view,
                                                                        std::string_view)>
        handler_;
    std::map<std::pair<std::string, std::string>, SObjectDescription> objects_;
    std::map<std::string, RecordGatewayError> describe_failures_;
    std::map<std::string, std::optional<std::string>> models_;
    std::map<std::string, RecordGatewayError> model_failures_;
    WriteHandler write_handler_;
    VoidHandler model_update_handler_;
    VoidHandler activation_handler_;
    std::size_t cancel_at_ = 0;
    bool cancel_started_ = false;
    mutable std::vector<std::string> calls_;
    mutable std::vector<std::string> writes_;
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
