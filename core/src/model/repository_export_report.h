// What copying a repository side's components into a comparison's project left out or chose
// between, and where each copied file lies in the repository: the git export reports it, the
// comparison blocks the rows it names and shows the warnings.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "metadata_types/metadata_type.h"
#include "model/project_replacements.h"

namespace wrenfold {

// A component a comparison offers to add to a git branch: the files the CLI resolves it from, by
// their paths below a source root (a class's "classes/A.cls-meta.xml" and "classes/A.cls", a
// bundle's "lwc/a/a.js-meta.xml"), and the folder its repository source keeps them under (empty
// when none is known). The review asks whether the branch's .forceignore leaves them out.
struct AddedComponentFiles {
    std::vector<std::string> own_files;
    std::string source_root;
    // A member of a container of a fixed name (a custom label): `own_files` holds the
    // container's file alone, which the branch's own copy of it replaces where it keeps one.
    bool container_member = false;
    // Of a bundle the branch keeps already (an UPDATE row), instead of the above: the paths from
    // the branch's top at which a deployment writes its files other than its metadata file. The
    // answer is then no refusal but the note naming those the branch leaves out.
    std::vector<std::string> kept_bundle_files = {};
    // Of a bundle new to the branch: its files other than `own_files`, by their paths below a
    // source root as those. They are placed with `own_files`, as the deployment places the whole
    // bundle, and the answer's note names those the branch's rule leaves out where it goes.
    std::vector<std::string> other_files = {};

    bool operator==(const AddedComponentFiles&) const = default;
};

// What the review's check answers for one such component: the text that refuses it, or the note
// naming the files of its bundle the deployment writes it without.
struct AdditionVerdict {
    std::optional<std::string> refusal = std::nullopt;
    std::optional<std::string> unwritten = std::nullopt;

    bool operator==(const AdditionVerdict&) const = default;
};

struct RepositoryExportReport {
    // Components that could not be copied (a file that is no regular file, or too large to
    // read), each with the text that names it and says why; the rest of the side is copied.
    std::map<ComponentKey, std::string> component_failures;
    // Components the side keeps under a path some file systems cannot hold ("flows/Trail.",
    // "classes/Sub\Name.cls"), or a child of a selected object kept so, each with the first such
    // file's repository path: nothing of them is copied and the rest of the side is.
    std::map<ComponentKey, std::string> unholdable;
    // Selected components the side keeps in a file in Metadata API format, which no reader here
    // takes ("src/objects/Job__c.object"), with that file's repository path; told by the name.
    std::map<ComponentKey, std::string> metadata_api_files;
    // Of those, the ones whose file is a leftover in a package directory kept in source format:
    // the directory needs no conversion, only that file does.
    std::set<ComponentKey> metadata_api_leftovers;
    // A component, or a file of an object's folder, kept twice in the repository: which copy was
    // used, and the other's path.
    std::vector<std::string> warnings;
    // Bundles whose folder holds a file the source index leaves out for its name (not valid
    // UTF-8), with that file's repository path as the listing shows it (the first in path
    // order): the bundle cannot be deployed without the file, nor the file named.
    std::map<ComponentKey, std::string> bundles_with_unnamed_files;
    // Each copied file's path below the project's source folder ("classes/A.cls") to its path
    // from the repository's root: the CLI names the files it replaces text in by the latter.
    std::map<std::string, std::string> repository_paths;
    // Of those, the ones the repository keeps executable (mode 100755): a deploy into a branch
    // commits such a file new to the branch executable too.
    std::set<std::string> executable_paths;
    // The side's folder on disk that `repository_paths` start from, its top level (the folder the
    // user chose may be one below it): where the CLI would run.
    std::filesystem::path repository_folder;
    // Where a comparison's two git sides are put together: the target's `repository_paths` (the
    // rest of the report is the source's); a side's own export leaves it empty.
    std::map<std::string, std::string> target_repository_paths;
    // What the side's sfdx-project.json replaces when the CLI deploys from it.
    ProjectReplacements replacements;

    bool operator==(const RepositoryExportReport&) const = default;
};

} // namespace wrenfold
