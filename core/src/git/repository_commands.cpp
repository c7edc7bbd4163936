#include "git/repository_commands.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "cli/cli_locator.h"
#include "domain/component_paths.h"
#include "domain/repository_path_texts.h"
#include "domain/unicode_text.h"
#include "git/sanitize.h"
#include "git/source_format_layout.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/folder_tree.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPathMissing = "The path does not exist.";
constexpr std::string_view kPermissionDenied = "The folder cannot be read: permission denied.";
constexpr std::string_view kPathIsFile = "The path is a file, not a folder.";
constexpr std::string_view kNoRepositoryCreated =
    "git reported success but did not create a repository at this location.";

GitError error(GitErrorKind kind, std::string_view message) {
    return GitError{kind, std::string(message)};
}

template <typename... Args>
GitRunResult run_git_command(const GitRunner& runner, const fs::path& folder, Args&&... args) {
    const std::vector<std::string> arguments = {std::string(std::forward<Args>(args))...};
    return run_git(runner, folder, arguments);
}

// A run that reads a repository side, stopped when the side's operation is cancelled.
template <typename... Args>
GitRunResult run_for_source(const RepositorySource& source, Args&&... args) {
    const std::vector<std::string> arguments = {std::string(std::forward<Args>(args))...};
    if (source.cancel != nullptr) {
        return run_git(*source.runner, source.root, arguments, *source.cancel);
    }
    return run_git(*source.runner, source.root, arguments);
}

std::string detail_of(const GitOutput& output, const fs::path& folder) {
    const fs::path paths[] = {folder};
    return describe_git_failure(output, paths);
}

// A failed run's message when the detail is the whole message: never empty.
std::string whole_message_of(const GitOutput& output, const fs::path& folder) {
    const fs::path paths[] = {folder};
    return git_failure_text(output, paths);
}

// Whether git works at all after a run failed with this detail. The probe runs only when the
// detail does not already show missing developer tools.
bool git_usable_after_failure(const GitRunner& runner, std::string_view detail) {
    return !is_missing_developer_tools(detail) && probe_git_version(runner);
}

GitError git_unusable(std::string_view detail) {
    return error(GitErrorKind::GitUnusable, sentence_with_detail(kGitUnusableSentence, detail));
}

GitError not_repository(std::string_view detail) {
    return error(GitErrorKind::NotRepository, sentence_with_detail(kNotRepositorySentence, detail));
}

std::string_view trimmed_output(const std::string& text) {
    return trim_white_space(text);
}

} // namespace

std::optional<IndexListingLine> parse_index_listing_line(std::string_view line, bool tagged) {
    IndexListingLine parsed;
    if (tagged) {
        if (line.size() < 2 || line[1] != ' ') {
            return std::nullopt;
        }
        parsed.tag = line[0];
        line.remove_prefix(2);
    }
    // The head holds no tab: the first one ends it, whatever the path holds.
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view head = line.substr(0, tab);
    const std::size_t mode_end = head.find(' ');
    const std::size_t object_end = head.rfind(' ');
    if (mode_end == std::string_view::npos || object_end <= mode_end) {
        return std::nullopt;
    }
    parsed.mode = head.substr(0, mode_end);
    parsed.object = head.substr(mode_end + 1, object_end - mode_end - 1);
    const std::string_view stage = head.substr(object_end + 1);
    parsed.path = line.substr(tab + 1);
    if (parsed.mode.size() != 6 ||
        parsed.mode.find_first_not_of("01234567") != std::string_view::npos ||
        (parsed.object.size() != 40 && parsed.object.size() != 64) ||
        parsed.object.find_first_not_of("0123456789abcdef") != std::string_view::npos ||
        stage.size() != 1 || stage[0] < '0' || stage[0] > '3' || parsed.path.empty()) {
        return std::nullopt;
    }
    parsed.stage = stage[0] - '0';
    return parsed;
}

std::vector<std::string> split_nul_listing(std::string_view output) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\0', start);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        std::string_view piece = output.substr(start, end - start);
        while (!piece.empty() && piece.back() == '\n') {
            piece.remove_suffix(1);
        }
        if (!piece.empty()) {
            pieces.emplace_back(piece);
        }
        start = end + 1;
    }
    return pieces;
}

namespace {

// The entries of a "ls-tree -z" answer ("{mode} {type} {object}\t{path}") that are files: a
// symbolic link (mode 120000) stored in the ref is never read as a file whose text is the link's
// target, just as a link in the working tree is not listed; a submodule is no file either. A link
// one of `prefixes` names exactly is listed all the same, marked as one.
std::vector<ListedFile> regular_blobs(std::string_view output,
                                      std::span<const std::string> prefixes, ListedLinks links) {
    std::vector<ListedFile> files;
    for (std::string& entry : split_nul_listing(output)) {
        const std::size_t tab = entry.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        const std::string_view head = std::string_view(entry).substr(0, tab);
        constexpr std::string_view kBlob = " blob ";
        const std::size_t blob = head.find(kBlob);
        if (blob == std::string_view::npos) {
            continue;
        }
        const bool link = head.starts_with("120000 ");
        std::string path = entry.substr(tab + 1);
        if (link && links == ListedLinks::Left &&
            std::ranges::find(prefixes, path) == prefixes.end()) {
            continue;
        }
        ListedFile file{std::move(path), std::string(head.substr(blob + kBlob.size())), {}, link};
        file.executable = head.starts_with("100755 ");
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<std::string> paths_of(std::vector<ListedFile> files) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (ListedFile& file : files) {
        paths.push_back(std::move(file.path));
    }
    return paths;
}

// A ref that git would read as an option ("--output=...") is never a ref name; it comes from a
// client or a scenario file and must not reach git's command line. Nor can a NUL byte: no
// command line holds one, and the failed start would read as a git that does not work.
bool is_option_like(std::string_view ref) {
    return !is_usable_ref_text(ref);
}

// A file too large to hold, whichever side it is read from. It is the command's failure, not a
// missing file: git works and the file is there.
constexpr std::string_view kFileTooLargeSentence = "The repository file is larger than ";
// Opens the text of a file on disk the system refuses to read.
constexpr std::string_view kUnreadableFileOpening = "The repository file ";

bool is_kind(const fs::path& path, platform::FileKind kind) {
    const auto found = platform::kind_following_links(path);
    return found && *found == kind;
}

bool holds_bare_repository(const fs::path& folder) {
    return is_kind(folder / "HEAD", platform::FileKind::Regular) &&
           is_kind(folder / "objects", platform::FileKind::Directory) &&
           is_kind(folder / "refs", platform::FileKind::Directory);
}

// Whether the entry itself (a link not followed) is missing; other failures are not that.
bool entry_missing(const fs::path& path) {
    const auto status = platform::status_no_follow(path);
    return !status && (platform::is_not_found(status.error()) || status.error().code() == ENOTDIR);
}

bool is_permission_denied(const platform::OsError& failure) {
    return failure.code() == EACCES || failure.code() == EPERM;
}

// The repository's folder, for looking up the files below it a name at a time: the length of the
// path where the repository lies does not count, and a link put in place of a folder below it is
// not followed. The folder itself is the user's choice and may be reached through links.
std::expected<platform::FolderWalk, platform::OsError> walk_below(const fs::path& root) {
    auto real_root = platform::canonical_path(root);
    if (!real_root) {
        return std::unexpected(std::move(real_root.error()));
    }
    auto folder = platform::FolderHandle::open(*real_root);
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    return platform::FolderWalk(std::move(*folder));
}

// A file the index names that could not be looked at: the listing stops rather than go on
// without it.
GitError listed_file_unchecked(std::string_view relative_path, const platform::OsError& failure) {
    return error(GitErrorKind::Io, fmt::format("Could not check the repository file {}: {}",
                                               replace_control_characters(relative_path),
                                               platform::error_kind_wording(failure)));
}

} // namespace

RepositorySource new_repository_source(std::string_view path_text, std::optional<std::string> ref,
                                       std::shared_ptr<const GitRunner> runner) {
    return RepositorySource{platform::path_from_text(path_text), std::move(ref), std::move(runner)};
}

std::string sentence_with_detail(std::string_view sentence, std::string_view detail) {
    const std::string_view cut = trim_white_space(detail);
    std::string out(sentence);
    if (!cut.empty()) {
        out += ' ';
        out.append(cut);
    }
    return out;
}

GitError map_git_run_error(const GitRunError& run_error) {
    if (run_error.kind == GitRunErrorKind::StartFailed) {
        return git_unusable(run_error.message);
    }
    return error(GitErrorKind::CommandFailed, run_error.message);
}

namespace {

// What can be told of the folder at `path` before git is asked about it: a missing path, a file or
// a folder the user may not enter is refused in words of our own. Whether the folder's entries can
// be listed, so that git's refusal of one that cannot is told as the permission error it is. Every
// use of a repository starts here: a git older than the floor is named before it fails at its
// first newer option.
GitResult<bool> check_repository_folder(const GitRunner& runner, const fs::path& path) {
    bool readable = true;
    const auto kind = platform::kind_following_links(path);
    if (!kind && (platform::is_not_found(kind.error()) || kind.error().code() == ENOTDIR)) {
        return std::unexpected(not_repository(kPathMissing));
    }
    if (!kind && is_permission_denied(kind.error())) {
        return std::unexpected(not_repository(kPermissionDenied));
    }
    if (kind) {
        if (*kind != platform::FileKind::Directory) {
            return std::unexpected(not_repository(kPathIsFile));
        }
        const auto listing = platform::list_folder_entries(path);
        readable = listing || !is_permission_denied(listing.error());
    }
    if (auto too_old = git_floor_failure(runner)) {
        return std::unexpected(error(GitErrorKind::GitUnusable, std::move(*too_old)));
    }
    return readable;
}

} // namespace

GitResult<void> validate_repository_path(const GitRunner& runner, const fs::path& path) {
    const auto checked = check_repository_folder(runner, path);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    const bool readable = *checked;

    auto result = run_git_command(runner, path, "rev-parse", "--git-dir");
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    if (result->exit_code == 0) {
        return {};
    }
    const std::string detail = detail_of(*result, path);
    if (!git_usable_after_failure(runner, detail)) {
        return std::unexpected(git_unusable(detail));
    }
    if (readable) {
        return std::unexpected(not_repository(detail));
    }
    return std::unexpected(not_repository(sentence_with_detail(kPermissionDenied, detail)));
}

namespace {

// Where in `rev-parse --git-dir --is-bare-repository --show-toplevel`'s output the bare flag's
// line starts, and whether it says "true"; none when git printed no flag (the folder is no
// repository). The git folder's line comes first and may itself hold a line feed, so the flag is
// the first line after it that reads "true" or "false" alone.
std::optional<std::pair<std::size_t, bool>> bare_flag_in(std::string_view output) {
    for (std::size_t at = output.find('\n'); at != std::string_view::npos;
         at = output.find('\n', at + 1)) {
        const std::string_view rest = output.substr(at + 1);
        for (const auto& [word, bare] : {std::pair{std::string_view("true"), true},
                                         std::pair{std::string_view("false"), false}}) {
            if (rest.starts_with(word) &&
                (rest.size() == word.size() || rest[word.size()] == '\n')) {
                return std::pair{at + 1, bare};
            }
        }
    }
    return std::nullopt;
}

} // namespace

GitResult<FoundRepository> find_repository(const GitRunner& runner, const fs::path& path) {
    const auto checked = check_repository_folder(runner, path);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    const bool readable = *checked;
    // One run answers all three questions: git prints each answer it can give in turn and stops
    // at the first it cannot (the top-level folder of a bare repository or of a git folder).
    auto result = run_git_command(runner, path, "rev-parse", "--git-dir", "--is-bare-repository",
                                  "--show-toplevel");
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    const std::string_view output = result->stdout_text;
    const auto flag = bare_flag_in(output);
    if (flag && flag->second) {
        return FoundRepository{path, true};
    }
    if (flag && result->exit_code == 0) {
        std::string_view top = output.substr(flag->first + std::string_view("false").size());
        if (top.starts_with('\n')) {
            top.remove_prefix(1);
        }
        // Only git's own line end goes: a folder whose name ends in a blank is still that folder.
        if (top.ends_with('\n')) {
            top.remove_suffix(1);
        }
        if (trimmed_output(std::string(top)).empty()) {
            return std::unexpected(not_repository({}));
        }
        return FoundRepository{platform::path_from_text(top), false};
    }
    const std::string detail = detail_of(*result, path);
    if (!git_usable_after_failure(runner, detail)) {
        return std::unexpected(git_unusable(detail));
    }
    // A repository's own git folder has no top-level folder: git tells why.
    if (flag || readable) {
        return std::unexpected(not_repository(detail));
    }
    return std::unexpected(not_repository(sentence_with_detail(kPermissionDenied, detail)));
}

GitResult<std::optional<std::string>> current_branch_name(const GitRunner& runner,
                                                          const fs::path& root) {
    auto result = run_git_command(runner, root, "symbolic-ref", "--short", "HEAD");
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    // Branch names are shown and sent to the client as text.
    const std::string text = decode_utf8_lossy(result->stdout_text);
    const std::string_view name = trim_white_space(text);
    if (result->exit_code != 0 || name.empty()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(std::string(name));
}

std::vector<GitBranch> parse_branch_lines(std::string_view output,
                                          const std::optional<std::string>& current) {
    constexpr std::string_view kHeads = "refs/heads/";
    constexpr std::string_view kRemotes = "refs/remotes/";
    std::vector<GitBranch> branches;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = trim_white_space(line);
        if (line.size() <= 10) {
            continue;
        }
        if (line.starts_with(kHeads)) {
            const std::string_view rest = line.substr(kHeads.size());
            if (!rest.empty()) {
                branches.push_back(
                    GitBranch{std::string(rest), std::nullopt, current && *current == rest});
            }
            continue;
        }
        if (line.starts_with(kRemotes) && line.size() >= 13) {
            const std::string_view rest = line.substr(kRemotes.size());
            const std::size_t slash = rest.find('/');
            if (slash == std::string_view::npos) {
                continue;
            }
            const std::string_view remote = rest.substr(0, slash);
            const std::string_view branch = rest.substr(slash + 1);
            if (!remote.empty() && !branch.empty() && branch != "HEAD") {
                branches.push_back(GitBranch{std::string(rest), std::string(remote), false});
            }
        }
    }
    return branches;
}

GitResult<std::vector<GitBranch>> list_git_branches(const GitRunner& runner, const fs::path& root,
                                                    const std::optional<std::string>& current) {
    auto result = run_git_command(runner, root, "for-each-ref", "--format=%(refname)", "refs/heads",
                                  "refs/remotes");
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    if (result->exit_code != 0) {
        return std::unexpected(error(GitErrorKind::CommandFailed, whole_message_of(*result, root)));
    }
    return parse_branch_lines(decode_utf8_lossy(result->stdout_text), current);
}

GitResult<RepositoryInspection> inspect_repository(const std::shared_ptr<const GitRunner>& runner,
                                                   const fs::path& root) {
    if (auto valid = validate_repository_path(*runner, root); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    auto current = current_branch_name(*runner, root);
    if (!current) {
        return std::unexpected(std::move(current.error()));
    }
    auto branches = list_git_branches(*runner, root, *current);
    if (!branches) {
        return std::unexpected(std::move(branches.error()));
    }
    // Without a checked-out branch (a detached HEAD) the working tree may belong to no branch,
    // so the project file is looked for in the commit instead.
    const RepositorySource source{
        root, *current ? std::nullopt : std::optional<std::string>("HEAD"), runner};
    const bool has_project_file = read_repository_file(source, kProjectFileName).has_value();
    return RepositoryInspection{std::move(*branches), std::move(*current), has_project_file};
}

bool is_usable_ref_text(std::string_view ref) {
    return !ref.starts_with('-') && ref.find('\0') == std::string_view::npos;
}

GitResult<bool> repository_has_commit(const GitRunner& runner, const fs::path& root) {
    auto result = run_git_command(runner, root, "rev-parse", "--verify", "--quiet", "HEAD");
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    return result->exit_code == 0;
}

GitResult<std::optional<std::string>> resolve_source_commit(const RepositorySource& source) {
    if (!source.ref || is_option_like(*source.ref)) {
        return std::nullopt;
    }
    auto result =
        run_for_source(source, "rev-parse", "--verify", "--quiet", *source.ref + "^{commit}");
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    std::string id = std::move(result->stdout_text);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) {
        id.pop_back();
    }
    if (result->exit_code != 0 || id.empty()) {
        return std::nullopt;
    }
    return id;
}

GitResult<bool> check_branch_name(const GitRunner& runner, const fs::path& root,
                                  const std::string& name) {
    // A name git would read as an option is never a branch name and never reaches its command
    // line.
    if (trim_white_space(name).empty() || !is_usable_ref_text(name)) {
        return false;
    }
    auto result = run_git_command(runner, root, "check-ref-format", "--branch", name);
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    return result->exit_code == 0;
}

bool is_outside_any_repository(const fs::path& path) {
    if (!is_kind(path, platform::FileKind::Directory)) {
        return false;
    }
    auto canonical = platform::canonical_path(path);
    if (!canonical || !canonical->is_absolute()) {
        return false;
    }
    fs::path folder = std::move(*canonical);
    while (true) {
        if (holds_bare_repository(folder)) {
            return false;
        }
        if (!entry_missing(folder / ".git")) {
            // An entry of any kind, or an error other than "not found".
            return false;
        }
        fs::path parent = folder.parent_path();
        if (parent == folder || parent.empty()) {
            return true;
        }
        folder = std::move(parent);
    }
}

bool check_git_usable_at(const GitRunner& runner, const fs::path& path) {
    return is_outside_any_repository(path) && probe_git_version(runner);
}

GitResult<void> init_repository(const GitRunner& runner, const fs::path& path) {
    if (!is_outside_any_repository(path)) {
        return std::unexpected(error(GitErrorKind::CannotInitialize, kCannotInitializeText));
    }
    auto result = run_git_command(runner, path, "init");
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    if (result->exit_code != 0) {
        const std::string detail = detail_of(*result, path);
        if (git_usable_after_failure(runner, detail)) {
            return std::unexpected(
                error(GitErrorKind::CommandFailed, whole_message_of(*result, path)));
        }
        return std::unexpected(git_unusable(detail));
    }
    if (!platform::status_no_follow(path / ".git")) {
        return std::unexpected(error(GitErrorKind::CannotInitialize, kNoRepositoryCreated));
    }
    return {};
}

GitError file_too_large_error(std::string_view relative_path) {
    return error(GitErrorKind::CommandFailed,
                 fmt::format("{}{} bytes and was not read: {}", kFileTooLargeSentence,
                             kRepositoryFileLimit, replace_control_characters(relative_path)));
}

GitError folder_entry_error(std::string_view relative_path) {
    return error(GitErrorKind::UnsafePath,
                 fmt::format("The repository entry at this path is a folder, not a file: {}",
                             replace_control_characters(relative_path)));
}

GitError unreadable_file_error(std::string_view relative_path, std::string_view reason) {
    return error(GitErrorKind::Io, fmt::format("{}{} cannot be read: {}.", kUnreadableFileOpening,
                                               replace_control_characters(relative_path), reason));
}

std::optional<std::string> unreadable_file_reason(const GitError& failure,
                                                  std::string_view relative_path) {
    const std::string opening = fmt::format("{}{} cannot be read: ", kUnreadableFileOpening,
                                            replace_control_characters(relative_path));
    if (failure.kind != GitErrorKind::Io || !failure.message.starts_with(opening) ||
        !failure.message.ends_with('.')) {
        return std::nullopt;
    }
    return failure.message.substr(opening.size(), failure.message.size() - opening.size() - 1);
}

GitResult<std::vector<std::string>> list_repository_files(const RepositorySource& source,
                                                          std::string_view prefix) {
    auto entries = list_repository_entries(source, prefix);
    if (!entries) {
        return std::unexpected(std::move(entries.error()));
    }
    return paths_of(std::move(*entries));
}

namespace {

// Marks the working tree's files that staging would give mode 100755, from each file's execute
// bit on disk and its index entry's (`modes`, one per file): where none disagree, the answer is
// theirs without asking git; else core.fileMode (true when unset) tells whether staging takes
// the disk's bit or keeps the entry's, in one run.
GitResult<void> mark_executable_files(const RepositorySource& source,
                                      std::span<const std::pair<bool, std::optional<bool>>> modes,
                                      bool disagree, std::vector<ListedFile>& files) {
    bool disk_mode = true;
    if (disagree) {
        auto setting = run_for_source(source, "config", "--bool", "core.fileMode");
        if (!setting) {
            return std::unexpected(map_git_run_error(setting.error()));
        }
        disk_mode = setting->exit_code != 0 || !setting->stdout_text.starts_with("false");
    }
    for (std::size_t i = 0; i < modes.size() && i < files.size(); ++i) {
        files[i].executable = disk_mode ? modes[i].first : modes[i].second.value_or(false);
    }
    return {};
}

// The listing of the working tree or the ref; with `gone_files`, a working tree's listing also
// keeps the files git tracks that the disk lacks.
GitResult<std::vector<ListedFile>> list_entries(const RepositorySource& source,
                                                std::span<const std::string> prefixes,
                                                bool gone_files, ListedLinks links) {
    // Several package directories are listed in one run: each further run started two git
    // processes per directory for a deploy into a repository of many.
    std::vector<std::string> pathspecs;
    for (const std::string& prefix : prefixes) {
        pathspecs.push_back(prefix.empty() ? std::string(".") : prefix);
    }
    if (pathspecs.empty()) {
        pathspecs.emplace_back(".");
    }
    if (source.ref && is_option_like(*source.ref)) {
        return std::unexpected(error(GitErrorKind::CommandFailed, kInvalidRefText));
    }
    // HEAD's tree names the files whose deletion is staged; a repository without a commit has
    // none to name.
    bool with_head = false;
    if (!source.ref && gone_files) {
        auto has_commit = repository_has_commit(*source.runner, source.root);
        if (!has_commit) {
            return std::unexpected(std::move(has_commit.error()));
        }
        with_head = *has_commit;
    }
    std::vector<std::string> arguments =
        source.ref  ? std::vector<std::string>{"ls-tree", "-r", "-z", *source.ref, "--"}
        : with_head ? std::vector<std::string>{"ls-files",
                                               "--cached",
                                               "--others",
                                               "--exclude-standard",
                                               "--with-tree=HEAD",
                                               "-z",
                                               "--"}
        : gone_files
            ? std::vector<std::string>{"ls-files",           "--cached", "--others",
                                       "--exclude-standard", "-z",       "--"}
            // Tagged, with the blob ids: a file a sparse checkout keeps off the disk is read
            // from the index.
            : std::vector<std::string>{"ls-files", "--cached", "--others", "--exclude-standard",
                                       "--stage",  "-t",       "-z",       "--"};
    arguments.insert(arguments.end(), pathspecs.begin(), pathspecs.end());
    auto result = source.cancel != nullptr
                      ? run_git(*source.runner, source.root, arguments, *source.cancel)
                      : run_git(*source.runner, source.root, arguments);
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    if (result->exit_code != 0) {
        return std::unexpected(
            error(GitErrorKind::CommandFailed, whole_message_of(*result, source.root)));
    }
    if (source.ref) {
        return regular_blobs(result->stdout_text, prefixes, links);
    }
    std::vector<std::string> pieces = split_nul_listing(result->stdout_text);
    std::vector<ListedFile> files;
    if (pieces.empty()) {
        return files;
    }
    auto walk = walk_below(source.root);
    if (!walk) {
        return std::unexpected(listed_file_unchecked(pieces.front(), walk.error()));
    }
    // The index may list a file once per merge stage, and may name files that are gone from
    // disk, links, files behind a link standing for a folder, or submodule folders: keep only
    // what is a file on disk now, once. A file that cannot be looked at stops the listing.
    std::set<std::string> seen;
    const bool tagged = !gone_files;
    // Of each listed file (tagged listing only): the execute bit on disk, and the index entry's
    // when it has one. Where the two disagree, core.fileMode decides which staging would take.
    std::vector<std::pair<bool, std::optional<bool>>> modes;
    bool modes_disagree = false;
    for (auto& listed : pieces) {
        // "? {path}" untracked; "{tag} {mode} {id} {stage}\t{path}" in the index, "S" for an
        // entry flagged skip-worktree.
        std::string piece = std::move(listed);
        std::string index_blob;
        std::optional<bool> indexed_executable;
        if (tagged) {
            if (piece.starts_with("? ")) {
                piece.erase(0, 2);
            } else if (const auto entry = parse_index_listing_line(piece, true)) {
                if (entry->tag == 'S' && entry->mode.starts_with("100")) {
                    index_blob = std::string(entry->object);
                }
                indexed_executable = entry->mode == "100755";
                piece = std::string(entry->path);
            } else {
                continue;
            }
        }
        // An untracked folder git did not enter (a repository of its own never added, a vendored
        // clone) is printed with a trailing "/"; git passes over what it holds, and so does the
        // listing.
        if (piece.ends_with('/')) {
            continue;
        }
        const auto status = walk->entry_status(piece);
        std::expected<platform::EntryType, platform::OsError> entry =
            status ? std::expected<platform::EntryType, platform::OsError>(status->type)
                   : std::unexpected(status.error());
        if (!entry && !platform::is_not_found(entry.error()) &&
            !platform::is_link_on_the_way(entry.error())) {
            return std::unexpected(listed_file_unchecked(piece, entry.error()));
        }
        // Only a tracked file can be listed and gone: the disk shows every untracked one. A file
        // a sparse checkout keeps off the disk is the branch's all the same, as the index holds
        // it.
        const bool absent = !entry && platform::is_not_found(entry.error());
        const bool gone = absent && gone_files;
        const bool sparse = absent && !index_blob.empty();
        const bool named_link =
            entry && *entry == platform::EntryType::Link && links == ListedLinks::Named;
        if (!gone && !sparse && !named_link &&
            (!entry || *entry == platform::EntryType::Folder ||
             *entry == platform::EntryType::Link)) {
            continue;
        }
        if (seen.insert(piece).second) {
            files.push_back(ListedFile{std::move(piece), sparse ? std::move(index_blob) : ""});
            files.back().link = named_link;
            if (tagged) {
                // A file off the disk is committed as its entry stands.
                const bool on_disk =
                    status ? status->executable : indexed_executable.value_or(false);
                modes.emplace_back(on_disk, indexed_executable);
                modes_disagree = modes_disagree || on_disk != indexed_executable.value_or(false);
            }
        }
    }
    if (auto marked = mark_executable_files(source, modes, modes_disagree, files); !marked) {
        return std::unexpected(std::move(marked.error()));
    }
    if (platform::file_names_ignore_case()) {
        mark_case_twins(files);
    }
    return files;
}

} // namespace

GitResult<std::vector<ListedFile>> list_repository_entries(const RepositorySource& source,
                                                           std::string_view prefix) {
    const std::string prefixes[] = {std::string(prefix)};
    return list_entries(source, prefixes, false, ListedLinks::Left);
}

GitResult<std::vector<ListedFile>> list_repository_entries(const RepositorySource& source,
                                                           std::span<const std::string> prefixes,
                                                           ListedLinks links) {
    return list_entries(source, prefixes, false, links);
}

GitResult<std::vector<ListedFile>> list_tracked_entries(const RepositorySource& source,
                                                        std::span<const std::string> prefixes,
                                                        ListedLinks links) {
    return list_entries(source, prefixes, true, links);
}

void mark_case_twins(std::vector<ListedFile>& files) {
    std::map<std::string, std::vector<std::size_t>> by_folded_path;
    for (std::size_t index = 0; index < files.size(); ++index) {
        by_folded_path[to_lower_full(files[index].path)].push_back(index);
    }
    for (const auto& [folded, group] : by_folded_path) {
        for (std::size_t i = 0; group.size() > 1 && i < group.size(); ++i) {
            files[group[i]].case_twin = files[group[i == 0 ? 1 : 0]].path;
        }
    }
}

GitResult<std::string> read_listed_blob(const RepositorySource& source,
                                        std::string_view relative_path) {
    if (!source.ref) {
        return read_repository_file(source, relative_path);
    }
    if (is_option_like(*source.ref)) {
        return std::unexpected(error(GitErrorKind::CommandFailed, kInvalidRefText));
    }
    auto result =
        run_for_source(source, "cat-file", "blob", *source.ref + ":" + std::string(relative_path));
    if (!result) {
        if (result.error().kind == GitRunErrorKind::OutputTooLarge) {
            return std::unexpected(file_too_large_error(relative_path));
        }
        return std::unexpected(map_git_run_error(result.error()));
    }
    if (result->exit_code != 0) {
        return std::unexpected(error(GitErrorKind::FileMissing, kFileMissingText));
    }
    return std::move(result->stdout_text);
}

bool is_unreadable_file_error(const GitError& failure) {
    return failure.kind == GitErrorKind::UnsafePath || is_file_too_large_error(failure) ||
           (failure.kind == GitErrorKind::Io &&
            failure.message.starts_with(kUnreadableFileOpening));
}

bool is_file_too_large_error(const GitError& failure) {
    return failure.kind == GitErrorKind::CommandFailed &&
           failure.message.starts_with(kFileTooLargeSentence);
}

GitResult<std::vector<ListedFile>> list_kept_off_disk(const RepositorySource& source,
                                                      std::span<const std::string> paths) {
    std::vector<ListedFile> kept;
    if (paths.empty()) {
        return kept;
    }
    std::vector<std::string> arguments = {"ls-files", "--stage", "-t", "-z", "--"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    auto listed = source.cancel != nullptr
                      ? run_git(*source.runner, source.root, arguments, *source.cancel)
                      : run_git(*source.runner, source.root, arguments);
    if (!listed) {
        return std::unexpected(map_git_run_error(listed.error())); // a cancel among them
    }
    if (listed->exit_code != 0) {
        return kept; // no index to read: nothing is kept there
    }
    for (const std::string& piece : split_nul_listing(listed->stdout_text)) {
        // A pathspec names a folder's files too: only the entry at a path asked counts.
        const auto entry = parse_index_listing_line(piece, true);
        if (!entry || entry->tag != 'S' || entry->stage != 0 || !entry->mode.starts_with("100") ||
            std::ranges::find(paths, entry->path) == paths.end()) {
            continue;
        }
        kept.push_back(ListedFile{std::string(entry->path), std::string(entry->object)});
        kept.back().executable = entry->mode == "100755";
    }
    return kept;
}

namespace {

// The text of the index entry a sparse checkout keeps off the disk at `relative_path`; nothing
// when the index holds no such entry. A checkout of patterns (git 2.30's "sparse-checkout set")
// may leave the project file at the root off the disk: it is the branch's all the same.
std::optional<GitResult<std::string>> read_kept_off_disk(const RepositorySource& source,
                                                         std::string_view relative_path) {
    const std::string asked[] = {std::string(relative_path)};
    auto listed = list_kept_off_disk(source, asked);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    for (const ListedFile& entry : *listed) {
        auto blob = run_for_source(source, "cat-file", "blob", entry.object_id);
        if (!blob) {
            if (blob.error().kind == GitRunErrorKind::OutputTooLarge) {
                return std::unexpected(file_too_large_error(relative_path));
            }
            return std::unexpected(map_git_run_error(blob.error()));
        }
        if (blob->exit_code != 0) {
            return std::nullopt;
        }
        return std::move(blob->stdout_text);
    }
    return std::nullopt;
}

} // namespace

GitResult<std::string> read_repository_file(const RepositorySource& source,
                                            std::string_view relative_path,
                                            RepositoryFileRole role) {
    const auto not_regular = [&] {
        return role == RepositoryFileRole::Metadata
                   ? not_regular_file_error(relative_path)
                   : GitError{GitErrorKind::UnsafePath, not_regular_entry_text(relative_path)};
    };
    if (source.ref) {
        if (is_option_like(*source.ref)) {
            return std::unexpected(error(GitErrorKind::CommandFailed, kInvalidRefText));
        }
        // What the path names at the ref decides how it is read: a folder or nothing is no file,
        // a link is not one either (its text is where it points).
        auto entry =
            run_for_source(source, "ls-tree", "-z", *source.ref, "--", std::string(relative_path));
        if (!entry) {
            return std::unexpected(map_git_run_error(entry.error()));
        }
        if (entry->exit_code != 0) {
            return std::unexpected(error(GitErrorKind::FileMissing, kFileMissingText));
        }
        const std::vector<std::string> pieces = split_nul_listing(entry->stdout_text);
        if (pieces.size() == 1 && pieces.front().starts_with("120000 ")) {
            return std::unexpected(not_regular());
        }
        if (role == RepositoryFileRole::Other && pieces.size() == 1 &&
            pieces.front().starts_with("040000 tree ")) {
            return std::unexpected(folder_entry_error(relative_path));
        }
        if (paths_of(regular_blobs(entry->stdout_text, {}, ListedLinks::Left)) !=
            std::vector<std::string>{std::string(relative_path)}) {
            return std::unexpected(error(GitErrorKind::FileMissing, kFileMissingText));
        }
        return read_listed_blob(source, relative_path);
    }
    // Looked up and read below the root one name at a time: a tracked link standing for a folder
    // on the way (force-app -> /somewhere) must not carry the read outside the repository, and the
    // length of the root's own path does not count. The root itself is the user's choice and may
    // be reached through links.
    const auto real_root = platform::canonical_path(source.root);
    if (!real_root) {
        return std::unexpected(error(GitErrorKind::FileMissing, kFileMissingText));
    }
    const auto entry = platform::entry_type_below(*real_root, relative_path);
    if (!entry && platform::is_link_on_the_way(entry.error())) {
        return std::unexpected(not_regular());
    }
    if (!entry) {
        // Only the project file is looked for there: every path of the side hangs on it, and it
        // is read once or twice per side (a missing file costs a git run). The listing reads the
        // other files kept off the disk from the index itself.
        if (platform::is_not_found(entry.error()) && relative_path == "sfdx-project.json") {
            if (auto kept = read_kept_off_disk(source, relative_path)) {
                return std::move(*kept);
            }
        }
        return std::unexpected(error(GitErrorKind::FileMissing, kFileMissingText));
    }
    // A folder, a link, a FIFO, a socket or a device is no file to read (a FIFO would hold the
    // read until something writes into it).
    if (*entry == platform::EntryType::Folder && role == RepositoryFileRole::Other) {
        return std::unexpected(folder_entry_error(relative_path));
    }
    if (*entry != platform::EntryType::Regular) {
        return std::unexpected(not_regular());
    }
    auto content = platform::read_file_below(*real_root, relative_path, kRepositoryFileLimit);
    if (!content) {
        if (platform::is_too_large(content.error())) {
            return std::unexpected(file_too_large_error(relative_path));
        }
        if (platform::is_link_on_the_way(content.error())) {
            return std::unexpected(not_regular());
        }
        // A file that is there but refused is no missing file: its reader names the reason.
        if (role == RepositoryFileRole::Other && !platform::is_not_found(content.error())) {
            return std::unexpected(unreadable_file_error(
                relative_path, platform::error_kind_wording(content.error())));
        }
        return std::unexpected(error(GitErrorKind::FileMissing, kFileMissingText));
    }
    return std::move(*content);
}

} // namespace wrenfold::git
