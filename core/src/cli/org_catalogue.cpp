/*
 * Reads the org list answer into one sorted row per alias. read_org_catalogue first checks that
 * the result holds at least one known group and that each present group is an array. It then walks
 * the groups in kGroups order, reading entries with read_entry and merging repeats of an alias,
 * and finally sorts the rows. list_orgs runs the listing command, validates the envelope with the
 * org catalogue text and hands it to the reader. Each detail from read_entry is wrapped in that
 * text's invalid-response message.
 */
#include "cli/org_catalogue.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "domain/ascii_text.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// Ties a result member name to the kind given to each org listed under it.
struct OrgGroup {
    const char* key;
    OrgKind kind;
};

// The order matters: groups are read in this order, and a later Scratch or Sandbox listing of an
// alias overrides the kind set by an earlier group.
constexpr std::array<OrgGroup, 5> kGroups{{{"nonScratchOrgs", OrgKind::NonScratch},
                                           {"scratchOrgs", OrgKind::Scratch},
                                           {"sandboxes", OrgKind::Sandbox},
                                           {"devHubs", OrgKind::DevHub},
                                           {"other", OrgKind::Other}}};

// An entry without a usable alias is none, not a failure: the CLI lists such orgs.
std::expected<std::optional<OrgSummary>, std::string>
read_entry(const Json& entry, const std::string& path, OrgKind kind) {
    // A non-object entry fails, while an unusable alias only skips the entry. The alias is checked
    // before the required members, so a missing username on an alias-less entry is never reported.
    if (!entry.is_object()) {
        return std::unexpected(path + " entry is not an object");
    }
    OrgSummary org;
    const Json* alias = find_member(entry, "alias");
    if (alias == nullptr || alias->is_null()) {
        return std::nullopt;
    }
    // Text or null only: a number or object alias refuses the whole catalogue.
    if (!alias->is_string()) {
        return std::unexpected(member_detail(path, "alias", "value must be text or null"));
    }
    if (is_blank(alias->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    org.alias = alias->get<std::string>();

    auto username = read_required_text(entry, "username", path);
    if (!username) {
        return std::unexpected(std::move(username.error()));
    }
    org.username = std::move(*username);
    auto org_id = read_required_text(entry, "orgId", path);
    if (!org_id) {
        return std::unexpected(std::move(org_id.error()));
    }
    org.org_id = std::move(*org_id);

    auto instance_url = read_optional_text(entry, "instanceUrl", path);
    if (!instance_url) {
        return std::unexpected(std::move(instance_url.error()));
    }
    auto connected_status = read_optional_text(entry, "connectedStatus", path);
    if (!connected_status) {
        return std::unexpected(std::move(connected_status.error()));
    }
    auto api_version = read_optional_text(entry, "instanceApiVersion", path);
    if (!api_version) {
        return std::unexpected(std::move(api_version.error()));
    }
    org.instance_url = std::move(*instance_url);
    org.connected_status = std::move(*connected_status);
    // The API version is kept only when it is digits or digits.digits; any other text is dropped,
    // leaving the field unset.
    if (*api_version && is_api_version_text(**api_version)) {
        org.instance_api_version = std::move(*api_version);
    }
    org.kind = kind;
    return org;
}

// Kind and API version are left out, so the same org listed under two groups counts as one.
bool same_identity(const OrgSummary& a, const OrgSummary& b) {
    return a.username == b.username && a.org_id == b.org_id && a.instance_url == b.instance_url &&
           a.connected_status == b.connected_status;
}

} // namespace

// Accepts one or more ASCII digits, optionally followed by a dot and one or more digits. 60 and
// 60.0 pass, while 60., .5, v60, 60.0.1 and empty text fail.
bool is_api_version_text(std::string_view text) {
    std::size_t position = 0;
    auto digits = [&] {
        const std::size_t start = position;
        while (position < text.size() && is_ascii_digit(text[position])) {
            ++position;
        }
        return position > start;
    };
    if (!digits()) {
        return false;
    }
    if (position == text.size()) {
        return true;
    }
    if (text[position] != '.') {
        return false;
    }
    ++position;
    return digits() && position == text.size();
}

std::expected<std::vector<OrgSummary>, RestError> read_org_catalogue(const Json& envelope) {
    const Json* result = find_member(envelope, "result");
    if (result == nullptr || !result->is_object()) {
        return std::unexpected(kOrgCatalogueText.invalid(
            "result is missing or is not an object containing an org array"));
    }
    bool any_group = false;
    for (const auto& group : kGroups) {
        const Json* members = find_member(*result, group.key);
        if (members == nullptr) {
            continue;
        }
        // A present group that is not an array refuses the whole result even if other groups are
        // arrays. Absent groups are skipped, but at least one must be present.
        if (!members->is_array()) {
            any_group = false;
            break;
        }
        any_group = true;
    }
    if (!any_group) {
        return std::unexpected(
            kOrgCatalogueText.invalid("result does not contain the expected org array structure"));
    }

    std::vector<OrgSummary> orgs;
    for (const auto& group : kGroups) {
        const Json* members = find_member(*result, group.key);
        if (members == nullptr) {
            continue;
        }
        for (std::size_t index = 0; index < members->size(); ++index) {
            auto entry =
                read_entry((*members)[index], fmt::format("{}[{}]", group.key, index), group.kind);
            if (!entry) {
                return std::unexpected(kOrgCatalogueText.invalid(entry.error()));
            }
            if (!*entry) {
                continue;
            }
            OrgSummary& org = **entry;
            auto same_alias = std::find_if(orgs.begin(), orgs.end(), [&](const OrgSummary& row) {
                return row.alias == org.alias;
            });
            // The first entry for an alias keeps its position; later ones must describe the same
            // identity.
            if (same_alias == orgs.end()) {
                orgs.push_back(std::move(org));
                continue;
            }
            if (!same_identity(*same_alias, org)) {
                return std::unexpected(kOrgCatalogueText.invalid(
                    "result duplicate alias resolves to conflicting org identities"));
            }
            // Only Scratch and Sandbox override. An alias listed under nonScratchOrgs and
            // scratchOrgs ends as Scratch, while a later devHubs or other listing leaves the kind
            // unchanged.
            if (org.kind == OrgKind::Scratch || org.kind == OrgKind::Sandbox) {
                same_alias->kind = org.kind;
            }
        }
    }

    // Sorts by the fully lowercased alias, with ties broken by the exact alias. For example, beta,
    // Alpha, alpha become Alpha, alpha, beta, because uppercase A sorts before a.
    std::vector<std::pair<std::string, OrgSummary>> keyed;
    keyed.reserve(orgs.size());
    for (auto& org : orgs) {
        keyed.emplace_back(to_lower_full(org.alias), std::move(org));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return a.second.alias < b.second.alias;
    });
    orgs.clear();
    for (auto& entry : keyed) {
        orgs.push_back(std::move(entry.second));
    }
    return orgs;
}

std::expected<std::vector<OrgSummary>, RestError>
list_orgs(const CliGateway& gateway, std::chrono::nanoseconds timeout, const CancelCheck& cancel) {
    // connectedStatus is optional in read_entry, so entries listed without it still read.
    static const std::vector<std::string> kArguments{"org", "list", "--skip-connection-status"};
    auto output = gateway.run_sf_command(kArguments, std::nullopt, timeout, cancel);
    // A failure to run the command is wrapped as a CLI error before any envelope check.
    if (!output) {
        return std::unexpected(RestError::cli(std::move(output.error())));
    }
    auto envelope = parse_cli_envelope(*output, kOrgCatalogueText.context, kOrgCatalogueText.hint);
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()));
    }
    return read_org_catalogue(envelope->get());
}

} // namespace wrenfold
