/*
 * Works out, for each record of a product bundle, whether the target org already holds it, and
 * whether that copy needs an update, must be created, or must be refused or blocked.
 * survey_bundle_records runs the passes in a fixed order, and any gateway error stops the survey
 * at once. First it describes both orgs' schemas and loads the target's name-to-Id catalogs. Next
 * it queries the existing source and target records by natural key in chunked IN queries, then
 * indexes target records by external key and adds those found by querying the key field directly.
 * match_record_to_target and compare_matched_record read that survey to reach a verdict per
 * record, and build_record_body turns a record into the JSON sent to the target.
 */
#include "data/bundles/record_transfer_survey.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "data/bundles/soql.h"
#include "data/org_preparation_report.h"
#include "domain/unicode_text.h"

namespace wrenfold::data {

namespace {

// The six objects are described in this order, and the first describe failure returns before any
// later object is tried.
constexpr std::array<BundleObject, 6> kBundleObjects = {
    BundleObject::ProductClassification,     BundleObject::Product2,
    BundleObject::ProductComponentGroup,     BundleObject::ProductRelatedComponent,
    BundleObject::ProductSellingModelOption, BundleObject::PricebookEntry};

// The value text of a member: see `record_value_text`; an absent member gives none.
std::optional<std::string> member_value_text(const Json& record, const std::string& name) {
    // A record that is not a JSON object has no members, so it yields no text instead of being
    // searched.
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto found = record.find(name);
    if (found == record.end()) {
        return std::nullopt;
    }
    return record_value_text(*found);
}

// Copies the view from text_field into an owned string, so callers can move it into keys, ids and
// records that outlive the JSON.
std::optional<std::string> trimmed_text(const Json& record, std::string_view name) {
    const auto text = text_field(record, name);
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

std::optional<std::string> nested_text(const Json& record, std::string_view relationship,
                                       std::string_view name) {
    const auto text = nested_text_field(record, relationship, name);
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// The map is keyed by std::string with the default comparator, so the view has to be turned into a
// string before the lookup.
const SObjectDescription* find_description(const std::map<std::string, SObjectDescription>& map,
                                           std::string_view object) {
    const auto found = map.find(std::string(object));
    return found == map.end() ? nullptr : &found->second;
}

// A null description yields null, so the result of find_description can be passed straight in. For
// an object the target does not describe, every field therefore counts as absent.
const SObjectField* find_field(const SObjectDescription* description, const std::string& name) {
    if (description == nullptr) {
        return nullptr;
    }
    const auto found = description->fields.find(name);
    return found == description->fields.end() ? nullptr : &found->second;
}

// describe_bundle_objects stores only choices that are not NaturalKey, so null means the object is
// matched by natural key alone, or the source lacked the object.
const ObjectKeyChoice* find_key_choice(const BundleObjectSchemas& schemas,
                                       std::string_view object) {
    const auto found = schemas.key_choices.find(std::string(object));
    return found == schemas.key_choices.end() ? nullptr : &found->second;
}

// A select list: each name once, in the order first added.
void add_column(std::vector<std::string>& list, std::string_view name) {
    // The linear find keeps the first position of each name. "Id", added first, therefore stays
    // the first selected column.
    if (std::ranges::find(list, name) == list.end()) {
        list.emplace_back(name);
    }
}

// An empty list joins to an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// Runs the query once per chunk of at most 200 values, handing `take` the values of the chunk
// and its answer records.
template <typename Take>
RecordGatewayResult<void>
query_in_chunks(const RecordGateway& gateway, std::string_view alias, std::string_view select,
                std::string_view object, std::string_view lookup,
                const std::vector<std::string>& values, const CancelCheck& cancel, Take&& take) {
    // An empty value list sends no query and succeeds. A failing chunk returns at once, but `take`
    // has already run for every earlier chunk.
    for (const std::span<const std::string> chunk : soql_value_spans(values)) {
        const std::string soql = fmt::format("SELECT {} FROM {} WHERE {} IN ({})", select, object,
                                             lookup, soql_in_list(chunk));
        auto answer = gateway.query_records(alias, soql, cancel);
        if (!answer) {
            return std::unexpected(std::move(answer.error()));
        }
        take(chunk, *answer);
    }
    return {};
}

// Only members the record actually carries are filed. emplace keeps the first value for a name,
// and field and reference values go into separate maps.
void fill_values(ExistingRecord& existing, const Json& record,
                 const std::vector<std::string>& fields,
                 const std::vector<std::string>& reference_fields) {
    for (const std::string& name : fields) {
        if (auto text = member_value_text(record, name)) {
            existing.field_values.emplace(name, std::move(*text));
        }
    }
    for (const std::string& name : reference_fields) {
        if (auto text = member_value_text(record, name)) {
            existing.reference_values.emplace(name, std::move(*text));
        }
    }
}

// The natural key of each object as the record queries ask for it and read it back.
struct NaturalKeyColumns {
    // `lookup` is the one field the IN filter compares against the asked texts. `columns` are the
    // fields natural_key_of needs to rebuild the key from an answer.
    std::string_view lookup;
    std::vector<std::string_view> columns;
};

// Every object is looked up by its parent or product name, or by its own code or name. The extra
// columns are the remaining key parts read back from each answer. An unknown object gets an empty
// lookup and no columns.
NaturalKeyColumns natural_key_columns(BundleObject object) {
    switch (object) {
    case BundleObject::ProductClassification:
        return {"Code", {"Code"}};
    case BundleObject::Product2:
        return {"Name", {"Name"}};
    case BundleObject::ProductComponentGroup:
        return {"ParentProduct.Name", {"ParentProduct.Name", "Name"}};
    case BundleObject::ProductRelatedComponent:
        return {"ParentProduct.Name",
                {"ParentProduct.Name", "ChildProduct.Name", "ChildProductClassification.Code",
                 "ProductComponentGroup.Name"}};
    case BundleObject::ProductSellingModelOption:
        return {"Product2.Name", {"Product2.Name", "ProductSellingModel.Name"}};
    case BundleObject::PricebookEntry:
        return {
            "Product2.Name",
            {"Product2.Name", "Pricebook2.Name", "ProductSellingModel.Name", "CurrencyIsoCode"}};
    }
    return {};
}

// Rebuilds the key from the same columns natural_key_of asks for. It returns none when a required
// part is absent, and callers then skip the record. The component group, the selling model of a
// price book entry and its currency are optional parts.
std::optional<BundleRecordKey> natural_key_of(BundleObject object, const Json& record) {
    switch (object) {
    case BundleObject::ProductClassification:
        if (auto code = trimmed_text(record, "Code")) {
            return BundleRecordKey::classification(std::move(*code));
        }
        return std::nullopt;
    case BundleObject::Product2:
        if (auto name = trimmed_text(record, "Name")) {
            return BundleRecordKey::product(std::move(*name));
        }
        return std::nullopt;
    case BundleObject::ProductComponentGroup: {
        auto bundle = nested_text(record, "ParentProduct", "Name");
        auto name = trimmed_text(record, "Name");
        if (!bundle || !name) {
            return std::nullopt;
        }
        return BundleRecordKey::group(std::move(*bundle), std::move(*name));
    }
    case BundleObject::ProductRelatedComponent: {
        auto bundle = nested_text(record, "ParentProduct", "Name");
        auto child = nested_text(record, "ChildProduct", "Name");
        // A component whose child is a classification carries no child product name, so the
        // classification code takes the child's place in the key.
        if (!child) {
            child = nested_text(record, "ChildProductClassification", "Code");
        }
        if (!bundle || !child) {
            return std::nullopt;
        }
        return BundleRecordKey::component(std::move(*bundle), std::move(*child),
                                          nested_text(record, "ProductComponentGroup", "Name"));
    }
    case BundleObject::ProductSellingModelOption: {
        auto product = nested_text(record, "Product2", "Name");
        auto model = nested_text(record, "ProductSellingModel", "Name");
        if (!product || !model) {
            return std::nullopt;
        }
        return BundleRecordKey::selling_model_option(std::move(*product), std::move(*model));
    }
    case BundleObject::PricebookEntry: {
        auto product = nested_text(record, "Product2", "Name");
        auto book = nested_text(record, "Pricebook2", "Name");
        if (!product || !book) {
            return std::nullopt;
        }
        return BundleRecordKey::price_book_entry(std::move(*product), std::move(*book),
                                                 nested_text(record, "ProductSellingModel", "Name"),
                                                 trimmed_text(record, "CurrencyIsoCode"));
    }
    }
    return std::nullopt;
}

// The text of the lookup field (plain or one relationship deep) that the org compared.
std::optional<std::string_view> lookup_text(const Json& record, std::string_view lookup) {
    // "ParentProduct.Name" splits at the first dot into relationship "ParentProduct" and member
    // "Name", while "Code" is read as a plain field. "A.B.C" would split into "A" and "B.C".
    const auto dot = lookup.find('.');
    if (dot == std::string_view::npos) {
        return text_field(record, lookup);
    }
    return nested_text_field(record, lookup.substr(0, dot), lookup.substr(dot + 1));
}

// Files the chunk's records no lookup text claims under the texts they are attributed to, and
// marks the texts the chunk left without a record when it brought records no text matches.
void note_unclaimed_matches(const InListAnswerReader& reader, BundleObject object,
                            std::string_view lookup, std::span<const std::string> asked,
                            const std::vector<Json>& answer, UnclaimedMatches& unclaimed) {
    // `answered` and `rows` grow together, so index `row` means the same record in both. Records
    // without lookup text are left out of both, so they never take part in the check.
    std::vector<std::string_view> answered;
    std::vector<const Json*> rows;
    for (const Json& record : answer) {
        if (const auto text = lookup_text(record, lookup)) {
            answered.push_back(*text);
            rows.push_back(&record);
        }
    }
    const InListAnswerCheck check = reader.check(asked, answered);
    // Only rows the check attributes to some asked texts are filed here. Those are the records the
    // org returned that no text claims outright.
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (check.attributed[row].empty()) {
            continue;
        }
        const auto natural_key = natural_key_of(object, *rows[row]);
        auto id = trimmed_text(*rows[row], "Id");
        // An attributed record without a full natural key or an Id cannot be filed or named, so it
        // is passed over.
        if (!natural_key || !id) {
            continue;
        }
        for (const std::size_t value : check.attributed[row]) {
            // The key is rebuilt with the asked text as its first part through with_first. The
            // record is then filed under the same match key that match_record_to_target builds
            // from the bundle record.
            auto& list =
                unclaimed.attributed[natural_key->with_first(asked[value]).org_match_key()];
            // A record repeated in the answers, or attributed twice to one text, is kept once per
            // key, compared by Id.
            if (std::ranges::none_of(
                    list, [&](const AttributedRecord& known) { return known.id == *id; })) {
                list.push_back(AttributedRecord{*id, std::string(answered[row])});
            }
        }
    }
    // If every returned record matched some asked text, nothing is marked as unanswered.
    if (check.unmatched.empty()) {
        return;
    }
    const std::string text = unclaimed_match_text(check.unmatched);
    for (const std::string& value : check.unanswered) {
        // Each unanswered text is stored lowercased with its object, next to the description of
        // the unmatched answers. A later chunk's entry for the same pair replaces an earlier one.
        unclaimed.unanswered.insert_or_assign({object, to_lower_full(value)}, text);
    }
}

} // namespace

// The target is described first. An object absent from the target is an error, while one absent
// from the source only leaves that object without a source schema and without a key choice. A key
// choice is computed only when both orgs describe the object.
RecordGatewayResult<BundleObjectSchemas>
describe_bundle_objects(const RecordGateway& gateway, std::string_view source_alias,
                        std::string_view source_label, std::string_view target_alias,
                        std::string_view target_label, const StepReporter& steps,
                        const CancelCheck& cancel) {
    BundleObjectSchemas schemas;
    for (const BundleObject object : kBundleObjects) {
        const std::string name(bundle_object_name(object));
        steps(fmt::format("the {} schema of {}", name, target_label));
        auto target = gateway.describe_object(target_alias, name, cancel);
        if (!target) {
            return std::unexpected(std::move(target.error()));
        }
        if (!*target) {
            return std::unexpected(RecordGatewayError::failed(
                fmt::format("The object {} does not exist in {}.", name, target_label)));
        }
        steps(fmt::format("the {} schema of {}", name, source_label));
        auto source = gateway.describe_object(source_alias, name, cancel);
        if (!source) {
            return std::unexpected(std::move(source.error()));
        }
        // The target schema is stored before the source is checked, so it is kept even when the
        // source lacks the object.
        auto& stored_target = schemas.target_objects[name] = std::move(**target);
        if (!*source) {
            continue;
        }
        auto& stored_source = schemas.source_objects[name] = std::move(**source);
        const ObjectKeyChoice choice = choose_object_key(stored_source, stored_target);
        if (choice.kind != ObjectKeyKind::NaturalKey) {
            schemas.key_choices.emplace(name, choice);
        }
    }
    return schemas;
}

RecordGatewayResult<TargetCatalogs> load_target_reference_data(const RecordGateway& gateway,
                                                               std::string_view target_alias,
                                                               std::string_view target_label,
                                                               const StepReporter& steps,
                                                               const CancelCheck& cancel) {
    TargetCatalogs catalogs;
    // Both catalogs map Name to Id. When two records share a name, the later one in the answer
    // wins through insert_or_assign.
    const std::array<std::pair<std::string_view, std::map<std::string, std::string>*>, 2> named = {
        {{"ProductRelationshipType", &catalogs.relationship_types},
         {"ProductSellingModel", &catalogs.selling_models}}};
    for (const auto& [object, map] : named) {
        steps(fmt::format("{} records of {}", object, target_label));
        auto answer = gateway.query_records(target_alias,
                                            fmt::format("SELECT Id, Name FROM {}", object), cancel);
        if (!answer) {
            return std::unexpected(std::move(answer.error()));
        }
        for (const Json& record : *answer) {
            auto id = trimmed_text(record, "Id");
            auto name = trimmed_text(record, "Name");
            // Records lacking either Id or Name cannot be looked up by name, so they are dropped.
            if (id && name) {
                map->insert_or_assign(std::move(*name), std::move(*id));
            }
        }
    }
    steps(fmt::format("Pricebook2 records of {}", target_label));
    auto books =
        gateway.query_records(target_alias, "SELECT Id, Name, IsStandard FROM Pricebook2", cancel);
    if (!books) {
        return std::unexpected(std::move(books.error()));
    }
    for (const Json& record : *books) {
        auto id = trimmed_text(record, "Id");
        if (!id) {
            continue;
        }
        // Only a boolean true counts as standard, and the first such book wins. The standard book
        // is still filed by its name too.
        const auto standard = record.find("IsStandard");
        if (standard != record.end() && standard->is_boolean() && standard->get<bool>() &&
            !catalogs.standard_price_book_id) {
            catalogs.standard_price_book_id = *id;
        }
        if (auto name = trimmed_text(record, "Name")) {
            catalogs.price_books.insert_or_assign(std::move(*name), std::move(*id));
        }
    }
    return catalogs;
}

// A relationship type or selling model is looked up by name. A price book marked standard resolves
// to the IsStandard record's Id, whatever its name, and gives none when no standard book was
// found.
std::optional<std::string> catalog_id_for(const TargetReference& reference,
                                          const TargetCatalogs& catalogs) {
    const auto lookup = [](const std::map<std::string, std::string>& map,
                           const std::string& name) -> std::optional<std::string> {
        const auto found = map.find(name);
        return found == map.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    if (const auto* type = std::get_if<RelationshipTypeReference>(&reference)) {
        return lookup(catalogs.relationship_types, type->name);
    }
    if (const auto* model = std::get_if<SellingModelReference>(&reference)) {
        return lookup(catalogs.selling_models, model->name);
    }
    const auto& book = std::get<PriceBookReference>(reference);
    if (book.standard) {
        return catalogs.standard_price_book_id;
    }
    return lookup(catalogs.price_books, book.name);
}

// Returns none unless the id holds exactly 18 scalar values. An 18-character id
// "ABCDEFGHIJKLMNOPQR" gives "RQPONMLKJIHGFEDCBA", and a 15-character id gives none.
std::optional<std::string> external_key_for_id(std::string_view id) {
    // Split into scalar values, then join them backwards.
    std::vector<std::string_view> characters;
    std::string_view rest = id;
    while (!rest.empty()) {
        const auto decoded = first_char(rest);
        // A byte that does not decode, or a zero-length result, is taken as a single byte. That
        // keeps the loop advancing and counts such bytes as one value each.
        const std::size_t length = decoded && decoded->length > 0 ? decoded->length : 1;
        characters.push_back(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    if (characters.size() != 18) {
        return std::nullopt;
    }
    std::string key;
    // Reversing the order of the values keeps the total byte count, so the reserve is exact.
    key.reserve(id.size());
    for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
        key.append(*it);
    }
    return key;
}

// Groups the first key part of every record by object, deduplicated and sorted by std::set.
// Objects come out in BundleObject order, and these texts are what the IN queries ask for.
std::vector<std::pair<BundleObject, std::vector<std::string>>>
natural_key_texts_by_object(const std::vector<BundleRecord>& records) {
    std::map<BundleObject, std::set<std::string>> texts;
    for (const BundleRecord& record : records) {
        texts[record.key.object()].insert(record.key.first());
    }
    std::vector<std::pair<BundleObject, std::vector<std::string>>> result;
    for (auto& [object, set] : texts) {
        result.emplace_back(object, std::vector<std::string>(set.begin(), set.end()));
    }
    return result;
}

// The sorted union of the field names that the object's records carry. These are the fields
// selected and compared for that object.
std::vector<std::string> record_field_names(const std::vector<BundleRecord>& records,
                                            BundleObject object) {
    std::set<std::string> names;
    for (const BundleRecord& record : records) {
        if (record.key.object() == object) {
            for (const auto& [field, value] : record.fields) {
                names.insert(field);
            }
        }
    }
    return {names.begin(), names.end()};
}

// Collects both bundle-internal references and catalog references, because both are written as Id
// fields on the record.
std::vector<std::string> reference_field_names(const std::vector<BundleRecord>& records,
                                               BundleObject object) {
    std::set<std::string> names;
    for (const BundleRecord& record : records) {
        if (record.key.object() == object) {
            for (const BundleReference& reference : record.references) {
                names.insert(reference.field);
            }
            for (const auto& [field, reference] : record.target_references) {
                names.insert(field);
            }
        }
    }
    return {names.begin(), names.end()};
}

// Keeps only names that the chosen side's schema describes, in their given order. An object that
// side does not describe yields an empty list, so no undescribed field is ever selected.
std::vector<std::string> keep_described_fields(const std::vector<std::string>& names,
                                               const BundleObjectSchemas& schemas,
                                               std::string_view object, OrgSide side) {
    const SObjectDescription* description = find_description(
        side == OrgSide::Target ? schemas.target_objects : schemas.source_objects, object);
    std::vector<std::string> kept;
    if (description == nullptr) {
        return kept;
    }
    for (const std::string& name : names) {
        if (description->fields.contains(name)) {
            kept.push_back(name);
        }
    }
    return kept;
}

std::vector<std::pair<std::string, std::string>>
relationship_fields(const std::vector<std::string>& names, const SObjectDescription& description) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& name : names) {
        const SObjectField* field = find_field(&description, name);
        if (field != nullptr && field->type == "reference" && field->relationship_name &&
            !is_blank(*field->relationship_name)) {
            pairs.emplace_back(field->name, *field->relationship_name);
        }
    }
    return pairs;
}

// Selecting both the Id field and the related record's Id lets unresolved_reference_fields see
// whether the referenced record still came back.
void add_relationship_id_fields(std::vector<std::string>& select_list,
                                const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [field, relationship] : pairs) {
        add_column(select_list, field);
        add_column(select_list, fmt::format("{}.Id", relationship));
    }
}

// A field counts as unresolved when it holds a non-blank Id but the relationship member is present
// and null. That means the record points at something the org no longer returns. An absent
// relationship member does not count.
std::vector<std::string>
unresolved_reference_fields(const std::vector<std::pair<std::string, std::string>>& pairs,
                            const Json& record) {
    std::vector<std::string> fields;
    for (const auto& [field, relationship] : pairs) {
        const auto value = member_value_text(record, field);
        if (!value || is_blank(*value)) {
            continue;
        }
        const auto related = record.find(relationship);
        if (related != record.end() && related->is_null()) {
            fields.push_back(field);
        }
    }
    return fields;
}

// Builds an index from org match key to the matching records on one side. The side picks which
// schema is used, and reference fields and dangling links are gathered only for the target. When
// `unclaimed` is given, texts and records the IN answers left unpaired are noted as well.
RecordGatewayResult<ExistingRecordIndex>
query_existing_records(const RecordGateway& gateway, std::string_view alias, std::string_view label,
                       OrgSide side, const TransferRecordSet& set,
                       const BundleObjectSchemas& schemas, const StepReporter& steps,
                       const CancelCheck& cancel, UnclaimedMatches* unclaimed) {
    ExistingRecordIndex index;
    for (const auto& [object, texts] : natural_key_texts_by_object(set.records)) {
        const std::string name(bundle_object_name(object));
        steps(fmt::format("{} records of {}", name, label));
        const SObjectDescription* description = find_description(
            side == OrgSide::Target ? schemas.target_objects : schemas.source_objects, name);
        if (description == nullptr) {
            // An org without the object holds none of its records; a query would only fail.
            continue;
        }
        // The select holds Id, then the key-choice field, the bundle's described fields, the
        // natural key columns and, on the target, the reference columns. add_column drops repeats.
        std::vector<std::string> select{"Id"};
        const ObjectKeyChoice* choice = find_key_choice(schemas, name);
        // "Id" is already selected, and a key field the object does not describe would make the
        // query fail, so both are skipped.
        if (choice != nullptr && description->fields.contains(std::string(choice->field)) &&
            choice->field != "Id") {
            add_column(select, choice->field);
        }
        const std::vector<std::string> fields = record_field_names(set.records, object);
        for (const std::string& field : keep_described_fields(fields, schemas, name, side)) {
            add_column(select, field);
        }
        const NaturalKeyColumns key = natural_key_columns(object);
        // Dotted relationship columns are added without a schema check, while plain columns are
        // added only when the object describes them.
        for (const std::string_view column : key.columns) {
            if (column.find('.') != std::string_view::npos ||
                description->fields.contains(std::string(column))) {
                add_column(select, column);
            }
        }
        std::vector<std::string> references;
        std::vector<std::pair<std::string, std::string>> relationships;
        if (side == OrgSide::Target) {
            references = keep_described_fields(reference_field_names(set.records, object), schemas,
                                               name, side);
            for (const std::string& field : references) {
                add_column(select, field);
            }
            relationships = relationship_fields(references, *description);
            add_relationship_id_fields(select, relationships);
        }
        const std::string select_text = join(select, ", ");
        // Turns one answer record into an ExistingRecord. Records without a natural key or Id are
        // ignored, because they could not be matched or written back.
        const auto take = [&](const Json& record) {
            auto natural_key = natural_key_of(object, record);
            auto id = trimmed_text(record, "Id");
            if (!natural_key || !id) {
                return;
            }
            ExistingRecord existing;
            existing.id = std::move(*id);
            fill_values(existing, record, fields, references);
            existing.unresolved_references = unresolved_reference_fields(relationships, record);
            if (choice != nullptr) {
                existing.external_id = member_value_text(record, std::string(choice->field));
            }
            // Filed as the org matched it: a record whose name differs from the source's only in
            // letter case is the same record. A record an answer repeats (a name that fell into
            // two chunks) stands once.
            auto& list = index[natural_key->org_match_key()];
            const bool known = std::ranges::any_of(
                list, [&](const ExistingRecord& other) { return other.id == existing.id; });
            if (!known) {
                list.push_back(std::move(existing));
            }
        };
        // One reader is built over all of the object's texts and reused for every chunk, which
        // receives only its own slice as `asked`.
        const std::optional<InListAnswerReader> reader =
            unclaimed != nullptr ? std::optional<InListAnswerReader>(std::in_place, texts)
                                 : std::nullopt;
        auto done = query_in_chunks(
            gateway, alias, select_text, name, key.lookup, texts, cancel,
            [&](std::span<const std::string> asked, const std::vector<Json>& answer) {
                if (reader) {
                    note_unclaimed_matches(*reader, object, key.lookup, asked, answer, *unclaimed);
                }
                // Unclaimed matches are noted before the records are indexed. Both run on every
                // chunk's answer.
                std::ranges::for_each(answer, take);
            });
        if (!done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    return index;
}

// Indexes target records found by natural key under their key-field value, but only for objects
// with a key choice. Records with an absent or blank key value are left out.
ExternalIdIndex index_by_external_id(const ExistingRecordIndex& matches,
                                     const BundleObjectSchemas& schemas) {
    ExternalIdIndex index;
    for (const auto& [key, records] : matches) {
        const std::string object(bundle_object_name(key.object()));
        const ObjectKeyChoice* choice = find_key_choice(schemas, object);
        if (choice == nullptr) {
            continue;
        }
        for (const ExistingRecord& record : records) {
            if (record.external_id && !is_blank(*record.external_id)) {
                index[ExternalIdKey{object, std::string(choice->field), *record.external_id}]
                    .push_back(record);
            }
        }
    }
    return index;
}

// Adds each finding to the index unless that key's list already holds a record with the same Id,
// so a record found both by natural key and by key query appears once.
void merge_external_id_index(ExternalIdIndex& index, ExternalIdIndex findings) {
    for (auto& [key, records] : findings) {
        auto& list = index[key];
        for (ExistingRecord& record : records) {
            const bool known = std::ranges::any_of(
                list, [&](const ExistingRecord& existing) { return existing.id == record.id; });
            if (!known) {
                list.push_back(std::move(record));
            }
        }
    }
}

// For each source record of an object with a key choice, looks for both its own key-field value
// and its reversed Id. The target might carry either one.
std::map<BundleObject, std::set<std::string>>
external_ids_to_look_for(const std::map<std::string, ObjectKeyChoice>& key_choices,
                         const ExistingRecordIndex& source) {
    std::map<BundleObject, std::set<std::string>> result;
    for (const auto& [key, records] : source) {
        if (!key_choices.contains(std::string(bundle_object_name(key.object())))) {
            continue;
        }
        // The entry is created even when no value qualifies, so an object may map to an empty set.
        // query_records_by_external_id skips those.
        auto& set = result[key.object()];
        for (const ExistingRecord& record : records) {
            if (record.external_id && !is_blank(*record.external_id)) {
                set.insert(*record.external_id);
            }
            if (auto own = external_key_for_id(record.id)) {
                set.insert(std::move(*own));
            }
        }
    }
    return result;
}

// Queries the target's key field with IN lists of the wanted values and selects the same value and
// reference columns as the natural-key pass. The step is reported before an object is skipped for
// lack of values, key choice, schema or key field. Within one call, records are not deduplicated.
RecordGatewayResult<ExternalIdIndex> query_records_by_external_id(
    const RecordGateway& gateway, std::string_view target_alias, std::string_view target_label,
    const std::vector<BundleRecord>& records, const BundleObjectSchemas& schemas,
    const std::map<BundleObject, std::set<std::string>>& external_ids, const StepReporter& steps,
    const CancelCheck& cancel) {
    ExternalIdIndex index;
    for (const auto& [object, texts] : natural_key_texts_by_object(records)) {
        const std::string name(bundle_object_name(object));
        steps(fmt::format("{} records of {} by key", name, target_label));
        const auto values = external_ids.find(object);
        if (values == external_ids.end() || values->second.empty()) {
            continue;
        }
        const ObjectKeyChoice* choice = find_key_choice(schemas, name);
        const SObjectDescription* description = find_description(schemas.target_objects, name);
        if (choice == nullptr || description == nullptr ||
            !description->fields.contains(std::string(choice->field))) {
            continue;
        }
        // The key field is both the IN filter and the value each answer is filed under.
        const std::string key_field(choice->field);
        std::vector<std::string> select{"Id", key_field};
        const std::vector<std::string> fields = keep_described_fields(
            record_field_names(records, object), schemas, name, OrgSide::Target);
        for (const std::string& field : fields) {
            add_column(select, field);
        }
        const std::vector<std::string> references = keep_described_fields(
            reference_field_names(records, object), schemas, name, OrgSide::Target);
        for (const std::string& field : references) {
            add_column(select, field);
        }
        const auto relationships = relationship_fields(references, *description);
        add_relationship_id_fields(select, relationships);
        const std::vector<std::string> value_list(values->second.begin(), values->second.end());
        auto done = query_in_chunks(
            gateway, target_alias, join(select, ", "), name, key_field, value_list, cancel,
            [&](std::span<const std::string>, const std::vector<Json>& answer) {
                for (const Json& record : answer) {
                    auto id = trimmed_text(record, "Id");
                    auto external_id = member_value_text(record, key_field);
                    // A record without an Id or a key value cannot be indexed, so it is skipped.
                    if (!id || !external_id) {
                        continue;
                    }
                    ExistingRecord existing;
                    existing.id = std::move(*id);
                    existing.external_id = *external_id;
                    fill_values(existing, record, fields, references);
                    existing.unresolved_references =
                        unresolved_reference_fields(relationships, record);
                    index[ExternalIdKey{name, key_field, std::move(*external_id)}].push_back(
                        std::move(existing));
                }
            });
        if (!done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    return index;
}

// For example, "<label> matches 3 records in the target".
std::string ambiguous_match_message(const BundleRecordKey& key, std::string_view side,
                                    std::size_t count) {
    return fmt::format("{} matches {} records in the {}", bundle_record_label(key), count, side);
}

namespace {

std::vector<std::string> ids_of(const std::vector<const ExistingRecord*>& records) {
    std::vector<std::string> ids;
    for (const ExistingRecord* record : records) {
        ids.push_back(record->id);
    }
    return ids;
}

} // namespace

// Refuses a record when the target has lost one of its fields, or when the source no longer has it
// or has it more than once. With a key choice, a single key match is compared and several matches
// are refused. When the key finds nothing, the natural-key answer decides the verdict through
// decide_answer, which creates, compares, blocks or refuses.
MatchVerdict match_record_to_target(const BundleRecord& record, const BundleObjectSchemas& schemas,
                                    const ExistingRecordIndex& source,
                                    const ExistingRecordIndex& target,
                                    const UnclaimedMatches& unclaimed,
                                    const ExternalIdIndex& external_ids,
                                    const ResolvedIds& resolved, const TargetCatalogs& catalogs) {
    const std::string object(bundle_object_name(record.key.object()));
    const SObjectDescription* description = find_description(schemas.target_objects, object);
    // Every bundle field must still be described in the target. An undescribed object refuses on
    // its first field, and a record with no fields passes.
    for (const auto& [field, value] : record.fields) {
        if (find_field(description, field) == nullptr) {
            return RefusedVerdict{
                fmt::format("the target no longer has the field {}.{}", object, field),
                {},
                RefusalKind::FieldMissing};
        }
    }
    const BundleRecordKey match_key = record.key.org_match_key();
    const auto in_source = source.find(match_key);
    if (in_source == source.end() || in_source->second.empty()) {
        return RefusedVerdict{"it no longer exists in the source", {}, RefusalKind::GoneFromSource};
    }
    if (in_source->second.size() > 1) {
        return RefusedVerdict{
            ambiguous_match_message(record.key, "source", in_source->second.size()),
            {},
            RefusalKind::Ambiguous};
    }
    const ExistingRecord& source_record = in_source->second.front();
    if (const ObjectKeyChoice* choice = find_key_choice(schemas, object)) {
        // The set merges the two candidates when the source record's key value already equals its
        // reversed Id, so one target record is not counted twice.
        std::set<std::string> candidates;
        if (source_record.external_id && !is_blank(*source_record.external_id)) {
            candidates.insert(*source_record.external_id);
        }
        if (auto own = external_key_for_id(source_record.id)) {
            candidates.insert(std::move(*own));
        }
        std::vector<const ExistingRecord*> matches;
        for (const std::string& candidate : candidates) {
            const auto found =
                external_ids.find(ExternalIdKey{object, std::string(choice->field), candidate});
            if (found != external_ids.end()) {
                for (const ExistingRecord& match : found->second) {
                    matches.push_back(&match);
                }
            }
        }
        // A key match wins over any natural-key match, so a renamed target copy is still updated
        // rather than duplicated.
        if (matches.size() == 1) {
            return compare_matched_record(record, schemas, source_record.id, *matches.front(),
                                          resolved, catalogs);
        }
        if (matches.size() > 1) {
            return RefusedVerdict{ambiguous_match_message(record.key, "target", matches.size()),
                                  ids_of(matches), RefusalKind::Ambiguous};
        }
    }
    const auto in_target = target.find(match_key);
    // `none` gives `claimed` an empty list when the target index has no entry for the key.
    const std::vector<ExistingRecord> none;
    const std::vector<ExistingRecord>& claimed =
        in_target == target.end() ? none : in_target->second;
    const auto attributed = unclaimed.attributed.find(match_key);
    std::vector<std::string> attributed_texts;
    std::vector<std::string> ids;
    // The refusal lists Ids of both the claimed and the attributed records, in that order.
    for (const ExistingRecord& match : claimed) {
        ids.push_back(match.id);
    }
    if (attributed != unclaimed.attributed.end()) {
        for (const AttributedRecord& match : attributed->second) {
            attributed_texts.push_back(match.text);
            ids.push_back(match.id);
        }
    }
    // Looked up by object and the match key's first part, the same pair shape
    // note_unclaimed_matches files its unanswered texts under.
    const auto unanswered = unclaimed.unanswered.find({record.key.object(), match_key.first()});
    const AnswerDecision decision =
        decide_answer(claimed.size(), attributed_texts,
                      unanswered == unclaimed.unanswered.end() ? nullptr : &unanswered->second);
    switch (decision.verdict) {
    case AnswerVerdict::Absent:
        return CreateVerdict{};
    case AnswerVerdict::Matched:
        // Matched compares against the first claimed record. decide_answer is relied on to return
        // Matched only when that record exists.
        return compare_matched_record(record, schemas, source_record.id, claimed.front(), resolved,
                                      catalogs);
    case AnswerVerdict::Blocked:
        return RefusedVerdict{decision.blocked_text, {}, RefusalKind::UnclaimedMatch};
    case AnswerVerdict::Ambiguous:
        break;
    }
    // Ambiguous leaves the switch and lands here, carrying the record count that decide_answer
    // reports.
    return RefusedVerdict{ambiguous_match_message(record.key, "target", decision.records),
                          std::move(ids), RefusalKind::Ambiguous};
}

// Builds the update for a matched target copy. A field whose text differs is sent when updateable
// and left out otherwise. Each link goes through the resolved Ids or the catalogs. Dangling links
// the update would not overwrite block it. For an OwnField key, the reversed source Id is stamped
// into the key field. With no changes, the result is Unchanged but keeps the notes.
MatchVerdict compare_matched_record(const BundleRecord& record, const BundleObjectSchemas& schemas,
                                    std::string_view source_id, const ExistingRecord& target,
                                    const ResolvedIds& resolved, const TargetCatalogs& catalogs) {
    const std::string object(bundle_object_name(record.key.object()));
    const SObjectDescription* description = find_description(schemas.target_objects, object);
    UpdateVerdict update;
    update.target_id = target.id;
    for (const auto& [field, text] : record.fields) {
        const SObjectField* described = find_field(description, field);
        if (described == nullptr) {
            continue;
        }
        const auto current = target.field_values.find(field);
        // A bundle text of "A" against a target value of "A" sends nothing, while a target value
        // of "B" becomes a change, or a left-out field if not updateable. A target that lacks the
        // value always counts as a difference.
        if (current != target.field_values.end() && current->second == text) {
            continue;
        }
        if (described->updateable) {
            update.changes[field] = text;
        } else {
            update.fields_left_out.push_back(field);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> links;
    for (const BundleReference& reference : record.references) {
        const auto found = resolved.find(reference.target);
        links.emplace_back(reference.field, found == resolved.end()
                                                ? std::nullopt
                                                : std::optional<std::string>(found->second));
    }
    for (const auto& [field, reference] : record.target_references) {
        links.emplace_back(field, catalog_id_for(reference, catalogs));
    }
    // Links to undescribed or read-only fields are ignored. A link with no Id is noted as
    // unresolved, and one whose Id already matches the target needs no change.
    for (const auto& [field, id] : links) {
        const SObjectField* described = find_field(description, field);
        if (described == nullptr || !described->updateable) {
            continue;
        }
        if (!id) {
            update.unresolved_links.push_back(field);
            continue;
        }
        const auto current = target.reference_values.find(field);
        if (current != target.reference_values.end() && current->second == *id) {
            continue;
        }
        update.repointed_links.push_back(field);
        update.changes[field] = *id;
    }
    std::vector<std::string> in_unresolved;
    std::vector<std::string> others;
    // A dangling reference this update overwrites does no harm. One that was listed as an
    // unresolved link could not be replaced, and any other one is left untouched. Both kinds would
    // make the target refuse the save.
    for (const std::string& field : target.unresolved_references) {
        if (update.changes.contains(field)) {
            continue;
        }
        if (std::ranges::find(update.unresolved_links, field) != update.unresolved_links.end()) {
            in_unresolved.push_back(field);
        } else {
            others.push_back(field);
        }
    }
    if (!in_unresolved.empty() || !others.empty()) {
        std::vector<std::string> problems;
        std::vector<std::string> hints;
        if (!others.empty()) {
            problems.push_back(fmt::format(
                "the target's copy points at a record the target does not have in {}, and this "
                "update would not replace it; the target refuses every save of such a record",
                join(others, ", ")));
            hints.push_back(fmt::format("not sent: {} — fix or delete it in the target by hand",
                                        problems.back()));
        }
        if (!in_unresolved.empty()) {
            problems.push_back(fmt::format(
                "the target's copy points at a record the target does not have in {}, and the "
                "reference did not resolve in the target, so this update could not replace it; "
                "the target refuses every save of such a record",
                join(in_unresolved, ", ")));
            hints.push_back(fmt::format("not sent: {} — fix the reference's own row in this "
                                        "result, or the record in the target by hand",
                                        problems.back()));
        }
        // The block carries the target Id, the problems and the hints joined with "; ", and
        // replaces any update that was computed.
        return BlockedVerdict{target.id, join(problems, "; "), join(hints, "; ")};
    }
    // Applies only to OwnField keys the target describes. If the target's key value is absent or
    // differs from the reversed source Id, it is set, and that alone can turn Unchanged into an
    // update.
    const ObjectKeyChoice* choice = find_key_choice(schemas, object);
    if (choice != nullptr && choice->kind == ObjectKeyKind::OwnField &&
        find_field(description, std::string(choice->field)) != nullptr) {
        if (auto key = external_key_for_id(source_id)) {
            if (!target.external_id || *target.external_id != *key) {
                update.changes[std::string(choice->field)] = std::move(*key);
            }
        }
    }
    if (!update.changes.empty()) {
        return update;
    }
    return UnchangedVerdict{std::move(update.target_id), std::move(update.fields_left_out),
                            std::move(update.repointed_links), std::move(update.unresolved_links)};
}

// Returns the first bundle reference that has no resolved Id, then the first catalog reference the
// target cannot supply, checked in that order. Only when all of them resolve is the record ready
// to create.
RecordReadiness record_readiness(const BundleRecord& record, const ResolvedIds& resolved,
                                 const TargetCatalogs& catalogs) {
    for (const BundleReference& reference : record.references) {
        if (!resolved.contains(reference.target)) {
            return reference.target;
        }
    }
    for (const auto& [field, reference] : record.target_references) {
        if (!catalog_id_for(reference, catalogs)) {
            return reference;
        }
    }
    return ReadyToCreate{};
}

// Both non-ready alternatives map straight onto a requirement, and ReadyToCreate is not expected
// here: std::get throws if it is passed.
RecordRequirement readiness_requirement(const RecordReadiness& readiness) {
    if (const auto* key = std::get_if<BundleRecordKey>(&readiness)) {
        return *key;
    }
    return std::get<TargetReference>(readiness);
}

// Builds the JSON for a create or an update. With a target Id, only the given field texts and the
// key stamp are added. A create also writes every reference and catalog link that resolves, and
// silently omits the rest.
Json build_record_body(const BundleRecord& record,
                       const std::map<std::string, std::string>& field_texts,
                       const std::optional<std::string>& target_id, const ResolvedIds& known_ids,
                       const TargetCatalogs& catalogs, const BundleObjectSchemas& schemas,
                       const ExistingRecordIndex& source_records) {
    const std::string object(bundle_object_name(record.key.object()));
    Json body = Json::object();
    body["attributes"] = Json{{"type", object}};
    if (target_id) {
        body["id"] = *target_id;
    }
    for (const auto& [field, text] : field_texts) {
        body[field] = text;
    }
    // References are written only on create. For an update, repointed links arrive through
    // field_texts.
    if (!target_id) {
        for (const BundleReference& reference : record.references) {
            const auto found = known_ids.find(reference.target);
            if (found != known_ids.end()) {
                body[reference.field] = found->second;
            }
        }
        for (const auto& [field, reference] : record.target_references) {
            if (auto id = catalog_id_for(reference, catalogs)) {
                body[field] = std::move(*id);
            }
        }
    }
    const ObjectKeyChoice* choice = find_key_choice(schemas, object);
    if (choice == nullptr || choice->kind != ObjectKeyKind::OwnField) {
        return body;
    }
    const std::string key_field(choice->field);
    if (find_field(find_description(schemas.target_objects, object), key_field) == nullptr) {
        return body;
    }
    // The key stamp uses the first source record under the match key. No source record, or an Id
    // that is not 18 values long, means no stamp.
    const auto source = source_records.find(record.key.org_match_key());
    if (source == source_records.end() || source->second.empty()) {
        return body;
    }
    if (auto key = external_key_for_id(source->second.front().id)) {
        body[key_field] = std::move(*key);
    }
    return body;
}

// Runs the passes in order: schemas, target catalogs, source records, target records together with
// unclaimed matches, then external keys. The key index starts from the target's natural-key
// matches, and records found by querying the key field are merged in without duplicating an Id.
RecordGatewayResult<RecordSurvey> survey_bundle_records(const RecordGateway& gateway,
                                                        const SurveySides& sides,
                                                        const TransferRecordSet& set,
                                                        const StepReporter& steps,
                                                        const CancelCheck& cancel) {
    RecordSurvey survey;
    auto schemas = describe_bundle_objects(gateway, sides.source_alias, sides.source_label,
                                           sides.target_alias, sides.target_label, steps, cancel);
    if (!schemas) {
        return std::unexpected(std::move(schemas.error()));
    }
    survey.schemas = std::move(*schemas);
    auto catalogs =
        load_target_reference_data(gateway, sides.target_alias, sides.target_label, steps, cancel);
    if (!catalogs) {
        return std::unexpected(std::move(catalogs.error()));
    }
    survey.catalogs = std::move(*catalogs);
    auto source = query_existing_records(gateway, sides.source_alias, sides.source_label,
                                         OrgSide::Source, set, survey.schemas, steps, cancel);
    if (!source) {
        return std::unexpected(std::move(source.error()));
    }
    survey.source = std::move(*source);
    auto target =
        query_existing_records(gateway, sides.target_alias, sides.target_label, OrgSide::Target,
                               set, survey.schemas, steps, cancel, &survey.unclaimed);
    if (!target) {
        return std::unexpected(std::move(target.error()));
    }
    survey.target = std::move(*target);
    survey.external_ids = index_by_external_id(survey.target, survey.schemas);
    // The wanted values come from the source records, so the source pass has to run before this
    // query.
    const auto wanted = external_ids_to_look_for(survey.schemas.key_choices, survey.source);
    auto found = query_records_by_external_id(gateway, sides.target_alias, sides.target_label,
                                              set.records, survey.schemas, wanted, steps, cancel);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    merge_external_id_index(survey.external_ids, std::move(*found));
    return survey;
}

} // namespace wrenfold::data
