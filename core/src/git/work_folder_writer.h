// The writing half of a deployment into a git branch: decides which Salesforce DX source files of
// the work folder (a temporary worktree or the user's own working tree) the deployed components
// and permission documents become, and which tracked bundle files they make stale, before any
// file is touched; then writes and deletes exactly those. The branch deployment calls it and
// commits the paths it names.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/component_batch.h"
#include "domain/user_data_dir.h"
#include "git/repository_commands.h"
#include "metadata/component_document.h"
#include "model/container_choice.h"
#include "model/deploy_outcome.h"
#include "model/repository_export_report.h"

namespace wrenfold::git {

// One component to commit: its source document (name, type, document text, code file, bundle
// files) and the change its outcome carries. The document outlives the deployment call.
struct DeployDocument {
    const ComponentDocument* document = nullptr; // never null
    OutcomeOperation change = OutcomeOperation::Add;
    // Of a component from a repository source: the folder from the repository's top that holds
    // the type folder of the source's copy ("rollup/core" for
    // "rollup/core/classes/A.cls"); empty when not known (an org source). A component new to
    // the branch goes there instead of the default source root when the branch's ".forceignore"
    // leaves the latter out.
    std::string source_root = {};
    // Of such a component: its files the source keeps executable (mode 100755), by their paths
    // below the source folder ("classes/A.cls"). Such a file new to the branch is committed so.
    std::set<std::string> executable_files = {};
};

// The full text of each Profile and PermissionSet document that travels with the components.
using PermissionDocumentTexts = std::map<ContainerChoice, std::string>;

// The project file written into a work folder that has none.
inline constexpr std::string_view kDefaultProjectFile =
    "{\n"
    "  \"packageDirectories\": [\n"
    "    { \"path\": \"force-app\", \"default\": true }\n"
    "  ],\n"
    "  \"sourceApiVersion\": \"65.0\"\n"
    "}\n";

// Path arguments beyond this many bytes in one git run go to git in several runs or through a
// list file: the system limits the length of a command line, Windows to 32,767 characters for the
// program, the folder, every argument and the quotes and spaces between them (a path's UTF-8
// bytes are never fewer than its UTF-16 characters).
inline constexpr std::size_t kPathArgumentBudget =
    current_platform_rules() == PlatformRules::Windows ? 24 * 1024 : 96 * 1024;

// Existing container documents larger than this are not read for a merge.
inline constexpr std::uint64_t kContainerDocumentLimit = std::uint64_t{64} << 20;

// One file the deployment writes. `bytes` views a deployed document or `owned`.
struct PlannedFile {
    std::string path; // relative to the work folder, "/"-separated
    std::string_view bytes;
    std::shared_ptr<const std::string> owned;
    // The file of the branch this one takes the place of (the body or sidecar the comparison
    // read, kept under another letter case or away from the code file's folder, or a stale
    // bundle file of its name in another letter case), one of the plan's deletions; empty when
    // none.
    std::string replaces = {};
    // Outside the work folder's sparse checkout: committed without being written to disk, staged
    // from a copy elsewhere and left flagged skip-worktree, as a merge of the commit would leave
    // it.
    bool outside_sparse = false;
    // Of such a file: the index holds an entry for it already, flagged skip-worktree.
    bool flagged_entry = false;
    // The work folder's index entry at `path` when planned (its mode, "100755" say, and its
    // object id); both empty when the index held none. A file outside the sparse checkout is
    // staged with this mode, and the object tells a file the deployment does not change.
    std::string entry_mode = {};
    std::string entry_object = {};
    // Committed with mode 100755 (and written so): a file of the source kept executable there
    // (`DeployDocument::executable_files`) that has no index entry, nor replaces one.
    bool executable = false;
};

// Everything the writing phase will do to the work folder, decided up front so that a refusal
// leaves the folder untouched.
struct WorkFolderPlan {
    std::vector<PlannedFile> files; // in writing order
    // Every path the deployment removes, each once, none of them written: the files a planned
    // file replaces (its `replaces`), then the stale tracked bundle files, ascending.
    std::vector<std::string> deletions;
    // One per deployed component, in input order, containers after the rest.
    std::vector<ComponentOutcomeRow> outcomes;

    // Every path written or deleted, ascending, each once: what is staged and committed.
    std::set<std::string> touched_paths() const;
};

// The listings of the folders a plan writes into, each read once for the whole plan. A file the
// plan overwrites is checked against its folder's listing (a file system that ignores letter case
// finds it under another spelling too), and reading a folder of thousands of classes again for
// each of them made a deploy into a branch that already holds them quadratic. A name missing
// from a kept listing may have been written after it was read: the folder is read again before
// the answer is believed.
class KeptFolderListings final : public FolderLookup {
public:
    std::expected<bool, platform::OsError> lists_name(const platform::FolderHandle& folder,
                                                      const std::filesystem::path& folder_path,
                                                      std::string_view name) const override;

private:
    mutable std::map<std::filesystem::path, std::set<std::string, std::less<>>> listings_;
};

// Reads the work folder's project file (with `project_file_from_index`, from the index where a
// sparse checkout keeps it off the disk, as in a temporary worktree that git made sparse with the
// user's patterns; none: `project_folder`'s, which stays out of the plan, and
// without that the six-line default, which joins the plan), places every
// component file in the package directory that already holds it (else the default one), merges
// container members into the branch's container documents, keeps Profiles the branch lacks out,
// and lists the tracked files that deployed bundles no longer have (one `ls-files` in the work
// folder for all bundles; one that a written file of the bundle spells in another letter case is
// replaced by that file). A code file's body and sidecar are each looked up as the comparison's
// export looks them up (an exact spelling first, else another letter case: `target_spelling_of`),
// and both are written at the deployed spelling in the folder of the body found (else of the
// sidecar found), replacing the files found there, so that the branch keeps one of each; a single
// file kept only under another letter case is replaced in its folder alike. A copy the comparison
// left out (a component kept twice) stays. The work folder's files are found as git tracks them
// too: a tracked file gone from disk is still the branch's (`SourceIndex::read_tracked`). A
// destination that is a folder, a link or any other file that is not a regular one (a FIFO), or
// lies behind a link or a file, refuses the whole plan with the writer's text, naming the file;
// so does a destination that this file system finds under another spelling that the plan does
// not remove (`lookup` answers as the writer's does), a destination or deletion inside a
// submodule (a gitlink of the work folder's index: the deployment never writes into another
// repository, nor removes the gitlink), and a destination or deletion the index flags
// assume-unchanged or skip-worktree (git would leave it out of the commit, and hides a local edit
// the write would lose; the skip-worktree entries of a real sparse checkout, absent from disk, and
// the new paths its definition leaves out are planned `outside_sparse`). Every such refusal comes
// before the first write. A permission document in `created_permissions` (made from the source's
// document because the repository held none) is never written over a file the branch has: it fails
// with its own outcome instead. `repository` is only named in failure details. A bundle's tooling
// files (`is_bundle_tooling_file`) are stale only when the source is a repository: an org never
// holds them. A tracked file whose path is not valid UTF-8 is never stale. A component new to the
// branch (an added one the branch tracks no file of) whose files at the default source root the
// work folder's ".forceignore" leaves out is planned below its `source_root` when that folder
// lies in a package directory, is a safe path, and none of the component's files there is left
// out; otherwise its row fails as any file left out does. What the work folder's rule leaves out
// (its .forceignore, else the CLI's default patterns) is never deleted, and a bundle's file other
// than its metadata file so left out is not written: the bundle is written without it and its
// outcome, still a success, names it. Touches nothing.
GitResult<WorkFolderPlan> plan_work_folder(
    const GitRunner& runner, const std::filesystem::path& repository,
    const std::filesystem::path& work_folder, std::span<const DeployDocument> documents,
    const PermissionDocumentTexts& permissions,
    const std::set<ContainerChoice>& created_permissions, bool source_is_repository,
    const std::optional<std::filesystem::path>& project_folder = std::nullopt,
    const FolderLookup& lookup = KeptFolderListings(), bool project_file_from_index = false);

// First renames each deleted file that a planned file in the same folder replaces (another
// spelling of its name: a kept class or single file, a bundle's stale file) to the planned
// file's name, then deletes the other planned deletions, then writes the planned files in order,
// never through a link; a file `outside_sparse` is not written, and one `unchanged` names is
// left as it is. The spellings were settled while planning: the writer does not ask the
// disk again whether a renamed file's name is taken under another spelling (a disk that ignores
// letter case may still answer from a look-up it cached before the rename or deletion), and a
// rename keeps the file the answer points to. A rename or deletion of a file already gone is
// done. Stops at the first failure; what was done before it stays. `lookup` is the writer's.
// `reached`, when given, gets each path as its deletion or write begins: after a failure the last
// one is the path the failure left half done, and the paths after it were never touched.
GitResult<void> apply_work_folder_plan(const std::filesystem::path& work_folder,
                                       const WorkFolderPlan& plan,
                                       const FolderLookup& lookup = KeptFolderListings(),
                                       const std::set<std::string>& unchanged = {},
                                       std::vector<std::string>* reached = nullptr);

class ForceIgnore;
class SourceIndex;

// For each component a comparison offers to add to the branch read at `source` (the commit the
// comparison read, or its working tree), the text that refuses it when the branch's rule (its
// .forceignore, else the CLI's default patterns) leaves out one of its files that is not a
// bundle's other file where the deployment would write it into the branch's package directories
// (`candidates`). The files are placed by the writer's own placement, over all of each
// component's files: at the source root of `default_directory`, unless its source root gives
// each of them a place there and moving there helps (`moving_files`), and the branch tracks none
// of them where they were planned; a member of a container goes into the branch's own file of the
// container where `index` (the branch's files the CLI reads, and its .forceignore files) keeps
// one, else at the default source root. For a bundle the branch keeps (`kept_bundle_files`), and
// for a new bundle that is not refused, the answer's note names each of its other files the rule
// leaves out where they are written, which the deployment writes the bundle without. A branch
// without sfdx-project.json gives an empty `default_directory` and no `index`: the deployment
// writes below "force-app", governed by the .forceignore files read here. The .forceignore files
// are matched in-process; one listing of the branch's files only when a component would move.
GitResult<std::vector<AdditionVerdict>>
left_out_added_components(const RepositorySource& source, std::string_view default_directory,
                          std::span<const std::string> candidates, const SourceIndex* index,
                          std::span<const AddedComponentFiles> components);

// Whether the sparse-checkout definition (`git sparse-checkout list`: folders in cone mode, else
// patterns) holds the file at `path`, a repository path. Patterns are matched as git matches them
// for a file and then for each of its folders, the last pattern that matches deciding.
bool sparse_definition_holds(bool cone, std::span<const std::string> definition,
                             std::string_view path);

} // namespace wrenfold::git
