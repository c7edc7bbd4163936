// Which repository files make up a component in Salesforce DX source format, the copy of a
// selection's files out of a repository side (its working tree or a ref) into a local project,
// the profiles and permission sets a repository holds, and the error texts about repository paths.
// The git ports call these for every repository side of a comparison and of the permission
// transfer; the deployment into a branch and the component file writers share the texts.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository_commands.h"
#include "git/source_locations.h"
#include "metadata_types/metadata_type.h"
#include "model/container_choice.h"
#include "model/repository_export_report.h"

namespace wrenfold::git {

// Paths relative to a source root whose files (the path itself, or everything below it) belong to
// the component, in the order they are tried: code file then sidecar, a bundle's folder, the
// object folder of a field or an object, else the one document path. A name that gives no safe
// path gives the unsafe path it would lead to (or the layout's folder and the name), which the
// export refuses.
std::vector<std::string> component_candidate_paths(MetadataType type, std::string_view name);

// Copies every file of the selected components into `output_folder`, each at its path relative to
// a source root (a class kept in "tests/Async" lands in "classes"). A component's files are found
// as the source index finds them: below its type's folder wherever it stands, or by their suffix
// in any folder of a package directory; of several copies the first package directory's is used,
// within one directory those below "main/default" first, and one warning a component names the
// used path and each left out. An object's folder is the exception, as the Salesforce CLI reads
// it: its fields may lie in several folders or package directories, so each file comes from the
// first copy that holds its path, and only a path held twice is warned of, naming that child
// ("CustomField Foo__c.B__c"). A custom label is found as every reader of a side finds it
// (`SourceIndex::container_members`): the labels file holding it is copied whole, named by its
// place among the side's labels files in path order ("labels/2-CustomLabels.labels-meta.xml"), so
// that no two package directories' files of one name meet in one path and the project's reader,
// taking the files in name order, finds each label where the export did; a label two files hold
// is warned of, naming both. A component whose file is no regular file (a FIFO) or too large
// to read is left out with a text naming it and why; the rest goes on. So is a picked name whose
// path some file systems cannot hold ("flows/Trail..flow-meta.xml", "classes/Sub\Name.cls"):
// when the side keeps such a file, `unholdable` names it; a side without one does not hold the
// component. A selected component the side keeps in a file in Metadata API format
// ("objects/Job__c.object") and not in source format (an object's folder, its document) is named
// in `metadata_api_files`, by that file's name. Stops at
// the first other failure: an unsafe relative path of a file below a component's folder, a file
// that already exists at the destination
// (both "The repository contains an unsafe metadata path. Offending path: {}"), a listing or read
// failure of git (a cancel among them), or a folder or file that cannot be written. Links are
// never followed: neither a link in the working tree nor one stored in a ref is copied. Files
// written before a failure stay; the caller owns the output folder. With `Spelling::AnyCase` (a
// comparison's target) a code file or a single-file component the side keeps at no path of the
// selection's exact spelling is found under another letter case (`target_spelling_of`), copied
// under the selection's spelling so that it pairs with the source's, and one warning names both
// spellings and the path used; a spelling left out (an exact one wins, and of several others the
// first) is told as a component kept twice, as a second copy of one spelling is. A component
// kept twice is told as kept twice in `repository` ("the source repository" where a comparison
// reads two sides).
GitResult<RepositoryExportReport> export_repository_components(
    const RepositorySource& source, std::span<const std::string> package_directories,
    const ComponentSelection& selection, const std::filesystem::path& output_folder,
    Spelling spelling, std::string_view repository = "the repository");
// The same over the side's files as `index` lists them, read from `source` before: a comparison
// exports the very files its listing of the side read.
GitResult<RepositoryExportReport>
export_repository_components(const RepositorySource& source, const SourceIndex& index,
                             const ComponentSelection& selection,
                             const std::filesystem::path& output_folder, Spelling spelling,
                             std::string_view repository = "the repository");

// The bytes of each file named by its path relative to a source root, read from the copy the
// export and the branch writer use: the earliest package directory's, within it those below
// "main/default" first, then by path bytes. Paths the side does not hold are left out; a file
// gone since the listing gives way to the next copy; any other read failure ends it. One listing
// per package directory, and at a ref one batch for all the files.
GitResult<std::map<std::string, std::string>>
read_kept_files(const RepositorySource& source, std::span<const std::string> package_directories,
                std::span<const std::string> relatives);

// "profiles/{name}.profile-meta.xml" or "permissionsets/{name}.permissionset-meta.xml"; none for
// an empty name, a name with "/", or one that gives no safe relative path.
std::optional<std::string> permission_container_path(PermissionContainerKind kind,
                                                     std::string_view name);

// For the members `names` of a container of a fixed name (the custom labels), which a repository
// may keep in labels files of any name in every package directory: the bytes of the file holding
// each, the first in path order that holds it, as the export reads it
// (`SourceIndex::container_members`). Names no file holds are left out; a file that does not
// read as the container is passed over. Any other type gives nothing.
GitResult<std::map<std::string, std::string>>
read_container_member_files(const RepositorySource& source,
                            std::span<const std::string> package_directories, MetadataType type,
                            const std::set<std::string>& names);

// The profiles and permission sets a repository side holds, found as the component listing finds
// files: by their suffix, in any folder below a package directory. Permission sets first, then by
// name bytes, each once.
GitResult<std::set<ContainerChoice>>
list_repository_permission_files(const RepositorySource& source,
                                 std::span<const std::string> package_directories);

// The file bytes of each container, from the copy the export and the branch writer use (see
// `read_kept_files`); containers the side does not hold, and names that give no safe path, are
// left out.
GitResult<std::map<ContainerChoice, std::string>>
read_permission_container_file(const RepositorySource& source,
                               std::span<const std::string> package_directories,
                               std::span<const ContainerChoice> keys);

// `UnsafePath` errors; the shown path has every control character replaced by a space.
GitError unsafe_metadata_path_error(std::string_view path);
GitError not_regular_file_error(std::string_view path);
GitError case_collision_error(std::string_view path);
GitError underivable_path_error(std::string_view text);
// "Could not read the metadata file: {}" naming the listed path that shares the file's name
// without regard to letter case.
GitError case_twin_read_error(std::string_view twin);

// `ProjectFile`: "The repository's sfdx-project.json could not be parsed." and, when directories
// were refused, " Refused package directories: {list}".
GitError unparsable_project_error(std::span<const std::string> refused);

} // namespace wrenfold::git
