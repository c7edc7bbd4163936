#include "git/source_root_placement.h"

#include <algorithm>
#include <map>
#include <set>

#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/relative_path.h"
#include "git/sfdx_project.h"

namespace wrenfold::git::detail {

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

// Whether a component new to the branch goes below its source's source root rather than where it
// was planned: each of its files has a place there (`placed`), one of them is left out where it
// was planned, and none is left out at its new place.
bool moves_to_source_root(bool placed, bool left_out_where_planned, bool left_out_there) {
    return placed && left_out_where_planned && !left_out_there;
}

// Where each planned file of a component new to the branch would go below the source root its
// repository source keeps it under (`below_source_root`); none for every other file. A component
// is new when its row adds it and the branch tracks none of its planned files: one the branch
// keeps anywhere stays where it is.
std::vector<std::optional<std::string>> source_root_places(const PackageLayout& packages,
                                                           const IndexMarks& marks,
                                                           const std::vector<FileRows>& rows,
                                                           const WorkFolderPlan& plan) {
    std::vector<std::optional<std::string>> places(plan.files.size());
    std::set<const DeployDocument*> kept;
    for (std::size_t i = 0; i < plan.files.size() && i < rows.size(); ++i) {
        const DeployDocument* deployed = rows[i].deployed;
        const PlannedFile& file = plan.files[i];
        if (deployed == nullptr || file.path == kProjectFileName) {
            continue;
        }
        if (deployed->change != OutcomeOperation::Add || !file.replaces.empty() ||
            marks.paths.contains(file.path)) {
            kept.insert(deployed);
            continue;
        }
        places[i] = below_source_root(packages, deployed->source_root, file.path);
    }
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (places[i] && kept.contains(rows[i].deployed)) {
            places[i].reset();
        }
    }
    return places;
}

// A component new to the branch is planned at the default source root, which may be the very
// folder the branch's ".forceignore" leaves out: the project keeps its components elsewhere, as
// the repository source shows. Its files move below the source's source root when each of them
// has a place there (`places`), one of them is left out where it was planned, and none is left
// out at its new place. `left_out` answers for the plan's files, then its deletions, then the
// places given, in order; a moved file's answer becomes its new place's.
void move_to_source_roots(const std::vector<FileRows>& rows,
                          const std::vector<std::optional<std::string>>& places,
                          std::vector<bool>& left_out, WorkFolderPlan& plan) {
    struct Component {
        std::vector<std::size_t> files;
        bool placed = true;
        bool was_left_out = false;
        bool left_out_there = false;
    };
    std::map<const DeployDocument*, Component> components;
    std::size_t next_place = plan.files.size() + plan.deletions.size();
    for (std::size_t i = 0; i < plan.files.size() && i < rows.size(); ++i) {
        if (rows[i].deployed == nullptr || plan.files[i].path == kProjectFileName) {
            continue;
        }
        Component& component = components[rows[i].deployed];
        component.files.push_back(i);
        component.was_left_out = component.was_left_out || left_out[i];
        if (!places[i]) {
            component.placed = false;
            continue;
        }
        component.left_out_there = component.left_out_there || left_out[next_place++];
    }
    for (const auto& [deployed, component] : components) {
        if (!moves_to_source_root(component.placed, component.was_left_out,
                                  component.left_out_there)) {
            continue;
        }
        for (const std::size_t i : component.files) {
            plan.files[i].path = *places[i];
            left_out[i] = false;
        }
    }
}

} // namespace wrenfold::git::detail
