/*
 * Maps compared components to the permission subjects their grants name, gives each subject its
 * key text, and merges and describes grants. permission_subject_of_component chooses the subject
 * from the row's metadata type and name, splitting dotted names at the first dot;
 * collect_permission_subjects fills a keyed map with it. A grant is a variant, and union_grants
 * and describe_grant each handle it with an if-constexpr chain whose last branch takes any
 * alternative not named before it.
 */
#include "model/permission_subjects.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "abort.h"
#include "domain/name_checks.h"

namespace wrenfold {
namespace {

// Reduces two flag bytes to 0 or 1: any nonzero value counts as set, so a flag holding 2 still
// merges to 1.
std::uint8_t either(std::uint8_t a, std::uint8_t b) {
    return (a != 0 || b != 0) ? 1 : 0;
}

// Joins the labels of the set flags with '/', in the order given. For example, readable 1 and
// editable 0 gives "Read". With no flag set it returns "None" rather than an empty text.
std::string
join_set_labels(std::initializer_list<std::pair<std::uint8_t, std::string_view>> flags) {
    std::string text;
    for (const auto& [flag, label] : flags) {
        if (flag != 0) {
            // A slash goes only between labels, never before the first.
            if (!text.empty()) {
                text += '/';
            }
            text += label;
        }
    }
    return text.empty() ? std::string("None") : text;
}

} // namespace

// Splits at the first dot, so "Account.Partner" gives object "Account" and record type "Partner".
// A name without a dot yields no subject.
std::optional<PermissionSubject> make_record_type_subject(std::string_view api_name) {
    const auto parts = split_at_first_dot(api_name);
    if (!parts) {
        return std::nullopt;
    }
    return PermissionSubject::record_type(std::string(parts->first), std::string(parts->second));
}

std::optional<PermissionSubject> permission_subject_of_component(const ComparisonRow& row) {
    // A row that cannot be deployed never has a subject, whatever its type.
    if (!row.deployable) {
        return std::nullopt;
    }
    const auto type = row.metadata_type();
    const auto& name = row.name();
    switch (type.tag()) {
    case MetadataType::Tag::CustomField: {
        // The field name "{object}.{field}" is split at the first dot, so "Account.a.b" gives
        // field "a.b" on Account, and a dotless name gives none.
        const auto parts = split_at_first_dot(name);
        if (!parts) {
            return std::nullopt;
        }
        return PermissionSubject::field(std::string(parts->first), std::string(parts->second));
    }
    // Platform events get the same object subject as custom objects.
    case MetadataType::Tag::CustomObject:
    case MetadataType::Tag::PlatformEvent:
        return PermissionSubject::object(name);
    case MetadataType::Tag::ApexClass:
        return PermissionSubject::apex_class(name);
    case MetadataType::Tag::ApexPage:
        return PermissionSubject::apex_page(name);
    // Generic types are told apart by their id. Only CustomTab and RecordType have subjects, and
    // RecordType uses the same first-dot split as fields.
    case MetadataType::Tag::Generic:
        if (type.id() == "CustomTab") {
            return PermissionSubject::tab(name);
        }
        if (type.id() == "RecordType") {
            return make_record_type_subject(name);
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

bool has_permission_subject(const ComparisonRow& row) {
    return permission_subject_of_component(row).has_value();
}

void collect_permission_subjects(std::span<const ComparisonRow> rows,
                                 PermissionSubjectsByKey& subjects) {
    // Rows without a subject leave the map untouched, so an entry already under their key
    // survives. A row with a subject overwrites whatever was stored under its key.
    for (const auto& row : rows) {
        if (auto subject = permission_subject_of_component(row)) {
            subjects.insert_or_assign(row.key(), std::move(*subject));
        }
    }
}

std::string permission_subject_key(const PermissionSubject& subject) {
    // For example, field ("Account", "Rating__c") gives "Account.Rating__c" and a tab "Invoice__c"
    // gives "Invoice__c".
    if (subject.has_object()) {
        return fmt::format("{}.{}", subject.object_name, subject.name);
    }
    return subject.name;
}

PermissionGrant merge_grants(FlsMode mode, const PermissionGrant& first,
                             const PermissionGrant& second) {
    // Under All the first grant wins unchanged, so the argument order matters; Additive gives the
    // same result either way round.
    switch (mode) {
    case FlsMode::Additive:
        return union_grants(first, second);
    case FlsMode::All:
        return first;
    case FlsMode::None:
        break;
    }
    // None falls out of the switch to here. The tests expect an Abort carrying exactly this text.
    abort_invariant("internal error: entered unreachable code: FLS mode None was rejected before "
                    "merge");
}

PermissionGrant union_grants(const PermissionGrant& first, const PermissionGrant& second) {
    // index() compares the variant alternatives. Mismatched kinds abort here, before std::get
    // below is reached.
    check_invariant(first.index() == second.index(),
                    "Permission grants of one subject must share their kind");
    return std::visit(
        [&second](const auto& a) -> PermissionGrant {
            using Grant = std::decay_t<decltype(a)>;
            // The check above ensures that second holds the same alternative as a.
            const auto& b = std::get<Grant>(second);
            if constexpr (std::is_same_v<Grant, FieldAccess>) {
                // Editable is merged first and then ORed into readable, so a merged grant that can
                // edit can always read: {0,0} with {0,1} gives {1,1}.
                const auto editable = either(a.editable, b.editable);
                return FieldAccess{either(either(a.readable, b.readable), editable), editable};
            } else if constexpr (std::is_same_v<Grant, ObjectAccess>) {
                return ObjectAccess{either(a.allow_create, b.allow_create),
                                    either(a.allow_read, b.allow_read),
                                    either(a.allow_edit, b.allow_edit),
                                    either(a.allow_delete, b.allow_delete),
                                    either(a.view_all_records, b.view_all_records),
                                    either(a.view_all_fields, b.view_all_fields),
                                    either(a.modify_all_records, b.modify_all_records)};
            } else if constexpr (std::is_same_v<Grant, EnabledAccess>) {
                return EnabledAccess{either(a.enabled, b.enabled)};
            } else if constexpr (std::is_same_v<Grant, TabVisibility>) {
                // Tab visibility is a level, not a flag, so the higher enumerator wins. The tests
                // fix the order as NotAvailable < Available < Visible.
                return TabVisibility{std::max(a.visibility, b.visibility)};
            } else {
                // The last alternative, record type visibility, is a single flag.
                return RecordTypeVisibility{either(a.visible, b.visible)};
            }
        },
        first);
}

std::string describe_grant(const PermissionGrant& grant) {
    return std::visit(
        [](const auto& g) -> std::string {
            using Grant = std::decay_t<decltype(g)>;
            if constexpr (std::is_same_v<Grant, FieldAccess>) {
                return join_set_labels({{g.readable, "Read"}, {g.editable, "Edit"}});
            } else if constexpr (std::is_same_v<Grant, ObjectAccess>) {
                return join_set_labels({{g.allow_create, "Create"},
                                        {g.allow_read, "Read"},
                                        {g.allow_edit, "Edit"},
                                        {g.allow_delete, "Delete"},
                                        {g.view_all_records, "View All"},
                                        {g.view_all_fields, "View All Fields"},
                                        {g.modify_all_records, "Modify All"}});
            } else if constexpr (std::is_same_v<Grant, EnabledAccess>) {
                // Any nonzero byte reads as "Enabled".
                return g.enabled != 0 ? "Enabled" : "Disabled";
            } else if constexpr (std::is_same_v<Grant, TabVisibility>) {
                switch (g.visibility) {
                case TabVisibilityLevel::Available:
                    return "Available";
                case TabVisibilityLevel::Visible:
                    return "Visible";
                case TabVisibilityLevel::NotAvailable:
                    // NotAvailable breaks out so that it shares the final text with any value
                    // outside the named levels.
                    break;
                }
                return "Not available";
            } else {
                return g.visible != 0 ? "Visible" : "Hidden";
            }
        },
        grant);
}

} // namespace wrenfold
