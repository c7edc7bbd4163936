#include "git/force_ignore.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/relative_path.h"
#include "domain/unicode_text.h"
#include "git/ignore_rules.h"
#include "git/listed_file_reader.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;

GitError io_error(std::string_view detail) {
    return GitError{
        GitErrorKind::Io,
        fmt::format("Could not prepare the check of the project's .forceignore: {}", detail)};
}

std::string folder_of_file(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// A package directory as a folder from the top: its names without empty ones and ".".
std::string directory_folder(std::string_view directory) {
    std::string folder;
    std::size_t start = 0;
    while (start < directory.size()) {
        const std::size_t end = std::min(directory.find('/', start), directory.size());
        const std::string_view piece = directory.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") {
            continue;
        }
        folder += folder.empty() ? "" : "/";
        folder += piece;
    }
    return folder;
}

std::string shown(std::string_view text) {
    return replace_control_characters(decode_utf8_lossy(text));
}

// What a failed read of the candidate at `path` tells of it, read at `read_path` (the file a
// link there leads to), on disk below `disk_root` for the working tree.
UnreadFile unread_after(const GitError& failure, std::string path, std::string_view read_path,
                        const std::optional<fs::path>& disk_root) {
    if (auto reason = unreadable_file_reason(failure, read_path)) {
        return UnreadFile{std::move(path), UnreadFile::Kind::Refused, std::move(*reason)};
    }
    if (failure.kind == GitErrorKind::UnsafePath && disk_root) {
        const bool pipe = platform::is_named_pipe(*disk_root / platform::path_from_text(read_path));
        return UnreadFile{
            std::move(path), pipe ? UnreadFile::Kind::NamedPipe : UnreadFile::Kind::NotRegular, {}};
    }
    return UnreadFile{std::move(path), UnreadFile::Kind::Refused, {}};
}

// The text of `target` after the top folder `root` ("/"-separated, absolute), with the slash
// between them; none when the target does not lie below it.
std::optional<std::string_view> below_root(std::string_view target, std::string_view root) {
    while (root.size() > 1 && root.ends_with('/')) {
        root.remove_suffix(1);
    }
    if (root.empty() || !target.starts_with(root)) {
        return std::nullopt;
    }
    const std::string_view rest = target.substr(root.size());
    if (!rest.empty() && !rest.starts_with('/') && root != "/") {
        return std::nullopt;
    }
    return rest;
}

// `path` ("/"-separated) with "." and ".." taken away, its names joined by "/"; none when a ".."
// climbs above its first name.
std::optional<std::string> lexically_normal(std::string_view path) {
    std::vector<std::string_view> names;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('/'), rest.size());
        const std::string_view name = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (names.empty()) {
                return std::nullopt;
            }
            names.pop_back();
            continue;
        }
        names.push_back(name);
    }
    std::string out;
    for (const std::string_view name : names) {
        out += out.empty() ? "" : "/";
        out += name;
    }
    return out;
}

// Where a link stored at `link` (a repository path) with the target text `target` leads: the
// repository path, with "." and ".." taken away; none when it leaves the repository. An absolute
// target leads where it leads on disk: into the repository when it lies below its top folder as
// `roots` spell it (the folder as given, and without links). So does a relative one that climbs
// above the top folder, from `tree_folder` (the work tree's own folder without links; none for a
// bare repository, which has no folder its files lie in).
std::optional<std::string> link_destination(std::string_view link, std::string_view target,
                                            std::span<const std::string> roots,
                                            const std::optional<std::string>& tree_folder) {
    if (target.empty()) {
        return std::nullopt;
    }
    std::string joined;
    if (target.starts_with('/')) {
        for (const std::string& root : roots) {
            if (const auto rest = below_root(target, root)) {
                joined = std::string(*rest);
                break;
            }
        }
        if (joined.empty()) {
            return std::nullopt;
        }
    } else {
        const std::string folder = folder_of_file(link);
        joined = folder.empty() ? std::string(target) : folder + "/" + std::string(target);
    }
    auto normal = lexically_normal(joined);
    if (!normal && tree_folder && !target.starts_with('/')) {
        // "../repo/config/fi.txt" at the top leaves the folder and comes back in. The folder
        // without links is the one whose ".." the disk takes.
        if (const auto whole = lexically_normal(*tree_folder + "/" + joined)) {
            const std::string absolute = "/" + *whole; // what `rest` views
            if (const auto rest = below_root(absolute, *tree_folder)) {
                normal = lexically_normal(*rest);
            }
        }
    }
    if (!normal || normal->empty()) {
        return std::nullopt;
    }
    return normal;
}

// Whether a relative link target at `link` climbs above the top folder on its way.
bool climbs_out(std::string_view link, std::string_view target) {
    if (target.starts_with('/')) {
        return false;
    }
    const std::string folder = folder_of_file(link);
    return !lexically_normal(folder.empty() ? std::string(target)
                                            : folder + "/" + std::string(target));
}

// What a link stored in the ref leads to: a file (its text), nothing, a place outside the
// repository, or what cannot be read (a folder among them). A file over the size limit fails.
struct FollowedLink {
    std::optional<ForceIgnoreFile> file; // its path is the one led to
    bool outside = false;
    std::optional<UnreadFile> unread; // its path is the link's
};

// Links lead to links at most this many times; a longer chain leads nowhere, as a loop does.
constexpr int kLinkHops = 8;

GitResult<FollowedLink> follow_stored_link(const RepositorySource& source, std::string_view link,
                                           std::string target, std::span<const ListedFile> listed) {
    std::vector<std::string> roots = {platform::path_text(source.root)};
    std::optional<std::string> real_root;
    if (auto canonical = platform::canonical_path(source.root); canonical) {
        real_root = platform::path_text(*canonical);
        roots.push_back(*real_root);
    }
    // Asked of git only for a target that climbs above the top folder.
    std::optional<std::optional<std::string>> tree_folder;
    std::string at(link);
    for (int hop = 0; hop < kLinkHops; ++hop) {
        if (!tree_folder && real_root && climbs_out(at, target)) {
            auto found = find_repository(*source.runner, source.root);
            if (!found) {
                return std::unexpected(std::move(found.error()));
            }
            tree_folder = found->bare ? std::nullopt : real_root;
        }
        const auto destination =
            link_destination(at, target, roots, tree_folder.value_or(std::nullopt));
        if (!destination) {
            return FollowedLink{std::nullopt, true, std::nullopt};
        }
        // What the ref keeps there: the listing's answer when it named the path, else one more.
        std::vector<ListedFile> found;
        const auto known = std::ranges::find(listed, *destination, &ListedFile::path);
        if (known != listed.end() && !known->link) {
            found.push_back(*known);
        } else {
            const std::string prefixes[] = {*destination};
            auto entries = list_repository_entries(source, prefixes);
            if (!entries) {
                return std::unexpected(std::move(entries.error()));
            }
            found = std::move(*entries);
        }
        const auto exact = std::ranges::find(found, *destination, &ListedFile::path);
        if (exact == found.end()) {
            if (std::ranges::any_of(found, [&](const ListedFile& file) {
                    return is_below(file.path, *destination);
                })) {
                return FollowedLink{std::nullopt, false,
                                    UnreadFile{std::string(link), UnreadFile::Kind::Folder, {}}};
            }
            return FollowedLink{};
        }
        // By its blob: a link's is its target's text.
        ListedFileReader reader(source);
        auto text = reader.read(*exact);
        if (!text && is_unreadable_file_error(text.error()) &&
            !is_file_too_large_error(text.error())) {
            return FollowedLink{std::nullopt, false,
                                unread_after(text.error(), std::string(link), exact->path, {})};
        }
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        if (!exact->link) {
            return FollowedLink{ForceIgnoreFile{*destination, std::move(*text)}, false,
                                std::nullopt};
        }
        at = *destination;
        target = std::move(*text);
    }
    return FollowedLink{};
}

} // namespace

GitResult<bool> stored_link_leads_nowhere(const RepositorySource& source, std::string_view link,
                                          std::string target) {
    auto followed = follow_stored_link(source, link, std::move(target), {});
    if (!followed && is_file_too_large_error(followed.error())) {
        return false; // a file, however large
    }
    if (!followed) {
        return std::unexpected(std::move(followed.error()));
    }
    return !followed->outside && !followed->file && !followed->unread;
}

bool left_out_by_defaults(std::string_view path) {
    static const IgnoreRules defaults = IgnoreRules::compile(kForceIgnoreDefaults);
    return defaults.ignores(path);
}

std::vector<std::string> force_ignore_candidates(std::span<const std::string> directories) {
    std::set<std::string> below_top;
    for (const std::string& directory : directories) {
        const std::string folder = directory_folder(directory);
        for (std::size_t end = 0; end < folder.size(); ++end) {
            end = std::min(folder.find('/', end), folder.size());
            below_top.insert(fmt::format("{}/{}", folder.substr(0, end), kForceIgnoreName));
        }
    }
    std::vector<std::string> out = {std::string(kForceIgnoreName)};
    out.insert(out.end(), below_top.begin(), below_top.end());
    return out;
}

namespace {

// Texts compiled lately, with their rules: the picker reads a side afresh for each type it lists,
// and a long file costs more to compile than its few paths cost to ask. The rules keep their
// folder verdicts, which depend on nothing but the text.
constexpr std::size_t kKeptCompilations = 4;

std::shared_ptr<const IgnoreRules> compiled_rules(const std::string& text) {
    static std::mutex mutex;
    static std::vector<std::pair<std::string, std::shared_ptr<const IgnoreRules>>> kept;
    {
        const std::lock_guard lock(mutex);
        const auto found = std::ranges::find(
            kept, text, [](const auto& entry) -> const auto& { return entry.first; });
        if (found != kept.end()) {
            auto rules = found->second;
            std::rotate(kept.begin(), found, found + 1); // the latest first
            return rules;
        }
    }
    // The CLI's reader gives the library its defaults and the file's text in one `add`.
    auto rules = std::make_shared<const IgnoreRules>(
        IgnoreRules::compile(fmt::format("{}{}", kForceIgnoreDefaults, text)));
    const std::lock_guard lock(mutex);
    kept.insert(kept.begin(), {text, rules});
    if (kept.size() > kKeptCompilations) {
        kept.pop_back();
    }
    return rules;
}

} // namespace

// The rules of each file, compiled at the first question or listing of notes (a listing names
// the lines that cannot compile); they keep their folders' verdicts for later questions.
struct ForceIgnore::Matchers {
    std::once_flag compiled;
    // By the file's place in `files_`; none for a folder of the name.
    std::vector<std::shared_ptr<const IgnoreRules>> by_file;
    std::vector<std::string> notes;
};

ForceIgnore::ForceIgnore() : matchers_(std::make_shared<Matchers>()) {}

ForceIgnore::ForceIgnore(std::vector<ForceIgnoreFile> files, std::vector<std::string> directories,
                         std::vector<std::string> notes)
    : files_(std::move(files)), directories_(std::move(directories)), notes_(std::move(notes)),
      matchers_(std::make_shared<Matchers>()) {
    std::ranges::sort(files_, [](const ForceIgnoreFile& a, const ForceIgnoreFile& b) {
        return std::pair(folder_of_file(a.path).size(), a.path) <
               std::pair(folder_of_file(b.path).size(), b.path);
    });
}

const ForceIgnore::Matchers& ForceIgnore::matchers() const {
    std::call_once(matchers_->compiled, [this] {
        for (const ForceIgnoreFile& file : files_) {
            if (file.unread) {
                matchers_->by_file.emplace_back();
                continue;
            }
            auto rules = compiled_rules(file.text);
            // A file that governs no package directory is read by neither matcher.
            if (const auto governed = governed_by(file.path); !governed.empty()) {
                for (const std::string& line : rules->uncompilable()) {
                    matchers_->notes.push_back(uncompilable_line_note(file.path, line, governed));
                }
                for (const std::string& line : rules->too_deep()) {
                    matchers_->notes.push_back(too_deep_line_note(file.path, line));
                }
            }
            matchers_->by_file.push_back(std::move(rules));
        }
    });
    return *matchers_;
}

std::vector<std::string> ForceIgnore::notes() const {
    std::vector<std::string> out = notes_;
    const Matchers& compiled = matchers();
    out.insert(out.end(), compiled.notes.begin(), compiled.notes.end());
    return out;
}

namespace {

// What a reading of a side's candidates found: the files, the links that were not followed, and
// what stands at a path but cannot be read.
struct ReadCandidates {
    std::vector<ForceIgnoreFile> files;
    std::vector<std::string> outside_links;
    std::vector<UnreadFile> unread;
};

// Whether a working-tree entry still stands at `candidate` after a read of it failed: one that
// went meanwhile is none, one still there cannot be read (no permission to).
bool still_there(const fs::path& root, std::string_view candidate) {
    const auto type = platform::entry_type_below(root, candidate);
    return type || !platform::is_not_found(type.error());
}

// The working tree's files among `candidates`: those on disk, and those a sparse checkout keeps
// off it, read from the index as the project file is (an entry flagged skip-worktree, stage 0, a
// regular file at that path); a file the user deleted without the flag stays deleted, as the CLI
// sees it. `listed`, when given, is what a listing of the working tree that named the candidates
// found of them: a candidate it does not name is nowhere, one with a blob id is the index's, and
// only one it names as tracked and gone from the disk is asked of the index. Without it one
// `ls-files` names every candidate the disk lacks. One `cat-file --batch` reads the index's.
GitResult<ReadCandidates> read_working_tree(const RepositorySource& source,
                                            std::span<const std::string> candidates,
                                            std::optional<std::span<const ListedFile>> listed) {
    ReadCandidates out;
    std::optional<fs::path> real_root;
    std::vector<std::string> off_disk;
    for (const std::string& candidate : candidates) {
        const auto type = platform::entry_type_below(source.root, candidate);
        if (!type && platform::is_link_on_the_way(type.error())) {
            continue; // in a folder that is a link, below which nothing is listed here
        }
        if (!type && platform::is_not_found(type.error())) {
            off_disk.push_back(candidate);
            continue;
        }
        if (type && *type == platform::EntryType::Folder) {
            out.unread.push_back(UnreadFile{candidate, UnreadFile::Kind::Folder, {}});
            continue;
        }
        std::string read_path = candidate;
        if (type && *type == platform::EntryType::Link) {
            // Read through, as the CLI reads it, while it stays inside the repository.
            if (!real_root) {
                auto root = platform::canonical_path(source.root);
                if (!root) {
                    return std::unexpected(io_error(root.error().text()));
                }
                real_root = std::move(*root);
            }
            auto target =
                platform::canonical_path(source.root / platform::path_from_text(candidate));
            if (!target) {
                continue; // leads nowhere: the next file up governs
            }
            const auto names = names_below(*real_root, *target);
            if (!names || names->empty()) {
                out.outside_links.push_back(candidate);
                continue;
            }
            const auto kind = platform::kind_following_links(*target);
            if (kind && *kind == platform::FileKind::Directory) {
                out.unread.push_back(UnreadFile{candidate, UnreadFile::Kind::Folder, {}});
                continue;
            }
            read_path.clear();
            for (const std::string& name : *names) {
                read_path += read_path.empty() ? "" : "/";
                read_path += name;
            }
        }
        auto text = read_repository_file(source, read_path, RepositoryFileRole::Other);
        if (!text && text.error().kind == GitErrorKind::FileMissing) {
            if (still_there(source.root, candidate)) {
                out.unread.push_back(UnreadFile{candidate, UnreadFile::Kind::Refused, {}});
            }
            continue;
        }
        if (!text && is_unreadable_file_error(text.error()) &&
            !is_file_too_large_error(text.error())) {
            out.unread.push_back(unread_after(text.error(), candidate, read_path, source.root));
            continue;
        }
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        out.files.push_back(ForceIgnoreFile{candidate, std::move(*text)});
    }
    std::vector<ListedFile> in_index;
    std::vector<std::string> asked;
    for (const std::string& candidate : off_disk) {
        if (!listed) {
            asked.push_back(candidate);
            continue;
        }
        const auto named = std::ranges::find(*listed, candidate, &ListedFile::path);
        if (named == listed->end() || named->link) {
            continue;
        }
        if (!named->object_id.empty()) {
            in_index.push_back(*named);
        } else {
            asked.push_back(candidate); // tracked, gone: kept off the disk, or deleted
        }
    }
    auto kept = list_kept_off_disk(source, asked);
    if (!kept) {
        return std::unexpected(std::move(kept.error()));
    }
    in_index.insert(in_index.end(), kept->begin(), kept->end());
    if (in_index.empty()) {
        return out;
    }
    ListedFileReader reader(source);
    reader.expect(in_index);
    for (const ListedFile& file : in_index) {
        auto text = reader.read(file);
        if (!text && is_unreadable_file_error(text.error()) &&
            !is_file_too_large_error(text.error())) {
            out.unread.push_back(unread_after(text.error(), file.path, file.path, {}));
            continue;
        }
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        out.files.push_back(ForceIgnoreFile{file.path, std::move(*text)});
    }
    return out;
}

// The side's files as read, with the notes on those passed over. What cannot be read governs
// as the CLI finds it, ending the search upward; a note names what the CLI then does in each
// package directory it governs.
ForceIgnore from_read(ReadCandidates read, std::span<const std::string> directories) {
    for (const UnreadFile& file : read.unread) {
        read.files.push_back(ForceIgnoreFile{file.path, {}, true});
    }
    std::vector<std::string> named(directories.begin(), directories.end());
    std::vector<std::string> notes;
    for (const std::string& path : read.outside_links) {
        notes.push_back(outside_link_note(path));
    }
    if (!read.unread.empty()) {
        const ForceIgnore found(read.files, named);
        for (const UnreadFile& file : read.unread) {
            if (const auto governed = found.governed_by(file.path); !governed.empty()) {
                notes.push_back(unread_file_note(file, governed));
            }
        }
    }
    return ForceIgnore(std::move(read.files), std::move(named), std::move(notes));
}

} // namespace

GitResult<ForceIgnore> ForceIgnore::read(const RepositorySource& source,
                                         std::span<const std::string> directories) {
    const std::vector<std::string> candidates = force_ignore_candidates(directories);
    if (source.ref) {
        auto listed = list_tracked_entries(source, candidates);
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        return read_listed(source, directories, *listed);
    }
    auto read = read_working_tree(source, candidates, std::nullopt);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return from_read(std::move(*read), directories);
}

GitResult<ForceIgnore> ForceIgnore::read_listed(const RepositorySource& source,
                                                std::span<const std::string> directories,
                                                std::span<const ListedFile> listed) {
    const std::vector<std::string> candidates = force_ignore_candidates(directories);
    if (!source.ref) {
        auto read = read_working_tree(source, candidates, listed);
        if (!read) {
            return std::unexpected(std::move(read.error()));
        }
        return from_read(std::move(*read), directories);
    }
    std::vector<ListedFile> kept; // regular files and links, each at a candidate's path
    std::vector<std::string> folders;
    for (const std::string& candidate : candidates) {
        const auto exact = std::ranges::find(listed, candidate, &ListedFile::path);
        if (exact != listed.end()) {
            kept.push_back(*exact);
        } else if (std::ranges::any_of(listed, [&](const ListedFile& file) {
                       return is_below(file.path, candidate);
                   })) {
            folders.push_back(candidate);
        }
    }
    if (kept.empty() && folders.empty()) {
        return ForceIgnore({}, std::vector<std::string>(directories.begin(), directories.end()));
    }
    ReadCandidates read;
    for (const std::string& folder : folders) {
        read.unread.push_back(UnreadFile{folder, UnreadFile::Kind::Folder, {}});
    }
    ListedFileReader reader(source);
    reader.expect(kept);
    for (const ListedFile& file : kept) {
        auto text = reader.read(file);
        if (!text && is_unreadable_file_error(text.error()) &&
            !is_file_too_large_error(text.error())) {
            read.unread.push_back(unread_after(text.error(), file.path, file.path, {}));
            continue;
        }
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        if (!file.link) {
            read.files.push_back(ForceIgnoreFile{file.path, std::move(*text)});
            continue;
        }
        auto followed = follow_stored_link(source, file.path, *text, listed);
        if (!followed) {
            return std::unexpected(std::move(followed.error()));
        }
        if (followed->outside) {
            read.outside_links.push_back(file.path);
        } else if (followed->unread) {
            followed->unread->path = file.path;
            read.unread.push_back(std::move(*followed->unread));
        } else if (followed->file) {
            followed->file->path = file.path;
            read.files.push_back(std::move(*followed->file));
        }
    }
    return from_read(std::move(read), directories);
}

const ForceIgnoreFile* ForceIgnore::file_for(std::string_view path) const {
    // Deepest folder last: the last one that holds the path is the nearest.
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
        if (is_below(path, folder_of_file(file->path))) {
            return &*file;
        }
    }
    return nullptr;
}

std::vector<std::string> ForceIgnore::governed_by(std::string_view path) const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& directory : directories_) {
        const std::string folder = directory_folder(directory);
        if (!seen.insert(folder).second) {
            continue;
        }
        // Deepest folder last: the last one at or above the directory is the nearest.
        const auto nearest =
            std::ranges::find_if(files_.rbegin(), files_.rend(), [&](const ForceIgnoreFile& file) {
                return is_at_or_below(folder, folder_of_file(file.path));
            });
        if (nearest != files_.rend() && nearest->path == path) {
            out.push_back(directory);
        }
    }
    return out;
}

GitResult<std::vector<bool>> ForceIgnore::left_out(const CancelCheck& cancel,
                                                   std::span<const std::string_view> paths) const {
    std::vector<bool> out(paths.size(), false);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i] == kProjectFileName) {
            continue;
        }
        if (i % 4096 == 0 && cancel.is_cancelled()) {
            return std::unexpected(
                map_git_run_error(make_git_run_error(GitRunErrorKind::Cancelled)));
        }
        const ForceIgnoreFile* file = file_for(paths[i]);
        if (file == nullptr) {
            continue;
        }
        // What stands at the path unread governs what lies below it, and leaves nothing out.
        const auto& rules = matchers().by_file[static_cast<std::size_t>(file - files_.data())];
        if (!rules) {
            continue;
        }
        const std::string folder = folder_of_file(file->path);
        out[i] = rules->ignores(paths[i].substr(folder.empty() ? 0 : folder.size() + 1));
    }
    return out;
}

namespace {

// "the package directory a" or "the package directories a, b and c".
std::string directories_text(std::span<const std::string> directories) {
    std::string names;
    for (std::size_t i = 0; i < directories.size(); ++i) {
        names += i == 0 ? "" : i + 1 == directories.size() ? " and " : ", ";
        names += shown(directories[i]);
    }
    return fmt::format("the package director{} {}", directories.size() == 1 ? "y" : "ies", names);
}

} // namespace

std::string uncompilable_line_note(std::string_view path, std::string_view line,
                                   std::span<const std::string> governed) {
    return fmt::format("The line \"{}\" of the repository's {} is one the Salesforce CLI cannot "
                       "read: the CLI then leaves nothing out of {}, while this plug-in applies "
                       "the file's other lines.",
                       shown(line), shown(path), directories_text(governed));
}

std::string too_deep_line_note(std::string_view path, std::string_view line) {
    static_assert(IgnoreRules::kMaxGroupDepth == 2000, "the note names the matcher's bound");
    return fmt::format("The line \"{}\" of the repository's {} nests groups more than 2,000 deep, "
                       "more than this plug-in reads: it applies the file's other lines, while the "
                       "Salesforce CLI applies this line too.",
                       shown(line), shown(path));
}

std::string outside_link_note(std::string_view path) {
    return fmt::format("The repository's {} is a link that leads outside the repository: it is "
                       "not followed here, so the next .forceignore up applies, while the "
                       "Salesforce CLI would read the file it leads to.",
                       shown(path));
}

std::string unread_file_note(const UnreadFile& file, std::span<const std::string> governed) {
    constexpr std::string_view defaults = "only what the CLI's default .forceignore patterns name";
    if (file.kind == UnreadFile::Kind::NamedPipe) {
        return fmt::format("The repository's {} is a named pipe, not a file: the Salesforce CLI "
                           "waits on it without end, while this plug-in leaves out of {} {}.",
                           shown(file.path), directories_text(governed), defaults);
    }
    std::string what = "cannot be read";
    if (file.kind == UnreadFile::Kind::Folder) {
        what = "is a folder, not a file";
    } else if (file.kind == UnreadFile::Kind::NotRegular) {
        what = "is not a regular file";
    } else if (!file.reason.empty()) {
        what = fmt::format("cannot be read ({})", shown(file.reason));
    }
    return fmt::format("The repository's {} {}, so the Salesforce CLI leaves nothing out of {}, "
                       "while this plug-in leaves out there {}.",
                       shown(file.path), what, directories_text(governed), defaults);
}

std::string left_out_write_text(std::string_view path, const ForceIgnoreFile& file) {
    return fmt::format("The project's {} leaves out {}: the Salesforce CLI never reads a file "
                       "there, so the deployment did not write it.",
                       shown(file.path), shown(path));
}

std::string left_out_review_text(std::string_view path, const ForceIgnoreFile& file) {
    return fmt::format("The project's {} leaves out {}: the Salesforce CLI never reads a file "
                       "there, so a deployment into the branch would not write it.",
                       shown(file.path), shown(path));
}

} // namespace wrenfold::git
