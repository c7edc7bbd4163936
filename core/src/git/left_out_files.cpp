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
#include "git/source_locations.h"
#include "git/source_root_placement.h"
#include "metadata/permissions/permission_retrieval_settings.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold::git {
namespace detail {
namespace {

// Why the work folder's rule leaves out `path`: the ".forceignore" that governs it, else the
// CLI's default patterns.
std::string left_out_reason(const ForceIgnore& ignore, std::string_view path) {
    // What stands unread at the name governs as no file does: the defaults decide there.
    if (const ForceIgnoreFile* file = ignore.file_for(path); file != nullptr && !file->unread) {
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

// The text that refuses to write `path`, which the work folder's rule leaves out: the
// deployment's, or the review's before anything is written.
std::string refused_write_text(const ForceIgnore& ignore, std::string_view path, bool at_review) {
    if (const ForceIgnoreFile* file = ignore.file_for(path); file != nullptr && !file->unread) {
        return at_review ? left_out_review_text(path, *file) : left_out_write_text(path, *file);
    }
    return fmt::format("The Salesforce CLI's default .forceignore patterns leave out {}: the "
                       "Salesforce CLI never reads a file there, so {}.",
                       replace_control_characters(decode_utf8_lossy(path)),
                       at_review ? "a deployment into the branch would not write it"
                                 : "the deployment did not write it");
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
// its source's source root where that helps (`moving_files`). A bundle goes without its
// other files so left out, and its row's outcome names each. The rows of any other file still
// left out fail with the text naming it, and none of their files is written; a stale bundle file
// so left out is kept. When nothing is left to write, the deployment is refused with that text.
GitResult<void> leave_out_ignored_files(const ForceIgnore& ignore, const PackageLayout& packages,
                                        const IndexMarks& marks, const std::vector<FileRows>& rows,
                                        WorkFolderPlan& plan) {
    if (plan.files.empty() && plan.deletions.empty()) {
        return {};
    }
    std::vector<std::string_view> paths;
    for (const PlannedFile& file : plan.files) {
        paths.push_back(file.path);
    }
    paths.insert(paths.end(), plan.deletions.begin(), plan.deletions.end());
    // The source-root places are asked in the same run as the plan's own paths.
    const std::vector<PlacedFile> placed = placed_files(marks, rows, plan);
    const std::vector<std::optional<std::string>> places = source_root_places(packages, placed);
    for (const std::optional<std::string>& place : places) {
        if (place) {
            paths.push_back(*place);
        }
    }
    const NeverCancelled never;
    auto left_out = side_leaves_out(ignore, packages.candidates, never, paths);
    if (!left_out) {
        return std::unexpected(std::move(left_out.error()));
    }
    const std::vector<bool> moving =
        moving_files(placed, places, *left_out, plan.files.size() + plan.deletions.size());
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (moving[i]) {
            plan.files[i].path = *places[i];
            (*left_out)[i] = false;
        }
    }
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
        const std::string text = refused_write_text(ignore, plan.files[i].path, false);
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

// The files the review places, where the writer plans them, and what each is to its component.
struct ReviewedFiles {
    std::vector<std::string> paths;
    std::vector<PlacedFile> placed;  // views `paths`
    std::vector<std::size_t> owners; // into the components
    // A bundle's file other than its metadata file: left out, it is only not written.
    std::vector<bool> bundle_extra;
};

// Each component's files where the writer plans them: all of a new one's at the default source
// root, a member's in its container's file there (none where the branch keeps that file: the
// member joins the branch's own copy, which the CLI reads), and a kept bundle's other files where
// the branch keeps them.
ReviewedFiles planned_files(const PackageLayout& packages, const SourceIndex* index,
                            std::span<const AddedComponentFiles> components) {
    const std::string root = join_main_default(packages.default_directory);
    ReviewedFiles files;
    const auto add = [&](std::string path, std::size_t owner, bool extra) {
        files.paths.push_back(std::move(path));
        files.owners.push_back(owner);
        files.bundle_extra.push_back(extra);
    };
    for (std::size_t c = 0; c < components.size(); ++c) {
        const AddedComponentFiles& component = components[c];
        for (const std::string& path : component.kept_bundle_files) {
            add(path, c, true);
        }
        const bool kept_container =
            component.container_member && index != nullptr && !component.own_files.empty() &&
            !index->copies_of(component.own_files.front(), Spelling::Exact).empty();
        if (kept_container) {
            continue;
        }
        // In the writer's order, which the first file it refuses is named by: a code file before
        // its metadata file.
        for (const bool metadata : {false, true}) {
            for (const std::string& file : component.own_files) {
                if (file.ends_with(kMetadataFileEnding) == metadata) {
                    add(join_path(root, file), c, false);
                }
            }
        }
        for (const std::string& file : component.other_files) {
            add(join_path(root, file), c, true);
        }
    }
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
        const AddedComponentFiles& component = components[files.owners[i]];
        // A container's file holds other members too: it never moves.
        const bool own = !component.container_member;
        files.placed.push_back(PlacedFile{files.paths[i], own ? files.owners[i] : kNoComponent,
                                          component.source_root,
                                          !component.kept_bundle_files.empty()});
    }
    return files;
}

// Places the files as the writer does and answers whether the branch's rule leaves each out where
// it goes. The writer keeps a component that would move where it was planned when the branch
// tracks any of its files there: left out, no listing of the side shows them, so they are listed
// here, only when a component would move.
GitResult<std::vector<bool>> place_as_the_writer(const RepositorySource& source,
                                                 const ForceIgnore& ignore,
                                                 const PackageLayout& packages,
                                                 ReviewedFiles& files) {
    const std::vector<std::optional<std::string>> places =
        source_root_places(packages, files.placed);
    std::vector<std::string_view> asked(files.paths.begin(), files.paths.end());
    for (const std::optional<std::string>& place : places) {
        if (place) {
            asked.push_back(*place);
        }
    }
    const NeverCancelled never;
    const CancelCheck& cancel =
        source.cancel != nullptr ? *source.cancel : static_cast<const CancelCheck&>(never);
    auto left_out = side_leaves_out(ignore, packages.candidates, cancel, asked);
    if (!left_out) {
        return std::unexpected(std::move(left_out.error()));
    }
    std::vector<bool> moving = moving_files(files.placed, places, *left_out, files.paths.size());
    std::vector<std::string> planned;
    for (std::size_t i = 0; i < moving.size(); ++i) {
        if (moving[i]) {
            planned.push_back(files.paths[i]);
        }
    }
    if (!planned.empty()) {
        auto listed = list_tracked_entries(source, planned);
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        std::set<std::string_view> tracked_paths;
        for (const ListedFile& file : *listed) {
            tracked_paths.insert(file.path);
        }
        std::set<std::size_t> tracked;
        for (std::size_t i = 0; i < moving.size(); ++i) {
            if (moving[i] && tracked_paths.contains(files.paths[i])) {
                tracked.insert(files.placed[i].component);
            }
        }
        for (std::size_t i = 0; i < moving.size(); ++i) {
            moving[i] = moving[i] && !tracked.contains(files.placed[i].component);
        }
    }
    left_out->resize(files.paths.size());
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
        if (moving[i]) {
            files.paths[i] = *places[i];
            (*left_out)[i] = false;
        }
    }
    return left_out;
}

} // namespace
} // namespace detail

GitResult<std::vector<AdditionVerdict>>
left_out_added_components(const RepositorySource& source, std::string_view default_directory,
                          std::span<const std::string> candidates, const SourceIndex* index,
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
    if (index == nullptr) {
        auto found = ForceIgnore::read(source, packages.candidates);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        read = std::move(*found);
    }
    const ForceIgnore& ignore = index != nullptr ? index->force_ignore() : *read;
    ReviewedFiles files = planned_files(packages, index, components);
    auto left_out = place_as_the_writer(source, ignore, packages, files);
    if (!left_out) {
        return std::unexpected(std::move(left_out.error()));
    }
    // As the writer decides: a left-out file other than a bundle's extra one refuses its
    // component, the first in the writer's order naming it; the others are named in a note.
    std::map<std::size_t, std::vector<std::string>> notes;
    for (std::size_t i = 0; i < files.paths.size(); ++i) {
        const std::string& path = files.paths[i];
        AdditionVerdict& verdict = out[files.owners[i]];
        if (!(*left_out)[i] || verdict.refusal) {
            continue;
        }
        if (files.bundle_extra[i]) {
            notes[files.owners[i]].push_back(not_written_text(path, left_out_reason(ignore, path)));
        } else {
            verdict.refusal = refused_write_text(ignore, path, true);
        }
    }
    for (auto& [c, texts] : notes) {
        if (!out[c].refusal) {
            out[c].unwritten = fmt::format("{}", fmt::join(texts, "; "));
        }
    }
    return out;
}

} // namespace wrenfold::git
