/*
 * Lists an org's components of one Metadata API type, its standard tabs and the profile name of
 * the signed-in user, each by running a Salesforce CLI command through the gateway and reading the
 * JSON envelope it answers. run_and_read is the shared path: run the command, turn a failed run
 * into a CLI error, parse the envelope, then hand it to a reader such as read_metadata_listing or
 * read_standard_tabs. A listing row is dropped, or kept as Namespaced, by combining the entry's
 * package fields with a per-type name test. CustomTab listings merge in the standard tabs before
 * one sort by API name. list_profiles chains three commands: the org list, a User query, then the
 * Profile listing.
 */
#include "cli/metadata_listing.h"

#include <algorithm>

#include <fmt/format.h>

#include "abort.h"
#include "cli/org_catalogue.h"
#include "domain/ascii_text.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {
namespace {

using NameTest = bool (*)(std::string_view);

// Fixed types use the suffix-aware test rather than a bare "__" search: with the bare search every
// local custom field, object and event ("Account.Total__c", "Invoice__c") counted as packaged.
NameTest name_test_for(const std::optional<MetadataType>& type) {
    // An unknown type name has no MetadataType and falls back to the double-underscore test, so in
    // the tests "a__b" counts as showing a namespace while "Plain_Name" does not.
    if (!type) {
        return contains_double_underscore;
    }
    // Layout names get their own test: in the tests "Account-ns__Account Layout" shows a
    // namespace, while "ns__Thing__c-Thing Layout" does not.
    if (*type == MetadataType::Layout) {
        return is_namespaced_layout_name;
    }
    // Members named "{object}.{member}" (validation rules, record types, ...): only the member
    // part tells whether a package brought it.
    if (type->descriptor().source_layout.kind == SourceLayout::Kind::ObjectSubfolderFile) {
        return member_has_namespace_prefix;
    }
    // Every other known type tests the whole name for a namespace prefix.
    return has_namespace_prefix;
}

// Decides which types keep a packaged component whose name shows the namespace, listing it as
// Namespaced instead of dropping it. An unknown type never qualifies. A Generic type qualifies
// only by the id RecordType or CustomTab, and a fixed type only if it is one of the five compared
// here.
bool is_special(const std::optional<MetadataType>& type) {
    if (!type) {
        return false;
    }
    if (type->tag() == MetadataType::Tag::Generic) {
        return type->id() == "RecordType" || type->id() == "CustomTab";
    }
    return *type == MetadataType::CustomField || *type == MetadataType::CustomObject ||
           *type == MetadataType::PlatformEvent || *type == MetadataType::ApexClass ||
           *type == MetadataType::ApexPage;
}

// Arguments of `sf org list metadata` for one type and org alias. Both the component listing and
// the Profile listing use them.
std::vector<std::string> metadata_arguments(std::string_view type_name, std::string_view alias) {
    return {"org",
            "list",
            "metadata",
            "--metadata-type",
            std::string(type_name),
            "--target-org",
            std::string(alias)};
}

// Runs one sf command and returns whatever `read` makes of the parsed envelope. A failed run is
// wrapped as a CLI error, and an envelope that will not parse returns its own error unchanged;
// `read` is not called in either case. The reader runs inside this call, before `output` leaves
// scope.
template <class T>
std::expected<T, RestError>
run_and_read(const CliGateway& gateway, const std::vector<std::string>& arguments,
             std::chrono::nanoseconds timeout, const CancelCheck& cancel, const CatalogueText& text,
             auto&& read) {
    auto output = gateway.run_sf_command(arguments, std::nullopt, timeout, cancel);
    if (!output) {
        return std::unexpected(RestError::cli(std::move(output.error())));
    }
    auto envelope = parse_cli_envelope(*output, text.context, text.hint);
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()));
    }
    return read(envelope->get());
}

// Fixed time limit for the org list and the User query in list_profiles; the caller's timeout
// applies only to the final Profile listing.
constexpr auto kProfileQueryTimeout = std::chrono::seconds(120);

} // namespace

// Turns each entry of `result` into at most one row, in answer order. The first malformed entry
// fails the whole listing, and its index appears in the message, as in "result[1] entry is not an
// object".
std::expected<std::vector<ComponentSummary>, RestError>
read_metadata_listing(const Json& envelope, std::string_view type_name) {
    const Json* result = find_member(envelope, "result");
    if (result == nullptr || !result->is_array()) {
        return std::unexpected(kMetadataListingText.invalid(
            "result is missing or is not an array of metadata entries"));
    }
    // The type, its name test and its special flag are resolved once, before the loop.
    const auto type = metadata_type_from_api_type_name(type_name);
    const NameTest shows_namespace = name_test_for(type);
    const bool special = is_special(type);

    std::vector<ComponentSummary> rows;
    for (std::size_t index = 0; index < result->size(); ++index) {
        const Json& entry = (*result)[index];
        const std::string path = fmt::format("result[{}]", index);
        if (!entry.is_object()) {
            return std::unexpected(kMetadataListingText.invalid(path + " entry is not an object"));
        }
        auto full_name = read_required_text(entry, "fullName", path);
        if (!full_name) {
            return std::unexpected(kMetadataListingText.invalid(full_name.error()));
        }
        auto prefix = read_nullable_text(entry, "namespacePrefix", path);
        if (!prefix) {
            return std::unexpected(kMetadataListingText.invalid(prefix.error()));
        }
        auto state = read_nullable_text(entry, "manageableState", path);
        if (!state) {
            return std::unexpected(kMetadataListingText.invalid(state.error()));
        }
        // An entry is packaged when namespacePrefix is non-blank text, or when manageableState is
        // present and is anything other than "unmanaged" in any letter case. An empty state ""
        // therefore counts as packaged, while a prefix of " " does not.
        const bool managed = (*prefix && !is_blank(**prefix)) ||
                             (*state && !equals_ignoring_ascii_case(**state, "unmanaged"));
        const bool name_shows_namespace = shows_namespace(*full_name);
        const bool namespaced = managed || name_shows_namespace;
        // Packaged or namespace-looking entries are dropped unless the type is special and the
        // name itself shows the namespace. For example, ApexClass "pkg__Util" with prefix "pkg" is
        // kept as Namespaced, while ApexClass "Util" with the same prefix is dropped. Flow "Route"
        // in state "installed" is dropped because Flow is not special.
        if (namespaced && !(name_shows_namespace && special)) {
            continue;
        }
        // The full name serves as the label too, because listing entries are read for no separate
        // label.
        ComponentSummary row{*full_name, *full_name,
                             namespaced ? ComponentOrigin::Namespaced : ComponentOrigin::Plain};
        rows.push_back(std::move(row));
    }
    return rows;
}

// Keeps the non-custom TabDefinition records whose Name passes is_standard_tab_name, in answer
// order, each with origin StandardTab.
std::expected<std::vector<ComponentSummary>, RestError> read_standard_tabs(const Json& envelope) {
    const Json* records = result_records(envelope);
    if (records == nullptr || !records->is_array()) {
        return std::unexpected(
            kStandardTabText.invalid("result.records is missing or is not an array"));
    }
    std::vector<ComponentSummary> rows;
    for (std::size_t index = 0; index < records->size(); ++index) {
        const Json& record = (*records)[index];
        const std::string path = fmt::format("result.records[{}]", index);
        if (!record.is_object()) {
            return std::unexpected(kStandardTabText.invalid(path + " entry is not an object"));
        }
        // IsCustom is checked on every record before Name. A custom record is skipped without its
        // Name being looked at, so a null Name is accepted there.
        const Json* is_custom = find_member(record, "IsCustom");
        if (is_custom == nullptr || !is_custom->is_boolean()) {
            return std::unexpected(kStandardTabText.invalid(path + ".IsCustom must be a boolean"));
        }
        if (is_custom->get<bool>()) {
            continue;
        }
        const Json* name = find_member(record, "Name");
        if (!is_non_blank_string(name)) {
            return std::unexpected(kStandardTabText.invalid(path + ".Name must be non-blank text"));
        }
        const auto& text = name->get_ref<const std::string&>();
        // A well-formed but non-standard name is skipped, not reported: in the tests "standard-",
        // "standard-1Tab", "standard-Bad Name" and "custom-X" are left out.
        if (!is_standard_tab_name(text)) {
            continue;
        }
        rows.push_back(ComponentSummary{text, text, ComponentOrigin::StandardTab});
    }
    return rows;
}

std::expected<std::vector<ComponentSummary>, RestError>
list_metadata_components(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                         std::string_view type_name, std::string_view alias,
                         const CancelCheck& cancel) {
    check_invariant(!is_blank(alias), "Source alias must not be blank");
    check_invariant(!is_blank(type_name), "Metadata type must not be blank");
    auto rows = run_and_read<std::vector<ComponentSummary>>(
        gateway, metadata_arguments(type_name, alias), timeout, cancel, kMetadataListingText,
        [&](const Json& envelope) { return read_metadata_listing(envelope, type_name); });
    // A failed listing is returned as is, before any tab query runs.
    if (!rows) {
        return rows;
    }
    const auto type = metadata_type_from_api_type_name(type_name);
    // Only CustomTab runs the second command. A failing tab query fails the whole call and
    // discards the rows already read.
    if (type && type->id() == "CustomTab") {
        auto tabs = list_standard_tabs(gateway, timeout, alias, cancel);
        if (!tabs) {
            return std::unexpected(std::move(tabs.error()));
        }
        rows->insert(rows->end(), std::make_move_iterator(tabs->begin()),
                     std::make_move_iterator(tabs->end()));
    }
    // Stable sort by api_name in plain string order, run after the tabs are appended so that both
    // sources interleave. Uppercase sorts first, giving "Invoice__c", "Zeta__c",
    // "standard-Account". Equal names keep their order, listing rows before queried tabs, and
    // duplicates are not merged.
    std::ranges::stable_sort(*rows, {}, &ComponentSummary::api_name);
    return rows;
}

std::expected<std::vector<ComponentSummary>, RestError>
list_standard_tabs(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                   std::string_view alias, const CancelCheck& cancel) {
    // Runs kStandardTabQuery through `sf data query` against the alias.
    const std::vector<std::string> arguments{"data",         "query",
                                             "--query",      std::string(kStandardTabQuery),
                                             "--target-org", std::string(alias)};
    return run_and_read<std::vector<ComponentSummary>>(gateway, arguments, timeout, cancel,
                                                       kStandardTabText, read_standard_tabs);
}

std::string signed_in_profile_query(std::string_view username) {
    // The user name goes through soql_string_literal, so o'brien becomes 'o\'brien'. LIMIT 1 caps
    // the answer at one User row.
    return fmt::format("SELECT ProfileId FROM User WHERE Username = {} LIMIT 1",
                       soql_string_literal(username));
}

std::expected<std::optional<std::string>, RestError>
query_signed_in_profile(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                        std::string_view alias, std::string_view username,
                        const CancelCheck& cancel) {
    const std::vector<std::string> arguments{"data",         "query",
                                             "--query",      signed_in_profile_query(username),
                                             "--target-org", std::string(alias)};
    return run_and_read<std::optional<std::string>>(
        gateway, arguments, timeout, cancel, kRecordQueryText,
        [](const Json& envelope) -> std::expected<std::optional<std::string>, RestError> {
            const Json* records = result_records(envelope);
            if (records == nullptr || !records->is_array()) {
                return std::unexpected(
                    kRecordQueryText.invalid("result.records is missing or is not an array"));
            }
            // No record means no such user, which gives none rather than an error.
            if (records->empty()) {
                return std::nullopt;
            }
            // Only the first record is read. A missing or non-text ProfileId also gives none
            // rather than an error.
            const Json* profile_id = find_member(records->front(), "ProfileId");
            if (profile_id == nullptr || !profile_id->is_string()) {
                return std::nullopt;
            }
            return profile_id->get<std::string>();
        });
}

// Finds the profile full name of the user signed in under `alias`. The org list gives the user
// name, the User query gives the ProfileId, and the Profile listing is searched for that id. A
// failed command returns its error. A missing org or ProfileId gives none without running the
// later commands.
std::expected<std::optional<std::string>, RestError> list_profiles(const CliGateway& gateway,
                                                                   std::chrono::nanoseconds timeout,
                                                                   std::string_view alias,
                                                                   const CancelCheck& cancel) {
    auto orgs = list_orgs(gateway, kProfileQueryTimeout, cancel);
    if (!orgs) {
        return std::unexpected(std::move(orgs.error()));
    }
    // Takes the first org whose alias equals `alias` exactly.
    auto org = std::ranges::find(*orgs, alias, &OrgSummary::alias);
    if (org == orgs->end()) {
        return std::nullopt;
    }
    auto profile_id =
        query_signed_in_profile(gateway, kProfileQueryTimeout, alias, org->username, cancel);
    if (!profile_id) {
        return std::unexpected(std::move(profile_id.error()));
    }
    if (!*profile_id) {
        return std::nullopt;
    }
    // Ids are compared on their first 15 characters, so the 18-character "00e000000000001AAA"
    // matches a listed "00e000000000001"; a shorter id is compared whole. `wanted` views the
    // string held in profile_id, which stays alive until the lambda below has run.
    const std::string_view wanted = std::string_view(**profile_id).substr(0, 15);
    return run_and_read<std::optional<std::string>>(
        gateway, metadata_arguments("Profile", alias), timeout, cancel, kProfileListingText,
        [&](const Json& envelope) -> std::expected<std::optional<std::string>, RestError> {
            const Json* result = find_member(envelope, "result");
            if (result == nullptr || !result->is_array()) {
                return std::unexpected(kProfileListingText.invalid(
                    "result is missing or is not an array of metadata entries"));
            }
            for (const Json& entry : *result) {
                const Json* full_name = find_member(entry, "fullName");
                const Json* id = find_member(entry, "id");
                // An entry without non-blank text in both fullName and id is skipped, not treated
                // as an error.
                if (!is_non_blank_string(full_name) || !is_non_blank_string(id)) {
                    continue;
                }
                const auto& id_text = id->get_ref<const std::string&>();
                if (std::string_view(id_text).substr(0, 15) != wanted) {
                    continue;
                }
                const auto& name = full_name->get_ref<const std::string&>();
                // The first id match decides. A name holding '%' gives none, and no later entry is
                // tried.
                if (name.find('%') != std::string::npos) {
                    return std::nullopt;
                }
                return name;
            }
            return std::nullopt;
        });
}

} // namespace wrenfold
