/*
 * Reads an org's permission containers, its plain permission set names and its licence names
 * through the Salesforce CLI, with each command run by `run_catalog_command`. That function makes
 * one attempt and repeats it once when the failure was an unusable or failed answer.
 * `parse_query_records` accepts a query answer only when it is complete: done is true, totalSize
 * equals the row count, and no warnings are present. `list_permission_containers` first queries
 * the `PermissionSet` records, then lists the `PermissionSet` and `Profile` metadata inventories.
 * It joins each record to its inventory by id or by name and sorts the result for display. Every
 * error detail passes through `sanitize_catalog_error_text`, and cancellation is checked before
 * each command.
 */
#include "deployment/permission_transfer/fls_catalog.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "abort.h"
#include "cli/cli_envelope.h"
#include "domain/ascii_text.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

using Json = nlohmann::ordered_json;
using CatalogErrorKind = PermissionCatalogError::Kind;

// Most characters of a sanitised error detail that are kept.
constexpr std::size_t kDetailLimit = 2000;
// Inventory ids are keyed by this many leading characters, so an 18-character id and its
// 15-character form share a key.
constexpr std::size_t kInventoryIdLength = 15;

PermissionCatalogError catalog_failure(CatalogErrorKind kind, std::string message) {
    return {kind, std::move(message)};
}

// "{prefix} {detail}", or the prefix alone when there is no detail.
std::string with_detail(std::string_view prefix, std::string_view detail) {
    // A whitespace-only detail also drops the joining space, so with_detail("Query failed.", "  ")
    // gives "Query failed.".
    if (trim_white_space(detail).empty()) {
        return std::string(prefix);
    }
    return fmt::format("{} {}", prefix, detail);
}

// The comparison ignores ASCII case, so "ErrorCode" and "ERRORCODE" both count.
bool is_detail_member(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kNames = {"name", "problem", "message",
                                                               "errorCode", "statusCode"};
    return std::ranges::any_of(
        kNames, [&](std::string_view wanted) { return equals_ignoring_ascii_case(name, wanted); });
}

// The first string of a detail member, depth first in document order, that still says
// something once sanitised.
std::optional<std::string> detail_in(const Json& value) {
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            // A detail string that sanitises to empty does not end the search. The loop goes on to
            // the remaining members.
            if (member.is_string() && is_detail_member(name)) {
                std::string text =
                    sanitize_catalog_error_text(member.get_ref<const std::string&>());
                if (!text.empty()) {
                    return text;
                }
            }
            // Every member is searched, not only detail members, so an error nested under any key
            // is still found.
            if (auto inner = detail_in(member)) {
                return inner;
            }
        }
    } else if (value.is_array()) {
        for (const Json& element : value) {
            if (auto inner = detail_in(element)) {
                return inner;
            }
        }
    }
    return std::nullopt;
}

// Why a failed answer failed: its own error members, else standard error, else standard output.
std::string failure_detail(const CliOutput& output) {
    if (auto found = detail_in(output.envelope)) {
        return std::move(*found);
    }
    // Standard error is tried before standard output. Each stream is sanitised before the
    // emptiness check, so a stream holding only redacted or stripped text is skipped.
    for (const std::string* text : {&output.stderr_text, &output.stdout_text}) {
        std::string cleaned = sanitize_catalog_error_text(*text);
        if (!cleaned.empty()) {
            return cleaned;
        }
    }
    // With nothing useful anywhere, the caller's `with_detail` falls back to the bare sentence.
    return {};
}

// The three failure sentences of one command of the catalogue.
struct CommandTexts {
    std::string not_run;        // the process could not run
    std::string invalid_answer; // no JSON, or JSON that does not parse
    std::string failed;         // a failed answer
};

// `retryable` marks failures worth a second run: an answer without usable JSON, or a parsed answer
// that reports failure.
struct Attempt {
    PermissionCatalogResult<CliOutput> result;
    bool retryable = false;
};

Attempt attempt_command(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                        std::span<const std::string> arguments, const CommandTexts& texts,
                        const CancelCheck& cancel) {
    auto ran = gateway.run_sf_command(arguments, std::nullopt, time_limit, cancel);
    if (!ran) {
        const CliError& error = ran.error();
        switch (error.kind()) {
        // A cancelled run is never retried.
        case CliError::Kind::Cancelled:
            return {std::unexpected(PermissionCatalogError::cancelled_error()), false};
        // A process that could not run is not retried. "unknown error" keeps the message from
        // ending at the prefix alone.
        case CliError::Kind::ProcessFailed: {
            std::string detail = sanitize_catalog_error_text(error.text());
            if (detail.empty()) {
                detail = "unknown error";
            }
            return {std::unexpected(catalog_failure(CatalogErrorKind::CommandFailed,
                                                    fmt::format("{} {}", texts.not_run, detail))),
                    false};
        }
        // Both kinds are retryable, and their detail prefers standard error over standard output.
        case CliError::Kind::NoJson:
        case CliError::Kind::MalformedJson: {
            // A generic lambda lets the two payload types, which both carry `stderr_text` and
            // `stdout_text`, share this code.
            const auto streams = [&](const auto* value) {
                std::string detail = sanitize_catalog_error_text(value->stderr_text);
                return detail.empty() ? sanitize_catalog_error_text(value->stdout_text) : detail;
            };
            const std::string detail = error.kind() == CliError::Kind::NoJson
                                           ? streams(error.get<CliNoJson>())
                                           : streams(error.get<CliMalformedJson>());
            return {std::unexpected(catalog_failure(CatalogErrorKind::CommandFailed,
                                                    with_detail(texts.invalid_answer, detail))),
                    true};
        }
        }
        // Reached only if the CLI error kind gains a value not handled above.
        abort_invariant("unknown CLI error kind");
    }
    // A parsed answer still fails when its envelope status is not zero, the exit code is not zero,
    // or the run timed out. Each of these may be retried.
    if (!envelope_status_is_zero(ran->envelope) || ran->exit_code != 0 || ran->timed_out) {
        return {std::unexpected(catalog_failure(CatalogErrorKind::CommandFailed,
                                                with_detail(texts.failed, failure_detail(*ran)))),
                true};
    }
    return {std::move(*ran), false};
}

// One attempt, and a second one when the first may have met a passing fault.
PermissionCatalogResult<CliOutput> run_catalog_command(const CliGateway& gateway,
                                                       std::chrono::nanoseconds time_limit,
                                                       std::span<const std::string> arguments,
                                                       const CommandTexts& texts,
                                                       const CancelCheck& cancel) {
    Attempt first = attempt_command(gateway, time_limit, arguments, texts, cancel);
    // Success, cancellation and process failures all return at once.
    if (!first.retryable) {
        return std::move(first.result);
    }
    // Checking here keeps a cancel that arrived during the first attempt from starting a second
    // run.
    if (cancel.is_cancelled()) {
        return std::unexpected(PermissionCatalogError::cancelled_error());
    }
    // The second result is returned whatever it is. There is never a third attempt.
    return std::move(attempt_command(gateway, time_limit, arguments, texts, cancel).result);
}

// A string whose trimmed value is not empty gives that value.
std::optional<std::string> non_blank_text(const Json* value) {
    // A missing member and a non-string member are treated alike.
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    // Returns the trimmed value, so "  Admin " gives "Admin".
    const std::string_view trimmed = trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

const Json* member(const Json& object, std::string_view name) {
    // A non-object gives nullptr, so `member` can be chained on any JSON value without a type
    // check.
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// "0PS" and 12 or 15 more ASCII letters or digits.
bool is_permission_set_id(std::string_view id) {
    // For example, "0PS" followed by 12 alphanumerics (15 in all) passes, while a 16-character id
    // or one containing a dash fails.
    return (id.size() == 15 || id.size() == 18) && id.starts_with("0PS") &&
           std::ranges::all_of(id, is_ascii_alphanumeric);
}

// Case-insensitive. Group 1 keeps the key and its ":" or "=" separator. The value up to a comma,
// semicolon, whitespace, "}" or "]" is replaced, so "accessToken=xyz, a" becomes
// "accessToken=[REDACTED], a".
const RE2& token_assignment_pattern() {
    // A function-local static, so the pattern is compiled once.
    static const RE2 pattern(
        R"((?i)((?:accessToken|refreshToken|authorization|clientSecret|sfdxAuthUrl)\s*[:=]\s*)[^,;\s}\]]+)");
    return pattern;
}

std::string_view container_type_name(PermissionContainerKind kind) {
    // Every kind other than `Profile` maps to "PermissionSet".
    return kind == PermissionContainerKind::Profile ? "Profile" : "PermissionSet";
}

// The warnings of an empty metadata listing: the CLI says that nothing of the type exists, which
// is an answer, not a fault.
bool is_nothing_found_answer(const Json& warnings, const Json* result, std::string_view type) {
    // Only an empty result array can be a nothing-found answer.
    if (result == nullptr || !result->is_array() || !result->empty()) {
        return false;
    }
    // The expected prefix ends with a space, for example "No metadata found for type: Profile ".
    // Every warning must start with it.
    const std::string expected = fmt::format("No metadata found for type: {} ", type);
    return std::ranges::all_of(warnings, [&](const Json& warning) {
        return warning.is_string() && warning.get_ref<const std::string&>().starts_with(expected);
    });
}

void require_alias(std::string_view alias) {
    // Aborts rather than returning an error. The two later listing functions instead return
    // `CommandFailed` for a blank alias.
    check_invariant(!is_blank(alias), "Salesforce alias must not be blank");
}

std::vector<std::string> query_arguments(std::string_view soql, std::string_view alias) {
    return {"data", "query", "--query", std::string(soql), "--target-org", std::string(alias)};
}

// Every record of the permission set query, parsed; the first bad one fails them all.
PermissionCatalogResult<std::vector<PermissionSetRecord>>
query_permission_set_records(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                             std::string_view alias, const CancelCheck& cancel) {
    // Runs with at most one retry.
    auto answer = run_soql_query(gateway, time_limit, alias, kPermissionContainerSoql,
                                 kPermissionContainerQueryLabel, cancel);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    auto rows = parse_query_records(answer->envelope, kPermissionContainerQueryLabel);
    if (!rows) {
        return std::unexpected(std::move(rows.error()));
    }
    std::vector<PermissionSetRecord> records;
    records.reserve(rows->size());
    // The rows point into `answer->envelope`, which stays alive until every record has been parsed
    // into owned strings.
    for (const Json* row : *rows) {
        auto record = parse_permission_set_record(*row);
        if (!record) {
            return std::unexpected(std::move(record.error()));
        }
        records.push_back(std::move(*record));
    }
    return records;
}

PermissionContainerEntry container_entry_of(PermissionSetRecord&& record,
                                            const PermissionContainerInventory& inventory) {
    PermissionContainerEntry entry;
    const std::string* listed_name = nullptr;
    if (record.container_id) {
        // The id is cut to 15 characters to match the inventory keys.
        const auto found = inventory.names_by_id.find(
            std::string(first_characters(*record.container_id, kInventoryIdLength)));
        if (found != inventory.names_by_id.end()) {
            listed_name = &found->second;
        }
    }
    // A name found by id wins and marks the entry retrievable. Otherwise the record's own name is
    // used, and the entry is retrievable only if the inventory lists that name.
    if (listed_name != nullptr) {
        entry.api_name = *listed_name;
        entry.retrievable = true;
    } else {
        entry.api_name = std::move(record.name);
        entry.retrievable = inventory.names.contains(entry.api_name);
    }
    // A missing label falls back to the API name.
    entry.label = record.label ? std::move(*record.label) : entry.api_name;
    entry.id = std::move(record.id);
    entry.namespace_prefix = std::move(record.namespace_prefix);
    entry.license = std::move(record.license);
    entry.kind = record.owned_by_profile ? PermissionContainerKind::Profile
                                         : PermissionContainerKind::PermissionSet;
    return entry;
}

void sort_for_display(std::vector<PermissionContainerEntry>& entries) {
    // The lowered name is computed once per entry instead of on every comparison.
    struct Keyed {
        std::string lowered;
        PermissionContainerEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (PermissionContainerEntry& entry : entries) {
        std::string lowered = to_lower_full(entry.api_name);
        keyed.push_back({std::move(lowered), std::move(entry)});
    }
    // Ordered by full lowercase name, then exact name, then kind, then id. "Admin" and "admin"
    // share a key, and byte order then puts "Admin" first.
    std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
        if (a.lowered != b.lowered) {
            return a.lowered < b.lowered;
        }
        if (a.entry.api_name != b.entry.api_name) {
            return a.entry.api_name < b.entry.api_name;
        }
        // The wire words sort "PERMISSION_SET" before "PROFILE", as the kinds' values do.
        if (a.entry.kind != b.entry.kind) {
            return a.entry.kind < b.entry.kind;
        }
        return a.entry.id < b.entry.id;
    });
    // The moved-from elements of `entries` are overwritten in sorted order, and the size is
    // unchanged.
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        entries[i] = std::move(keyed[i].entry);
    }
}

} // namespace

std::string sanitize_catalog_error_text(std::string_view text) {
    // General CLI sanitising runs first, then token redaction, then the 2000-character cap, so the
    // cap cannot split a redaction marker off its key.
    std::string cleaned = sanitize_cli_error_text(text);
    RE2::GlobalReplace(&cleaned, token_assignment_pattern(), R"(\1[REDACTED])");
    return std::string(first_characters(cleaned, kDetailLimit));
}

PermissionCatalogResult<CliOutput> run_soql_query(const CliGateway& gateway,
                                                  std::chrono::nanoseconds time_limit,
                                                  std::string_view alias, std::string_view soql,
                                                  QueryLabel label, const CancelCheck& cancel) {
    // The three sentences for a query that cannot run, an unusable answer, and a failed answer, in
    // that order.
    const CommandTexts texts{
        fmt::format("Could not query Salesforce {}.", label.plural),
        fmt::format("Salesforce CLI returned an invalid {} query response.", label.singular),
        fmt::format("Salesforce {} query failed.", label.singular),
    };
    return run_catalog_command(gateway, time_limit, query_arguments(soql, alias), texts, cancel);
}

PermissionCatalogResult<std::vector<const Json*>> parse_query_records(const Json& answer,
                                                                      QueryLabel label) {
    // Shape checks come first and fail as `Invalid`. Completeness checks later fail as
    // `Incomplete`.
    const Json* result = member(answer, "result");
    if (result == nullptr || !result->is_object()) {
        return std::unexpected(catalog_failure(CatalogErrorKind::Invalid,
                                               "Salesforce query response has no result object"));
    }
    const Json* records = member(*result, "records");
    if (records == nullptr) {
        return std::unexpected(catalog_failure(CatalogErrorKind::Invalid,
                                               "Salesforce query response has no result.records"));
    }
    std::vector<const Json*> rows;
    // An array must hold only objects. A single object record is accepted as one row.
    if (records->is_array()) {
        rows.reserve(records->size());
        for (const Json& record : *records) {
            if (!record.is_object()) {
                return std::unexpected(catalog_failure(
                    CatalogErrorKind::Invalid, "Salesforce query returned a non-object record"));
            }
            rows.push_back(&record);
        }
    } else if (records->is_object()) {
        rows.push_back(records);
    } else {
        return std::unexpected(catalog_failure(CatalogErrorKind::Invalid,
                                               "Salesforce query returned invalid result.records"));
    }
    // `done` must be a boolean even when every row is present.
    const Json* done = member(*result, "done");
    if (done == nullptr || !done->is_boolean()) {
        return std::unexpected(catalog_failure(
            CatalogErrorKind::Incomplete, "Salesforce query response has no valid result.done"));
    }
    const Json* total = member(*result, "totalSize");
    // Signed counts pass only when they are 0 or more. Floating-point counts and strings fail.
    const bool total_valid =
        total != nullptr && (total->is_number_unsigned() ||
                             (total->is_number_integer() && total->get<std::int64_t>() >= 0));
    if (!total_valid) {
        return std::unexpected(
            catalog_failure(CatalogErrorKind::Incomplete,
                            "Salesforce query response has no valid result.totalSize"));
    }
    const Json* outer_warnings = member(answer, "warnings");
    const Json* inner_warnings = member(*result, "warnings");
    // Warnings may be absent at either level, but where present they must be arrays.
    for (const Json* warnings : {outer_warnings, inner_warnings}) {
        if (warnings != nullptr && !warnings->is_array()) {
            return std::unexpected(catalog_failure(
                CatalogErrorKind::Incomplete, "Salesforce query response has malformed warnings"));
        }
    }
    const bool has_warnings = (outer_warnings != nullptr && !outer_warnings->empty()) ||
                              (inner_warnings != nullptr && !inner_warnings->empty());
    // For example, totalSize 2000 with 200 rows fails as `Incomplete`. So does done being false,
    // or any warning at either level.
    const bool count_matches =
        total->is_number_unsigned()
            ? total->get<std::uint64_t>() == rows.size()
            : static_cast<std::uint64_t>(total->get<std::int64_t>()) == rows.size();
    if (!done->get<bool>() || !count_matches || has_warnings) {
        return std::unexpected(catalog_failure(
            CatalogErrorKind::Incomplete,
            fmt::format("Salesforce {} query result is incomplete or truncated", label.singular)));
    }
    // The pointers refer into `answer`, which must outlive them.
    return rows;
}

PermissionCatalogResult<PermissionSetRecord> parse_permission_set_record(const Json& record) {
    const auto invalid = [](std::string text) {
        return std::unexpected(catalog_failure(CatalogErrorKind::Invalid, std::move(text)));
    };
    PermissionSetRecord parsed;
    auto id = non_blank_text(member(record, "Id"));
    // The Id must be a trimmed 15- or 18-character "0PS" id.
    if (!id || !is_permission_set_id(*id)) {
        return invalid("PermissionSet record has no valid Id");
    }
    parsed.id = std::move(*id);

    const Json* owned = member(record, "IsOwnedByProfile");
    if (owned == nullptr || !owned->is_boolean()) {
        return invalid("Salesforce record has no valid IsOwnedByProfile boolean");
    }
    parsed.owned_by_profile = owned->get<bool>();
    // For a profile-owned set, name and label both come from Profile.Name. The container id is
    // ProfileId, which may be absent and then leaves the entry to be matched by name.
    if (parsed.owned_by_profile) {
        const Json* profile = member(record, "Profile");
        if (profile == nullptr || !profile->is_object()) {
            return invalid("Profile-owned PermissionSet record has no Profile relationship");
        }
        auto profile_name = non_blank_text(member(*profile, "Name"));
        if (!profile_name) {
            return invalid("Profile-owned PermissionSet record has no Profile.Name");
        }
        parsed.name = *profile_name;
        parsed.label = std::move(*profile_name);
        parsed.container_id = non_blank_text(member(record, "ProfileId"));
    } else {
        auto name = non_blank_text(member(record, "Name"));
        if (!name) {
            return invalid("PermissionSet record has no Name");
        }
        parsed.name = std::move(*name);
        parsed.label = non_blank_text(member(record, "Label"));
        parsed.container_id = parsed.id;
    }

    // NamespacePrefix must be present. A null value or a blank string means no prefix, and any
    // other non-string is rejected.
    const Json* prefix = member(record, "NamespacePrefix");
    if (prefix == nullptr) {
        return invalid("Salesforce record has no NamespacePrefix field");
    }
    if (!prefix->is_null()) {
        if (!prefix->is_string()) {
            return invalid("Salesforce record has invalid NamespacePrefix text");
        }
        parsed.namespace_prefix = non_blank_text(prefix);
    }

    // The licence is optional. DeveloperName is preferred, and Name is used only when
    // DeveloperName is missing or blank.
    if (const Json* license = member(record, "License"); license && license->is_object()) {
        parsed.license = non_blank_text(member(*license, "DeveloperName"));
        if (!parsed.license) {
            parsed.license = non_blank_text(member(*license, "Name"));
        }
    }
    return parsed;
}

PermissionCatalogResult<PermissionContainerInventory>
parse_container_inventory(const Json& answer, PermissionContainerKind kind) {
    const std::string_view type = container_type_name(kind);
    const Json* result = member(answer, "result");
    const Json* warnings = member(answer, "warnings");
    // The warnings member is required even when the listing is clean.
    if (warnings == nullptr) {
        return std::unexpected(catalog_failure(
            CatalogErrorKind::Incomplete,
            fmt::format("Salesforce {} metadata inventory has no warnings array", type)));
    }
    if (!warnings->is_array()) {
        return std::unexpected(catalog_failure(CatalogErrorKind::Incomplete,
                                               "Salesforce query response has malformed warnings"));
    }
    // Warnings are tolerated only when they are exactly the nothing-found answer for this type. In
    // that case the empty result array passes the next check.
    if (!warnings->empty() && !is_nothing_found_answer(*warnings, result, type)) {
        return std::unexpected(catalog_failure(
            CatalogErrorKind::Incomplete,
            fmt::format("Salesforce {} metadata inventory contains warnings", type)));
    }
    if (result == nullptr || !result->is_array()) {
        return std::unexpected(catalog_failure(
            CatalogErrorKind::Invalid,
            fmt::format("Salesforce {} metadata inventory has no result array", type)));
    }
    PermissionContainerInventory inventory = new_container_inventory();
    for (const Json& element : *result) {
        if (!element.is_object()) {
            return std::unexpected(catalog_failure(
                CatalogErrorKind::Invalid,
                fmt::format("Salesforce {} inventory returned a non-object", type)));
        }
        // Each element must name exactly the requested type, with case counting.
        const auto listed_type = non_blank_text(member(element, "type"));
        if (!listed_type) {
            return std::unexpected(
                catalog_failure(CatalogErrorKind::Invalid,
                                fmt::format("{} inventory record has no valid type", type)));
        }
        if (*listed_type != type) {
            return std::unexpected(catalog_failure(
                CatalogErrorKind::Invalid,
                fmt::format("Salesforce {} inventory returned a different metadata type", type)));
        }
        auto full_name = non_blank_text(member(element, "fullName"));
        if (!full_name) {
            return std::unexpected(
                catalog_failure(CatalogErrorKind::Invalid,
                                fmt::format("{} inventory record has no valid fullName", type)));
        }
        // The id is optional. A later element with the same 15-character key replaces the earlier
        // name.
        if (const auto id = non_blank_text(member(element, "id"))) {
            inventory.names_by_id.insert_or_assign(
                std::string(first_characters(*id, kInventoryIdLength)), *full_name);
        }
        inventory.names.insert(std::move(*full_name));
    }
    return inventory;
}

PermissionCatalogResult<PermissionContainerInventory>
list_container_inventory(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                         std::string_view alias, PermissionContainerKind kind,
                         const CancelCheck& cancel) {
    const std::string_view type = container_type_name(kind);
    const CommandTexts texts{
        fmt::format("Could not list retrievable {} metadata.", type),
        fmt::format("Salesforce CLI returned an invalid {} metadata inventory.", type),
        fmt::format("Salesforce {} metadata inventory failed.", type),
    };
    const std::vector<std::string> arguments = {"org",
                                                "list",
                                                "metadata",
                                                "--metadata-type",
                                                std::string(type),
                                                "--target-org",
                                                std::string(alias)};
    auto answer = run_catalog_command(gateway, time_limit, arguments, texts, cancel);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    return parse_container_inventory(answer->envelope, kind);
}

PermissionCatalogResult<std::vector<PermissionContainerEntry>>
list_permission_containers(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                           std::string_view alias, const CancelCheck& cancel) {
    // Aborts on a blank alias.
    require_alias(alias);
    if (cancel.is_cancelled()) {
        return std::unexpected(PermissionCatalogError::cancelled_error());
    }
    auto records = query_permission_set_records(gateway, time_limit, alias, cancel);
    if (!records) {
        return std::unexpected(std::move(records.error()));
    }
    // With no records, neither inventory is listed.
    if (records->empty()) {
        return std::vector<PermissionContainerEntry>{};
    }
    // Indexed by the kind's numeric value, so the two kinds must convert to 0 and 1.
    std::array<PermissionContainerInventory, 2> inventories;
    for (const PermissionContainerKind kind :
         {PermissionContainerKind::PermissionSet, PermissionContainerKind::Profile}) {
        // Cancellation is checked before each of the two listings.
        if (cancel.is_cancelled()) {
            return std::unexpected(PermissionCatalogError::cancelled_error());
        }
        auto listed = list_container_inventory(gateway, time_limit, alias, kind, cancel);
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        inventories[static_cast<std::size_t>(kind)] = std::move(*listed);
    }
    std::vector<PermissionContainerEntry> containers;
    containers.reserve(records->size());
    for (PermissionSetRecord& record : *records) {
        // Each record is joined against the inventory of its own kind.
        const PermissionContainerKind kind = record.owned_by_profile
                                                 ? PermissionContainerKind::Profile
                                                 : PermissionContainerKind::PermissionSet;
        containers.push_back(
            container_entry_of(std::move(record), inventories[static_cast<std::size_t>(kind)]));
    }
    sort_for_display(containers);
    return containers;
}

PermissionCatalogResult<std::vector<std::string>>
list_org_permission_sets(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                         std::string_view alias, const CancelCheck& cancel) {
    // A blank alias returns `CommandFailed` here rather than aborting.
    if (is_blank(alias)) {
        return std::unexpected(catalog_failure(
            CatalogErrorKind::CommandFailed,
            "The target org username is empty, so its Permission Sets cannot be listed."));
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(PermissionCatalogError::cancelled_error());
    }
    auto records = query_permission_set_records(gateway, time_limit, alias, cancel);
    if (!records) {
        return std::unexpected(std::move(records.error()));
    }
    std::vector<std::string> names;
    for (PermissionSetRecord& record : *records) {
        // Profile-owned records are skipped, so only plain permission sets are listed.
        if (record.owned_by_profile) {
            continue;
        }
        // A namespaced set reads prefix, two underscores, then name, so prefix "acme" and "Sales"
        // give "acme__Sales".
        names.push_back(record.namespace_prefix
                            ? fmt::format("{}__{}", *record.namespace_prefix, record.name)
                            : std::move(record.name));
    }
    // Sorting followed by `unique` and `erase` leaves each name once, in byte order.
    std::ranges::sort(names);
    const auto repeated = std::ranges::unique(names);
    names.erase(repeated.begin(), repeated.end());
    return names;
}

PermissionCatalogResult<std::set<std::string>>
list_org_license_names(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                       std::string_view alias, const CancelCheck& cancel) {
    if (is_blank(alias)) {
        return std::unexpected(
            catalog_failure(CatalogErrorKind::CommandFailed,
                            "The target org username is empty, so its licenses cannot be listed."));
    }
    struct LicenseQuery {
        std::string_view soql;
        std::string_view name_field;
        // An org may have no permission set licence at all; every org has user licences, so an
        // empty answer there means the listing cannot be trusted.
        bool may_be_empty;
    };
    // Permission set licences are queried first, then user licences. Both add to one set, so a
    // name found by both queries appears once.
    static constexpr std::array<LicenseQuery, 2> kQueries = {{
        {kPermissionSetLicenseSoql, "DeveloperName", true},
        {kUserLicenseSoql, "Name", false},
    }};
    std::set<std::string> names;
    for (const LicenseQuery& query : kQueries) {
        if (cancel.is_cancelled()) {
            return std::unexpected(PermissionCatalogError::cancelled_error());
        }
        auto answer =
            run_soql_query(gateway, time_limit, alias, query.soql, kLicenseQueryLabel, cancel);
        if (!answer) {
            return std::unexpected(std::move(answer.error()));
        }
        auto rows = parse_query_records(answer->envelope, kLicenseQueryLabel);
        if (!rows) {
            return std::unexpected(std::move(rows.error()));
        }
        // An empty permission set licence answer is accepted, but an empty user licence answer
        // fails as `Invalid`.
        if (rows->empty() && !query.may_be_empty) {
            return std::unexpected(catalog_failure(CatalogErrorKind::Invalid,
                                                   "Salesforce license query returned no records"));
        }
        for (const Json* row : *rows) {
            // Each query reads its own name field, and one blank name fails the whole listing.
            auto name = non_blank_text(member(*row, query.name_field));
            if (!name) {
                return std::unexpected(
                    catalog_failure(CatalogErrorKind::Invalid, "License record has no valid name"));
            }
            names.insert(std::move(*name));
        }
    }
    return names;
}

} // namespace wrenfold
