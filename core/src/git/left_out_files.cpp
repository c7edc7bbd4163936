#include "git/left_out_files.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/relative_path.h"
#include "domain/repository_path_texts.h"
#include "domain/unicode_text.h"
#include "git/sfdx_project.h"
#include "git/source_root_placement.h"
#include "git/source_locations.h"
#include "metadata/permissions/permission_retrieval_settings.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold::git {
namespace detail {
namespace {

// Why the work folder's rule leaves out `path`: the ".forceignore" that governs it, else the
// CLI's default patterns.
std::string left_out_reason(const ForceIgnore& ignore, std::string_view path) {
    // A folder of the name governs as no file does: the defaults decide there.
    if (const ForceIgnoreFile* file = ignore.file_for(path); file != nullptr && !file->folder) {
        return fmt::format("the project's {} leaves it out",
                           replace_control_characters(decode_utf8_lossy(file->path)));
    }
    return "the Salesforce CLI's default .forceignore patterns leave it out";
}

// The note of a file left out of a bundle that is deployed without it.
std::string not_written_text(std::string_view path, std::string_view reason) {
    return fmt::format("{} not written: {}", replace_control_characters(decode_utf8_lossy(path)),
                       reason);
}

// The text that refuses to write `path`, which the work folder's rule leaves out.
std::string refused_write_text(const ForceIgnore& ignore, std::string_view path) {
    if (const ForceIgnoreFile* file = ignore.file_for(path); file != nullptr && !file->folder) {
        return left_out_write_text(path, *file);
    }
    return fmt::format("The Salesforce CLI's default .forceignore patterns leave out {}: the "
                       "Salesforce CLI never reads a file there, so the deployment did not write "
                       "it.",
                       replace_control_characters(decode_utf8_lossy(path)));
}

// Whether `path`, a planned file of `deployed`, is a file of a bundle other than a metadata file
// directly in the bundle's folder.
bool is_bundle_extra_file(const DeployDocument* deployed, std::string_view path) {
    if (deployed == nullptr || deployed->document->metadata_type.descriptor().source_layout.kind !=
                                   LayoutKind::BundleFolder) {
        return false;
    }
    const std::string_view folder = path_folder(path);
    return !(path.ends_with("-meta.xml") && name_of(folder) == deployed->document->name);
}

} // namespace

// A file the work folder's rule leaves out (its ".forceignore", else the CLI's defaults:
// `side_leaves_out`) is never written nor deleted: the Salesforce CLI would not read it, and the
// copy it reads would stay as it was while the deployment said it succeeded, or a file of the
// user's that no deployment ever read would go. A component new to the branch first moves below
// its source's source root where that helps (`move_to_source_roots`). A bundle goes without its
// other files so left out, and its row's outcome names each. The rows of any other file still
// left out fail with the text naming it, and none of their files is written; a stale bundle file
// so left out is kept. When nothing is left to write, the deployment is refused with that text.
GitResult<void> leave_out_ignored_files(const GitRunner& runner, const ForceIgnore& ignore,
                                        const PackageLayout& packages, const IndexMarks& marks,
                                        const std::vector<FileRows>& rows, WorkFolderPlan& plan) {
    if (plan.files.empty() && plan.deletions.empty()) {
        return {};
    }
    std::vector<std::string_view> paths;
    for (const PlannedFile& file : plan.files) {
        paths.push_back(file.path);
    }
    paths.insert(paths.end(), plan.deletions.begin(), plan.deletions.end());
    // The source-root places are asked in the same run as the plan's own paths.
    const std::vector<std::optional<std::string>> places =
        source_root_places(packages, marks, rows, plan);
    for (const std::optional<std::string>& place : places) {
        if (place) {
            paths.push_back(*place);
        }
    }
    const NeverCancelled never;
    auto left_out = side_leaves_out(ignore, packages.candidates, runner, never, paths);
    if (!left_out) {
        return std::unexpected(std::move(left_out.error()));
    }
    move_to_source_roots(rows, places, *left_out, plan);
    std::optional<std::string> refusal;
    std::set<std::size_t> failed; // into `plan.outcomes`
    std::vector<bool> dropped(plan.files.size(), false);
    // Of those, the files a bundle that is still written goes without.
    std::vector<bool> passed_over(plan.files.size(), false);
    // The notes of the rows whose bundles go without some of their files.
    std::map<std::size_t, std::vector<std::string>> unwritten;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (!(*left_out)[i]) {
            continue;
        }
        const FileRows carried = i < rows.size() ? rows[i] : FileRows{};
        // A bundle's file other than its metadata file: the CLI deploys the bundle without it,
        // so the bundle is written without it, and its outcome says so.
        if (is_bundle_extra_file(carried.deployed, plan.files[i].path)) {
            dropped[i] = true;
            passed_over[i] = true;
            for (std::size_t row = carried.first; row < carried.last; ++row) {
                unwritten[row].push_back(not_written_text(
                    plan.files[i].path, left_out_reason(ignore, plan.files[i].path)));
            }
            continue;
        }
        const std::string text = refused_write_text(ignore, plan.files[i].path);
        if (!refusal) {
            refusal = text;
        }
        dropped[i] = true;
        for (std::size_t row = carried.first; row < carried.last; ++row) {
            failed.insert(row);
            if (plan.outcomes[row].status == OutcomeStatus::Succeeded) {
                plan.outcomes[row].status = OutcomeStatus::Failed;
                plan.outcomes[row].message = text;
            }
        }
        if (carried.permission != nullptr) {
            plan.outcomes.push_back(ComponentOutcomeRow{
                carried.permission->api_name,
                metadata_type_from_api_type_name(container_kind_text(carried.permission->kind))
                    .value(),
                text, OutcomeOperation::Add, OutcomeStatus::Failed});
        }
    }
    for (auto& [row, notes] : unwritten) {
        ComponentOutcomeRow& outcome = plan.outcomes[row];
        if (outcome.status == OutcomeStatus::Succeeded && !failed.contains(row)) {
            outcome.message = fmt::format("{}", fmt::join(notes, "; "));
        }
    }
    std::set<std::string> kept; // deletions no longer made
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const FileRows carried = i < rows.size() ? rows[i] : FileRows{};
        for (std::size_t row = carried.first; row < carried.last && !dropped[i]; ++row) {
            dropped[i] = failed.contains(row);
        }
        if (dropped[i] && !plan.files[i].replaces.empty()) {
            kept.insert(plan.files[i].replaces);
        }
    }
    // A bundle that is not written keeps the files the deployment would have found stale; one
    // written without some of its files loses those the rule reads.
    std::set<std::string_view> unwritten_folders;
    std::set<std::string_view> replaced; // by a file still written
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (dropped[i] && !passed_over[i]) {
            unwritten_folders.insert(path_folder(plan.files[i].path));
        } else if (!plan.files[i].replaces.empty()) {
            replaced.insert(plan.files[i].replaces);
        }
    }
    for (std::size_t i = 0; i < plan.deletions.size(); ++i) {
        const std::string& path = plan.deletions[i];
        const bool in_unwritten =
            !replaced.contains(path) &&
            std::ranges::any_of(unwritten_folders, [&](std::string_view folder) {
                return !folder.empty() && is_below(path, folder);
            });
        if ((*left_out)[plan.files.size() + i] || in_unwritten) {
            kept.insert(path);
        }
    }
    std::vector<PlannedFile> written;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (!dropped[i]) {
            written.push_back(std::move(plan.files[i]));
        }
    }
    plan.files = std::move(written);
    std::erase_if(plan.deletions, [&](const std::string& path) { return kept.contains(path); });
    if (refusal && plan.files.empty() && plan.deletions.empty()) {
        return std::unexpected(GitError{GitErrorKind::CommandFailed, std::move(*refusal)});
    }
    return {};
}

namespace {

// The note of each component naming the files of its bundle (`placed`: the path where the
// deployment writes it, and the component) the branch's rule leaves out, as the deployment's
// outcome will: the CLI deploys the bundle without them.
GitResult<void>
note_unwritten_bundle_files(const RepositorySource& source, const ForceIgnore& ignore,
                            const PackageLayout& packages, const CancelCheck& cancel,
                            const std::vector<std::pair<std::string, std::size_t>>& placed,
                            std::vector<AdditionVerdict>& out) {
    if (placed.empty()) {
        return {};
    }
    std::vector<std::string_view> paths;
    paths.reserve(placed.size());
    for (const auto& [path, owner] : placed) {
        paths.push_back(path);
    }
    auto left_out = side_leaves_out(ignore, packages.candidates, *source.runner, cancel, paths);
    if (!left_out) {
        return std::unexpected(std::move(left_out.error()));
    }
    std::map<std::size_t, std::vector<std::string>> notes;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if ((*left_out)[i]) {
            notes[placed[i].second].push_back(
                not_written_text(paths[i], left_out_reason(ignore, paths[i])));
        }
    }
    for (auto& [c, texts] : notes) {
        out[c].unwritten = fmt::format("{}", fmt::join(texts, "; "));
    }
    return {};
}

} // namespace
} // namespace detail

GitResult<std::vector<AdditionVerdict>>
left_out_added_components(const RepositorySource& source, std::string_view default_directory,
                          std::span<const std::string> candidates, const ForceIgnore* given,
                          const SourceIndex* index,
                          std::span<const AddedComponentFiles> components) {
    using namespace detail;
    std::vector<AdditionVerdict> out(components.size());
    if (components.empty()) {
        return out;
    }
    PackageLayout packages{std::string(default_directory),
                           std::vector<std::string>(candidates.begin(), candidates.end())};
    if (packages.default_directory.empty()) {
        packages.default_directory = kDefaultPackageDirectory;
        packages.candidates = {packages.default_directory};
    }
    std::optional<ForceIgnore> read;
    if (given == nullptr) {
        auto found = ForceIgnore::read(source, packages.candidates);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        read = std::move(*found);
    }
    const ForceIgnore& ignore = given != nullptr ? *given : *read;
    const NeverCancelled never;
    const CancelCheck& cancel =
        source.cancel != nullptr ? *source.cancel : static_cast<const CancelCheck&>(never);
    // Each component's files where the writer plans them (the default source root), then at its
    // source root when each has a place there.
    const std::string root = join_main_default(packages.default_directory);
    std::vector<std::string> paths;
    struct Asked {
        std::size_t first = 0;
        std::size_t count = 0;
        std::size_t places = 0;
    };
    std::vector<Asked> asked;
    for (const AddedComponentFiles& component : components) {
        Asked one{paths.size(), 0, 0};
        // A member joins the branch's own file of the container, which the CLI reads.
        const bool kept_container =
            component.container_member && index != nullptr && !component.own_files.empty() &&
            !index->copies_of(component.own_files.front(), Spelling::Exact).empty();
        if (!kept_container) {
            for (const std::string& file : component.own_files) {
                paths.push_back(join_path(root, file));
            }
        }
        one.count = paths.size() - one.first;
        std::vector<std::string> places;
        for (std::size_t i = one.first; i < paths.size() && !component.container_member; ++i) {
            auto place = below_source_root(packages, component.source_root, paths[i]);
            if (!place) {
                places.clear();
                break;
            }
            places.push_back(std::move(*place));
        }
        one.places = places.size();
        asked.push_back(one);
        paths.insert(paths.end(), std::make_move_iterator(places.begin()),
                     std::make_move_iterator(places.end()));
    }
    std::vector<bool> left_out(paths.size(), false);
    if (!ignore.empty() && !paths.empty()) {
        const std::vector<std::string_view> viewed(paths.begin(), paths.end());
        auto answered = ignore.left_out(*source.runner, cancel, viewed);
        if (!answered) {
            return std::unexpected(std::move(answered.error()));
        }
        left_out = std::move(*answered);
    }
    const auto any_left_out = [&](std::size_t first, std::size_t count) {
        return std::any_of(left_out.begin() + static_cast<std::ptrdiff_t>(first),
                           left_out.begin() + static_cast<std::ptrdiff_t>(first + count),
                           [](bool out) { return out; });
    };
    // The components that would move: the writer keeps one where it was planned when the branch
    // tracks any of its files there (left out, so no listing of the side shows them).
    std::vector<std::size_t> moving;
    std::vector<std::string> planned_paths;
    for (std::size_t c = 0; c < components.size(); ++c) {
        const Asked& one = asked[c];
        const bool planned_left_out = any_left_out(one.first, one.count);
        if (planned_left_out &&
            moves_to_source_root(one.places > 0, true,
                                 any_left_out(one.first + one.count, one.places))) {
            moving.push_back(c);
            planned_paths.insert(
                planned_paths.end(), paths.begin() + static_cast<std::ptrdiff_t>(one.first),
                paths.begin() + static_cast<std::ptrdiff_t>(one.first + one.count));
        }
    }
    std::set<std::string, std::less<>> tracked;
    if (!planned_paths.empty()) {
        auto listed = list_tracked_entries(source, planned_paths);
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        for (ListedFile& file : *listed) {
            tracked.insert(std::move(file.path));
        }
    }
    // Where the deployment writes the other files of each bundle it writes: the files of a bundle
    // the branch keeps where they are, those of a new one beside its own files.
    std::vector<std::pair<std::string, std::size_t>> bundle_files;
    for (std::size_t c = 0; c < components.size(); ++c) {
        for (const std::string& path : components[c].kept_bundle_files) {
            bundle_files.emplace_back(path, c);
        }
        const Asked& one = asked[c];
        bool moved = false;
        if (any_left_out(one.first, one.count)) {
            bool kept_in_place = true;
            if (std::ranges::binary_search(moving, c)) {
                kept_in_place =
                    std::any_of(paths.begin() + static_cast<std::ptrdiff_t>(one.first),
                                paths.begin() + static_cast<std::ptrdiff_t>(one.first + one.count),
                                [&](const std::string& path) { return tracked.contains(path); });
            }
            if (kept_in_place) {
                std::size_t refused = one.first;
                while (!left_out[refused]) {
                    ++refused;
                }
                out[c].refusal =
                    left_out_review_text(paths[refused], *ignore.file_for(paths[refused]));
                continue;
            }
            moved = true;
        }
        for (const std::string& file : components[c].other_files) {
            std::string planned = join_path(root, file);
            if (!moved) {
                bundle_files.emplace_back(std::move(planned), c);
            } else if (auto place =
                           below_source_root(packages, components[c].source_root, planned)) {
                bundle_files.emplace_back(std::move(*place), c);
            }
        }
    }
    if (auto noted =
            note_unwritten_bundle_files(source, ignore, packages, cancel, bundle_files, out);
        !noted) {
        return std::unexpected(std::move(noted.error()));
    }
    return out;
}

} // namespace wrenfold::git
