/*
 * Creates, describes and deletes private temporary workspaces. build_workspace_settings checks
 * lexically that the parent setting is a direct child of the anchor. prepare_workspace resolves
 * the anchor, makes the owner-only parent, and records the identities of anchor, parent and a
 * randomly named root; only then does it build the Workspace and lay out two projects and an edits
 * folder through folder handles. Removal re-reads those identities and the parent's trust before
 * deleting anything. It runs under a mutex, with an atomic flag marking the first success, and the
 * destructor runs the same removal.
 */
#include "metadata/retrieval/workspace.h"

#include <ranges>

#include <fmt/format.h>

#include "domain/api_version.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/folder_tree.h"
#include "platform/folder_trust.h"
#include "platform/owner_only.h"
#include "platform/private_temp_folder.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using platform::OsError;

// Name prefix for each workspace root; the test fixture counts leftover roots by the same prefix.
constexpr std::string_view kRootPrefix = "tarnwick-";
constexpr std::string_view kIdentityFailure = "Could not read filesystem identity";

// Lossy, so an error text can always be built, even for a path that is not valid UTF-8.
std::string workspace_path_text(const fs::path& path) {
    return to_utf8_lossy(platform::path_text(path));
}

// Merges the lambdas into one overload set so std::visit in text() picks one per alternative; the
// guide below deduces their types.
template <class... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };
template <class... Visitors> Overloaded(Visitors...) -> Overloaded<Visitors...>;

// The OS error is kept only as an error_code, since text() shows the context alone.
std::unexpected<WorkspaceError> workspace_io_failure(std::string_view context,
                                                     const OsError& error) {
    return std::unexpected(
        WorkspaceError(WorkspaceIo{std::string(context), error.to_error_code()}));
}

std::unexpected<WorkspaceError> workspace_io_failure(std::string_view context,
                                                     std::error_code error) {
    return std::unexpected(WorkspaceError(WorkspaceIo{std::string(context), error}));
}

std::expected<platform::FileIdentity, WorkspaceError> identity_of(const fs::path& path) {
    auto identity = platform::file_identity_of(path);
    if (!identity) {
        return workspace_io_failure(kIdentityFailure, identity.error());
    }
    return *identity;
}

// Compares whole components, so "/wsx/t" is no child of "/ws". The relative-path test rejects a
// bare root, whose parent is itself: without it "/" would count as a child of "/". A trailing
// separator also fails, since "/ws/t/" has "/ws/t" as its parent.
bool is_direct_child(const fs::path& child, const fs::path& parent) {
    return child.has_relative_path() && child.has_parent_path() && child.parent_path() == parent;
}

// The parent of the workspaces must be ours alone: a plain folder, owned by us, writable by
// nobody else.
std::expected<void, WorkspaceError> check_temp_parent_trust(const fs::path& parent) {
    // A failed inspection becomes an IO error; every verdict but Trusted becomes InsecureParent
    // with its own reason.
    const auto verdict = platform::check_folder_trust(parent);
    if (!verdict) {
        return workspace_io_failure("Could not inspect plugin temp parent", verdict.error());
    }
    const auto insecure = [&](std::string_view reason) {
        return std::unexpected(
            WorkspaceError(WorkspaceInsecureParent{parent, std::string(reason)}));
    };
    switch (*verdict) {
    case platform::FolderTrust::Trusted:
        return {};
    case platform::FolderTrust::NotPlainDirectory:
        return insecure("plugin temp parent is not a regular directory");
    case platform::FolderTrust::WritableByOthers:
        return insecure("plugin temp parent must be writable only by its owner");
    case platform::FolderTrust::NotOwnedByUser:
        return insecure("plugin temp parent is not owned by the current user");
    }
    // Reached only for a verdict that no case names, which is refused rather than accepted.
    return insecure("plugin temp parent is not a regular directory");
}

// The project folder with its package folder (`kPackageFolder`) and its "sfdx-project.json",
// every folder made through a handle that refuses links.
std::expected<void, WorkspaceError> create_temporary_project(const platform::FolderHandle& root,
                                                             std::string_view name,
                                                             const fs::path& project,
                                                             std::string_view api_version) {
    // Makes the project folder, then one folder per '/'-separated component of kPackageFolder,
    // each inside the last through its handle. The test expects force-app, force-app/main and
    // force-app/main/default. The first failure ends the loop and stays in folder for the check
    // below.
    auto folder = root.make_folder(name);
    for (const auto part : std::views::split(kPackageFolder, '/')) {
        if (!folder) {
            break;
        }
        folder = folder->make_folder(std::string_view(part.begin(), part.end()));
    }
    if (!folder) {
        return workspace_io_failure("Could not create project metadata root", folder.error());
    }
    // The project file is then written by path; write_project_files checks again that the project
    // folder is no link.
    return write_sfdx_project_file(project, api_version);
}

// Doubled braces are literal braces for fmt. The version goes in unescaped, so only a checked
// numeric one may be passed; for "65.0" the last key reads "sourceApiVersion": "65.0".
std::string sfdx_project_text(std::string_view api_version) {
    return fmt::format("{{\n"
                       "  \"packageDirectories\": [{{\"path\": \"{}\", \"default\": true}}],\n"
                       "  \"name\": \"tarnwick-temp\",\n"
                       "  \"namespace\": \"\",\n"
                       "  \"sourceApiVersion\": \"{}\"\n"
                       "}}\n",
                       kPackageDirectory, api_version);
}

} // namespace

std::string WorkspaceError::text() const {
    return std::visit(Overloaded{
                          [](const WorkspaceInvalidApiVersion&) {
                              return std::string("API version must be numeric");
                          },
                          [](const WorkspaceNotDirectChild& e) {
                              return fmt::format(
                                  "Plugin temp parent {} must be a direct child of trust anchor {}",
                                  workspace_path_text(e.parent), workspace_path_text(e.anchor));
                          },
                          [](const WorkspaceIdentityMismatch& e) {
                              return fmt::format("Refusing to use replaced workspace path {}: {}",
                                                 workspace_path_text(e.path), e.detail);
                          },
                          [](const WorkspaceInsecureParent& e) {
                              return fmt::format("Plugin temp parent {} is insecure: {}",
                                                 workspace_path_text(e.parent), e.reason);
                          },
                          [](const WorkspaceIo& e) { return e.context; },
                      },
                      value_);
}

std::expected<WorkspaceSettings, WorkspaceError>
build_workspace_settings(const fs::path& trust_anchor, const fs::path& candidate) {
    // Lexical only; a relative candidate is resolved against the current folder, so "tarnwick"
    // under C becomes C/tarnwick. The anchor is kept as given, and prepare_workspace resolves its
    // links.
    auto parent = normalize_absolute_path(candidate);
    // A root ("/") is its own parent here; it is nobody's child, so it never qualifies, even
    // when the anchor is that root.
    if (is_direct_child(parent, trust_anchor)) {
        return WorkspaceSettings{trust_anchor, std::move(parent)};
    }
    return std::unexpected(
        WorkspaceError(WorkspaceNotDirectChild{std::move(parent), trust_anchor}));
}

bool is_numeric_api_version(std::string_view api_version) {
    return parse_api_version(api_version, ApiVersionSign::Refused).has_value();
}

// prepared_ stays false here, so destroying such an object touches nothing on disk.
Workspace::Workspace(fs::path root)
    : root_(std::move(root)), source_project_(root_ / "source-project"),
      target_project_(root_ / "target-project"), edits_(root_ / "edits") {}

// Only prepare_workspace calls this, after recording all three identities; setting prepared_ is
// what makes the destructor and remove() act on disk.
Workspace::Workspace(fs::path trust_anchor, fs::path temp_parent, fs::path root,
                     Identities identities)
    : Workspace(std::move(root)) {
    trust_anchor_ = std::move(trust_anchor);
    temp_parent_ = std::move(temp_parent);
    identities_ = identities;
    prepared_ = true;
}

// The outcome is dropped: a refused or failed removal leaves the tree in place.
Workspace::~Workspace() {
    if (prepared_) {
        (void)remove_prepared();
    }
}

// An unprepared workspace reports success without touching disk, and removed() stays false.
std::expected<void, WorkspaceError> Workspace::remove() {
    if (!prepared_) {
        return {};
    }
    return remove_prepared();
}

std::expected<void, WorkspaceError> Workspace::remove_prepared() {
    // One removal at a time: a caller that meets a running one waits for its outcome, so a
    // failure is never hidden behind a second caller's early success.
    std::lock_guard lock(removal_);
    // Read under the lock: a caller arriving after a success returns at once, one arriving after a
    // failure runs every check again.
    if (removed_.load()) {
        return {};
    }
    // Only success sets the flag; after a failure it stays false, so a later call retries.
    auto removed = remove_checked();
    if (removed) {
        removed_.store(true);
    }
    return removed;
}

std::expected<void, WorkspaceError> Workspace::remove_checked() const {
    // Checks run from the outside in: anchor identity, the parent's place below the anchor, parent
    // identity, parent trust, then the root. Any refusal returns before anything is deleted.
    auto anchor = identity_of(trust_anchor_);
    if (!anchor) {
        return std::unexpected(std::move(anchor.error()));
    }
    if (*anchor != identities_.trust_anchor) {
        return std::unexpected(WorkspaceError(
            WorkspaceIdentityMismatch{trust_anchor_, "trust anchor identity changed"}));
    }
    if (!is_direct_child(temp_parent_, trust_anchor_)) {
        return std::unexpected(
            WorkspaceError(WorkspaceNotDirectChild{temp_parent_, trust_anchor_}));
    }
    auto parent = identity_of(temp_parent_);
    if (!parent) {
        return std::unexpected(std::move(parent.error()));
    }
    if (*parent != identities_.temp_parent) {
        return std::unexpected(WorkspaceError(
            WorkspaceIdentityMismatch{temp_parent_, "plugin temp parent identity changed"}));
    }
    // A parent that became writable by others refuses removal even while its identity still
    // matches.
    if (auto trusted = check_temp_parent_trust(temp_parent_); !trusted) {
        return trusted;
    }
    // Not following links, so a link placed at the root path is seen as a link, not as its target.
    const auto status = platform::status_no_follow(root_);
    if (!status) {
        // A root already gone counts as removed, and remove_prepared then sets the flag.
        if (platform::is_not_found(status.error())) {
            return {};
        }
        return workspace_io_failure("Could not inspect workspace root", status.error());
    }
    switch (status->kind) {
    case platform::FileKind::SymbolicLink:
        if (auto unlinked = platform::remove_link(root_); !unlinked) {
            return workspace_io_failure("Could not remove workspace root symlink",
                                        unlinked.error());
        }
        return {};
    case platform::FileKind::Directory: {
        // The identity comes from the same status that classed the root as a directory, so both
        // rest on one lookup.
        auto root = platform::identity_from_status(*status);
        if (!root) {
            return workspace_io_failure(kIdentityFailure, root.error());
        }
        if (*root != identities_.root) {
            return std::unexpected(WorkspaceError(
                WorkspaceIdentityMismatch{root_, "workspace root identity changed"}));
        }
        // Links inside the tree are unlinked, not entered; the tests show their targets survive.
        if (auto deleted = platform::remove_tree_no_follow(root_); !deleted) {
            return workspace_io_failure("Could not remove workspace root", deleted.error());
        }
        return {};
    }
    // A file or other object at the root path is refused and left where it is.
    case platform::FileKind::Regular:
    case platform::FileKind::Other:
        break;
    }
    return std::unexpected(
        WorkspaceError(WorkspaceIdentityMismatch{root_, "workspace root is not a directory"}));
}

std::expected<std::shared_ptr<Workspace>, WorkspaceError>
prepare_workspace(const WorkspaceSettings& settings, std::string_view api_version) {
    // Checked first, so a bad version leaves nothing on disk, not even the parent.
    if (!is_numeric_api_version(api_version)) {
        return std::unexpected(WorkspaceError(WorkspaceInvalidApiVersion{}));
    }
    // Canonical, so an anchor reached through a link is recorded as its target.
    auto anchor = platform::canonical_path(settings.trust_anchor);
    if (!anchor) {
        return workspace_io_failure("Could not resolve workspace trust anchor", anchor.error());
    }
    // Taken before the parent is made and compared again afterwards, so an anchor swapped in
    // between is caught.
    auto anchor_identity = identity_of(*anchor);
    if (!anchor_identity) {
        return std::unexpected(std::move(anchor_identity.error()));
    }
    // Only the last component counts: anchor/a/tarnwick yields anchor/tarnwick. An empty name, "."
    // or ".." names no new child and is refused.
    const fs::path last = settings.temp_parent.filename();
    if (last.empty() || last == "." || last == "..") {
        return std::unexpected(
            WorkspaceError(WorkspaceNotDirectChild{settings.temp_parent, *anchor}));
    }
    fs::path parent = *anchor / last;
    if (!is_direct_child(parent, *anchor)) {
        return std::unexpected(WorkspaceError(WorkspaceNotDirectChild{parent, *anchor}));
    }
    // An existing parent is reused; the trust check below decides whether it is acceptable.
    if (auto created = platform::create_owner_only_dir(parent); !created) {
        return workspace_io_failure("Could not create plugin temp parent", created.error());
    }
    auto anchor_again = identity_of(*anchor);
    if (!anchor_again) {
        return std::unexpected(std::move(anchor_again.error()));
    }
    // The anchor changed while the parent was being made, so the call refuses; a parent made by
    // this call stays.
    if (*anchor_again != *anchor_identity) {
        return std::unexpected(WorkspaceError(WorkspaceIdentityMismatch{
            *anchor, "trust anchor identity changed during preparation"}));
    }
    // Catches a reused parent that is a link, not ours, or writable by others, before anything is
    // made inside it.
    if (auto trusted = check_temp_parent_trust(parent); !trusted) {
        return std::unexpected(std::move(trusted.error()));
    }
    auto parent_identity = identity_of(parent);
    if (!parent_identity) {
        return std::unexpected(std::move(parent_identity.error()));
    }
    auto root = platform::create_private_temp_folder(parent, kRootPrefix);
    if (!root) {
        return workspace_io_failure("Could not create workspace root", root.error());
    }
    // Cleans up only until the Workspace exists; after that its destructor removes the root with
    // the full checks.
    const auto discard_root = [&] { (void)platform::remove_tree_no_follow(*root); };
    auto root_identity = identity_of(*root);
    if (!root_identity) {
        discard_root();
        return std::unexpected(std::move(root_identity.error()));
    }
    // Plain new, because the constructor is private and this friend alone may call it. It is built
    // right after the identities, so every later failure return drops the only holder and the
    // destructor removes the root.
    std::shared_ptr<Workspace> workspace(
        new Workspace(*anchor, parent, *root,
                      Workspace::Identities{*anchor_identity, *parent_identity, *root_identity}));
    // From here a failure removes the root (with the checks) when `workspace` goes.
    auto root_folder = platform::FolderHandle::open(*root);
    if (!root_folder) {
        return workspace_io_failure("Could not create project metadata root", root_folder.error());
    }
    // Source project first, then target. The over-long root in the test fails inside this step
    // with "Could not create project root", and its root is gone afterwards.
    if (auto made = create_temporary_project(*root_folder, "source-project",
                                             workspace->source_project(), api_version);
        !made) {
        return std::unexpected(std::move(made.error()));
    }
    if (auto made = create_temporary_project(*root_folder, "target-project",
                                             workspace->target_project(), api_version);
        !made) {
        return std::unexpected(std::move(made.error()));
    }
    if (auto edits = root_folder->make_folder("edits"); !edits) {
        return workspace_io_failure("Could not create workspace edits root", edits.error());
    }
    return workspace;
}

// Creates the parent owner-only when missing and checks its trust; no identity is recorded.
std::expected<void, WorkspaceError> prepare_temp_parent(const fs::path& parent) {
    if (auto created = platform::create_owner_only_dir(parent); !created) {
        return workspace_io_failure("Could not create plugin temp parent", created.error());
    }
    return check_temp_parent_trust(parent);
}

std::expected<void, WorkspaceError> remove_workspace(Workspace& workspace) {
    return workspace.remove();
}

namespace {

std::expected<void, WorkspaceError> write_project_files(const fs::path& project,
                                                        std::string_view api_version,
                                                        std::string_view force_ignore) {
    // Makes any missing parents; a path component that is a regular file fails here.
    if (auto created = platform::create_folders(project); !created) {
        return workspace_io_failure("Could not create project root", created.error());
    }
    // A project folder that is a link is not written through.
    const auto status = platform::status_no_follow(project);
    // A failed status and a non-directory both report not_a_directory under the project file's
    // message.
    if (!status || status->kind != platform::FileKind::Directory) {
        return workspace_io_failure("Could not write sfdx-project.json",
                                    std::make_error_code(std::errc::not_a_directory));
    }
    // An existing file is replaced; writing twice gives the same contents.
    if (auto written = platform::write_private_file(project / kProjectFileName,
                                                    sfdx_project_text(api_version));
        !written) {
        return workspace_io_failure("Could not write sfdx-project.json", written.error());
    }
    // The CLI looks for ".forceignore" from a package directory up to the root of the disk, a
    // project file on the way notwithstanding; our folders lie below the user's workspace, often
    // their own project, whose patterns would then leave out what we retrieve and deploy. A file
    // of our own ends the search here; empty, it leaves out only what the CLI always does.
    if (auto written = platform::write_private_file(project / ".forceignore", force_ignore);
        !written) {
        return workspace_io_failure("Could not write .forceignore", written.error());
    }
    return {};
}

} // namespace

std::expected<void, WorkspaceError> write_sfdx_project_file(const fs::path& project,
                                                            std::string_view api_version) {
    // An empty ".forceignore" ends the CLI's upward search while adding no patterns.
    return write_project_files(project, api_version, "");
}

std::expected<void, WorkspaceError> write_deploy_project_file(const fs::path& project,
                                                              std::string_view api_version) {
    // What lies below the package folder has passed the user's own .forceignore already, which
    // may take back a file the CLI's defaults leave out (a bundle's dot-file): sent as the CLI
    // run in the user's project sends it. The project file, this file and the CLI's ".sf" at the
    // top stay out.
    return write_project_files(project, api_version, fmt::format("!/{}/**\n", kPackageDirectory));
}

} // namespace wrenfold
