/*
 * Prepares the profile or permission set rows of a package before an org-to-org deploy whose mode
 * keeps partial success. A first pass parses each row's user permission names and references. The
 * two orgs' user permission catalogues are fetched only when some row holds user permissions, and
 * one target inventory is taken for the containers with references. A second pass leaves out the
 * user permissions chosen by comparing the two catalogues, and the references
 * find_missing_references reports against the inventory and what the package itself deploys. The
 * pass then rewrites the row's document and records a note for it. Rows failing at any stage go
 * into the PreparationRecord and are removed from the caller's vector.
 */
#include "app/deploy/permission_container_preparation.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>

#include "app/deploy/context_definition_step.h"
#include "app/deploy/permission_inventory.h"
#include "app/deploy/permission_references.h"
#include "deployment/mode_rules.h"
#include "metadata/permissions/profile_reference_filter.h"
#include "metadata/permissions/user_permission_filter.h"

namespace wrenfold {
namespace {

struct ContainerKindTexts {
    std::string_view type_id;
    std::string_view parse_failure;
};

// Any kind other than Profile is treated as a permission set. The parse failure text is a runtime
// format string with one slot for the parser's detail.
ContainerKindTexts texts_of(PermissionContainerKind kind) {
    if (kind == PermissionContainerKind::Profile) {
        return {"Profile", "Could not parse the profile document: {}"};
    }
    return {"PermissionSet", "Could not parse the permission set document: {}"};
}

void replace_container_text(ComparisonRow& row, std::string text) {
    row.component.modify([&](ComponentDocument& document) { document.text = std::move(text); });
}

// Both orgs' catalogues, or the message every row holding user permissions fails with.
struct Catalogues {
    std::optional<UserPermissionCatalog> source;
    std::optional<UserPermissionCatalog> target;
    // Set when a listing fails with anything but a cancellation, or lists no fields; a catalogue
    // fetched before that point stays in place.
    std::optional<std::string> failure;
};

// Lists the source org's catalogue, then the target's, through the shared cache. A cancellation
// ends the step. Any other failure, or a catalogue with no user permission fields, becomes the
// failure text and returns at once, so a source failure means the target is never asked.
AppResult<Catalogues> fetch_catalogues(const App& app, const ComparisonSession& comparison,
                                       UserPermissionCatalogCache& catalogs,
                                       const CancelCheck& cancel) {
    Catalogues catalogues;
    for (const std::string* username : {&comparison.source_username, &comparison.target_username}) {
        auto listed = cached_user_permission_catalog(catalogs, app.ports().user_permission_catalog,
                                                     *username, cancel);
        if (!listed) {
            if (listed.error().kind == ErrorKind::Cancelled) {
                return std::unexpected(std::move(listed.error()));
            }
            catalogues.failure = fmt::format("The org's user permissions could not be listed: {}",
                                             preparation_failure_detail(app, listed.error()));
            return catalogues;
        }
        if (listed->field_names.empty()) {
            catalogues.failure = std::string(kNoUserPermissionFieldsText);
            return catalogues;
        }
        (catalogues.source ? catalogues.target : catalogues.source) = std::move(*listed);
    }
    return catalogues;
}

} // namespace

AppResult<PreparationRecord>
prepare_permission_containers(const App& app, const ComparisonSession& comparison,
                              std::vector<ComparisonRow>& rows, PermissionContainerKind kind,
                              DeployMode mode, UserPermissionCatalogCache& catalogs,
                              const CancelCheck& cancel) {
    PreparationRecord record;
    const ContainerKindTexts texts = texts_of(kind);
    const std::optional<MetadataType> type = metadata_type_from_id(texts.type_id);
    // Nothing is prepared unless the mode keeps partial success, both sides are orgs and the
    // kind's type id resolves. Otherwise the record is empty and the rows are untouched.
    if (!keeps_partial_success(mode) || !comparison.source.is_org() ||
        !comparison.target.is_org() || !type) {
        return record;
    }
    // Formats the kind's parse failure with the detail, then passes the result through
    // sanitize_text.
    const auto parse_failure = [&](std::string_view detail) {
        return app.sanitize_text(fmt::format(fmt::runtime(texts.parse_failure), detail));
    };

    // Scan.
    std::map<ComponentKey, std::set<std::string>> user_permissions;
    std::map<ContainerChoice, PermissionReferenceMap> references;
    // A row is failed at its first parse error and its later lists are not read. Failed rows are
    // removed only after the loop, so the range being iterated stays valid.
    for (const ComparisonRow& row : rows) {
        if (!is_row_to_prepare(row, *type)) {
            continue;
        }
        auto names = list_user_permission_names(row.component->text);
        if (!names) {
            fail_prepared_row(record, row, parse_failure(names.error()));
            continue;
        }
        auto referenced = list_profile_references(row.component->text);
        if (!referenced) {
            fail_prepared_row(record, row, parse_failure(referenced.error()));
            continue;
        }
        // Rows with no user permissions get no entry, so the catalogues are fetched only if some
        // row needs them.
        if (!names->empty()) {
            user_permissions.insert_or_assign(row.key(), std::move(*names));
        }
        // Reference kinds with no entries are dropped, and a container left with no kinds gets no
        // entry, which keeps it out of the inventory.
        std::erase_if(*referenced, [](const auto& entry) { return entry.second.empty(); });
        if (!referenced->empty()) {
            references.insert_or_assign(ContainerChoice{kind, row.name()}, std::move(*referenced));
        }
    }
    remove_rows_in_key_set(rows, record.failed);
    // With nothing to check, no port is asked.
    if (user_permissions.empty() && references.empty()) {
        return record;
    }
    // Checked here, before the first port call.
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }

    Catalogues catalogues;
    if (!user_permissions.empty()) {
        auto fetched = fetch_catalogues(app, comparison, catalogs, cancel);
        if (!fetched) {
            return std::unexpected(std::move(fetched.error()));
        }
        catalogues = std::move(*fetched);
        // A catalogue failure fails every row holding user permissions and drops that row's
        // references too, so no inventory is taken for a row that will not be sent.
        if (catalogues.failure) {
            for (const ComparisonRow& row : rows) {
                if (user_permissions.contains(row.key())) {
                    fail_prepared_row(record, row, *catalogues.failure);
                    references.erase(ContainerChoice{kind, row.name()});
                }
            }
            remove_rows_in_key_set(rows, record.failed);
        }
    }

    // Containers the inventory could not be taken for are not sent: what they refer to cannot be
    // told apart from what the target lacks.
    auto inventory = list_permission_container_inventory(
        app, comparison, comparison.target.as_org().alias, references, cancel);
    if (!inventory) {
        return std::unexpected(std::move(inventory.error()));
    }
    // Computed after the failed rows are removed, so only references that the remaining package
    // deploys count as present.
    const PermissionReferenceMap deployed = collect_deployed_references(rows);
    const FoldedObjectCatalogue catalogue(inventory->field_answer);

    // Works on the rows left after both removals; a container with neither user permissions nor
    // references passes through unchanged and gets no note.
    for (ComparisonRow& row : rows) {
        if (!is_row_to_prepare(row, *type)) {
            continue;
        }
        const ContainerChoice container{kind, row.name()};
        // A container whose inventory failed is failed with the inventory's own message.
        if (const auto failure = inventory->container_failures.find(container);
            failure != inventory->container_failures.end()) {
            fail_prepared_row(record, row, failure->second);
            continue;
        }
        std::optional<std::string> permission_note;
        if (const auto names = user_permissions.find(row.key());
            names != user_permissions.end() && catalogues.source && catalogues.target) {
            const std::set<std::string> leave_out = user_permissions_to_leave_out(
                names->second, catalogues.source->field_names, catalogues.target->field_names);
            if (!leave_out.empty()) {
                auto filtered = filter_user_permissions(row.component->text, leave_out);
                if (!filtered) {
                    fail_prepared_row(record, row, parse_failure(filtered.error()));
                    continue;
                }
                permission_note = user_permission_filter_note(*filtered);
                // The filtered text replaces the row's document before the reference filter runs,
                // so that filter works on the already filtered text.
                replace_container_text(row, std::move(filtered->text));
            }
        }
        std::optional<std::string> reference_note;
        if (const auto referenced = references.find(container); referenced != references.end()) {
            const PermissionReferenceMap missing = find_missing_references(
                referenced->second, deployed, inventory->components_by_kind, catalogue);
            if (!missing.empty()) {
                auto filtered = filter_profile_references(row.component->text, missing);
                if (!filtered) {
                    fail_prepared_row(record, row, parse_failure(filtered.error()));
                    continue;
                }
                reference_note = reference_filter_note(*filtered);
                replace_container_text(row, std::move(filtered->text));
            }
        }
        // With both notes, prefix_message receives the user permission note first; with only one,
        // that note is stored as it is.
        if (permission_note && reference_note) {
            record.notes.insert_or_assign(row.key(),
                                          prefix_message(*permission_note, *reference_note));
        } else if (permission_note || reference_note) {
            record.notes.insert_or_assign(row.key(),
                                          permission_note ? *permission_note : *reference_note);
        }
    }
    // Removes the rows failed in this pass, after the loop has finished with them.
    remove_rows_in_key_set(rows, record.failed);
    return record;
}

} // namespace wrenfold
