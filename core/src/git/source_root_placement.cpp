#include "git/source_root_placement.h"

#include <algorithm>
#include <map>
#include <set>

#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/relative_path.h"
#include "git/sfdx_project.h"

namespace wrenfold::git::detail {
namespace {

// Where a file planned at the default source root goes below `root`, the source root a repository
// source keeps the component under; none when the file is planned elsewhere, or when the root is
// not a safe folder inside one of the work folder's package directories.
std::optional<std::string> below_source_root(const PackageLayout& packages, std::string_view root,
                                             std::string_view path) {
    const std::string default_root = join_main_default(packages.default_directory) + "/";
    if (root.empty() || !path.starts_with(default_root) || !check_safe_relative_path_strict(root)) {
        return std::nullopt;
    }
    const bool inside = std::ranges::any_of(packages.candidates, [root](std::string_view folder) {
        return !folder.empty() && is_at_or_below(root, folder);
    });
    if (!inside) {
        return std::nullopt;
    }
    std::string moved = join_path(root, path.substr(default_root.size()));
    if (!check_safe_relative_path_strict(moved)) {
        return std::nullopt;
    }
    return moved;
}

} // namespace

std::vector<PlacedFile> placed_files(const IndexMarks& marks, const std::vector<FileRows>& rows,
                                     const WorkFolderPlan& plan) {
    std::vector<PlacedFile> files(plan.files.size());
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedFile& file = plan.files[i];
        files[i].path = file.path;
        const DeployDocument* deployed = i < rows.size() ? rows[i].deployed : nullptr;
        if (deployed == nullptr || file.path == kProjectFileName) {
            continue;
        }
        // The row is the component's own: one per deployed component.
        files[i].component = rows[i].first;
        files[i].source_root = deployed->source_root;
        files[i].kept = deployed->change != OutcomeOperation::Add || !file.replaces.empty() ||
                        marks.paths.contains(file.path);
    }
    return files;
}

std::vector<std::optional<std::string>> source_root_places(const PackageLayout& packages,
                                                           std::span<const PlacedFile> files) {
    std::vector<std::optional<std::string>> places(files.size());
    std::set<std::size_t> unplaced; // components staying where they are
    for (std::size_t i = 0; i < files.size(); ++i) {
        const PlacedFile& file = files[i];
        if (file.component == kNoComponent || unplaced.contains(file.component)) {
            continue;
        }
        if (!file.kept) {
            places[i] = below_source_root(packages, file.source_root, file.path);
        }
        if (!places[i]) {
            unplaced.insert(file.component);
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (places[i] && unplaced.contains(files[i].component)) {
            places[i].reset();
        }
    }
    return places;
}

// A component new to the branch is planned at the default source root, which may be the very
// folder the branch's ".forceignore" leaves out: the project keeps its components elsewhere, as
// the repository source shows. It moves whole, so that a bundle is never split between two
// folders, and only where that helps: nothing of it is left out at its new place.
std::vector<bool> moving_files(std::span<const PlacedFile> files,
                               const std::vector<std::optional<std::string>>& places,
                               const std::vector<bool>& left_out, std::size_t first_place) {
    struct Component {
        bool left_out_where_planned = false;
        bool left_out_there = false;
    };
    std::map<std::size_t, Component> components; // those with places
    std::size_t next_place = first_place;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!places[i]) {
            continue;
        }
        Component& component = components[files[i].component];
        component.left_out_where_planned = component.left_out_where_planned || left_out[i];
        component.left_out_there = component.left_out_there || left_out[next_place++];
    }
    std::vector<bool> moving(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (places[i]) {
            const Component& component = components.at(files[i].component);
            moving[i] = component.left_out_where_planned && !component.left_out_there;
        }
    }
    return moving;
}

} // namespace wrenfold::git::detail
