/*
 * Plans which target profiles and permission sets take part in a field-level security transfer,
 * working only from the two sides' container listings. plan_field_permission_sync gets the source
 * containers (from preset documents or by listing) and lists the target. It validates and matches
 * both listings, then writes result rows for every container left out and retrieves the documents
 * of the rest. plan_permission_transfer runs the same validation and matching to build the
 * container screen's candidates, blocking invalid names and new permission sets whose licence is
 * refused. LicenceListing keeps the target's licence names so later checks reuse them, and
 * container_display_order gives the screen's sort order.
 */
#include "deployment/permission_transfer/fls_planning.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "abort.h"
#include "domain/unicode_text.h"
#include "metadata/permissions/permission_merger.h"

namespace wrenfold {
namespace {

// The single cancellation error of planning, with no second part; every step that sees a cancel
// returns this value.
AdapterError fls_plan_cancelled() {
    return AdapterError{AdapterError::Cancelled{}, std::nullopt};
}

// A cancelled licence lookup becomes the plain cancellation error rather than a message, so
// callers see one error kind whichever step noticed the cancel.
AdapterError fls_plan_license_failure(PermissionLicenseLookupFailure failure) {
    if (failure.cancelled) {
        return fls_plan_cancelled();
    }
    return fls_message_error(std::move(failure.message));
}

FlsResult<std::vector<PermissionContainerEntry>>
fls_plan_list_side(const FlsSynchronizationContext& context, std::string_view alias,
                   const CancelCheck& cancel) {
    // A run without a catalogue is a programming fault and aborts rather than returning an error.
    check_invariant(context.container_catalog != nullptr,
                    "a permission transfer run lists containers through a catalogue");
    auto listed = context.container_catalog->list_permission_containers(alias, cancel);
    if (!listed) {
        // The catalogue's error is wrapped into an AdapterError with an empty second part.
        return std::unexpected(AdapterError{std::move(listed.error()), std::nullopt});
    }
    return std::move(*listed);
}

// An empty ChosenContainers means no choice was made, so every entry counts as chosen; otherwise
// kind and API name must both match, so a PermissionSet choice named "Admin" does not choose the
// Profile "Admin".
bool fls_plan_is_chosen(const ChosenContainers& chosen, const PermissionContainerEntry& entry) {
    return !chosen || chosen->contains(ContainerChoice{entry.kind, entry.api_name});
}

} // namespace

std::string missing_license_text(std::string_view license) {
    return fmt::format("The target org does not have the license {}.", license);
}

std::string unlisted_licenses_text(std::string_view failure) {
    return fmt::format("The target org's licenses could not be listed: {}", failure);
}

// Once a listing has succeeded or failed, later calls return at once and reuse it. A cancelled
// listing leaves the state NotListed, so a later call asks the catalogue again.
FlsResult<void> LicenceListing::ensure_listed(const PermissionTargetCatalog& catalog,
                                              const CancelCheck& cancel) {
    if (state != State::NotListed) {
        return {};
    }
    auto listed = catalog.list_license_names(cancel);
    if (listed) {
        state = State::Listed;
        names = std::move(*listed);
        return {};
    }
    // Only cancellation is an error here; any other failure is kept as Failed with its message, so
    // each later refusal_of reports it instead of failing the whole plan.
    if (listed.error().cancelled) {
        return std::unexpected(fls_plan_cancelled());
    }
    state = State::Failed;
    failure = std::move(listed.error().message);
    return {};
}

// NotListed refuses nothing, so a licence is accepted when no listing was attempted. Listed
// refuses a name absent from the set (an exact set lookup), and Failed refuses every licence with
// the listing's failure text.
std::optional<std::string> LicenceListing::refusal_of(const std::string& license) const {
    switch (state) {
    case State::Listed:
        if (!names.contains(license)) {
            return missing_license_text(license);
        }
        break;
    case State::Failed:
        return unlisted_licenses_text(failure);
    case State::NotListed:
        break;
    }
    return std::nullopt;
}

PermissionContainerEntry split_container_names(PermissionContainerKind kind, std::string api_name) {
    PermissionContainerEntry entry;
    // The id joins the kind's debug text and the full name. For "ns__Sales__c" the search finds
    // the first "__", so the namespace prefix is "ns"; a name without "__" leaves the prefix
    // unset.
    entry.id = fmt::format("git:{}:{}", debug_text(kind), api_name);
    if (const std::size_t split = api_name.find("__"); split != std::string::npos) {
        entry.namespace_prefix = api_name.substr(0, split);
    }
    entry.label = api_name;
    // The name is moved only after it was used for the id, the prefix and the label.
    entry.api_name = std::move(api_name);
    entry.kind = kind;
    entry.retrievable = true;
    return entry;
}

std::vector<PermissionContainerEntry>
containers_from_preset_documents(const PermissionDocumentTexts& documents) {
    std::vector<PermissionContainerEntry> containers;
    // The result holds one entry per document, in the order the documents are iterated.
    containers.reserve(documents.size());
    for (const auto& [key, text] : documents) {
        containers.push_back(split_container_names(key.kind(), key.full_name()));
    }
    return containers;
}

FlsResult<void> check_container_listing(std::span<const PermissionContainerEntry> containers) {
    // The set holds views into `containers`, valid only during this call. Blank values abort; the
    // first repeated id returns the duplicate error. API names are not checked for repeats.
    std::unordered_set<std::string_view> ids;
    ids.reserve(containers.size());
    for (const PermissionContainerEntry& container : containers) {
        check_invariant(!is_blank(container.id), "FLS container Id must not be blank");
        check_invariant(!is_blank(container.api_name), "FLS container API name must not be blank");
        if (!ids.insert(container.id).second) {
            return std::unexpected(fls_message_error(std::string(kDuplicateContainerIdText)));
        }
    }
    return {};
}

// Each name is lower-cased once up front so the comparator does not call to_lower_full on every
// comparison. For "beta", "Alpha", "alpha" the lowered names tie for the last two, and the exact
// byte comparison puts "Alpha" first, giving [1, 2, 0].
std::vector<std::size_t> container_display_order(std::span<const ContainerOrderKey> keys) {
    std::vector<std::string> lowered;
    lowered.reserve(keys.size());
    for (const ContainerOrderKey& key : keys) {
        lowered.push_back(to_lower_full(key.name));
    }
    // Starts as the identity permutation; the sort reorders positions, never the keys themselves.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::ranges::stable_sort(order, [&](std::size_t left, std::size_t right) {
        if (const int c = lowered[left].compare(lowered[right]); c != 0) {
            return c < 0;
        }
        const ContainerOrderKey& a = keys[left];
        const ContainerOrderKey& b = keys[right];
        if (const int c = a.name.compare(b.name); c != 0) {
            return c < 0;
        }
        if (a.kind != b.kind) {
            return a.kind < b.kind;
        }
        return a.id < b.id;
    });
    return order;
}

FlsResult<FlsPlan> plan_field_permission_sync(const FlsSynchronizationContext& context,
                                              const PermissionSelection& selection,
                                              const ChosenContainers& chosen,
                                              const CancelCheck& cancel) {
    FlsPlan plan;
    // An empty selection returns a rows-only plan without asking either catalogue or checking for
    // a cancel.
    if (selection.empty()) {
        return plan;
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(fls_plan_cancelled());
    }
    std::vector<PermissionContainerEntry> source;
    // With preset documents the source side is built from them, and the source alias is not used
    // for listing.
    if (context.repository_containers) {
        source = containers_from_preset_documents(*context.repository_containers);
    } else {
        auto listed = fls_plan_list_side(context, context.source_alias, cancel);
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        source = std::move(*listed);
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(fls_plan_cancelled());
    }
    auto target = fls_plan_list_side(context, context.target_alias, cancel);
    if (!target) {
        return std::unexpected(std::move(target.error()));
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(fls_plan_cancelled());
    }
    // Both listings are validated before matching; a duplicate id on either side fails the whole
    // plan.
    for (const auto* side : {&source, &*target}) {
        if (auto checked = check_container_listing(*side); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    PermissionContainerMatches matches = match_permission_containers(source, *target);
    const std::vector<PermissionSubject> subjects = fls_run_subjects(selection);

    for (const SkippedPermissionContainer& skipped : matches.skipped) {
        if (cancel.is_cancelled()) {
            return std::unexpected(fls_plan_cancelled());
        }
        // An ambiguity the user did not choose is no failure of this run.
        const PermissionOutcomeStatus status = skipped.status == PermissionOutcomeStatus::Failed &&
                                                       !fls_plan_is_chosen(chosen, skipped.entry)
                                                   ? PermissionOutcomeStatus::Skipped
                                                   : skipped.status;
        // Each left-out container gets one no-access row per subject, so 3 skipped containers and
        // 4 subjects give 12 rows.
        for (const PermissionSubject& subject : subjects) {
            plan.rows.push_back(new_permission_result_row(skipped.entry, subject,
                                                          no_access_grant(subject.kind), status,
                                                          std::string(skipped.note)));
        }
    }

    // A name the retrieval refuses cannot take part: it is left out with its own rows, so that
    // the other containers go on (a failure when the user chose it, as for an ambiguity).
    const auto refuses_name = [&](const PermissionContainerEntry& entry) {
        if (is_valid_container_full_name(entry.api_name)) {
            return false;
        }
        // refuses_name is reached only for chosen entries, so a non-empty choice means the user
        // picked this container and its refusal counts as Failed.
        add_no_access_rows(plan.rows, entry, subjects,
                           chosen ? PermissionOutcomeStatus::Failed
                                  : PermissionOutcomeStatus::Skipped,
                           kInvalidContainerNameText);
        return true;
    };
    // New containers that were not chosen are gathered so their licences can be looked up in one
    // batch call.
    std::vector<PermissionContainerEntry> unchosen;
    for (MatchedPermissionContainer& pair : matches.matched) {
        // Unchosen matched containers already exist on the target, so they get the plain "not
        // selected" rows without any licence question.
        if (!fls_plan_is_chosen(chosen, pair.entry)) {
            add_skipped_rows(plan.rows, pair.entry, subjects, kNotSelectedForTransferText);
        } else if (!refuses_name(pair.entry)) {
            plan.matched.push_back(std::move(pair));
        }
    }
    for (PermissionContainerEntry& container : matches.to_create) {
        if (!fls_plan_is_chosen(chosen, container)) {
            unchosen.push_back(std::move(container));
        } else if (!refuses_name(container)) {
            plan.created.push_back(std::move(container));
        }
    }
    if (!unchosen.empty()) {
        // Why a new permission set was left out: its licence, when the target lacks it.
        const PermissionDocumentTexts* preset =
            context.repository_containers ? &*context.repository_containers : nullptr;
        // Only one licence source is passed: the preset documents when they exist, otherwise the
        // target catalogue, which may be null.
        auto licenses = collect_permission_licenses(
            unchosen, preset, preset != nullptr ? nullptr : context.target_catalog, cancel);
        if (!licenses) {
            return std::unexpected(fls_plan_license_failure(std::move(licenses.error())));
        }
        for (const PermissionContainerEntry& container : unchosen) {
            std::string message(kNotSelectedForTransferText);
            const auto license =
                licenses->find(PermissionComponentKey(container.kind, container.api_name));
            // The target's licences are listed only when some unchosen container has a licence and
            // a target catalogue exists, and the listing is kept in plan.licences. The row then
            // says the licence is missing, or the listing's failure, or keeps "not selected" when
            // the licence is present.
            if (license != licenses->end() && context.target_catalog != nullptr) {
                if (auto listed = plan.licences.ensure_listed(*context.target_catalog, cancel);
                    !listed) {
                    return std::unexpected(std::move(listed.error()));
                }
                if (auto refusal = plan.licences.refusal_of(license->second)) {
                    message = std::move(*refusal);
                }
            }
            add_skipped_rows(plan.rows, container, subjects, message);
        }
    }
    // With nothing taking part, the plan stays rows-only and nothing is retrieved.
    if (plan.matched.empty() && plan.created.empty()) {
        return plan;
    }

    // Matched containers need both sides' documents; created ones need only the source, since the
    // target does not have them yet.
    std::set<PermissionComponentKey> source_keys;
    std::set<PermissionComponentKey> target_keys;
    for (const MatchedPermissionContainer& pair : plan.matched) {
        source_keys.insert(pair.source_key);
        target_keys.insert(pair.target_key);
    }
    for (const PermissionContainerEntry& container : plan.created) {
        source_keys.emplace(container.kind, container.api_name);
    }
    if (context.repository_containers) {
        // With preset documents the source texts are already held, so only target keys are
        // retrieved.
        source_keys.clear(); // the documents are at hand
    }
    // The plan stops being rows-only as soon as any container takes part, even when nothing is
    // retrieved below.
    plan.rows_only = false;
    // This happens with preset documents when every container taking part is new, so there are no
    // target keys.
    if (source_keys.empty() && target_keys.empty()) {
        return plan;
    }
    // Reaching retrieval without settings is a programming fault and aborts.
    check_invariant(context.retrieval_settings != nullptr,
                    "a permission transfer run retrieves through its settings");
    auto retrieved = retrieve_permission_containers(
        *context.retrieval_settings, context.source_alias, context.target_alias, source_keys,
        target_keys, std::set<PermissionSubject>(subjects.begin(), subjects.end()), cancel);
    if (!retrieved) {
        return std::unexpected(AdapterError{std::move(retrieved.error()), std::nullopt});
    }
    plan.retrieval = std::move(*retrieved);
    return plan;
}

// Builds candidates only and writes no rows; apart from the catalogue calls, cancellation is
// checked once at the start.
FlsResult<std::vector<PermissionContainerCandidate>>
plan_permission_transfer(std::span<const PermissionContainerEntry> source,
                         std::span<const PermissionContainerEntry> target,
                         const PermissionTargetCatalog* target_catalog, const CancelCheck& cancel) {
    if (cancel.is_cancelled()) {
        return std::unexpected(fls_plan_cancelled());
    }
    for (const auto side : {source, target}) {
        if (auto checked = check_container_listing(side); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    const PermissionContainerMatches matches = match_permission_containers(source, target);
    // Licences come only from the target catalogue and only for containers that would be created;
    // a null catalogue is passed on as it is.
    auto licenses = collect_permission_licenses(matches.to_create, nullptr, target_catalog, cancel);
    if (!licenses) {
        return std::unexpected(fls_plan_license_failure(std::move(licenses.error())));
    }
    LicenceListing listing;
    // Without a catalogue, or with no licences to check, the listing stays NotListed, so
    // refusal_of refuses nothing and new permission sets stay selectable.
    if (target_catalog != nullptr && !licenses->empty()) {
        if (auto listed = listing.ensure_listed(*target_catalog, cancel); !listed) {
            return std::unexpected(std::move(listed.error()));
        }
    }

    std::vector<PermissionContainerCandidate> candidates;
    // A name the retrieval would refuse is never offered: the screen and the run agree.
    const auto candidate_of = [](const PermissionContainerEntry& entry, bool is_new) {
        PermissionContainerCandidate candidate;
        candidate.api_name = entry.api_name;
        candidate.label = entry.label;
        candidate.profile = entry.kind == PermissionContainerKind::Profile;
        candidate.is_new = is_new;
        candidate.selectable = is_valid_container_full_name(entry.api_name);
        if (!candidate.selectable) {
            candidate.block_reason = std::string(kInvalidContainerNameText);
        }
        return candidate;
    };
    for (const MatchedPermissionContainer& pair : matches.matched) {
        candidates.push_back(candidate_of(pair.entry, false));
    }
    for (const PermissionContainerEntry& container : matches.to_create) {
        PermissionContainerCandidate candidate = candidate_of(container, true);
        const auto license =
            licenses->find(PermissionComponentKey(container.kind, container.api_name));
        // The licence is checked only for names that are already valid, so the invalid-name reason
        // is never overwritten.
        if (candidate.selectable && license != licenses->end()) {
            candidate.block_reason = listing.refusal_of(license->second);
            candidate.selectable = !candidate.block_reason;
        }
        candidates.push_back(std::move(candidate));
    }
    // Of the skipped entries, only profiles carrying the "not created" note become candidates, and
    // they are always blocked; other skipped entries are not offered.
    for (const SkippedPermissionContainer& skipped : matches.skipped) {
        if (skipped.entry.kind == PermissionContainerKind::Profile &&
            skipped.note == kProfileNotCreatedNote) {
            PermissionContainerCandidate candidate = candidate_of(skipped.entry, true);
            candidate.selectable = false;
            candidate.block_reason = std::string(kProfilesNotCreatedReason);
            candidates.push_back(std::move(candidate));
        }
    }

    // The keys view the candidates' API names with an empty id, so ties fall to kind and then to
    // the stable original order.
    std::vector<ContainerOrderKey> keys;
    keys.reserve(candidates.size());
    for (const PermissionContainerCandidate& candidate : candidates) {
        keys.push_back(ContainerOrderKey{candidate.api_name,
                                         candidate.profile ? PermissionContainerKind::Profile
                                                           : PermissionContainerKind::PermissionSet,
                                         {}});
    }
    std::vector<PermissionContainerCandidate> sorted;
    sorted.reserve(candidates.size());
    // The order is computed in full before any candidate is moved, so the views in `keys` are
    // never read after their strings move.
    for (const std::size_t position : container_display_order(keys)) {
        sorted.push_back(std::move(candidates[position]));
    }
    return sorted;
}

} // namespace wrenfold
