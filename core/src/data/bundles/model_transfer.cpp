/*
 * Copies constraint model documents into a target org. For each model it finds the model's one
 * ExpressionSet, creates the tag records that are missing, writes each version's model text where
 * it differs, and then makes the document's active version active. transfer_constraint_models
 * walks the models in name order and calls transfer_constraint_model, which runs the tag, CML and
 * activation steps in that order; each step adds its REST calls and failure texts to one
 * ModelTransferTally, which ends up in the model's note. A cancel at any step ends that model with
 * a text naming the steps not attempted, and every later model is reported as not started. When
 * the cancel hits a write whose `sf` process had started, the note also says what may have been
 * sent. Failures that are not cancels are recorded, and the model goes on where it can.
 */
#include "data/bundles/model_transfer.h"

#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/bundles/record_save_outcome.h"
#include "data/bundles/soql.h"
#include "data/version_activation_texts.h"
#include "domain/base64.h"

namespace wrenfold {

namespace {

using data::ConstraintModelTag;

// Each cancel text names how far a model got: it becomes the model's whole note when a cancel
// check or a cancelled gateway call stops the model at that point, and the later steps never run.
constexpr std::string_view kBeforeText =
    "The transfer was cancelled before this model's tags, CML and activation.";
constexpr std::string_view kTagsText =
    "The transfer was cancelled during the tags; CML and activation were not attempted.";
constexpr std::string_view kAfterTagsText =
    "The transfer was cancelled after the tags; CML and activation were not attempted.";
constexpr std::string_view kDuringCmlText =
    "The transfer was cancelled during the CML; activation was not attempted.";
constexpr std::string_view kAfterCmlText =
    "The transfer was cancelled after the CML; activation was not attempted.";
// A write the cancel stopped while its `sf` ran: it may have reached the org.
constexpr std::string_view kTagsCutOffText =
    "The transfer was cancelled during the tags: the tags of {} being created may have been sent "
    "and may still be applied; CML and activation were not attempted.";
constexpr std::string_view kCmlCutOffText =
    "The transfer was cancelled during the CML: the CML of {} may have been sent and may still be "
    "applied; activation was not attempted.";
// The reason given to each tag that had an addressee but was not written, because a look-up, the
// existing-tag query or a create call failed.
constexpr std::string_view kNotSent = "not sent";
// Tag creates are sent in batches of this size, the same limit the SOQL IN lists use, so N pending
// tags take N divided by kChunk, rounded up, write calls.
constexpr std::size_t kChunk = data::kSoqlInListLimit;

// Copies the text data::text_field finds into an owned string that can be moved into the records
// below; nullopt when it finds none.
std::optional<std::string> model_text_field(const Json& record, std::string_view name) {
    const auto text = data::text_field(record, name);
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

std::optional<std::string> model_nested_field(const Json& record, std::string_view relationship,
                                              std::string_view name) {
    const auto text = data::nested_text_field(record, relationship, name);
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// The kind word that starts skip reasons, such as "group B / G". The final return is only reached
// for a value outside the four enumerators.
std::string_view addressee_kind_text(TagAddressee::Kind kind) {
    switch (kind) {
    case TagAddressee::Kind::Product:
        return "product";
    case TagAddressee::Kind::Classification:
        return "classification";
    case TagAddressee::Kind::Group:
        return "group";
    case TagAddressee::Kind::Component:
        return "component";
    }
    return "product";
}

// The label of a tag in notes is its type, then its tag text: type "Bundle" with tag "Color" gives
// "Bundle Color".
std::string tag_label(const ConstraintModelTag& tag) {
    return fmt::format("{} {}", tag.type, tag.tag);
}

// Attributes are an ordered list of pairs, so when a key appears twice the first value wins.
std::optional<std::string> tag_attribute(const ConstraintModelTag& tag, std::string_view name) {
    for (const auto& [key, value] : tag.attributes) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Picks what the tag addresses by precedence. A bundle with exactly one of childProduct or
// childClassification is a component, keeping any group. Otherwise a bundle with a group is a
// group, then comes classification, then product, and a lone bundle counts as a product named by
// the bundle. Example: productBundle B, childProduct P and group G give Component{B, P, G}. With
// both children set the exclusive check fails, so B and G give Group{B, G}. A tag with none of
// these attributes gives nullopt.
std::optional<TagAddressee> addressee_of(const ConstraintModelTag& tag) {
    const auto bundle = tag_attribute(tag, "productBundle");
    const auto group = tag_attribute(tag, "group");
    const auto child_product = tag_attribute(tag, "childProduct");
    const auto child_classification = tag_attribute(tag, "childClassification");
    const auto classification = tag_attribute(tag, "classification");
    const auto product = tag_attribute(tag, "product");
    if (bundle && (child_product.has_value() != child_classification.has_value())) {
        TagAddressee addressee{TagAddressee::Kind::Component, *bundle, {}, false, group};
        addressee.child_is_classification = child_classification.has_value();
        addressee.name = child_product ? *child_product : *child_classification;
        return addressee;
    }
    if (bundle && group) {
        return TagAddressee{TagAddressee::Kind::Group, *bundle, *group, false, std::nullopt};
    }
    if (classification) {
        return TagAddressee{TagAddressee::Kind::Classification, {}, *classification, false, {}};
    }
    if (product) {
        return TagAddressee{TagAddressee::Kind::Product, {}, *product, false, {}};
    }
    if (bundle) {
        return TagAddressee{TagAddressee::Kind::Product, {}, *bundle, false, {}};
    }
    return std::nullopt;
}

// The text a look-up of the addressee's kind queries by.
const std::string& lookup_text(const TagAddressee& addressee) {
    // Groups and components are looked up by their parent bundle's name, so one query per chunk of
    // bundle names returns everything under those bundles; answered_addressees and the wanted set
    // then keep only the addressees some tag asked for.
    return addressee.kind == TagAddressee::Kind::Group ||
                   addressee.kind == TagAddressee::Kind::Component
               ? addressee.bundle
               : addressee.name;
}

// Each template's `{}` takes one chunk from data::soql_value_chunks. The Group and Component
// queries filter on ParentProduct.Name, matching what lookup_text supplies for those kinds.
std::string_view lookup_query(TagAddressee::Kind kind) {
    switch (kind) {
    case TagAddressee::Kind::Product:
        return "SELECT Id, Name FROM Product2 WHERE Name IN ({})";
    case TagAddressee::Kind::Classification:
        return "SELECT Id, Code FROM ProductClassification WHERE Code IN ({})";
    case TagAddressee::Kind::Group:
        return "SELECT Id, Name, ParentProduct.Name FROM ProductComponentGroup WHERE "
               "ParentProduct.Name IN ({})";
    case TagAddressee::Kind::Component:
        return "SELECT Id, ParentProduct.Name, ProductComponentGroup.Name, ChildProduct.Name, "
               "ChildProductClassification.Code FROM ProductRelatedComponent WHERE "
               "ParentProduct.Name IN ({})";
    }
    return {};
}

// The addressees a looked-up record can stand for (a component's child may be either kind).
std::vector<TagAddressee> answered_addressees(TagAddressee::Kind kind, const Json& record) {
    // Rebuilds an addressee from a returned record, using the same field meanings as addressee_of,
    // so it can be compared with the wanted set. A record missing a needed field gives nothing.
    // For a component the child product name is tried before the classification code, so at most
    // one addressee comes back.
    switch (kind) {
    case TagAddressee::Kind::Product:
        if (auto name = model_text_field(record, "Name")) {
            return {TagAddressee{kind, {}, std::move(*name), false, {}}};
        }
        return {};
    case TagAddressee::Kind::Classification:
        if (auto code = model_text_field(record, "Code")) {
            return {TagAddressee{kind, {}, std::move(*code), false, {}}};
        }
        return {};
    case TagAddressee::Kind::Group: {
        auto bundle = model_nested_field(record, "ParentProduct", "Name");
        auto name = model_text_field(record, "Name");
        if (!bundle || !name) {
            return {};
        }
        return {TagAddressee{kind, std::move(*bundle), std::move(*name), false, {}}};
    }
    case TagAddressee::Kind::Component: {
        auto bundle = model_nested_field(record, "ParentProduct", "Name");
        auto group = model_nested_field(record, "ProductComponentGroup", "Name");
        if (!bundle) {
            return {};
        }
        if (auto child = model_nested_field(record, "ChildProduct", "Name")) {
            return {TagAddressee{kind, std::move(*bundle), std::move(*child), false, group}};
        }
        if (auto child = model_nested_field(record, "ChildProductClassification", "Code")) {
            return {TagAddressee{kind, std::move(*bundle), std::move(*child), true, group}};
        }
        return {};
    }
    }
    return {};
}

// A create waiting to be sent. `tag` points into the caller's `tags` vector, which outlives the
// call, so skip reasons can still use its label.
struct PendingTag {
    const ConstraintModelTag* tag = nullptr;
    Json body;
};

// Wraps the SOQL-escaped text in single quotes, giving a literal for the `=` filters below.
std::string escaped_literal(std::string_view text) {
    return fmt::format("'{}'", data::escape_soql_text(text));
}

} // namespace

// The JSON body for a model text update: ConstraintModel holds the base64 of the text, and
// ordered_json keeps the keys in the order they were inserted.
std::string constraint_model_body(std::string_view model_text) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["ConstraintModel"] = base64_encode(model_text);
    return body.dump();
}

// The readable form of an addressee in reasons. Products and classifications show their name,
// groups show "bundle / group", and components show "bundle / group / child", or "bundle / child"
// when they have no group.
std::string describe_tag_addressee(const TagAddressee& addressee) {
    switch (addressee.kind) {
    case TagAddressee::Kind::Product:
    case TagAddressee::Kind::Classification:
        return addressee.name;
    case TagAddressee::Kind::Group:
        return fmt::format("{} / {}", addressee.bundle, addressee.name);
    case TagAddressee::Kind::Component:
        if (addressee.group) {
            return fmt::format("{} / {} / {}", addressee.bundle, *addressee.group, addressee.name);
        }
        return fmt::format("{} / {}", addressee.bundle, addressee.name);
    }
    return addressee.name;
}

// Joins at most ten "label → reason" pairs with "; ". For 12 pairs the text ends with "; and 2
// more", and an empty list gives an empty string.
std::string render_note_pairs(const std::vector<TransferNotePair>& pairs) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < pairs.size() && i < 10; ++i) {
        texts.push_back(fmt::format("{} \u2192 {}", pairs[i].label, pairs[i].reason));
    }
    std::string joined = fmt::format("{}", fmt::join(texts, "; "));
    if (pairs.size() > 10) {
        joined = fmt::format("{}; and {} more", joined, pairs.size() - 10);
    }
    return joined;
}

// Creates one ExpressionSet's tag records in the target in three phases: resolve each tag's
// addressee to target Ids, read the tags the set already has, then create the missing ones in
// batches. A failure that is not a cancel is returned inside the outcome, with the failure text in
// tally.notes, so the caller still runs the CML step. Only a cancel yields the error side. Each
// query and each write adds one to tally.rest_calls.
std::expected<TagTransferOutcome, TagsCancelled>
transfer_model_tags(const RecordGateway& gateway, std::string_view target_alias,
                    std::string_view expression_set_id, const std::vector<ConstraintModelTag>& tags,
                    ModelTransferTally& tally, const CancelCheck& cancel) {
    TagTransferOutcome outcome;
    // With no tags, no call is made and the outcome stays empty.
    if (tags.empty()) {
        return outcome;
    }
    // Every cancel that stops the step before a create's `sf` had started returns this same text,
    // with write_cut_off left at its default.
    const auto cancelled = [] { return std::unexpected(TagsCancelled{std::string(kTagsText)}); };
    // `addressees` stays index-aligned with `tags`; an empty slot marks a tag that is already
    // skipped, so the later loops pair the two vectors by index.
    std::vector<std::optional<TagAddressee>> addressees;
    for (const ConstraintModelTag& tag : tags) {
        if (tag.unresolved) {
            outcome.skipped.push_back({tag_label(tag), "unresolved in the source"});
            addressees.emplace_back();
            continue;
        }
        auto addressee = addressee_of(tag);
        if (!addressee) {
            outcome.skipped.push_back({tag_label(tag), "unrecognized addressee"});
        }
        addressees.push_back(std::move(addressee));
    }
    // Deduplicated, so a name shared by several tags is looked up only once.
    const std::set<TagAddressee> wanted = [&] {
        std::set<TagAddressee> set;
        for (const auto& addressee : addressees) {
            if (addressee) {
                set.insert(*addressee);
            }
        }
        return set;
    }();
    // Every Id the target returned for an addressee; more than one means the name is ambiguous in
    // the target.
    std::map<TagAddressee, std::vector<std::string>> target_ids;
    std::optional<std::string> failure;
    // The kinds are queried in this fixed order. The first failed query sets `failure`, and its
    // remaining chunks and all later kinds are not queried.
    for (const auto kind : {TagAddressee::Kind::Product, TagAddressee::Kind::Classification,
                            TagAddressee::Kind::Group, TagAddressee::Kind::Component}) {
        if (failure) {
            break;
        }
        std::set<std::string> names;
        for (const TagAddressee& addressee : wanted) {
            if (addressee.kind == kind) {
                names.insert(lookup_text(addressee));
            }
        }
        // The sorted unique names of this kind, which soql_value_chunks splits into IN-list
        // chunks.
        const std::vector<std::string> list(names.begin(), names.end());
        for (const std::string& chunk : data::soql_value_chunks(list)) {
            if (cancel.is_cancelled()) {
                return cancelled();
            }
            ++tally.rest_calls;
            // fmt::runtime is needed because the template is picked at run time and cannot be
            // checked when compiling.
            auto answer = gateway.query_records(
                target_alias, fmt::format(fmt::runtime(lookup_query(kind)), chunk), cancel);
            if (!answer) {
                if (answer.error().is_cancelled()) {
                    return cancelled();
                }
                failure = answer.error().text;
                break;
            }
            // Records without an Id are ignored, and a record only adds its Id to an addressee
            // that some tag asked for.
            for (const Json& record : *answer) {
                const auto id = model_text_field(record, "Id");
                if (!id) {
                    continue;
                }
                for (const TagAddressee& addressee : answered_addressees(kind, record)) {
                    if (wanted.contains(addressee)) {
                        target_ids[addressee].push_back(*id);
                    }
                }
            }
        }
    }
    // The tags the set already carries, keyed like the new ones by (reference Id, tag, type), so
    // running the transfer again does not create them twice.
    std::set<std::tuple<std::string, std::string, std::string>> existing;
    // This query is only sent when every look-up succeeded.
    if (!failure) {
        if (cancel.is_cancelled()) {
            return cancelled();
        }
        ++tally.rest_calls;
        auto answer = gateway.query_records(
            target_alias,
            fmt::format("SELECT ReferenceObjectId, ConstraintModelTag, ConstraintModelTagType FROM "
                        "ExpressionSetConstraintObj WHERE ExpressionSetId = {}",
                        escaped_literal(expression_set_id)),
            cancel);
        if (!answer) {
            if (answer.error().is_cancelled()) {
                return cancelled();
            }
            failure = answer.error().text;
        } else {
            for (const Json& record : *answer) {
                auto reference = model_text_field(record, "ReferenceObjectId");
                auto text = model_text_field(record, "ConstraintModelTag");
                auto type = model_text_field(record, "ConstraintModelTagType");
                if (reference && text && type) {
                    existing.emplace(std::move(*reference), std::move(*text), std::move(*type));
                }
            }
        }
    }
    // Any failure so far means nothing is written. Each tag that had an addressee is reported as
    // not sent, the gateway text goes to the notes, and the outcome is returned as a normal
    // result.
    if (failure) {
        for (std::size_t i = 0; i < tags.size(); ++i) {
            if (addressees[i]) {
                outcome.skipped.push_back({tag_label(tags[i]), std::string(kNotSent)});
            }
        }
        tally.notes.push_back(std::move(*failure));
        return outcome;
    }
    std::vector<PendingTag> pending;
    std::set<std::tuple<std::string, std::string, std::string>> pending_keys;
    // Each addressable tag ends up in one of five places: without addressee (no Id found), skipped
    // as ambiguous (several Ids), counted as already present, folded into an earlier pending tag
    // with the same key, or queued for creation.
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (!addressees[i]) {
            continue;
        }
        const TagAddressee& addressee = *addressees[i];
        const ConstraintModelTag& tag = tags[i];
        const auto found = target_ids.find(addressee);
        const std::string reason = fmt::format("{} {}", addressee_kind_text(addressee.kind),
                                               describe_tag_addressee(addressee));
        if (found == target_ids.end() || found->second.empty()) {
            outcome.without_addressee.push_back({tag_label(tag), reason});
            continue;
        }
        if (found->second.size() > 1) {
            outcome.skipped.push_back(
                {tag_label(tag),
                 fmt::format("ambiguous {} {} in the target", addressee_kind_text(addressee.kind),
                             describe_tag_addressee(addressee))});
            continue;
        }
        auto key = std::make_tuple(found->second.front(), tag.tag, tag.type);
        if (existing.contains(key)) {
            ++outcome.already_present;
            continue;
        }
        // A second tag with the same key in this document is not queued again and is neither
        // counted nor skipped; the one create covers both.
        if (!pending_keys.insert(key).second) {
            continue;
        }
        // The create body ties the tag to the set and to the single target record found for its
        // addressee.
        Json body = Json::object();
        body["attributes"] = Json{{"type", "ExpressionSetConstraintObj"}};
        body["ExpressionSetId"] = std::string(expression_set_id);
        body["ReferenceObjectId"] = found->second.front();
        body["ConstraintModelTag"] = tag.tag;
        body["ConstraintModelTagType"] = tag.type;
        pending.push_back({&tag, std::move(body)});
    }
    // Example: with 2*kChunk + 1 pending tags, batches start at 0, kChunk and 2*kChunk, and the
    // last one holds a single body.
    for (std::size_t start = 0; start < pending.size(); start += kChunk) {
        const std::size_t count = std::min(kChunk, pending.size() - start);
        if (cancel.is_cancelled()) {
            return cancelled();
        }
        std::vector<Json> bodies;
        for (std::size_t i = start; i < start + count; ++i) {
            bodies.push_back(pending[i].body);
        }
        ++tally.rest_calls;
        auto answer = gateway.write_records(target_alias, RecordWriteKind::Create, bodies, cancel);
        // A cancelled write whose `sf` had started may have reached the org, so it is returned as
        // a cut-off carrying the creates counted in earlier batches. If `sf` had not started,
        // nothing of this batch was sent.
        if (!answer && answer.error().is_cancelled()) {
            if (answer.error().process_started) {
                return std::unexpected(
                    TagsCancelled{std::string(kTagsText), true, outcome.created});
            }
            return cancelled();
        }
        // A failed write, or an answer whose outcome count differs from the batch size, ends the
        // step. This batch and every later one are skipped as not sent, and the failure or count
        // mismatch is noted.
        if (!answer || answer->size() != count) {
            for (std::size_t i = start; i < pending.size(); ++i) {
                outcome.skipped.push_back({tag_label(*pending[i].tag), std::string(kNotSent)});
            }
            tally.notes.push_back(
                answer ? fmt::format("The record request was answered with an unexpected body: "
                                     "the response carries {} outcomes for {} records.",
                                     answer->size(), count)
                       : answer.error().text);
            return outcome;
        }
        // Outcomes are matched to bodies by position: outcome i belongs to pending[start + i].
        for (std::size_t i = 0; i < count; ++i) {
            const RecordSaveOutcome& saved = (*answer)[i];
            if (saved.success) {
                ++outcome.created;
            } else {
                outcome.skipped.push_back(
                    {tag_label(*pending[start + i].tag), refusal_reason(saved)});
            }
        }
    }
    return outcome;
}

namespace {

// One ExpressionSetVersion row of the target, as activate reads it.
struct TargetExpressionSetVersion {
    std::string id;
    std::string api_name;
    bool is_active = false;
};

// `text` becomes the activation part of the model's note. `cancelled` makes
// transfer_constraint_models stop the models that follow.
struct ActivationStep {
    std::string text;
    bool cancelled = false;
    // The target is left with a version other than the document's active one, or none.
    bool failed = false;
};

// When a version is still active, the cancel text names it; otherwise the text says that no
// version was activated.
std::string activation_cancelled_message(const std::optional<TargetExpressionSetVersion>& active,
                                         std::string_view model) {
    if (active) {
        return activation_cancelled_still_active_text(active->api_name);
    }
    return fmt::format("Activation cancelled: no version of {} was activated.", model);
}

// Makes the document's single active version the active one in the target. It reads the target's
// versions, switches off the one currently active, switches on the wanted one, and if that fails
// tries to make the old one active again. Zero or several active versions in the document, an
// unreadable version list, or a target that lacks the wanted version skip activation without
// setting `failed`.
ActivationStep activate(const RecordGateway& gateway, std::string_view alias,
                        std::string_view model, const data::ConstraintModelDocument& document,
                        ModelTransferTally& tally, const CancelCheck& cancel) {
    std::vector<std::string> active;
    for (const auto& version : document.versions) {
        if (version.status == "Active") {
            active.push_back(version.name);
        }
    }
    if (active.empty()) {
        return {"No version is active in the source; the target's activity was left as it is."};
    }
    if (active.size() > 1) {
        return {fmt::format("Activation skipped: the document marks {} versions active.",
                            active.size())};
    }
    const std::string& wanted = active.front();
    if (cancel.is_cancelled()) {
        return {std::string(kAfterCmlText), true};
    }
    ++tally.rest_calls;
    auto answer = gateway.query_records(
        alias,
        fmt::format("SELECT Id, ApiName, IsActive FROM ExpressionSetVersion WHERE "
                    "ExpressionSet.ApiName = {}",
                    escaped_literal(model)),
        cancel);
    if (!answer) {
        if (answer.error().is_cancelled()) {
            return {std::string(kAfterCmlText), true};
        }
        return {fmt::format("Activation skipped: the target's versions could not be read ({}).",
                            answer.error().text)};
    }
    // `previous` is the first active row, and `target` is the first row whose ApiName matches the
    // wanted version. Rows missing an Id, an ApiName or a boolean IsActive are ignored.
    std::optional<TargetExpressionSetVersion> previous;
    std::optional<TargetExpressionSetVersion> target;
    for (const Json& record : *answer) {
        auto id = model_text_field(record, "Id");
        auto api_name = model_text_field(record, "ApiName");
        const auto flag = record.is_object() ? record.find("IsActive") : record.end();
        if (!id || !api_name || flag == record.end() || !flag->is_boolean()) {
            continue;
        }
        TargetExpressionSetVersion row{std::move(*id), std::move(*api_name), flag->get<bool>()};
        if (row.is_active && !previous) {
            previous = row;
        }
        if (row.api_name == wanted && !target) {
            target = row;
        }
    }
    if (!target) {
        if (previous) {
            return {fmt::format(
                "Activation skipped: the target lists no {} after the deploy; {} is still active.",
                wanted, previous->api_name)};
        }
        return {
            fmt::format("Activation skipped: the target lists no {} after the deploy.", wanted)};
    }
    // From here on the target version is inactive, so `previous`, if present, is a different
    // version.
    if (target->is_active) {
        return {std::string(kVersionAlreadyActive)};
    }
    // A cancel check that passed does not mean a write reached `sf`: the cancel may still land
    // before the CLI starts, and then nothing was sent. Only a write whose `sf` had been started
    // may have been sent (and the org may still apply it), and only then do the texts say so.
    if (cancel.is_cancelled()) {
        return {activation_cancelled_message(previous, model), true};
    }
    // The old version is switched off before the new one is switched on. If switching it off
    // fails, the new one is not tried and the step is marked failed.
    if (previous) {
        ++tally.rest_calls;
        auto deactivated = gateway.set_version_active(alias, previous->id, false, cancel);
        if (!deactivated) {
            if (deactivated.error().is_cancelled()) {
                // If `sf` had started when the cancel came, the old version may already be off, so
                // both `cancelled` and `failed` are set.
                if (!deactivated.error().process_started) {
                    return {activation_cancelled_message(previous, model), true};
                }
                return {deactivation_cut_off_text(previous->api_name, wanted, model), true, true};
            }
            return {deactivation_failed_text(previous->api_name, deactivated.error().text), false,
                    true};
        }
        // A cancel after a successful deactivation leaves the model with no active version, so
        // `failed` is set as well.
        if (cancel.is_cancelled()) {
            return {cancelled_after_deactivation_text(previous->api_name, model), true, true};
        }
    }
    ++tally.rest_calls;
    auto activated = gateway.set_version_active(alias, target->id, true, cancel);
    if (!activated) {
        // With an old version switched off, `failed` is set whether or not `sf` had started.
        // Without one, `failed` stays false.
        if (activated.error().is_cancelled()) {
            const bool started = activated.error().process_started;
            if (previous) {
                return {started ? activation_cut_off_text(previous->api_name, wanted, model)
                                : cancelled_after_deactivation_text(previous->api_name, model),
                        true, true};
            }
            return {started ? activation_cut_off_text(std::nullopt, wanted, model)
                            : activation_cancelled_message(std::nullopt, model),
                    true};
        }
        // This text is used when no restore is attempted, or when the restore is cancelled before
        // its `sf` starts.
        std::string none_active = activation_failed_text(wanted, activated.error().text, model);
        if (!previous) {
            return {std::move(none_active), false, true};
        }
        // The version deactivated for this one is set active again, so the model does not stay
        // without an active version; a cancellation sends nothing more.
        if (cancel.is_cancelled()) {
            return {std::move(none_active), true, true};
        }
        ++tally.rest_calls;
        auto restored = gateway.set_version_active(alias, previous->id, true, cancel);
        if (restored) {
            return {fmt::format("Activation failed: {} could not be activated ({}); {} is active "
                                "again.",
                                wanted, activated.error().text, previous->api_name),
                    false, true};
        }
        if (restored.error().is_cancelled()) {
            if (!restored.error().process_started) {
                return {std::move(none_active), true, true};
            }
            return {fmt::format("Activation failed: {} could not be activated ({}); the request to "
                                "make {} active again may have been sent when the transfer was "
                                "cancelled and may still be applied.",
                                wanted, activated.error().text, previous->api_name),
                    true, true};
        }
        return {fmt::format("{} ({} could not be activated again: {})", none_active,
                            previous->api_name, restored.error().text),
                false, true};
    }
    // The success text says whether another version had to be switched off first.
    if (previous) {
        return {activated_after_deactivation_text(previous->api_name)};
    }
    return {std::string(kVersionActivated)};
}

// The tally of the model text step. `refused` pairs a version name with its reason, and feeds
// cml_part and the model's success check.
struct CmlTally {
    std::uint64_t written = 0;
    std::uint64_t unchanged = 0;
    std::vector<TransferNotePair> refused;
};

// A model whose steps ran to their end or stopped on a failure that was not a cancel.
// `activation_cancelled` carries a cancel that hit during activation, which stops the later
// models.
struct ModelFinished {
    ModelTransferResult result;
    bool activation_cancelled = false;
};
// A model stopped by a cancel; `text` is its whole note.
struct ModelCancelled {
    std::string text;
};
using ModelTransferOutcome = std::variant<ModelFinished, ModelCancelled>;

// The cancel stopped the model text write of `version` while its `sf` ran; `cml` holds what the
// CML step did before it.
struct CmlCutOff {
    CmlTally cml;
    std::string version;
};

// An empty list adds nothing; otherwise the joined pairs follow the count in parentheses.
std::string list_text(const std::vector<TransferNotePair>& pairs) {
    return pairs.empty() ? std::string() : fmt::format(" ({})", render_note_pairs(pairs));
}

// Example: "Tags: 2 created, 1 already present, 0 without addressee in the target, 0 skipped."
std::string tags_part(const TagTransferOutcome& tags) {
    return fmt::format("Tags: {} created, {} already present, {} without addressee in the "
                       "target{}, {} skipped{}.",
                       tags.created, tags.already_present, tags.without_addressee.size(),
                       list_text(tags.without_addressee), tags.skipped.size(),
                       list_text(tags.skipped));
}

std::string cml_part(const CmlTally& cml) {
    return fmt::format("CML: {} written, {} unchanged, {} refused{}.", cml.written, cml.unchanged,
                       cml.refused.size(), list_text(cml.refused));
}

// The note of a model whose write the cancel cut off: what was written before it (the user checks
// the org against it), the cancel, the calls made and the failure texts.
ModelCancelled cut_off_note(std::vector<std::string> parts, std::string cancel_text,
                            const ModelTransferTally& tally) {
    // The parts describing earlier work come first, then the cancel text, the call count and the
    // notes, all joined by single spaces.
    parts.push_back(std::move(cancel_text));
    parts.push_back(fmt::format("REST calls in this transfer: {}.", tally.rest_calls));
    parts.insert(parts.end(), tally.notes.begin(), tally.notes.end());
    return ModelCancelled{fmt::format("{}", fmt::join(parts, " "))};
}

// Writes each version's model text where the target's differs; a cancellation gives its text.
std::variant<CmlTally, ModelCancelled, CmlCutOff>
transfer_model_texts(const RecordGateway& gateway, std::string_view alias, std::string_view model,
                     const data::ConstraintModelDocument& document, ModelTransferTally& tally,
                     const CancelCheck& cancel) {
    // A document with no versions makes no call and returns an empty tally.
    CmlTally cml;
    if (document.versions.empty()) {
        return cml;
    }
    const ModelCancelled during{std::string(kDuringCmlText)};
    // A cancel before the version list is read reports the model as stopped after the tags, since
    // no text has been touched yet.
    if (cancel.is_cancelled()) {
        return ModelCancelled{std::string(kAfterTagsText)};
    }
    ++tally.rest_calls;
    auto answer = gateway.query_records(
        alias,
        fmt::format("SELECT Id, DeveloperName FROM ExpressionSetDefinitionVersion WHERE "
                    "ExpressionSetDefinition.DeveloperName = {}",
                    escaped_literal(model)),
        cancel);
    if (!answer) {
        if (answer.error().is_cancelled()) {
            return ModelCancelled{std::string(kAfterTagsText)};
        }
        // When the versions cannot be listed, every document version is refused with the same
        // reason and the gateway text is noted.
        for (const auto& version : document.versions) {
            cml.refused.push_back({version.name, "the target's versions could not be listed"});
        }
        tally.notes.push_back(answer.error().text);
        return cml;
    }
    // DeveloperName to Id; insert_or_assign keeps the last record when two share a name.
    std::map<std::string, std::string> versions;
    for (const Json& record : *answer) {
        auto id = model_text_field(record, "Id");
        auto name = model_text_field(record, "DeveloperName");
        if (id && name) {
            versions.insert_or_assign(std::move(*name), std::move(*id));
        }
    }
    for (const auto& version : document.versions) {
        const auto found = versions.find(version.name);
        if (found == versions.end()) {
            cml.refused.push_back(
                {version.name,
                 fmt::format("version {} is not in the target after the deploy", version.name)});
            continue;
        }
        // Each version costs one read and, when its text differs, one write; the cancel is checked
        // before each of them.
        if (cancel.is_cancelled()) {
            return during;
        }
        ++tally.rest_calls;
        auto current = gateway.read_constraint_model(alias, found->second, cancel);
        if (!current) {
            if (current.error().is_cancelled()) {
                return during;
            }
            cml.refused.push_back({version.name, current.error().text});
            continue;
        }
        // An empty source text is never written. It counts as unchanged only when the target has
        // no text either; otherwise it is refused, so the model is not a success.
        if (version.constraint_model.empty()) {
            // Writing an empty text would wipe the target's model; keep what is there.
            if (!*current || (*current)->empty()) {
                ++cml.unchanged;
            } else {
                cml.refused.push_back({version.name, "the source version carries no model text; "
                                                     "the target's text was kept"});
            }
            continue;
        }
        // The target's text is optional: when it is absent and the source text is not empty, the
        // text is written.
        if (*current && **current == version.constraint_model) {
            ++cml.unchanged;
            continue;
        }
        if (cancel.is_cancelled()) {
            return during;
        }
        ++tally.rest_calls;
        auto written =
            gateway.update_constraint_model(alias, found->second, version.constraint_model, cancel);
        if (!written) {
            if (written.error().is_cancelled()) {
                // The cut-off carries the tally so far, so the note can show which texts were
                // written before the cut.
                if (written.error().process_started) {
                    return CmlCutOff{std::move(cml), version.name};
                }
                return during;
            }
            cml.refused.push_back({version.name, written.error().text});
            continue;
        }
        ++cml.written;
    }
    return cml;
}

// Runs one model's transfer: read the document, require exactly one Constraint ExpressionSet with
// the model's API name, then run tags, model texts and activation in that order. A document that
// cannot be read ends the model before any REST call, so its note carries no call count.
ModelTransferOutcome transfer_constraint_model(const RecordGateway& gateway, std::string_view alias,
                                               const std::string& model, std::string_view text,
                                               const CancelCheck& cancel) {
    auto document = data::read_constraint_model_document(text);
    if (!document) {
        return ModelFinished{
            {model,
             fmt::format("The Constraint Model document could not be read: {}.", document.error()),
             false},
            false};
    }
    ModelTransferTally tally;
    if (cancel.is_cancelled()) {
        return ModelCancelled{std::string(kBeforeText)};
    }
    ++tally.rest_calls;
    auto sets = gateway.query_records(
        alias,
        fmt::format("SELECT Id FROM ExpressionSet WHERE ApiName = {} AND UsageType = 'Constraint'",
                    escaped_literal(model)),
        cancel);
    // Ends the model unsuccessfully with the call count appended. It is used when the set cannot
    // be identified, so the tag, CML and activation steps never start.
    const auto end_with = [&](std::string message) {
        return ModelFinished{
            {model, fmt::format("{} REST calls in this transfer: {}.", message, tally.rest_calls),
             false},
            false};
    };
    if (!sets) {
        if (sets.error().is_cancelled()) {
            return ModelCancelled{std::string(kBeforeText)};
        }
        return end_with(fmt::format("The target's ExpressionSet for {} could not be read: {}; "
                                    "tags, CML and activation were not attempted.",
                                    model, sets.error().text));
    }
    std::vector<std::string> ids;
    for (const Json& record : *sets) {
        if (auto id = model_text_field(record, "Id")) {
            ids.push_back(std::move(*id));
        }
    }
    // Exactly one set is required. With none or several, the model ends here and nothing is
    // written.
    if (ids.empty()) {
        return end_with(fmt::format("The target lists no ExpressionSet for {} after the deploy; "
                                    "tags, CML and activation were not attempted.",
                                    model));
    }
    if (ids.size() > 1) {
        return end_with(fmt::format("The target lists {} ExpressionSet records for {} after the "
                                    "deploy; tags, CML and activation were not attempted.",
                                    ids.size(), model));
    }
    auto tags = transfer_model_tags(gateway, alias, ids.front(), document->tags, tally, cancel);
    if (!tags) {
        // A cancel before any create's `sf` started gives only the cancel text. A cut-off also
        // reports how many tags earlier batches created, and that line is left out when the count
        // is zero.
        if (!tags.error().write_cut_off) {
            return ModelCancelled{std::move(tags.error().text)};
        }
        std::vector<std::string> written;
        if (tags.error().created > 0) {
            written.push_back(
                fmt::format("Tags: {} created before the cancel.", tags.error().created));
        }
        return cut_off_note(std::move(written), fmt::format(kTagsCutOffText, model), tally);
    }
    // Tag failures that were not cancels do not stop the CML step.
    auto texts = transfer_model_texts(gateway, alias, model, *document, tally, cancel);
    if (auto* stopped = std::get_if<ModelCancelled>(&texts)) {
        return std::move(*stopped);
    }
    if (const auto* cut = std::get_if<CmlCutOff>(&texts)) {
        return cut_off_note({tags_part(*tags), cml_part(cut->cml)},
                            fmt::format(kCmlCutOffText, cut->version), tally);
    }
    const CmlTally& cml = std::get<CmlTally>(texts);
    const ActivationStep activation = activate(gateway, alias, model, *document, tally, cancel);
    std::vector<std::string> parts;
    parts.push_back(tags_part(*tags));
    parts.push_back(cml_part(cml));
    parts.push_back(activation.text);
    parts.push_back(fmt::format("REST calls in this transfer: {}.", tally.rest_calls));
    parts.insert(parts.end(), tally.notes.begin(), tally.notes.end());
    // Tags without an addressee and unchanged texts do not count against success; any skipped tag,
    // refused version, note or failed activation does. Example: 3 tags created, 1 without
    // addressee, all texts unchanged, the version already active and no notes gives success.
    const bool success =
        tags->skipped.empty() && cml.refused.empty() && tally.notes.empty() && !activation.failed;
    return ModelFinished{{model, fmt::format("{}", fmt::join(parts, " ")), success},
                         activation.cancelled};
}

} // namespace

// Transfers the models in the map's name order and gives one result row per model. Once a cancel
// is seen, either from the check or from a model's outcome, each later model gets a kBeforeText
// row with no progress call and no gateway call. `progress` receives each name just before that
// model starts.
std::vector<ModelTransferResult>
transfer_constraint_models(const RecordGateway& gateway, std::string_view target_alias,
                           const std::map<std::string, std::string>& models,
                           const std::function<void(std::string_view)>& progress,
                           const CancelCheck& cancel) {
    std::vector<ModelTransferResult> rows;
    bool cancelled = false;
    for (const auto& [name, text] : models) {
        if (cancelled || cancel.is_cancelled()) {
            cancelled = true;
            rows.push_back({name, std::string(kBeforeText), false});
            continue;
        }
        progress(name);
        auto outcome = transfer_constraint_model(gateway, target_alias, name, text, cancel);
        if (auto* stopped = std::get_if<ModelCancelled>(&outcome)) {
            rows.push_back({name, std::move(stopped->text), false});
            cancelled = true;
            continue;
        }
        auto& finished = std::get<ModelFinished>(outcome);
        rows.push_back(std::move(finished.result));
        // A finished model stops the loop only when the cancel hit its activation. `cancelled` is
        // false on reaching this line, so the assignment can only turn it on.
        cancelled = finished.activation_cancelled;
    }
    return rows;
}

} // namespace wrenfold
