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

// Where a link stored at `link` (a repository path) with the target text `target` leads: the
// repository path, with "." and ".." taken away; none when it leaves the repository. An absolute
// target leads where it leads on disk: into the repository when it lies below its top folder as
// `roots` spell it (the folder as given, and without links).
std::optional<std::string> link_destination(std::string_view link, std::string_view target,
                                            std::span<const std::string> roots) {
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
    std::vector<std::string_view> names;
    std::string_view rest = joined;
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
    if (names.empty()) {
        return std::nullopt;
    }
    std::string out;
    for (const std::string_view name : names) {
        out += out.empty() ? "" : "/";
        out += name;
    }
    return out;
}

// What a link stored in the ref leads to: a file (its text), a folder, nothing, or a place
// outside the repository.
struct FollowedLink {
    std::optional<ForceIgnoreFile> file; // its path is the one led to
    bool outside = false;
};

// Links lead to links at most this many times; a longer chain leads nowhere, as a loop does.
constexpr int kLinkHops = 8;

GitResult<FollowedLink> follow_stored_link(const RepositorySource& source, std::string_view link,
                                           std::string target, std::span<const ListedFile> listed) {
    std::vector<std::string> roots = {platform::path_text(source.root)};
    if (auto real_root = platform::canonical_path(source.root); real_root) {
        roots.push_back(platform::path_text(*real_root));
    }
    std::string at(link);
    for (int hop = 0; hop < kLinkHops; ++hop) {
        const auto destination = link_destination(at, target, roots);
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

ForceIgnore::ForceIgnore(std::vector<ForceIgnoreFile> files)
    : files_(std::move(files)), matchers_(std::make_shared<Matchers>()) {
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
    ForceIgnore ignore;
    std::optional<fs::path> real_root;
    for (const std::string& candidate : candidates) {
        const auto type = platform::entry_type_below(source.root, candidate);
        if (type && *type == platform::EntryType::Folder) {
            ignore.files_.push_back(ForceIgnoreFile{candidate, {}, true});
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
                ignore.notes_.push_back(outside_link_note(candidate));
                continue;
            }
            const auto kind = platform::kind_following_links(*target);
            if (kind && *kind == platform::FileKind::Directory) {
                ignore.files_.push_back(ForceIgnoreFile{candidate, {}, true});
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
            continue;
        }
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        ignore.files_.push_back(ForceIgnoreFile{candidate, std::move(*text)});
    }
    ForceIgnore sorted(std::move(ignore.files_));
    sorted.notes_ = std::move(ignore.notes_);
    return sorted;
}

GitResult<ForceIgnore> ForceIgnore::read_listed(const RepositorySource& source,
                                                std::span<const std::string> candidates,
                                                std::span<const ListedFile> listed) {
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
    std::vector<ForceIgnoreFile> files;
    std::vector<std::string> notes;
    for (const std::string& folder : folders) {
        files.push_back(ForceIgnoreFile{folder, {}, true});
    }
    ListedFileReader reader(source);
    reader.expect(kept);
    for (const ListedFile& file : kept) {
        auto text = reader.read(file);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        if (!file.link) {
            files.push_back(ForceIgnoreFile{file.path, std::move(*text)});
            continue;
        }
        auto followed = follow_stored_link(source, file.path, *text, listed);
        if (!followed) {
            return std::unexpected(std::move(followed.error()));
        }
        if (followed->outside) {
            notes.push_back(outside_link_note(file.path));
        } else if (followed->file) {
            followed->file->path = file.path;
            files.push_back(std::move(*followed->file));
        }
    }
    ForceIgnore ignore(std::move(files));
    ignore.notes_ = std::move(notes);
    return ignore;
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
