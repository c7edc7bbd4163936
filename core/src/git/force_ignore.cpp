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

// What a link stored in the ref leads to: a file (its text), a folder, nothing, a place outside
// the repository, or a file that cannot be read.
struct FollowedLink {
    std::optional<ForceIgnoreFile> file; // its path is the one led to
    bool outside = false;
    bool unreadable = false;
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
            return FollowedLink{std::nullopt, true};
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
                return FollowedLink{ForceIgnoreFile{*destination, {}, true}, false};
            }
            return FollowedLink{};
        }
        // By its blob: a link's is its target's text.
        ListedFileReader reader(source);
        auto text = reader.read(*exact);
        if (!text && is_unreadable_file_error(text.error())) {
            return FollowedLink{std::nullopt, false, true};
        }
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        if (!exact->link) {
            return FollowedLink{ForceIgnoreFile{*destination, std::move(*text)}, false};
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
    if (!followed) {
        return std::unexpected(std::move(followed.error()));
    }
    return !followed->outside && !followed->file;
}

bool left_out_by_defaults(std::string_view path) {
    static const IgnoreRules defaults = IgnoreRules::compile(kForceIgnoreDefaults);
    return defaults.ignores(path);
}

std::vector<std::string> force_ignore_candidates(std::span<const std::string> directories) {
    std::set<std::string> below_top;
    for (const std::string& directory : directories) {
        std::string folder;
        std::size_t start = 0;
        while (start < directory.size()) {
            const std::size_t end = std::min(directory.find('/', start), directory.size());
            const std::string_view piece = std::string_view(directory).substr(start, end - start);
            start = end + 1;
            if (piece.empty() || piece == ".") {
                continue;
            }
            folder += folder.empty() ? "" : "/";
            folder += piece;
            below_top.insert(fmt::format("{}/{}", folder, kForceIgnoreName));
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

ForceIgnore::ForceIgnore(std::vector<ForceIgnoreFile> files, std::vector<std::string> notes)
    : files_(std::move(files)), notes_(std::move(notes)), matchers_(std::make_shared<Matchers>()) {
    std::ranges::sort(files_, [](const ForceIgnoreFile& a, const ForceIgnoreFile& b) {
        return std::pair(folder_of_file(a.path).size(), a.path) <
               std::pair(folder_of_file(b.path).size(), b.path);
    });
}

const ForceIgnore::Matchers& ForceIgnore::matchers() const {
    std::call_once(matchers_->compiled, [this] {
        for (const ForceIgnoreFile& file : files_) {
            if (file.folder) {
                matchers_->by_file.emplace_back();
                continue;
            }
            auto rules = compiled_rules(file.text);
            for (const std::string& line : rules->uncompilable()) {
                matchers_->notes.push_back(uncompilable_line_note(file.path, line));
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
// the files that stand at their path but cannot be read.
struct ReadCandidates {
    std::vector<ForceIgnoreFile> files;
    std::vector<std::string> outside_links;
    std::vector<std::string> unreadable;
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
            out.files.push_back(ForceIgnoreFile{candidate, {}, true});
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
                out.files.push_back(ForceIgnoreFile{candidate, {}, true});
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
                out.unreadable.push_back(candidate);
            }
            continue;
        }
        if (!text && is_unreadable_file_error(text.error())) {
            out.unreadable.push_back(candidate);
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
        if (!text && is_unreadable_file_error(text.error())) {
            out.unreadable.push_back(file.path);
            continue;
        }
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        out.files.push_back(ForceIgnoreFile{file.path, std::move(*text)});
    }
    return out;
}

// The side's files as read, with the notes on those passed over.
ForceIgnore from_read(ReadCandidates read) {
    std::vector<std::string> notes;
    for (const std::string& path : read.outside_links) {
        notes.push_back(outside_link_note(path));
    }
    if (!read.unreadable.empty()) {
        // What applies in place of such a file: the nearest one above it, as for a file missing.
        const ForceIgnore found(read.files);
        for (const std::string& path : read.unreadable) {
            const ForceIgnoreFile* instead = found.file_for(path);
            notes.push_back(unreadable_file_note(
                path, instead != nullptr && !instead->folder ? instead : nullptr));
        }
    }
    return ForceIgnore(std::move(read.files), std::move(notes));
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
        return read_listed(source, candidates, *listed);
    }
    auto read = read_working_tree(source, candidates, std::nullopt);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return from_read(std::move(*read));
}

GitResult<ForceIgnore> ForceIgnore::read_listed(const RepositorySource& source,
                                                std::span<const std::string> candidates,
                                                std::span<const ListedFile> listed) {
    if (!source.ref) {
        auto read = read_working_tree(source, candidates, listed);
        if (!read) {
            return std::unexpected(std::move(read.error()));
        }
        return from_read(std::move(*read));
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
        return ForceIgnore();
    }
    ReadCandidates read;
    for (const std::string& folder : folders) {
        read.files.push_back(ForceIgnoreFile{folder, {}, true});
    }
    ListedFileReader reader(source);
    reader.expect(kept);
    for (const ListedFile& file : kept) {
        auto text = reader.read(file);
        if (!text && is_unreadable_file_error(text.error())) {
            read.unreadable.push_back(file.path);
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
        } else if (followed->unreadable) {
            read.unreadable.push_back(file.path);
        } else if (followed->file) {
            followed->file->path = file.path;
            read.files.push_back(std::move(*followed->file));
        }
    }
    return from_read(std::move(read));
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

GitResult<std::vector<bool>> ForceIgnore::left_out(const GitRunner& /*runner*/,
                                                   const CancelCheck& cancel,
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
        // A folder of the name governs what lies below it, and leaves nothing out.
        const auto& rules = matchers().by_file[static_cast<std::size_t>(file - files_.data())];
        if (!rules) {
            continue;
        }
        const std::string folder = folder_of_file(file->path);
        out[i] = rules->ignores(paths[i].substr(folder.empty() ? 0 : folder.size() + 1));
    }
    return out;
}

std::string uncompilable_line_note(std::string_view path, std::string_view line) {
    return fmt::format("The line \"{}\" of the repository's {} is one the Salesforce CLI cannot "
                       "read: the CLI then leaves nothing out of the project, while this plug-in "
                       "applies the file's other lines.",
                       replace_control_characters(decode_utf8_lossy(line)),
                       replace_control_characters(decode_utf8_lossy(path)));
}

std::string outside_link_note(std::string_view path) {
    return fmt::format("The repository's {} is a link that leads outside the repository: it is "
                       "not followed here, so the next .forceignore up applies, while the "
                       "Salesforce CLI would read the file it leads to.",
                       replace_control_characters(decode_utf8_lossy(path)));
}

std::string unreadable_file_note(std::string_view path, const ForceIgnoreFile* instead) {
    const std::string shown = replace_control_characters(decode_utf8_lossy(path));
    if (instead == nullptr) {
        return fmt::format("The repository's {} cannot be read, so the Salesforce CLI's default "
                           ".forceignore patterns apply in its place.",
                           shown);
    }
    return fmt::format("The repository's {} cannot be read, so {} applies in its place.", shown,
                       replace_control_characters(decode_utf8_lossy(instead->path)));
}

std::string left_out_write_text(std::string_view path, const ForceIgnoreFile& file) {
    return fmt::format("The project's {} leaves out {}: the Salesforce CLI never reads a file "
                       "there, so the deployment did not write it.",
                       replace_control_characters(decode_utf8_lossy(file.path)),
                       replace_control_characters(decode_utf8_lossy(path)));
}

std::string left_out_review_text(std::string_view path, const ForceIgnoreFile& file) {
    return fmt::format("The project's {} leaves out {}: the Salesforce CLI never reads a file "
                       "there, so a deployment into the branch would not write it.",
                       replace_control_characters(decode_utf8_lossy(file.path)),
                       replace_control_characters(decode_utf8_lossy(path)));
}

} // namespace wrenfold::git
