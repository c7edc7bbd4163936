/*
 * Checks a two-org comparison request before anything is retrieved and picks its API version.
 * check_org_comparison_request makes the checks that need no outside data, take_unaskable_names
 * moves names the retrieve would refuse out of the selection in place, and resolve_comparison_orgs
 * checks both aliases against an org listing, then uses same_org_id and choose_api_version. Every
 * failure is a Validation error with a fixed text.
 */
#include "app/comparison/comparison_request.h"

#include <fmt/format.h>

#include "domain/api_version.h"
#include "domain/ascii_text.h"
#include "domain/unicode_text.h"
#include "metadata/retrieval/retrieve.h"

namespace wrenfold {
namespace {

// The one entry listed under the alias, byte for byte; none when it is missing or listed twice.
const OrgSummary* find_single_alias(const std::vector<OrgSummary>& orgs, std::string_view alias) {
    // A second match returns nullptr at once, so an alias listed twice is treated like a missing
    // one and reported as no longer available.
    const OrgSummary* found = nullptr;
    for (const OrgSummary& org : orgs) {
        if (org.alias != alias) {
            continue;
        }
        if (found != nullptr) {
            return nullptr;
        }
        found = &org;
    }
    return found;
}

} // namespace

AppResult<void> check_selected_names(const ComponentSelection& selection) {
    // Stops at the first blank name, so later blank names are never reported.
    for (const auto& [type, names] : selection) {
        for (const std::string& name : names) {
            if (trim_white_space(name).empty()) {
                return app_failure(ErrorKind::Validation,
                                   "Selected source object API names must not be blank.");
            }
        }
    }
    return {};
}

ComponentSelection take_unaskable_names(ComponentSelection& selection) {
    ComponentSelection taken;
    for (auto entry = selection.begin(); entry != selection.end();) {
        auto& [type, names] = *entry;
        for (auto name = names.begin(); name != names.end();) {
            if (retrieve_refuses_name(type, *name)) {
                // name++ moves on before extract unlinks the node, keeping the loop's position
                // valid; the node moves into taken without copying the string.
                taken[type].insert(names.extract(name++));
            } else {
                ++name;
            }
        }
        // Only a type that lost names here and is now empty is erased; a type that came in with no
        // names stays in the selection.
        if (names.empty() && taken.contains(type)) {
            entry = selection.erase(entry);
        } else {
            ++entry;
        }
    }
    return taken;
}

AppResult<void> check_org_comparison_request(std::string_view source_alias,
                                             std::string_view target_alias,
                                             const ComponentSelection& selection) {
    if (trim_white_space(source_alias).empty()) {
        return app_failure(ErrorKind::Validation, "Select a source org or git repository.");
    }
    if (trim_white_space(target_alias).empty()) {
        return app_failure(ErrorKind::Validation, "Select a target org or git repository.");
    }
    // A type with an empty name set does not count: a selection of only {Flow: {}} fails "Select
    // at least one component."
    bool any_name = false;
    for (const auto& [type, names] : selection) {
        any_name = any_name || !names.empty();
    }
    if (!any_name) {
        return app_failure(ErrorKind::Validation, "Select at least one component.");
    }
    if (auto checked = check_selected_names(selection); !checked) {
        return checked;
    }
    // Record kinds have no metadata descriptor to retrieve or compare them by: refuse them here
    // rather than let a later descriptor look-up break.
    for (const auto& [type, names] : selection) {
        if (type.tag() == MetadataType::Tag::DataRecord) {
            return app_failure(ErrorKind::Validation, kRecordKindsNotMetadataText);
        }
    }
    return {};
}

std::string choose_api_version(const std::optional<std::string>& source,
                               const std::optional<std::string>& target) {
    std::optional<ApiVersion> chosen;
    // The source is read first and only a strictly lower version replaces it, so a tie keeps the
    // source's. Example: source "66.0", target "65.0" gives "65.0"; source "abc" with no target
    // gives the default.
    for (const std::optional<std::string>* candidate : {&source, &target}) {
        if (!candidate->has_value()) {
            continue;
        }
        // Digits, optionally a point and digits; nothing else, no trimming.
        const std::optional<ApiVersion> version =
            parse_api_version(**candidate, ApiVersionSign::Refused);
        if (!version) {
            continue;
        }
        if (!chosen || *version < *chosen) {
            chosen = version;
        }
    }
    if (!chosen) {
        return std::string(kDefaultComparisonApiVersion);
    }
    // Rebuilt from the parsed parts, not copied from the input string.
    return fmt::format("{}.{}", chosen->major, chosen->minor);
}

bool same_org_id(std::string_view left, std::string_view right) {
    left = trim_white_space(left);
    right = trim_white_space(right);
    // Trimmed ids of different lengths can never match, so the byte loop below only runs on equal
    // sizes.
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Example: "00Dxx" and " 00DXX " are the same org.
        if (ascii_lower(left[i]) != ascii_lower(right[i])) {
            return false;
        }
    }
    return true;
}

AppResult<ResolvedOrgs> resolve_comparison_orgs(const std::vector<OrgSummary>& orgs,
                                                std::string_view source_alias,
                                                std::string_view target_alias) {
    const OrgSummary* source = find_single_alias(orgs, source_alias);
    if (source == nullptr) {
        return app_failure(ErrorKind::Validation,
                           "The selected source Salesforce alias is no longer available.");
    }
    const OrgSummary* target = find_single_alias(orgs, target_alias);
    if (target == nullptr) {
        return app_failure(ErrorKind::Validation,
                           "The selected target Salesforce alias is no longer available.");
    }
    // Both ids and both usernames must be present; an entry with only white space counts as blank.
    for (const std::string* identity :
         {&source->org_id, &target->org_id, &source->username, &target->username}) {
        if (trim_white_space(*identity).empty()) {
            return app_failure(ErrorKind::Validation,
                               "Could not resolve the selected Salesforce org identities.");
        }
    }
    // Compared by org id, so two different aliases of one org are refused.
    if (same_org_id(source->org_id, target->org_id)) {
        return app_failure(ErrorKind::Validation,
                           "Source and target must be different Salesforce orgs.");
    }
    std::string api_version =
        choose_api_version(source->instance_api_version, target->instance_api_version);
    // The summaries are copied out, so the result does not point into `orgs`.
    return ResolvedOrgs{*source, *target, std::move(api_version)};
}

} // namespace wrenfold
