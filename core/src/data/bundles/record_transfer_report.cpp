// The report of a bundle record transfer: one outcome per bundle, built from what the transfer
// recorded and from what the bundle's document says was left out.
#include <array>

#include <fmt/format.h>

#include "data/bundles/record_transfer.h"
#include "data/org_preparation_report.h"
#include "data/product_bundle_document.h"
#include "metadata_types/record_registry.h"

namespace wrenfold::data {

namespace {

// Limit on the entries first_ten shows; the rest are only counted.
constexpr std::size_t kListedEntries = 10;

// key_lines walks the objects in this order, so its object lists come out in save order.
constexpr std::array<BundleObject, 6> kSaveOrder = {
    BundleObject::ProductClassification,     BundleObject::Product2,
    BundleObject::ProductComponentGroup,     BundleObject::ProductRelatedComponent,
    BundleObject::ProductSellingModelOption, BundleObject::PricebookEntry};

std::string join_texts(const auto& texts, std::string_view separator) {
    // Takes any range fmt::join accepts, such as vectors, sets and spans.
    return fmt::format("{}", fmt::join(texts, separator));
}

// The first ten joined by ", ", and " (and {} more)" for the rest.
std::string first_ten(const std::vector<std::string>& texts) {
    // For example, 13 texts show the first ten followed by " (and 3 more)"; ten or fewer show all
    // of them with no suffix.
    const std::size_t shown = std::min(texts.size(), kListedEntries);
    std::string line = join_texts(std::span<const std::string>(texts.data(), shown), ", ");
    if (texts.size() > kListedEntries) {
        line += fmt::format(" (and {} more)", texts.size() - kListedEntries);
    }
    return line;
}

std::vector<std::string> format_link_counts(const std::map<std::string, std::uint64_t>& counts) {
    std::vector<std::string> texts;
    for (const auto& [text, count] : counts) {
        // Fields come out in map order, with singular or plural by count, such as "Product2Id on 1
        // record".
        texts.push_back(fmt::format("{} on {} {}", text, count, count == 1 ? "record" : "records"));
    }
    return texts;
}

std::vector<std::string> child_bundle_names(const ProductBundleDocument& document) {
    std::vector<std::string> names;
    for (const BundleChildProduct& child : document.child_products) {
        // Only children flagged as bundles are named; the report says they went over as plain
        // products.
        if (child.bundle) {
            names.push_back(child.name);
        }
    }
    return names;
}

bool keyed_by_natural_key_list(std::string_view object) {
    const auto search = find_data_record_type(object);
    // Objects the registry keys by natural key are skipped by key_lines.
    return search.found && data_record_type(search.position).is_natural_key();
}

// Per-object counts of saved records; failures are gathered separately as texts.
struct ObjectTally {
    std::uint64_t created = 0;
    std::uint64_t updated = 0;
    std::uint64_t unchanged = 0;
};

// The lines about keys, the same for every bundle of the transfer.
std::vector<std::string> key_lines(const BundleObjectSchemas& schemas) {
    std::vector<std::string> not_stamped;
    std::map<std::string, std::vector<std::string>> matched_by;
    // An object that is not keyed by natural key needs a key choice whose field exists on its
    // target object. A ForeignField choice is grouped under its field for a "matched by" line, and
    // any other usable choice adds nothing. An object without a usable choice is listed as not
    // stamped.
    for (const BundleObject object : kSaveOrder) {
        const std::string name(bundle_object_name(object));
        if (keyed_by_natural_key_list(name)) {
            continue;
        }
        const auto choice = schemas.key_choices.find(name);
        const auto target = schemas.target_objects.find(name);
        if (choice != schemas.key_choices.end() && target != schemas.target_objects.end() &&
            target->second.fields.contains(std::string(choice->second.field))) {
            if (choice->second.kind == ObjectKeyKind::ForeignField) {
                matched_by[std::string(choice->second.field)].push_back(name);
            }
            continue;
        }
        not_stamped.push_back(name);
    }
    std::vector<std::string> lines;
    if (!not_stamped.empty()) {
        lines.push_back(fmt::format("keys not stamped: {} is absent on {}", kOwnExternalIdField,
                                    join_texts(not_stamped, ", ")));
    }
    for (const auto& [field, objects] : matched_by) {
        lines.push_back(fmt::format("matched by {} on {}", field, join_texts(objects, ", ")));
    }
    return lines;
}

} // namespace

void report_bundle_transfer(const std::map<std::string, std::string>& documents,
                            const TransferRecordSet& set, const BundleObjectSchemas& schemas,
                            const TransferRecord& transfer,
                            std::map<std::string, BundleTransferOutcome>& outcomes) {
    // The key lines are computed once and appended to every bundle's outcome.
    const std::vector<std::string> keys = key_lines(schemas);
    // One pass over the records: each bundle's records, in record-set order.
    std::map<std::string, std::vector<const BundleRecord*>> records_of;
    for (const BundleRecord& record : set.records) {
        for (const std::string& bundle : record.bundles) {
            // A record is listed under every bundle that holds it, so a shared record counts in
            // each of those bundles' tallies.
            records_of[bundle].push_back(&record);
        }
    }
    for (const auto& [bundle, text] : documents) {
        // Outcomes already present are kept; only the other documents get a new one.
        if (outcomes.contains(bundle)) {
            continue;
        }
        std::map<BundleObject, ObjectTally> tallies;
        std::vector<std::string> failures;
        std::set<std::string> left_out;
        std::map<std::string, std::uint64_t> repointed;
        std::set<std::string> unresolved;
        // operator[] yields an empty list for a bundle with no records, such as an unreadable
        // document. That bundle then reports only the shared lines and its duplicates.
        for (const BundleRecord* record : records_of[bundle]) {
            const BundleObject object = record->key.object();
            const std::string_view object_name = bundle_object_name(object);
            ObjectTally& tally = tallies[object];
            const auto status = transfer.statuses.find(record->key);
            const bool updated = status != transfer.statuses.end() &&
                                 std::holds_alternative<RecordUpdated>(status->second);
            // A record with no status was never tried and counts as a failure. The last branch
            // assumes that RecordNotSaved is the only alternative left.
            if (status == transfer.statuses.end()) {
                failures.push_back(
                    fmt::format("{} (not attempted)", bundle_record_label(record->key)));
            } else if (std::holds_alternative<RecordCreated>(status->second)) {
                ++tally.created;
            } else if (updated) {
                ++tally.updated;
            } else if (std::holds_alternative<RecordUnchanged>(status->second)) {
                ++tally.unchanged;
            } else {
                failures.push_back(fmt::format("{} ({})", bundle_record_label(record->key),
                                               std::get<RecordNotSaved>(status->second).text));
            }
            if (const auto fields = transfer.notes.fields_left_out.find(record->key);
                fields != transfer.notes.fields_left_out.end()) {
                for (const std::string& field : fields->second) {
                    left_out.insert(fmt::format("{}.{}", object_name, field));
                }
            }
            if (const auto links = transfer.notes.link_notes.find(record->key);
                links != transfer.notes.link_notes.end()) {
                // Repointed link fields are counted only for updated records, while unresolved
                // ones are listed whatever the status.
                if (updated) {
                    for (const std::string& field : links->second.first) {
                        ++repointed[fmt::format("{}.{}", object_name, field)];
                    }
                }
                for (const std::string& field : links->second.second) {
                    unresolved.insert(fmt::format("{}.{}", object_name, field));
                }
            }
        }
        // Duplicates were never sent, so each one is a failure of its own bundle.
        for (const DocumentDuplicate& duplicate : set.document_duplicates) {
            if (duplicate.bundle == bundle) {
                failures.push_back(fmt::format(
                    "{} (the document holds a second record with this key; it was not sent)",
                    bundle_record_label(duplicate.key)));
            }
        }

        std::vector<std::string> lines;
        // The tallies map is keyed by BundleObject, so lines follow enum order. An object whose
        // counts are all zero, for instance one with only failures, gets no line.
        for (const auto& [object, tally] : tallies) {
            std::vector<std::string> parts;
            if (tally.created != 0) {
                parts.push_back(fmt::format("{} created", tally.created));
            }
            if (tally.updated != 0) {
                parts.push_back(fmt::format("{} updated", tally.updated));
            }
            if (tally.unchanged != 0) {
                parts.push_back(fmt::format("{} unchanged", tally.unchanged));
            }
            if (!parts.empty()) {
                lines.push_back(
                    fmt::format("{}: {}", bundle_object_name(object), join_texts(parts, ", ")));
            }
        }
        if (!failures.empty()) {
            // The count covers every failure, but first_ten lists at most ten of them.
            lines.push_back(fmt::format("failed {}: {}", failures.size(), first_ten(failures)));
        }
        lines.push_back(fmt::format("REST calls in this transfer: {}", transfer.rest_call_count));
        lines.insert(lines.end(), keys.begin(), keys.end());
        if (!left_out.empty()) {
            lines.push_back(
                fmt::format("fields left out (not updateable): {}", join_texts(left_out, ", ")));
        }
        if (!repointed.empty()) {
            lines.push_back(fmt::format("links repointed: {}",
                                        join_texts(format_link_counts(repointed), ", ")));
        }
        if (!unresolved.empty()) {
            lines.push_back(
                fmt::format("links left out (unresolved): {}", join_texts(unresolved, ", ")));
        }
        // The document is read again for its schema omissions and child bundles; if it cannot be
        // read, those lines are left out.
        if (const auto document = read_product_bundle_document(text)) {
            std::vector<std::string> omitted;
            for (const SchemaObject& object : document->schema) {
                for (const std::string& field : object.omitted_source) {
                    omitted.push_back(fmt::format("{}.{}", object.name, field));
                }
                for (const std::string& field : object.omitted_target) {
                    omitted.push_back(fmt::format("{}.{}", object.name, field));
                }
            }
            if (!omitted.empty()) {
                lines.push_back(fmt::format("fields left out: {}", first_ten(omitted)));
            }
            const std::vector<std::string> children = child_bundle_names(*document);
            if (!children.empty()) {
                lines.push_back(fmt::format("child bundles transferred as plain products: {}",
                                            join_texts(children, ", ")));
            }
        }
        // Lines are joined with a middle dot. The outcome succeeds only when no failure was
        // recorded, including not-attempted records and document duplicates.
        outcomes.insert_or_assign(
            bundle, BundleTransferOutcome{bundle, join_texts(lines, " \u00b7 "), failures.empty()});
    }
}

} // namespace wrenfold::data
