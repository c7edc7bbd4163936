// What an org holds for the permission transfer, read through the Salesforce CLI: its permission
// containers (permission sets and profiles, with the full name each is retrieved under), its
// permission set names and its licence names. Strict on purpose: a partial or malformed answer
// fails the listing, so no plan is ever made from half a picture. Used by the permission transfer
// planning and the server's permission ports.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_gateway.h"
#include "metadata/permissions/permission_models.h"
#include "model/cancel_check.h"

namespace wrenfold {

// Why a catalogue listing failed. Every kind but Cancelled carries a message for the user.
struct PermissionCatalogError {
    enum class Kind : std::uint8_t {
        CommandFailed = 0, // a CLI command failed, or the org username is blank
        Invalid = 1,       // the answer or a record lacks the required shape
        Incomplete = 2,    // the answer is not complete or carries warnings
        Cancelled = 3,
    };

    Kind kind = Kind::CommandFailed;
    std::string message;

    static PermissionCatalogError cancelled_error() { return {Kind::Cancelled, {}}; }
    bool cancelled() const { return kind == Kind::Cancelled; }

    friend bool operator==(const PermissionCatalogError&, const PermissionCatalogError&) = default;
};

template <class T> using PermissionCatalogResult = std::expected<T, PermissionCatalogError>;

// What a query reads, in the words its failure messages use.
struct QueryLabel {
    std::string_view singular;
    std::string_view plural;
};
inline constexpr QueryLabel kPermissionContainerQueryLabel{"permission-container",
                                                           "permission containers"};
inline constexpr QueryLabel kLicenseQueryLabel{"license", "licenses"};

// One PermissionSet row (profile-owned ones included: they stand for their profile).
inline constexpr std::string_view kPermissionContainerSoql =
    "SELECT Id, Name, NamespacePrefix, IsOwnedByProfile, ProfileId, Label, Profile.Name, TYPEOF "
    "License WHEN PermissionSetLicense THEN DeveloperName WHEN UserLicense THEN Name END FROM "
    "PermissionSet WHERE Type != 'Group'";
inline constexpr std::string_view kPermissionSetLicenseSoql =
    "SELECT DeveloperName FROM PermissionSetLicense";
inline constexpr std::string_view kUserLicenseSoql = "SELECT Name FROM UserLicense";

// One validated row of the PermissionSet query.
struct PermissionSetRecord {
    std::string id;
    // Name; for a profile-owned permission set, its profile's name.
    std::string name;
    // The container the row stands for: the profile's id for a profile-owned row (absent when the
    // row names none), else the row's own id.
    std::optional<std::string> container_id;
    std::optional<std::string> label;
    std::optional<std::string> namespace_prefix;
    std::optional<std::string> license;
    bool owned_by_profile = false;

    friend bool operator==(const PermissionSetRecord&, const PermissionSetRecord&) = default;
};

// Every permission container of the org, each with the full name the org's metadata listing
// gives it (so a profile whose record name differs from its metadata name is still found), in
// display order: full name ignoring case, then exactly, then permission sets before profiles,
// then record id. An org without containers gives an empty list and runs no metadata listing.
// The alias must not be blank (callers check it first).
PermissionCatalogResult<std::vector<PermissionContainerEntry>>
list_permission_containers(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                           std::string_view alias, const CancelCheck& cancel);

// How the field-level security run lists the containers of an org; shared read-only, no state
// kept between calls.
class PermissionContainerCatalog {
public:
    virtual ~PermissionContainerCatalog() = default;
    virtual PermissionCatalogResult<std::vector<PermissionContainerEntry>>
    list_permission_containers(std::string_view alias, const CancelCheck& cancel) const = 0;
};

// The catalogue over the CLI: `list_permission_containers` with its gateway and time limit.
class CliPermissionContainerCatalog final : public PermissionContainerCatalog {
public:
    CliPermissionContainerCatalog(std::shared_ptr<const CliGateway> gateway,
                                  std::chrono::nanoseconds time_limit)
        : gateway_(std::move(gateway)), time_limit_(time_limit) {}

    PermissionCatalogResult<std::vector<PermissionContainerEntry>>
    list_permission_containers(std::string_view alias, const CancelCheck& cancel) const override {
        return wrenfold::list_permission_containers(*gateway_, time_limit_, alias, cancel);
    }

private:
    std::shared_ptr<const CliGateway> gateway_;
    std::chrono::nanoseconds time_limit_;
};

// The API names of the org's permission sets ("{prefix}__{name}" for namespaced ones), profile-
// owned ones left out, sorted by bytes, each once.
PermissionCatalogResult<std::vector<std::string>>
list_org_permission_sets(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                         std::string_view alias, const CancelCheck& cancel);

// The names of the org's permission set licences and user licences.
PermissionCatalogResult<std::set<std::string>>
list_org_license_names(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                       std::string_view alias, const CancelCheck& cancel);

// A CLI text as the catalogue's messages quote it: secrets hidden (also "key=value" pairs inside
// JSON string values), line breaks and tabs made single spaces, trimmed, at most 2000 characters.
std::string sanitize_catalog_error_text(std::string_view text);

// One query of the catalogue, tried a second time (after a cancellation check) when the CLI gave
// no usable JSON or a failed answer; a process that cannot run is not retried.
PermissionCatalogResult<CliOutput> run_soql_query(const CliGateway& gateway,
                                                  std::chrono::nanoseconds time_limit,
                                                  std::string_view alias, std::string_view soql,
                                                  QueryLabel label, const CancelCheck& cancel);

// The records of a complete query answer, in answer order (a single record object counts as a
// list of one). Points into `answer`.
PermissionCatalogResult<std::vector<const nlohmann::ordered_json*>>
parse_query_records(const nlohmann::ordered_json& answer, QueryLabel label);

PermissionCatalogResult<PermissionSetRecord>
parse_permission_set_record(const nlohmann::ordered_json& record);

// What the org's metadata listing of one container kind holds.
PermissionCatalogResult<PermissionContainerInventory>
parse_container_inventory(const nlohmann::ordered_json& answer, PermissionContainerKind kind);
PermissionCatalogResult<PermissionContainerInventory>
list_container_inventory(const CliGateway& gateway, std::chrono::nanoseconds time_limit,
                         std::string_view alias, PermissionContainerKind kind,
                         const CancelCheck& cancel);

} // namespace wrenfold
