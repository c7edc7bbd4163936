// The file-level rules for putting a batch of components into a Salesforce DX source tree: the
// writer of one file into a repository working tree (letter-case check, never through a link),
// the choice of package directory from "sfdx-project.json", the destination finder, and the
// create-new writer, regular-file probe and name check of a fresh temporary project. Then the
// package writer of the single-package deploy, which derives every component's files from its key
// and type and refuses a source file whose own location disagrees with that key. The git
// deployment uses the first group; the single-package deploy uses the rest.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/deploy_gateway.h"
#include "metadata/component_document.h"
#include "metadata_types/type_catalogue.h"
#include "platform/folder_handle.h"
#include "platform/os_error.h"

namespace wrenfold {

// Where one component file goes below a project root.
struct ComponentDestination {
    std::filesystem::path path;
    std::string package_folder; // "{package directory}/main/default", always with "/"
    bool existing = false;      // a regular file already lies at `path`

    friend bool operator==(const ComponentDestination&, const ComponentDestination&) = default;
};

// How the writer looks a name up in a folder. The real one asks the file system as it is; tests
// stand in one that folds letter case, as the file systems of Windows and macOS do by default.
class FolderLookup {
public:
    virtual ~FolderLookup() = default;
    virtual std::expected<platform::EntryType, platform::OsError>
    entry_type(const platform::FolderHandle& folder, std::string_view name) const;
    // Whether the listing of `folder` (reached at `folder_path`) shows `name` spelt exactly so.
    // The plain lookup reads the listing on every call; a writer of many files into one folder
    // can keep the listing instead.
    virtual std::expected<bool, platform::OsError>
    lists_name(const platform::FolderHandle& folder, const std::filesystem::path& folder_path,
               std::string_view name) const;
};

// Writes one file (created or truncated) at `path`, which must lie below `root` (the working tree
// or project root), creating its missing folders. Refused: a path without a plain file name,
// outside the root, or with a name on the way that some checkout could not hold ("The repository
// contains an unsafe metadata path. Offending path: {path below the root}"); a name that this file
// system finds under another spelling (checked for ASCII names only); a folder or link at the
// path, or a link among its existing folders below the root (the not-a-regular-file failure).
// Failures of the file system read "Could not … : {kind of failure}". An `executable` file is
// written as git checks out an executable entry (`FolderHandle::write_file`).
std::expected<void, DeployGatewayError>
write_component_files(const std::filesystem::path& root, const std::filesystem::path& path,
                      std::string_view bytes, const FolderLookup& lookup = FolderLookup(),
                      bool executable = false);

// "The repository entry at this metadata path is not a regular file: {file name}" (control
// characters made spaces), or the unsafe-path text for a path without a file name.
DeployGatewayError not_regular_metadata_path_failure(const std::filesystem::path& path);

// The first candidate package directory under `root` where the file (relative to its
// "main/default", "/"-separated) already exists as a regular file reached without links;
// otherwise the default package directory. Never fails.
ComponentDestination locate_component_destination(const std::filesystem::path& root,
                                                  std::span<const std::string> candidates,
                                                  std::string_view default_directory,
                                                  std::string_view relative_path);

// Creates the file only when nothing stands at the path, never through a link there, and writes
// all bytes. The operating system's error is returned unchanged.
std::expected<void, platform::OsError> write_new_file(const std::filesystem::path& path,
                                                      std::string_view bytes);

// True only for an existing entry, inspected without following a link, that is neither a folder
// nor a link.
bool is_regular_file(const std::filesystem::path& path);

// Writes new files below one existing folder, making every missing folder on the way, never
// through a link (an existing folder on the way that is a link fails). Each folder is made and
// opened once for all the files written through one writer, not once per file.
class NewFileWriter {
public:
    explicit NewFileWriter(std::filesystem::path root) : root_(std::move(root)) {}

    // Writes `bytes` to a new file at `relative` ("/"-separated names) below the root.
    std::expected<void, platform::OsError> write(std::string_view relative, std::string_view bytes);
    // What stands at `relative` below the root now, a link not followed.
    std::expected<platform::EntryType, platform::OsError> entry_type(std::string_view relative);

private:
    std::expected<const platform::FolderHandle*, platform::OsError>
    folder(std::string_view relative);

    std::filesystem::path root_;
    // Open folders by their path below the root ("" is the root); a bounded number stays open.
    std::map<std::string, platform::FolderHandle, std::less<>> open_;
    // Folders known to exist, so that none is made twice.
    std::set<std::string, std::less<>> made_;
};

// One component of a single package: the comparison's source document of the row (its name, type,
// compared properties, source file, metadata document, code body and bundle files).
using PackagedComponent = ComponentDocument;

// Writes every component below "main/default" of `package_folder`, whose parent (the project
// folder) must exist: metadata documents, code bodies and bundle files as they come, the members
// of container documents gathered into one container file each after the rest. Nothing that
// exists is overwritten, no folder on the way may be a link, and every written file must be a
// regular file. Stops at the first failure with its text.
std::expected<void, std::string>
write_package_components(std::span<const PackagedComponent> package,
                         const std::filesystem::path& package_folder);
// The same through a writer below the project folder that further files of the package share.
std::expected<void, std::string>
write_package_components(std::span<const PackagedComponent> package,
                         const std::filesystem::path& package_folder, NewFileWriter& writer);

// The component's metadata file relative to "main/default", checked against where its source
// file really lies: same file name, the same folders up its ancestry (real folders, not links),
// a regular file, and a non-blank document. Bundle types have no such file.
std::expected<std::string, std::string>
derive_packaged_metadata_path(const TypeDescriptor& descriptor, const PackagedComponent& component);

// Creates `relative` ("/"-separated) below `root` with every missing folder, never through a link
// (an existing folder on the way that is a link fails), and writes `bytes` to a new file there.
std::expected<void, platform::OsError> write_new_file_below(const std::filesystem::path& root,
                                                            std::string_view relative,
                                                            std::string_view bytes);

} // namespace wrenfold
