// Where a repository side keeps its components. A Salesforce DX project may keep metadata in any
// folder of a package directory, not only in "main/default", and the Salesforce CLI reads it so:
// the folder of a type that keeps to its folder ("objects", "sites", ...) claims the files below
// it that end in its types' suffixes, a bundle folder ("lwc", "aura") and a tree whose files have
// no suffix of their own ("staticresources", "experiences", a folder inside "documents") claim
// every file below them; any other file is found by its suffix ("{name}.cls",
// "{name}.{suffix}-meta.xml") at any depth, in any folder. Each file is read at the path it would
// have below "main/default", its relative path. The listing, the export, the permission
// containers and the branch writer find components through the index here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "git/force_ignore.h"
#include "git/force_ignore_answers.h"
#include "git/repository_commands.h"
#include "metadata_types/metadata_type.h"
#include "metadata_types/type_catalogue.h"

namespace wrenfold::git {

// The ending of a metadata file's name: "{name}.{suffix}-meta.xml", a code file's sidecar
// "{name}.{extension}-meta.xml".
inline constexpr std::string_view kMetadataFileEnding = "-meta.xml";

// The folder, relative to a source root, below which a type's files read: the layout's folder,
// "objects" for everything of an object, "layouts" and "flows".
std::string_view type_folder_of(const SourceLayout& layout);

// The suffix of a type's file names, "{name}.{suffix}-meta.xml" (or the extension of a code
// file): "field" and "object" for an object's fields and folder, "layout", "flow", else the
// layout's suffix; empty for a bundle, whose files are named freely.
std::string_view type_suffix_of(const SourceLayout& layout);

// Whether `file_name`, directly in the folder of the bundle `bundle_name`, makes that folder a
// bundle: "{bundle_name}.{anything}-meta.xml", as an LWC's "{name}.js-meta.xml" or an Aura
// bundle's "{name}.cmp-meta.xml". A folder of a bundle type without one is no component.
bool defines_bundle(std::string_view bundle_name, std::string_view file_name);

// The name between `head` and `tail` when `path` is exactly head, a non-empty name without "/",
// and tail ("layouts/", ".layout-meta.xml").
std::optional<std::string_view> name_between(std::string_view path, std::string_view head,
                                             std::string_view tail);

// How a listed file reads below a source root: `head`, then its path from `offset` on. The head
// is empty for a file that stands in its type's folder (or in a folder-keeping tree); for one
// found by its suffix elsewhere it is the type's folder and "/" (static text).
struct SourcePlace {
    std::string_view head;
    std::size_t offset = 0;

    bool operator==(const SourcePlace&) const = default;
};

// Where `path` (a file below `directory`, "/"-separated) belongs; none for a file of no type.
// The shallowest folder on the way that claims the file has it, whatever the folders between (a
// static resource may hold a "classes" folder); a folder that does not claim it ("objects" for
// "classes/objects/AccountSelector.cls") leaves it to the folders below and to its suffix.
std::optional<SourcePlace> source_place_of(std::string_view path, std::string_view directory);

// Whether `relative`, a path below a package directory, is named as a file in Metadata API format
// rather than source format: "package.xml" at the top, or a file directly in a type's folder
// named with the type's suffix and no "-meta.xml" ending ("objects/Account.object",
// "labels/CustomLabels.labels", "layouts/Account-Account Layout.layout"), also below
// "main/default". Code files and bundles are named alike in both formats and never count, nor
// does a file whose stem names no component of the folder's type ("customMetadata/README.md"). The
// name alone decides: a content file of source format ("email/X.email") has its "-meta.xml"
// beside it, which the caller checks.
bool is_metadata_api_file_name(std::string_view relative);

// Whether `relative`, a path below a source root, is named as a document only source format
// keeps: a "-meta.xml" file inside an object's folder, or a type's document whose name without
// "-meta.xml" would be one of Metadata API format ("layouts/A-B.layout-meta.xml"). A content
// file's sidecar reads so too ("tabs/Job__c.tab-meta.xml" beside "tabs/Job__c.tab"); the caller
// passes over those whose content file is kept.
bool is_source_format_document_name(std::string_view relative);

// The path, relative to a package directory, of the file that would hold the component in
// Metadata API format, for a name as a selection gives it: "objects/{object}.object" for an
// object and everything kept in its folder, "labels/CustomLabels.labels" for every label,
// "{folder}/{container}.{suffix}" for another container's member, else
// "{folder}/{name}.{suffix}"; none for code files, bundles and types named after records.
std::optional<std::string> metadata_api_file_path(MetadataType type, std::string_view name);

// A file of a package directory in Metadata API format (`is_metadata_api_file_name`).
struct MetadataApiFile {
    std::string directory; // the package directory, as the project names it
    std::string relative;  // below the package directory, without "main/default/"
    std::string path;      // in the repository
    // The package directory keeps documents in source format too: the file is a leftover beside
    // them, not part of a directory kept in Metadata API format.
    bool in_source_format_directory = false;

    bool operator==(const MetadataApiFile&) const = default;
};

// How a candidate's files are looked up by their names.
enum class Spelling : std::uint8_t {
    // Byte for byte.
    Exact,
    // Byte for byte; when the side keeps no file so spelt, a file whose relative path differs
    // from the candidate only in ASCII letter case. The org holds one component for both
    // spellings, so a class renamed only in letter case is still the branch's class.
    AnyCase,
};

// How a target side's copy of a component of this layout is found: `AnyCase` for a code file
// with its sidecar and for a type kept as one file of its own ("layouts", "flows", a type's
// folder), `Exact` for objects, their fields and the children kept in their sub-folders, bundles
// and container members, whose names the folders and documents around them carry too.
Spelling target_spelling_of(const SourceLayout& layout);

// One copy of a component's candidate path: where it stands in the repository (the file itself,
// or the bundle's or object's folder) and its files (the path itself, or everything below it) in
// path order, with their blob ids at a ref.
struct SourceCopy {
    std::size_t directory = 0; // index into the package directories
    std::string location;
    std::vector<ListedFile> files;
    // The relative path the file reads as when it was found under another letter case than the
    // candidate's; empty when it reads as the candidate.
    std::string other_spelling = {};

    // The path below a source root that `file`, one of `files`, has for `candidate`.
    std::string relative_path(std::string_view candidate, const ListedFile& file) const;
};

// A listed file with its path below a source root.
struct IndexedFile {
    std::string relative;
    const ListedFile* file = nullptr; // owned by the index
};

// A listed file the index leaves out: its path below a source root is not valid UTF-8, so no
// component name can be made of it.
struct UnnamedFile {
    std::string path;     // in the repository
    std::string relative; // below a source root

    bool operator==(const UnnamedFile&) const = default;
    auto operator<=>(const UnnamedFile&) const = default;
};

// How the readers of a side read one listed file: its bytes; none to pass it over (gone since the
// listing, or not to be read as the side's); the error ends the reading.
using ContainerFileRead = std::function<GitResult<std::optional<std::string>>(const ListedFile&)>;

// The files of a container of a fixed name a side keeps and the members they hold. Every reader
// of a repository side (the listing, the export, the member files, the branch writer) finds a
// member in the first file in path order that holds it.
struct ContainerMembers {
    // The files that read as the container, in path order, each with its bytes.
    struct File {
        IndexedFile place;
        std::string text;
    };
    // A member: the files holding it (into `files`), the one used first.
    struct Member {
        std::vector<std::size_t> files;
    };
    std::vector<File> files;
    std::map<std::string, Member, std::less<>> members;
    // Files whose root is the container's, or cannot be told, that were read but do not parse as
    // it: they may hold members no reader can find.
    std::vector<IndexedFile> unparsable;
};

// Whether the CLI's default patterns leave out `path` (from the repository's top) where no
// ".forceignore" of the side governs it: matched below each package directory that holds it, as
// the side's files lie in our temporary projects, whose own ".forceignore" brings the defaults;
// the whole path for one outside them all.
bool left_out_by_defaults_below(std::string_view path, std::span<const std::string> directories);

// The one rule of what a side holds: for each of `paths` (files, from the repository's top),
// whether the Salesforce CLI leaves it out: the side's ".forceignore" that governs it, else the
// defaults (`left_out_by_defaults_below`). The listing drops such files, and a deployment into a
// branch neither writes nor deletes one of the branch's. Decided in-process, no git run; with
// `answers`, the matcher is asked only about the paths it holds no answer for.
GitResult<std::vector<bool>> side_leaves_out(const ForceIgnore& ignore,
                                             std::span<const std::string> directories,
                                             const CancelCheck& cancel,
                                             std::span<const std::string_view> paths,
                                             ForceIgnoreAnswers* answers = nullptr);

class SourceIndex {
public:
    // Lists the files below every package directory in one git run. What the side's own
    // ".forceignore" leaves out is no file of the index (`ForceIgnore`); with `answers`, the
    // matcher is asked only about the files it holds no answer for.
    static GitResult<SourceIndex> read(const RepositorySource& source,
                                       std::span<const std::string> directories,
                                       ForceIgnoreAnswers* answers = nullptr);
    // The same for a working tree a commit is made in: the files git tracks there that the disk
    // lacks are listed too (`list_tracked_entries`), as the commit keeps them.
    static GitResult<SourceIndex> read_tracked(const RepositorySource& source,
                                               std::span<const std::string> directories);

    // The copies of `candidate` (relative to a root), the one to use first: the earliest package
    // directory, within it those below "main/default" first, then by location bytes. A file
    // that two nested package directories both list is one copy. A bundle's folder
    // ("lwc/{name}") is a copy only when it holds the file that defines the bundle. With
    // `Spelling::AnyCase` the files that read as the candidate but for ASCII letter case follow
    // the copies so spelt (an exact spelling is always used first), ranked alike among
    // themselves: each names its `other_spelling`.
    std::vector<SourceCopy> copies_of(std::string_view candidate, Spelling spelling) const;

    // The names of the files directly in `folder` (relative to a root), each once, ascending.
    std::vector<std::string_view> file_names_in(std::string_view folder) const;

    // Every listed file whose relative path lies below `folder`, by relative path; a file kept
    // in several places comes once for each.
    std::vector<IndexedFile> files_below(std::string_view folder) const;

    // The files left out for their names, by repository path, each once.
    const std::vector<UnnamedFile>& unnamed_files() const { return unnamed_; }

    // The symbolic links below the package directories that would be files of a type, by
    // repository path, each once: no reader here follows one, while the CLI reads the file it
    // leads to. What the ".forceignore" leaves out is not among them.
    const std::vector<UnnamedFile>& linked_files() const { return links_; }

    // The side's ".forceignore" files, which left the files they name out of the index.
    const ForceIgnore& force_ignore() const { return force_ignore_; }

    // The package directories the side does not hold, in the project's order: no folder on disk
    // for the working tree (links followed), no file below them at a ref (git keeps no empty
    // folder).
    const std::vector<std::string>& missing_directories() const { return missing_directories_; }

    // The package directories that are symbolic links, in the project's order: nothing is listed
    // through one (it may lead anywhere on the machine), while the CLI reads the folder it leads
    // to. One on disk that leads to no folder is missing instead.
    const std::vector<std::string>& linked_directories() const { return linked_directories_; }

    // The package directories read, in the project's order.
    const std::vector<std::string>& directories() const { return directories_; }

    // The files of the package directories in Metadata API format, which no reader here takes:
    // by package directory in the project's order, then by repository path.
    const std::vector<MetadataApiFile>& metadata_api_files() const { return metadata_api_; }

    // The repository path of the Metadata API format file that would hold the component
    // (`metadata_api_file_path`), the first package directory's; none when no such file is kept.
    std::optional<std::string> metadata_api_file_of(MetadataType type, std::string_view name) const;

    // The files left out for their names whose repository path lies below `location` (a
    // repository folder, as a copy's location names it), by repository path. A bundle that holds
    // one is incomplete: what the index gives of it is not all the folder holds.
    std::span<const UnnamedFile> unnamed_files_below(std::string_view location) const;

    // The files of a container of a fixed name (the custom labels), which the Salesforce CLI
    // reads from every "{folder}/{stem}.{suffix}-meta.xml" of every package directory, whatever
    // the stem (`container_file_stem`): every copy of each, in path order (by relative path, the
    // copies of one path as `copies_of` ranks them), each listed file once. Empty for any other
    // layout.
    std::vector<IndexedFile> container_files(const SourceLayout& layout) const;

    // The members of a container of a fixed name, each with the files that hold it: every file of
    // `container_files` is read through `read`, in that order, and split for the layout's root.
    // A file `read` passes over (none), or whose root element is another than the container's
    // (a "Draft.labels-meta.xml" holding notes), holds none; one that does not read as the
    // container although it may be one is named in `unparsable`. `read`'s error ends it.
    GitResult<ContainerMembers> container_members(const SourceLayout& layout,
                                                  const ContainerFileRead& read) const;
    // The same over `files`, which `container_files` gave for the layout: a caller that planned
    // its reads with them does not work them out twice.
    static GitResult<ContainerMembers> container_members(const SourceLayout& layout,
                                                         std::vector<IndexedFile> files,
                                                         const ContainerFileRead& read);

private:
    // The listing of the package directory at an index of `directories`.
    using Lister = std::function<GitResult<std::vector<ListedFile>>(std::size_t)>;
    // One listing below all the prefixes given (`list_repository_entries` or
    // `list_tracked_entries`).
    using ListAll = GitResult<std::vector<ListedFile>> (*)(const RepositorySource&,
                                                           std::span<const std::string>,
                                                           ListedLinks);
    // Keeps the files of `listed` (below the package directory `directory`) that are named in
    // Metadata API format.
    void note_metadata_api_files(const std::string& directory, std::span<const ListedFile> listed);
    // The copies in the order to use them, each location once.
    std::vector<SourceCopy> ranked_copies(std::vector<SourceCopy> copies) const;
    // Lists every package directory in one run of `list_all`, with the ".forceignore" files,
    // then reads the index from that listing.
    static GitResult<SourceIndex> read_all(const RepositorySource& source,
                                           std::span<const std::string> directories,
                                           const ListAll& list_all, ForceIgnoreAnswers* answers);
    // Lists every directory, then leaves out what the side's ".forceignore" names: one match
    // for all of them. The ".forceignore" files are read from `listed_candidates` (what the
    // listing found of `force_ignore_candidates`), filled once `list` has run.
    static GitResult<SourceIndex> read_listed(const RepositorySource& source,
                                              std::span<const std::string> directories,
                                              const Lister& list,
                                              const std::vector<ListedFile>* listed_candidates,
                                              ForceIgnoreAnswers* answers);

    // One listed file as read below a source root; it holds no text of its own, only where the
    // relative path's pieces lie.
    struct Entry {
        std::size_t directory;
        std::size_t file; // into `files_`
        SourcePlace place;
    };
    std::string_view tail_of(const Entry& entry) const;
    // The order in which copies of one relative path are used: the earliest package directory,
    // within it those below "main/default" first, then by location bytes.
    std::tuple<std::size_t, bool, std::string_view> copy_rank(std::size_t directory,
                                                              std::string_view location) const;
    // The first entry whose relative path does not sort before `text`.
    std::vector<Entry>::const_iterator first_at_or_after(std::string_view text) const;
    // The entries whose relative path begins with `prefix`.
    std::span<const Entry> entries_from(std::string_view prefix) const;

    std::vector<std::string> directories_;
    std::vector<ListedFile> files_;
    // By relative path; the entries of one path in the order they were listed.
    std::vector<Entry> by_relative_path_;
    // Indices into `by_relative_path_`, by relative path with ASCII letters folded to lower case.
    std::vector<std::size_t> by_folded_path_;
    std::vector<UnnamedFile> unnamed_;
    std::vector<UnnamedFile> links_;
    std::vector<MetadataApiFile> metadata_api_;
    std::vector<std::string> missing_directories_;
    std::vector<std::string> linked_directories_;
    ForceIgnore force_ignore_;
};

// `container_members` of a side read through a reader of its own: one git process at a ref
// however many files. A file gone since the listing holds none; any other read failure ends it.
GitResult<ContainerMembers> read_container_members(const RepositorySource& source,
                                                   const SourceIndex& index,
                                                   const SourceLayout& layout);

} // namespace wrenfold::git
