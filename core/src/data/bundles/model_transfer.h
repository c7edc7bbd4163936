// The transfer of constraint models into a target org as records, after their definitions have
// deployed: per model its tags (ExpressionSetConstraintObj records resolved by names), the model
// text of each definition version (read first, written only when different) and the active
// version. One result row per model, with a note and a success flag. The record gateway writes a
// version's model text with the body made here.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/constraint_model_document.h"
#include "data/record_gateway.h"

namespace wrenfold {

// {"ConstraintModel":"…"}: compact JSON whose one member is the Base64 of the text's bytes.
std::string constraint_model_body(std::string_view model_text);

struct ModelTransferResult {
    std::string model;
    std::string note;
    bool success = false;

    bool operator==(const ModelTransferResult&) const = default;
};

// Per model: the failure texts that left work undone, and the gateway calls made.
struct ModelTransferTally {
    std::vector<std::string> notes;
    std::uint64_t rest_calls = 0;
};

// Shown as "{label} → {reason}".
struct TransferNotePair {
    std::string label;
    std::string reason;

    bool operator==(const TransferNotePair&) const = default;
};

struct TagTransferOutcome {
    std::vector<TransferNotePair> without_addressee;
    std::vector<TransferNotePair> skipped;
    std::uint64_t created = 0;
    std::uint64_t already_present = 0;

    bool operator==(const TagTransferOutcome&) const = default;
};

// The cancellation of the tag work, with the text the model's row shows when nothing may have
// been written by it. When the cancel stopped a tag write while its `sf` ran, `write_cut_off` is
// set: that write may still be applied, and the model's row says so, with `created`, the tags the
// earlier writes created.
struct TagsCancelled {
    std::string text;
    bool write_cut_off = false;
    std::uint64_t created = 0;
};

// What a tag addresses, by names.
struct TagAddressee {
    enum class Kind : std::uint8_t { Product = 0, Classification = 1, Group = 2, Component = 3 };
    Kind kind = Kind::Product;
    std::string bundle;                   // group, component
    std::string name;                     // product name, classification code, group name, child
    bool child_is_classification = false; // component
    std::optional<std::string> group;     // component

    auto operator<=>(const TagAddressee&) const = default;
};

std::string describe_tag_addressee(const TagAddressee& addressee);

std::expected<TagTransferOutcome, TagsCancelled>
transfer_model_tags(const RecordGateway& gateway, std::string_view target_alias,
                    std::string_view expression_set_id,
                    const std::vector<data::ConstraintModelTag>& tags, ModelTransferTally& tally,
                    const CancelCheck& cancel);

// The first ten pairs "{} → {}" joined by "; ", then "; and {} more".
std::string render_note_pairs(const std::vector<TransferNotePair>& pairs);

// One row per model (name → document text), in name order; never fails: a cancellation shows in
// the rows, and every model after it gets the "cancelled before" row. `progress` receives the
// name of each model before its first request.
std::vector<ModelTransferResult>
transfer_constraint_models(const RecordGateway& gateway, std::string_view target_alias,
                           const std::map<std::string, std::string>& models,
                           const std::function<void(std::string_view)>& progress,
                           const CancelCheck& cancel);

} // namespace wrenfold
